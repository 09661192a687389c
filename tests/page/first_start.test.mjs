// First start: no Computer folder yet. Without a phone the board asks for a
// phone and a folder; the folder dialog answers that it needs the window
// (ondrel --serve has none), which the page says plainly; a folder set as a
// drop would set it makes the board show that folder; a phone then shows up.
import {test, after} from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import {World, closeBrowser, PNG} from "./harness.mjs";

after(closeBrowser);

const WORDS = {
  en: {
    drop: "Drop the folder to Sync with this Vault",
    waiting: "Waiting for a phone",
    plug: "Plug in phone to Sync",
    noWindow: "This needs the Ondrel window",
    head: "This computer",
    ticked: "0 of 2 ticked",
    noFolder: "No Computer folder yet",
    pickFirst: "Pick folders first",
  },
  th: {
    drop: "ลากโฟลเดอร์มาวางเพื่อ Sync กับ Vault นี้",
    waiting: "รอมือถืออยู่",
    plug: "เสียบมือถือเพื่อ Sync",
    noWindow: "ต้องใช้หน้าต่าง Ondrel",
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

      // The folder dialog needs the window; the page says so instead of failing blankly.
      await page.click("#left [data-act=pick-folder]");
      await w.sees("#band", words.noWindow);
      assert.deepEqual(w.calls.at(-1), {op: "PickFolder", args: []});
      await w.shot("first-start-no-window");
      await page.click("#band [data-act=close-act]");
      await w.blank("#band");

      // A folder dropped on the window is set as the shell's drop handler sets it.
      await w.rpc("SetFolder", w.computer);
      await w.sees("#left", words.head, w.computer, words.ticked);
      assert.equal((await w.view()).folder, w.computer);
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
    assert.equal(await w.text("#nav"), WORDS.en.pickFirst);
    await w.shot("no-folder");
    await w.pickLang("th");
    await w.sees("#status", WORDS.th.noFolder);
    await w.shot("no-folder");
  } finally {
    await w.stop();
  }
});
