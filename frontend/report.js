// SPDX-License-Identifier: LicenseRef-proprietary
// The problem-report form. It is drawn outside the redrawn region, as a
// modal dialog, so that the polling never touches what is being typed.
"use strict";
// Each script keeps its own names to itself; what it shares hangs on CV.
(() => {

// Without a report address the program answers "failed" without trying.
function reportsSetUp() {
  const v = CV.app.view;
  return !v || v.reports !== false;
}

const TOPICS = [
  ["collection", "Collection"],
  ["transfer", "USB / Wi-Fi transfer"],
  ["backup", "Backup / Restore"],
  ["passcode", "Passcode / Face ID"],
  ["media", "Photos and videos"],
  ["other", "Other"],
];
const REPLY = /^[^\s@<>]{1,64}@[^\s@<>]{1,190}\.[^\s@<>]{2,24}$/;

let R = null; // {topic, message, reply, state, why}

function dialog() {
  return document.getElementById("report");
}

function canSend() {
  if (!R || !reportsSetUp()) return false;
  const reply = R.reply.trim();
  return !!R.topic && R.message.trim() !== "" && R.message.length <= 1000 && reply.length <= 120 && (reply === "" || REPLY.test(reply));
}

function formHTML() {
  const sending = R.state === "sending";
  const dis = sending ? " disabled" : "";
  const head = `<div class="report-head"><h2 id="report-title">${esc(t("Report a problem"))}</h2><button type="button" class="icon-btn" data-act="report-close" aria-label="${esc(t("Close"))}"${dis}>${CV.icon("xmark")}</button></div>`;
  if (R.state === "sent") {
    return head + `<div class="center-box">${CV.icon("check-circle-solid", 40)}<p>${esc(t("Sent. Thank you."))}</p>${CV.btn(t("Done"), "report-close", {main: true})}</div>`;
  }
  if (R.state === "failed") {
    return head + `<div class="center-box">${CV.icon("warning-circle", 40)}<h3>${esc(t("Could not send"))}</h3><p>${esc(R.why)}</p><p class="sub">${esc(t("What you typed is still here."))}</p>${CV.btn(t("Try again"), "report-again", {main: true})}</div>`;
  }
  // Said before anything is typed, not after: without an address nothing can be sent.
  const off = reportsSetUp() ? "" : `<p class="note warn-text" id="report-off" role="status">${CV.icon("warning-circle", 16)}<span>${esc(t("Problem reports are not set up on this computer."))}</span></p>`;
  const chips = TOPICS.map(([k, label]) => `<button type="button" class="chip-btn${R.topic === k ? " on" : ""}" role="radio" aria-checked="${R.topic === k}" data-act="report-topic" data-topic="${k}"${dis}>${esc(t(label))}</button>`).join("");
  return (
    head +
    off +
    `<div class="field-label" id="report-where">${esc(t("Where is the problem?"))}</div><div class="chips" role="radiogroup" aria-labelledby="report-where">${chips}</div>` +
    `<label class="field-label" for="report-message">${esc(t("What happened?"))}</label><textarea class="field" id="report-message" maxlength="1000" rows="6" placeholder="${esc(t("Type here"))}"${dis}>${esc(R.message)}</textarea><div class="counter" id="report-count">${R.message.length} / 1000</div>` +
    `<label class="field-label" for="report-reply">${esc(t("Reply-to email (optional)"))}</label><input class="field" id="report-reply" type="email" maxlength="120" autocomplete="email" value="${esc(R.reply)}"${dis}>` +
    `<p class="note">${esc(t("Only what you type here is sent. Nothing from the Vault, no device information."))}</p>` +
    `<div class="row-buttons"><button type="button" class="btn main" data-act="report-send" id="report-send"${canSend() && !sending ? "" : " disabled"}${off ? ' aria-describedby="report-off"' : ""}>${sending ? CV.loop(12) : ""}<span>${esc(t("Send"))}</span></button></div>`
  );
}

function redraw() {
  const d = dialog();
  if (!R) return;
  d.innerHTML = formHTML();
  CV.styleIn(d);
}

function close() {
  R = null;
  const d = dialog();
  d.innerHTML = "";
  if (d.open) d.close();
}

async function send() {
  if (!canSend()) return;
  R.state = "sending";
  redraw();
  let answer;
  try {
    answer = await ondrel.Report(R.topic, R.message, R.reply.trim());
  } catch {
    answer = "failed";
  }
  if (!R) return;
  if (answer === "sent") {
    R.state = "sent";
  } else {
    R.state = "failed";
    R.why =
      answer === "offline" ? t("No internet connection")
      : answer === "too_many" ? t("Too many reports. Please wait a moment.")
      : !reportsSetUp() ? t("Problem reports are not set up on this computer.")
      : t("Please try again.");
  }
  redraw();
  const b = dialog().querySelector("button.main");
  if (b) b.focus();
}

document.addEventListener("input", (e) => {
  if (!R) return;
  if (e.target.id === "report-message") {
    R.message = e.target.value;
    document.getElementById("report-count").textContent = R.message.length + " / 1000";
  } else if (e.target.id === "report-reply") {
    R.reply = e.target.value;
  } else {
    return;
  }
  document.getElementById("report-send").disabled = !canSend();
});

CV.report = {
  redraw,
  // Escape closes the form unless it is sending; true when the form took the key.
  escape() {
    if (!R) return false;
    if (R.state !== "sending") close();
    return true;
  },
  acts: {
    "report-open"() {
      const S = CV.app;
      let detail = "";
      if (S.tab === "backup") detail = CV.backup.detail();
      else if (S.bandNow && S.bandNow.kind === "unknown") detail = S.bandNow.raw || "";
      R = {topic: detail ? "transfer" : "", message: detail.slice(0, 1000), reply: "", state: "edit", why: ""};
      const d = dialog();
      redraw();
      if (!d.open) d.showModal();
      const first = d.querySelector(".chip-btn");
      if (first) first.focus();
    },
    "report-close"() {
      if (R && R.state !== "sending") close();
    },
    "report-topic"(el) {
      if (R.state !== "edit") return;
      R.topic = el.dataset.topic;
      redraw();
      const on = dialog().querySelector(`[data-topic="${el.dataset.topic}"]`);
      if (on) on.focus();
    },
    async "report-send"() {
      await send();
    },
    "report-again"() {
      R.state = "edit";
      redraw();
    },
  },
};

document.addEventListener("DOMContentLoaded", () => {
  // The dialog's own Escape handling goes through ours (not while sending).
  dialog().addEventListener("cancel", (e) => {
    e.preventDefault();
    CV.report.escape();
  });
});
})();
