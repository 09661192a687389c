// SPDX-License-Identifier: LicenseRef-proprietary
// View records as the program sends them, for the states that the phone
// simulator cannot put the program in (a missing driver, an Android phone's
// own states, USB debugging, files another program holds, a 30-second stall)
// and for the big View of the redraw measurement.

export function phoneListed(over = {}) {
  return {spec: "dir:/phone", name: "", model: "", platform: "", link: "", freeBytes: 0, capacity: 0, fastSpec: "", state: "ready", ...over};
}

export function emptyRun(over = {}) {
  const none = {files: 0, bytes: 0, largestBytes: 0};
  return {
    connected: true, waitingApproval: false, waitingForPhone: false, phoneImporting: false, phone: null, planned: true,
    toPhone: none, toComputer: none, sent: 0, sentBytes: 0, received: 0, receivedBytes: 0, have: 0, haveBytes: 0, failed: 0,
    writtenBytes: 0, sending: "", sendingBytes: 0, pulling: "", pullingBytes: 0, pullingHave: false, pulledBytes: 0,
    pinWaiting: [], folders: {}, renamed: [], newOnComputer: [], reading: null, result: null, ...over,
  };
}

export function folderPlan(path, over = {}) {
  return {path, picked: true, state: "to_phone", locked: false, files: 10, bytes: 50e6, pendingFiles: 10, pendingBytes: 50e6, ...over};
}

export function plan(folders, over = {}) {
  const toPhone = folders.reduce((a, f) => ({files: a.files + f.pendingFiles, bytes: a.bytes + f.pendingBytes, largestBytes: 0}), {files: 0, bytes: 0, largestBytes: 0});
  return {folders, toPhone, toComputer: {files: 0, bytes: 0, largestBytes: 0}, broken: [], budgetBytes: 60e9, fits: true, overBytes: 0, ...over};
}

export function view(folder, over = {}) {
  return {
    computer: "desk", os: "linux", folder, devices: {phones: [phoneListed()], driverMissing: false, adbMissing: false},
    phone: null, plan: plan([folderPlan("Trips")]), planning: false, syncing: false, looking: false, mine: false, run: null,
    reading: null, stillSecs: 0, speed: 0, runSpeed: 0, leftSecs: 0, checkRate: 0, started: 0, ended: 0, stopped: false,
    error: "", labels: {}, scan: null, ...over,
  };
}

// Answers the page's View with the given record from now on.
export async function serveView(page, record) {
  let current = record;
  await page.route("**/rpc/View", (route) => route.fulfill({status: 200, contentType: "application/json", body: JSON.stringify(current)}));
  return (next) => {
    current = next;
  };
}
