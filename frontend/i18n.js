// SPDX-License-Identifier: LicenseRef-proprietary
// Languages: every text of the page goes through t(). The Thai catalogue
// (th.js) gives each text's Thai under its English text as key; a lookup
// gives the current language's text, else the Thai one, else the key itself.
// Also the language menu; the formats of numbers, sizes and times are in format.js.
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

// "1 file" or "{n} files".
CV.files = (n) => (n === 1 ? t("1 file") : t("{n} files", {n: CV.fmt.count(n)}));
// The catalogue's singular for 1, its plural (with {n}) otherwise.
CV.plural = (n, one, many, vals = {}) => (n === 1 ? t(one, vals) : t(many, {...vals, n: CV.fmt.count(n)}));

