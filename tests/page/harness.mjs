// SPDX-License-Identifier: LicenseRef-proprietary
// What every page test needs: a home and a Computer folder in a temporary
// folder, the phone simulator playing the phone over a "dir:" folder,
// `ondrel --serve` as a user starts it, and Debian's Chromium driven by
// playwright-core against the address it prints. With ONDREL_WINE (the wine
// runner, scripts/wine) set, ONDREL and CVN are the Windows programs and run
// under wine, the simulator stays the Linux one. Paths are given to them as
// ours: wine finds a path from the root on its drive Z:, where they start.
import {spawn, execFile} from "node:child_process";
import {mkdtempSync, mkdirSync, rmSync, writeFileSync, readFileSync, existsSync} from "node:fs";
import {tmpdir} from "node:os";
import path from "node:path";
import {promisify} from "node:util";
import {randomBytes} from "node:crypto";
import zlib from "node:zlib";
import {chromium} from "playwright-core";

const run = promisify(execFile);

export const ONDREL = process.env.ONDREL;
export const PHONESIM = process.env.PHONESIM;
export const CVN = process.env.CVN;
export const WINE = process.env.ONDREL_WINE || "";
// The stand-in browser for ondrel.exe's own start (tests/platform/shell_probe).
const SHELL_PROBE = process.env.SHELL_PROBE || "";
// The system's name as the page shows it.
export const OS_NAME = WINE ? "Windows" : "Linux";
// What the page's folder browser shows first besides its title: the user's
// home, named by HOME. Under wine the Windows program is not given HOME, and
// its browser starts at the top of the drive.
export const atHome = (...names) => (WINE ? [] : names);
export const SCREENS = process.env.SCREENS || path.resolve("build/screens");
const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";

// Waits until fn() gives a true value; fails after timeout ms with what.
export async function until(fn, what, timeout = 20000, every = 100) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
    await new Promise((r) => setTimeout(r, every));
  }
}

