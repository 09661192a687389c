// SPDX-License-Identifier: LicenseRef-proprietary
// Arrange: a new Collection renamed in place, a Collection dragged into
// another and back to the top level, a drop onto its own sub-Collection
// refused, icon, colour and lock through the side sheet, files dropped from
// the file manager, files added through the page's own browser; each checked
// on the Computer folder itself.
import {test, after} from "node:test";
import assert from "node:assert/strict";
import {existsSync, readFileSync, writeFileSync, mkdirSync} from "node:fs";
import path from "node:path";
import {World, atHome, closeBrowser, until} from "./harness.mjs";

after(closeBrowser);

const meta = (w, rel) => JSON.parse(readFileSync(path.join(w.computer, rel, ".cvn.json"), "utf8"));

test("Arrange: new, rename, move, style, lock, drop files", {timeout: 180000}, async () => {
  const w = await World.start({folder: true, files: {"Trips/a.bin": 300_000, "Family/Kids/b.bin": 200_000, "Family/c.bin": 100_000}});
  try {
    const page = await w.open();
    await w.sees("#left", "Arrange");
    await page.click("#left [data-act=arrange]");
    await page.waitForSelector("body[data-screen=arrange]");
    await w.sees("#left", "Family", "Kids", "Trips", "Arranging here renames and moves real folders on this computer");
    await w.sees("#mid", "Arrange on the computer first");
    await w.shot("arrange");
    await w.pickLang("th");
    await w.sees("#left", "การจัดที่นี่จะเปลี่ยนชื่อและย้ายโฟลเดอร์จริงในคอมพิวเตอร์เครื่องนี้");
    await w.shot("arrange");
    await w.pickLang("en");

    // New Collection, then its name typed in place.
    await page.click("[data-act=arr-new]");
    const field = page.locator("#arr-rename");
    await field.waitFor();
    // The field shows at once; the folder is made and ticked behind it.
    await until(() => w.calls.some((c) => c.op === "Pick"), "the new Collection ticked");
    assert.deepEqual(w.calls.find((c) => c.op === "NewCollection").args, [".", "New Collection"]);
    assert.deepEqual(w.calls.find((c) => c.op === "Pick").args, ["New Collection", true]);
    await w.sees("#status", "Enter to save the name");
    await field.fill("Holidays");
    await w.sees("#status", "Enter to save the name · Holidays");
    await field.press("Enter");
    await w.sees("#status", "Renamed to Holidays");
    assert.ok(existsSync(path.join(w.computer, "Holidays")) && !existsSync(path.join(w.computer, "New Collection")));
    await w.sees(".tree-row[data-path=Holidays]", "New");

    // Drag Trips into Family; then Family onto its own sub-Collection: refused.
    await page.dragAndDrop(".tree-row[data-path=Trips] .tree-pick", ".tree-row[data-path=Family] .tree-pick");
    await w.sees("#status", "Put Trips in Family");
    assert.ok(existsSync(path.join(w.computer, "Family", "Trips", "a.bin")));
    const moves = w.calls.filter((c) => c.op === "MoveCollection").length;
    await page.dragAndDrop(".tree-row[data-path=Family] .tree-pick", '.tree-row[data-path="Family/Kids"] .tree-pick');
    await page.waitForTimeout(500);
    assert.equal(w.calls.filter((c) => c.op === "MoveCollection").length, moves, "a drop into itself calls nothing");
    // Onto the tree's empty space: the top level.
    await page.dragAndDrop('.tree-row[data-path="Family/Trips"] .tree-pick', "#left .tree", {targetPosition: {x: 40, y: 300}});
    await w.sees("#status", "Put Trips in the top level");
    assert.ok(existsSync(path.join(w.computer, "Trips", "a.bin")));

    // The side sheet: icon, colour and lock, saved together.
    await page.click(".tree-row[data-path=Holidays] .tree-pick");
    await w.sees("#right", "Holidays", "Icon", "Colour", "Lock this Collection", "Set a PIN on the phone at the first Sync");
    await page.click("[data-act=arr-icon][data-icon=camera]");
    await page.click('[data-act=arr-colour][data-colour="#7EF0C8"]');
    await w.sees("#right", "Colour Mint");
    await page.click("[data-act=arr-lock]");
    await w.shot("arrange-sheet");
    await page.click("[data-act=arr-save]");
    await w.sees("#status", "Saved Holidays");
    assert.deepEqual(w.calls.find((c) => c.op === "StyleCollection").args, ["Holidays", "camera", "#7EF0C8"]);
    assert.deepEqual(w.calls.find((c) => c.op === "LockCollection").args, ["Holidays", true]);
    const m = meta(w, "Holidays");
    assert.equal(m.icon, "camera");
    assert.equal(m.color, "#7EF0C8");
    await w.sees(".tree-row[data-path=Holidays]", "Holidays");
    assert.equal(await page.locator(".tree-row[data-path=Holidays] .lock").count(), 1);
    // The badge shows the colour chosen (the page's policy allows no style attribute).
    const shown = () => page.locator(".tree-row[data-path=Holidays] .coll-badge").evaluate((n) => getComputedStyle(n).backgroundColor);
    await until(async () => (await shown()) === "rgb(126, 240, 200)", "the Holidays badge in mint");

    // Only a new colour: the icon goes as an empty word, the phone's own stays.
    await page.click(".tree-row[data-path=Trips] .tree-pick");
    await page.click('[data-act=arr-colour][data-colour="#FF6B6B"]');
    await page.click("[data-act=arr-save]");
    await w.sees("#status", "Saved Trips");
    assert.deepEqual(w.calls.filter((c) => c.op === "StyleCollection").at(-1).args, ["Trips", "", "#FF6B6B"]);

    // Files dropped from the file manager onto a row, as the window's shell hands them over.
    const outside = path.join(w.user, "Pictures");
    mkdirSync(outside, {recursive: true});
    writeFileSync(path.join(outside, "one.bin"), Buffer.alloc(5000, 1));
    writeFileSync(path.join(outside, "two.bin"), Buffer.alloc(7000, 2));
    const box = await page.locator(".tree-row[data-path=Holidays]").boundingBox();
    await page.evaluate(([x, y, paths]) => window.ondrelRuntime.fileDrop(x, y, paths), [box.x + 40, box.y + box.height / 2, [path.join(outside, "one.bin"), path.join(outside, "two.bin")]]);
    await w.sees("#status", "Put 2 files · 12 kB in Holidays");
    await w.sees(".tree-row[data-path=Holidays]", "+2 files");
    await w.sees("#left", "Dropped files are copied into the Computer folder; the originals stay where they are");
    assert.ok(existsSync(path.join(w.computer, "Holidays", "one.bin")) && existsSync(path.join(outside, "one.bin")));

    // "Add files" in a browser: the page's own browser chooses the files (no
    // folder drop, no native dialog), and Add copies them in.
    writeFileSync(path.join(outside, "three.bin"), Buffer.alloc(3000, 3));
    await page.click(".tree-row[data-path=Trips] .tree-pick");
    await page.click("[data-act=arr-add]");
    await w.sees("#browse", "Add files", ...atHome("Pictures"));
    await w.browseTo(outside);
    await w.sees("#browse", "one.bin", "two.bin", "three.bin");
    assert.equal(await page.locator("#browse [data-browse=choose]").isDisabled(), true);
    await page.click('#browse input[data-path$="/three.bin"]');
    await w.sees("#browse [data-browse=choose]", "Add 1 file");
    await w.shot("arrange-add-files");
    await page.click("#browse [data-browse=choose]");
    await until(() => existsSync(path.join(w.computer, "Trips", "three.bin")), "three.bin in Trips");
    assert.deepEqual(w.calls.filter((c) => c.op === "Add").at(-1).args, [[path.join(outside, "three.bin")], "Trips"]);
    assert.equal(w.calls.some((c) => c.op === "AddFiles"), false);
    // One file, a few kB: said as such (not "1 files · 1 MB").
    await w.sees("#status", "Put 1 file · 3 kB in Trips");

    // Done: back to the board, with a new plan asked for.
    // (A click while the page still finishes the last action is dropped: press again.)
    await until(async () => {
      if (await page.locator("body[data-screen=arrange]").count()) await page.click("[data-act=arr-done]", {timeout: 1000});
      return (await page.locator("body[data-screen=arrange]").count()) === 0;
    }, "Arrange to close");
    assert.equal(w.calls.at(-1).op, "Replan");
    await until(async () => (await w.text("#left")).includes("Holidays"), "the board to list Holidays");
  } finally {
    await w.stop();
  }
});

test("Arrange: a failed rename shows its text and changes nothing else", {timeout: 90000}, async () => {
  const w = await World.start({folder: true, files: {"Trips/a.bin": 1000}});
  try {
    const page = await w.open();
    await page.click("#left [data-act=arrange]");
    await page.click(".tree-row[data-path=Trips] .tree-pick");
    await page.fill("#arr-sheet-name", "x/y");
    await page.click("[data-act=arr-icon][data-icon=heart]");
    await page.click("[data-act=arr-save]");
    await w.sees("#status", '"x/y" cannot be a Collection name');
    assert.equal(w.calls.filter((c) => c.op === "StyleCollection").length, 0, "nothing else is sent after a failed rename");
    assert.ok(existsSync(path.join(w.computer, "Trips", "a.bin")));
    await w.shot("arrange-error");
  } finally {
    await w.stop();
  }
});
