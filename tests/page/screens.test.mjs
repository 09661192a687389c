// SPDX-License-Identifier: LicenseRef-proprietary
// Screens for states the phone simulator cannot bring about, drawn from View
// records as the program sends them: Apple's driver missing, an Android
// phone's own states and its export-folder approval, the fast-mode offer,
// files another program holds open, a stalled Sync, the capacity labels.
// The buttons still call the real program.
import {test, after, before} from "node:test";
import assert from "node:assert/strict";
import {World, closeBrowser, until} from "./harness.mjs";
import {view, phoneListed, plan, folderPlan, emptyRun, serveView} from "./views.mjs";

let w;
before(async () => {
  w = await World.start({phone: false, folder: true, files: {"Trips/a.bin": 1000}});
});
after(async () => {
  await w.stop();
  await closeBrowser();
});

// The page loaded afresh (the one-time address is spent: the same browser
// session reloads) with the given View and language.
async function fresh(record, lang = "en") {
  const page = w.page || (await w.open());
  await page.unroute("**/rpc/View");
  const set = await serveView(page, record);
  await page.evaluate((l) => localStorage.setItem("cv.lang", l), lang);
  w.pageLang = lang;
  await page.reload();
  await page.waitForSelector("body[data-drawn=yes]");
  return {page, set};
}
const screen = (page) => page.evaluate(() => document.body.dataset.screen);

test("Apple's driver missing", {timeout: 60000}, async () => {
  const {page} = await fresh(view(w.computer, {devices: {phones: [], driverMissing: true, adbMissing: false}}));
  await until(async () => (await screen(page)) === "driver", "the driver screen");
  await w.sees("#right", "An Apple device is plugged in", "Linux does not recognise it yet", "Linux needs Apple’s driver first", "Install the usbmuxd package, then plug the iPhone in again");
  await w.sees("#mid", "Phone not visible");
  await w.shot("driver-missing");
  await page.click("#right [data-act=recheck]");
  assert.equal(w.calls.at(-1).op, "Recheck");
});

const NOT_READY = [
  {platform: "ios", state: "not_trusted", fix: "Tap “Trust” on the iPhone", th: "แตะ “เชื่อถือ” บน iPhone"},
  {platform: "ios", state: "app_missing", fix: "Install Ondrel on the iPhone", th: "ติดตั้ง Ondrel บน iPhone"},
  {platform: "ios", state: "error", fix: "Cannot open the iPhone", th: "เปิด iPhone ไม่ได้"},
  {platform: "android", state: "locked", fix: "Unlock the phone and choose “Transfer files”", th: "ปลดล็อกมือถือแล้วเลือก “ถ่ายโอนไฟล์”"},
  {platform: "android", state: "error", fix: "Cannot open the phone", th: "เปิดมือถือไม่ได้"},
];
for (const c of NOT_READY) {
  test(`phone not ready: ${c.platform} ${c.state}`, {timeout: 60000}, async () => {
    for (const lang of ["en", "th"]) {
      const {page} = await fresh(view(w.computer, {devices: {phones: [phoneListed({platform: c.platform, state: c.state, name: "Phone X", link: "USB 2"})], driverMissing: false, adbMissing: false}}), lang);
      await until(async () => (await screen(page)) === "notready", "the not-ready screen");
      await w.sees("#right", lang === "en" ? c.fix : c.th);
      await w.sees("#status", lang === "en" ? c.fix : c.th);
      assert.equal(await page.locator("#nav button").isDisabled(), true);
      if (c.state === "not_trusted") await w.shot("phone-not-ready");
    }
  });
}

// The phone's kind comes from the device, its placeholder name from the
// page's language, a table of cases in both languages.
const KINDS = [
  {what: "an Android phone before it has spoken", phone: {platform: "android", name: ""}, en: ["Phone", "Free on the phone"], th: ["มือถือ", "ที่ว่างในมือถือ"], not: /iPhone/},
  {what: "an iPhone", phone: {platform: "ios", name: "Nok's iPhone"}, en: ["Nok's iPhone", "Free on iPhone"], th: ["Nok's iPhone", "ที่ว่างใน iPhone"]},
  {what: "a phone on a folder", phone: {platform: "", name: ""}, en: ["Phone", "Free on the phone"], th: ["มือถือ", "ที่ว่างในมือถือ"], not: /iPhone/},
];
for (const c of KINDS) {
  test(`the phone pane names ${c.what}`, {timeout: 60000}, async () => {
    for (const lang of ["en", "th"]) {
      await fresh(view(w.computer, {devices: {phones: [phoneListed(c.phone)], driverMissing: false, adbMissing: false}}), lang);
      await w.sees("#right", ...c[lang]);
      if (c.not) assert.doesNotMatch(await w.text("#right"), c.not);
      if (lang === "en" && c.phone.platform === "android") await w.shot("android-ready");
    }
  });
}

