// SPDX-License-Identifier: LicenseRef-proprietary
// The Wi-Fi form against the simulator's Browser mode: opened from the board
// without a phone, its checks, a wrong passcode (reported as a wrong code or
// passcode, with the tries left and the code kept), then the phone signed in
// and listed over Wi-Fi.
import {test, after} from "node:test";
import assert from "node:assert/strict";
import net from "node:net";
import {World, closeBrowser, until} from "./harness.mjs";

after(closeBrowser);

async function freePort() {
  const s = net.createServer();
  await new Promise((r) => s.listen(0, "127.0.0.1", r));
  const port = s.address().port;
  await new Promise((r) => s.close(r));
  return port;
}

test("Wi-Fi: the form, a wrong passcode, then the phone over Wi-Fi", {timeout: 120000}, async (t) => {
  const port = await freePort();
  const w = await World.start({phone: false});
  try {
    w.startPhone(["--browser", `127.0.0.1:${port}`, "--code", "123456", "--passcode", "open sesame"]);
    const page = await w.open();
    await w.sees("#right", "Plug in your phone with a USB cable", "Connect over Wi-Fi instead");
    await page.click("[data-act=wifi-open]");
    await w.sees("#right", "Connect over Wi-Fi", "Phone on the same Wi-Fi", "Open Browser mode on the phone; the address and code show on its screen", "Address", "Code from the phone");
    await w.shot("wifi-form");
    // "Use the USB cable" closes the form.
    await page.click("[data-act=wifi-close]");
    await w.sees("#right", "Plug in your phone with a USB cable");
    await page.click("[data-act=wifi-open]");
    await page.click("[data-act=wifi-next]");
    await w.sees("#right", "Enter the address shown on the phone");
    await page.fill("#wifi-address", `127.0.0.1:${port}`);
    await page.fill("#wifi-code", "12345");
    await page.press("#wifi-code", "Enter");
    await w.sees("#right", "The code is 6 digits");
    await page.fill("#wifi-code", "123456");
    await page.press("#wifi-code", "Enter");
    await w.sees("#right", "Vault Passcode", "Pattern Vault? Use the Recovery Password");
    if (!(await w.has("ConnectWiFi"))) {
      t.skip("ConnectWiFi is not in this program yet");
      return;
    }
    await page.fill("#wifi-secret", "wrong one");
    await page.click("[data-act=wifi-connect]");
    // The phone cannot tell a wrong code from a wrong passcode: the page says
    // both, shows the code it sent, and keeps it for a second look.
    await w.sees("#right", "Wrong code or Vault Passcode.", "tries left", "Code 123456", "Change code");
    assert.match(await w.text("#right"), /Wrong code or Vault Passcode\. \d+ tries left/);
    assert.equal(await page.inputValue("#wifi-secret"), "");
    await w.shot("wifi-wrong");
    await w.pickLang("th");
    await w.sees("#right", "รหัสจากมือถือหรือรหัสผ่าน Vault ไม่ถูกต้อง", "แก้รหัส");
    await w.pickLang("en");
    await page.click("[data-act=wifi-back]");
    assert.equal(await page.inputValue("#wifi-code"), "123456");
    await page.press("#wifi-code", "Enter");
    await page.fill("#wifi-secret", "open sesame");
    await page.press("#wifi-secret", "Enter");
    assert.deepEqual(w.calls.filter((c) => c.op === "ConnectWiFi").at(-1).args, [`127.0.0.1:${port}`, "123456", "open sesame", false]);
    await until(async () => (await w.view()).devices.phones.some((p) => p.spec === "wifi" && p.link === "Wi-Fi"), "the Wi-Fi phone listed");
    await w.sees("#mid", "Wi-Fi");
    // The link is drawn as Wi-Fi, not as a USB plug.
    await until(async () => (await page.locator("#mid .plug svg.ic-wifi").count()) === 1, "the Wi-Fi mark in the lane");
    assert.equal(await page.locator("#mid .plug svg.ic-usb").count(), 0);
    assert.equal(await page.locator("#wifi-secret").count(), 0);
    await w.shot("wifi-connected");
  } finally {
    await w.stop();
  }
});
