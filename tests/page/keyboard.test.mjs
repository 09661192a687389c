// SPDX-License-Identifier: LicenseRef-proprietary
// Keyboard and screen-reader basics: every button has a name a screen reader
// can say, Tab reaches the controls with a visible focus ring, and Space or
// Enter presses what has the focus.
import {test, after} from "node:test";
import assert from "node:assert/strict";
import {World, closeBrowser, until} from "./harness.mjs";

after(closeBrowser);

const unnamed = (page) =>
  page.evaluate(() =>
    Array.from(document.querySelectorAll("button")).filter((b) => !(b.innerText.trim() || b.getAttribute("aria-label") || b.getAttribute("title"))).map((b) => b.outerHTML.slice(0, 120)),
  );

test("buttons have names, Tab reaches them with a focus ring, keys press them", {timeout: 90000}, async () => {
  const w = await World.start({folder: true, files: {"Trips/a.bin": 1000, "Family/b.bin": 1000}});
  try {
    const page = await w.open();
    await w.sees("#left", "Trips", "Family");
    await page.click('#left [data-act=folder-open][data-path="Trips"]');
    await w.sees("#left", "a.bin");
    assert.deepEqual(await unnamed(page), []);
    await page.click("#left [data-act=arrange]");
    await page.click(".tree-row[data-path=Trips] .tree-pick");
    await w.sees("#right", "Icon");
    assert.deepEqual(await unnamed(page), []);
    await page.keyboard.press("Escape");
    await w.sees("#right", "This is what the phone will show");
    await page.click("[data-act=arr-done]");
    await page.waitForSelector("body[data-screen=ready]");

    // From the top of the page, Tab walks to the "All to phone" tick; Space ticks everything.
    await page.evaluate(() => document.activeElement && document.activeElement.blur());
    let found = false;
    for (let i = 0; i < 20 && !found; i++) {
      await page.keyboard.press("Tab");
      found = await page.evaluate(() => document.activeElement.dataset.act === "pick-all");
    }
    assert.ok(found, "Tab reaches the tick-all box");
    const ring = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
    assert.notEqual(ring, "none", "a visible focus ring");
    await page.keyboard.press("Space");
    await until(() => w.calls.some((c) => c.op === "PickAll"), "PickAll");
    await w.sees("#left", "2 of 2 ticked");
  } finally {
    await w.stop();
  }
});
