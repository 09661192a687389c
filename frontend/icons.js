// SPDX-License-Identifier: LicenseRef-proprietary
// Icons: Iconoir's line drawings (MIT licence, iconoir-LICENSE.txt) by name,
// drawn 24 × 24 in the current text colour, plus the brand marks. The build
// copies exactly the drawings named in the lists marked "iconoir" below and in
// collection-icons.js out of the iconoir package into iconoir.js.
"use strict";
// Each script keeps its own names to itself; what it shares hangs on CV.
(() => {

CV.UI_ICONS = /* iconoir */ [
  "usb", "smartphone-device", "folder", "hard-drive", "page", "warning-circle", "warning-triangle",
  "hourglass", "pause", "plus", "clock", "check", "check-circle-solid", "xmark", "nav-arrow-right",
  "nav-arrow-down", "nav-arrow-left", "arrow-up", "arrow-down", "arrow-left", "arrow-right",
  "media-image", "media-video", "language", "chat-bubble-warning", "edit-pencil", "open-new-window",
  "refresh-double", "flash", "wifi", "search", "database-backup", "folder-plus", "page-plus", "upload",
  "minus", "apple", "windows", "linux", "data-transfer-both", "info-circle", "log-out",
];

// The Android mark, drawn here: Iconoir has none.
const ownDrawings = {
  android:
    '<path d="M6 10.5a6 6 0 0 1 12 0V11H6z" stroke-linejoin="round"/><path d="M8 5l-1.5-2M16 5l1.5-2" stroke-linecap="round"/><circle cx="9.5" cy="8" r=".6" fill="currentColor"/><circle cx="14.5" cy="8" r=".6" fill="currentColor"/><path d="M6 12.5h12V18a1.5 1.5 0 0 1-1.5 1.5h-9A1.5 1.5 0 0 1 6 18z" stroke-linejoin="round"/><path d="M3.5 12.5v4M20.5 12.5v4M9.5 19.5V22M14.5 19.5V22" stroke-linecap="round"/>',
};

// Each drawing goes into the document once, as a symbol that every icon of
// that name uses: a list of thousands of rows then carries a short reference
// per icon, not the drawing itself.
const defined = new Set();
let sprite = null;
function define(name, drawing) {
  if (!sprite) {
    sprite = document.createElementNS("http://www.w3.org/2000/svg", "svg");
    sprite.setAttribute("aria-hidden", "true");
    sprite.setAttribute("class", "sprite");
    document.body.prepend(sprite);
  }
  const symbol = document.createElementNS("http://www.w3.org/2000/svg", "symbol");
  symbol.id = "i-" + name;
  symbol.setAttribute("viewBox", "0 0 24 24");
  symbol.innerHTML = drawing;
  sprite.appendChild(symbol);
  defined.add(name);
}

// One icon as SVG text; unknown names draw nothing.
CV.icon = (name, size = 18, stroke = 1.6, cls = "") => {
  if (!defined.has(name)) {
    const drawing = ownDrawings[name] || (window.ICONOIR || {})[name];
    if (!drawing || !document.body) return "";
    define(name, drawing);
  }
  const solid = name.endsWith("-solid");
  return `<svg class="ic ic-${name}${cls ? " " + cls : ""}" width="${size}" height="${size}" fill="none" stroke="${solid ? "none" : "currentColor"}" stroke-width="${stroke}" aria-hidden="true" focusable="false"><use href="#i-${name}"/></svg>`;
};

// The brand mark of a phone ("ios", "android") or of this computer's system.
CV.phoneMark = (platform, size = 22) =>
  CV.icon(platform === "ios" ? "apple" : platform === "android" ? "android" : "smartphone-device", size);
CV.osMark = (os, size = 22) => CV.icon(os === "windows" ? "windows" : os === "darwin" ? "apple" : "linux", size);
})();
