// SPDX-License-Identifier: LicenseRef-proprietary
// The Backup tab: the Backup folder with its Backups, taking a Backup of the
// phone's Vault, and sending one back for the phone's Restore.
"use strict";
// Each script keeps its own names to itself; what it shares hangs on CV.
(() => {

const STEP_WORDS = {
  connecting: ["Connecting to the phone"],
  asking: ["Enter the Seed phrase on the phone"],
  writing: ["The phone is making the Backup"],
  pulling: ["Copying to the computer"],
  sending: ["Restoring on the phone"],
  waiting: ["Enter the codes on the phone", "On the phone: Ondrel › Restore a Backup › From a computer (USB). Keep the cable in until it ends."],
};

const B = {
  last: "", // the kind last pressed on this tab: "backup" or "restore"
  pressed: "", // a run pressed and not yet seen running
};

async function reload() {
  try {
    CV.app.bview = await ondrel.BackupView();
  } catch (e) {
    CV.app.bview = {folder: "", rows: [], listError: e.message, running: "", step: "", total: 0, moved: 0, backup: null, restore: null};
  }
  const bv = CV.app.bview;
  if (B.pressed && (bv.running || B.endKey !== endKey(bv))) B.pressed = "";
}

const endKey = (bv) => JSON.stringify([bv.backup, bv.restore]);

function when(text) {
  const ms = Date.parse(text);
  return isNaN(ms) ? String(text || "—") : `${CV.fmt.date(ms)} ${CV.fmt.time(ms)}`;
}

// The words of how a Backup ended: [title, sub, raw].
function backupEnd(b) {
  switch (b.state) {
    case "done":
      return [t("Backup done · {kind} · {size}", {kind: t(b.kind === "update" ? "Update" : "Full"), size: CV.fmt.size(b.size)}), b.file || ""];
    case "backup_failed":
      return [t(b.reason === "wrong_phrase" ? "Wrong Seed phrase" : b.reason === "locked_collections" ? "Unlock Collections first" : b.reason === "no_space" ? "Not enough free space on the phone for the Backup" : "The Backup could not be made")];
    case "backup_old":
      return [t("This phone app cannot back up"), t("Update the app on the phone, then try again.")];
    case "backup_cancelled":
      return [t("Cancelled on the phone")];
    case "stopped":
      return [t("Stopped")];
    case "denied":
      return [t("The phone did not allow this computer")];
    case "app_not_open":
      return [t("The phone did not answer"), t("Open the app and unlock it, then scan again.")];
    case "waiting_for_approval":
    case "not_confirmed":
      return [t("The phone has not allowed this computer yet"), t("Tap Allow on the phone, then scan again.")];
    case "disconnected":
      return [t("The cable came out during the scan")];
    case "busy":
      return [t("Sync is running")];
    case "unsupported_version":
      return [t("The phone and computer apps are different versions. Update both.")];
    case "no_phone":
      return [t("The phone is not on the cable")];
    case "pc_no_space":
      return [t("Not enough space on this computer"), t("Free up space on the drive that holds the Backup · Press Backup again")];
  }
  return [t("Something went wrong. Try again."), "", b.error || b.state, true];
}

function restoreEnd(r) {
  const err = r.error || "";
  if (r.state === "restored") return [t("Restored on the phone")];
  if (r.state === "stopped") return [t("Stopped")];
  if (/\([^)]*no_space[^)]*\)/.test(err)) return [t("Not enough free space on the phone for the Restore")];
  if (err.startsWith("phone_stopped") || /\([^)]*stopped[^)]*\)/.test(err)) return [t("The phone's Restore stopped")];
  if (r.state === "no_phone") return [t("The phone is not on the cable"), "", err];
  return [t("The Restore did not finish"), "", err];
}

// The end to show: of the kind last pressed here, else the Restore's, else the Backup's.
function lastEnd(bv) {
  if (!bv) return null;
  let kind = B.last;
  if (!kind || !bv[kind]) kind = bv.restore ? "restore" : bv.backup ? "backup" : "";
  if (!kind) return null;
  const words = kind === "backup" ? backupEnd(bv.backup) : restoreEnd(bv.restore);
  const ok = kind === "backup" ? bv.backup.state === "done" : bv.restore.state === "restored";
  return {kind, ok, words, unknown: !!words[3], raw: words[2] || ""};
}

