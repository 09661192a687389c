// SPDX-License-Identifier: LicenseRef-proprietary
// What the page shows before the program has it, and the View it keeps by
// patches: a tick shows at once and goes back when its call fails; a new
// Collection's name field shows at once and a name typed before the folder
// exists goes to that folder; a patch changes only what it names; the View
// the page holds after a run of patches is the program's View.
import {test, after} from "node:test";
import assert from "node:assert/strict";
import {existsSync} from "node:fs";
import path from "node:path";
import {World, closeBrowser, until} from "./harness.mjs";

after(closeBrowser);

// The View the page holds and the program's own, without the version; same
// tells whether they hold the same (a patch puts the keys it adds last).
async function bothViews(w) {
  const held = await w.page.evaluate(() => window.CV.app.view);
  const fresh = await w.view();
  delete fresh.version;
  const sorted = (x) => (Array.isArray(x) ? x.map(sorted) : x && typeof x === "object" ? Object.fromEntries(Object.keys(x).sort().map((k) => [k, sorted(x[k])])) : x);
  return {held, fresh, same: JSON.stringify(sorted(held)) === JSON.stringify(sorted(fresh))};
}

test("patches: what they leave alone stays the same object", {timeout: 60000}, async () => {
  const w = await World.start({folder: true, files: {"Trips/a.bin": 1000}});
  try {
    const page = await w.open();
    const out = await page.evaluate(() => {
      const patched = window.CV.viewStore.patched;
      const base = {plan: {folders: [{path: "A", picked: true}, {path: "B", picked: false}], toPhone: {files: 1}}, run: {folders: {"A/B": {sent: 1}}}, labels: {x: "X"}};
      const copy = JSON.stringify(base);
      const cases = {
        replace: patched(base, [{op: "replace", path: "/plan/folders/1/picked", value: true}]),
        add: patched(base, [{op: "add", path: "/plan/folders/1", value: {path: "AB"}}]),
        remove: patched(base, [{op: "remove", path: "/plan/folders/0"}]),
        key: patched(base, [{op: "replace", path: "/run/folders/A~1B/sent", value: 2}, {op: "add", path: "/run/folders/C~0D", value: {sent: 0}}, {op: "remove", path: "/labels/x"}]),
        whole: patched(base, [{op: "replace", path: "", value: {a: 1}}]),
      };
      const failed = (() => {
        try {
          patched(base, [{op: "replace", path: "/nothing/here", value: 1}]);
          return "";
        } catch (e) {
          return e.message;
        }
      })();
      return {
        untouched: JSON.stringify(base) === copy,
        replace: [cases.replace.plan.folders[1].picked, cases.replace.plan.folders[0] === base.plan.folders[0], cases.replace.run === base.run, cases.replace.plan.toPhone === base.plan.toPhone, cases.replace.plan !== base.plan],
        add: cases.add.plan.folders.map((f) => f.path),
        remove: cases.remove.plan.folders.map((f) => f.path),
        key: [cases.key.run.folders["A/B"].sent, Object.keys(cases.key.run.folders), cases.key.labels, cases.key.plan === base.plan],
        whole: cases.whole,
        failed,
      };
    });
    assert.equal(out.untouched, true, "the View held before a patch is left as it was");
    assert.deepEqual(out.replace, [true, true, true, true, true]);
    assert.deepEqual(out.add, ["A", "AB", "B"]);
    assert.deepEqual(out.remove, ["B"]);
    assert.deepEqual(out.key, [2, ["A/B", "C~D"], {}, true]);
    assert.deepEqual(out.whole, {a: 1});
    assert.match(out.failed, /View patch: no \/nothing\/here/);
  } finally {
    await w.stop();
  }
});

