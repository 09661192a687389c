// SPDX-License-Identifier: LicenseRef-proprietary
// A whole Sync as a user makes it: tick every folder, press Sync, watch the
// lane's numbers move, land on Done; the phone's vault then holds the files.
// Then Stop in the middle of a slow Sync.
import {test, after} from "node:test";
import assert from "node:assert/strict";
import {World, closeBrowser, until, PNG} from "./harness.mjs";

after(closeBrowser);

function files() {
  const out = {"Trips/cover.png": PNG};
  for (let i = 0; i < 12; i++) out[`Trips/clip${i}.bin`] = 1_500_000 + i;
  for (let i = 0; i < 6; i++) out[`Family/Kids/doc${i}.bin`] = 700_000 + i;
  return out;
}
const FILES = Object.keys(files()).length;

test("a whole Sync: tick all, Sync, the numbers move, Done, the files are in the vault", {timeout: 180000}, async () => {
  const w = await World.start({folder: true, files: files(), phone: ["--delay", "150ms", "--ack-every", "1"]});
  try {
    const page = await w.open();
    await w.sees("#left", "Trips", "Family › Kids", "0 of 3 ticked");
    await w.sees("#status", "No folders picked yet");
    await w.shot("ready-nothing-picked");
    // Sync cannot act yet: it looks and is disabled, and says why.
    const idle = page.locator("#nav button.main");
    assert.equal(await idle.isDisabled(), true);
    assert.equal(await w.text("#nav .nav-why"), "Pick folders first");
    assert.equal(await idle.getAttribute("aria-describedby"), "nav-why");

    await page.click("#left [data-act=pick-all]");
    await w.sees("#left", "3 of 3 ticked");
    const pick = w.calls.find((c) => c.op === "PickAll");
    assert.deepEqual([pick.args[0].sort(), pick.args[1]], [["Family", "Family/Kids", "Trips"], true]);
    await w.sees("#status", "2 folders ·", "to phone");
    const sync = page.locator("#nav [data-act=sync]");
    await until(async () => (await sync.isEnabled()) && /^Sync 2 folders · /.test(await sync.innerText()), "the Sync button");
    await w.shot("ready");

    await sync.click();
    assert.equal(w.calls.at(-1).op, "StartSync");
    // While it runs, the lane shows what is in the Vault so far; it only grows.
    const seen = [];
    const bars = [];
    await until(async () => {
      const screen = await page.evaluate(() => document.body.dataset.screen);
      if (screen === "running") {
        const text = await w.text("#right");
        const m = /In the Vault (\d+) of (\d+) files/.exec(text);
        if (m) seen.push(Number(m[1]));
        if (seen.length === 1) await w.shot("running");
        const bar = await page.evaluate(() => {
          const b = document.querySelector("#status .bar.two");
          const pct = document.querySelector("#status .progress-line b");
          const line2 = document.querySelector("#status .line2");
          return b && {written: Number(b.querySelector(".written").dataset.w), confirmed: Number(b.querySelector(".confirmed").dataset.w), pct: pct.textContent, bytes: line2.textContent};
        });
        if (bar) bars.push(bar);
      }
      return screen === "done";
    }, "the Done screen", 120000, 50);
    assert.ok(seen.length > 0, "the running screen was shown");
    // One source: the percentage is the bar's; what the phone confirmed never
    // passes what was written; the bytes never read as the whole while short.
    assert.ok(bars.length > 0, "the running bar was shown");
    for (const b of bars) {
      assert.ok(b.confirmed <= b.written, `confirmed past written: ${JSON.stringify(b)}`);
      assert.equal(b.pct, Math.floor(b.written * 100) + "%", JSON.stringify(b));
      const bytes = /^(.+?) \/ (.+?) ·/.exec(b.bytes);
      if (bytes && b.written < 1) assert.notEqual(bytes[1], bytes[2], JSON.stringify(b));
    }
    assert.ok(bars.some((b) => b.written > 0), "the bar moved");
    for (let i = 1; i < seen.length; i++) assert.ok(seen[i] >= seen[i - 1], `sent count went back: ${seen}`);
    await w.sees("#mid", `+${FILES} files`);
    await w.sees("#status", "Done", "Nothing was deleted or moved", "Safe to unplug");
    await w.shot("done");
    const vault = await w.vault();
    const names = vault.items.flatMap((i) => i.files.map((f) => f.name)).sort();
    assert.equal(names.length, FILES);
    assert.ok(names.includes("cover.png") && names.includes("doc5.bin"));
    await w.pickLang("th");
    await w.sees("#status", "เสร็จแล้ว");
    await w.shot("done");
  } finally {
    await w.stop();
  }
});

test("Stop in the middle of a Sync ends it on this computer", {timeout: 180000}, async () => {
  const many = {};
  for (let i = 0; i < 40; i++) many[`Big/f${i}.bin`] = 2_000_000 + i;
  const w = await World.start({folder: true, files: many, picks: ["Big"], phone: ["--delay", "700ms", "--ack-every", "1"]});
  try {
    const page = await w.open();
    const sync = page.locator("#nav [data-act=sync]");
    await until(() => sync.isEnabled(), "the Sync button");
    await sync.click();
    await page.waitForSelector("body[data-screen=running]");
    const stop = page.locator("#nav [data-act=stop]");
    await w.sees("#nav", "Stop Sync");
    await w.shot("running-mine");
    await stop.click();
    assert.equal(w.calls.at(-1).op, "StopSync");
    await w.sees("#band", "Sync stopped", "Stopped on this computer. The next Sync carries on where it left off");
    await w.shot("band-stopped");
    const vault = await w.vault();
    assert.ok(vault.items.length < 40, `only part was sent: ${vault.items.length}`);
    await page.click("#band [data-act=close-end]");
    await until(async () => (await w.text("#band")) === "", "the band to close");
  } finally {
    await w.stop();
  }
});
