// SPDX-License-Identifier: LicenseRef-proprietary
// The Scan tab with the simulator: never scanned, what keeps Scan from being
// pressed, a scan with its report (what would come down, go up, is the same),
// and the Sync it offers.
import {test, after} from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import {writeFileSync} from "node:fs";
import {World, closeBrowser, until, writeFile} from "./harness.mjs";

after(closeBrowser);

test("Scan: never scanned, Scan, the report, Sync from it", {timeout: 180000}, async (t) => {
  const w = await World.start({folder: true, picks: ["Trips"], files: {"Trips/a.bin": 100_000, "Trips/b.bin": 120_000}});
  try {
    const page = await w.open();
    if (!(await w.has("StartScan"))) {
      t.skip("StartScan is not in this program yet");
      return;
    }
    // One Sync first, then something new on each side.
    const sync = page.locator("#nav [data-act=sync]");
    await until(() => sync.isEnabled(), "the Sync button", 60000);
    await sync.click();
    await page.waitForSelector("body[data-screen=done]", {timeout: 60000});
    writeFile(path.join(w.computer, "Trips", "c.bin"), 90_000);
    const item = path.join(w.user, "phone-photo.bin");
    writeFileSync(item, Buffer.alloc(4000, 7));
    await w.phone("add", item);
    await w.rpc("Replan");

    await page.click("[data-act=tab][data-tab=scan]");
    await w.sees("#screen", "Never scanned");
    await w.shot("scan-never");
    const scan = page.locator("#nav [data-act=scan]");
    await until(() => scan.isEnabled(), "the Scan button", 30000);
    await scan.click();
    assert.equal(w.calls.filter((c) => c.op === "StartScan").at(-1).args.length, 1);
    await w.sees("#screen", "Differ", "Collection", "To computer", "To phone", "Gone from computer", "Same", "Phone forgot", "Computer only", "Total ·");
    await w.sees("#tabs", "Scanned", "Scan again");
    // A legend says what each column counts.
    await w.sees("#screen .scan-legend", "To computer", "Only on the phone; comes to this computer at the next Sync", "Phone forgot", "the phone no longer marks it as sent", "Computer only", "not to be sent");
    await w.shot("scan-report");
    await w.pickLang("th");
    await w.sees("#screen", "ต่างกัน");
    await w.sees("#screen .scan-legend", "มีแค่ในมือถือ");
    await w.shot("scan-report");
    await w.pickLang("en");
    const offer = page.locator("#nav [data-act=scan-sync]");
    await w.sees("#nav", "Sync ·", "down ·", "up");
    await offer.click();
    await until(async () => (await page.evaluate(() => document.body.dataset.tab)) === "sync", "the Sync tab");
    assert.equal(w.calls.at(-1).op, "StartSync");
  } finally {
    await w.stop();
  }
});

test("Scan cannot be pressed without a phone, and says why", {timeout: 60000}, async () => {
  const w = await World.start({phone: false, folder: true, files: {"Trips/a.bin": 1000}});
  try {
    const page = await w.open();
    await page.click("[data-act=tab][data-tab=scan]");
    await w.sees("#screen", "Never scanned");
    await w.sees("#status", "Connect the phone to scan");
    assert.equal(await page.locator("#nav [data-act=scan]").isDisabled(), true);
  } finally {
    await w.stop();
  }
});
