// SPDX-License-Identifier: LicenseRef-proprietary
// The board follows the Computer folder: a folder added there shows without
// a tick or a reload, and Collection changes made on the computer after a
// Sync read "N changes waiting for the phone" with Sync ready, not "Done".
import {test, after} from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import {World, closeBrowser, until, writeFile} from "./harness.mjs";

after(closeBrowser);

test("the plan follows the folder, and Collection changes wait for the phone", {timeout: 180000}, async () => {
  const w = await World.start({folder: true, files: {"Trips/a.bin": 300_000}, picks: ["Trips"]});
  try {
    const page = await w.open();
    const sync = page.locator("#nav [data-act=sync]");
    await until(() => sync.isEnabled(), "the Sync button");
    await sync.click();
    await w.sees("#status", "Done", "Safe to unplug");

    // A folder added in the file manager shows by itself.
    writeFile(path.join(w.computer, "Later", "b.bin"), 1000);
    await w.sees("#left", "Later");

    // Arranged on the computer (a new icon and colour, a new name): the board
    // says what waits, and Sync takes it to the phone.
    await w.rpc("StyleCollection", "Trips", "camera", "#7EF0C8");
    await w.rpc("RenameCollection", "Trips", "Journeys");
    await w.sees("#status", "1 change waiting for the phone");
    assert.doesNotMatch(await w.text("#status"), /Safe to unplug/);
    await until(() => sync.isEnabled(), "Sync for the waiting change");
    await w.shot("changes-waiting");
    await sync.click();
    await until(async () => {
      const c = (await w.vault()).collections || [];
      return c.some((x) => x.name === "Journeys" && x.icon === "camera");
    }, "the phone to hold the renamed, restyled Collection");
    await w.sees("#status", "Done", "Safe to unplug");
  } finally {
    await w.stop();
  }
});