// Why Backup cannot be pressed now; empty when it can.
function backupBlock(v, T, bv) {
  if (!bv || !bv.folder) return "Backup folder";
  if (!(T.phone && T.phone.state === "ready")) return "Connect the phone";
  if (v.scan && v.scan.running) return "Scanning";
  if (v.syncing && !v.looking) return "Sync is running";
  if (v.planning) return T.busyWord || "Reading the folder";
  if (!v.folder && v.looking) return "Reading the iPhone";
  return "";
}

function readyPhone(T) {
  return T.phone && T.phone.state === "ready" ? T.phone : null;
}

// Bytes moved over the last 5 seconds, for the speed and the time left.
const samples = [];
function speedOf(moved) {
  const now = Date.now();
  if (samples.length && moved < samples[samples.length - 1][1]) samples.length = 0;
  samples.push([now, moved]);
  while (samples.length > 1 && now - samples[0][0] > 5000) samples.shift();
  const span = (now - samples[0][0]) / 1000;
  return span >= 2 ? (moved - samples[0][1]) / span : 0;
}

// How far the Backup or Restore is: the bytes, and against the whole only
// when the whole is known (a Backup's size may not be known until its end).
function movedHTML(bv) {
  const speed = speedOf(bv.moved);
  const known = bv.total > 0;
  const bytes = known ? `${CV.fmt.sizeDone(bv.moved, bv.total)} / ${CV.fmt.size(bv.total)}` : CV.fmt.size(bv.moved);
  const left = known && speed > 0 ? CV.fmt.dur((bv.total - bv.moved) / speed) : "—";
  const facts = `<div class="bk-facts"><span>${esc(t("Speed"))} <b>${esc(CV.fmt.speed(speed))}</b></span>${known ? `<span>${esc(t("Time left"))} <b>${esc(left)}</b></span>` : ""}</div>`;
  return `<div class="bk-moved">${esc(bytes)}${known ? ` · ${esc(CV.fmt.percent(bv.moved / bv.total))}` : ""}</div>${known ? CV.bar(bv.moved / bv.total) : ""}${facts}`;
}

function draw(v, T) {
  const bv = CV.app.bview;
  const S = CV.app;
  if (!bv) return {screen: `<div class="center-box">${CV.loop(24)}</div>`, status: "", nav: ""};
  const running = bv.running || B.pressed;
  let screen;
  let nav;
  if (!bv.folder && !running) {
    screen = `<div class="center-box">${CV.icon("database-backup", 40, 1.4)}<h2>${esc(t("Backup folder"))}</h2>${CV.btn(t("Choose folder"), "bk-folder", {main: true})}</div>`;
  } else if (running) {
    const kind = bv.running || B.pressed;
    const step = bv.step || (kind === "restore" ? "waiting" : "connecting");
    const words = STEP_WORDS[step] || [step];
    let moved = "";
    if (step === "pulling" || step === "sending") moved = movedHTML(bv);
    screen = `<div class="center-box">${CV.loop(32)}<h2>${esc(t(words[0]))}</h2>${words[1] ? `<p>${esc(t(words[1]))}</p>` : ""}${moved}</div>`;
  } else {
    const end = lastEnd(bv);
    const endHTML = end ? `<div class="card card-row bk-end ${end.ok ? "ok" : "bad"}">${CV.icon(end.ok ? "check-circle-solid" : "warning-circle", 22)}<div class="grow"><div class="card-title">${esc(end.words[0])}</div>${end.words[1] ? `<div class="sub">${esc(end.words[1])}</div>` : ""}${end.raw ? `<div class="band-raw">${esc(end.raw)}</div>` : ""}</div></div>` : "";
    const err = bv.listError ? `<div class="card warn-card"><div class="card-title">${esc(t("Something went wrong. Try again."))}</div><div class="band-raw">${esc(bv.listError)}</div></div>` : "";
    const wifi = T.phone && T.phone.link === "Wi-Fi";
    const canRestore = !!readyPhone(T) && !wifi;
    let table;
    if (!bv.rows.length) table = `<div class="empty">${esc(t("No Backups in this folder"))}</div>`;
    else {
      table = `<div class="scan-table-wrap" data-scroll="backups"><table class="bk-table"><thead><tr><th scope="col">${esc(t("Full Backup"))}</th><th scope="col" class="num">${esc(t("Updates"))}</th><th scope="col">${esc(t("Newest"))}</th><th scope="col" class="num">${esc(t("Size"))}</th><th></th></tr></thead><tbody>`;
      for (const r of bv.rows) table += `<tr><td>${esc(when(r.created))}</td><td class="num">${esc(CV.fmt.count(r.updates))}</td><td>${r.updates ? esc(when(r.newest)) : "—"}</td><td class="num">${esc(CV.fmt.size(r.bytes))}</td><td>${CV.btn(t("Restore"), "bk-restore", {ghost: true, data: {id: r.id}, disabled: !canRestore})}</td></tr>`;
      table += "</tbody></table></div>";
    }
    screen = endHTML + err + table;
  }
  // Footer.
  let status = "";
  const block = backupBlock(v, T, bv);
  // An earlier failure does not stay red through a run that has started since.
  if (S.actErr && !running) {
    const p = CV.plain(S.actErr.raw);
    status = `<div class="line1 bad-text" role="alert">${esc(p.words)}${p.raw ? ` <span class="sub">${esc(p.raw)}</span>` : ""}<button type="button" class="icon-btn" data-act="close-act" aria-label="${esc(t("Close"))}">${CV.icon("xmark", 14)}</button></div>`;
  } else if (block && block !== "Backup folder" && !running) {
    status = `<div class="line1">${esc(t(block))}</div>`;
  } else if (T.phone && T.phone.link === "Wi-Fi" && bv.rows.length && !running) {
    status = `<div class="line1">${esc(t("Restore goes over the USB cable only"))}</div>`;
  }
  if (running) nav = CV.btn(t("Stop"), "bk-stop", {danger: true});
  else nav = CV.btn(t("Backup"), "bk-start", {main: true, icon: "database-backup", disabled: !!block});
  return {screen: `<div class="backup">${screen}</div>`, status, nav};
}

