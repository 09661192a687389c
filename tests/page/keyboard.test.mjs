// SPDX-License-Identifier: LicenseRef-proprietary
// Keyboard and screen-reader basics: every button has a name a screen reader
// can say, Tab reaches the controls with a visible focus ring, and Space or
// Enter presses what has the focus. The board's folders and the Arrange tree
// are one Tab stop each, walked with the arrow keys, Home and End; F2
// renames and Escape cancels; the focus stays through the page's redraws.
import {test, after} from "node:test";
import assert from "node:assert/strict";
import {existsSync} from "node:fs";
import path from "node:path";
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

// Where the keyboard is: the focused control's focus key, and whether it shows a ring.
const focus = (page) =>
  page.evaluate(() => {
    const a = document.activeElement;
    return {key: (a && a.dataset && a.dataset.focus) || a.id || a.tagName, ring: !!a && a.matches(":focus-visible") && getComputedStyle(a).outlineStyle !== "none"};
  });
// The controls Tab stops at inside a list.
const tabStops = (page, sel) =>
  page.$eval(sel, (box) => Array.from(box.querySelectorAll("button, input, [tabindex]")).filter((n) => n.tabIndex >= 0 && !n.disabled).map((n) => n.dataset.focus || n.id));

// Presses key and waits until the keyboard is on the control with focus key want, ring shown.
async function press(page, key, want) {
  await page.keyboard.press(key);
  const at = await until(async () => {
    const f = await focus(page);
    return f.key === want && f.ring ? f : false;
  }, `${key} to bring the focus to ${want} (at ${JSON.stringify(await focus(page))})`, 5000, 25);
  return at;
}

