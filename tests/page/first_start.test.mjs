// SPDX-License-Identifier: LicenseRef-proprietary
// First start: no Computer folder yet. Without a phone the board asks for a
// phone and a folder. ondrel --serve has no window for a dialog, so the page
// draws its own folder browser (home first, hidden folders on request, never
// a file); the folder chosen there becomes the Computer folder.
import {test, after} from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import {mkdirSync, writeFileSync} from "node:fs";
import {World, closeBrowser, PNG} from "./harness.mjs";

after(closeBrowser);

const WORDS = {
  en: {
    drop: "Choose the folder to Sync with this Vault",
    waiting: "Waiting for a phone",
    plug: "Plug in phone to Sync",
    browse: "Choose Computer folder",
    hidden: "Show hidden",
    choose: "Choose this folder",
    head: "This computer",
    ticked: "0 of 2 ticked",
    noFolder: "No Computer folder yet",
    pickFirst: "Pick folders first",
  },
  th: {
    drop: "เลือกโฟลเดอร์ที่จะ Sync กับ Vault นี้",
    waiting: "รอมือถืออยู่",
    plug: "เสียบมือถือเพื่อ Sync",
    browse: "เลือก Computer folder",
    hidden: "แสดงรายการที่ซ่อน",
    choose: "เลือกโฟลเดอร์นี้",
    head: "คอมพิวเตอร์เครื่องนี้",
    ticked: "เลือก 0 จาก 2",
    noFolder: "ยังไม่มี Computer folder",
    pickFirst: "เลือกโฟลเดอร์ก่อน",
  },
};

for (const lang of ["en", "th"]) {
  test(`first start without a phone or a folder (${lang})`, {timeout: 90000}, async () => {
    const w = await World.start({phone: false, lang, files: {"Trips/a.png": PNG, "Trips/b.bin": 2_000_000, "Family/c.bin": 1_000_000}});
    try {
      const words = WORDS[lang];
      const page = await w.open();
      await w.sees("#left", words.drop);
      await w.sees("#status", words.waiting);
      assert.equal(await page.locator("#nav button").isDisabled(), true);
      assert.equal(await w.text("#nav"), words.plug);
      await w.shot("first-start");

      // No window, so the page draws its own folder browser; it starts at home.
      mkdirSync(path.join(w.user, "Pictures"));
      mkdirSync(path.join(w.user, ".secret"));
      writeFileSync(path.join(w.user, "notes.txt"), "x");
      await page.click("#left [data-act=pick-folder]");
      await w.sees("#browse", words.browse, "Pictures", words.choose);
      assert.equal(await page.locator("#browse .browse-list").getAttribute("data-at"), w.user);
      assert.doesNotMatch(await w.text("#browse"), /\.secret|notes\.txt/);
      await w.shot("first-start-browse");
      await page.click("#browse [data-browse=hidden]");
      await w.sees("#browse", ".secret");
      assert.doesNotMatch(await w.text("#browse"), /notes\.txt/);
      // Escape changes nothing.
      await page.keyboard.press("Escape");
      await page.locator("#browse").waitFor({state: "hidden"});
      assert.equal((await w.view()).folder, "");

      await page.click("#left [data-act=pick-folder]");
      await w.browseTo(w.computer);
      await w.sees("#browse", "Trips", "Family");
      await page.click("#browse [data-browse=choose]");
      await page.locator("#browse").waitFor({state: "hidden"});
      await w.sees("#left", words.head, w.computer, words.ticked);
      assert.deepEqual(w.calls.filter((c) => !["NativeDialogs", "DropsPaths", "CanQuit", "ListFolder", "OSLang", "Replan"].includes(c.op)), [{op: "SetFolder", args: [w.computer]}]);
      assert.equal((await w.view()).folder, w.computer);
      // The window's own dialog, asked of a browser, is refused as not this
      // program's to give, never as a fault of it.
      const asked = await page.evaluate(async () => (await fetch("/rpc/PickFolder", {method: "POST", body: "[]"})).status);
      assert.equal(asked, 409);
      await w.shot("first-start-folder");
    } finally {
      await w.stop();
    }
  });
}

test("a phone without a Computer folder asks for the folder", {timeout: 90000}, async () => {
  const w = await World.start({});
  try {
    const page = await w.open();
    await w.sees("#status", WORDS.en.noFolder);
    await w.sees("#left", WORDS.en.drop);
    await w.sees("#right", "Test iPhone");
    assert.equal(await page.locator("#nav button").isDisabled(), true);
    assert.equal(await w.text("#nav .nav-why"), WORDS.en.pickFirst);
    await w.shot("no-folder");
    await w.pickLang("th");
    await w.sees("#status", WORDS.th.noFolder);
    await w.shot("no-folder");
  } finally {
    await w.stop();
  }
});