function tabExtra() {
  const bv = CV.app.bview;
  if (!bv || !bv.folder) return "";
  return `<span class="sub bk-path" title="${esc(bv.folder)}">${CV.icon("folder", 14)} ${esc(bv.folder)}</span>${CV.btn(t("Change"), "bk-folder", {ghost: true, disabled: !!bv.running})}`;
}

CV.backup = {
  reload,
  draw,
  tabExtra,
  unknownEnd() {
    const end = lastEnd(CV.app.bview);
    return !!end && end.unknown;
  },
  // The raw text of an unknown end, for the problem report.
  detail() {
    const end = lastEnd(CV.app.bview);
    return end && end.unknown ? end.raw : "";
  },
  acts: {
    async "bk-folder"() {
      await CV.chooseFolder("PickBackupFolder", "SetBackupFolder", "Choose Backup folder");
      await reload();
    },
    async "bk-start"() {
      const p = readyPhone(CV.app.T);
      if (!p) return;
      B.last = "backup";
      B.pressed = "backup";
      B.endKey = endKey(CV.app.bview || {});
      CV.redraw();
      const r = await CV.call("StartBackup", p.spec);
      if (!r.ok) B.pressed = "";
      await reload();
    },
    async "bk-restore"(el) {
      const p = readyPhone(CV.app.T);
      if (!p) return;
      // A Restore writes into the phone's Vault: say which Backup goes to which phone first.
      const row = ((CV.app.bview && CV.app.bview.rows) || []).find((r) => r.id === el.dataset.id);
      const yes = await CV.ask({
        title: t("Restore to {phone}?", {phone: p.name}),
        message: t("The Backup of {when} ({size}) goes back into the Vault on {phone}.", {when: row ? when(row.created) : el.dataset.id, size: row ? CV.fmt.size(row.bytes) : "—", phone: p.name}),
        yes: t("Restore"),
      });
      // The phone named in the question must still be the one ready.
      const now = readyPhone(CV.app.T);
      if (!yes || !now || now.spec !== p.spec) return;
      B.last = "restore";
      B.pressed = "restore";
      B.endKey = endKey(CV.app.bview || {});
      CV.redraw();
      const r = await CV.call("StartRestore", p.spec, el.dataset.id);
      if (!r.ok) B.pressed = "";
      await reload();
    },
    async "bk-stop"() {
      await CV.call("StopBackup");
    },
  },
};
})();
