// SPDX-License-Identifier: LicenseRef-proprietary
// ondrel.exe started as a user starts it (its page in a browser window, not
// the Linux window): the page offers Quit, which ends the program and says
// so, and the page then asks for nothing more. Elsewhere the program has a
// window of its own to close, and the page offers no Quit.
import {test, after} from "node:test";
import assert from "node:assert/strict";
import {World, WINE, closeBrowser, until} from "./harness.mjs";

after(closeBrowser);

test("Quit: the page ends the program it is the only face of", {timeout: 180000}, async (t) => {
  if (!WINE) {
    const w = await World.start({folder: true});
    try {
      const page = await w.open();
      assert.equal(await page.locator("[data-act=quit]").count(), 0, "a browser on ondrel --serve offers no Quit");
    } finally {
      await w.stop();
    }
    return;
  }
  const w = await World.start({folder: true, windowed: true});
  try {
    const page = await w.open();
    const quit = page.locator("[data-act=quit]");
    await until(() => quit.isVisible(), "the Quit button");
    await quit.click();
    await page.waitForSelector("main.ended", {timeout: 30000});
    assert.match(await page.locator("main.ended").innerText(), /Ondrel has ended/);
    assert.equal(await w.ondrelExit, 0, "the program ends with 0");
    // The page asks for nothing more of a program that has ended.
    const asked = w.calls.length;
    await new Promise((r) => setTimeout(r, 2500));
    assert.equal(w.calls.length, asked);
  } finally {
    await w.stop();
  }
});
