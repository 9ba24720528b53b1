// The page's panels meet only through the hook table: every call of a hook
// helper names a constant of HOOKS, never a string written at the call site,
// and every constant a module names exists in the table.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { HOOKS, HOOK_NAMES, STARTUP_RENDER_HOOKS, WIRE_HOOK_PREFIX } from "../../../ui/src/app/hook-names.js";

const UI_SRC = fileURLToPath(new URL("../../../ui/src/", import.meta.url));

function sourceFiles(dir = UI_SRC) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return path.endsWith(".js") ? [path] : [];
  });
}

// Comments hold example calls; only code counts.
const withoutComments = (text) => text
  .replace(/\/\*[\s\S]*?\*\//g, (block) => block.replace(/[^\n]/g, " "))
  .replace(/(^|[^:"'`\\])\/\/[^\n]*/g, (line, lead) => lead + " ".repeat(line.length - lead.length));

// The registry's own methods and the panels' wrappers around them (which
// take a hook name, or a list of names, as their first argument).
const REGISTRY_METHODS = ["call", "has", "callEach", "register"];
const WRAPPERS = [
  "callPanel", "callPanels", "hookValue", "hookOr", "redraw", "redrawAll", "callQuietly", "callEachQuietly",
  "callOperation", "hook", "known",
];
const LITERAL = String.raw`(?:"[^"\n]*"|'[^'\n]*'|\`[^\`\n]*\`)`;
const FIRST_ARGUMENT = String.raw`\(\s*(?:${LITERAL}|\[\s*(?:[^\]]*?[,\s])?${LITERAL})`;
const HELPER_CALL_WITH_LITERAL = new RegExp(
  String.raw`(?:\b(?:hooks|io|this)\s*\.\s*(?:${REGISTRY_METHODS.join("|")})`
  + String.raw`|(?:^|[^\w$])(?:[\w$]+\s*\.\s*)?(?:${WRAPPERS.join("|")})`
  + String.raw`|(?:^|[^\w$.])call)${FIRST_ARGUMENT}`,
  "gm",
);

export function literalHookCalls(text) {
  const code = withoutComments(text);
  return [...code.matchAll(HELPER_CALL_WITH_LITERAL)].map((match) => ({
    line: code.slice(0, match.index).split("\n").length + (match[0].startsWith("\n") ? 1 : 0),
    call: match[0].trim(),
  }));
}

test("the scan sees a literal given to each hook helper, and nothing else", () => {
  const caught = [
    `hooks.call("renderX")`, `hooks.has('renderX')`, "hooks.register(`wire:x`, f)", `hooks.callEach([HOOKS.a, "renderX"])`,
    `callPanel("renderX")`, `callPanels(["renderX"])`, `hookValue("renderX", null)`, `redraw(["renderX"], 1)`,
    `io.redraw("renderX")`, `hook("clickX")`, `const x = call("readinessReport");`,
  ];
  for (const text of caught) assert.equal(literalHookCalls(text).length, 1, text);
  const clean = [
    `hooks.call(HOOKS.renderX)`, `callPanels([HOOKS.a, HOOKS.b])`, `redraw(names)`, `hookValue(HOOKS.x, "")`,
    `// hooks.call("renderX") in a comment`, `words.has("tester")`, `Object.prototype.hasOwnProperty.call(map, key)`,
    `platform.invoke("scan_machine", {})`,
  ];
  for (const text of clean) assert.deepEqual(literalHookCalls(text), [], text);
});

test("no hook helper in the page's sources is given a string literal", () => {
  const found = sourceFiles().flatMap((file) => literalHookCalls(readFileSync(file, "utf8"))
    .map(({ line, call }) => `${relative(UI_SRC, file)}:${line}: ${call}`));
  assert.deepEqual(found, [], `hook helpers given a string instead of HOOKS.<name>:\n${found.join("\n")}`);
});

test("every HOOKS constant a module names is in the table", () => {
  const missing = sourceFiles().flatMap((file) => {
    const code = withoutComments(readFileSync(file, "utf8"));
    return [...code.matchAll(/\bHOOKS\.([A-Za-z_$][\w$]*)/g)]
      .filter((match) => !Object.prototype.hasOwnProperty.call(HOOKS, match[1]))
      .map((match) => `${relative(UI_SRC, file)}: HOOKS.${match[1]}`);
  });
  assert.deepEqual(missing, []);
});

test("the table: unique names, start-up names from it, wiring names under the prefix", () => {
  assert.equal(new Set(HOOK_NAMES).size, HOOK_NAMES.length);
  for (const name of STARTUP_RENDER_HOOKS) assert.ok(HOOK_NAMES.includes(name), name);
  for (const [key, name] of Object.entries(HOOKS)) {
    if (key.startsWith("wire") && /^wire[A-Z]/.test(key)) assert.ok(name.startsWith(WIRE_HOOK_PREFIX), key);
    else assert.equal(name, key);
  }
});
