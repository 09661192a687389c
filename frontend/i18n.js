// SPDX-License-Identifier: LicenseRef-proprietary
// Languages: every text of the page goes through t(). The Thai catalogue
// (th.js) gives each text's Thai under its English text as key; a lookup
// gives the current language's text, else the Thai one, else the key itself.
// Also the language menu and the formats of numbers, sizes, times.
"use strict";
const CV = (window.CV = {});

CV.texts = new Map();
// words({"English {n}": "ไทย {n}"}): the key is the English text.
CV.words = (pairs) => {
  for (const [en, th] of Object.entries(pairs)) CV.texts.set(en, [th, en]);
};
// The stored pick: "auto", "th" or "en".
CV.langPick = "auto";
// The language shown: "th" or "en".
CV.lang = "en";
CV.osLang = "";

// Texts asked for that have no entry: each would show in English on a Thai page.
CV.unknownTexts = new Set();

function t(key, vals) {
  const pair = CV.texts.get(key);
  if (!pair) CV.unknownTexts.add(key);
  let s = pair ? (CV.lang === "en" ? pair[1] : pair[0]) || pair[0] || key : key;
  if (vals) s = s.replace(/\{(\w+)\}/g, (m, k) => (k in vals ? String(vals[k]) : m));
  return s;
}
CV.t = t;

