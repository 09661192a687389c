// SPDX-License-Identifier: LicenseRef-proprietary
// The View as the page holds it. The program numbers its Views: asked with
// the version held, it answers {version, since, patch} with the JSON Patch
// (add, remove, replace) from that View to its own, empty when nothing
// changed, or else the whole View with its version. A patch makes new
// objects only along the paths it changes: every part of the View it leaves
// alone stays the same object, so a drawing can pass over what is identical.
import {ondrel} from "./bindings.js";

// A JSON Pointer's steps ("/a/b~1c" is ["a", "b/c"]).
function steps(pointer) {
  if (pointer === "") return [];
  return pointer.slice(1).split("/").map((s) => s.replace(/~1/g, "/").replace(/~0/g, "~"));
}

// The View after the patch, the one before left as it was.
export function patched(view, ops) {
  const fresh = new Set(); // containers copied for this patch, free to change
  const top = {view};
  for (const op of ops) {
    const path = steps(op.path);
    if (!path.length) {
      top.view = op.value;
      continue;
    }
    let parent = top;
    let key = "view";
    for (const step of path) {
      let node = parent[key];
      if (node === null || typeof node !== "object") throw new Error("View patch: no " + op.path);
      if (!fresh.has(node)) {
        node = Array.isArray(node) ? node.slice() : {...node};
        parent[key] = node;
        fresh.add(node);
      }
      parent = node;
      key = Array.isArray(node) ? (step === "-" ? node.length : Number(step)) : step;
    }
    if (op.op === "replace") parent[key] = op.value;
    else if (op.op === "add") {
      if (Array.isArray(parent)) parent.splice(key, 0, op.value);
      else parent[key] = op.value;
    } else if (op.op === "remove") {
      if (Array.isArray(parent)) parent.splice(key, 1);
      else delete parent[key];
    } else throw new Error("View patch: no operation " + op.op);
  }
  return top.view;
}

let held = null;
let version = null;

export const viewStore = {
  // The View now: what changed since the one held, or the whole View.
  async next() {
    const a = await (version === null ? ondrel.View() : ondrel.View(version));
    const now = a.version ?? null;
    if (Array.isArray(a.patch) && a.since === version && held) {
      if (a.patch.length) held = patched(held, a.patch);
    } else {
      held = a;
      delete held.version;
    }
    version = now;
    return held;
  },
  patched,
};
// For the scripts that are not yet modules.
window.CV.viewStore = viewStore;
