// SPDX-License-Identifier: LicenseRef-proprietary
// The formats of numbers, sizes, speeds, durations, times and dates, in the
// page's language. A module; the scripts not yet modules use it as CV.fmt.
const CV = window.CV;
const t = (key, vals) => CV.t(key, vals);
const locale = () => (CV.lang === "th" ? "th-TH" : "en-GB");

export const fmt = {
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
    if (gb >= 100) return fmt.count(Math.round(gb)) + " GB";
    return String(Math.round(gb * 10) / 10) + " GB";
  },
  // A part of total in total's unit, rounded down, so that a part short of
  // the whole never reads as the whole.
  sizeDone(part, total) {
    const shown = fmt.size(part);
    if (part >= total || shown !== fmt.size(total)) return shown;
    const gb = (Number(part) || 0) / 1e9;
    if (part < 0.95e6) return Math.floor(part / 1e3) + " kB";
    if (gb < 0.1) return Math.floor(gb * 1000) + " MB";
    return gb >= 100 ? fmt.count(Math.floor(gb)) + " GB" : String(Math.floor(gb * 10) / 10) + " GB";
  },
  // One file's size: under 100 MB in MB with one decimal.
  fileSize(bytes) {
    const mb = (Number(bytes) || 0) / 1e6;
    if (mb < 100) return mb.toFixed(1) + " MB";
    return fmt.size(bytes);
  },
  speed(bps) {
    if (!(bps > 0)) return "–";
    return fmt.count(Math.round(bps / 1e6)) + " MB/s";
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

CV.fmt = fmt;