test("Android approval: the export folder, then Allow", {timeout: 60000}, async () => {
  const {page} = await fresh(view(w.computer, {devices: {phones: [phoneListed({platform: "android", state: "app_missing", name: "Pixel"})], driverMissing: false, adbMissing: false}}));
  await until(async () => (await screen(page)) === "approval", "the approval screen");
  await w.sees("#right", "Open Ondrel and unlock it", "Tap “Choose export folder”", "Settings › Transfer › USB cable, then pick Downloads › Ondrel Export, once per phone", "Tap “Allow”");
  await w.shot("approval-android");
});

test("the fast-mode offer after Sync is pressed with an Android phone", {timeout: 60000}, async () => {
  const android = phoneListed({platform: "android", name: "Pixel 7", spec: "android:ABC", link: "USB 3"});
  const base = view(w.computer, {devices: {phones: [android], driverMissing: false, adbMissing: false}, plan: plan([folderPlan("Trips", {pendingBytes: 6e9, bytes: 6e9})])});
  const {page, set} = await fresh(base);
  await until(async () => (await screen(page)) === "ready", "the ready screen");
  await page.click("#nav [data-act=sync]");
  await until(async () => (await screen(page)) === "fast", "the offer");
  assert.ok(!w.calls.some((c) => c.op === "StartSync"), "nothing started yet");
  await w.sees("#mid", "Normal mode", "~30 MB/s", "Fast mode", "~200 MB/s", "6 GB takes");
  await w.sees("#right", "Turn on fast mode with USB debugging", "Optional; Sync works without it", "Tap “Build number” seven times");
  await w.sees("#status", "Waiting for USB debugging on the phone");
  assert.equal(await page.locator("#nav [data-act=sync-fast]").isDisabled(), true);
  await w.shot("fast-offer");
  // The platform-tools are missing: the first time downloads them.
  set({...base, devices: {...base.devices, adbMissing: true}});
  await w.sees("#status", "The first time downloads Google’s platform-tools (~10 MB)");
  // (The answer is awaited: a click while the page still waits for it is dropped.)
  const enabled = page.waitForResponse((r) => r.url().endsWith("/rpc/EnableFast"));
  await page.click("#nav [data-act=sync-fast]");
  await enabled;
  assert.equal(w.calls.at(-1).op, "EnableFast");
  // USB debugging is on: fast mode Syncs over the adb spec.
  set({...base, devices: {...base.devices, phones: [{...android, fastSpec: "adb:XYZ"}]}});
  await w.sees("#status", "USB debugging is on");
  await page.click("#nav [data-act=sync-fast]");
  assert.deepEqual(w.calls.at(-1), {op: "StartSync", args: ["adb:XYZ"]});
});

test("files another program holds: the unread band, up to three listed", {timeout: 60000}, async () => {
  const broken = [
    {rel: "Trips/a.jpg", bytes: 1, reason: "file_in_use"},
    {rel: "Trips/b.jpg", bytes: 1, reason: "no_access"},
    {rel: "Trips/c.jpg", bytes: 1, reason: "read_failed"},
    {rel: "Trips/d.jpg", bytes: 1, reason: "file_in_use"},
  ];
  const {page} = await fresh(view(w.computer, {plan: plan([folderPlan("Trips")], {broken})}));
  await w.sees("#band", "4 files on this computer could not be read", "Another program has them open, or Linux denies reading them", "Trips › a.jpg · Open in another program", "Trips › b.jpg · No permission to read", "Trips › c.jpg · Could not be read", "1 more");
  assert.ok(!(await w.text("#band")).includes("d.jpg"));
  await w.shot("band-unread");
  await page.click("#band [data-act=close-unread]");
  await w.blank("#band");
});

test("a stall of 30 seconds turns the running screen amber; a phone away waits however long", {timeout: 60000}, async () => {
  const run = emptyRun({phone: {name: "Test iPhone", model: "iPhone 15", platform: "ios"}, toPhone: {files: 10, bytes: 10e6, largestBytes: 1e6}, sent: 3, sentBytes: 3e6, sending: "Trips/x.bin", sendingBytes: 1e6});
  const base = view(w.computer, {syncing: true, mine: true, run, stillSecs: 31, started: Date.now() - 60000, devices: {phones: [phoneListed({platform: "ios", capacity: 120e9})], driverMissing: false, adbMissing: false}});
  const {page, set} = await fresh(base);
  await until(async () => (await screen(page)) === "running", "the running screen");
  await w.sees("#status", "No progress for 31 s");
  await w.sees("#right", "iPhone not responding", "Unlock the iPhone and keep Ondrel open. Sync carries on by itself.");
  assert.equal(await page.evaluate(() => document.body.classList.contains("stalled")), true);
  // A reported capacity of 120 GB is sold as 128 GB.
  await w.sees("#right", "128 GB");
  await w.shot("running-stalled");
  set({...base, stillSecs: 600, run: {...run, waitingForPhone: true}});
  await w.sees("#status", "Waiting for the phone");
  await w.sees("#right", "Open the app on the phone and the Sync carries on");
  set({...base, devices: {phones: [phoneListed({platform: "ios", capacity: 1000e9})], driverMissing: false, adbMissing: false}, stillSecs: 0});
  await w.sees("#right", "1 TB");
});
