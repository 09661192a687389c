// SPDX-License-Identifier: LicenseRef-proprietary
// A Sync whose phone goes away in the middle: the board says so within a
// few seconds, with when and how far it got, never "Connected"; the phone
// plugged in again, Sync carries on to the end.
import {test, after} from "node:test";
import assert from "node:assert/strict";
import {renameSync} from "node:fs";
import {World, closeBrowser, until} from "./harness.mjs";

after(closeBrowser);

const FILES = 40;

test("the phone goes away mid-Sync: Interrupted at, how far, plug in and press Sync", {timeout: 180000}, async () => {
  const many = {};
  for (let i = 0; i < FILES; i++) many[`Big/f${i}.bin`] = 500_000 + i;
  const w = await World.start({folder: true, files: many, picks: ["Big"], phone: ["--delay", "1500ms", "--ack-every", "1"]});
  try {
    const page = await w.open();
    const sync = page.locator("#nav [data-act=sync]");
    await until(() => sync.isEnabled(), "the Sync button");
    await sync.click();
    await page.waitForSelector("body[data-screen=running]");
    await until(async () => {
      const v = await w.view();
      return v.run && v.run.sent >= 1 && v.run.sent < FILES;
    }, "the first files on the phone", 60000, 50);

    // The cable comes out: the phone stops and is no longer listed.
    w.sim.kill("SIGSTOP");
    renameSync(w.phoneDir, w.phoneDir + "-away");
    const lost = Date.now();
    const mids = [];
    const line = await until(async () => {
      // Once the phone is off the listing, the lane never says "Connected".
      const gone = !(await w.view()).devices.phones.length;
      if (gone) mids.push(await w.text("#mid"));
      const s = await w.text("#status");
      return /Interrupted at/.test(s) && s;
    }, "the interruption on the board", 15000, 200);
    const noticed = (Date.now() - lost) / 1000;
    console.log(`noticed after ${noticed} s`);
    assert.ok(noticed < 8, `noticed after ${noticed} s`);
    const m = /Interrupted at (\d\d:\d\d) · (\d+) of (\d+) files on the phone · plug in and press Sync/.exec(line);
    assert.ok(m, line);
    assert.equal(Number(m[3]), FILES);
    assert.ok(Number(m[2]) >= 1 && Number(m[2]) < FILES, line);
    for (const mid of mids) assert.ok(!mid.includes("Connected"), `the lane said Connected after the phone went: ${mid}`);
    // The window cut its own Sync: no "Sync stopped" and no "Connected" later either.
    await until(async () => (await page.evaluate(() => document.body.dataset.screen)) !== "running", "the run to wind down");
    await page.waitForTimeout(1500);
    await w.sees("#status", "Interrupted at " + m[1]);
    // What is left is still to sync, however much the cut run had sent.
    await w.sees("#left", "Big", "About to sync");
    assert.equal((await w.text("#band")).trim(), "");
    assert.ok(!(await w.text("#mid")).includes("Connected"));
    const v = await w.view();
    assert.equal(v.syncing, false);
    assert.equal(v.stopped, false);
    await w.shot("interrupted");
    // A narrow window keeps the whole line.
    await page.setViewportSize({width: 900, height: 600});
    await w.shot("interrupted-900");
    assert.equal(await page.locator("#status .interrupted").evaluate((n) => n.scrollWidth <= n.clientWidth), true, "the line is whole at 900 px");
    await page.setViewportSize({width: 1280, height: 800});

    // Plugged in again: the line stays until Sync is pressed, and Sync ends the job.
    renameSync(w.phoneDir + "-away", w.phoneDir);
    w.sim.kill("SIGCONT");
    await until(async () => (await sync.count()) === 1 && (await sync.isEnabled()), "Sync again", 30000);
    await w.sees("#status", "Interrupted at " + m[1]);
    await sync.click();
    await until(async () => !(await w.text("#status")).includes("Interrupted"), "the line to go");
    await page.waitForSelector("body[data-screen=done]", {timeout: 120000});
    const vault = await w.vault();
    assert.equal(vault.items.flatMap((i) => i.files).length, FILES);
  } finally {
    await w.stop();
  }
});
