// SPDX-License-Identifier: LicenseRef-proprietary
// Language: the footer's menu switches every text, remembers the pick for the
// next load, tells the program (so its dialogs follow), and "Follow" goes back
// to the system's language; Escape or a click elsewhere closes the menu.
import {test, after} from "node:test";
import assert from "node:assert/strict";
import {OS_NAME, World, closeBrowser, until} from "./harness.mjs";

after(closeBrowser);

test("switching the language through the footer's menu", {timeout: 90000}, async () => {
  const w = await World.start({folder: true, files: {"Trips/a.bin": 1000}});
  try {
    const page = await w.open("en");
    await w.sees("#tabs", "Sync", "Scan", "Backup");
    await page.click("[data-act=lang-menu]");
    await w.sees(".lang-menu", "Language", `Follow ${OS_NAME}`, "Now English", "ไทย", "English");
    await w.shot("language-menu");
    await page.keyboard.press("Escape");
    assert.equal(await page.locator(".lang-menu").count(), 0);
    await page.click("[data-act=lang-menu]");
    await page.click("#left");
    assert.equal(await page.locator(".lang-menu").count(), 0);

    await w.pickLang("th");
    await w.sees("#tabs", "สแกน", "สำรองข้อมูล");
    assert.doesNotMatch(await w.text("#tabs"), /Backup/);
    await w.sees("#left", "คอมพิวเตอร์เครื่องนี้");
    assert.equal(await page.evaluate(() => document.documentElement.lang), "th");
    assert.equal(await page.evaluate(() => localStorage.getItem("cv.lang")), "th");
    await until(() => w.calls.some((c) => c.op === "SetLang" && c.args[0] === "th"), "SetLang th");
    await w.sees(".lang-btn", "ไทย");
    await w.shot("language-menu-closed");

    // The pick outlives a reload.
    await page.reload();
    await page.waitForSelector("body[data-drawn=yes]");
    await w.sees("#tabs", "สแกน");

    // Following the system again: this browser speaks English.
    await page.click("[data-act=lang-menu]");
    await w.sees(".lang-menu", "ภาษา", `ตาม ${OS_NAME}`, "ตอนนี้ใช้ภาษาอังกฤษ");
    await page.click("[data-act=lang][data-lang=auto]");
    await w.sees("#tabs", "Scan");
    assert.equal(await page.evaluate(() => localStorage.getItem("cv.lang")), "auto");
    assert.deepEqual(w.calls.filter((c) => c.op === "SetLang").at(-1).args, ["auto"]);
  } finally {
    await w.stop();
  }
});

test("a Thai browser follows Thai by itself", {timeout: 60000}, async () => {
  const w = await World.start({folder: true, files: {"Trips/a.bin": 1000}});
  try {
    await w.open("th");
    await w.sees("#tabs", "สแกน");
    await w.sees(".lang-btn", "ไทย");
  } finally {
    await w.stop();
  }
});
