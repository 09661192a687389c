// SPDX-License-Identifier: LicenseRef-proprietary
// The page with 1,000 Collections of 10 files each, all of them on the phone
// (the simulator), in Debian's Chromium against `ondrel --serve`: how long a
// tick takes to show, how long New Collection takes to give its name field,
// the frames while the folder list scrolls, and the bytes of the View answers
// the page polls for. Prints one line per measure, "name value", for
// bench/page to put in bench/run's table. Usage: node bench/page.mjs [rounds]
// with ONDREL, PHONESIM and CVN set as for the page's tests.
import path from "node:path";
import {World, closeBrowser, until, writeFile} from "../tests/page/harness.mjs";

const ROUNDS = Number(process.argv[2] || 5);
const TOPS = 200;
const UNDER = 4; // Collections inside each top one: 200 × (1 + 4) = 1,000
const FILES = 10;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const say = (name, value) => console.log(`${name} ${value}`);
const log = (...words) => console.error("page:", ...words);

function tree() {
  const files = {};
  for (let i = 0; i < TOPS; i++) {
    const top = `Album ${String(i).padStart(3, "0")}`;
    const folders = [top, ...Array.from({length: UNDER}, (_, k) => `${top}/Album ${k}`)];
    for (const f of folders) for (let n = 0; n < FILES; n++) files[`${f}/photo ${n}.jpg`] = 2000 + n;
  }
  return files;
}

// Milliseconds from a click on sel until the page shows what is looked for
// ({sel, attr, value}: that attribute; {sel}: such an element), to the start
// of the frame that draws it.
async function clickToFrame(page, sel, want) {
  await page.evaluate(() => {
    window.__t0 = 0;
    document.addEventListener("click", (e) => (window.__t0 = window.__t0 || e.timeStamp), {capture: true, once: true});
  });
  const waited = page.evaluate(
    (w) =>
      new Promise((resolve) => {
        const ok = () => {
          const n = document.querySelector(w.sel);
          return !!n && (!w.attr || n.getAttribute(w.attr) === w.value);
        };
        const look = () => {
          if (window.__t0 && ok()) requestAnimationFrame(() => resolve(performance.now() - window.__t0));
          else setTimeout(look, 1);
        };
        look();
      }),
    want,
  );
  await page.click(sel);
  return waited;
}

// Frame lengths (requestAnimationFrame to the next) while fn runs.
async function frames(page, fn) {
  await page.evaluate(() => {
    window.__frames = [];
    let last = 0;
    const tick = (t) => {
      if (last) window.__frames.push(t - last);
      last = t;
      if (window.__frames) window.__raf = requestAnimationFrame(tick);
    };
    window.__raf = requestAnimationFrame(tick);
  });
  await fn();
  const out = await page.evaluate(() => {
    cancelAnimationFrame(window.__raf);
    const f = window.__frames;
    window.__frames = null;
    return f;
  });
  return out;
}

// The 95th percentile and the longest of frame lengths, each length counted
// in whole display frames (vsync: the page standing still's median frame), so
// that a frame on time counts as one display frame whatever its jitter.
function framesOf(lengths, vsync) {
  const s = lengths.map((x) => Math.max(1, Math.round(x / vsync)) * vsync).sort((a, b) => a - b);
  return {p95: s[Math.min(s.length - 1, Math.floor(s.length * 0.95))], worst: Math.max(...lengths), n: s.length};
}

