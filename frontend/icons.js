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
  "minus", "apple", "windows", "linux", "data-transfer-both", "info-circle",
];

// The Android mark, drawn here: Iconoir has none.
const ownDrawings = {
  android:
    '<path d="M6 10.5a6 6 0 0 1 12 0V11H6z" stroke-linejoin="round"/><path d="M8 5l-1.5-2M16 5l1.5-2" stroke-linecap="round"/><circle cx="9.5" cy="8" r=".6" fill="currentColor"/><circle cx="14.5" cy="8" r=".6" fill="currentColor"/><path d="M6 12.5h12V18a1.5 1.5 0 0 1-1.5 1.5h-9A1.5 1.5 0 0 1 6 18z" stroke-linejoin="round"/><path d="M3.5 12.5v4M20.5 12.5v4M9.5 19.5V22M14.5 19.5V22" stroke-linecap="round"/>',
};

// One icon as SVG text; unknown names draw nothing.
CV.icon = (name, size = 18, stroke = 1.6, cls = "") => {
  const drawing = ownDrawings[name] || (window.ICONOIR || {})[name];
  if (!drawing) return "";
  const solid = name.endsWith("-solid");
  return `<svg class="ic ic-${name}${cls ? " " + cls : ""}" width="${size}" height="${size}" viewBox="0 0 24 24" fill="none" stroke="${solid ? "none" : "currentColor"}" stroke-width="${stroke}" aria-hidden="true" focusable="false">${drawing}</svg>`;
};

// The brand mark of a phone ("ios", "android") or of this computer's system.
CV.phoneMark = (platform, size = 22) =>
  CV.icon(platform === "ios" ? "apple" : platform === "android" ? "android" : "smartphone-device", size);
CV.osMark = (os, size = 22) => CV.icon(os === "windows" ? "windows" : os === "darwin" ? "apple" : "linux", size);
})();
