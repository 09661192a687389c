// SPDX-License-Identifier: LicenseRef-proprietary
// Arrange: making, renaming, nesting, styling and locking Collections on the
// computer, and filling them with files. Each change is a bound call made
// directly; its error shows in this screen's footer and the list is loaded
// again after every change, failed or not.
"use strict";
// Each script keeps its own names to itself; what it shares hangs on CV.
(() => {

const A = {
  rows: [],
  sel: "",
  sheet: null, // {path, name, icon, colour, lock}
  renaming: "",
  renameValue: "",
  folded: new Set(),
  tags: {},
  drag: "",
  target: null, // {path, count}
  dropCard: null, // {count, first, from}
  dropped: false,
  line: "",
  error: "",
  making: null, // the NewCollection call of a row being made
};

// The path of a Collection's row while its folder is being made.
const MAKING = "\u0000making";

function rowOf(path) {
  return A.rows.find((r) => r.path === path) || null;
}
function parentOf(path) {
  const i = path.lastIndexOf("/");
  return i < 0 ? "." : path.slice(0, i);
}
// The path of names of a Collection, for people.
function namesOf(path) {
  if (!path || path === ".") return "";
  const parts = path.split("/");
  const names = [];
  for (let i = 1; i <= parts.length; i++) {
    const r = rowOf(parts.slice(0, i).join("/"));
    names.push(r ? r.name : parts[i - 1]);
  }
  return names.join(" › ");
}
// Where a row of this path goes in the list: the folders' order, each
// level by name, a folder before what it holds.
function placeOf(path) {
  const at = path.split("/");
  const before = (row) => {
    const other = row.path.split("/");
    for (let i = 0; i < Math.min(at.length, other.length); i++) if (at[i] !== other[i]) return at[i] < other[i];
    return at.length < other.length;
  };
  const i = A.rows.findIndex(before);
  return i < 0 ? A.rows.length : i;
}
function inside(path, root) {
  return path === root || path.startsWith(root + "/");
}
function hiddenByFold(path) {
  for (const f of A.folded) if (path.startsWith(f + "/")) return true;
  return false;
}
// Moves tags and selection along when a Collection's path changes.
function follow(from, to) {
  if (!to || from === to) return;
  const tags = {};
  for (const [p, tag] of Object.entries(A.tags)) tags[inside(p, from) ? to + p.slice(from.length) : p] = tag;
  A.tags = tags;
  const folded = new Set();
  for (const p of A.folded) folded.add(inside(p, from) ? to + p.slice(from.length) : p);
  A.folded = folded;
  if (A.sel && inside(A.sel, from)) A.sel = to + A.sel.slice(from.length);
  if (A.sheet && inside(A.sheet.path, from)) A.sheet.path = to + A.sheet.path.slice(from.length);
}

async function reload() {
  try {
    A.rows = (await ondrel.Collections()) || [];
  } catch (e) {
    A.error = e.message;
  }
  if (A.sel && !rowOf(A.sel)) {
    A.sel = "";
    A.sheet = null;
  }
}

// One Collection change, called directly; reloads however it went.
async function change(op, ...args) {
  let out = null;
  try {
    out = await ondrel[op](...args);
    A.error = "";
  } catch (e) {
    A.error = e.message;
  }
  await reload();
  return out;
}

function treeHTML(v) {
  if (!A.rows.length) return `<div class="tree" data-drop-tree="." data-scroll="tree"><div class="empty">${esc(t("No Collections yet"))}</div></div>`;
  const rows = [];
  for (const r of A.rows) {
    if (hiddenByFold(r.path)) continue;
    const depth = r.path.split("/").length - 1;
    const folded = A.folded.has(r.path);
    const sel = A.sel === r.path;
    const fold = r.collections > 0 ? `<button type="button" class="icon-btn fold" tabindex="-1" data-act="arr-fold" data-path="${esc(r.path)}" aria-label="${esc(t(folded ? "Unfold" : "Fold"))}" aria-expanded="${!folded}">${CV.icon(folded ? "nav-arrow-right" : "nav-arrow-down", 14)}</button>` : `<span class="fold"></span>`;
    const lock = r.locked || r.lockOnPhone ? `<span class="lock" title="${esc(t("Locked"))}">${CV.icon("lock", 14)}</span>` : "";
    const hover = A.target && A.target.path === r.path;
    const tag = hover && A.target.count ? CV.plural(A.target.count, "+1 file", "+{n} files") : A.tags[r.path] || "";
    let name;
    if (A.renaming === r.path) {
      name = `<input class="field tree-rename" id="arr-rename" data-focus="arr-rename" value="${esc(A.renameValue)}" aria-label="${esc(t("Rename"))}" spellcheck="false">`;
    } else {
      name = `<span class="name">${esc(r.name)}</span>`;
    }
    rows.push([r.path, `<div class="tree-row${sel ? " sel" : ""}${hover ? " drop-on" : ""}${A.drag && inside(r.path, A.drag) ? " dim" : ""}" role="treeitem" aria-selected="${sel}" data-depth="${depth}" data-level="${depth + 1}" data-path="${esc(r.path)}" draggable="${A.renaming === r.path ? "false" : "true"}">${fold}<button type="button" class="tree-pick" data-stop tabindex="-1" data-act="arr-select" data-path="${esc(r.path)}" data-focus="arr-select:${esc(r.path)}">${CV.collBadge(r.icon, r.color, 16)}${A.renaming === r.path ? "" : name}${lock}${tag ? `<span class="tag">${esc(tag)}</span>` : ""}<span class="size-col">${esc(CV.fmt.size(r.bytes))}</span></button>${A.renaming === r.path ? name : ""}</div>`]);
  }
  return CV.rowList("tree", "tree", rows, ` role="tree" data-drop-tree="." data-rove`);
}

function sheetHTML(v) {
  const r = rowOf(A.sheet.path);
  if (!r) return "";
  const s = A.sheet;
  const counts = [CV.plural(r.collections, "1 Collection", "{n} Collections"), CV.plural(r.files, "1 item", "{n} items")].join(" · ");
  const icons = CV.COLLECTION_ICONS.map((name) => `<button type="button" class="icon-cell${CV.collIcon(s.icon) === name ? " on" : ""}" data-act="arr-icon" data-icon="${name}" aria-label="${esc(name)}" aria-pressed="${CV.collIcon(s.icon) === name}" title="${esc(name)}">${CV.icon(name, 20)}</button>`).join("");
  const colourName = (CV.COLLECTION_COLOURS.find(([, c]) => c.toLowerCase() === CV.collColour(s.colour).toLowerCase()) || [""])[0];
  const swatches = CV.COLLECTION_COLOURS.map(([n, c]) => `<button type="button" class="swatch${CV.collColour(s.colour).toLowerCase() === c.toLowerCase() ? " on" : ""}" data-act="arr-colour" data-colour="${c}" data-c="${c}" aria-label="${esc(t(n))}" title="${esc(t(n))}"></button>`).join("");
  const phoneLocked = r.locked;
  const lock = phoneLocked
    ? `<div class="switch-line disabled" role="switch" aria-checked="true" aria-disabled="true"><span class="switch on"></span><span>${esc(t("Lock this Collection"))}</span></div><div class="sub">${esc(t("Locked on the phone. Unlock it there."))}</div>`
    : `<button type="button" class="switch-line" data-act="arr-lock" role="switch" aria-checked="${s.lock}"><span class="switch${s.lock ? " on" : ""}"></span><span>${esc(t("Lock this Collection"))}</span></button><div class="sub">${esc(t("Set a PIN on the phone at the first Sync"))}</div>`;
  return `<div class="sheet" role="dialog" aria-label="${esc(r.name)}"><div class="sheet-head">${CV.collBadge(s.icon, s.colour, 22)}<div class="grow"><h2>${esc(r.name)}</h2><div class="sub">${esc(counts)}</div></div>${CV.btn(t("Save"), "arr-save", {main: true})}<button type="button" class="icon-btn" data-act="arr-sheet-close" aria-label="${esc(t("Close"))}">${CV.icon("xmark")}</button></div><label class="field-label">${esc(t("Name"))}<input class="field" id="arr-sheet-name" data-focus="arr-sheet-name" value="${esc(s.name)}" spellcheck="false"></label><div class="field-label">${esc(t("Icon"))}</div><div class="icon-grid" data-scroll="icons">${icons}</div><div class="field-label">${esc(t("Colour"))} <span class="sub">${esc(t(colourName))}</span></div><div class="swatches">${swatches}</div>${lock}</div>`;
}

function previewHTML(v, T) {
  const tops = A.rows.filter((r) => !r.path.includes("/") && (r.picked || r.onPhone));
  const ids = new Set(A.rows.map((r) => r.id).filter(Boolean));
  const phoneOnly = T.phoneColls.filter((c) => !c.parentId && !ids.has(c.id));
  let html = `<header class="pane-head">${CV.icon("smartphone-device", 22)}<div class="head-text"><h2>${esc(t("This is what the phone will show"))}</h2><div class="sub">${esc(t("After the next Sync"))}</div></div></header>`;
  if (!tops.length && !phoneOnly.length) return html + `<div class="empty">${esc(t("No Collections going to the phone yet"))}</div>`;
  const largest = Math.max(1, ...tops.map((r) => r.bytes));
  html += `<div class="phone-cards" data-scroll="cards">`;
  for (const r of tops) {
    const sub = r.locked || r.lockOnPhone ? t("Locked") : [CV.plural(r.collections, "1 Collection", "{n} Collections"), CV.plural(r.files, "1 item", "{n} items")].join(" · ");
    html += `<div class="phone-card">${CV.collBadge(r.icon, r.color, 20)}<div class="grow"><div class="name">${esc(r.name)}</div><div class="sub">${esc(sub)}</div>${CV.bar(r.bytes / largest)}</div><span class="size-col">${esc(CV.fmt.size(r.bytes))}</span></div>`;
  }
  for (const c of phoneOnly) html += `<div class="phone-card only">${CV.collBadge(c.icon, c.color, 20)}<div class="grow"><div class="name">${esc(c.name)}</div>${c.locked ? `<div class="sub">${esc(t("Locked"))}</div>` : ""}</div></div>`;
  return html + "</div>";
}

function dropCardHTML() {
  const c = A.dropCard;
  if (!c) return "";
  const first = c.count > 1 ? t("{name} and {n} more files", {name: c.first, n: CV.fmt.count(c.count - 1)}) : c.first;
  return `<div class="card card-row drop-card">${CV.loop(14)}<div class="grow"><div class="card-title">${esc(t("{n} files", {n: CV.fmt.count(c.count)}))}</div><div class="sub">${esc(first)}</div><div class="sub">${esc(t("From"))}\u00a0${esc(c.manager)} · ${esc(c.from)}</div></div></div>`;
}

let last = null;
function draw(v, T) {
  if (last && (A.drag || A.renaming)) return last;
  const top = A.rows.filter((r) => !r.path.includes("/"));
  const total = top.reduce((s, r) => s + r.bytes, 0);
  const noPhone = !(v.devices && v.devices.phones.length);
  let left = `<header class="pane-head">${CV.osMark(v.os)}<div class="head-text"><h2>${esc(t("This computer · {name}", {name: v.computer}))}</h2><div class="sub">${esc(v.folder)} · ${esc(CV.fmt.size(total))}</div></div>${noPhone ? `<span class="chip">${esc(t("No phone connected"))}</span>` : ""}${CV.btn(t("Done"), "arr-done", {main: true})}</header>`;
  left += `<div class="arr-tools">${CV.btn(t("New Collection"), "arr-new", {ghost: true, icon: "folder-plus"})}${CV.btn(t("Rename"), "arr-rename", {ghost: true, icon: "edit-pencil", disabled: !A.sel})}${CV.btn(t("Add files"), "arr-add", {ghost: true, icon: "page-plus"})}</div>`;
  left += dropCardHTML() + treeHTML(v);
  left += `<p class="note">${esc(t(A.dropped ? "Dropped files are copied into the Computer folder; the originals stay where they are" : "Arranging here renames and moves real folders on this computer"))}</p>`;
  const mid = `<div class="lanes"><div class="lane dashed">${CV.icon("arrow-right", 16)}<span>${esc(t("To phone"))}</span><b></b></div><div class="plug">${CV.icon("folder", 20)}<span>${esc(t("Arrange on the computer first"))}</span></div><div class="lane dashed">${CV.icon("arrow-left", 16)}<span>${esc(t("To computer"))}</span><b></b></div></div>`;
  const right = A.sheet && rowOf(A.sheet.path) ? sheetHTML(v) : previewHTML(v, T);
  const act = CV.app.actErr;
  let status;
  if (A.renaming) status = `<div class="line1">${esc(t("Enter to save the name"))} · <b>${esc(A.renameValue)}</b></div>`;
  else if (A.error) status = `<div class="line1 bad-text" role="alert">${esc(A.error)}</div>`;
  else if (act) status = `<div class="line1 bad-text" role="alert">${esc(CV.plain(act.raw).words)} <span class="sub">${esc(CV.plain(act.raw).raw)}</span><button type="button" class="icon-btn" data-act="close-act" aria-label="${esc(t("Close"))}">${CV.icon("xmark", 14)}</button></div>`;
  else status = `<div class="line1">${esc(A.line)}</div>`;
  const ready = T.phone && T.phone.state === "ready" && !v.syncing;
  const nav = CV.btn(t("Sync"), "arr-sync", {main: true, disabled: !ready});
  last = {left, mid, right, status, nav};
  return last;
}

function startRename(path) {
  const r = rowOf(path);
  if (!r) return;
  A.sel = path;
  A.renaming = path;
  A.renameValue = r.name;
  last = null;
  CV.redraw();
  const f = document.getElementById("arr-rename");
  if (f) {
    f.focus();
    f.select();
  }
}

// Escape: the name typed is dropped and the keyboard goes back to the row
// (the field, losing the focus, finds nothing left to save).
function cancelRename() {
  const path = A.renaming;
  A.renaming = "";
  last = null;
  CV.keys.focusOn("arr-select:" + path, document.getElementById("left"));
  CV.redraw();
}

let saving = false;
// Enter saves and keeps the keyboard on the row (refocus); leaving the field saves only.
async function saveRename(refocus) {
  if (!A.renaming || saving) return;
  // A name given before its folder is made and ticked waits for that.
  if (A.making) {
    saving = true;
    await A.making;
    saving = false;
    if (!A.renaming || A.renaming === MAKING) return;
  }
  const path = A.renaming;
  const r = rowOf(path);
  const name = A.renameValue.trim();
  A.renaming = "";
  last = null;
  // The field goes; a region holding the focused field would not be redrawn.
  const field = document.getElementById("arr-rename");
  if (field) field.blur();
  let now = path;
  if (r && name && name !== r.name) {
    saving = true;
    const out = await change("RenameCollection", path, name);
    saving = false;
    if (out) {
      follow(path, out.path);
      now = out.path;
      A.line = t("Renamed to {name}", {name: out.name});
    }
  }
  CV.redraw();
  if (refocus) CV.keys.focusOn("arr-select:" + now, document.getElementById("left"));
}

async function saveSheet() {
  const s = A.sheet;
  const r = rowOf(s.path);
  if (!r) return;
  let path = s.path;
  let name = r.name;
  const newName = s.name.trim();
  if (newName && newName !== r.name) {
    const out = await change("RenameCollection", path, newName);
    if (!out) return;
    follow(path, out.path);
    path = out.path;
    name = out.name;
  }
  const iconChanged = (s.icon || "") !== (r.icon || "");
  const colourChanged = (s.colour || "") !== (r.color || "");
  if (iconChanged || colourChanged) {
    const out = await change("StyleCollection", path, iconChanged ? s.icon : "", colourChanged ? s.colour : "");
    if (!out) return;
  }
  if (s.lock !== r.lockOnPhone && !r.locked) {
    const out = await change("LockCollection", path, s.lock);
    if (!out) return;
  }
  A.line = t("Saved {name}", {name});
  closeSheet();
}

// The side sheet closes; a keyboard inside it goes back to the sheet's row.
function closeSheet() {
  const path = A.sheet ? A.sheet.path : "";
  const a = document.activeElement;
  A.sheet = null;
  A.sel = "";
  last = null;
  if (path && a && a.closest && a.closest(".sheet")) CV.keys.focusOn("arr-select:" + path, document.getElementById("left"));
}

async function move(from, into) {
  if (inside(into, from) || parentOf(from) === into) return;
  const r = rowOf(from);
  const out = await change("MoveCollection", from, into);
  if (out && out.path !== from) {
    follow(from, out.path);
    A.line = t("Put {name} in {to}", {name: r ? r.name : out.name, to: into === "." ? t("the top level") : namesOf(into)});
  }
}

// Files dropped from the file manager onto a row (or the tree's empty space).
async function addDropped(paths, to) {
  const first = CV.baseName(paths[0]);
  A.dropCard = {count: paths.length, first, from: shortFolder(paths[0]), manager: CV.app.view && CV.app.view.os === "windows" ? t("Explorer") : t("Files")};
  last = null;
  CV.redraw();
  let added = null;
  try {
    added = await ondrel.Add(paths, to);
    A.error = "";
  } catch (e) {
    A.error = e.message;
  }
  A.dropCard = null;
  A.dropped = true;
  if (added) {
    const n = added.files;
    if (to !== ".") A.tags[to] = t("+{n} files", {n: CV.fmt.count(n)});
    A.line = t("Put {files} · {size} in {to}", {files: CV.files(n), size: CV.fmt.size(added.bytes), to: to === "." ? t("Computer folder") : namesOf(to)});
  }
  await reload();
  last = null;
  CV.redraw();
  CV.poll();
}

// The folder a dropped file came from, shortened for the card: the user's
// home folder as "~", a long path as "…" and its last two folders.
function shortFolder(path) {
  let dir = String(path).replace(/[\\/][^\\/]*$/, "");
  dir = dir.replace(/^(\/home\/[^/]+|\/root|\/Users\/[^/]+|[A-Za-z]:\\Users\\[^\\]+)(?=$|[\\/])/, "~");
  if (dir.length > 40) {
    const parts = dir.split(/[\\/]/).filter(Boolean);
    if (parts.length > 2) dir = "…/" + parts.slice(-2).join("/");
  }
  return dir;
}
CV.shortFolder = shortFolder;

function dropPathAt(el) {
  const row = el && el.closest ? el.closest(".tree-row") : null;
  if (row) return row.dataset.path;
  return el && el.closest && el.closest("[data-drop-tree]") ? "." : null;
}

const acts = {
  async "arr-done"() {
    close();
    await CV.call("Replan");
  },
  async "arr-sync"() {
    close();
    await CV.call("Replan");
    await CV.pressSync();
  },
  async "arr-new"() {
    // The row shows at once in its place with its name field; the folder is
    // made behind it, and the row takes the folder's path when it is there.
    const name = t("New Collection");
    const making = ondrel.NewCollection(".", name).then(
      (made) => ({made}),
      (e) => ({error: e.message}),
    );
    const row = {path: MAKING, id: "", name, icon: "", color: "", picked: true, onPhone: false, locked: false, lockOnPhone: false, collections: 0, files: 0, bytes: 0};
    A.rows.splice(placeOf(name), 0, row);
    // A name given meanwhile waits until the folder is made and ticked.
    let ready = null;
    A.making = new Promise((resolve) => (ready = resolve));
    A.sheet = null;
    startRename(MAKING);
    const {made, error} = await making;
    A.rows = A.rows.filter((r) => r !== row);
    if (error) {
      A.error = error;
      A.making = null;
      ready();
      if (A.renaming === MAKING) cancelRename();
      await reload();
      return;
    }
    A.error = "";
    if (!rowOf(made.path)) A.rows.splice(placeOf(made.path), 0, made);
    A.tags[made.path] = t("New");
    if (A.renaming === MAKING) A.renaming = made.path;
    if (A.sel === MAKING) A.sel = made.path;
    await CV.call("Pick", made.path, true);
    A.making = null;
    ready();
    if (!A.renaming) last = null;
  },
  "arr-rename"() {
    if (A.sel) startRename(A.sel);
    return false;
  },
  async "arr-add"() {
    const r = await CV.chooseFiles(A.sel || ".");
    if (r.ok && r.value && r.value.files) {
      A.line = t("Put {files} · {size} in {to}", {files: CV.files(r.value.files), size: CV.fmt.size(r.value.bytes), to: A.sel ? namesOf(A.sel) : t("Computer folder")});
      await reload();
    }
  },
  "arr-select"(el) {
    const path = el.dataset.path;
    if (A.renaming) return false;
    if (A.sel === path) {
      A.sel = "";
      A.sheet = null;
    } else {
      const r = rowOf(path);
      A.sel = path;
      A.sheet = {path, name: r.name, icon: r.icon || "", colour: r.color || "", lock: r.lockOnPhone || r.locked};
    }
    last = null;
    return false;
  },
  "arr-sheet-close"() {
    closeSheet();
    return false;
  },
  "arr-fold"(el) {
    const p = el.dataset.path;
    if (A.folded.has(p)) A.folded.delete(p);
    else A.folded.add(p);
    last = null;
    return false;
  },
  "arr-icon"(el) {
    A.sheet.icon = el.dataset.icon;
    last = null;
    return false;
  },
  "arr-colour"(el) {
    A.sheet.colour = el.dataset.colour;
    last = null;
    return false;
  },
  "arr-lock"() {
    A.sheet.lock = !A.sheet.lock;
    last = null;
    return false;
  },
  async "arr-save"() {
    await saveSheet();
    last = null;
  },
};

function close() {
  CV.app.arranging = false;
  A.sel = "";
  A.sheet = null;
  A.renaming = "";
  A.dropCard = null;
  A.target = null;
  last = null;
}

function init() {
  const tree = () => document.querySelector("#left .tree");
  document.addEventListener("input", (e) => {
    if (e.target.id === "arr-rename") {
      A.renameValue = e.target.value;
      const st = document.querySelector("#status .line1 b");
      if (st) st.textContent = A.renameValue;
    }
    if (e.target.id === "arr-sheet-name" && A.sheet) A.sheet.name = e.target.value;
  });
  document.addEventListener("keydown", async (e) => {
    if (e.target.id === "arr-rename") {
      if (e.key === "Enter") {
        e.preventDefault();
        await saveRename(true);
      } else if (e.key === "Escape") {
        e.stopImmediatePropagation();
        cancelRename();
      }
    } else if (e.key === "F2" && CV.app.arranging && !A.renaming && e.target.tagName !== "INPUT") {
      // F2 renames the Collection the keyboard is on, else the selected one.
      const row = e.target.closest && e.target.closest(".tree-row");
      const path = row ? row.dataset.path : A.sel;
      if (path && rowOf(path)) {
        e.preventDefault();
        startRename(path);
      }
    } else if (e.target.id === "arr-sheet-name" && e.key === "Enter") {
      e.preventDefault();
      await saveSheet();
      last = null;
      CV.redraw();
    }
  }, true);
  document.addEventListener("focusout", (e) => {
    if (e.target.id === "arr-rename" && A.renaming) saveRename();
  });
  document.addEventListener("dblclick", (e) => {
    const row = e.target.closest(".tree-row");
    if (row && CV.app.arranging && !A.renaming) startRename(row.dataset.path);
  });
  // Dragging Collections onto each other, and files from the file manager.
  document.addEventListener("dragstart", (e) => {
    const row = e.target.closest && e.target.closest(".tree-row");
    if (!row || !CV.app.arranging) return;
    // Nothing moves while a name is being typed.
    if (A.renaming) {
      e.preventDefault();
      return;
    }
    A.drag = row.dataset.path;
    e.dataTransfer.setData("text/x-collection", A.drag);
    e.dataTransfer.effectAllowed = "move";
    const r = rowOf(A.drag);
    const chip = document.createElement("div");
    chip.className = "drag-chip";
    chip.innerHTML = CV.collBadge(r.icon, r.color, 16) + `<span>${esc(r.name)}</span>`;
    CV.styleIn(chip);
    document.body.appendChild(chip);
    e.dataTransfer.setDragImage(chip, 12, 12);
    setTimeout(() => chip.remove(), 0);
    for (const n of document.querySelectorAll(".tree-row")) if (inside(n.dataset.path, A.drag)) n.classList.add("dim");
  });
  document.addEventListener("dragover", (e) => {
    if (!CV.app.arranging || !tree() || !tree().contains(e.target)) return;
    const files = Array.from(e.dataTransfer.types || []).includes("Files");
    const to = dropPathAt(e.target);
    if (to === null) return;
    if (A.drag && inside(to, A.drag)) return;
    // A browser gives no paths for dropped files: only the window takes them.
    if (!A.drag && (!files || !CV.dropsPaths())) return;
    e.preventDefault();
    const count = files ? e.dataTransfer.items.length : 0;
    if (!A.target || A.target.path !== to || A.target.count !== count) {
      A.target = {path: to, count};
      for (const n of document.querySelectorAll(".tree-row.drop-on")) n.classList.remove("drop-on");
      const row = to === "." ? null : document.querySelector(`.tree-row[data-path="${CSS.escape(to)}"]`);
      if (row) {
        row.classList.add("drop-on");
        if (count) {
          let tag = row.querySelector(".tag");
          if (!tag) {
            tag = document.createElement("span");
            tag.className = "tag";
            row.querySelector(".tree-pick").insertBefore(tag, row.querySelector(".size-col"));
          }
          tag.textContent = t("+{n} files", {n: CV.fmt.count(count)});
        }
      }
    }
  });
  document.addEventListener("drop", async (e) => {
    if (!CV.app.arranging || !A.drag) return;
    e.preventDefault();
    const from = A.drag;
    const to = dropPathAt(e.target);
    A.drag = "";
    A.target = null;
    last = null;
    if (to !== null && !inside(to, from)) await move(from, to);
    CV.redraw();
    CV.poll();
  });
  document.addEventListener("dragend", () => {
    if (!A.drag && !A.target) return;
    A.drag = "";
    A.target = null;
    last = null;
    CV.redraw();
  });
  document.addEventListener("dragleave", (e) => {
    if (A.target && A.target.count && !e.relatedTarget) {
      A.target = null;
      last = null;
      CV.redraw();
    }
  });
  // Files dropped on the window reach the page from the shell with their paths.
  if (window.ondrelRuntime) {
    window.ondrelRuntime.OnFileDrop((x, y, paths) => {
      A.target = null;
      if (!CV.app.arranging || !paths || !paths.length) return;
      const to = dropPathAt(document.elementFromPoint(x, y));
      if (to === null) return;
      addDropped(paths, to);
    });
  }
}

CV.arrange = {
  async open() {
    CV.app.arranging = true;
    A.line = "";
    A.error = "";
    A.dropped = false;
    A.tags = {};
    A.folded = new Set();
    last = null;
    await reload();
  },
  reload: async () => {
    await reload();
    last = null;
  },
  holding: () => !!(A.renaming || A.drag || A.dropCard || (document.activeElement && document.activeElement.id === "arr-sheet-name")),
  escape() {
    if (A.sheet) {
      closeSheet();
      return true;
    }
    return false;
  },
  draw,
  init,
  acts,
  state: A,
};
})();
