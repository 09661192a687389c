// The Backup tab with the simulator: no Backup folder yet (the folder dialog
// needs the window), a folder set, a Backup taken with its steps shown, the
// Backup listed, and a Restore of it sent back to the phone.
import {test, after} from "node:test";
import assert from "node:assert/strict";
import {mkdirSync, readdirSync} from "node:fs";
import path from "node:path";
import {World, closeBrowser, until} from "./harness.mjs";

after(closeBrowser);

test("Backup and Restore", {timeout: 180000}, async (t) => {
  const w = await World.start({folder: true, files: {"Trips/a.bin": 1000}, phone: ["--backup-asking", "1500ms", "--backup-body", "3000000", "--backup-pace", "100ms", "--restore-expect", "-"]});
  try {
    const page = await w.open();
    if (!(await w.has("StartBackup"))) {
      t.skip("StartBackup is not in this program yet");
      return;
    }
    await page.click("[data-act=tab][data-tab=backup]");
    await w.sees("#screen", "Backup folder", "Choose folder");
    assert.equal(await page.locator("#nav [data-act=bk-start]").isDisabled(), true);
    await w.shot("backup-no-folder");
    await page.click("#screen [data-act=bk-folder]");
    await w.sees("#status", "This needs the Ondrel window");

    const folder = path.join(w.user, "Backups");
    mkdirSync(folder);
    await w.rpc("SetBackupFolder", folder);
    await w.sees("#tabs", folder, "Change");
    await w.sees("#screen", "No Backups in this folder");
    await page.click("#status [data-act=close-act]");
    const start = page.locator("#nav [data-act=bk-start]");
    await until(() => start.isEnabled(), "the Backup button");
    await start.click();
    assert.deepEqual(w.calls.filter((c) => c.op === "StartBackup").at(-1).args, [(await w.view()).devices.phones[0].spec]);
    await w.sees("#screen", "Enter the Seed phrase on the phone");
    await w.shot("backup-running");
    await w.sees("#nav", "Stop");
    await w.sees("#screen", "Backup done · Full ·");
    await w.shot("backup-done");
    assert.equal(readdirSync(folder).filter((f) => f.endsWith(".cvbackup")).length, 1);
    await w.sees("#screen", "Full Backup", "Updates", "Newest", "Size", "Restore");

    await page.click("#screen [data-act=bk-restore]");
    assert.equal(w.calls.at(-1).op, "StartRestore");
    await w.sees("#screen", "Restored on the phone");
    await w.shot("restore-done");
    await w.pickLang("th");
    await w.sees("#screen", "กู้คืนบนมือถือเรียบร้อย");
    await w.shot("restore-done");
  } finally {
    await w.stop();
  }
});