// Names are folder names, the same in both languages; the checks read the page's state, not its words.
for (const lang of ["en", "th"]) {
  test(`arrow keys walk the folders and the Arrange tree, F2 renames, Escape cancels (${lang})`, {timeout: 120000}, async () => {
    const w = await World.start({lang, folder: true, files: {"Trips/a.bin": 4000, "Trips/b.bin": 3000, "Trips/Beach/e.bin": 500, "Family/c.bin": 2000, "Work/d.bin": 1000}});
    try {
      const page = await w.open();
      await w.sees("#left", "Trips", "Family", "Work", "Beach");
      const list = "#left .folder-list";
      assert.deepEqual(await tabStops(page, list), ["pick:Trips"], "the folder list is one Tab stop, on its first row");

      // Tab comes into the list on its row, leaves it in one press, and Shift+Tab comes back.
      await page.focus("[data-act=pick-all]");
      await press(page, "Tab", "pick:Trips");
      await page.keyboard.press("Tab");
      assert.ok(!(await page.$eval(list, (box) => box.contains(document.activeElement))), "one Tab leaves the list");
      await press(page, "Shift+Tab", "pick:Trips");
      await press(page, "ArrowDown", "pick:Family");
      await press(page, "End", "pick:Trips/Beach");
      await press(page, "ArrowUp", "pick:Work");
      await press(page, "Home", "pick:Trips");
      assert.deepEqual(await tabStops(page, list), ["pick:Trips"]);

      // Right opens the folder, Right again goes to its first file, Enter selects it.
      await page.keyboard.press("ArrowRight");
      await page.waitForSelector('.file-row[data-rel="Trips/a.bin"]');
      assert.equal((await focus(page)).key, "pick:Trips");
      await press(page, "ArrowRight", "file:Trips/a.bin");
      await press(page, "ArrowDown", "file:Trips/b.bin");
      await press(page, "Enter", "file:Trips/b.bin");
      await w.sees("#mid", "b.bin");
      await press(page, "Escape", "file:Trips/b.bin");
      await until(async () => (await w.text("#mid")).indexOf("b.bin") < 0, "Escape to close the preview");
      // F2 renames the file the keyboard is on; Escape drops the typed name and comes back to the row.
      await page.keyboard.press("F2");
      await page.waitForSelector("#rename-field:focus");
      await page.keyboard.type("zz");
      await press(page, "Escape", "file:Trips/b.bin");
      assert.equal(await page.$("#rename-field"), null);
      assert.ok(!w.calls.some((c) => c.op === "RenameFile"), "Escape renames nothing");
      await w.sees(list, "b.bin");
      // Left goes up to the folder, Left again closes it.
      await press(page, "ArrowLeft", "pick:Trips");
      await page.keyboard.press("ArrowLeft");
      await until(async () => !(await page.$(".file-row")), "Left to close the folder");
      assert.equal((await focus(page)).key, "pick:Trips");

      // Space ticks; the row is drawn again by the click and by the polls after it, and the keyboard stays on it.
      await page.keyboard.press("Space");
      await until(() => w.calls.some((c) => c.op === "Pick" && c.args[0] === "Trips"), "Pick of Trips");
      await page.waitForSelector('[data-act=pick][data-path=Trips][aria-checked="true"]');
      const asked = await page.evaluate(() => window.CV.asked);
      await until(() => page.evaluate((n) => window.CV.asked >= n + 2, asked), "two more polls");
      assert.deepEqual(await focus(page), {key: "pick:Trips", ring: true}, "the focus outlives the redraws");
      assert.deepEqual(await tabStops(page, list), ["pick:Trips"]);
      if (lang === "en") {
        for (const [width, height] of [[900, 600], [1280, 800]]) {
          await page.setViewportSize({width, height});
          await press(page, "ArrowDown", "pick:Family");
          await w.shot(`keyboard-board-${width}x${height}`);
          await press(page, "ArrowUp", "pick:Trips");
        }
      }

      // Arrange: the tree is one Tab stop too.
      await page.focus("#left [data-act=arrange]");
      await page.keyboard.press("Enter");
      await page.waitForSelector("body[data-screen=arrange]");
      await w.sees("#left", "Beach");
      const tree = "#left .tree";
      const paths = await page.$$eval(".tree-row", (ns) => ns.map((n) => n.dataset.path));
      assert.deepEqual(await tabStops(page, tree), [`arr-select:${paths[0]}`]);
      await page.focus("#left [data-act=arr-add]");
      await press(page, "Tab", `arr-select:${paths[0]}`);
      await press(page, "End", `arr-select:${paths.at(-1)}`);
      await press(page, "Home", `arr-select:${paths[0]}`);
      for (let i = 1; i <= paths.indexOf("Trips"); i++) await press(page, "ArrowDown", `arr-select:${paths[i]}`);
      // Left folds Trips, Right unfolds it, Right again goes down to Beach, Left back up.
      await page.keyboard.press("ArrowLeft");
      await until(async () => !(await page.$('.tree-row[data-path="Trips/Beach"]')), "Left to fold Trips");
      assert.deepEqual(await focus(page), {key: "arr-select:Trips", ring: true});
      await page.keyboard.press("ArrowRight");
      await page.waitForSelector('.tree-row[data-path="Trips/Beach"]');
      await press(page, "ArrowRight", "arr-select:Trips/Beach");
      await press(page, "ArrowLeft", "arr-select:Trips");
      // Enter opens the side sheet, as a click does; Escape closes it, from the row or from the sheet.
      await press(page, "Enter", "arr-select:Trips");
      await page.waitForSelector("#arr-sheet-name");
      await press(page, "Escape", "arr-select:Trips");
      await until(async () => !(await page.$("#arr-sheet-name")), "Escape to close the sheet");
      await press(page, "Enter", "arr-select:Trips");
      await page.focus("#arr-sheet-name");
      await press(page, "Escape", "arr-select:Trips");
      assert.equal(await page.$("#arr-sheet-name"), null);

      // F2 renames in place; Escape drops what was typed.
      await page.keyboard.press("F2");
      await page.waitForSelector("#arr-rename:focus");
      assert.equal(await page.inputValue("#arr-rename"), "Trips");
      await page.keyboard.type("Nope");
      await press(page, "Escape", "arr-select:Trips");
      assert.equal(await page.$("#arr-rename"), null);
      assert.ok(!w.calls.some((c) => c.op === "RenameCollection"), "Escape renames nothing");
      // F2 and Enter save the name; the keyboard stays on the row under its new name.
      await page.keyboard.press("F2");
      await page.waitForSelector("#arr-rename:focus");
      await page.fill("#arr-rename", "Journeys");
      await press(page, "Enter", "arr-select:Journeys");
      assert.deepEqual(w.calls.find((c) => c.op === "RenameCollection").args, ["Trips", "Journeys"]);
      assert.ok(existsSync(path.join(w.computer, "Journeys", "Beach", "e.bin")));
      const now = await page.evaluate(() => window.CV.asked);
      await until(() => page.evaluate((n) => window.CV.asked >= n + 2, now), "two more polls");
      assert.deepEqual(await focus(page), {key: "arr-select:Journeys", ring: true}, "the focus outlives the redraws");
      assert.equal((await tabStops(page, tree)).length, 1);
      if (lang === "en") {
        for (const [width, height] of [[900, 600], [1280, 800]]) {
          await page.setViewportSize({width, height});
          await w.shot(`keyboard-arrange-${width}x${height}`);
        }
      }
    } finally {
      await w.stop();
    }
  });
}
