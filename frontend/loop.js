// SPDX-License-Identifier: LicenseRef-proprietary
// The loading mark: one figure-of-eight line that runs along itself, for every
// wait whose progress is not known.
"use strict";
// Each script keeps its own names to itself; what it shares hangs on CV.
(() => {

CV.loop = (size = 22) =>
  `<svg class="loop" width="${size * 2}" height="${size}" viewBox="0 0 48 24" role="img" aria-label="${CV.esc(CV.t("Loading"))}"><path class="loop-track" d="M24 12c-3-4-6-7-11-7a7 7 0 0 0 0 14c5 0 8-3 11-7s6-7 11-7a7 7 0 0 1 0 14c-5 0-8-3-11-7z"/><path class="loop-run" pathLength="100" d="M24 12c-3-4-6-7-11-7a7 7 0 0 0 0 14c5 0 8-3 11-7s6-7 11-7a7 7 0 0 1 0 14c-5 0-8-3-11-7z"/></svg>`;
})();
