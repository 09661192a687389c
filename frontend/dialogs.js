// SPDX-License-Identifier: LicenseRef-proprietary
// The page's own dialogs, for a browser where the program has no window to
// show native ones in (ondrel --serve): a question box, and a folder browser
// over the program's ListFolder that chooses one folder or several files.
// Both are modal <dialog>s outside the redrawn regions, so the polling never
// touches them; each answers through a promise.
"use strict";
// Each script keeps its own names to itself; what it shares hangs on CV.
(() => {

const esc = CV.esc;
const t = CV.t;

// Whether the program shows native dialogs (the window) or the page draws
// its own (a browser). Asked once; a program that cannot say has none.
let native = null;
CV.nativeDialogs = async () => {
  if (native === null) native = await ondrel.NativeDialogs().catch(() => false);
  return native;
};
CV.hasNativeDialogs = () => native === true;
// Whether files dropped on the page reach the program with their paths (the
// window hands them over; a browser gives the page none), and whether the
// page may end the program (where it is the program's only face). Asked
// once, with the dialogs.
let drops = false;
let quits = false;
let shellAsked = null;
CV.shellAbilities = async () => {
  if (!shellAsked) {
    shellAsked = Promise.all([ondrel.DropsPaths().catch(() => false), ondrel.CanQuit().catch(() => false)]).then(([d, q]) => {
      drops = d === true;
      quits = q === true;
    });
  }
  return shellAsked;
};
CV.dropsPaths = () => drops;
CV.canQuit = () => quits;

function el(id) {
  return document.getElementById(id);
}

// ---- the question box --------------------------------------------------------

let asking = null; // {resolve}

// Asks a yes/no question: {title, message, yes, no, danger}. Resolves true
// only on the yes button; Escape, the no button or closing give false.
CV.ask = (q) =>
  new Promise((resolve) => {
    if (asking) asking.resolve(false);
    const d = el("ask");
    asking = {resolve};
    d.innerHTML =
      `<h2 id="ask-title">${esc(q.title)}</h2>` +
      (q.message ? `<p class="sub" id="ask-message">${esc(q.message)}</p>` : "") +
      `<div class="row-buttons ask-buttons"><button type="button" class="btn ghost" data-ask="no">${esc(q.no || t("Cancel"))}</button>` +
      `<button type="button" class="btn ${q.danger ? "danger" : "main"}" data-ask="yes">${esc(q.yes || t("Yes"))}</button></div>`;
    if (!d.open) d.showModal();
    d.querySelector("[data-ask=no]").focus();
  });

function answer(yes) {
  const d = el("ask");
  const a = asking;
  asking = null;
  if (d.open) d.close();
  d.innerHTML = "";
  if (a) a.resolve(yes);
}

// ---- the folder browser --------------------------------------------------------

let B = null; // {title, files, list, hidden, chosen: Set, error, resolve}

function sortEntries(entries) {
  const byName = (a, b) => a.name.localeCompare(b.name, undefined, {sensitivity: "base", numeric: true});
  return entries.filter((e) => e.dir).sort(byName).concat(entries.filter((e) => !e.dir).sort(byName));
}

// The folder's path as steps back to the top, each one a button.
function crumbs(p) {
  const out = [];
  let at = p;
  while (at) {
    const i = at.lastIndexOf("/");
    const name = at.slice(i + 1) || "/";
    out.unshift([at, name]);
    at = i <= 0 ? (at === "/" ? "" : "/") : at.slice(0, i);
  }
  return out;
}

function browseHTML() {
  const l = B.list;
  const head = `<div class="report-head"><h2 id="browse-title">${esc(t(B.title))}</h2><button type="button" class="icon-btn" data-browse="cancel" aria-label="${esc(t("Cancel"))}">${CV.icon("xmark")}</button></div>`;
  const places =
    `<div class="browse-places">` +
    (l ? l.roots.map((r, i) => `<button type="button" class="chip-btn${l.path === r ? " on" : ""}" data-browse="go" data-path="${esc(r)}">${i === 0 ? CV.icon("folder", 14) + esc(t("Home")) : esc(t("All folders"))}</button>`).join("") : "") +
    `<label class="browse-hidden"><input type="checkbox" data-browse="hidden"${B.hidden ? " checked" : ""}> ${esc(t("Show hidden"))}</label></div>`;
  const path = l ? `<nav class="browse-path" aria-label="${esc(t(B.title))}">${crumbs(l.path).map(([p, name]) => `<button type="button" class="crumb" data-browse="go" data-path="${esc(p)}">${esc(name)}</button>`).join('<span class="crumb-sep">/</span>')}</nav>` : "";
  let rows = "";
  if (B.error) {
    rows = `<div class="empty bad-text">${esc(t("Cannot open this folder"))}<div class="sub">${esc(B.error)}</div></div>`;
  } else if (!l) {
    rows = `<div class="empty">${CV.loop(14)}</div>`;
  } else {
    if (l.parent) rows += `<button type="button" class="browse-row" data-browse="go" data-path="${esc(l.parent)}">${CV.icon("arrow-up", 16)}<span class="grow">${esc(t("Up"))}</span></button>`;
    for (const e of sortEntries(l.entries)) {
      const full = l.path === "/" ? "/" + e.name : l.path + "/" + e.name;
      if (e.dir) {
        rows += `<button type="button" class="browse-row" data-browse="go" data-path="${esc(full)}">${CV.icon("folder", 16)}<span class="grow name">${esc(e.name)}</span>${CV.icon("nav-arrow-right", 14)}</button>`;
      } else {
        const on = B.chosen.has(full);
        rows += `<label class="browse-row file${on ? " on" : ""}"><input type="checkbox" data-browse="file" data-path="${esc(full)}"${on ? " checked" : ""}>${CV.icon("page", 16)}<span class="grow name">${esc(e.name)}</span><span class="sub">${esc(CV.fmt.size(e.size || 0))}</span></label>`;
      }
    }
    if (!l.entries.length) rows += `<div class="empty">${esc(t(B.files ? "Nothing here" : "No folders here"))}</div>`;
  }
  const n = B.chosen.size;
  const go = B.files ? (n === 1 ? t("Add 1 file") : t("Add {n} files", {n: CV.fmt.count(n)})) : t("Choose this folder");
  const ready = B.files ? n > 0 : !!l && !B.error;
  const foot = `<div class="row-buttons browse-foot"><span class="grow sub browse-at">${l && !B.files ? esc(l.path) : ""}</span><button type="button" class="btn ghost" data-browse="cancel">${esc(t("Cancel"))}</button><button type="button" class="btn main" data-browse="choose"${ready ? "" : " disabled"}>${esc(go)}</button></div>`;
  return head + places + path + `<div class="browse-list" role="list" data-at="${esc(l ? l.path : "")}">${rows}</div>` + foot;
}

function drawBrowse(focusPath) {
  const d = el("browse");
  if (!B) return;
  d.innerHTML = browseHTML();
  const first = (focusPath && d.querySelector(`.browse-list [data-path="${CSS.escape(focusPath)}"]`)) || d.querySelector(".browse-row") || d.querySelector("[data-browse=cancel]");
  if (first) first.focus();
}

// A language change draws the open browser again in the new words.
CV.redrawBrowse = () => {
  if (B) drawBrowse();
};

async function go(path, from) {
  const b = B;
  try {
    const list = await ondrel.ListFolder(path, b.files, b.hidden);
    b.list = list;
    b.error = "";
  } catch (e) {
    // The last folder stays, so that a step back is one click.
    b.error = e.message;
  }
  if (B === b) drawBrowse(from);
}

// Opens the browser: {title (an English text of the catalogue), files}. Resolves with the chosen folder's path
// (files: false) or the chosen files' paths (files: true); null when cancelled.
CV.browse = (opts) =>
  new Promise((resolve) => {
    if (B) B.resolve(null);
    B = {title: opts.title, files: !!opts.files, list: null, hidden: false, chosen: new Set(), error: "", resolve};
    const d = el("browse");
    drawBrowse();
    if (!d.open) d.showModal();
    go(opts.start || "");
  });

function finish(value) {
  const d = el("browse");
  const b = B;
  B = null;
  if (d.open) d.close();
  d.innerHTML = "";
  if (b) b.resolve(value);
}

// Chooses a folder and sets it: the window's own dialog (pickOp) where there
// is one, else the page's browser, then setOp with the choice. Answers as
// CV.call does; a cancelled choice is an empty text and changes nothing.
CV.chooseFolder = async (pickOp, setOp, title) => {
  if (await CV.nativeDialogs()) return CV.call(pickOp);
  const p = await CV.browse({title, files: false});
  if (!p) return {ok: true, value: ""};
  const r = await CV.call(setOp, p);
  return r.ok ? {ok: true, value: p} : r;
};

// Chooses files and copies them into the Computer folder's folder to: the
// window's dialog where there is one, else the page's browser, then Add.
CV.chooseFiles = async (to) => {
  if (await CV.nativeDialogs()) return CV.call("AddFiles", to);
  const files = await CV.browse({title: "Add files", files: true});
  if (!files || !files.length) return {ok: true, value: null};
  return CV.call("Add", files, to);
};

document.addEventListener("DOMContentLoaded", () => {
  const ask = el("ask");
  ask.addEventListener("click", (e) => {
    const b = e.target.closest("[data-ask]");
    if (b) answer(b.dataset.ask === "yes");
  });
  ask.addEventListener("cancel", (e) => {
    e.preventDefault();
    answer(false);
  });
  const br = el("browse");
  br.addEventListener("click", (e) => {
    const b = e.target.closest("[data-browse]");
    if (!b || !B) return;
    const what = b.dataset.browse;
    if (what === "cancel") finish(null);
    else if (what === "go") go(b.dataset.path, B.list ? B.list.path : "");
    else if (what === "choose") {
      if (B.files) finish(Array.from(B.chosen));
      else if (B.list && !B.error) finish(B.list.path);
    }
  });
  br.addEventListener("change", (e) => {
    const b = e.target.closest("[data-browse]");
    if (!b || !B) return;
    if (b.dataset.browse === "hidden") {
      B.hidden = b.checked;
      go(B.list ? B.list.path : "");
    } else if (b.dataset.browse === "file") {
      if (b.checked) B.chosen.add(b.dataset.path);
      else B.chosen.delete(b.dataset.path);
      const focus = b.dataset.path;
      drawBrowse(focus);
    }
  });
  br.addEventListener("cancel", (e) => {
    e.preventDefault();
    finish(null);
  });
});
})();
