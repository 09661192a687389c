// SPDX-License-Identifier: LicenseRef-proprietary
// The window left open for a long time, kept busy the way a user keeps it:
// `ondrel --serve` with the phone simulator behind it, two pages polling the
// View as the page does, a Sync to done every few seconds with new files both
// ways, Arrange changes, a Backup and a Restore every tenth round, the phone
// going away mid-Sync and coming back, a Stop mid-Sync, and a Wi-Fi session
// signed in and left to idle out. Every round it checks that nothing was lost
// or written twice and that the server still answers; at the end, that the
// program's memory, descriptors and threads did not grow after warm-up.
//
//   ONDREL=… PHONESIM=… CVN=… node tests/soak/soak.mjs [--minutes 30] [--out figures.json]
// (scripts/soak builds and sets these.)
import {spawn} from "node:child_process";
import {createHash} from "node:crypto";
import {mkdirSync, readFileSync, readdirSync, writeFileSync, existsSync} from "node:fs";
import http from "node:http";
import net from "node:net";
import path from "node:path";
import {World, until, writeFile, PHONESIM} from "../page/harness.mjs";


const opts = {
  minutes: 30,
  out: "",
  warmup: 5,
  slowMs: 3000, // a View answer slower than this is a fault
  rssMiB: 24, // growth allowed after warm-up
  fds: 4,
  threads: 2,
};
for (let i = 2; i < process.argv.length; i += 2) {
  const key = process.argv[i].replace(/^--/, "").replace(/-(\w)/g, (_, c) => c.toUpperCase());
  if (!(key in opts) || i + 1 >= process.argv.length) {
    console.error(`soak: unknown or incomplete option ${process.argv[i]}\nusage: soak.mjs [--minutes N] [--out FILE] [--warmup ROUNDS] [--slow-ms MS] [--rss-mib N] [--fds N] [--threads N]`);
    process.exit(2);
  }
  opts[key] = typeof opts[key] === "number" ? Number(process.argv[i + 1]) : process.argv[i + 1];
}

const faults = [];
function fault(text) {
  faults.push(text);
  console.log(`FAULT: ${text}`);
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The server as the page meets it: signed in once through the one-time
// address, then a POST to /rpc/<name> per call, on kept-alive connections.
class Client {
  constructor(address) {
    this.url = new URL(address);
    this.origin = this.url.origin;
  }
  raw(method, pathname, headers, body, agent) {
    return new Promise((resolve, reject) => {
      const req = http.request({host: this.url.hostname, port: this.url.port, method, path: pathname, headers: {Host: this.url.host, ...headers}, agent}, (res) => {
        let data = "";
        res.setEncoding("utf8");
        res.on("data", (d) => (data += d));
        res.on("end", () => resolve({status: res.statusCode, headers: res.headers, body: data}));
      });
      req.on("error", reject);
      req.setTimeout(60000, () => req.destroy(new Error(`${pathname}: no answer in 60 s`)));
      req.end(body);
    });
  }
  async signIn() {
    const res = await this.raw("GET", this.url.pathname + this.url.search, {}, undefined, undefined);
    if (res.status !== 303) throw new Error(`sign-in answered ${res.status}`);
    this.cookie = String(res.headers["set-cookie"]).split(";")[0];
  }
  async call(op, args = [], agent = undefined) {
    const res = await this.raw("POST", "/rpc/" + op, {Cookie: this.cookie, Origin: this.origin, "Content-Type": "application/json"}, JSON.stringify(args), agent);
    const body = res.body ? JSON.parse(res.body) : null;
    if (res.status !== 200) throw new Error(`${op}: ${body && body.error ? body.error : res.status}`);
    return body;
  }
}

// A page's View poll: every 500 ms while a Sync or Backup runs, else 1 s.
class Poller {
  constructor(client) {
    this.client = client;
    this.agent = new http.Agent({keepAlive: true, maxSockets: 1});
    this.slowest = 0;
    this.answers = 0;
    this.running = true;
    this.done = this.loop();
  }
  async loop() {
    while (this.running) {
      const t0 = performance.now();
      let busy = false;
      try {
        const v = await this.client.call("View", [], this.agent);
        busy = v.syncing;
        const b = await this.client.call("BackupView", [], this.agent);
        busy ||= !!b.running;
      } catch (e) {
        fault(`a page's View failed: ${e.message}`);
      }
      const ms = performance.now() - t0;
      this.slowest = Math.max(this.slowest, ms);
      this.answers++;
      if (ms > opts.slowMs) fault(`a page's View took ${ms.toFixed(0)} ms`);
      await sleep(busy ? 500 : 1000);
    }
  }
  async stop() {
    this.running = false;
    await this.done;
    this.agent.destroy();
  }
}

// The program's resident memory, open descriptors and threads now.
function usage(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, "m").exec(status)[1]);
  return {rssKiB: field("VmRSS"), fds: readdirSync(`/proc/${pid}/fd`).length, threads: field("Threads")};
}

