// SPDX-License-Identifier: LicenseRef-proprietary
// The Backup tab with the simulator: no Backup folder yet (chosen in the
// page's own folder browser, as ondrel --serve has no window), a Backup taken
// with its steps shown, the Backup listed, and a Restore of it sent back to
// the phone once the user has said yes to which Backup goes to which phone.
import {test, after} from "node:test";
import assert from "node:assert/strict";
import {mkdirSync, readdirSync} from "node:fs";
import path from "node:path";
import {World, atHome, closeBrowser, until} from "./harness.mjs";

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
    const folder = path.join(w.user, "Backups");
    mkdirSync(folder);
    await page.click("#screen [data-act=bk-folder]");
    await w.sees("#browse", "Choose Backup folder", ...atHome("Backups"));
    await w.browseTo(folder);
    await page.click("#browse [data-browse=choose]");
    await w.sees("#tabs", folder, "Change");
    await w.sees("#screen", "No Backups in this folder");
    assert.deepEqual(w.calls.filter((c) => c.op === "SetBackupFolder").map((c) => c.args), [[folder]]);
    assert.equal(w.calls.some((c) => c.op === "PickBackupFolder"), false);
    const start = page.locator("#nav [data-act=bk-start]");
    await until(() => start.isEnabled(), "the Backup button");
    await start.click();
    assert.deepEqual(w.calls.filter((c) => c.op === "StartBackup").at(-1).args, [(await w.view()).devices.phones[0].spec]);
    await w.sees("#screen", "Enter the Seed phrase on the phone");
    await w.shot("backup-running");
    await w.sees("#nav", "Stop");
    // While the bytes come, the screen shows them with a speed, and against
    // a whole only when the whole is known (never "… / 0 GB").
    const moving = [];
    await until(async () => {
      const text = await w.text("#screen");
      if (/ MB|GB/.test(text) && !/Backup done/.test(text)) {
        moving.push(text);
        if (moving.length === 1) await w.shot("backup-moving");
      }
      return /Backup done · Full ·/.test(text);
    }, "the Backup to end", 60000, 50);
    assert.ok(moving.length > 0, "the bytes were shown");
    for (const text of moving) {
      assert.doesNotMatch(text, /\/ 0 GB/, text);
      assert.match(text, /Speed/, text);
    }
    await w.shot("backup-done");
    assert.equal(readdirSync(folder).filter((f) => f.endsWith(".cvbackup")).length, 1);
    await w.sees("#screen", "Full Backup", "Updates", "Newest", "Size", "Restore");

    // Restore asks first, naming the phone; "Cancel" sends nothing.
    await page.click("#screen [data-act=bk-restore]");
    await w.sees("#ask", "Restore to Test iPhone?", "Cancel", "Restore");
    await w.shot("restore-ask");
    await page.click("#ask [data-ask=no]");
    await page.locator("#ask").waitFor({state: "hidden"});
    assert.equal(w.calls.some((c) => c.op === "StartRestore"), false);
    await page.click("#screen [data-act=bk-restore]");
    await page.click("#ask [data-ask=yes]");
    await until(() => w.calls.some((c) => c.op === "StartRestore"), "StartRestore");
    await w.sees("#screen", "Restored on the phone");
    await w.shot("restore-done");
    await w.pickLang("th");
    await w.sees("#screen", "กู้คืนบนมือถือเรียบร้อย");
    await w.shot("restore-done");
  } finally {
    await w.stop();
  }
});
