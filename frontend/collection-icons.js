// SPDX-License-Identifier: LicenseRef-proprietary
// The Collection icons and colours the phone app offers, in its picker's
// order; the value of each is what StyleCollection sends.
"use strict";
// Each script keeps its own names to itself; what it shares hangs on CV.
(() => {

CV.COLLECTION_ICONS = /* iconoir */ [
  "airplane", "map", "sea-waves", "car", "bicycle", "tree", "sun-light", "half-moon", "cloud",
  "flower", "leaf", "fire-flame", "heart", "group", "home-simple", "gift", "camera", "movie",
  "music-note", "headset", "gamepad", "tv", "glasses", "shirt", "coffee-cup", "pizza-slice",
  "shopping-bag", "suitcase", "bank", "wallet", "credit-card", "book", "graduation-cap", "calendar",
  "mail", "phone", "palette", "trophy", "star", "sparks", "hospital", "gym", "lock", "key",
];

CV.COLLECTION_COLOURS = [
  ["Red", "#FF6B6B"], ["Orange", "#FF9A4D"], ["Amber", "#FFB829"], ["Yellow", "#FFE45C"],
  ["Lime", "#BEFF50"], ["Green", "#6BE38A"], ["Mint", "#7EF0C8"], ["Teal", "#4FE0D6"],
  ["Cyan", "#5BCDEB"], ["Sky", "#6AA8FF"], ["Blue", "#7C86FF"], ["Violet", "#A98BFF"],
  ["Purple", "#D38BFF"], ["Pink", "#FF7FC4"],
];

// A stored icon as shown: the stored one when it is in the list, else "airplane".
CV.collIcon = (icon) => (CV.COLLECTION_ICONS.includes(icon) ? icon : "airplane");
// A stored colour as shown: "#" and six hex digits, else the default cyan.
CV.collColour = (colour) => (/^#[0-9a-fA-F]{6}$/.test(colour || "") ? colour : "#5BCDEB");

// The icon on its colour, as the phone shows a Collection. The colour is set
// through the CSSOM when the badge is styled in (CV.styleIn): the page's
// policy blocks style attributes.
CV.collBadge = (icon, colour, size = 18) =>
  `<span class="coll-badge" data-c="${CV.collColour(colour)}">${CV.icon(CV.collIcon(icon), size)}</span>`;
})();