let browser = null;
async function theBrowser() {
  if (!browser) {
    browser = await chromium.launch({
      executablePath: CHROMIUM,
      headless: true,
      // Chromium refuses its own sandbox as root; as a user it keeps it.
      chromiumSandbox: process.getuid() !== 0,
      args: ["--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
    });
  }
  return browser;
}
export async function closeBrowser() {
  if (browser) await browser.close();
  browser = null;
}

// Writes size random bytes into file (so no two files share a hash).
export function writeFile(file, size) {
  mkdirSync(path.dirname(file), {recursive: true});
  writeFileSync(file, randomBytes(size));
}

// A small valid PNG (w × h, one colour), for pictures the view can decode.
export function png(w = 4, h = 3, rgb = [91, 205, 235]) {
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(body) >>> 0);
    return Buffer.concat([len, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const rows = [];
  for (let y = 0; y < h; y++) rows.push(Buffer.from([0, ...Array.from({length: w}, () => rgb).flat()]));
  const sig = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return Buffer.concat([sig, chunk("IHDR", ihdr), chunk("IDAT", zlib.deflateSync(Buffer.concat(rows))), chunk("IEND", Buffer.alloc(0))]);
}
export const PNG = png();

// One test world. Options: phone (simulator flags, or false for none),
// folder (true: a Computer folder is set), files ({rel: size}), env, lang.
export class World {
  static async start(opts = {}) {
    const w = new World();
    await w.init(opts);
    return w;
  }

  async init(opts) {
    this.windowed = !!opts.windowed;
    this.root = mkdtempSync(path.join(tmpdir(), "ondrel-page-"));
    this.home = path.join(this.root, "home");
    this.user = path.join(this.root, "user");
    this.computer = path.join(this.root, "computer");
    this.phoneDir = path.join(this.root, "phone", "link");
    this.simState = path.join(this.root, "phone", "sim");
    for (const d of [this.home, this.user, this.computer, this.phoneDir, path.join(this.root, "tmp")]) mkdirSync(d, {recursive: true});
    this.lang = opts.lang || "en";
    this.procs = [];
    this.env = {
      PATH: process.env.PATH,
      HOME: this.user,
      TMPDIR: path.join(this.root, "tmp"),
      XDG_CONFIG_HOME: path.join(this.user, ".config"),
      XDG_CACHE_HOME: path.join(this.user, ".cache"),
      XDG_DATA_HOME: path.join(this.user, ".local", "share"),
      CVN_HOME: this.home,
      LANG: "C.UTF-8",
      ...(opts.phone === false ? {} : {CVN_PHONE: "dir:" + this.phoneDir}),
      // Under wine nothing reaches the Linux desktop: winebrowser, which
      // hands addresses and files over to it, is switched off.
      ...(WINE ? {WINEDLLOVERRIDES: "mscoree,mshtml=;winebrowser.exe=d"} : {}),
      ...(opts.env || {}),
    };
    for (const [rel, size] of Object.entries(opts.files || {})) {
      if (typeof size === "number") writeFile(path.join(this.computer, rel), size);
      else {
        mkdirSync(path.dirname(path.join(this.computer, rel)), {recursive: true});
        writeFileSync(path.join(this.computer, rel), size);
      }
    }
    if (opts.folder) await this.cvn("folder", "set", this.computer);
    for (const pick of opts.picks || []) await this.cvn("pick", pick);
    if (opts.phone !== false) this.startPhone(opts.phone || []);
    await this.startOndrel();
  }

  // A program of the build under test with its words: under wine through the runner.
  command(program, words) {
    return WINE ? [WINE, [program, ...words]] : [program, words];
  }

  // Runs the console program with this world's settings.
  async cvn(...words) {
    const [program, args] = this.command(CVN, ["--json", ...words]);
    const {stdout} = await run(program, args, {env: this.env}).catch((e) => e);
    return stdout;
  }

  startPhone(flags) {
    const sim = spawn(PHONESIM, ["serve", this.phoneDir, "--state", this.simState, "--poll", "50ms", "--name", "Test iPhone", "--model", "iPhone 15", "--platform", "ios", ...flags], {env: this.env, stdio: ["ignore", "ignore", "pipe"]});
    sim.stderr.on("data", (d) => (this.simErr = (this.simErr || "") + d));
    sim.on("error", (e) => (this.simErr = (this.simErr || "") + e.message));
    this.sim = sim;
    this.procs.push(sim);
  }
  async stopPhone() {
    if (this.sim) {
      this.sim.kill("SIGTERM");
      await new Promise((r) => (this.sim.exitCode !== null ? r() : this.sim.once("exit", r)));
      this.sim = null;
    }
  }
  // One command for the running simulator (queued in its inbox).
  async phone(command, ...args) {
    const {stdout} = await run(PHONESIM, [command, this.phoneDir, "--state", this.simState, ...args], {env: this.env});
    return stdout;
  }
  async vault() {
    return JSON.parse(readFileSync(path.join(this.simState, "vault.json"), "utf8"));
  }
  computerId() {
    return JSON.parse(readFileSync(path.join(this.home, "desktop.json"), "utf8")).computerId;
  }

  async startOndrel() {
    if (this.windowed) return this.startWindow();
    const [program, args] = this.command(ONDREL, ["--serve"]);
    const p = spawn(program, args, {env: this.env, stdio: ["ignore", "pipe", "pipe"]});
    this.ondrel = p;
    this.procs.push(p);
    p.stderr.on("data", (d) => (this.ondrelErr = (this.ondrelErr || "") + d));
    this.address = await new Promise((resolve, reject) => {
      let out = "";
      p.stdout.on("data", (d) => {
        out += d;
        const i = out.indexOf("\n");
        if (i >= 0) resolve(out.slice(0, i).replace(/\r$/, ""));
      });
      p.once("exit", (code) => reject(new Error("ondrel ended with " + code + ": " + (this.ondrelErr || ""))));
      p.once("error", reject);
    });
    this.origin = this.address.slice(0, this.address.indexOf("/", 8));
  }

  // ondrel.exe as a double-click starts it, under wine: the Edge it starts
  // is a stand-in registered under App Paths that writes down its address.
  async startWindow() {
    const saw = path.join(this.root, "edge-saw");
    this.env.SHELL_PROBE_SAW = saw;
    const key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
    await run(WINE, ["reg", "add", key, "/ve", "/d", "Z:" + SHELL_PROBE.replaceAll("/", "\\"), "/f"], {env: this.env});
    this.appPathKey = key;
    const p = spawn(WINE, [ONDREL], {env: this.env, stdio: ["ignore", "ignore", "pipe"]});
    this.ondrel = p;
    this.procs.push(p);
    p.stderr.on("data", (d) => (this.ondrelErr = (this.ondrelErr || "") + d));
    this.ondrelExit = new Promise((r) => p.once("exit", (code) => r(code)));
    const words = await until(() => {
      const text = exists(saw) ? readFileSync(saw, "utf8") : "";
      return text.includes("end\n") ? text.split("\n") : null;
    }, "the stand-in Edge to be started");
    this.address = words[0].replace(/^--app=/, "").replace(/\r$/, "");
    this.origin = this.address.slice(0, this.address.indexOf("/", 8));
  }

  // A browser page signed in with the one-time address, the page drawn.
  async open(lang = this.lang) {
    const b = await theBrowser();
    this.context = await b.newContext({locale: lang === "th" ? "th-TH" : "en-GB", viewport: {width: 1280, height: 800}, timezoneId: "Asia/Bangkok"});
    this.page = await this.context.newPage();
    this.page.on("pageerror", (e) => (this.pageErrors = (this.pageErrors || []).concat(String(e))));
    // Every console error fails the test when the world stops (a style the
    // page's policy blocks, a script fault). A bound operation that fails is
    // answered with an error status on purpose, and the page shows it in
    // its own words: the browser's note of that status is not a fault.
    this.consoleErrors = this.consoleErrors || [];
    this.page.on("console", (m) => {
      if (m.type() !== "error") return;
      const url = (m.location() && m.location().url) || "";
      if (/^Failed to load resource: the server responded with a status of [45]\d\d/.test(m.text()) && new URL(url, this.address).pathname.startsWith("/rpc/")) return;
      this.consoleErrors.push(m.text() + (url ? " (" + url + ")" : ""));
    });
    this.calls = [];
    this.page.on("request", (r) => {
      const u = new URL(r.url());
      if (u.pathname.startsWith("/rpc/") && u.pathname !== "/rpc/View" && u.pathname !== "/rpc/BackupView") this.calls.push({op: u.pathname.slice(5), args: JSON.parse(r.postData() || "[]")});
    });
    await this.page.goto(this.address);
    await this.page.waitForSelector("body[data-drawn=yes]");
    return this.page;
  }

  // Calls a bound operation from inside the page, as the page's own code does.
  async rpc(op, ...args) {
    return this.page.evaluate(([o, a]) => window.ondrel[o](...a), [op, args]);
  }
  // Whether this program has the bound operation (asked with no arguments,
  // which an operation that wants some refuses without acting).
  async has(op) {
    try {
      await this.rpc(op);
      return true;
    } catch (e) {
      return !/is not available/.test(e.message);
    }
  }
  // Walks the page's own folder browser to folder as a user does: a crumb
  // of the path shown, then rows down into the folder.
  async browseTo(folder) {
    const d = this.page.locator("#browse");
    await until(async () => {
      const at = await d.locator(".browse-list").getAttribute("data-at");
      if (at === folder) return true;
      const paths = await d.locator("[data-browse=go]").evaluateAll((ns) => ns.map((n) => n.dataset.path));
      const within = (p) => folder === p || folder.startsWith(p.endsWith("/") ? p : p + "/");
      const next = paths.filter((p) => p !== at && within(p)).sort((a, b) => b.length - a.length)[0];
      if (!next) throw new Error(`no step from ${at} towards ${folder}`);
      await d.locator(`[data-browse=go][data-path="${next}"]`).first().click();
      await until(async () => (await d.locator(".browse-list").getAttribute("data-at")) === next, `the browser to show ${next}`);
      return false;
    }, `the folder browser to reach ${folder}`);
  }
  async view() {
    return this.rpc("View");
  }
  // The text a region shows now.
  async text(sel) {
    return (await this.page.locator(sel).innerText()).replace(/\s+/g, " ");
  }
  // Waits until the region's text contains every given piece.
  async sees(sel, ...pieces) {
    return until(async () => {
      const s = await this.text(sel);
      return pieces.every((p) => s.includes(p)) ? s || true : false;
    }, `${sel} to show ${JSON.stringify(pieces)}`);
  }
  // Waits until the region shows nothing.
  async blank(sel) {
    return until(async () => (await this.text(sel)).trim() === "", `${sel} to be empty`);
  }
  // Screenshots of what shows now, in both languages (the other one drawn for
  // the picture only, then the page is put back as it was).
  async shot(name) {
    mkdirSync(SCREENS, {recursive: true});
    const now = this.langNow();
    await this.page.screenshot({path: path.join(SCREENS, `${name}-${now}.png`)});
    const other = now === "th" ? "en" : "th";
    const swap = (l) => this.page.evaluate((lang) => {
      const pick = window.CV.langPick;
      window.CV.lang = lang;
      document.documentElement.lang = lang;
      window.CV.redrawAll();
      return pick;
    }, l);
    await swap(other);
    await this.page.waitForTimeout(150);
    await this.page.screenshot({path: path.join(SCREENS, `${name}-${other}.png`)});
    await swap(now);
  }
  langNow() {
    return this.pageLang || this.lang;
  }
  // Picks a language through the page's own menu.
  async pickLang(lang) {
    await this.page.click("[data-act=lang-menu]");
    await this.page.click(`[data-act=lang][data-lang=${lang}]`);
    this.pageLang = lang;
  }

  async stop() {
    const errors = [...(this.consoleErrors || []), ...(this.pageErrors || [])];
    // A text with no Thai entry shows in English on a Thai page.
    const unknown = this.page ? await this.page.evaluate(() => [...window.CV.unknownTexts]).catch(() => []) : [];
    if (unknown.length) errors.push(`texts without a Thai entry: ${JSON.stringify(unknown)}`);
    if (this.context) await this.context.close().catch(() => {});
    for (const p of this.procs) {
      if (p.exitCode === null && p.signalCode === null) {
        // The program under wine ends cleanly on Ctrl+C, which the runner hands on.
        p.kill(WINE && p === this.ondrel ? "SIGINT" : "SIGTERM");
        await new Promise((r) => {
          const t = setTimeout(() => {
            p.kill("SIGKILL");
            r();
          }, 35000);
          p.once("exit", () => {
            clearTimeout(t);
            r();
          });
        });
      }
    }
    if (this.appPathKey) await run(WINE, ["reg", "delete", this.appPathKey, "/f"], {env: this.env}).catch(() => {});
    rmSync(this.root, {recursive: true, force: true});
    if (errors.length) throw new Error(`${errors.length} console errors, the first: ${errors.slice(0, 3).join(" | ")}`);
  }
}

export function exists(file) {
  return existsSync(file);
}
