// SPDX-License-Identifier: LicenseRef-proprietary
// The files of an opened folder and the file preview: thumbnails from
// "/local/", the preview with Previous and Next, renaming in place with F2
// (the code table's words for a name taken or not allowed), a broken file.
import {test, after} from "node:test";
import assert from "node:assert/strict";
import {existsSync} from "node:fs";
import path from "node:path";
import {World, closeBrowser, until, png} from "./harness.mjs";

after(closeBrowser);

test("files of a folder, the preview, rename in place", {timeout: 120000}, async () => {
  const w = await World.start({
    folder: true,
    picks: ["Trips"],
    files: {"Trips/beach.png": png(8, 6, [255, 184, 41]), "Trips/dune.png": png(4, 3), "Trips/notes.bin": 120_000, "Trips/empty.png": Buffer.alloc(0)},
  });
  try {
    const page = await w.open();
    await w.sees("#left", "Trips");
    await page.click('#left [data-act=folder-open][data-path="Trips"]');
    await w.sees("#left", "beach.png", "dune.png", "notes.bin", "Photo");
    assert.deepEqual(w.calls.find((c) => c.op === "Files").args, ["Trips"]);
    // The empty picture is broken: it says why instead of its kind.
    await w.sees('.file-row[data-rel="Trips/empty.png"]', "Incomplete: cut off mid-file");
    // Thumbnails come from the Computer folder through "/local/".
    await until(() => page.evaluate(() => document.querySelector('img[data-rel="Trips/beach.png"]')?.naturalWidth === 8), "the thumbnail to load");

    await page.click('.file-row[data-rel="Trips/beach.png"]');
    await w.sees("#mid", "beach.png", "Rename", "Photo PNG", "8 × 6");
    await w.sees("#status", "Renaming here renames the real file on this computer");
    await w.shot("file-preview");
    await page.click("[data-act=file-next]");
    await w.sees("#mid", "dune.png");
    await page.click("[data-act=file-prev]");
    await w.sees("#mid", "beach.png");

    // F2 renames: the extension stays; a name taken is refused in plain words.
    await page.keyboard.press("F2");
    const field = page.locator("#rename-field");
    assert.equal(await field.inputValue(), "beach");
    await field.fill("dune");
    await field.press("Enter");
    await w.sees("#mid", "A file with this name already exists");
    await w.shot("file-rename-error");
    await field.fill("sunset");
    await field.press("Enter");
    await w.sees("#mid", "sunset.png");
    assert.deepEqual(w.calls.filter((c) => c.op === "RenameFile").at(-1).args, ["Trips/beach.png", "sunset.png"]);
    assert.ok(existsSync(path.join(w.computer, "Trips", "sunset.png")) && !existsSync(path.join(w.computer, "Trips", "beach.png")));
    // The folder's files are sorted by name again.
    const order = await page.locator("#left .file-row .name").allInnerTexts();
    assert.deepEqual(order, [...order].sort());
    // Escape cancels a rename; an unchanged name does nothing.
    await page.keyboard.press("F2");
    await page.keyboard.press("Escape");
    assert.equal(await page.locator("#rename-field").count(), 0);
    const renames = w.calls.filter((c) => c.op === "RenameFile").length;
    await page.dblclick('.file-row[data-rel="Trips/sunset.png"]');
    await page.locator("#rename-field").press("Enter");
    assert.equal(w.calls.filter((c) => c.op === "RenameFile").length, renames);

    // A file the view cannot show offers its default program.
    await page.click('.file-row[data-rel="Trips/notes.bin"]');
    await w.sees("#mid", "Open in default app");
    await page.click("#mid [data-act=open]");
    assert.deepEqual(w.calls.at(-1), {op: "OpenFile", args: ["Trips/notes.bin"]});
  } finally {
    await w.stop();
  }
});
