// SPDX-License-Identifier: LicenseRef-proprietary
// The error band: the one problem that matters most, in plain words. The ends
// of real console Syncs against the simulator, the ends that cannot be made
// here (a full disk, a cable pulled mid-file) as the console's progress log
// records them, and the errors of the code table from the View and from
// failed actions.
import {test, after} from "node:test";
import assert from "node:assert/strict";
import {spawn} from "node:child_process";
import {mkdirSync, renameSync, writeFileSync} from "node:fs";
import path from "node:path";
import {World, closeBrowser} from "./harness.mjs";

after(closeBrowser);

// A console Sync against a simulator started with flags; the window shows its end.
const CONSOLE_ENDS = [
  {name: "not-enough-space", flags: ["--free", "1000"], what: "Not enough space on the phone", why: "still to send, 1 kB free on the phone", th: "พื้นที่ในมือถือไม่พอ"},
  {name: "denied", flags: ["--approve", "denied"], what: "The phone did not allow this computer", th: "มือถือไม่อนุญาตคอมพิวเตอร์เครื่องนี้"},
  {name: "not-answering", flags: ["--silent"], what: "The phone is not answering", why: "Ondrel is closed or the screen is locked", th: "มือถือไม่ตอบ"},
  {name: "unsupported-version", flags: ["--status", "unsupported_version"], what: "The phone and computer apps are different versions. Update both.", th: "คนละเวอร์ชัน"},
];

for (const c of CONSOLE_ENDS) {
  test(`band for a console Sync that ended: ${c.name}`, {timeout: 120000}, async () => {
    const w = await World.start({phone: false, folder: true, picks: ["A"], files: {"A/x.bin": 1_200_000}});
    try {
      const sim = spawn(process.env.PHONESIM, ["serve", w.phoneDir, "--state", w.simState, "--poll", "50ms", ...c.flags], {stdio: "ignore"});
      w.procs.push(sim);
      await w.cvn("sync", "--phone", "dir:" + w.phoneDir, "--wait", "2s");
      const page = await w.open();
      await w.sees("#band", c.what, ...(c.why ? [c.why] : []));
      await w.shot(`band-${c.name}`);
      await w.pickLang("th");
      await w.sees("#band", c.th);
      await w.shot(`band-${c.name}`);
      // Closed, it stays closed for that end.
      await page.click("#band [data-act=close-end]");
      await w.blank("#band");
      await page.waitForTimeout(1500);
      assert.equal((await w.text("#band")).trim(), "");
    } finally {
      await w.stop();
    }
  });
}

// Ends a Sync can reach that cannot be made on this machine, written as the
// engine writes them into the folder's progress log.
const LOGGED_ENDS = [
  {
    name: "cable",
    events: [{event: "plan", toPhone: {files: 3, bytes: 3e6, largestBytes: 1e6}, toComputer: {files: 0, bytes: 0, largestBytes: 0}}, {event: "sending", path: "A/x.bin", bytes: 1200000}],
    result: {state: "disconnected", sent: 1, sentBytes: 1000000, error: "read A/x.bin: the link broke"},
    // The page was not watching this run, so it does not know the file in flight.
    band: ["The phone came off the cable", "The connection dropped before the Sync ended", "Sent 1 / 3"],
  },
  {
    name: "pc-space",
    events: [{event: "plan", toPhone: {files: 0, bytes: 0, largestBytes: 0}, toComputer: {files: 4, bytes: 4e9, largestBytes: 1e9}}],
    result: {state: "pc_no_space", received: 1, receivedBytes: 1e9, freeBytes: 20e6, error: "write: no space left on device"},
    band: ["Not enough space on this computer", "3 GB still to come, 20 MB free on", "Received 1 · 1 GB"],
  },
  {name: "stopped-on-phone", events: [], result: {state: "stopped", sent: 2, sentBytes: 2e6}, band: ["Sync stopped", "Stopped on the phone. The next Sync carries on where it left off"]},
  {name: "busy", events: [], result: {state: "busy"}, band: ["The folder is in use", "Press Sync again when it is free"]},
  {name: "unknown", events: [], result: {state: "error", error: "hash A/x.bin: something new"}, band: ["Sync stopped on a problem the app does not know yet", "hash A/x.bin: something new"], hot: true},
];