const w = await World.start({folder: true, files: tree(), phone: ["--ack-every", "50"]});
try {
  const phone = "dir:" + w.phoneDir;
  const page = await w.open();
  const tops = Array.from({length: TOPS}, (_, i) => `Album ${String(i).padStart(3, "0")}`);
  await until(async () => {
    const v = await w.view();
    return v.plan && v.plan.folders.length >= TOPS * (1 + UNDER);
  }, "the plan of 1,000 folders", 300000, 500);
  log("planned; sending every folder to the phone");
  await w.rpc("PickAll", tops, true);
  await until(async () => {
    const v = await w.view();
    return v.devices.phones.some((p) => p.state === "ready") && !v.planning && !v.looking && v.plan.toPhone.files > 0;
  }, "the phone ready and the plan with the picks", 300000, 500);
  await w.rpc("StartSync", phone);
  await until(async () => {
    const v = await w.view();
    return !v.syncing && !v.looking && v.run && v.run.result && v.run.result.state === "done" && v.plan && v.plan.toPhone.files === 0;
  }, "the first Sync of 10,000 files to end", 1800000, 1000);
  const v = await w.view();
  log(`on the phone: ${v.phone.state.collections.length} Collections`);
  await page.waitForSelector("body[data-screen=done]");
  await page.waitForTimeout(1500);

  // A tick, off and on again: from the click to the frame showing it.
  const ticks = [];
  const target = "Album 100";
  for (let r = 0; r < ROUNDS * 2; r++) {
    const want = r % 2 ? "true" : "false";
    const sel = `#left [data-act=pick][data-path="${target}"]`;
    await page.locator(sel).scrollIntoViewIfNeeded();
    const ms = await clickToFrame(page, sel, {sel, attr: "aria-checked", value: want});
    ticks.push(ms);
    await until(async () => {
      const x = await w.view();
      return !x.planning && x.plan.folders.find((f) => f.path === target).picked === (want === "true");
    }, "the plan to follow the tick", 60000, 200);
    await page.waitForTimeout(1200);
  }
  log("tick ms:", ticks.map((x) => x.toFixed(0)).join(" "));
  say("tick_ms", median(ticks).toFixed(1));

  // The View answers the page takes in: at rest, for one folder's tick and
  // for 50 folders' ticks, from the change until the plan has it.
  const answers = [];
  page.on("response", async (r) => {
    if (new URL(r.url()).pathname !== "/rpc/View" || r.request().postData() === "[]") return;
    const body = await r.body().catch(() => null);
    if (body) answers.push(body.length);
  });
  const during = async (fn) => {
    const from = answers.length;
    await fn();
    await page.waitForTimeout(1500);
    return answers.slice(from);
  };
  // Watched in the View the page holds: asking for Views here would number
  // new ones between the page's own.
  const planHas = (paths, on) =>
    until(
      () =>
        page.evaluate(
          ([paths, on]) => {
            const x = window.CV.app.view;
            return !x.planning && paths.every((p) => x.plan.folders.find((f) => f.path === p).picked === on);
          },
          [paths, on],
        ),
      "the plan to follow the ticks",
      60000,
      200,
    );
  const full = Buffer.byteLength(JSON.stringify(await w.view()));
  const idle = await during(() => page.waitForTimeout(3000));
  const one = await during(async () => {
    await page.click(`#left [data-act=pick][data-path="${target}"]`);
    await planHas([target], false);
  });
  const tenTops = tops.slice(0, 10).flatMap((t) => [t, ...Array.from({length: UNDER}, (_, k) => `${t}/Album ${k}`)]);
  const fifty = await during(async () => {
    await w.rpc("PickAll", tenTops, false);
    await planHas(tenTops, false);
  });
  const sum = (xs) => xs.reduce((a, b) => a + b, 0);
  log(`View answers: whole ${full} bytes; at rest ${idle.join(" ")}; one tick ${one.join(" ")}; 50 ticks ${fifty.join(" ")}`);
  say("view_full_bytes", full);
  say("view_same_bytes", Math.max(...idle));
  say("view_one_bytes", sum(one));
  say("view_fifty_bytes", sum(fifty));
  await w.rpc("PickAll", [target, ...tenTops], true);
  await until(async () => {
    const x = await w.view();
    return !x.planning && x.plan.folders.filter((f) => f.path !== "." && !f.picked).length === 0;
  }, "every folder ticked again", 60000, 200);
  await page.waitForTimeout(1500);

  // New Collection in Arrange: from the click to its name field shown.
  await page.click("#left [data-act=arrange]");
  await page.waitForSelector("#left .tree-row");
  await page.waitForTimeout(1000);
  const made = [];
  for (let r = 0; r < ROUNDS; r++) {
    // The plan the last one's tick started has ended (the folder is its while it reads).
    await until(async () => !(await w.view()).planning, "the plan to end", 60000, 100);
    made.push(await clickToFrame(page, "#left [data-act=arr-new]", {sel: "#arr-rename"}));
    await page.keyboard.press("Escape");
    await until(() => page.evaluate(() => !document.getElementById("arr-rename")), "the name field to close");
    await page.waitForTimeout(1200);
  }
  log("New Collection ms:", made.map((x) => x.toFixed(0)).join(" "));
  say("new_collection_ms", median(made).toFixed(1));
  await page.click("#left [data-act=arr-done]");
  await page.waitForSelector("body[data-screen=done]");
  await page.waitForTimeout(1500);

  // Scrolling the folder list with the wheel, on the board at rest and
  // during a slow Sync of one more file in every folder.
  const still = await frames(page, () => page.waitForTimeout(3000));
  const vsync = median(still);
  const scroll = async (what) => {
    const box = await page.locator("#left .folder-list").boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    const rounds = [];
    for (let r = 0; r < ROUNDS; r++) {
      const down = r % 2 === 0;
      const f = await frames(page, async () => {
        for (let i = 0; i < 120; i++) {
          await page.mouse.wheel(0, down ? 240 : -240);
          await page.waitForTimeout(16);
        }
      });
      rounds.push(framesOf(f, vsync));
    }
    log(`scroll ${what}: p95 ms`, rounds.map((x) => x.p95.toFixed(1)).join(" "), "worst:", rounds.map((x) => x.worst.toFixed(0)).join(" "), "frames:", rounds.map((x) => x.n).join(" "));
    say(`scroll_${what}_p95_ms`, median(rounds.map((x) => x.p95)).toFixed(1));
    say(`scroll_${what}_worst_ms`, Math.max(...rounds.map((x) => x.worst)).toFixed(1));
  };
  say("vsync_ms", vsync.toFixed(2));
  await scroll("board");
  for (const top of tops) for (const f of [top, ...Array.from({length: UNDER}, (_, k) => `${top}/Album ${k}`)]) writeFile(path.join(w.computer, f, "later.jpg"), 20000);
  await w.phone("set", "delayMs=400");
  await w.rpc("Replan");
  await until(async () => {
    const x = await w.view();
    return !x.planning && !x.looking && x.plan.toPhone.files >= TOPS * (1 + UNDER);
  }, "the plan of the new files", 120000, 500);
  await w.rpc("StartSync", phone);
  await page.waitForSelector("body[data-screen=running]", {timeout: 120000});
  await page.waitForTimeout(2000);
  await scroll("sync");
  await w.rpc("StopSync");
  await until(async () => !(await w.view()).syncing, "the Sync to stop", 120000, 500);
} finally {
  await w.stop().catch((e) => log("stop:", e.message));
  await closeBrowser();
}
