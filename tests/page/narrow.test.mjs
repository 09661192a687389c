// SPDX-License-Identifier: LicenseRef-proprietary
// Narrow windows: at 900×600 the folder names show whole, the header and the
// tabs stay on one line, the status line is not cut, and the middle column
// folds into the bottom bar so the folder list gets the width; at 1280×800 the
// three columns stand side by side. Both languages, screenshots of each.
import {test, after} from "node:test";
import assert from "node:assert/strict";
import {World, closeBrowser} from "./harness.mjs";

after(closeBrowser);

const SIZES = [
  {width: 900, height: 600, folded: true},
  {width: 1280, height: 800, folded: false},
];

// What a window of this size shows wrongly, as a list of faults.
async function faults(page) {
  return page.evaluate(() => {
    const out = [];
    const cut = (el) => el.scrollWidth > el.clientWidth + 1;
    for (const n of document.querySelectorAll("#left .folder-row .name")) if (cut(n)) out.push(`folder name cut: ${n.textContent}`);
    for (const sel of ["#status .line1", "#status .line2"]) for (const n of document.querySelectorAll(sel)) if (cut(n)) out.push(`status cut: ${n.textContent}`);
    // One line: no piece of the header sits below another.
    for (const sel of ["#left .pane-head", "#tabs"]) {
      const tops = [...document.querySelector(sel).children].filter((c) => c.getBoundingClientRect().height > 0).map((c) => c.getBoundingClientRect());
      const first = tops[0];
      if (tops.some((r) => r.top >= first.bottom - 2)) out.push(`${sel} wraps`);
    }
    return out;
  });
}

for (const lang of ["en", "th"]) {
  test(`the board at 900×600 and 1280×800 (${lang})`, {timeout: 120000}, async () => {
    const w = await World.start({folder: true, lang, picks: ["Vietnam 2019"], files: {"Vietnam 2019/a.bin": 3_000_000, "Family trip to Chiang Mai/b.bin": 2_000_000, "School concerts/c.bin": 1_000_000}});
    try {
      const page = await w.open();
      await w.sees("#left", "Vietnam 2019", "Family trip to Chiang Mai");
      // One folder ticked: said in the singular.
      await w.sees("#status", lang === "th" ? "1 โฟลเดอร์ · 3 MB ไปมือถือ" : "1 folder · 3 MB to phone");
      await w.sees("#nav", lang === "th" ? "Sync 1 โฟลเดอร์ · 3 MB" : "Sync 1 folder · 3 MB");
      for (const size of SIZES) {
        await page.setViewportSize({width: size.width, height: size.height});
        await page.waitForFunction(() => new Promise((r) => requestAnimationFrame(() => r(true))));
        assert.deepEqual(await faults(page), [], `${size.width}×${size.height}`);
        const box = await page.evaluate(() => {
          const mid = document.getElementById("mid").getBoundingClientRect();
          const left = document.getElementById("left").getBoundingClientRect();
          return {mid: mid.width, left: left.width};
        });
        if (size.folded) {
          assert.equal(box.mid, 0, "the middle column folds away");
          assert.ok(box.left >= size.width * 0.5, `the folder list gets the width: ${box.left}`);
          // What the middle column said of the link is in the bottom bar.
          assert.equal(await page.locator("#foot .foot-link").isVisible(), true);
        } else {
          assert.ok(box.mid > 200, "three columns side by side");
        }
        await w.shot(`narrow-${size.width}x${size.height}`);
      }
    } finally {
      await w.stop();
    }
  });
}