test("a tick shows at once, and goes back when the program refuses it", {timeout: 120000}, async () => {
  const w = await World.start({folder: true, files: {"Trips/a.bin": 300_000, "Family/b.bin": 200_000}});
  try {
    const page = await w.open();
    await w.sees("#left", "Trips", "Family", "0 of 2 ticked");
    // The program answers only after a while: the tick shows before it.
    let release;
    const held = new Promise((r) => (release = r));
    await page.route("**/rpc/Pick", async (route) => {
      await held;
      await route.continue();
    });
    await page.click("#left [data-act=pick][data-path=Trips]");
    await page.waitForSelector('#left [data-act=pick][data-path=Trips][aria-checked="true"]', {timeout: 2000});
    await w.sees("#left", "1 of 2 ticked");
    release();
    await until(async () => {
      const {held, fresh, same} = await bothViews(w);
      return !fresh.planning && held.plan.folders.find((f) => f.path === "Trips").picked && same;
    }, "the plan to have the tick, and the page's View to be the program's");
    assert.equal(await page.getAttribute("#left [data-act=pick][data-path=Trips]", "aria-checked"), "true");
    await page.unroute("**/rpc/Pick");

    // A tick the program refuses goes back, and says why.
    await page.route("**/rpc/Pick", (route) => route.fulfill({status: 500, contentType: "application/json", body: JSON.stringify({error: "pick Family: disk full"})}));
    await page.click("#left [data-act=pick][data-path=Family]");
    await w.sees("#band", "disk full");
    await page.waitForSelector('#left [data-act=pick][data-path=Family][aria-checked="false"]');
    await w.sees("#left", "1 of 2 ticked");
    await page.unroute("**/rpc/Pick");

    // Both at once through the list's own box: one call for both.
    await page.click("#left [data-act=pick-all]");
    await w.sees("#left", "2 of 2 ticked");
    await until(async () => {
      const {held, fresh, same} = await bothViews(w);
      return !fresh.planning && held.plan.folders.filter((f) => f.path !== ".").every((f) => f.picked) && same;
    }, "the plan to have both");
    assert.deepEqual(w.calls.filter((c) => c.op === "PickAll").at(-1).args, [["Trips", "Family"], true]);
  } finally {
    await w.stop();
  }
});

test("a new Collection's name, typed before its folder is made, goes to that folder", {timeout: 120000}, async () => {
  const w = await World.start({folder: true, files: {"Trips/a.bin": 1000, "New Collection/b.bin": 1000}});
  try {
    const page = await w.open();
    await page.click("#left [data-act=arrange]");
    await w.sees("#left", "Trips", "New Collection");
    let release;
    const held = new Promise((r) => (release = r));
    await page.route("**/rpc/NewCollection", async (route) => {
      await held;
      await route.continue();
    });
    await page.click("[data-act=arr-new]");
    const field = page.locator("#arr-rename");
    await field.waitFor({timeout: 2000});
    assert.equal(await field.inputValue(), "New Collection");
    await field.fill("Holidays");
    await field.press("Enter");
    await page.waitForTimeout(300);
    assert.ok(!w.calls.some((c) => c.op === "RenameCollection"), "nothing is renamed before the folder is made");
    release();
    // The name already taken, the folder is made under a free one and renamed.
    await w.sees("#status", "Renamed to Holidays");
    await until(() => existsSync(path.join(w.computer, "Holidays")), "the Holidays folder");
    const renamed = w.calls.find((c) => c.op === "RenameCollection");
    assert.notEqual(renamed.args[0], "New Collection");
    assert.equal(renamed.args[1], "Holidays");
    assert.ok(existsSync(path.join(w.computer, "New Collection", "b.bin")), "the folder of that name is left alone");
    await w.sees(".tree-row[data-path=Holidays]", "Holidays", "New");
    assert.deepEqual(w.calls.find((c) => c.op === "Pick").args, [renamed.args[0], true]);
    await page.unroute("**/rpc/NewCollection");

    // A folder that cannot be made: its row goes, and the reason shows.
    await page.route("**/rpc/NewCollection", (route) => route.fulfill({status: 500, contentType: "application/json", body: JSON.stringify({error: "make New Collection: disk full"})}));
    const rows = await page.locator(".tree-row").count();
    await page.click("[data-act=arr-new]");
    await w.sees("#status", "disk full");
    await until(async () => (await page.locator(".tree-row").count()) === rows && !(await page.$("#arr-rename")), "the row made in vain to go");
  } finally {
    await w.stop();
  }
});
