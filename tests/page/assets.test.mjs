// SPDX-License-Identifier: LicenseRef-proprietary
// The page's files as built into the program: every icon it names is copied
// and no other, the icons' licence goes with them, every text it looks up has
// its Thai twin with the same placeholders; and how big the page is.
import {test} from "node:test";
import assert from "node:assert/strict";
import {readFileSync, readdirSync, statSync} from "node:fs";
import path from "node:path";
import {fileURLToPath} from "node:url";
import vm from "node:vm";

const here = path.dirname(fileURLToPath(import.meta.url));
const FRONTEND = path.resolve(here, "../../frontend");
const GENERATED = process.env.PAGE_ASSETS;
const scripts = readdirSync(FRONTEND).filter((f) => f.endsWith(".js"));
const source = Object.fromEntries(scripts.map((f) => [f, readFileSync(path.join(FRONTEND, f), "utf8")]));
const LISTED = /\/\* iconoir \*\/ \[([^\]]*)\]/g;

function listedIcons() {
  const names = new Set();
  for (const text of Object.values(source)) for (const m of text.matchAll(LISTED)) for (const q of m[1].matchAll(/"([a-z0-9-]+)"/g)) names.add(q[1]);
  return names;
}

test("the icons copied are exactly those the page uses", () => {
  const listed = listedIcons();
  const code = Object.values(source).map((s) => s.replace(LISTED, "")).join("\n");
  const drawn = new Set();
  for (const m of code.matchAll(/icon\("([a-z0-9-]+)"|icon: "([a-z0-9-]+)"/g)) drawn.add(m[1] || m[2]);
  for (const name of drawn) assert.ok(listed.has(name) || name === "android", `icon ${name} is drawn but not copied`);
  // Names reached through tables (marks, bands, tabs, brand marks) count as used when the code names them.
  const unused = [...listed].filter((n) => !code.includes(`"${n}"`) && !source["collection-icons.js"].includes(`"${n}"`));
  assert.deepEqual(unused, [], "icons copied but never used");
  const generated = readFileSync(path.join(GENERATED, "iconoir.js"), "utf8");
  const box = {window: {}};
  vm.runInNewContext(generated, box);
  assert.deepEqual(Object.keys(box.window.ICONOIR).sort(), [...listed].sort());
  for (const [name, drawing] of Object.entries(box.window.ICONOIR)) {
    assert.match(drawing, /^<(path|circle|rect|line|polyline|ellipse|g)\b/, name);
    assert.doesNotMatch(drawing, /<svg|stroke-width/, name);
  }
  assert.match(readFileSync(path.join(GENERATED, "iconoir-LICENSE.txt"), "utf8"), /^MIT License/);
});

test("every text looked up has its Thai twin with the same placeholders", () => {
  const pairs = new Map();
  for (const text of Object.values(source)) {
    for (const block of text.matchAll(/CV\.words\(\{([\s\S]*?)\}\);/g)) {
      for (const m of block[1].matchAll(/"((?:[^"\\]|\\.)*)":\s*\n?\s*"((?:[^"\\]|\\.)*)"/g)) pairs.set(m[1], m[2]);
    }
  }
  const missing = [];
  const code = Object.values(source).join("\n");
  for (const m of code.matchAll(/\bt\("((?:[^"\\]|\\.)*)"/g)) if (!pairs.has(m[1])) missing.push(m[1]);
  // Texts named in tables and looked up later.
  for (const m of code.matchAll(/(?:words|label|what): "((?:[^"\\]|\\.)*)"/g)) if (!pairs.has(m[1]) && /[A-Za-z]/.test(m[1])) missing.push(m[1]);
  assert.deepEqual([...new Set(missing)], [], "texts without a Thai twin");
  for (const [en, th] of pairs) {
    const holes = (s) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort().join(",");
    assert.equal(holes(th), holes(en), `placeholders of ${en}`);
    assert.notEqual(th, "", en);
  }
});

test("the embedded page's size", () => {
  let total = 0;
  const sizes = [];
  for (const dir of [FRONTEND, GENERATED]) {
    for (const f of readdirSync(dir)) {
      const st = statSync(path.join(dir, f));
      if (!st.isFile()) continue;
      total += st.size;
      sizes.push(`${f} ${st.size}`);
    }
  }
  console.log(`embedded page: ${total} bytes in ${sizes.length} files (${sizes.join(", ")})`);
  assert.ok(total > 0);
});
