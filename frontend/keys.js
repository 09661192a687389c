// SPDX-License-Identifier: LicenseRef-proprietary
// The keyboard in lists of rows (the board's folders, the Arrange tree): a
// list is one Tab stop, the arrow keys move between its rows, Home and End
// go to the first and last row, Right opens a row and Left closes it or goes
// to the row above it. Each row has one main control, marked data-stop,
// which Space and Enter press as a button; the other controls of a row are
// reached by click or by these keys, never by Tab.
"use strict";
// Each script keeps its own names to itself; what it shares hangs on CV.
(() => {

// The focus key (data-focus) of each list's Tab stop, by the list's key.
const current = new Map();

function stopOf(row) {
  if (!row || !row.matches) return null;
  return row.matches("[data-stop]") ? row : row.querySelector("[data-stop]");
}

// The row of the list that holds el.
function rowOf(box, el) {
  let n = el;
  while (n && n.parentElement !== box) n = n.parentElement;
  return n;
}

function levelOf(row) {
  return Number(row.dataset.level) || 1;
}

function makeStop(box, stop) {
  if (box._stop === stop) return;
  if (box._stop && box._stop.isConnected) box._stop.tabIndex = -1;
  stop.tabIndex = 0;
  box._stop = stop;
}

// Gives the list its one Tab stop after its rows changed: the row that had
// it when it is still there, else the first row. Cheap when nothing moved,
// as it runs on every redraw of lists of thousands of rows.
function settle(box) {
  const key = current.get(box.dataset.rows);
  const now = box._stop;
  if (now && now.tabIndex === 0 && now.dataset.focus === key && box.contains(now)) return;
  const found = key ? box.querySelector(`[data-stop][data-focus="${CSS.escape(key)}"]`) : null;
  const stop = found || box.querySelector("[data-stop]");
  if (!stop) return;
  current.set(box.dataset.rows, stop.dataset.focus || "");
  makeStop(box, stop);
}

function go(box, row) {
  const stop = stopOf(row);
  if (!stop) return false;
  current.set(box.dataset.rows, stop.dataset.focus || "");
  makeStop(box, stop);
  stop.focus();
  return true;
}

// The nearest row from row, walking by step, that has a main control.
function near(row, step) {
  let n = row && (step > 0 ? row.nextElementSibling : row.previousElementSibling);
  while (n && !stopOf(n)) n = step > 0 ? n.nextElementSibling : n.previousElementSibling;
  return n;
}

function edge(box, first) {
  const n = first ? box.firstElementChild : box.lastElementChild;
  return stopOf(n) ? n : near(n, first ? 1 : -1);
}

// The nearest row above that is one level up: the row this one is under.
function parentRow(row) {
  const level = levelOf(row);
  for (let n = near(row, -1); n; n = near(n, -1)) if (levelOf(n) < level) return n;
  return null;
}

document.addEventListener("focusin", (e) => {
  const box = e.target.closest && e.target.closest("[data-rove]");
  if (!box) return;
  const stop = stopOf(rowOf(box, e.target));
  if (!stop) return;
  current.set(box.dataset.rows, stop.dataset.focus || "");
  makeStop(box, stop);
});

// What each key does on a row of a list.
const MOVES = {
  ArrowDown: (box, row) => go(box, near(row, 1)),
  ArrowUp: (box, row) => go(box, near(row, -1)),
  Home: (box) => go(box, edge(box, true)),
  End: (box) => go(box, edge(box, false)),
  // Right opens a closed row, or goes into an open one.
  ArrowRight(box, row, toggle, open) {
    const next = near(row, 1);
    if (toggle && !open) toggle.click();
    else if (open && next && levelOf(next) > levelOf(row)) go(box, next);
  },
  // Left closes an open row, or goes up to the row it is under.
  ArrowLeft(box, row, toggle, open) {
    if (toggle && open) toggle.click();
    else go(box, parentRow(row));
  },
};

document.addEventListener("keydown", (e) => {
  const move = MOVES[e.key];
  if (!move || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey || e.defaultPrevented) return;
  const t = e.target;
  if (!t.closest || t.tagName === "INPUT") return;
  const box = t.closest("[data-rove]");
  const row = box && rowOf(box, t);
  if (!row) return;
  e.preventDefault();
  const toggle = row.querySelector("[aria-expanded]");
  move(box, row, toggle, !!toggle && toggle.getAttribute("aria-expanded") === "true");
});

// Puts the focus on the control with this focus key, if it shows.
function focusOn(key, within = document) {
  const el = key ? within.querySelector(`[data-focus="${CSS.escape(key)}"]`) : null;
  if (el) el.focus();
  return !!el;
}

// A control that had the focus and went with a redraw (a list drawn again
// while the plan is re-read, say) takes it back when a later redraw brings it
// back, unless the user has put the focus somewhere else meanwhile.
let gone = null; // {key, within}
function lost(key, within) {
  gone = {key, within};
}
function regain() {
  const a = document.activeElement;
  if (!gone || (a && a !== document.body)) return;
  const {key, within} = gone;
  if (within.isConnected && focusOn(key, within)) gone = null;
  else if (focusOn(key)) gone = null;
}
for (const type of ["focusin", "pointerdown"]) {
  document.addEventListener(type, () => (gone = null), true);
}

CV.keys = {settle, focusOn, lost, regain};
})();
