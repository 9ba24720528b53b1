// The type check of the page means something only while nothing opts out of
// it: no module of ui/src silences the checker (@ts-ignore, @ts-nocheck,
// @ts-expect-error) or types a value as "anything" ({any} or {*} in a JSDoc
// tag, any in a declaration file, Record<string, any>). A truly arbitrary
// value is `unknown` and is narrowed where it is read.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";

const UI_SRC = fileURLToPath(new URL("../../../ui/src/", import.meta.url));

function sourceFiles(dir = UI_SRC) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.(?:m?js|d\.ts|ts)$/.test(path) ? [path] : [];
  });
}

// The type expression of each JSDoc tag "@tag {...}" (braces balanced).
function jsdocTypes(text) {
  const types = [];
  const tag = /@[A-Za-z]+\s*\{/g;
  let match;
  while ((match = tag.exec(text))) {
    let depth = 1;
    let index = match.index + match[0].length;
    const start = index;
    while (index < text.length && depth > 0) {
      if (text[index] === "{") depth += 1;
      else if (text[index] === "}") depth -= 1;
      index += 1;
    }
    types.push({ offset: match.index, type: text.slice(start, index - 1) });
  }
  return types;
}

const lineOf = (text, offset) => text.slice(0, offset).split("\n").length;

// Types that accept anything: `any` as a name, or a lone `*` (JSDoc's any).
const ANY_TYPE = /(?:^|[^\w$.'"`])any(?![\w$'"`])|(?:^|[<(|,:\s])\*(?=\s*(?:$|[>)|,\]]))/;

// Declaration files: `any` used as a type (after ":", "<", ",", "|", "=" or
// before "[]"), outside comments.
const DTS_ANY = /(?:[:<,|&=(]\s*any\b)|(?:\bany\s*\[\])/;
const withoutComments = (text) => text
  .replace(/\/\*[\s\S]*?\*\//g, (block) => block.replace(/[^\n]/g, " "))
  .replace(/(^|[^:"'`\\])\/\/[^\n]*/g, (line, lead) => lead + " ".repeat(line.length - lead.length));

export function typeEscapes(path, text) {
  const found = [];
  for (const directive of ["@ts-ignore", "@ts-nocheck", "@ts-expect-error"]) {
    let offset = text.indexOf(directive);
    while (offset !== -1) {
      found.push(`${path}:${lineOf(text, offset)} ${directive}`);
      offset = text.indexOf(directive, offset + 1);
    }
  }
  for (const { offset, type } of jsdocTypes(text)) {
    if (ANY_TYPE.test(type)) found.push(`${path}:${lineOf(text, offset)} {${type}}`);
  }
  const code = path.endsWith(".ts") ? withoutComments(text) : text;
  code.split("\n").forEach((line, index) => {
    if (/Record<\s*string\s*,\s*any\s*>/.test(line)) found.push(`${path}:${index + 1} Record<string, any>`);
    else if (path.endsWith(".ts") && DTS_ANY.test(line)) found.push(`${path}:${index + 1} any`);
  });
  return found;
}

test("the scan sees each way of opting out of the type check, and nothing else", () => {
  const caught = [
    ["a.js", "// @ts-ignore\nx.y = 1;"],
    ["a.js", "// @ts-nocheck"],
    ["a.js", "/* @ts-expect-error */"],
    ["a.js", "/** @param {any} value */"],
    ["a.js", "/** @param {*} value */"],
    ["a.js", "/** @returns {Promise<any>} */"],
    ["a.js", "/** @type {Array<*>} */"],
    ["a.js", "/** @type {{ a: number, b: any }} */"],
    ["a.js", "/** @type {Record<string, any>} */"],
    ["a.js", "const map = /** @type {Record<string,any>} */ (x);"],
    ["a.d.ts", "export interface A { b: any; }"],
    ["a.d.ts", "export type L = any[];"],
    ["a.d.ts", "export type M = Map<string, any>;"],
  ];
  for (const [path, text] of caught) assert.ok(typeEscapes(path, text).length >= 1, text);
  const clean = [
    ["a.js", "/** @param {unknown} value any value at all */"],
    ["a.js", "/** @type {Record<string, unknown>} */"],
    ["a.js", "/** @returns {import(\"../types/hooks\").Many} */"],
    ["a.js", "/** @param {number} count how many, if any */"],
    ["a.js", "// Reads any member the scan has.\nconst x = 2 * 3;"],
    ["a.js", "/** @param {{ company: string }} x */"],
    ["a.d.ts", "// any document\nexport interface A { company: string; many: number; }"],
  ];
  for (const [path, text] of clean) assert.deepEqual(typeEscapes(path, text), [], text);
});

test("no module of the page opts out of the type check", () => {
  const found = sourceFiles().flatMap((path) => typeEscapes(relative(UI_SRC, path), readFileSync(path, "utf8")));
  assert.deepEqual(found, []);
});
