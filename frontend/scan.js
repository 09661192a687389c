// SPDX-License-Identifier: LicenseRef-proprietary
// The Scan tab: a read-only comparison of the Computer folder with the phone,
// Collection by Collection, and what keeps a scan from starting.
"use strict";
// Each script keeps its own names to itself; what it shares hangs on CV.
(() => {

// Each column: its key, heading, tone, icon and what it counts (the legend).
const SCAN_COLS = [
  ["down", "To computer", "cyan", "arrow-down", "Only on the phone; comes to this computer at the next Sync"],
  ["up", "To phone", "cyan", "arrow-up", "Goes to the phone at the next Sync"],
  ["gone", "Gone from computer", "amber", "", "Sent once, no longer on this computer"],
  ["same", "Same", "green", "", "On both sides"],
  ["forgot", "Phone forgot", "green", "", "On this computer; the phone no longer marks it as sent"],
  ["only", "Computer only", "grey", "", "Only on this computer and not to be sent"],
];

function legendHTML() {
  return `<dl class="scan-legend">${SCAN_COLS.map(([k, label, tone, ic, what]) => `<div data-col="${k}"><dt class="tone-${tone}">${ic ? CV.icon(ic, 14) : ""}${esc(t(label))}</dt><dd>${esc(t(what))}</dd></div>`).join("")}</dl>`;
}

const SCAN_ENDS = {
  scan_old: ["This phone app cannot scan", "Update the app on the phone, then scan again."],
  scan_rejected: ["The scan from the phone cannot be used"],
  other_vault: ["This phone is another Vault, not the one of this Computer folder"],
  unsupported_version: ["The phone and computer apps are different versions. Update both."],
  denied: ["The phone did not allow this computer"],
  app_not_open: ["The phone did not answer", "Open the app and unlock it, then scan again."],
  stopped: ["The phone did not answer", "Open the app and unlock it, then scan again."],
  waiting_for_approval: ["The phone has not allowed this computer yet", "Tap Allow on the phone, then scan again."],
  not_confirmed: ["The phone has not allowed this computer yet", "Tap Allow on the phone, then scan again."],
  disconnected: ["The cable came out during the scan"],
  busy: ["Sync is running"],
};

// Why Scan cannot be pressed now; empty when it can.
function scanBlock(v, T) {
  if (!v.folder) return "No Computer folder yet";
  if (v.scan && v.scan.running) return "Scanning";
  if (v.syncing && !v.looking) return "Sync is running";
  if (v.planning) return T.busyWord || "Reading the folder";
  if (!(T.phone && T.phone.state === "ready")) return "Connect the phone to scan";
  return "";
}

// The scan to show: none while a stored report would show another Vault.
function shown(v, T) {
  const s = v.scan;
  if (!s || s.running) return null;
  if (!s.live && T.hidden) return null;
  return s;
}

const zero = (n) => (n ? CV.fmt.count(n) : "—");

function rowName(r) {
  if (!r.name) return t("Files outside Collections");
  return r.name.split("/").join(" › ");
}

function tableHTML(report) {
  const rows = report.rows || [];
  const differ = rows.filter((r) => !r.closed && r.down + r.up + r.gone + r.only > 0);
  const closed = rows.filter((r) => r.closed);
  const same = rows.filter((r) => !r.closed && !(r.down + r.up + r.gone + r.only > 0));
  const head = `<tr><th scope="col">${esc(t("Collection"))}</th>${SCAN_COLS.map(([k, label, tone, ic]) => `<th scope="col" class="num tone-${tone}">${ic ? CV.icon(ic, 14) : ""}${esc(t(label))}</th>`).join("")}</tr>`;
  const line = (r) => {
    const name = `<th scope="row">${r.locked ? CV.icon("lock", 14) + " " : ""}${esc(rowName(r))}</th>`;
    if (r.closed) return `<tr class="closed">${name}<td colspan="6" class="sub">${CV.icon("lock", 14)} ${esc(t("Not compared"))}</td></tr>`;
    return `<tr>${name}${SCAN_COLS.map(([k, , tone]) => `<td class="num${r[k] ? " tone-" + tone : " zero"}">${zero(r[k])}</td>`).join("")}</tr>`;
  };
  const section = (title, list) => (list.length ? `<tbody><tr class="section"><th colspan="7">${esc(t(title))} <span class="count">${CV.fmt.count(list.length)}</span></th></tr>${list.map(line).join("")}</tbody>` : "");
  const tot = report.total || {};
  const n = SCAN_COLS.reduce((s, [k]) => s + (tot[k] || 0), 0);
  const totals = `<tfoot><tr><th scope="row">${esc(n === 1 ? t("Total · 1 file") : t("Total · {n} files", {n: CV.fmt.count(n)}))}</th>${SCAN_COLS.map(([k, , tone]) => `<td class="num${tot[k] ? " tone-" + tone : " zero"}">${zero(tot[k])}</td>`).join("")}</tr></tfoot>`;
  return `<div class="scan-table-wrap" data-scroll="scan"><table class="scan-table"><thead>${head}</thead>${section("Differ", differ)}${section("Not compared", closed)}${section("Same", same)}${totals}</table></div>${legendHTML()}`;
}

function draw(v, T) {
  const S = CV.app;
  const block = scanBlock(v, T);
  const running = S.pressedScan || (v.scan && v.scan.running);
  let screen;
  let nav;
  if (running) {
    screen = `<div class="center-box">${CV.loop(32)}<h2>${esc(t("Scanning"))}</h2></div>`;
    nav = CV.btn(t("Stop"), "scan-stop", {danger: true});
  } else {
    const s = shown(v, T);
    if (s && s.report) {
      screen = tableHTML(s.report);
      const tot = s.report.total || {};
      if (s.live && tot.down + tot.up > 0) nav = CV.btn(t("Sync · {down} down · {up} up", {down: CV.fmt.count(tot.down), up: CV.fmt.count(tot.up)}), "scan-sync", {main: true, disabled: !(T.canSync && T.phone && T.phone.state === "ready")});
      else nav = CV.btn(t("Scan again"), "scan", {main: true, disabled: !!block});
    } else if (s) {
      const words = SCAN_ENDS[s.state] || ["Something went wrong. Try again."];
      const raw = SCAN_ENDS[s.state] ? "" : s.error || s.state;
      screen = `<div class="center-box end-box">${CV.icon("warning-circle", 32)}<h2>${esc(t(words[0]))}</h2>${words[1] ? `<p>${esc(t(words[1]))}</p>` : ""}${raw ? `<div class="band-raw">${esc(raw)}</div>` : ""}</div>`;
      nav = CV.btn(t("Scan again"), "scan", {main: true, disabled: !!block});
    } else {
      screen = `<div class="center-box">${CV.icon("search", 40, 1.4)}<h2>${esc(t("Never scanned"))}</h2><p class="sub">${esc(t("Compare this folder with the phone. Nothing is changed."))}</p></div>`;
      nav = CV.btn(t("Scan"), "scan", {main: true, disabled: !!block});
    }
  }
  const status = `<div class="line1">${esc(block && !running ? t(block) : "")}</div>`;
  return {screen: `<div class="scan">${screen}</div>`, status, nav};
}

function tabExtra(v, T) {
  const s = shown(v, T);
  if (!s || !s.report || CV.app.pressedScan || (v.scan && v.scan.running)) return "";
  return `<span class="sub">${esc(t("Scanned {date} {time}", {date: CV.fmt.date(s.at), time: CV.fmt.time(s.at)}))}</span>${CV.btn(t("Scan again"), "scan", {ghost: true, icon: "refresh-double", disabled: !!scanBlock(v, T)})}`;
}

CV.scan = {
  draw,
  tabExtra,
  acts: {
    async scan() {
      const S = CV.app;
      const T = S.T;
      if (!T.phone) return;
      S.pressedScan = 1;
      CV.redraw();
      const r = await CV.call("StartScan", T.phone.spec);
      S.scanAfter = CV.asked + 1;
      S.pressedScan = r.ok ? 2 : 0;
    },
    async "scan-stop"() {
      await CV.call("StopSync");
    },
    async "scan-sync"() {
      await CV.pressSync();
    },
  },
};
})();
