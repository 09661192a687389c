// SPDX-License-Identifier: LicenseRef-proprietary
// The waits on the phone: the approval of a new computer (the page says what
// to tap and ticks the steps), and a Locked Collection waiting for its PIN
// during a Sync; each goes on once the phone's user acts.
import {test, after} from "node:test";
import assert from "node:assert/strict";
import {World, closeBrowser, until} from "./harness.mjs";

after(closeBrowser);

test("approval: the page waits for Allow on the phone, then goes on", {timeout: 180000}, async () => {
  const w = await World.start({folder: true, files: {"Trips/a.bin": 300_000}, phone: ["--approve", "never"]});
  try {
    const page = await w.open();
    await page.waitForSelector("body[data-screen=approval]", {timeout: 60000});
    await w.sees("#right", "Tap “Allow” on the iPhone", "Once per computer. No code to type here.", "Tap “Trust” when the iPhone asks", "Tap “Allow”");
    await w.sees("#status", "Waiting for Allow on the phone");
    assert.equal(await page.locator("#nav button").isDisabled(), true);
    // Once the phone asks its user, the first two steps are ticked.
    await until(async () => (await page.locator("#right .step.done").count()) === 2, "the steps ticked");
    await w.shot("approval");
    await w.pickLang("th");
    await w.sees("#right", "แตะ “อนุญาต” บน iPhone");
    await w.shot("approval");
    await w.pickLang("en");
    await w.phone("allow", w.computerId());
    await page.waitForSelector("body[data-screen=ready]", {timeout: 60000});
    await w.sees("#right", "Test iPhone", "Unlocked");
  } finally {
    await w.stop();
  }
});

test("a Locked Collection waits for its PIN, then the Sync goes on", {timeout: 240000}, async () => {
  const w = await World.start({folder: true, files: {"Open/a.bin": 200_000}, picks: ["Open"], phone: ["--delay", "100ms"]});
  try {
    const page = await w.open();
    // The phone's user makes a Locked Collection; the Sync waits for its PIN.
    await w.phone("collection", "Secret", "--locked");
    const sync = page.locator("#nav [data-act=sync]");
    await until(() => sync.isEnabled(), "the Sync button", 60000);
    await sync.click();
    await w.sees("#right", "Waiting for PIN");
    await page.waitForSelector("body[data-screen=running]");
    await w.shot("waiting-for-pin");
    const secret = (await w.vault()).collections.find((c) => c.name === "Secret");
    await w.sees("#right", "Secret · Waiting for PIN");
    await w.phone("pin", secret.id);
    await page.waitForSelector("body[data-screen=done]", {timeout: 120000});
    await w.blank("#band");
    const names = (await w.vault()).items.flatMap((i) => i.files.map((f) => f.name));
    assert.deepEqual(names, ["a.bin"]);
    assert.ok((await w.view()).plan.folders.some((f) => f.path === "Secret"), "the Locked Collection is a folder on the computer");
  } finally {
    await w.stop();
  }
});
