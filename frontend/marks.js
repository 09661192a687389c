// SPDX-License-Identifier: LicenseRef-proprietary
// The marks each folder carries on both sides (not synced, about to sync,
// synced) and the terms they rest on, worked out from one View. No drawing.
"use strict";
// Each script keeps its own names to itself; what it shares hangs on CV.
(() => {

CV.MARKS = {
  new: {icon: "plus", words: "Not synced"},
  about: {icon: "clock", words: "About to sync"},
  done: {icon: "check", words: "Synced"},
};

// The phone the board is about: the first ready one, else the first listed.
CV.boardPhone = (v) => {
  const phones = (v.devices && v.devices.phones) || [];
  const listed = phones.find((p) => p.state === "ready") || phones[0];
  if (!listed) return null;
  const seen = (v.run && v.run.phone) || (v.phone && v.phone.phone) || {};
  return {
    ...listed,
    // Before the phone has spoken it has no name of its own.
    name: seen.name || listed.name || CV.t("Phone"),
    model: seen.model || listed.model,
    platform: seen.platform || listed.platform,
  };
};

// Everything the screens need to know beyond the View itself.
CV.terms = (v) => {
  const run = v.run || null;
  const plan = v.plan || null;
  const result = run && run.result ? run.result : null;
  const endState = result ? result.state : "";
  const hidden =
    (v.looking && !v.syncing) ||
    ["other_vault", "denied", "waiting_for_approval", "not_confirmed"].includes(endState) ||
    (v.syncing && !(run && run.connected));
  const state = !hidden && v.phone && v.phone.state ? v.phone.state : null;
  const phoneColls = state ? state.collections || [] : [];
  const answered = !hidden && !!(run && run.connected);
  let stillComing;
  if ((v.syncing || v.planning) && run && run.planned) {
    stillComing = Math.max(0, run.toComputer.files - run.received - run.have);
  } else {
    stillComing = plan ? plan.toComputer.files : 0;
  }
  // One source for the bar, the bytes, the speed and the time left: the
  // View's progress (bytes written to the phone, within the file in flight
  // too); what the phone has confirmed is a second mark on the same bar.
  let progress = 0;
  let confirmed = 0;
  const p = v.progress;
  if (run && p && p.total > 0) {
    progress = Math.min(1, p.done / p.total);
    confirmed = Math.min(progress, p.confirmed / p.total);
  }
  const canSync = !!plan && !v.planning && !(v.syncing && !v.looking);
  let busyWord = "";
  if (v.looking) busyWord = "Reading the iPhone";
  else if (v.syncing) busyWord = "Starting Sync";
  else if (!plan || v.planning) busyWord = "Reading the folder";
  const phone = CV.boardPhone(v);
  const collById = new Map(phoneColls.map((c) => [c.id, c]));
  return {syncing: !!v.syncing, run, plan, result, endState, hidden, state, phoneColls, collById, namePaths: new Map(), answered, stillComing, progress, confirmed, canSync, busyWord, phone};
};

// The Collection's names from the top down, joined with "/" (parents followed
// up to 32 levels); remembered in T for the View being drawn.
CV.namePath = (T, c) => {
  let known = T.namePaths.get(c.id);
  if (known !== undefined) return known;
  const names = [c.name];
  let at = c;
  for (let i = 0; i < 32 && at.parentId; i++) {
    at = T.collById.get(at.parentId);
    if (!at) break;
    names.unshift(at.name);
  }
  known = names.join("/");
  T.namePaths.set(c.id, known);
  return known;
};

CV.folderRun = (T, path) => (T.run && T.run.folders && T.run.folders[path]) || null;
CV.moved = (T, path) => {
  const fr = CV.folderRun(T, path);
  return !!fr && (fr.sent > 0 || fr.received > 0);
};

// "new", "about" or "done" for one folder of the plan.
CV.mark = (T, f) => {
  const moved = CV.moved(T, f.path);
  const fr = CV.folderRun(T, f.path);
  if (f.state === "deleted_on_phone" || (!f.picked && !moved)) return "new";
  // During a Sync the plan is the one it started from, so what it sent counts
  // against it; after, the plan is made again and holds only what is left.
  if (f.picked && f.pendingFiles > (fr && T.syncing ? fr.sent : 0)) return "about";
  if (!f.collectionId && f.path !== "." && !moved) return "about";
  const pc = f.collectionId ? T.collById.get(f.collectionId) : null;
  if (pc && pc.locked && !pc.open && !moved) return "new";
  if (T.stillComing > 0) return "new";
  return "done";
};

// The folder rows of the left pane: largest first; the top level only when it
// holds files. Sorted once per plan.
const sorted = new WeakMap();
CV.folderRows = (plan) => {
  if (!plan) return [];
  if (sorted.has(plan)) return sorted.get(plan);
  const rows = plan.folders
    .filter((f) => f.path !== "." || f.files > 0)
    .slice()
    .sort((a, b) => b.bytes - a.bytes || (a.path < b.path ? -1 : 1));
  sorted.set(plan, rows);
  return rows;
};

// A folder's name for people: levels joined with " › ".
CV.folderName = (path) => (path === "." || path === "" ? CV.t("Files outside Collections") : path.split("/").join(" › "));
// A file's place for people: folder › name.
CV.fileWhere = (rel) => {
  const parts = String(rel || "").split("/");
  return parts.join(" › ");
};

// The rows of the phone's list: phone-only Collections first, then the
// computer's folders in the left pane's order.
CV.phoneRows = (v, T) => {
  const colls = T.phoneColls;
  const folders = CV.folderRows(T.plan);
  const firstRead = !T.plan && !!v.reading;
  const byPath = new Map(colls.map((c) => [CV.namePath(T, c), c]));
  const matchOf = (f) => {
    if (f.collectionId) return T.collById.get(f.collectionId) || null;
    return f.path === "." ? null : byPath.get(f.path) || null;
  };
  const matched = new Set();
  const folderRows = [];
  // Folders below a locked, closed Collection get no rows.
  const closedPaths = new Set();
  for (const f of folders) {
    const c = matchOf(f);
    if (c) matched.add(c.id);
    if (c && c.locked && !c.open) closedPaths.add(f.path);
  }
  const underClosed = (path) => {
    for (let i = path.lastIndexOf("/"); i > 0; i = path.lastIndexOf("/", i - 1)) if (closedPaths.has(path.slice(0, i))) return true;
    return false;
  };
  for (const f of folders) {
    if (closedPaths.size && underClosed(f.path)) continue;
    const c = matchOf(f);
    const m = CV.mark(T, f);
    const moved = CV.moved(T, f.path);
    if (!c && m !== "about" && !moved) continue;
    const fr = CV.folderRun(T, f.path);
    const row = {path: f.path, name: c ? CV.namePath(T, c).split("/").join(" › ") : CV.folderName(f.path), mark: m, coll: c};
    if (c && c.locked && !c.open) {
      row.generic = true;
    } else if (m === "about") {
      row.files = f.pendingFiles;
      row.bytes = f.pendingBytes;
    } else if (fr) {
      row.files = fr.sent + fr.received;
      row.bytes = fr.sentBytes + fr.receivedBytes;
    }
    folderRows.push(row);
  }
  const closedParent = (c) => {
    const p = c.parentId ? T.collById.get(c.parentId) : null;
    return !!p && p.locked && !p.open && matched.has(p.id);
  };
  const phoneOnly = colls
    .filter((c) => !matched.has(c.id) && !closedParent(c))
    .map((c) => ({id: c.id, name: CV.namePath(T, c).split("/").join(" › "), mark: firstRead ? "" : "new", phoneOnly: true, coll: c, generic: c.locked && !c.open}));
  return phoneOnly.concat(folderRows);
};
})();
