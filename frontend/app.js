// SPDX-License-Identifier: LicenseRef-proprietary
// The board: polls the View, picks the screen, draws it into six regions
// (left pane, middle lane, right pane, error band, footer status, footer
// navigation) and runs the buttons. Arrange, Scan, Backup and the report
// form live in their own files and share what is set up here.
"use strict";
// Each script keeps its own names to itself; what it shares hangs on CV.
(() => {

const $ = (id) => document.getElementById(id);
const fmt = CV.fmt;

// Page state; nothing here outlives a reload.
const S = (CV.app = {
  view: null,
  bview: null,
  tab: "sync",
  arranging: false,
  actErr: null, // {source, op, raw}
  closedEnd: "",
  closedViewErr: "",
  closedUnread: "",
  fastOffer: false,
  busy: false,
  files: {},
  open: new Set(),
  sel: "",
  renaming: "",
  renameErr: "",
  renameValue: null, // what is typed in the rename field, once typed
  badMedia: new Set(),
  videoLen: {},
  picSize: {},
  wifi: null,
  langMenu: false,
  lastFolder: undefined,
  lastRunSpeed: 0,
  wasSyncing: false,
  missingSince: 0,
  lastSending: "", // the last file seen in flight, for the cable band
  highlightPick: 0,
  pressedScan: 0, // 1 from the press, 2 once StartScan answered
  scanAfter: 0, // the first View asked after that
  // Ticks drawn at once, before the plan has them: path -> {on, after}, each
  // kept until a View asked after its call ended (after) shows a plan made.
  picks: new Map(),
  readSince: 0, // when the plan being made began
});

// Calls one bound operation; a failure becomes the action error and redraws,
// a success clears the action error of the same operation.
CV.call = async (op, ...args) => {
  try {
    const r = await ondrel[op](...args);
    if (S.actErr && S.actErr.op === op) S.actErr = null;
    return {ok: true, value: r};
  } catch (e) {
    S.actErr = {source: "action", op, raw: e.message};
    CV.redraw();
    return {ok: false, error: e.message};
  }
};

// ---- polling ---------------------------------------------------------------

let timer = 0;
CV.asked = 0; // Views asked so far
let polling = false;
let pollAgain = false;

function bkRunning() {
  return !!(S.bview && S.bview.running);
}

async function poll() {
  if (ended) return;
  if (polling) {
    pollAgain = true;
    return;
  }
  polling = true;
  clearTimeout(timer);
  try {
    const seq = ++CV.asked;
    const v = await CV.viewStore.next();
    took(v, seq);
    if (S.arranging && CV.arrange && !CV.arrange.holding()) await CV.arrange.reload();
    if (S.tab === "backup" && CV.backup) await CV.backup.reload();
    CV.redraw();
  } catch (e) {
    if (!ended) console.error("View:", e);
  }
  polling = false;
  const next = (S.view && S.view.syncing) || bkRunning() ? 500 : 1000;
  if (pollAgain) {
    pollAgain = false;
    timer = setTimeout(poll, 0);
  } else {
    timer = setTimeout(poll, next);
  }
}
CV.poll = poll;

// Takes in a new View.
function took(v, seq) {
  if (S.lastFolder !== undefined && v.folder !== S.lastFolder) {
    S.open = new Set();
    S.files = {};
    S.sel = "";
    S.renaming = "";
    S.renameErr = "";
    S.actErr = null;
    S.closedEnd = "";
    S.videoLen = {};
    S.picSize = {};
  }
  S.lastFolder = v.folder;
  const reading = !!(v.reading || v.planning);
  if (!reading) S.readSince = 0;
  else if (!S.readSince) S.readSince = Date.now();
  for (const [path, p] of S.picks) if (seq >= p.after && !v.planning) S.picks.delete(path);
  if (!v.error) S.closedViewErr = "";
  if (CV.codeOf(v.error) === "folder_missing") {
    if (!S.missingSince) S.missingSince = Date.now();
  } else {
    S.missingSince = 0;
  }
  if (v.syncing && v.runSpeed > 0) S.lastRunSpeed = v.runSpeed;
  if (v.syncing && v.run && v.run.sending) S.lastSending = v.run.sending;
  if (v.syncing && v.run && !v.run.connected) S.lastSending = "";
  if (S.wasSyncing && !v.syncing && S.lastRunSpeed > 0) {
    CV.store.set("cv.lastSpeed", String(Math.round(S.lastRunSpeed)));
  }
  S.wasSyncing = v.syncing;
  if (v.syncing && !v.looking) S.fastOffer = false;
  // The first View asked after StartScan answered shows the scan itself.
  if (S.pressedScan === 2 && seq >= S.scanAfter) S.pressedScan = 0;
  S.view = v;
}

// ---- regions ---------------------------------------------------------------

// Sets the sizes and colours that a page under a strict content policy cannot
// write inline: data-w (a fraction) becomes the width, data-x the left edge,
// data-c a colour, data-depth the indent.
function styleIn(el) {
  const all = (sel) => (el.matches && el.matches(sel) ? [el, ...el.querySelectorAll(sel)] : el.querySelectorAll(sel));
  for (const n of all("[data-w]")) n.style.width = Math.max(0, Math.min(1, Number(n.dataset.w) || 0)) * 100 + "%";
  for (const n of all("[data-x]")) n.style.left = Math.max(0, Math.min(1, Number(n.dataset.x) || 0)) * 100 + "%";
  for (const n of all("[data-c]")) n.style.setProperty("--c", n.dataset.c);
  for (const n of all("[data-depth]")) n.style.paddingLeft = Number(n.dataset.depth) * 22 + "px";
}
CV.styleIn = styleIn;

// Long lists are drawn row by row: a region's text holds only a placeholder
// for the list, and a redraw parses again only the rows whose text changed.
const pendingRows = new Map();
CV.rowList = (key, cls, rows, attrs = "", scroll = key) => {
  pendingRows.set(key, rows);
  return `<div class="${cls}" data-rows="${key}" data-scroll="${scroll}"${attrs}></div>`;
};

// Elements made from the texts of rows, styled.
function makeRows(htmls) {
  const tpl = document.createElement("template");
  tpl.innerHTML = htmls.join("");
  const made = Array.from(tpl.content.children);
  for (const n of made) styleIn(n);
  return made;
}

// Rows built again only when what they show changed: a list keeps the last
// row of each key with the values it was built from, and an unchanged row is
// given back as the same array, which fillRows passes over at once.
function rowMemo() {
  let last = new Map();
  let next = new Map();
  return {
    row(key, values, build) {
      const c = last.get(key);
      const row = c && c.values.length === values.length && c.values.every((x, i) => x === values[i]) ? c.row : [key, build()];
      next.set(key, {values, row});
      return row;
    },
    // Ends one list: rows not asked for since the last end are forgotten.
    done() {
      last = next;
      next = new Map();
    },
  };
}

// Puts rows ([key, html], each one element) into a list box, reusing the
// elements of rows whose text did not change.
function fillRows(box, rows) {
  // A row built again takes the focus from its old self (a poll or a click
  // may rebuild the row the keyboard is on).
  const a = document.activeElement;
  const had = a && a !== box && box.contains(a) ? a.dataset.focus : "";
  placeRows(box, rows);
  if (box.hasAttribute("data-rove")) CV.keys.settle(box);
  if (had && !box.contains(document.activeElement) && !CV.keys.focusOn(had, box)) CV.keys.lost(had, box);
}

function placeRows(box, rows) {
  const prev = box._list;
  const nodes = box._nodes;
  // A poll mostly brings the same rows in the same order with a few texts
  // changed: those are replaced in place, without walking the list's elements.
  if (prev && prev.length === rows.length && rows.every((r, i) => r === prev[i] || r[0] === prev[i][0])) {
    const changed = [];
    for (let i = 0; i < rows.length; i++) if (rows[i] !== prev[i] && rows[i][1] !== prev[i][1]) changed.push(i);
    if (changed.length) {
      const made = makeRows(changed.map((i) => rows[i][1]));
      changed.forEach((i, k) => {
        nodes[i].replaceWith(made[k]);
        nodes[i] = made[k];
      });
    }
    box._list = rows;
    return;
  }
  const old = new Map();
  if (prev) prev.forEach(([key, html], i) => old.set(key, {html, node: nodes[i]}));
  const next = new Map();
  const fresh = [];
  for (const [key, html] of rows) {
    const o = old.get(key);
    if (o && o.html === html && !next.has(key)) next.set(key, o);
    else fresh.push([key, html]);
  }
  if (fresh.length) {
    const made = makeRows(fresh.map(([, html]) => html));
    fresh.forEach(([key, html], i) => next.set(key, {html, node: made[i]}));
  }
  let cur = box.firstElementChild;
  const placed = [];
  for (const [key] of rows) {
    const n = next.get(key).node;
    placed.push(n);
    if (n === cur) cur = cur.nextElementSibling;
    else box.insertBefore(n, cur);
  }
  while (cur) {
    const after = cur.nextElementSibling;
    cur.remove();
    cur = after;
  }
  box._list = rows;
  box._nodes = placed;
}

// Replaces a region's content when its text changed, and its lists' rows that
// changed. A region holding the focused field is left alone; lists keep their
// scroll; a playing video with the same address keeps playing.
function put(el, html, force) {
  if (!el) return;
  const a = document.activeElement;
  // A poll never disturbs typing; the user's own key or click may (force).
  const typing = a && el.contains(a) && (a.tagName === "INPUT" || a.tagName === "TEXTAREA");
  // The list boxes are found once per text of the region: searching a region
  // of ten thousand rows on every poll costs more than the rest of a redraw.
  const lists = () => el._boxes || (el._boxes = Array.from(el.querySelectorAll("[data-rows]")));
  if (typing && !force) {
    for (const box of lists()) pendingRows.delete(box.dataset.rows);
    return;
  }
  if (el._html !== html) {
    const tpl = document.createElement("template");
    tpl.innerHTML = html;
    const fresh = Array.from(tpl.content.childNodes);
    const parts = fresh.map(partOf);
    // The region's parts whose text did not change stay as they are (a list
    // with its rows, its scroll and its layout); the others are replaced. A
    // region set to be drawn afresh (_html cleared) is replaced whole.
    const olds = el._html !== undefined && el._parts && el._parts.length === el.childNodes.length ? Array.from(el.childNodes) : [];
    const unused = new Map();
    olds.forEach((n, i) => {
      const k = el._parts[i];
      if (keepable(k)) unused.set(k, [...(unused.get(k) || []), n]);
    });
    const next = fresh.map((n, i) => {
      const same = unused.get(parts[i]);
      return same && same.length ? same.shift() : n;
    });
    const kept = new Set(next.filter((n) => !fresh.includes(n)));
    const gone = (olds.length ? olds : Array.from(el.childNodes)).filter((n) => !kept.has(n));
    const inGone = (sel) => gone.flatMap((n) => (n.nodeType === 1 ? [...(n.matches(sel) ? [n] : []), ...n.querySelectorAll(sel)] : []));
    const scrolls = {};
    for (const n of inGone("[data-scroll]")) scrolls[n.dataset.scroll] = n.scrollTop;
    const oldBoxes = {};
    for (const box of inGone("[data-rows]")) oldBoxes[box.dataset.rows] = box;
    const video = inGone("video[data-keep]")[0];
    const focusKey = a && gone.some((n) => n.contains(a)) ? a.dataset.focus : "";
    const added = next.filter((n) => !kept.has(n));
    for (const n of added) if (n.nodeType === 1) styleIn(n);
    // A list keeps its own element, with its rows, when the text around it changes.
    for (const n of added) {
      if (n.nodeType !== 1) continue;
      for (const box of [...(n.matches("[data-rows]") ? [n] : []), ...n.querySelectorAll("[data-rows]")]) {
        const old = oldBoxes[box.dataset.rows];
        if (old && old.className === box.className) {
          if (box === n) next[next.indexOf(n)] = old;
          box.replaceWith(old);
        }
      }
    }
    for (const n of gone) if (!next.includes(n)) n.remove();
    let cur = el.firstChild;
    for (const n of next) {
      if (n === cur) cur = cur.nextSibling;
      else el.insertBefore(n, cur);
    }
    while (cur) {
      const after = cur.nextSibling;
      cur.remove();
      cur = after;
    }
    el._html = html;
    el._parts = parts;
    // The boxes of the parts kept, and of those put in.
    if (el._boxes) {
      const boxes = el._boxes.filter((b) => [...kept].some((n) => n === b || (n.nodeType === 1 && n.contains(b))));
      for (const n of next) if (!kept.has(n) && n.nodeType === 1) boxes.push(...(n.matches("[data-rows]") ? [n] : []), ...n.querySelectorAll("[data-rows]"));
      el._boxes = boxes;
    }
    fillAll();
    if (Object.keys(scrolls).length) for (const n of el.querySelectorAll("[data-scroll]")) if (scrolls[n.dataset.scroll]) n.scrollTop = scrolls[n.dataset.scroll];
    if (video) {
      const spot = el.querySelector(`video[data-keep="${CSS.escape(video.dataset.keep)}"]`);
      if (spot) spot.replaceWith(video);
    }
    if (focusKey && !CV.keys.focusOn(focusKey, el)) CV.keys.lost(focusKey, el);
  } else {
    fillAll();
  }
  function fillAll() {
    for (const box of lists()) {
      const rows = pendingRows.get(box.dataset.rows);
      if (!rows) continue;
      pendingRows.delete(box.dataset.rows);
      fillRows(box, rows);
    }
  }
}
// The text of one part of a region as drawn (a list as its empty box).
function partOf(n) {
  return n.nodeType === 1 ? n.outerHTML : "#" + n.nodeType + ":" + n.textContent;
}
// A part holding a field is drawn afresh, as the whole region was: what was
// typed there goes with it.
function keepable(part) {
  return !/<(input|textarea|select)\b/.test(part);
}
CV.put = put;

// ---- shared pieces ---------------------------------------------------------

const icon = CV.icon;

function btn(label, act, opts = {}) {
  const cls = ["btn", opts.main ? "main" : "", opts.danger ? "danger" : "", opts.ghost ? "ghost" : "", opts.cls || ""].filter(Boolean).join(" ");
  const data = Object.entries(opts.data || {}).map(([k, v]) => ` data-${k}="${esc(v)}"`).join("");
  const dis = opts.disabled ? " disabled" : "";
  return `<button type="button" class="${cls}" data-act="${act}" data-focus="${act}${opts.data ? ":" + Object.values(opts.data).join(":") : ""}"${data}${dis}>${opts.icon ? icon(opts.icon) : ""}<span>${esc(label)}</span></button>`;
}
CV.btn = btn;

// A main button that cannot act yet: it looks and is disabled, with the reason beside it.
function blockedBtn(label, act, why) {
  return `<span class="nav-why" id="nav-why">${esc(why)}</span>` + btn(label, act, {main: true, disabled: true}).replace("<button ", '<button aria-describedby="nav-why" ');
}

function bar(frac, cls = "") {
  return `<div class="bar ${cls}"><div class="bar-fill" data-w="${frac}"></div></div>`;
}
// The running Sync's bar: written to the phone, and confirmed by it.
function twoBar(written, confirmed, cls = "") {
  return `<div class="bar two ${cls}" role="progressbar" aria-valuenow="${Math.floor(written * 100)}" aria-valuemin="0" aria-valuemax="100"><div class="bar-fill written" data-w="${written}"></div><div class="bar-fill confirmed" data-w="${confirmed}"></div></div>`;
}
CV.bar = bar;

const MEDIA = {video: /\.(mp4|mov|m4v|avi|mkv|hevc)$/i, image: /\.(jpe?g|png|gif|webp|heic|heif|bmp|tiff?)$/i};
CV.mediaKind = (name) => (MEDIA.video.test(name) ? "video" : MEDIA.image.test(name) ? "image" : "");
CV.localURL = (rel) => "/local/" + String(rel).split("/").map(encodeURIComponent).join("/");

// A picture or video thumbnail from the Computer folder, or its fallback icon.
function thumb(rel, cls = "thumb") {
  const kind = CV.mediaKind(rel);
  const url = CV.localURL(rel);
  const fallback = `<span class="${cls} thumb-icon">${icon(kind === "video" ? "media-video" : kind === "image" ? "media-image" : "page", 20)}</span>`;
  if (!kind || S.badMedia.has(url)) return fallback;
  if (kind === "video") return `<video class="${cls}" src="${esc(url)}" preload="metadata" muted data-rel="${esc(rel)}"></video>`;
  return `<img class="${cls}" src="${esc(url)}" alt="" loading="lazy" decoding="async" data-rel="${esc(rel)}">`;
}

function planTotals(plan) {
  let bytes = 0;
  let n = 0;
  for (const f of plan ? plan.folders : []) {
    bytes += f.bytes;
    if (f.path !== ".") n++;
  }
  return {bytes, n};
}

// Folders ticked, and those of them with files still to send.
function ticked(plan) {
  const rows = CV.folderRows(plan);
  const on = rows.filter((f) => f.picked);
  const pending = on.filter((f) => f.pendingFiles > 0);
  return {
    rows,
    on,
    pending,
    pendingBytes: pending.reduce((s, f) => s + f.pendingBytes, 0),
    off: rows.filter((f) => !f.picked),
  };
}

function computerHead(v, withButtons) {
  const plan = v.plan;
  let sub;
  if (v.folder) {
    const tot = planTotals(plan);
    sub = [v.folder, plan ? CV.plural(tot.n, "1 folder", "{n} folders") : "", plan ? fmt.size(tot.bytes) : ""].filter(Boolean).join(" · ");
  } else {
    sub = t("No Computer folder yet");
  }
  const buttons =
    withButtons && v.folder
      ? `<div class="head-tools">${btn(t("Arrange"), "arrange", {ghost: true, disabled: v.syncing && !v.looking, icon: "folder"})}${btn(t("Change"), "pick-folder", {ghost: true, disabled: v.syncing && !v.looking})}</div>`
      : "";
  return `<header class="pane-head">${CV.osMark(v.os)}<div class="head-text"><h2>${esc(t("This computer"))} · ${esc(v.computer)}</h2><div class="sub" title="${esc(sub)}">${esc(sub)}</div></div>${buttons}</header>`;
}

function dropTarget() {
  // Only the window gives a dropped folder's path; a browser cannot.
  const title = CV.dropsPaths() ? "Drop the folder to Sync with this Vault" : "Choose the folder to Sync with this Vault";
  return `<div class="drop-target" data-drop="folder">${icon("folder-plus", 40, 1.4)}<div class="drop-title">${esc(t(title))}</div><div class="sub">${esc(t("Each sub-folder becomes one Collection"))}</div>${btn(t("Choose folder…"), "pick-folder", {main: true})}</div>`;
}

function markHTML(m, phoneOnly) {
  if (!m) return "";
  const d = CV.MARKS[m];
  const words = m === "new" && phoneOnly ? "Not on computer" : d.words;
  return `<span class="mark mark-${m}" title="${esc(t(words))}">${icon(d.icon, 14, 2)}<span>${esc(t(words))}</span></span>`;
}
CV.markHTML = markHTML;

// The broken files of one folder; grouped once per plan.
const brokenByFolder = new WeakMap();
function brokenOf(plan, path) {
  if (!plan) return [];
  let groups = brokenByFolder.get(plan);
  if (!groups) {
    groups = new Map();
    for (const b of plan.broken) {
      const dir = b.rel.includes("/") ? b.rel.slice(0, b.rel.lastIndexOf("/")) : ".";
      if (!groups.has(dir)) groups.set(dir, []);
      groups.get(dir).push(b);
    }
    brokenByFolder.set(plan, groups);
  }
  return groups.get(path) || [];
}

function tickBox(state, act, label, data, attrs = "") {
  const sym = state === "all" ? icon("check", 14, 2.4) : state === "some" ? icon("minus", 14, 2.4) : "";
  const pressed = state === "all" ? "true" : state === "some" ? "mixed" : "false";
  const d = data ? Object.entries(data).map(([k, v]) => ` data-${k}="${esc(v)}"`).join("") : "";
  return `<button type="button" class="tick tick-${state}" role="checkbox" aria-checked="${pressed}" aria-label="${esc(label)}" data-act="${act}"${d} data-focus="${act}:${esc(data ? Object.values(data).join(":") : "")}"${attrs}>${sym}</button>`;
}

// The folder list of the left pane, with the files of opened folders.
function folderList(v, T, opts = {}) {
  const plan = T.plan;
  const {rows, on} = ticked(plan);
  if (!plan) return "";
  if (!rows.length) return `<div class="empty">${esc(t("No sub-folders yet"))}</div>`;
  const state = on.length === 0 ? "none" : on.length === rows.length ? "all" : "some";
  const hl = S.highlightPick > Date.now() ? " highlight" : "";
  const head = `<div class="list-head${hl}">${tickBox(state, "pick-all", t("All to phone"))}<span class="grow">${esc(t("All to phone"))}</span><span class="sub">${esc(t("{a} of {b} ticked", {a: fmt.count(on.length), b: fmt.count(rows.length)}))}</span><span class="size-col">${esc(t("Size"))}</span></div>`;
  const list = [];
  for (const f of rows) {
    if (opts.running) list.push(["d:" + f.path, folderRow(v, T, f, opts)]);
    else list.push(folderMemo.row("d:" + f.path, folderShows(T, f), () => folderRow(v, T, f, opts)));
    if (S.open.has(f.path)) list.push(...filesOf(T, f.path));
  }
  folderMemo.done();
  return head + CV.rowList("folders", "folder-list", list, " data-rove");
}

// What a folder's row shows, when no run draws into it.
const folderMemo = rowMemo();
function folderShows(T, f) {
  const fr = CV.folderRun(T, f.path);
  const pc = f.collectionId ? T.collById.get(f.collectionId) : null;
  return [CV.lang, S.open.has(f.path), !!f.picked, !!f.locked, !!(pc && pc.locked), CV.mark(T, f), fr ? fr.sent : 0, f.files, f.bytes, brokenOf(T.plan, f.path).length];
}

function folderRow(v, T, f, opts) {
  const open = S.open.has(f.path);
  const fr = CV.folderRun(T, f.path);
  const locked = !!f.locked;
  const pc = f.collectionId ? T.collById.get(f.collectionId) : null;
  const m = CV.mark(T, f);
  const waitsPin = (fr && fr.waiting) || (T.run && f.collectionId && T.run.pinWaiting.includes(f.collectionId));
  let name = esc(CV.folderName(f.path));
  if ((locked || (pc && pc.locked)) && m !== "done") name += ` · <span class="amber">${esc(t("Waiting for PIN"))}</span>`;
  const subs = [];
  if (opts.running || !(fr && fr.sent)) subs.push(CV.files(f.files));
  else subs.push(CV.plural(fr.sent, "Sent +1 file", "Sent +{n} files"));
  const broken = brokenOf(T.plan, f.path).length;
  if (broken) subs.push(t("{n} broken", {n: fmt.count(broken)}));
  let right = markHTML(m);
  if (opts.running) right = opts.running(f, fr, waitsPin) || right;
  const badge = locked || (pc && pc.locked) ? icon("lock", 16) : icon("media-image", 16);
  return `<div class="folder-row${open ? " open" : ""}" data-path="${esc(f.path)}" data-level="1">${tickBox(f.picked ? "all" : "none", "pick", t("Tick") + " " + CV.folderName(f.path), {path: f.path}, ' data-stop tabindex="-1"')}<button type="button" class="icon-btn arrow" tabindex="-1" data-act="folder-open" data-path="${esc(f.path)}" data-focus="folder-open:${esc(f.path)}" aria-expanded="${open}" aria-label="${esc(t(open ? "Hide files" : "Show files"))}">${icon(open ? "nav-arrow-down" : "nav-arrow-right", 16)}</button><span class="badge">${badge}</span><div class="grow"><div class="name">${name}</div><div class="sub">${esc(subs.join(" · "))}</div></div>${right}<span class="size-col">${esc(fmt.size(f.bytes))}</span></div>`;
}

function brokenWords(reason) {
  return reason === "nomoov" ? t("No video data: cannot play") : reason === "cut" ? t("Incomplete: cut off mid-file") : "";
}

function kindLine(e) {
  const kind = e.kind === "video" || CV.mediaKind(e.name) === "video" ? "video" : e.kind === "image" || CV.mediaKind(e.name) === "image" ? "image" : "";
  if (kind === "image") return t("Photo");
  if (kind === "video") {
    const len = S.videoLen[e.rel];
    return t("Video · {d}", {d: len ? fmt.videoLen(len) : "–"});
  }
  const dot = e.name.lastIndexOf(".");
  return dot > 0 ? e.name.slice(dot + 1).toUpperCase() : "";
}

// The rows of an opened folder's files.
function filesOf(T, path) {
  const list = S.files[path];
  if (!list) return [["l:" + path, `<div class="files-wait">${CV.loop(14)}</div>`]];
  const broken = new Map(brokenOf(T.plan, path).map((b) => [b.rel, b.reason]));
  return list.map((e) => {
    const sel = S.sel === e.rel ? " sel" : "";
    const why = broken.has(e.rel) ? brokenWords(broken.get(e.rel)) || t(CV.REASON_WORDS[broken.get(e.rel)] || "Could not be read") : "";
    // A file's row is built again only when something it shows changed; else
    // the same row is given back, which the list recognises at once.
    if (!e._url) e._url = CV.localURL(e.rel);
    const len = S.videoLen[e.rel] || "";
    const bad = S.badMedia.has(e._url);
    const c = e._row;
    if (c && c.lang === CV.lang && c.name === e.name && c.bytes === e.bytes && c.sel === sel && c.why === why && c.len === len && c.bad === bad) return c.row;
    const html = `<button type="button" class="file-row${sel}" data-stop tabindex="-1" data-level="2" data-act="file" data-rel="${esc(e.rel)}" data-focus="file:${esc(e.rel)}">${thumb(e.rel)}<span class="grow"><span class="name">${esc(e.name)}</span><span class="sub">${why ? `<span class="warn-text">${icon("warning-triangle", 13)} ${esc(why)}</span>` : esc(kindLine(e))}</span></span><span class="size-col">${esc(fmt.fileSize(e.bytes))}</span></button>`;
    e._row = {lang: CV.lang, name: e.name, bytes: e.bytes, sel, why, len, bad, row: ["f:" + e.rel, html]};
    return e._row.row;
  });
}

CV.REASON_WORDS = {file_in_use: "Open in another program", no_access: "No permission to read", read_failed: "Could not be read"};

function brokenCard(T) {
  const list = T.plan ? T.plan.broken.filter((b) => !(b.reason in CV.REASON_WORDS)) : [];
  if (!list.length) return "";
  const rows = list.slice(0, 4).map((b) => `<li>${esc(CV.fileWhere(b.rel))} · ${esc(brokenWords(b.reason) || b.reason)}</li>`);
  if (list.length > 4) rows.push(`<li>${esc(t("{n} more", {n: fmt.count(list.length - 4)}))}</li>`);
  return `<div class="card card-row warn-card">${icon("warning-triangle")}<div><div class="card-title">${esc(t("{n} broken files · not sent", {n: fmt.count(list.length)}))}</div><ul>${rows.join("")}</ul><div class="sub">${esc(t("Get the original again from where it came from, then press Sync again"))}</div></div></div>`;
}

// The entry of the selected file, with its folder's list.
function selected() {
  if (!S.sel) return null;
  for (const [path, list] of Object.entries(S.files)) {
    const i = list.findIndex((e) => e.rel === S.sel);
    if (i >= 0) return {path, list, i, e: list[i]};
  }
  return null;
}

function filePreview() {
  const s = selected();
  if (!s) return "";
  const e = s.e;
  const kind = CV.mediaKind(e.name);
  const url = CV.localURL(e.rel);
  let media;
  if (kind && !S.badMedia.has(url)) {
    media =
      kind === "video"
        ? `<video class="preview-media" src="${esc(url)}" controls autoplay muted playsinline data-keep="${esc(url)}" data-rel="${esc(e.rel)}"></video>`
        : `<img class="preview-media" src="${esc(url)}" alt="${esc(e.name)}" data-rel="${esc(e.rel)}">`;
  } else {
    media = `<div class="preview-none">${icon(kind === "video" ? "media-video" : kind === "image" ? "media-image" : "page", 48, 1.2)}${btn(t("Open in default app"), "open", {icon: "open-new-window", data: {rel: e.rel}})}</div>`;
  }
  let title;
  if (S.renaming === e.rel) {
    const dot = e.name.lastIndexOf(".");
    const stem = dot > 0 ? e.name.slice(0, dot) : e.name;
    const ext = dot > 0 ? e.name.slice(dot) : "";
    title = `<div class="rename"><input class="field" id="rename-field" data-focus="rename" value="${esc(S.renameValue ?? stem)}" aria-label="${esc(t("Rename"))}" spellcheck="false"><span class="ext">${esc(ext)}</span></div>${S.renameErr ? `<div class="field-err" role="alert">${esc(S.renameErr)}<button type="button" class="icon-btn" data-act="close-rename-err" aria-label="${esc(t("Close"))}">${icon("xmark", 14)}</button></div>` : ""}`;
  } else {
    title = `<h3 class="preview-name" title="${esc(e.name)}">${esc(e.name)}</h3>${btn(t("Rename"), "rename", {ghost: true, icon: "edit-pencil"})}`;
  }
  const nav =
    s.list.length > 1
      ? `<div class="preview-nav">${btn(t("Previous"), "file-prev", {ghost: true, icon: "nav-arrow-left"})}${btn(t("Next"), "file-next", {ghost: true, icon: "nav-arrow-right"})}</div>`
      : "";
  const dot = e.name.lastIndexOf(".");
  const info = [
    (kind === "video" ? t("Video") : kind === "image" ? t("Photo") : "") + (dot > 0 ? " " + e.name.slice(dot + 1).toUpperCase() : ""),
    fmt.fileSize(e.bytes),
    e.mtime ? fmt.date(e.mtime) : "",
    S.picSize[e.rel] || "",
  ].filter(Boolean);
  return `<div class="preview"><div class="preview-head">${title}<button type="button" class="icon-btn" data-act="file-close" aria-label="${esc(t("Close"))}" title="${esc(t("Close"))}">${icon("xmark")}</button></div><div class="preview-stage">${media}</div>${nav}<div class="preview-info">${esc(info.join(" · "))}</div></div>`;
}

function phoneHead(v, T, chip) {
  const p = T.phone;
  if (!p) return `<header class="pane-head">${icon("smartphone-device", 22)}<div class="head-text"><h2>${esc(t("Phone"))}</h2><div class="sub">${esc(t("Not connected"))}</div></div></header>`;
  const sub = [p.model, p.capacity ? fmt.capacity(p.capacity) : ""].filter(Boolean).join(" · ");
  const unlocked = v.phone && v.phone.state && T.answered ? `<span class="chip calm">${icon("check", 14)}${esc(t("Unlocked"))}</span>` : "";
  return `<header class="pane-head">${CV.phoneMark(p.platform)}<div class="head-text"><h2>${esc(p.name)}</h2><div class="sub">${esc(sub)}</div></div>${chip || unlocked}</header>`;
}
CV.phoneHead = phoneHead;

// What the phone has free: its last state, else the listing.
function phoneFree(v, T) {
  if (v.phone && v.phone.state) return v.phone.state.freeBytes;
  if (T.phone && T.phone.freeBytes) return T.phone.freeBytes;
  return -1;
}

// "Free on iPhone" only for an iPhone: the kind comes from the device.
function freeWord(T) {
  return t(T.phone && T.phone.platform === "ios" ? "Free on iPhone" : "Free on the phone");
}

function spaceTank(v, T) {
  const plan = T.plan;
  if (!T.phone) {
    const {pendingBytes} = ticked(plan);
    return `<div class="tank"><div class="tank-row"><span>${esc(freeWord(T))}</span><b>—</b></div><div class="sub">${esc(t("{size} to phone", {size: fmt.size(pendingBytes)}))}</div><div class="sub">${esc(t("Shown once plugged in"))}</div></div>`;
  }
  if (plan && plan.toPhone.bytes > 0 && plan.budgetBytes >= 0) {
    const need = plan.toPhone.bytes;
    const budget = plan.budgetBytes;
    const fits = need <= budget;
    const scale = Math.max(need, budget) || 1;
    let segs = "";
    let at = 0;
    for (const f of plan.folders.filter((x) => x.pendingBytes > 0)) {
      const inside = Math.max(0, Math.min(f.pendingBytes, budget - at));
      const over = f.pendingBytes - inside;
      if (inside > 0) segs += `<div class="seg" data-w="${inside / scale}"></div>`;
      if (over > 0) segs += `<div class="seg over" data-w="${over / scale}"></div>`;
      at += f.pendingBytes;
    }
    const marker = fits ? "" : `<div class="tank-marker" data-x="${budget / scale}"></div>`;
    return `<div class="tank"><div class="tank-row"><span>${esc(t("Going to phone"))}</span><b>${esc(fmt.size(need))}</b></div><div class="tank-row${fits ? "" : " bad"}">${
      fits ? `<span>${esc(freeWord(T))}</span><b>${esc(fmt.size(budget))}</b>` : `<span>${esc(t("Remove until {size} or less", {size: fmt.size(budget)}))}</span>`
    }</div><div class="tank-bar">${segs}${marker}</div></div>`;
  }
  const free = phoneFree(v, T);
  const cap = T.phone.capacity || 0;
  const used = cap && free >= 0 ? `<div class="sub">${esc(t("{size} used", {size: fmt.size(cap - free)}))} · ${esc(fmt.capacity(cap))}</div>${bar((cap - free) / cap)}` : "";
  return `<div class="tank"><div class="tank-row"><span>${esc(freeWord(T))}</span><b>${free >= 0 ? esc(fmt.size(free)) : "—"}</b></div>${used}</div>`;
}

function plugWord(T) {
  if (!T.phone) return t("Not connected");
  return T.phone.link || t("Connected");
}

function lanes(v, T, opts = {}) {
  const plan = T.plan;
  const up = plan ? plan.toPhone.bytes : 0;
  const down = plan ? plan.toComputer.bytes : 0;
  const dashed = opts.dashed;
  const lane = (label, bytes, dir) =>
    `<div class="lane${dashed || !bytes ? " dashed" : ""}${opts.red ? " red" : ""}">${icon(dir, 16)}<span>${esc(label)}</span><b>${bytes && !dashed ? esc(fmt.size(bytes)) : ""}</b></div>`;
  const plug = `<div class="plug${opts.plugClass ? " " + opts.plugClass : ""}">${icon(opts.plugIcon || (T.phone && T.phone.link === "Wi-Fi" ? "wifi" : "usb"), 20)}<span>${esc(opts.plug || plugWord(T))}</span>${opts.plugLoop ? CV.loop(12) : ""}</div>`;
  return `<div class="lanes">${lane(t("To phone"), up, "arrow-right")}${plug}${lane(t("To computer"), down, "arrow-left")}</div>`;
}

// Collection changes made on the computer (names, moves, icons, colours,
// locks) that the next Sync gives the phone.
function changesWaiting(T) {
  return (T.plan && T.plan.collectionChanges) || 0;
}
function changesLine(n) {
  return n === 1 ? t("1 change waiting for the phone") : t("{n} changes waiting for the phone", {n: fmt.count(n)});
}

// A Sync of this window cut short by its phone going away, until the next
// Sync: when, how far it got, and what to do.
function interruptedLine(v) {
  const i = v.interrupted;
  if (!i) return "";
  const words = i.toPhone ? "Interrupted at {time} · {a} of {b} files on the phone · plug in and press Sync" : "Interrupted at {time} · {a} of {b} files on this computer · plug in and press Sync";
  return `<div class="line1 amber interrupted">${icon("warning-triangle", 16)} ${esc(t(words, {time: fmt.time(i.at), a: fmt.count(i.done), b: fmt.count(i.files)}))}</div>`;
}

// The footer's status line when nothing else speaks.
function goLine(v, T) {
  const {on, pending, pendingBytes} = ticked(T.plan);
  if (pending.length) return esc(CV.plural(pending.length, "1 folder · {size} to phone", "{n} folders · {size} to phone", {size: fmt.size(pendingBytes)}));
  if (changesWaiting(T)) return esc(changesLine(changesWaiting(T)));
  if (!on.length) return esc(t("No folders picked yet"));
  if (T.answered && !T.busyWord && T.stillComing === 0) return `<span class="all-synced">${icon("check-circle-solid", 18)}${esc(t("All synced"))}</span>`;
  return "";
}

// The footer's main Sync button.
function syncButton(v, T) {
  const plan = T.plan;
  const {on, pending, pendingBytes} = ticked(plan);
  if (plan && plan.budgetBytes >= 0 && !plan.fits) return btn(t("Remove until {size} or less", {size: fmt.size(plan.budgetBytes)}), "sync", {main: true, disabled: true});
  const can = T.canSync && T.phone && T.phone.state === "ready";
  let label;
  if (pending.length) label = CV.plural(pending.length, "Sync 1 folder · {size}", "Sync {n} folders · {size}", {size: fmt.size(pendingBytes)});
  else if (T.stillComing > 0) label = t("Sync · {n} files down", {n: fmt.count(T.stillComing)});
  else if (on.length || changesWaiting(T)) label = t("Sync");
  else return blockedBtn(t("Sync"), "sync", t("Pick folders first"));
  return btn(label, "sync", {main: true, disabled: !can});
}

// The phone pane's list of Collections with their marks.
const phoneMemo = rowMemo();
function phoneList(v, T) {
  const rows = CV.phoneRows(v, T);
  if (!rows.length) return "";
  const list = [];
  for (const r of rows) {
    const c = r.coll;
    const shows = [CV.lang, r.name, r.mark, !!r.phoneOnly, !!r.generic, r.files, r.bytes, c ? c.icon : null, c ? c.color : null, !!(c && c.locked)];
    list.push(
      phoneMemo.row(r.phoneOnly ? "c:" + r.id : "d:" + r.path, shows, () => {
        const badge = c ? CV.collBadge(c.icon, c.color, 16) : `<span class="coll-badge plain">${icon("folder", 16)}</span>`;
        const lock = c && c.locked ? icon("lock", 14) : "";
        const what = r.generic || r.files === undefined ? "" : `<span class="sub">${esc(CV.files(r.files))} · ${esc(fmt.size(r.bytes))}</span>`;
        return `<div class="phone-row">${badge}<span class="grow"><span class="name">${esc(r.name)} ${lock}</span>${what}</span>${markHTML(r.mark, r.phoneOnly)}</div>`;
      }),
    );
  }
  phoneMemo.done();
  return CV.rowList("phone", "phone-list", list);
}

function phonePane(v, T, chip) {
  return phoneHead(v, T, chip) + spaceTank(v, T) + phoneList(v, T);
}

const nothing = {left: "", mid: "", right: "", status: "", nav: ""};

// ---- the screens -----------------------------------------------------------

function whichScreen(v, T) {
  const run = T.run;
  // An interrupted Sync winding down is over for the user already.
  if (v.syncing && !v.looking && run && !v.interrupted) return "running";
  if (S.arranging && v.folder && !v.syncing) return "arrange";
  if (runDone(T) && !v.looking) return "done";
  // A plan made again over the one on the board (after a tick, a change seen
  // in the folder) keeps the board; only a read that lasts shows itself.
  if ((v.reading || (v.planning && v.folder)) && !(T.plan && Date.now() - S.readSince < 2000)) return "reading";
  if (v.devices && v.devices.driverMissing) return "driver";
  if (S.wifi) return "wifi";
  const p = T.phone;
  if (!p) return "nophone";
  if (p.platform === "android" && p.state === "app_missing") return "approval";
  if (p.state !== "ready") return "notready";
  if (v.looking && !(run && run.connected)) return "approval";
  if (!v.folder) return "nofolder";
  if (S.fastOffer && p.platform === "android" && T.plan) return "fast";
  return "ready";
}
CV.whichScreen = whichScreen;

function runDone(T) {
  const r = T.result;
  if (!r || r.state !== "done") return false;
  return r.sent + r.received + r.have > 0 || (T.run.renamed && T.run.renamed.length > 0);
}

function leftBoard(v, T) {
  if (!v.folder) return dropTarget();
  return computerHead(v, true) + brokenCard(T) + folderList(v, T);
}

const SCREENS = {
  running(v, T) {
    const run = T.run;
    const stalled = v.stillSecs >= 30 && !run.waitingForPhone;
    const receiving = !!run.pulling || run.toPhone.files === 0;
    const busyPhone = stalled && run.phoneImporting ? t(receiving ? "iPhone is readying the files" : "iPhone is saving the files") : "";
    const inFlight = run.sending ? (run.sending.includes("/") ? run.sending.slice(0, run.sending.lastIndexOf("/")) : ".") : "";
    // Left: ticked folders with their progress, then the unticked ones.
    const {on, off} = ticked(T.plan);
    const rows = [];
    for (const f of on) {
      const fr = CV.folderRun(T, f.path);
      const waits = (fr && fr.waiting) || (f.collectionId && run.pinWaiting.includes(f.collectionId));
      let right;
      if (waits) right = `<span class="mark mark-pin">${icon("lock", 14)}<span>${esc(t("Waiting for PIN"))}</span></span>`;
      else if (f.path === inFlight || (fr && fr.sent > 0 && fr.sent < f.pendingFiles)) right = `<span class="meter">${bar(f.pendingBytes ? (fr ? fr.sentBytes : 0) / f.pendingBytes : 0)}</span>`;
      else right = markHTML(CV.mark(T, f));
      const extra = f.path === inFlight ? `<div class="sub">${esc(CV.baseName(run.sending))} · ${esc(fmt.fileSize(run.sendingBytes))}</div>` : `<div class="sub">${esc(CV.files(f.files))}</div>`;
      rows.push(["d:" + f.path, `<div class="folder-row${f.path === inFlight ? " flight" : ""}"><span class="badge">${icon(f.locked ? "lock" : "media-image", 16)}</span><div class="grow"><div class="name">${esc(CV.folderName(f.path))}</div>${extra}</div>${right}<span class="size-col">${esc(fmt.size(f.bytes))}</span></div>`]);
    }
    for (const f of off) rows.push(["d:" + f.path, `<div class="folder-row off"><span class="badge">${icon("media-image", 16)}</span><div class="grow"><div class="name">${esc(CV.folderName(f.path))}</div></div>${markHTML("new")}<span class="size-col">${esc(fmt.size(f.bytes))}</span></div>`]);
    // Row by row: a poll rebuilds only the rows whose text changed.
    const left = computerHead(v, true) + CV.rowList("running", "folder-list", rows, "", "folders");
    // Middle: the file in flight.
    let mid = "";
    const name = run.sending || run.pulling;
    if (name) {
      const folder = run.pullingHave ? t("Already on this computer") : run.sending ? CV.folderName(inFlight) : "";
      // How far the file in flight is: written of it, or pulled of it.
      const size = run.sending ? run.sendingBytes : run.pullingBytes;
      const part = run.sending ? (v.progress ? v.progress.current : 0) : run.pullingHave ? 0 : run.pulledBytes;
      const within = size > 0 && part > 0 ? `<div class="flight-part">${bar(Math.min(1, part / size))}<span class="sub">${esc(t("{a} of {b}", {a: fmt.fileSize(part), b: fmt.fileSize(size)}))}</span></div>` : `<div class="sub">${esc(fmt.fileSize(size))}</div>`;
      mid += `<div class="flight-card">${run.sending ? thumb(run.sending, "flight-thumb") : `<span class="flight-thumb thumb-icon">${icon("arrow-left", 28)}</span>`}<div class="flight-name">${esc(CV.baseName(name))}</div><div class="sub">${esc(folder)}</div>${within}</div>`;
    }
    if (run.pullingHave) {
      const rate = Math.round(v.checkRate);
      mid += `<div class="speed"><span>${esc(t("Checking"))}</span><b>${rate < 1 || stalled ? "—" : esc(t("{n} files/min", {n: fmt.count(rate)}))}</b></div>`;
    } else {
      mid += `<div class="speed"><span>${esc(t("Speed"))}</span><b>${esc(stalled ? "–" : fmt.speed(v.speed))}</b></div>`;
    }
    // A phone that does not answer is not shown as connected.
    const quiet = !T.phone ? {} : run.waitingForPhone ? {plug: t("Waiting for the phone"), plugIcon: "warning-triangle", plugClass: "warn"} : stalled && !busyPhone ? {plug: t("Not answering"), plugIcon: "warning-triangle", plugClass: "warn"} : {};
    mid = lanes(v, T, quiet) + mid;
    // Right: the phone and what it holds now.
    let chip;
    let card;
    if (stalled && !busyPhone) {
      chip = `<span class="chip warn">${esc(t("iPhone not responding"))}</span>`;
      card = [t("No progress for {s} s", {s: v.stillSecs}), t("Unlock the iPhone and keep Ondrel open. Sync carries on by itself.")];
    } else if (run.waitingForPhone) {
      chip = `<span class="chip warn">${esc(t("Waiting for the phone"))}</span>`;
      card = [t("Waiting for the phone"), t("Open the app on the phone and the Sync carries on")];
    } else if (busyPhone) {
      chip = `<span class="chip calm">${esc(busyPhone)}</span>`;
      card = [busyPhone, ""];
    } else {
      chip = `<span class="chip pulse">${esc(t("Syncing"))}</span>`;
      card = [t("Keep the app open on the iPhone"), t("If you leave the app, Sync waits until you open it again")];
    }
    let right = phoneHead(v, T, chip);
    right += `<div class="card${stalled ? " warn-card" : ""}"><div class="card-title">${esc(card[0])}</div>${card[1] ? `<div class="sub">${esc(card[1])}</div>` : ""}</div>`;
    if (run.toPhone.files > 0) {
      right += `<div class="card vault-card"><div class="sub">${esc(t("In the Vault"))}</div><div class="big">${esc(fmt.count(run.sent))}</div><div class="sub">${esc(t("of {n} files", {n: fmt.count(run.toPhone.files)}))}</div>${bar(run.toPhone.bytes ? run.sentBytes / run.toPhone.bytes : 0)}<div class="sub">${esc(fmt.size(run.sentBytes))} / ${esc(fmt.size(run.toPhone.bytes))}</div></div>`;
    }
    for (const id of run.pinWaiting) right += `<div class="card card-row pin-card">${icon("lock")}<span>${esc((v.labels && v.labels[id]) || t("Collection"))} · ${esc(t("Waiting for PIN"))}</span></div>`;
    right += phoneList(v, T);
    // Footer.
    const line1 = stalled && !busyPhone ? t("No progress for {s} s", {s: v.stillSecs}) : run.waitingForPhone ? t("Waiting for the phone") : (busyPhone || t("Syncing")) + " · " + t(receiving ? "To computer" : "To phone");
    const pieces = [];
    // The bytes are the bar's own count, never rounded up to the total.
    const p = v.progress || {done: 0, total: 0};
    const files = receiving ? [run.received + run.have, run.toComputer.files] : [run.sent, run.toPhone.files];
    if (run.planned) pieces.push(`${fmt.sizeDone(p.done, p.total)} / ${fmt.size(p.total)} · ${t("{a} / {b} files", {a: fmt.count(files[0]), b: fmt.count(files[1])})}`);
    if (run.have > 0) pieces.push(`${t("{n} already on this computer", {n: fmt.count(run.have)})} ${fmt.size(run.haveBytes)}`);
    pieces.push(v.started ? t("Started {time} · {dur} so far", {time: fmt.time(v.started), dur: fmt.dur((Date.now() - v.started) / 1000)}) : t("Syncing"));
    if (!v.mine) pieces.push(t("Started by cvn"));
    const status = `<div class="progress-line">${twoBar(T.progress, T.confirmed, stalled ? "amber" : "")}<b>${fmt.percent(T.progress)}</b></div><div class="line1${stalled ? " amber" : ""}">${esc(line1)}</div><div class="line2">${esc(pieces.join(" · "))}</div>`;
    const nav = `<div class="time-left"><span>${esc(t("Time left"))}</span><b>${v.leftSecs > 0 ? esc(fmt.dur(v.leftSecs)) : "—"}</b></div>${v.mine ? btn(t("Stop Sync"), "stop", {danger: true}) : ""}`;
    return {left, mid, right, status, nav, stalled, plug: quiet.plug};
  },

  reading(v, T) {
    const r = v.reading || {files: 0, filesTotal: 0, bytes: 0, bytesTotal: 0, current: "", leftSecs: 0, folders: []};
    const stalled = v.stillSecs >= 30;
    const curDir = r.current ? (r.current.includes("/") ? r.current.slice(0, r.current.lastIndexOf("/")) : ".") : "";
    const folders = r.folders.slice().sort((a, b) => b.bytes - a.bytes);
    const rows = [];
    for (const f of folders) {
      const done = f.doneFiles >= f.files;
      const cur = f.path === curDir;
      const right = done ? `<span class="mark mark-done">${icon("check", 14, 2)}<span>${esc(t("Read"))}</span></span>` : cur ? `<span class="meter">${bar(f.bytes ? f.doneBytes / f.bytes : 0)}</span>` : `<span class="mark mark-wait">${esc(t("Waiting"))}</span>`;
      const sub = cur && r.current ? t("Reading {name}", {name: CV.baseName(r.current)}) : CV.files(f.files);
      rows.push(["r:" + f.path, `<div class="folder-row"><span class="badge">${icon("folder", 16)}</span><div class="grow"><div class="name">${esc(CV.folderName(f.path))}</div><div class="sub">${esc(sub)}</div></div>${right}<span class="size-col">${esc(fmt.size(f.bytes))}</span></div>`]);
    }
    const left = computerHead(v, false) + CV.rowList("reading", "folder-list", rows, "", "folders");
    const speed = r.leftSecs > 0 ? (r.bytesTotal - r.bytes) / r.leftSecs : 0;
    let mid = lanes(v, T, {dashed: true});
    if (r.current) mid += `<div class="flight-card">${thumb(r.current, "flight-thumb")}<div class="flight-name">${esc(CV.baseName(r.current))}</div><div class="sub">${esc(CV.folderName(curDir))}</div></div>`;
    mid += `<div class="speed"><span>${esc(t("Speed"))}</span><b>${esc(fmt.speed(speed))}</b></div>`;
    const right = v.folder ? phonePane(v, T) : phoneHead(v, T);
    const frac = r.bytesTotal ? r.bytes / r.bytesTotal : 0;
    const readDirs = r.folders.filter((f) => f.doneFiles >= f.files).length;
    const pieces = [`${fmt.size(r.bytes)} / ${fmt.size(r.bytesTotal)}`, t("{a} / {b} files", {a: fmt.count(r.files), b: fmt.count(r.filesTotal)}), stalled && r.current ? r.current : t("{a} of {b} folders read", {a: fmt.count(readDirs), b: fmt.count(r.folders.length)})];
    const status = `<div class="progress-line">${bar(frac, stalled ? "amber" : "")}<b>${fmt.percent(frac)}</b></div><div class="line1${stalled ? " amber" : ""}">${esc(stalled ? t("No progress for {s} s", {s: v.stillSecs}) : t("Reading the folder"))}</div><div class="line2">${esc(pieces.join(" · "))}</div>`;
    const nav = `<div class="time-left"><span>${esc(t("Time left"))}</span><b>${r.leftSecs > 0 ? esc(fmt.dur(r.leftSecs)) : "—"}</b></div>${btn(t("Wait for the read"), "none", {main: true, disabled: true})}`;
    return {left, mid, right, status, nav};
  },

  done(v, T) {
    const run = T.run;
    const r = T.result;
    const {pending, pendingBytes, off} = ticked(T.plan);
    let mid = filePreview();
    if (!mid) {
      if (pending.length) mid = basket(v, T) + lanes(v, T);
      else {
        const dur = v.started && v.ended && v.ended > v.started ? fmt.dur((v.ended - v.started) / 1000) : "";
        const moved = r.sent + r.received;
        mid = `<div class="done-card">${icon("check-circle-solid", 56)}<div class="big">${esc(v.ended ? t("Done {time}", {time: fmt.time(v.ended)}) : t("Done"))}</div>${dur ? `<div class="sub">${esc(dur)}</div>` : ""}<div class="done-count">${esc(CV.plural(moved, "+1 file", "+{n} files"))} · ${esc(fmt.size(r.sentBytes + r.receivedBytes))}</div>${off.length && T.stillComing === 0 ? `<div class="sub">${esc(t("Sync more: tick on the left"))}</div>` : ""}</div>`;
      }
    }
    const chip = `<span class="chip calm">${esc(CV.plural(r.sent + r.received, "+1 file", "+{n} files"))}</span>`;
    const right = phonePane(v, T, chip);
    const pieces = [t("Done"), t("Nothing was deleted or moved")];
    if (r.have > 0) pieces.push(`${t("{n} already on this computer", {n: fmt.count(r.have)})} ${fmt.size(r.haveBytes)}`);
    if (r.failed > 0) pieces.push(t("{n} files failed and will be tried next time", {n: fmt.count(r.failed)}));
    const broken = T.plan ? T.plan.broken.length : 0;
    if (broken > 0) pieces.push(t("{n} broken files not sent", {n: fmt.count(broken)}));
    if (!(T.phone && T.phone.link === "Wi-Fi")) pieces.push(t("Safe to unplug"));
    // Arranged since: the board says what waits rather than "Done".
    const changes = changesWaiting(T);
    const status = renameHint() || `<div class="line1">${esc(changes && !pending.length ? changesLine(changes) : pieces.join(" · "))}</div>`;
    let nav;
    const can = T.canSync && T.phone && T.phone.state === "ready";
    if (pending.length) nav = btn(CV.plural(pending.length, "Sync 1 more folder · {size}", "Sync {n} more folders · {size}", {size: fmt.size(pendingBytes)}), "sync", {main: true, disabled: !can});
    else if (T.stillComing > 0 || changes) nav = syncButton(v, T);
    else if (off.length) nav = blockedBtn(t("Sync"), "sync", t("Tick folders to Sync more"));
    else nav = "";
    return {left: leftBoard(v, T), mid, right, status, nav};
  },

  driver(v, T) {
    const linux = v.os !== "windows";
    const mid = lanes(v, T, {red: true, plug: t("Phone not visible"), plugIcon: "warning-triangle", plugClass: "bad"});
    const right = `<header class="pane-head">${icon("apple", 22)}<div class="head-text"><h2>${esc(t("An Apple device is plugged in"))}</h2><div class="sub">${esc(t("{os} does not recognise it yet", {os: CV.osName()}))}</div></div></header><div class="card warn-card"><div class="card-title">${esc(t("{os} needs Apple’s driver first", {os: CV.osName()}))}</div><div class="sub">${esc(linux ? t("Install the usbmuxd package, then plug the iPhone in again") : t("Install Apple Devices from the Microsoft Store once, then plug in again. Android needs nothing."))}</div></div><div class="row-buttons">${linux ? "" : btn(t("Open Microsoft Store"), "store", {main: true})}${btn(t("Check again"), "recheck", {ghost: !linux, main: linux, icon: "refresh-double"})}</div>`;
    return {left: leftBoard(v, T), mid, right, status: `<div class="line1">${esc(t("Not connected"))}</div>`, nav: btn(t("Sync"), "sync", {main: true, disabled: true})};
  },

  wifi(v, T) {
    const w = S.wifi;
    let form;
    if (w.step === 1) {
      form = `<form class="wifi-form" data-form="wifi" novalidate><h2>${esc(t("Connect over Wi-Fi"))}</h2><div class="sub">${esc(t("Phone on the same Wi-Fi"))}</div><p class="help">${esc(t("Open Browser mode on the phone; the address and code show on its screen"))}</p><label class="field-label">${esc(t("Address"))}<input class="field" id="wifi-address" data-focus="wifi-address" inputmode="url" autocomplete="off" spellcheck="false" placeholder="192.168.1.20:8080" value="${esc(w.address)}"></label><label class="field-label">${esc(t("Code from the phone"))}<input class="field" id="wifi-code" data-focus="wifi-code" inputmode="numeric" maxlength="6" autocomplete="off" placeholder="${esc(t("6 digits"))}" value="${esc(w.code)}"></label>${w.error ? `<div class="field-err" role="alert">${esc(w.error)}</div>` : ""}<div class="row-buttons">${btn(t("Use the USB cable"), "wifi-close", {ghost: true})}${btn(t("Next"), "wifi-next", {main: true})}</div></form>`;
    } else {
      const kind = w.recovery ? t("Recovery Password") : t("Vault Passcode");
      form = `<form class="wifi-form" data-form="wifi" novalidate><h2>${esc(t("Connect over Wi-Fi"))}</h2><div class="sub">${esc(w.address)} · ${esc(t("Code {code}", {code: w.code}))}</div><label class="field-label">${esc(kind)}<input class="field" type="password" id="wifi-secret" data-focus="wifi-secret" autocomplete="off" value=""></label><button type="button" class="switch-line" data-act="wifi-kind" role="switch" aria-checked="${w.recovery}"><span class="switch${w.recovery ? " on" : ""}"></span><span>${esc(w.recovery ? t("Use the Vault Passcode") : t("Pattern Vault? Use the Recovery Password"))}</span></button>${w.error ? `<div class="field-err" role="alert">${esc(w.error)}</div>` : ""}<div class="row-buttons">${btn(t(w.wrong ? "Change code" : "Back"), "wifi-back", {ghost: true})}${btn(t("Connect"), "wifi-connect", {main: true, disabled: w.sending})}${w.sending ? CV.loop(14) : ""}</div></form>`;
    }
    return {left: leftBoard(v, T), mid: lanes(v, T, {dashed: true}), right: form, status: `<div class="line1">${esc(w.error || t("Not connected"))}</div>`, nav: ""};
  },

  nophone(v, T) {
    let right = `<header class="pane-head">${icon("smartphone-device", 22)}<div class="head-text"><h2>${esc(t("Phone"))}</h2><div class="sub">${esc(t("Not connected"))}</div></div></header>`;
    if (v.folder) right += spaceTank(v, T) + `<p class="note">${esc(t("Arrange Collections now, no phone needed"))}</p>`;
    else right += `<div class="card"><div class="card-title">${esc(t("Plug in your phone with a USB cable"))}</div><div class="sub">${esc(t("iPhone or Android, with Ondrel open and unlocked"))}</div></div>${btn(t("Connect over Wi-Fi instead"), "wifi-open", {ghost: true, icon: "wifi"})}`;
    const band = S.bandNow;
    const status = interruptedLine(v) || (v.folder ? (band ? `<div class="line1">${esc(band.what)}</div>` : `<div class="line1">${goLine(v, T)}</div>`) : `<div class="line1">${esc(t("Waiting for a phone"))}</div>`);
    return {left: leftBoard(v, T), mid: lanes(v, T), right, status, nav: btn(t("Plug in phone to Sync"), "sync", {main: true, disabled: true})};
  },

  nofolder(v, T) {
    return {left: dropTarget(), mid: lanes(v, T, {dashed: true}), right: phonePane(v, T), status: `<div class="line1">${esc(t("No Computer folder yet"))}</div>`, nav: blockedBtn(t("Sync"), "sync", t("Pick folders first"))};
  },

  notready(v, T) {
    const p = T.phone;
    let fix;
    if (p.platform === "android") fix = p.state === "locked" ? "Unlock the phone and choose “Transfer files”" : "Cannot open the phone";
    else fix = p.state === "not_trusted" ? "Tap “Trust” on the iPhone" : p.state === "app_missing" ? "Install Ondrel on the iPhone" : "Cannot open the iPhone";
    const right = phoneHead(v, T) + `<div class="card card-row warn-card">${icon("smartphone-device")}<div class="card-title">${esc(t(fix))}</div></div>`;
    return {left: leftBoard(v, T), mid: lanes(v, T, {plug: p.link || t("Waiting"), plugLoop: true}), right, status: `<div class="line1">${esc(t(fix))}</div>`, nav: btn(t("Sync"), "sync", {main: true, disabled: true})};
  },

  approval(v, T) {
    const p = T.phone;
    const run = T.run;
    const waiting = !!(run && run.waitingApproval);
    const wifi = p.link === "Wi-Fi";
    const known = p.platform === "ios" && !!v.phone && !waiting;
    const step = (done, text, sub) => `<li class="step${done ? " done" : ""}">${done ? icon("check", 16, 2) : '<span class="dot"></span>'}<div><div>${esc(text)}</div>${sub ? `<div class="sub">${sub}</div>` : ""}</div></li>`;
    let title;
    let sub;
    let steps;
    const allowSub = `${esc(v.computer)} · ${esc(CV.osName())} ${CV.loop(12)}`;
    if (p.platform === "android") {
      const ready = p.state === "ready";
      title = t("Tap “Allow”");
      sub = t("Once per computer. No code to type here.");
      steps = wifi ? step(false, t("Tap “Allow”"), allowSub) : step(waiting || ready, t("Open Ondrel and unlock it")) + step(ready, t("Tap “Choose export folder”"), esc(t("Settings › Transfer › USB cable, then pick Downloads › Ondrel Export, once per phone"))) + step(false, t("Tap “Allow”"), allowSub);
    } else if (known) {
      title = t("Tap “Sync” on the iPhone");
      sub = t("Sync screen stuck on the phone? Close the app and open it again.");
      steps = step(false, t("Open Ondrel and unlock it")) + step(false, t("Tap “Sync”"));
    } else {
      title = t("Tap “Allow” on the iPhone");
      sub = t("Once per computer. No code to type here.");
      steps = wifi ? step(false, t("Tap “Allow”"), allowSub) : step(waiting, t("Tap “Trust” when the iPhone asks")) + step(waiting, t("Open Ondrel and unlock it")) + step(false, t("Tap “Allow”"), allowSub);
    }
    const right = phoneHead(v, T, `<span class="chip warn">${esc(t("Waiting"))}</span>`) + `<div class="card"><div class="card-title">${esc(title)}</div><div class="sub">${esc(sub)}</div></div><ol class="steps">${steps}</ol>`;
    const mid = lanes(v, T, {plug: known ? t("Waiting") : t("Waiting to allow"), plugLoop: true});
    return {left: leftBoard(v, T), mid, right, status: `<div class="line1">${esc(known ? t("Waiting for the phone") : t("Waiting for Allow on the phone"))}</div>`, nav: btn(t("Sync"), "sync", {main: true, disabled: true})};
  },

  fast(v, T) {
    const p = T.phone;
    const plan = T.plan;
    const size = plan ? plan.toPhone.bytes + plan.toComputer.bytes : 0;
    const at = (mbs) => fmt.dur(size / (mbs * 1e6));
    const {on} = ticked(plan);
    let left = computerHead(v, false) + `<div class="folder-list" data-scroll="folders">`;
    for (const f of on) left += `<div class="folder-row"><span class="badge">${icon("media-image", 16)}</span><div class="grow"><div class="name">${esc(CV.folderName(f.path))}</div></div>${markHTML(CV.mark(T, f))}<span class="size-col">${esc(fmt.size(f.bytes))}</span></div>`;
    left += "</div>";
    const mid = `<div class="modes"><div class="sub">${esc(t("{size} takes", {size: fmt.size(size)}))}</div><div class="mode"><span>${esc(t("Normal mode"))}</span><span class="sub">~30 MB/s</span>${bar(30 / 200, "slow")}<b>${esc(at(30))}</b></div><div class="mode fast">${icon("flash", 16)}<span>${esc(t("Fast mode"))}</span><span class="sub">~200 MB/s</span>${bar(1)}<b>${esc(at(200))}</b></div></div>`;
    const chip = `<span class="chip ${p.fastSpec ? "calm" : ""}">${esc(p.fastSpec ? t("Fast mode") : t("Normal mode"))}</span>`;
    const step = (a, b, loop) => `<li class="step"><span class="dot"></span><div><div>${esc(a)}</div><div class="sub">${esc(b)}${loop ? " " + CV.loop(12) : ""}</div></div></li>`;
    const right = phoneHead(v, T, chip) + `<div class="card"><div class="card-title">${esc(t("Turn on fast mode with USB debugging"))}</div><div class="sub">${esc(t("Optional; Sync works without it"))}</div></div><ol class="steps">${step(t("Settings › About phone"), t("Tap “Build number” seven times"))}${step(t("Settings › System › Developer options"), t("Turn on “USB debugging”"))}${step(t("Tap “Allow” when the phone asks"), t("Tick “Always allow from this computer”"), !p.fastSpec)}</ol>`;
    const adbMissing = v.devices && v.devices.adbMissing;
    const line = p.fastSpec ? t("USB debugging is on") : adbMissing ? t("The first time downloads Google’s platform-tools (~10 MB)") : t("Waiting for USB debugging on the phone");
    const nav = btn(t("Sync normally"), "sync-normal", {ghost: true}) + btn(t("Use fast mode"), "sync-fast", {main: true, icon: "flash", disabled: !(p.fastSpec || adbMissing)});
    return {left, mid, right, status: `<div class="line1">${esc(line)}</div>`, nav};
  },

  ready(v, T) {
    const {on, pending, pendingBytes, rows} = ticked(T.plan);
    let mid = filePreview();
    if (!mid) {
      if (pending.length) mid = basket(v, T) + lanes(v, T);
      else if (on.length) mid = lanes(v, T);
      else mid = quickPicks(v, T, rows) + lanes(v, T);
    }
    const status = renameHint() || interruptedLine(v) || `<div class="line1">${T.busyWord ? esc(t(T.busyWord)) : goLine(v, T)}</div>`;
    void pendingBytes;
    return {left: leftBoard(v, T), mid, right: phonePane(v, T), status, nav: syncButton(v, T)};
  },
};

function renameHint() {
  return S.sel || S.renaming ? `<div class="line1">${icon("info-circle", 16)} ${esc(t("Renaming here renames the real file on this computer"))}</div>` : "";
}

function basket(v, T) {
  const {rows, pending, pendingBytes} = ticked(T.plan);
  const all = pending.length === rows.length;
  const speed = Number(CV.store.get("cv.lastSpeed")) > 0 ? Number(CV.store.get("cv.lastSpeed")) : 30e6;
  let list = "";
  if (!all) list = `<ul class="basket-list" data-scroll="basket">${pending.map((f) => `<li><span>${esc(CV.folderName(f.path))}</span><b>${esc(fmt.size(f.pendingBytes))}</b></li>`).join("")}</ul>`;
  return `<div class="basket"><div class="basket-head">${icon("upload", 18)}<span>${esc(t("Going to phone"))}</span><span class="sub">${esc(all ? t("Every folder") : CV.plural(pending.length, "1 folder", "{n} folders"))}</span></div>${list}<div class="basket-total"><span>${esc(CV.plural(pending.length, "1 folder", "{n} folders"))}</span><b>${esc(fmt.size(pendingBytes))}</b></div><div class="sub">${esc(pendingBytes / speed < 60 ? t("Under a minute") : t("About {d}", {d: fmt.dur(pendingBytes / speed)}))}</div></div>`;
}

function quickPicks(v, T, rows) {
  const bytes = rows.reduce((s, f) => s + f.bytes, 0);
  const free = phoneFree(v, T) > 0 ? phoneFree(v, T) : T.plan && T.plan.budgetBytes > 0 ? T.plan.budgetBytes : 0;
  return `<div class="quick"><div class="sub">${esc(t("To phone"))}</div><button type="button" class="quick-btn" data-act="pick-every" data-focus="pick-every">${icon("upload", 22)}<span class="grow"><span class="name">${esc(t("Send every folder"))}</span><span class="sub">${esc(CV.plural(rows.length, "1 folder", "{n} folders"))} · ${esc(fmt.size(bytes))}</span></span></button>${btn(t("Pick on the left"), "pick-self", {ghost: true, icon: "nav-arrow-left"})}${free > 0 ? `<div class="sub">${esc(t("Fits in {size} free", {size: fmt.size(free)}))}</div>` : ""}</div>`;
}

// ---- drawing ---------------------------------------------------------------

function tabsHTML(v, T) {
  const tab = (id, label, ic) => `<button type="button" role="tab" class="tab${S.tab === id ? " on" : ""}" aria-selected="${S.tab === id}" data-act="tab" data-tab="${id}" data-focus="tab:${id}">${icon(ic, 16)}<span>${esc(t(label))}</span></button>`;
  let extra = "";
  if (S.tab === "scan" && CV.scan) extra = CV.scan.tabExtra(v, T);
  if (S.tab === "backup" && CV.backup) extra = CV.backup.tabExtra(v, T);
  return `<div class="tab-list" role="tablist">${tab("sync", "Sync", "data-transfer-both")}${tab("scan", "Scan", "search")}${tab("backup", "Backup", "database-backup")}</div><div class="tab-extra">${extra}</div>`;
}

// The footer's tools; in a narrow window the middle column folds away and
// its link mark shows here instead (drawn always, shown by the style sheet).
function toolsHTML(hot, T, plug) {
  const link = `<span class="foot-link">${icon(T.phone && T.phone.link === "Wi-Fi" ? "wifi" : "usb", 16)}<span>${esc(plug || plugWord(T))}</span></span>`;
  return `<button type="button" class="btn ghost report-btn${hot ? " hot" : ""}" data-act="report-open" data-focus="report-open" aria-label="${esc(t("Report a problem"))}">${icon("chat-bubble-warning")}<span>${esc(t("Report a problem"))}</span></button>${CV.langButton(S.langMenu)}${CV.canQuit() ? quitHTML() : ""}${link}`;
}

// Where the page is the program's only face (a browser window), it can end
// the program; the program asks first while a Sync runs.
function quitHTML() {
  return `<button type="button" class="btn ghost quit-btn" data-act="quit" data-focus="quit" aria-label="${esc(t("Quit Ondrel"))}">${icon("log-out")}<span>${esc(t("Quit"))}</span></button>`;
}
let ended = false;
function drawEnded() {
  ended = true;
  clearTimeout(timer);
  $("app").innerHTML = `<main class="ended"><h2>${esc(t("Ondrel has ended"))}</h2><div class="sub">${esc(t("You can close this window"))}</div></main>`;
}

// The View with the ticks not yet in its plan drawn in; the same objects
// while there are none.
let overlaid = {view: null, picks: null, out: null};
function withPicks(v) {
  if (!v || !v.plan || !S.picks.size) return v;
  const key = [...S.picks].map(([p, x]) => p + "=" + x.on).join("\n");
  if (overlaid.view === v && overlaid.picks === key) return overlaid.out;
  const folders = v.plan.folders.map((f) => (S.picks.has(f.path) && S.picks.get(f.path).on !== !!f.picked ? {...f, picked: S.picks.get(f.path).on} : f));
  overlaid = {view: v, picks: key, out: {...v, plan: {...v.plan, folders}}};
  return overlaid.out;
}

let skeleton = false;
function build() {
  $("app").innerHTML = `<nav id="tabs" class="tabs"></nav><main id="board" class="board"><section id="left" class="pane left" aria-label="${esc(t("This computer"))}"></section><section id="mid" class="pane mid"></section><section id="right" class="pane right" aria-label="${esc(t("Phone"))}"></section></main><main id="screen" class="screen" hidden></main><div id="band" class="band-slot" aria-live="polite"></div><footer id="foot" class="foot"><div id="tools" class="foot-tools"></div><div id="status" class="foot-status" aria-live="polite"></div><div id="nav" class="foot-nav"></div></footer>`;
  skeleton = true;
}

// Draws the current state. Regions whose text did not change stay as they
// are; force also redraws a region holding the focused field (after the
// user's own key or click there).
CV.redraw = (force) => {
  const v = withPicks(S.view);
  if (!v || ended) return;
  if (!skeleton) build();
  const T = CV.terms(v);
  S.T = T;
  document.body.dataset.tab = S.tab;
  put($("tabs"), tabsHTML(v, T));
  let hot = false;
  let band = null;
  let plug = "";
  if (S.tab === "sync") {
    const which = whichScreen(v, T);
    document.body.dataset.screen = which;
    band = which === "arrange" ? null : CV.band(v, T, S);
    S.bandNow = band;
    const parts = which === "arrange" ? CV.arrange.draw(v, T) : SCREENS[which](v, T);
    if (band && band.button && !["running", "reading", "wifi"].includes(which)) parts.nav = btn(band.button.label, band.button.act, {main: true});
    $("board").hidden = false;
    $("screen").hidden = true;
    put($("left"), parts.left, force);
    put($("mid"), parts.mid, force);
    put($("right"), parts.right, force);
    put($("status"), parts.status, force);
    put($("nav"), parts.nav, force);
    document.body.classList.toggle("stalled", !!parts.stalled);
    plug = parts.plug || "";
    hot = !!band && band.kind === "unknown";
  } else {
    const mod = S.tab === "scan" ? CV.scan : CV.backup;
    document.body.dataset.screen = S.tab;
    if (S.tab === "scan") {
      band = CV.band(v, T, S);
      S.bandNow = band;
      hot = !!band && band.kind === "unknown";
    } else {
      hot = CV.backup.unknownEnd();
    }
    const parts = mod.draw(v, T);
    $("board").hidden = true;
    $("screen").hidden = false;
    put($("screen"), parts.screen);
    put($("status"), parts.status, force);
    put($("nav"), parts.nav, force);
  }
  put($("band"), CV.bandHTML(band));
  put($("tools"), toolsHTML(hot, T, plug));
  CV.keys.regain();
  document.body.dataset.drawn = "yes";
};

// A language change draws everything again.
function redrawAll() {
  for (const id of ["tabs", "left", "mid", "right", "screen", "band", "tools", "status", "nav"]) if ($(id)) $(id)._html = undefined;
  if (skeleton) {
    $("left").setAttribute("aria-label", t("This computer"));
    $("right").setAttribute("aria-label", t("Phone"));
  }
  CV.redraw();
  if (CV.report) CV.report.redraw();
  if (CV.redrawBrowse) CV.redrawBrowse();
}
CV.redrawAll = redrawAll;

// ---- actions ---------------------------------------------------------------

function allPaths() {
  return CV.folderRows(S.view.plan).map((f) => f.path);
}

// Ticks show at once; the calls go out one after another, in the order made.
// One folder's tick is its own call (one), a list's is one call for all.
let ticking = Promise.resolve();
function tick(paths, on, one = false) {
  const marks = paths.map((path) => {
    const mark = {on, after: Infinity};
    S.picks.set(path, mark);
    return [path, mark];
  });
  CV.redraw(true);
  const sent = ticking.then(async () => {
    const r = await (one ? CV.call("Pick", paths[0], on) : CV.call("PickAll", paths, on));
    for (const [path, mark] of marks) {
      if (!r.ok && S.picks.get(path) === mark) S.picks.delete(path);
      mark.after = CV.asked + 1;
    }
    if (!r.ok) CV.redraw();
  });
  ticking = sent;
  return sent;
}

// A tick box pressed: the folder's, or the list's own for all of them.
async function pressTick(el) {
  const T = S.T;
  const plan = T && T.plan;
  if (!plan) return;
  if (el.dataset.act === "pick-all") {
    const rows = CV.folderRows(plan);
    const all = rows.length > 0 && rows.every((f) => f.picked);
    await tick(allPaths(), !all);
  } else {
    const f = plan.folders.find((x) => x.path === el.dataset.path);
    if (f) await tick([f.path], !f.picked, true);
  }
  poll();
}

async function pressSync() {
  S.tab = "sync";
  const T = CV.terms(S.view);
  const p = T.phone;
  if (!p) return;
  const lastDone = T.result && T.result.state === "done";
  if (p.platform === "android" && !p.spec.startsWith("adb:") && !lastDone && !S.fastOffer) {
    S.fastOffer = true;
    return;
  }
  S.fastOffer = false;
  await CV.call("StartSync", p.spec);
}
CV.pressSync = pressSync;

async function openFolder(path) {
  if (S.open.has(path)) {
    S.open.delete(path);
    return;
  }
  S.open.add(path);
  CV.redraw();
  try {
    S.files[path] = (await ondrel.Files(path)) || [];
  } catch {
    S.files[path] = [];
  }
}

function step(by) {
  const s = selected();
  if (!s) return;
  S.sel = s.list[(s.i + by + s.list.length) % s.list.length].rel;
  S.renaming = "";
  S.renameErr = "";
}

async function saveRename() {
  const s = selected();
  const input = $("rename-field");
  if (!s || !input) return;
  const dot = s.e.name.lastIndexOf(".");
  const ext = dot > 0 ? s.e.name.slice(dot) : "";
  const stem = input.value.trim();
  const name = stem + ext;
  if (!stem || name === s.e.name) {
    S.renaming = "";
    S.renameErr = "";
    S.renameValue = null;
    input.blur();
    return;
  }
  try {
    const rel = await ondrel.RenameFile(s.e.rel, name);
    s.e.rel = rel;
    s.e.name = CV.baseName(rel);
    s.list.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    S.sel = rel;
    S.renaming = "";
    S.renameErr = "";
    S.renameValue = null;
    input.blur();
  } catch (e) {
    S.renameValue = input.value;
    S.renameErr = /is not available$/.test(e.message) ? t("That name cannot be used") : CV.plain(e.message).words;
  }
}

async function wifiAct(act) {
  const w = S.wifi;
  const read = () => {
    if ($("wifi-address")) w.address = $("wifi-address").value.trim();
    if ($("wifi-code")) w.code = $("wifi-code").value.trim();
  };
  switch (act) {
    case "wifi-open":
      S.wifi = {step: 1, address: "", code: "", recovery: false, error: "", sending: false};
      return;
    case "wifi-close":
      S.wifi = null;
      return;
    case "wifi-next":
      read();
      if (!w.address) w.error = t("Enter the address shown on the phone");
      else if (!/^\d{6}$/.test(w.code)) w.error = t("The code is 6 digits");
      else {
        w.error = "";
        w.step = 2;
      }
      return;
    case "wifi-back":
      w.step = 1;
      w.error = "";
      w.wrong = false;
      setTimeout(() => $("wifi-code") && $("wifi-code").select(), 0);
      return;
    case "wifi-kind":
      w.recovery = !w.recovery;
      return;
    case "wifi-connect": {
      const secret = $("wifi-secret") ? $("wifi-secret").value : "";
      if (!secret) return;
      w.sending = true;
      CV.redraw();
      const r = await CV.call("ConnectWiFi", w.address, w.code, secret, w.recovery);
      w.sending = false;
      const answer = r.ok ? r.value : null;
      const kindName = (rec) => t(rec ? "Recovery Password" : "Vault Passcode");
      if (answer === "") {
        S.wifi = null;
      } else if (typeof answer === "string" && answer.startsWith("wrong:")) {
        // The phone checks the code and the secret together and cannot tell
        // which one was wrong: say both, and keep the code for a second look.
        const n = Number(answer.slice(6));
        // Kept as words to look up, so a change of language redraws it too.
        const rec = w.recovery;
        w.error = {toString: () => (n === 1 ? t("Wrong code or {kind}. 1 try left", {kind: kindName(rec)}) : t("Wrong code or {kind}. {n} tries left", {kind: kindName(rec), n: fmt.count(n)}))};
        w.wrong = true;
      } else if (answer === "other_kind") {
        w.recovery = !w.recovery;
        w.error = t("This Vault opens with the {kind}", {kind: kindName(w.recovery)});
      } else if (answer === "ended") {
        w.step = 1;
        w.code = "";
        w.error = t("Browser mode ended. Open it again on the phone and enter a new code.");
      } else {
        w.step = 1;
        w.error = t("Could not reach the phone. Check the address and that both are on the same Wi-Fi.");
      }
      $("right")._html = undefined;
      return;
    }
  }
}

// Every button's action, by its data-act. run(el) does it and gives true
// when the page should ask for a View at once. An action waits its turn
// while another's call is in flight (a click meanwhile is dropped) unless it
// acts now; after it the page is drawn again, unless it draws itself.
// Arrange, Scan, Backup and the report form add theirs at start.
const ACTIONS = {};
function actions(table, how = {}) {
  for (const [name, run] of Object.entries(table)) ACTIONS[name] = {run, ...how};
}
const now = {now: true};
const drawsItself = {now: true, draws: true};

actions({
  async tab(el) {
    S.tab = el.dataset.tab;
    if (S.tab === "backup" && CV.backup) await CV.backup.reload();
    return true;
  },
  async arrange() {
    S.sel = "";
    S.renaming = "";
    await CV.arrange.open();
    return true;
  },
  async "pick-folder"() {
    await CV.chooseFolder("PickFolder", "SetFolder", "Choose Computer folder");
    return true;
  },
  async store() {
    await CV.call("OpenStore");
    return true;
  },
  async recheck() {
    await CV.call("Recheck");
    return true;
  },
  async stop() {
    await CV.call("StopSync");
    return true;
  },
  async "pick-every"() {
    await tick(allPaths(), true);
    return true;
  },
  "pick-self"() {
    S.highlightPick = Date.now() + 1200;
    const list = document.querySelector(".folder-list");
    if (list) list.scrollTop = 0;
    $("left")._html = undefined;
    setTimeout(() => {
      $("left")._html = undefined;
      CV.redraw();
    }, 1250);
    return false;
  },
  async "folder-open"(el) {
    await openFolder(el.dataset.path);
    return false;
  },
  file(el) {
    if (S.renaming === el.dataset.rel) return false;
    S.sel = el.dataset.rel;
    S.renaming = "";
    S.renameErr = "";
    return false;
  },
  "file-close"() {
    S.sel = "";
    S.renaming = "";
    S.renameErr = "";
    return false;
  },
  "file-prev"() {
    step(-1);
    return false;
  },
  "file-next"() {
    step(1);
    return false;
  },
  rename() {
    S.renaming = S.sel;
    S.renameErr = "";
    S.renameValue = null;
    setTimeout(() => $("rename-field") && $("rename-field").select(), 0);
    return false;
  },
  async open(el) {
    await CV.call("OpenFile", el.dataset.rel);
    return false;
  },
  async sync() {
    await pressSync();
    return true;
  },
  async "sync-normal"() {
    S.fastOffer = false;
    if (S.T.phone) await CV.call("StartSync", S.T.phone.spec);
    return true;
  },
  async "sync-fast"() {
    const p = S.T.phone;
    if (p && p.fastSpec) {
      S.fastOffer = false;
      await CV.call("StartSync", p.fastSpec);
    } else {
      await CV.call("EnableFast");
    }
    return true;
  },
});
ACTIONS.quit = {
  async run() {
    const r = await CV.call("Quit");
    if (r.ok && r.value === true) {
      drawEnded();
      window.close();
    }
    return false;
  },
};
for (const name of ["wifi-open", "wifi-close", "wifi-next", "wifi-back", "wifi-kind", "wifi-connect"]) {
  ACTIONS[name] = {
    async run() {
      await wifiAct(name);
      return false;
    },
  };
}

// Close buttons act at once, even while another click is in flight.
actions(
  {
    "close-act"() {
      S.actErr = null;
    },
    "close-unread"() {
      S.closedUnread = CV.unreadKey(CV.unreadFiles(S.view.plan));
    },
    "close-viewerr"() {
      S.closedViewErr = S.view.error;
      ondrel.DismissError().catch(() => {});
    },
    "close-end"() {
      if (S.T && S.T.result) S.closedEnd = CV.endKey(S.view, S.T.result);
    },
    "close-rename-err"() {
      S.renameErr = "";
    },
    "lang-menu"() {
      S.langMenu = !S.langMenu;
    },
  },
  now,
);
actions(
  {
    // A tick never waits for another click's call.
    pick: pressTick,
    "pick-all": pressTick,
    lang(el) {
      S.langMenu = false;
      CV.setLangPick(el.dataset.lang, true);
      redrawAll();
    },
  },
  drawsItself,
);

// The screens' own actions: Arrange, Scan and Backup wait their turn and ask
// for a View after (unless they give false); the report form's act at once
// and draw their own dialog.
function addScreenActions() {
  for (const mod of [CV.arrange, CV.scan, CV.backup]) {
    if (!mod || !mod.acts) continue;
    for (const [name, fn] of Object.entries(mod.acts)) ACTIONS[name] = {run: async (el) => (await fn(el)) !== false};
  }
  if (CV.report) actions(CV.report.acts, drawsItself);
}

document.addEventListener("click", async (e) => {
  const el = e.target.closest("[data-act]");
  if (S.langMenu && !(el && (el.dataset.act === "lang" || el.dataset.act === "lang-menu"))) {
    S.langMenu = false;
    CV.redraw();
  }
  if (!el || el.disabled) return;
  const act = el.dataset.act;
  const a = ACTIONS[act] || {run: () => false};
  if (a.now) {
    await a.run(el);
    if (!a.draws) CV.redraw();
    return;
  }
  if (S.busy) return;
  S.busy = true;
  let again = false;
  try {
    again = await a.run(el);
  } catch (err) {
    console.error(act, err);
  } finally {
    S.busy = false;
  }
  CV.redraw(true);
  if (again) poll();
});

document.addEventListener("dblclick", (e) => {
  const row = e.target.closest(".file-row");
  if (!row) return;
  S.sel = row.dataset.rel;
  S.renaming = row.dataset.rel;
  S.renameErr = "";
  S.renameValue = null;
  CV.redraw();
  setTimeout(() => $("rename-field") && $("rename-field").select(), 0);
});

// After a file's rename ends from the keyboard, the keyboard goes back to its row.
const backToFile = () => CV.keys.focusOn("file:" + S.sel, $("left"));

document.addEventListener("keydown", async (e) => {
  const id = e.target && e.target.id;
  if (e.key === "Escape") {
    if (CV.report && CV.report.escape()) return;
    if (S.langMenu) S.langMenu = false;
    else if (S.renaming) {
      S.renaming = "";
      S.renameErr = "";
      S.renameValue = null;
      if (id === "rename-field") {
        CV.redraw(true);
        backToFile();
        return;
      }
    } else if (S.wifi) S.wifi = null;
    else if (S.arranging && CV.arrange.escape()) {
      // handled there
    } else if (S.sel) S.sel = "";
    else return;
    CV.redraw(true);
    return;
  }
  if (e.key === "Enter") {
    if (id === "rename-field") {
      e.preventDefault();
      await saveRename();
      CV.redraw(true);
      if (!S.renaming) backToFile();
    } else if (id === "wifi-address" || id === "wifi-code") {
      e.preventDefault();
      await wifiAct("wifi-next");
      CV.redraw(true);
    } else if (id === "wifi-secret") {
      e.preventDefault();
      await wifiAct("wifi-connect");
      CV.redraw(true);
      poll();
    }
    return;
  }
  if (e.key === "F2" && !S.renaming && !S.arranging) {
    // F2 renames the file the keyboard is on, else the selected one.
    const row = e.target.closest && e.target.closest(".file-row");
    if (row) S.sel = row.dataset.rel;
    if (!S.sel) return;
    e.preventDefault();
    S.renaming = S.sel;
    S.renameErr = "";
    S.renameValue = null;
    CV.redraw();
    setTimeout(() => $("rename-field") && $("rename-field").select(), 0);
  }
});

// What media teach the page: what cannot be shown, video lengths, picture sizes.
let mediaDraw = 0;
function mediaRedraw() {
  if (mediaDraw) return;
  mediaDraw = requestAnimationFrame(() => {
    mediaDraw = 0;
    CV.redraw();
  });
}
document.addEventListener(
  "error",
  (e) => {
    const el = e.target;
    if (!(el instanceof HTMLImageElement || el instanceof HTMLVideoElement)) return;
    const src = el.getAttribute("src");
    if (!src || !src.startsWith("/local/") || S.badMedia.has(src)) return;
    S.badMedia.add(src);
    mediaRedraw();
  },
  true,
);
document.addEventListener(
  "loadedmetadata",
  (e) => {
    const el = e.target;
    const rel = el.dataset && el.dataset.rel;
    if (!rel || !(el instanceof HTMLVideoElement)) return;
    let changed = false;
    if (isFinite(el.duration) && S.videoLen[rel] !== el.duration) {
      S.videoLen[rel] = el.duration;
      changed = true;
    }
    if (el.videoWidth && !S.picSize[rel]) {
      S.picSize[rel] = el.videoWidth + " × " + el.videoHeight;
      changed = true;
    }
    if (changed) mediaRedraw();
  },
  true,
);
document.addEventListener(
  "load",
  (e) => {
    const el = e.target;
    if (!(el instanceof HTMLImageElement) || !el.classList.contains("preview-media")) return;
    const rel = el.dataset.rel;
    if (rel && !S.picSize[rel] && el.naturalWidth) {
      S.picSize[rel] = el.naturalWidth + " × " + el.naturalHeight;
      mediaRedraw();
    }
  },
  true,
);

// A browser must not open files dropped on the page; the window's shell
// takes them (a folder dropped on the drop target becomes the Computer folder).
for (const type of ["dragover", "drop"]) {
  document.addEventListener(type, (e) => {
    if (e.dataTransfer && Array.from(e.dataTransfer.types || []).includes("Files")) e.preventDefault();
  });
}

document.addEventListener("DOMContentLoaded", async () => {
  await CV.initLang();
  await Promise.all([CV.nativeDialogs(), CV.shellAbilities()]);
  // The plan follows the folder: planned afresh on every load, and whenever
  // the page comes back into view (the user may have changed the folder).
  ondrel.Replan().catch(() => {});
  let away = false;
  window.addEventListener("blur", () => (away = true));
  window.addEventListener("focus", () => {
    if (!away) return;
    away = false;
    ondrel.Replan().then(poll, () => {});
  });
  if (CV.arrange) CV.arrange.init();
  addScreenActions();
  poll();
});
})();
