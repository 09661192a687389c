// SPDX-License-Identifier: LicenseRef-proprietary
// The error band: of all the problems that could be shown, the one that
// matters most, in plain words (what happened, why, what to do), with a
// close button and, where it helps, the footer's main button relabelled.
"use strict";
// Each script keeps its own names to itself; what it shares hangs on CV.
(() => {

// An error text's code: the part before its first ":".
CV.codeOf = (text) => {
  const s = String(text || "");
  const i = s.indexOf(":");
  return i > 0 ? s.slice(0, i).trim() : "";
};

CV.CODE_WORDS = {
  sync_running: "A Sync is running. Change the folders when it ends.",
  busy: "The folder is in use. Try again when it is free.",
  exists: "A file with this name already exists",
  bad_name: "That name cannot be used",
  missing: "This file is no longer in the folder",
  no_phone: "The phone is not on the cable",
  wifi_ended: "Browser mode ended. Open it again on the phone and enter a new code.",
  folder_missing: "Cannot find the Computer folder. The drive may be unplugged.",
  backup_in_folder: "The Backup folder cannot be inside the Computer folder",
  backup_running: "A Backup or Restore is running",
  no_backup_folder: "Backup folder",
  cable_only: "Restore goes over the USB cable only",
};

// The plain words of an error text: {words, raw}; raw is set when the code is not known.
CV.plain = (text) => {
  const code = CV.codeOf(text);
  if (CV.CODE_WORDS[code]) return {words: t(CV.CODE_WORDS[code]), raw: ""};
  return {words: t("Something went wrong. Try again."), raw: String(text || "")};
};

CV.END_WORDS = {
  waiting_for_approval: "“Allow” has not been tapped on the phone yet",
  denied: "The phone did not allow this computer",
  waiting_for_pin: "The PIN has not been entered on the phone",
  not_confirmed: "The phone has not confirmed the Sync",
  other_vault: "This phone is another Vault, not the one of this Computer folder",
  unsupported_version: "The phone and computer apps are different versions. Update both.",
};

const KINDS = {
  cable: ["bad", "usb", 0],
  notanswer: ["warn", "smartphone-device", 0],
  phone: ["warn", "smartphone-device", 0],
  folder: ["bad", "folder", 1],
  space: ["bad", "hard-drive", 2],
  pcspace: ["bad", "hard-drive", 2],
  unread: ["bad", "page", 3],
  unknown: ["bad", "warning-circle", 4],
  wait: ["calm", "hourglass", 5],
  stopped: ["calm", "pause", 5],
};

CV.errorKind = (text) => {
  const code = CV.codeOf(text);
  if (code === "folder_missing") return "folder";
  if (code === "sync_running" || code === "busy") return "wait";
  if (code === "no_phone") return "cable";
  if (CV.CODE_WORDS[code]) return "phone";
  return "unknown";
};

CV.endKind = (v, state, error) => {
  if (v.stopped) return "stopped";
  switch (state) {
    case "disconnected":
    case "no_phone":
      return "cable";
    case "app_not_open":
      return "notanswer";
    case "not_enough_space":
      return "space";
    case "pc_no_space":
      return "pcspace";
    case "stopped":
      return "stopped";
    case "busy":
      return "wait";
    case "waiting_for_approval":
    case "not_confirmed":
    case "waiting_for_pin":
    case "denied":
    case "other_vault":
    case "unsupported_version":
      return "phone";
  }
  return error ? CV.errorKind(error) : "unknown";
};

// The drive of the Computer folder ("D:"), or the whole path when it has none.
CV.driveOf = (folder) => {
  const m = /^([A-Za-z]:)/.exec(folder || "");
  return m ? m[1] : folder || "";
};
CV.baseName = (path) => {
  const parts = String(path || "").split(/[\\/]/).filter(Boolean);
  return parts.length ? parts[parts.length - 1] : String(path || "");
};

const REASONS = {file_in_use: "Open in another program", no_access: "No permission to read", read_failed: "Could not be read"};
CV.unreadFiles = (plan) => (plan ? plan.broken.filter((b) => b.reason in REASONS) : []);

// Files and bytes sent of what was to go; the result's counts where the log has no "sent" lines.
function sentFact(run, r) {
  if (!run) return null;
  const sent = Math.max(run.sent, r ? r.sent || 0 : 0);
  const bytes = Math.max(run.sentBytes, r ? r.sentBytes || 0 : 0);
  return {
    label: t("Sent"),
    value: `${CV.fmt.count(sent)} / ${CV.fmt.count(run.toPhone.files)} · ${CV.fmt.size(bytes)} / ${CV.fmt.size(run.toPhone.bytes)}`,
  };
}

function make(kind, fields) {
  const [tone, icon, rank] = KINDS[kind];
  return {kind, tone, icon, rank, ...fields};
}

const CABLE_HOW = "Plug the cable back in and unlock the phone · Tap “Trust” if the iPhone asks · Press Sync. Files already sent are not sent again";

// The band for the end of the last run.
function endBand(v, T, S) {
  const r = T.result;
  const kind = CV.endKind(v, r.state, r.error);
  const run = T.run;
  const ready = T.phone && T.phone.state === "ready";
  switch (kind) {
    case "cable": {
      if (ready) return null;
      // The run's end clears the file in flight: the page remembers the last one it saw.
      const f = S.lastSending ? CV.fileWhere(S.lastSending) : "";
      return make(kind, {
        what: t("The phone came off the cable"),
        why: f ? t("The connection dropped while sending {f}", {f}) : t("The connection dropped before the Sync ended"),
        how: t(CABLE_HOW),
        fact: sentFact(run, r),
      });
    }
    case "notanswer":
      return make(kind, {
        what: t("The phone is not answering"),
        why: t("Ondrel is closed or the screen is locked, so it cannot take files"),
        how: t("Unlock the phone · Open Ondrel and leave it open · Press Sync again"),
        fact: sentFact(run, r),
        button: {label: t("Sync again"), act: "sync"},
      });
    case "phone":
      return make(kind, {what: t(CV.END_WORDS[r.state] || CV.CODE_WORDS[CV.codeOf(r.error)] || "Something went wrong. Try again.")});
    case "space": {
      if (T.plan && T.plan.fits) return null;
      const left = Math.max(0, run ? run.toPhone.bytes - Math.max(run.sentBytes, r.sentBytes || 0) : 0);
      const free = T.plan && T.plan.budgetBytes >= 0 ? T.plan.budgetBytes : r.freeBytes || 0;
      return make(kind, {
        what: t("Not enough space on the phone"),
        why: t("{a} still to send, {b} free on the phone", {a: CV.fmt.size(left || r.overBytes || 0), b: CV.fmt.size(free)}),
        how: t("Untick large folders on the left · Or free up space on the phone · Press Sync again. What was sent is already in the Vault"),
        fact: sentFact(run, r),
      });
    }
    case "pcspace": {
      const d = CV.driveOf(v.folder);
      const b = CV.fmt.size(r.freeBytes || 0);
      const coming = run ? Math.max(0, run.toComputer.bytes - Math.max(run.receivedBytes, r.receivedBytes || 0) - Math.max(run.haveBytes, r.haveBytes || 0)) : 0;
      return make(kind, {
        what: t("Not enough space on this computer"),
        why: coming > 0 ? t("{a} still to come, {b} free on {d}", {a: CV.fmt.size(coming), b, d}) : t("{b} free on {d}", {b, d}),
        how: t("Free up space on {d} · Press Sync again. What came down is already on this computer", {d}),
        fact: run ? {label: t("Received"), value: `${CV.fmt.count(Math.max(run.received, r.received || 0))} · ${CV.fmt.size(Math.max(run.receivedBytes, r.receivedBytes || 0))}`} : null,
        button: {label: t("Sync again"), act: "sync"},
      });
    }
    case "stopped":
      return make(kind, {
        what: t("Sync stopped"),
        why: v.stopped ? t("Stopped on this computer. The next Sync carries on where it left off") : t("Stopped on the phone. The next Sync carries on where it left off"),
        how: t("Press Sync when ready. Files already sent are not sent again"),
        fact: sentFact(run, r),
      });
    case "wait":
      return make(kind, {what: t("The folder is in use"), how: t("Press Sync again when it is free")});
    case "folder":
      return folderBand(v, S);
  }
  return make("unknown", {
    what: t("Sync stopped on a problem the app does not know yet"),
    why: t("The cause is not known yet. Files already sent are safe in the Vault"),
    how: t("Press Sync again · If it happens again, press “Report a problem”. The details go with it"),
    fact: sentFact(run, r),
    button: {label: t("Sync again"), act: "sync"},
    raw: r.error || r.state,
  });
}

function folderBand(v, S) {
  const d = CV.driveOf(v.folder);
  const n = CV.baseName(v.folder);
  return make("folder", {
    what: t("Cannot find the Computer folder"),
    why: t("Drive {d} was unplugged, or {n} was moved or renamed", {d, n}),
    how: t("Plug drive {d} back in. The app finds it · Or press “Choose folder…” and pick where it is now", {d}),
    fact: S.missingSince ? {label: t("Missing since"), value: CV.fmt.time(S.missingSince)} : null,
    button: {label: t("Choose folder…"), act: "pick-folder", always: true},
  });
}

// The band for an error text (the View's or a failed action's).
function errorBand(v, T, S, text) {
  const kind = CV.errorKind(text);
  switch (kind) {
    case "folder":
      return folderBand(v, S);
    case "cable":
      return make(kind, {what: t("The phone came off the cable"), why: t("The connection dropped before the Sync ended"), how: t(CABLE_HOW)});
    case "wait":
      return CV.codeOf(text) === "busy"
        ? make(kind, {what: t("The folder is in use"), how: t("Press Sync again when it is free")})
        : make(kind, {what: t("A Sync is running"), how: t("Change the folders when it ends")});
    case "phone":
      return make(kind, {what: t(CV.CODE_WORDS[CV.codeOf(text)])});
  }
  return make("unknown", {
    what: t("A problem the app does not know yet"),
    how: t("If it happens again, press “Report a problem”. The details go with it"),
    raw: String(text),
  });
}

function unreadBand(T, list) {
  const n = list.length;
  const shown = list.slice(0, 3).map((b) => `${CV.fileWhere(b.rel)} · ${t(REASONS[b.reason])}`);
  if (n > 3) shown.push(t("{n} more", {n: CV.fmt.count(n - 3)}));
  const toSend = T.plan ? T.plan.toPhone.files : 0;
  return make("unread", {
    what: n === 1 ? t("1 file on this computer could not be read") : t("{n} files on this computer could not be read", {n: CV.fmt.count(n)}),
    why: t("Another program has them open, or {os} denies reading them", {os: CV.osName()}),
    how: t("Close the program that has the file open · Press Sync again. Only the files left are sent"),
    fact: {label: t("Other files sent"), value: CV.fmt.count(T.run ? T.run.sent : 0)},
    list: shown,
    button: {label: t("Sync again · {n} files", {n: CV.fmt.count(toSend)}), act: "sync"},
  });
}

CV.endKey = (v, r) => `${v.ended}|${r.state}|${r.error || ""}`;
CV.unreadKey = (list) => list.map((b) => b.rel).sort().join("\n");

// The one band to show, or null.
CV.band = (v, T, S) => {
  const cands = [];
  const r = T.result;
  if (r && (r.state !== "done" || v.stopped) && S.closedEnd !== CV.endKey(v, r)) {
    const b = endBand(v, T, S);
    if (b) cands.push({...b, close: "close-end"});
  }
  if (v.error && S.closedViewErr !== v.error) cands.push({...errorBand(v, T, S, v.error), close: "close-viewerr"});
  if (S.actErr) {
    const b = errorBand(v, T, S, S.actErr.raw);
    cands.push({...b, close: "close-act"});
  }
  const unread = CV.unreadFiles(T.plan);
  if (unread.length && !v.syncing && S.closedUnread !== CV.unreadKey(unread)) cands.push({...unreadBand(T, unread), close: "close-unread"});
  let best = null;
  for (const c of cands) if (!best || c.rank < best.rank) best = c;
  if (best && best.button && !best.button.always && !(T.phone && T.phone.state === "ready" && T.canSync)) best.button = null;
  return best;
};

CV.bandHTML = (b) => {
  if (!b) return "";
  const how = b.how ? `<ol class="band-how">${b.how.split(" · ").map((s) => `<li>${esc(s)}</li>`).join("")}</ol>` : "";
  const list = b.list ? `<ul class="band-list">${b.list.map((s) => `<li>${esc(s)}</li>`).join("")}</ul>` : "";
  const fact = b.fact ? `<div class="band-fact"><span>${esc(b.fact.label)}</span><b>${esc(b.fact.value)}</b></div>` : "";
  const raw = b.raw ? `<div class="band-raw">${esc(b.raw)}</div>` : "";
  return `<div class="band tone-${b.tone}" role="alert" data-kind="${b.kind}">${CV.icon(b.icon, 22)}<div class="band-body"><div class="band-what">${esc(b.what)}</div>${b.why ? `<div class="band-why">${esc(b.why)}</div>` : ""}${how}${list}${raw}</div>${fact}<button type="button" class="icon-btn band-close" data-act="${b.close}" aria-label="${esc(t("Close"))}" title="${esc(t("Close"))}">${CV.icon("xmark")}</button></div>`;
};
})();
