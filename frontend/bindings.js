// SPDX-License-Identifier: LicenseRef-proprietary
// Calls the program's operations by name: ondrel.View(), ondrel.Pick(path, true).
// Each call is one POST to /rpc/<name> with the arguments as a JSON array; it
// resolves with the JSON result or rejects with the error's text. An
// operation the program does not have fails with "<name> is not available".
// A module: the page's scripts that are not yet modules reach the same
// operations as window.ondrel.
export const ondrel = new Proxy({}, {
  get(_, name) {
    return async (...args) => {
      const res = await fetch("/rpc/" + encodeURIComponent(name), {
        method: "POST",
        headers: {"Content-Type": "application/json"},
        body: JSON.stringify(args),
        credentials: "same-origin",
        cache: "no-store",
      });
      const body = await res.json().catch(() => null);
      if (res.status === 404 && body && typeof body.error === "string" && body.error.startsWith("no operation")) {
        throw new Error(name + " is not available");
      }
      if (!res.ok) throw new Error(body && body.error ? body.error : res.status + " " + res.statusText);
      return body;
    };
  },
});
window.ondrel = ondrel;

// Files dropped on the window come as absolute paths with the drop's place in
// the page: ondrelRuntime.OnFileDrop((x, y, paths) => ...). Only the window
// delivers drops (ondrel --serve in a browser has none).
export const runtime = {
  dropHandler: null,
  OnFileDrop(fn) { this.dropHandler = fn; },
  fileDrop(x, y, paths) { if (this.dropHandler) this.dropHandler(x, y, paths); },
};
window.ondrelRuntime = runtime;
