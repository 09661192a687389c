// SPDX-License-Identifier: LicenseRef-proprietary
// The problem-report form against a report endpoint on the loopback address:
// what keeps Send disabled, a report sent, too many reports, a server error,
// and no connection at all; what was typed survives a failed send.
import {test, after} from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import {World, closeBrowser, until} from "./harness.mjs";

after(closeBrowser);

// A report endpoint answering with the status of the moment; it keeps the bodies.
async function endpoint() {
  const got = [];
  let status = 204;
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      got.push({path: req.url, type: req.headers["content-type"], agent: req.headers["user-agent"], body: JSON.parse(body)});
      res.writeHead(status);
      res.end();
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {url: `http://127.0.0.1:${server.address().port}`, got, answer: (s) => (status = s), close: () => new Promise((r) => server.close(r))};
}

test("the report form: checks, sent, too many, failed, offline", {timeout: 120000}, async (t) => {
  const ep = await endpoint();
  const w = await World.start({phone: false, env: {CVN_REPORT_URL: ep.url}});
  try {
    const page = await w.open();
    if (!(await w.has("Report"))) {
      t.skip("Report is not in this program yet");
      return;
    }
    await page.click("[data-act=report-open]");
    const dialog = page.locator("#report");
    await w.sees("#report", "Report a problem", "Where is the problem?", "What happened?", "Reply-to email (optional)", "Only what you type here is sent. Nothing from the Vault, no device information.");
    const send = page.locator("#report-send");
    assert.equal(await send.isDisabled(), true, "no topic, no message");
    await page.click("[data-act=report-topic][data-topic=media]");
    await page.fill("#report-message", "The videos do not play");
    await w.sees("#report-count", "22 / 1000");
    assert.equal(await send.isEnabled(), true);
    // A reply address with no dot after its "@" keeps Send disabled.
    await page.fill("#report-reply", "me@example");
    assert.equal(await send.isDisabled(), true);
    await page.fill("#report-reply", "  me@example.org ");
    assert.equal(await send.isEnabled(), true);
    await w.shot("report-form");

    await send.click();
    await w.sees("#report", "Sent. Thank you.");
    assert.deepEqual(ep.got.at(-1).body, {topic: "media", app: "desktop", message: "The videos do not play", reply: "me@example.org"});
    assert.equal(ep.got.at(-1).path, "/");
    assert.match(ep.got.at(-1).type, /^application\/json/);
    await w.shot("report-sent");
    await page.click("#report [data-act=report-close]");
    assert.equal(await dialog.evaluate((d) => d.open), false);

    const CASES = [
      {status: 429, why: "Too many reports. Please wait a moment."},
      {status: 500, why: "Please try again."},
      {status: 0, why: "No internet connection"},
    ];
    for (const c of CASES) {
      if (c.status) ep.answer(c.status);
      else await ep.close();
      await page.click("[data-act=report-open]");
      await page.click("[data-act=report-topic][data-topic=other]");
      await page.fill("#report-message", "Something odd " + c.status);
      await page.click("#report-send");
      await w.sees("#report", "Could not send", c.why, "What you typed is still here.");
      if (c.status === 429) await w.shot("report-failed");
      await page.click("#report [data-act=report-again]");
      assert.equal(await page.inputValue("#report-message"), "Something odd " + c.status);
      await page.keyboard.press("Escape");
      await until(async () => !(await dialog.evaluate((d) => d.open)), "the form to close");
    }
  } finally {
    await w.stop();
    await ep.close().catch(() => {});
  }
});

test("without a report address the form says reports are not set up before anything is typed", {timeout: 60000}, async () => {
  const w = await World.start({phone: false});
  try {
    const page = await w.open();
    await page.click("[data-act=report-open]");
    await w.sees("#report", "Problem reports are not set up on this computer.", "Where is the problem?");
    await page.click("[data-act=report-topic][data-topic=other]");
    await page.fill("#report-message", "Nowhere to go");
    // Nothing can be sent, so Send stays disabled, with the reason beside it.
    assert.equal(await page.locator("#report-send").isDisabled(), true);
    assert.equal(await page.getAttribute("#report-send", "aria-describedby"), "report-off");
    await w.shot("report-not-set-up");
  } finally {
    await w.stop();
  }
});

test("the report form in Thai, opened from the keyboard, closed with Escape", {timeout: 60000}, async () => {
  const w = await World.start({phone: false, lang: "th"});
  try {
    const page = await w.open();
    await page.focus("[data-act=report-open]");
    await page.keyboard.press("Enter");
    await w.sees("#report", "แจ้งปัญหา", "ปัญหาอยู่ที่ไหน", "เกิดอะไรขึ้น");
    // The screen behind is out of reach while the form is open.
    assert.equal(await page.evaluate(() => document.getElementById("report").matches(":modal")), true);
    await w.shot("report-form");
    await page.keyboard.press("Escape");
    await until(async () => !(await page.evaluate(() => document.getElementById("report").open)), "the form to close");
  } finally {
    await w.stop();
  }
});