function sha(file) {
  return createHash("sha256").update(readFileSync(file)).digest("hex");
}
// Every file of the Computer folder but its own state, by content.
function computerFiles(root) {
  const out = new Map();
  const walk = (dir) => {
    for (const e of readdirSync(dir, {withFileTypes: true})) {
      if (e.name.startsWith(".")) continue;
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.isFile()) {
        const h = sha(p);
        out.set(h, (out.get(h) || []).concat(path.relative(root, p)));
      }
    }
  };
  walk(root);
  return out;
}
// The ledger's "synced" records: content -> phone item.
function ledgerSynced(root) {
  const file = path.join(root, ".cvn", "ledger.jsonl");
  const out = new Map();
  if (!existsSync(file)) return out;
  for (const line of readFileSync(file, "utf8").split("\n")) {
    if (!line) continue;
    const r = JSON.parse(line);
    if (r.t === "synced") out.set(r.sha256, r.itemId);
  }
  return out;
}

async function freePort() {
  const s = net.createServer();
  await new Promise((r) => s.listen(0, "127.0.0.1", r));
  const port = s.address().port;
  await new Promise((r) => s.close(r));
  return port;
}

const PHONE_FLAGS = ["--ack-every", "1", "--backup-body", "2000000", "--backup-pace", "20ms", "--restore-expect", "-"];