// HTML-escapes a text for the templates.
function esc(s) {
  return String(s ?? "").replace(/[&<>"']/g, (c) => ({"&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;"})[c]);
}
CV.esc = esc;

// The platform's own name where the texts say "Windows".
CV.osName = () => {
  const os = CV.app && CV.app.view ? CV.app.view.os : "";
  return os === "windows" ? "Windows" : os === "darwin" ? "macOS" : "Linux";
};

CV.store = {
  get(key) {
    try {
      return window.localStorage.getItem(key);
    } catch {
      return null;
    }
  },
  set(key, value) {
    try {
      window.localStorage.setItem(key, value);
    } catch {
      // storage unavailable: run without it
    }
  },
};

// The language the system would pick: the view's own first, then the program's.
CV.systemLang = () => {
  if ((navigator.language || "").toLowerCase().startsWith("th")) return "th";
  if (CV.osLang === "th" || CV.osLang === "en") return CV.osLang;
  return "en";
};

CV.setLangPick = (pick, tell) => {
  CV.langPick = pick === "th" || pick === "en" ? pick : "auto";
  CV.lang = CV.langPick === "auto" ? CV.systemLang() : CV.langPick;
  document.documentElement.lang = CV.lang;
  if (tell) {
    CV.store.set("cv.lang", CV.langPick);
    ondrel.SetLang(CV.langPick).catch(() => {});
  }
};

CV.initLang = async () => {
  CV.setLangPick(CV.store.get("cv.lang") || "auto", false);
  try {
    CV.osLang = await ondrel.OSLang();
  } catch {
    CV.osLang = "";
  }
  CV.setLangPick(CV.langPick, false);
};

// The footer's language button and its menu.
CV.langButton = (menuOpen) => {
  const name = CV.lang === "th" ? "ไทย" : "English";
  let html = `<div class="lang-wrap"><button type="button" class="lang-btn" data-act="lang-menu" aria-haspopup="menu" aria-expanded="${menuOpen}" title="${esc(t("Language"))}">${CV.icon("language")}<span>${esc(name)}</span></button>`;
  if (menuOpen) {
    const now = CV.systemLang() === "th" ? t("Thai") : t("English");
    const item = (pick, label, sub) =>
      `<button type="button" role="menuitemradio" aria-checked="${CV.langPick === pick}" class="lang-item${CV.langPick === pick ? " on" : ""}" data-act="lang" data-lang="${pick}"><span>${esc(label)}</span>${sub ? `<small>${esc(sub)}</small>` : ""}${CV.langPick === pick ? CV.icon("check") : ""}</button>`;
    html += `<div class="lang-menu" role="menu" aria-label="${esc(t("Language"))}"><div class="lang-title">${esc(t("Language"))}</div>${item("auto", t("Follow {os}", {os: CV.osName()}), t("Now {lang}", {lang: now}))}${item("th", "ไทย")}${item("en", "English")}</div>`;
  }
  return html + "</div>";
};

// Formats.
const locale = () => (CV.lang === "th" ? "th-TH" : "en-GB");
CV.fmt = {
  count(n) {
    return Math.round(Number(n) || 0).toString().replace(/\B(?=(\d{3})+(?!\d))/g, ",");
  },
  // Sizes in GB (10^9 bytes); under 0.1 GB in MB; under 1 MB in kB.
  size(bytes) {
    const b = Number(bytes) || 0;
    if (b <= 0) return "0 MB";
    if (b < 0.95e6) return Math.max(1, Math.round(b / 1e3)) + " kB";
    const gb = b / 1e9;
    if (gb < 0.1) return Math.max(1, Math.round(gb * 1000)) + " MB";
    if (gb >= 100) return CV.fmt.count(Math.round(gb)) + " GB";
    return String(Math.round(gb * 10) / 10) + " GB";
  },
  // A part of total in total's unit, rounded down, so that a part short of
  // the whole never reads as the whole.
  sizeDone(part, total) {
    const shown = CV.fmt.size(part);
    if (part >= total || shown !== CV.fmt.size(total)) return shown;
    const gb = (Number(part) || 0) / 1e9;
    if (part < 0.95e6) return Math.floor(part / 1e3) + " kB";
    if (gb < 0.1) return Math.floor(gb * 1000) + " MB";
    return gb >= 100 ? CV.fmt.count(Math.floor(gb)) + " GB" : String(Math.floor(gb * 10) / 10) + " GB";
  },
  // One file's size: under 100 MB in MB with one decimal.
  fileSize(bytes) {
    const mb = (Number(bytes) || 0) / 1e6;
    if (mb < 100) return mb.toFixed(1) + " MB";
    return CV.fmt.size(bytes);
  },
  speed(bps) {
    if (!(bps > 0)) return "–";
    return CV.fmt.count(Math.round(bps / 1e6)) + " MB/s";
  },
  dur(secs) {
    if (!(secs >= 60)) return t("under a minute");
    const m = Math.round(secs / 60);
    if (m < 60) return t("{m} min", {m});
    return t("{h} h {m} min", {h: Math.floor(m / 60), m: m % 60});
  },
  time(ms) {
    return new Date(ms).toLocaleTimeString(locale(), {hour: "2-digit", minute: "2-digit", hour12: false});
  },
  date(ms) {
    return new Date(ms).toLocaleDateString(locale(), {day: "numeric", month: "short", year: "numeric"});
  },
  videoLen(secs) {
    const s = Math.max(0, Math.round(secs));
    return Math.floor(s / 60) + ":" + String(s % 60).padStart(2, "0");
  },
  // The size a phone is sold as: the smallest 8, 16, 32... GB not below 97 % of what it reports.
  capacity(bytes) {
    const want = 0.97 * ((Number(bytes) || 0) / 1e9);
    let gb = 8;
    while (gb < want) gb *= 2;
    return gb >= 1024 ? gb / 1024 + " TB" : gb + " GB";
  },
  percent(f) {
    return Math.floor(Math.max(0, Math.min(1, f)) * 100) + "%";
  },
};

// "1 file" or "{n} files".
CV.files = (n) => (n === 1 ? t("1 file") : t("{n} files", {n: CV.fmt.count(n)}));
// The catalogue's singular for 1, its plural (with {n}) otherwise.
CV.plural = (n, one, many, vals = {}) => (n === 1 ? t(one, vals) : t(many, {...vals, n: CV.fmt.count(n)}));