for (const c of LOGGED_ENDS) {
  test(`band for a Sync that ended: ${c.name}`, {timeout: 60000}, async () => {
    const w = await World.start({phone: false, folder: true, picks: ["A"], files: {"A/x.bin": 1_200_000}});
    try {
      const log = path.join(w.computer, ".cvn", "progress.jsonl");
      mkdirSync(path.dirname(log), {recursive: true});
      const t = Date.now();
      const result = {sent: 0, sentBytes: 0, duplicates: 0, received: 0, receivedBytes: 0, have: 0, haveBytes: 0, failed: 0, ...c.result};
      const lines = [{event: "connected", phone: {name: "Phone", model: "P", platform: "ios"}}, ...c.events, {event: "result", result}];
      writeFileSync(log, lines.map((e) => JSON.stringify({...e, t})).join("\n") + "\n");
      const page = await w.open();
      await w.sees("#band", ...c.band);
      assert.equal(await page.locator(".report-btn.hot").count(), c.hot ? 1 : 0);
      await w.shot(`band-${c.name}`);
      if (c.hot) {
        // The raw text goes with a problem report.
        await page.click("[data-act=report-open]");
        assert.equal(await page.inputValue("#report-message"), c.result.error);
        assert.equal(await page.getAttribute("[data-topic=transfer]", "aria-checked"), "true");
        await page.keyboard.press("Escape");
        assert.equal(await page.evaluate(() => document.getElementById("report").open), false);
      }
    } finally {
      await w.stop();
    }
  });
}

// The Computer folder's drive unplugged: the band names it and offers to
// choose the folder again; it goes when the folder is back.
test("the Computer folder goes missing and comes back", {timeout: 90000}, async () => {
  const w = await World.start({phone: false, folder: true, files: {"A/x.bin": 100_000}});
  try {
    const page = await w.open();
    await w.sees("#left", "A");
    renameSync(w.computer, w.computer + "-away");
    // The next plan (here asked for as Arrange's Done asks) finds it gone.
    await w.rpc("Replan");
    await w.sees("#band", "Cannot find the Computer folder", "was unplugged, or computer was moved or renamed", "Missing since");
    // Its button chooses the folder again, whatever else is going on.
    await w.sees("#nav", "Choose folder…");
    await w.shot("band-folder-missing");
    renameSync(w.computer + "-away", w.computer);
    await w.blank("#band");
    await w.sees("#left", "A");
  } finally {
    await w.stop();
  }
});

test("the code table: a Sync of the console holds the folder; a phone that is gone; an unknown error", {timeout: 120000}, async () => {
  const many = {};
  for (let i = 0; i < 30; i++) many[`A/f${i}.bin`] = 1_000_000 + i;
  const w = await World.start({phone: false, folder: true, picks: ["A"], files: {...many, "B/y.bin": 1000}});
  try {
    const sim = spawn(process.env.PHONESIM, ["serve", w.phoneDir, "--state", w.simState, "--poll", "50ms", "--delay", "400ms", "--ack-every", "1"], {stdio: "ignore"});
    w.procs.push(sim);
    const page = await w.open();
    const consoleSync = w.cvn("sync", "--phone", "dir:" + w.phoneDir);
    // The console's Sync shows live, as not this window's: no Stop button.
    await page.waitForSelector("body[data-screen=running]", {timeout: 30000});
    await w.sees("#status", "Started by cvn");
    assert.equal(await page.locator("#nav [data-act=stop]").count(), 0);
    await w.shot("running-by-cvn");
    // Changing the folders now fails with the code "sync_running".
    await page.evaluate(() => window.CV.call("Pick", "B", true));
    await w.sees("#band", "A Sync is running", "Change the folders when it ends");
    await page.click("#band [data-act=close-act]");
    await w.blank("#band");
    await consoleSync;
    await page.waitForSelector("body[data-screen=done]", {timeout: 60000});

    // A Sync with a phone that cannot be opened: the cable words.
    await page.evaluate(() => window.CV.call("StartSync", "dir:/nonexistent/phone"));
    await w.sees("#band", "The phone came off the cable", "The connection dropped before the Sync ended");
    await w.shot("band-no-phone");
    await page.click("#band [data-act=close-viewerr]");
    await w.blank("#band");
    assert.equal(w.calls.at(-1).op, "DismissError");

    // Settings that cannot be read: a problem the app does not know, with its raw text.
    writeFileSync(path.join(w.home, "desktop.json"), "{not json");
    await w.sees("#band", "A problem the app does not know yet", "desktop.json");
    assert.equal(await page.locator(".report-btn.hot").count(), 1);
    await w.shot("band-unknown");
  } finally {
    await w.stop();
  }
});
