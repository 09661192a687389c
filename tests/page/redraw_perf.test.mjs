// SPDX-License-Identifier: LicenseRef-proprietary
// How long the page takes to redraw a big View: 1,000 Collections and 10,000
// files in open folders. A measurement, not a pass/fail timing: it prints the
// medians (performance.now() in the page) for people to read.
import {test, after} from "node:test";
import assert from "node:assert/strict";
import {World, closeBrowser} from "./harness.mjs";

after(closeBrowser);

const COLLECTIONS = 1000;
const OPEN = 10;
const FILES_EACH = 1000;

function bigView(computer) {
  const folders = [];
  const colls = [];
  for (let i = 0; i < COLLECTIONS; i++) {
    const id = "c" + String(i).padStart(4, "0");
    const path = i < 100 ? `Album ${i}` : `Album ${i % 100}/Part ${i}`;
    const files = i < OPEN ? FILES_EACH : 20;
    folders.push({path, collectionId: id, picked: i % 3 !== 0, state: i % 3 === 0 ? "computer_only" : i % 2 ? "to_phone" : "on_phone", locked: false, files, bytes: files * 3_000_000, pendingFiles: i % 2 ? 5 : 0, pendingBytes: i % 2 ? 15_000_000 : 0});
    colls.push({id, parentId: i < 100 ? null : "c" + String(i % 100).padStart(4, "0"), name: i < 100 ? `Album ${i}` : `Part ${i}`, renamedAt: null, icon: "camera", color: "#7EF0C8", styledAt: null, locked: false, open: true});
  }
  const phone = {spec: "dir:/phone", name: "Big iPhone", model: "iPhone 15", platform: "ios", link: "USB 3", freeBytes: 0, capacity: 256e9, fastSpec: "", state: "ready"};
  return {
    computer: "bench",
    os: "linux",
    folder: computer,
    devices: {phones: [phone], driverMissing: false, adbMissing: false},
    phone: {phone: {name: "Big iPhone", model: "iPhone 15", platform: "ios"}, state: {format: "cvn-sync", version: 1, computerId: "x", syncId: "y", seq: 3, status: "ready", freeBytes: 100e9, reserveBytes: 1e9, collections: colls, pinWaiting: [], outbound: {items: 0, bytes: 0, noSpace: false}, proof: ""}},
    plan: {folders, toPhone: {files: 2500, bytes: 7.5e9, largestBytes: 3e6}, toComputer: {files: 0, bytes: 0, largestBytes: 0}, broken: [], budgetBytes: 99e9, fits: true, overBytes: 0},
    planning: false,
    syncing: false,
    looking: false,
    mine: false,
    run: {connected: true, waitingApproval: false, waitingForPhone: false, phoneImporting: false, phone: {name: "Big iPhone", model: "iPhone 15", platform: "ios"}, planned: true, toPhone: {files: 0, bytes: 0, largestBytes: 0}, toComputer: {files: 0, bytes: 0, largestBytes: 0}, sent: 0, sentBytes: 0, received: 0, receivedBytes: 0, have: 0, haveBytes: 0, failed: 0, writtenBytes: 0, sending: "", sendingBytes: 0, pulling: "", pullingBytes: 0, pullingHave: false, pulledBytes: 0, pinWaiting: [], folders: {}, renamed: [], newOnComputer: [], reading: null, result: null},
    reading: null,
    stillSecs: 0,
    speed: 0,
    runSpeed: 0,
    leftSecs: 0,
    checkRate: 0,
    started: 0,
    ended: 0,
    stopped: false,
    error: "",
    labels: {},
    scan: null,
  };
}

function bigFiles(folder) {
  const out = [];
  for (let i = 0; i < FILES_EACH; i++) {
    const name = `IMG_${String(i).padStart(5, "0")}.${i % 10 ? "heic" : "mov"}`;
    out.push({name, rel: `${folder}/${name}`, bytes: 2_500_000 + i, mtime: 1_700_000_000_000 + i * 1000, kind: i % 10 ? "image" : "video"});
  }
  return out;
}

test("redraw of 1,000 Collections and 10,000 files in open folders", {timeout: 300000}, async () => {
  const w = await World.start({phone: false, folder: true});
  try {
    const view = bigView(w.computer);
    await w.open();
    const page = w.page;
    // The page's own polling waits from here on (a View that never comes), so
    // only the measured redraws draw.
    await page.route("**/rpc/View", () => {});
    await page.waitForTimeout(1200);
    // No picture exists behind these names: answer the thumbnails with nothing.
    await page.route("**/local/**", (route) => route.fulfill({status: 404, body: ""}));
    const open = view.plan.folders.slice(0, OPEN).map((f) => f.path);
    const files = Object.fromEntries(open.map((p) => [p, bigFiles(p)]));
    const result = await page.evaluate(
      async ([v, opened, filesOf]) => {
        const S = window.CV.app;
        S.view = v;
        S.open = new Set(opened);
        S.files = filesOf;
        const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
        const regions = ["tabs", "left", "mid", "right", "band", "tools", "status", "nav"].map((id) => document.getElementById(id));
        const timed = (prepare) => {
          const plain = [];
          const laid = [];
          for (let i = 0; i < 9; i++) {
            prepare(i);
            const t0 = performance.now();
            window.CV.redraw();
            const t1 = performance.now();
            void document.body.offsetHeight; // style and layout
            plain.push(t1 - t0);
            laid.push(performance.now() - t0);
          }
          return [median(plain), median(laid)];
        };
        // Drawn from nothing: every region and row new (the first View, a language change).
        const first = timed(() => {
          for (const r of regions) {
            r._html = undefined;
            r.replaceChildren();
          }
          for (const list of opened) for (const e of filesOf[list]) e._row = undefined;
        });
        // A View in which one folder's numbers moved and the footer changed: a poll during work.
        const moved = timed((i) => {
          v.plan.folders[1].pendingFiles = 5 + (i % 2);
          v.stillSecs = i;
        });
        // The same View again: what the poll costs when nothing moved.
        const same = timed(() => {});
        // Rows kept from earlier redraws still follow what they show.
        const f = v.plan.folders[2];
        f.files = 4321;
        v.phone.state.collections[5].name = "Renamed album";
        window.CV.redraw();
        const folderText = document.querySelector(`#left .folder-row[data-path="${CSS.escape(f.path)}"]`).textContent;
        const phoneText = document.getElementById("right").textContent;
        return {first, moved, same, folderText, phoneText, fileRows: document.querySelectorAll(".file-row").length, folderRows: document.querySelectorAll("#left .folder-row").length, phoneRows: document.querySelectorAll(".phone-row").length};
      },
      [view, open, files],
    );
    assert.equal(result.fileRows, OPEN * FILES_EACH);
    assert.match(result.folderText, /4,321/);
    assert.match(result.phoneText, /Renamed album/);
    assert.equal(result.folderRows, COLLECTIONS);
    const ms = ([a, b]) => `${a.toFixed(1)} ms (${b.toFixed(1)} ms with style and layout)`;
    console.log(
      `redraw of ${COLLECTIONS} Collections, ${result.fileRows} files in ${OPEN} open folders, ${result.phoneRows} phone rows, medians of 9: ` +
        `from nothing ${ms(result.first)}; one folder moved ${ms(result.moved)}; unchanged ${ms(result.same)}`,
    );
  } finally {
    await w.stop();
  }
});