async function main() {
  const w = await World.start({folder: true, files: {"Soak/seed.bin": 1000, "Soak/A/seed.bin": 2000}, picks: ["Soak", "Soak/A"], phone: PHONE_FLAGS});
  const pid = w.ondrel.pid;
  const client = new Client(w.address);
  await client.signIn();
  const pollers = [new Poller(client), new Poller(client)];
  const backups = path.join(w.user, "Backups");
  mkdirSync(backups);
  await client.call("SetBackupFolder", [backups]);
  const inbox = path.join(w.root, "phone-files");
  mkdirSync(inbox);

  // What each side was given, by content, with the round it was made in.
  const madeHere = new Map(); // sha -> round
  const madeOnPhone = new Map();
  for (const rel of ["Soak/seed.bin", "Soak/A/seed.bin"]) madeHere.set(sha(path.join(w.computer, rel)), -1);
  let filesMade = 2;
  let counter = 0;

  const view = () => client.call("View");
  const spec = async () => {
    const v = await until(async () => {
      const v = await view();
      return v.devices.phones.some((p) => p.spec.startsWith("dir:")) && v;
    }, "the phone listed", 60000);
    return v.devices.phones.find((p) => p.spec.startsWith("dir:")).spec;
  };
  // Starts a Sync and waits for it to end; the View at its end. A Sync that
  // has not ended in two minutes is a finding: it is stopped, and the soak
  // goes on, so that one hang does not cost the rest of a long run.
  const sync = async (during) => {
    const before = (await view()).ended;
    await client.call("StartSync", [await spec()]);
    if (during) await during();
    let last;
    const ended = async () => {
      const v = (last = await view());
      return !v.mine && !v.syncing && v.ended > before && v;
    };
    try {
      return await until(ended, "the Sync to end", 120000, 100);
    } catch (e) {
      const r = last && last.run;
      fault(`a Sync did not end in 120 s: still for ${last && last.stillSecs} s, sent ${r && r.sent} of ${r && r.toPhone.files}, received ${r && r.received} of ${r && r.toComputer.files}, waiting for the phone ${r && r.waitingForPhone}; stopped`);
      await client.call("StopSync");
      const v = await until(ended, "the hung Sync to stop", 60000, 100).catch((e2) => {
        throw new Error(`${e2.message}; the View: ${JSON.stringify(last)}`);
      });
      return {...v, hung: true};
    }
  };
  const newFiles = async (round, here, onPhone, size) => {
    for (let i = 0; i < here; i++) {
      const rel = path.join(i % 2 ? "Soak/A" : "Soak", `r${round}-${counter++}.bin`);
      writeFile(path.join(w.computer, rel), size + counter);
      madeHere.set(sha(path.join(w.computer, rel)), round);
      filesMade++;
    }
    for (let i = 0; i < onPhone; i++) {
      const file = path.join(inbox, `p${round}-${counter++}.bin`);
      writeFile(file, size + counter);
      await w.phone("add", file);
      madeOnPhone.set(sha(file), round);
      filesMade++;
    }
  };
  // Nothing twice anywhere; nothing made before `upTo` missing from the
  // other side (the phone's own additions may be offered a Sync later).
  const check = async (round, upTo) => {
    const vault = await w.vault();
    const onPhone = new Map();
    for (const item of vault.items) for (const f of item.files) onPhone.set(f.sha256, (onPhone.get(f.sha256) || []).concat(item.id));
    for (const [h, ids] of onPhone) if (ids.length > 1) fault(`round ${round}: the phone holds ${h} ${ids.length} times`);
    const here = computerFiles(w.computer);
    for (const [h, rels] of here) if (rels.length > 1) fault(`round ${round}: the Computer folder holds ${h} twice: ${rels.join(", ")}`);
    const ledger = ledgerSynced(w.computer);
    for (const [h, made] of madeHere) {
      if (made >= upTo) continue;
      if (!here.has(h)) fault(`round ${round}: a file made on the computer in round ${made} is gone from the Computer folder`);
      const item = ledger.get(h);
      if (!item) fault(`round ${round}: the ledger has no Sync of the computer's file of round ${made}`);
      else if (!(onPhone.get(h) || []).includes(item)) fault(`round ${round}: the ledger's item ${item} for the file of round ${made} is not on the phone (it holds the content as ${JSON.stringify(onPhone.get(h) || [])}; item ${item} ${vault.items.some((i) => i.id === item) ? "holds other content" : "is not in the vault"})`);
    }
    for (const [h, made] of madeOnPhone) {
      if (made >= upTo) continue;
      if (!here.has(h)) fault(`round ${round}: the phone's file of round ${made} is not in the Computer folder`);
      if (!onPhone.has(h)) fault(`round ${round}: the phone lost its file of round ${made}`);
    }
  };
  const clean = (v, what) => {
    if (v.hung) return;
    if (v.error || v.stopped) fault(`${what}: the Sync ended ${v.stopped ? "stopped" : "with " + v.error}`);
  };
  // Waits until the Sync is sending, so the next step lands mid-transfer
  // (counted; a Sync that ended first is not).
  let midTransfer = 0;
  const sending = async () => {
    let seen = false;
    const v = await until(async () => {
      const v = await view();
      seen ||= v.mine;
      return ((seen && !v.mine) || (v.mine && v.run && (v.run.sent > 0 || v.run.sending))) && v;
    }, "the Sync to send", 60000, 50);
    if (v.mine) midTransfer++;
  };

  let wifi = null;
  const wifiPort = await freePort();
  const samples = [];
  const end = Date.now() + opts.minutes * 60000;
  let round = 0;
  let slowestSync = 0;
  for (; Date.now() < end; round++) {
    const t0 = performance.now();
    const kind = round % 10;
    if (kind === 3) {
      // The phone goes away while files are sent, and comes back: the app
      // stops answering (frozen, as a phone whose cable is out) for a while.
      // (Killing the simulator instead loses items it acknowledged but had
      // not saved yet: that is the simulator's shortcut, not a phone's.)
      await newFiles(round, 6, 1, 1_500_000);
      await w.phone("set", "delayMs=300");
      const v = await sync(async () => {
        await sending();
        w.sim.kill("SIGSTOP");
        await sleep(3000);
        w.sim.kill("SIGCONT");
      });
      await w.phone("set", "delayMs=0");
      if (!v.error && !v.stopped && v.run && v.run.failed) fault(`round ${round}: ${v.run.failed} files failed`);
    } else if (kind === 6) {
      // Stop in the middle of a Sync; the next one carries on.
      await newFiles(round, 6, 1, 1_500_000);
      await w.phone("set", "delayMs=300");
      const v = await sync(async () => {
        await sending();
        await client.call("StopSync");
      });
      await w.phone("set", "delayMs=0");
      if (!v.stopped) fault(`round ${round}: the stopped Sync does not show as stopped (${v.error}); its run: ${JSON.stringify(v.run && {result: v.run.result, sent: v.run.sent, sending: v.run.sending})}`);
    } else {
      await newFiles(round, 3, 2, 20_000);
    }
    // Arrange: a new Collection in one round, renamed in the next.
    if (round % 2 === 0) await client.call("NewCollection", ["Soak", `c${round}`]).catch((e) => fault(`round ${round}: NewCollection: ${e.message}`));
    else await client.call("RenameCollection", [`Soak/c${round - 1}`, `n${round - 1}`]).catch((e) => fault(`round ${round}: RenameCollection: ${e.message}`));

    const t1 = performance.now();
    const v = await sync();
    slowestSync = Math.max(slowestSync, performance.now() - t1);
    clean(v, `round ${round}`);
    await check(round, kind === 3 || kind === 6 ? round : round - 1);

    if (kind === 9) {
      // Each Backup is stored under a name of its own; a Restore's end may
      // read as the last one's, so it counts once it was seen running.
      const ran = async (start, what) => {
        const before = JSON.stringify((await client.call("BackupView"))[what]);
        try {
          await start();
        } catch (e) {
          return fault(`round ${round}: ${e.message}`);
        }
        let seen = false;
        return until(async () => {
          const b = await client.call("BackupView");
          seen ||= b.running === what;
          return !b.running && b[what] && (seen || JSON.stringify(b[what]) !== before) && b;
        }, `the ${what} to end`, 120000, 20).catch((e) => fault(`round ${round}: ${e.message}`));
      };
      const b = await ran(async () => client.call("StartBackup", [await spec()]), "backup");
      if (b && b.backup.state !== "done") fault(`round ${round}: the Backup ended ${b.backup.state} ${b.backup.error || ""}`);
      if (b && b.rows.length) {
        const r = await ran(async () => client.call("StartRestore", [await spec(), b.rows.at(-1).id]), "restore");
        if (r && r.restore.state !== "restored") fault(`round ${round}: the Restore ended ${r.restore.state} ${r.restore.error || ""}`);
      }
    }
    if (kind === 5) {
      // A Wi-Fi session signed in, then left to idle out on the phone.
      if (!wifi) {
        const dir = path.join(w.root, "wifi", "link");
        mkdirSync(dir, {recursive: true});
        wifi = spawn(PHONESIM, ["serve", dir, "--state", path.join(w.root, "wifi", "sim"), "--poll", "50ms", "--browser", `127.0.0.1:${wifiPort}`, "--code", "123456", "--passcode", "open sesame", "--idle", "3s"], {env: w.env, stdio: "ignore"});
        w.procs.push(wifi);
        await until(() => new Promise((r) => net.connect(wifiPort, "127.0.0.1").on("connect", function () { this.destroy(); r(true); }).on("error", () => r(false))), "the Wi-Fi phone to listen");
      }
      await client.call("ConnectWiFi", [`127.0.0.1:${wifiPort}`, "123456", "open sesame", false]).catch((e) => fault(`round ${round}: ConnectWiFi: ${e.message}`));
    }

    const u = usage(pid);
    samples.push(u);
    console.log(`round ${round}: ${((performance.now() - t0) / 1000).toFixed(1)} s, files ${filesMade}, rss ${(u.rssKiB / 1024).toFixed(1)} MiB, fds ${u.fds}, threads ${u.threads}`);
  }

  // The last additions come across, then everything is checked strictly.
  clean(await sync(), "the closing Sync");
  clean(await sync(), "the closing Sync");
  await check(round, round + 1);
  for (const p of pollers) await p.stop();
  const final = usage(pid);
  samples.push(final);

  // Growth: the median of the last fifth against that of the first fifth
  // after warm-up.
  const after = samples.slice(Math.min(opts.warmup, Math.max(0, samples.length - 2)));
  const fifth = Math.max(1, Math.floor(after.length / 5));
  const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const growth = {};
  for (const k of ["rssKiB", "fds", "threads"]) growth[k] = median(after.slice(-fifth).map((s) => s[k])) - median(after.slice(0, fifth).map((s) => s[k]));
  if (growth.rssKiB > opts.rssMiB * 1024) fault(`resident memory grew ${(growth.rssKiB / 1024).toFixed(1)} MiB after warm-up`);
  if (growth.fds > opts.fds) fault(`open descriptors grew by ${growth.fds} after warm-up`);
  if (growth.threads > opts.threads) fault(`threads grew by ${growth.threads} after warm-up`);

  // The program ends cleanly (and, under the sanitizers, without a report).
  w.ondrel.kill("SIGTERM");
  const code = await new Promise((r) => (w.ondrel.exitCode !== null ? r(w.ondrel.exitCode) : w.ondrel.once("exit", (c, s) => r(c ?? s))));
  if (code !== 0) fault(`ondrel ended with ${code}`);
  if (/Sanitizer|runtime error/.test(w.ondrelErr || "")) fault(`ondrel's sanitizer report:\n${w.ondrelErr}`);

  const figures = {
    minutes: opts.minutes,
    rounds: round,
    files: filesMade,
    peakRssMiB: +(Math.max(...samples.map((s) => s.rssKiB)) / 1024).toFixed(1),
    finalRssMiB: +(final.rssKiB / 1024).toFixed(1),
    growthRssMiB: +(growth.rssKiB / 1024).toFixed(1),
    fds: {first: after[0].fds, final: final.fds, growth: growth.fds},
    threads: {first: after[0].threads, final: final.threads, growth: growth.threads},
    viewAnswers: pollers.reduce((n, p) => n + p.answers, 0),
    slowestViewMs: +Math.max(...pollers.map((p) => p.slowest)).toFixed(0),
    slowestSyncMs: +slowestSync.toFixed(0),
    midTransfer,
    faults: faults.length,
  };
  console.log(JSON.stringify(figures, null, 1));
  if (opts.out) writeFileSync(opts.out, JSON.stringify({...figures, faultTexts: faults, samples}, null, 1));
  await w.stop();
  process.exit(faults.length ? 1 : 0);
}

main().catch((e) => {
  console.error(`soak: ${e.stack || e.message}`);
  process.exit(1);
});
