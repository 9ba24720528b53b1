import { test } from "node:test";
import assert from "node:assert/strict";
import {
  cleanOperationText, operationProgressKey, addOperationLine, displayOperationLine,
} from "../../../ui/src/operation/console-rules.js";

const empty = () => ({ operationLines: [], operationConsoleLines: [], lastOperationLine: "" });

function feed(lines) {
  let current = empty();
  for (const [message, kind] of lines) {
    const added = addOperationLine(current, message, kind);
    if (added) current = { ...current, ...added };
  }
  return current;
}

test("terminal output is cleaned", () => {
  const cases = [
    ["\u001b[?25lpulling manifest \u001b[?25h", "pulling manifest"],
    ["\u001b[2K\u001b[1Gpulling 8eeb52dfb3bb... 45%", "pulling 8eeb52dfb3bb... 45%"],
    ["[?25l[?2026hpulling manifest[K", "pulling manifest[K"],
    ["[1Gpulling 8eeb52dfb3bb ▕████▏ 12%", "pulling 8eeb52dfb3bb ████ 12%"],
    ["a\u0000b\u0007c\u007fd\ufffde", "abcde"],
    ["  several   spaces\tand\nlines\r\n", "several spaces and lines"],
    ["\u001b[31m\u001b[0m", ""],
    ["\u0001\u0002\u001b[?25l", ""],
    ["[ok] kept", "[ok] kept"],
  ];
  for (const [input, expected] of cases) assert.equal(cleanOperationText(input), expected, JSON.stringify(input));
});

test("progress keys only for runtime output kinds", () => {
  const cases = [
    ["ollama", "pulling manifest", "ollama:pulling-manifest"],
    ["stdout", "Verifying sha256 digest", "ollama:verifying-sha256"],
    ["stderr", "writing manifest", "ollama:writing-manifest"],
    ["ollama", "removing any unused layers", "ollama:removing-unused-layers"],
    ["ollama", "pulling 8eeb52dfb3bb... 45%", "ollama:pulling:8eeb52dfb3bb"],
    ["ollama", "pulling 8eeb52d 45%", ""],
    ["ollama", "success", ""],
    ["info", "pulling manifest", ""],
    ["", "pulling manifest", ""],
  ];
  for (const [kind, text, key] of cases) assert.equal(operationProgressKey(kind, text), key, `${kind} ${text}`);
});

test("one line per download layer, updated in place", () => {
  const updates = [];
  for (let p = 0; p <= 100; p += 5) updates.push([`pulling 8eeb52dfb3bb... ${p}%`, "ollama"]);
  const state = feed([["Installation", "info"], ["pulling manifest", "ollama"], ...updates,
    ["pulling 11ce4ee3e170... 100%", "ollama"], ["verifying sha256 digest", "ollama"], ["success", "ollama"]]);
  const shown = state.operationConsoleLines.map(displayOperationLine);
  assert.deepEqual(shown, [
    "[info] Installation",
    "[ollama] pulling manifest",
    "[ollama] pulling 8eeb52dfb3bb... 100%",
    "[ollama] pulling 11ce4ee3e170... 100%",
    "[ollama] verifying sha256 digest",
    "[ollama] success",
  ]);
  assert.ok(state.operationConsoleLines[2].startsWith("[ollama:pulling:8eeb52dfb3bb][ollama] "));
});

test("repeats and empty lines add nothing", () => {
  const current = feed([["Téléchargement", "info"]]);
  assert.equal(addOperationLine(current, "Téléchargement", "info"), null);
  assert.equal(addOperationLine(current, "  Téléchargement \u001b[0m", "info"), null);
  assert.equal(addOperationLine(current, "\u001b[?25l\u0007", "ollama"), null);
  assert.equal(addOperationLine(current, "   ", "info"), null);
  assert.notEqual(addOperationLine(current, "Téléchargement", "ok"), null);
  const twice = feed([["a", "info"], ["b", "info"], ["a", "info"]]);
  assert.equal(twice.operationConsoleLines.length, 3);
});

test("the monitor keeps 40 lines, the console 120", () => {
  const lines = Array.from({ length: 130 }, (_, i) => [`ligne ${i}`, "info"]);
  const state = feed(lines);
  assert.equal(state.operationLines.length, 40);
  assert.equal(state.operationConsoleLines.length, 120);
  assert.equal(state.operationLines[0], "[info] ligne 90");
  assert.equal(state.operationConsoleLines[0], "[info] ligne 10");
  assert.equal(state.operationConsoleLines.at(-1), "[info] ligne 129");
});

test("lines without a kind have no prefix; tags are removed for display only", () => {
  const state = feed([["texte libre", ""]]);
  assert.deepEqual(state.operationConsoleLines, ["texte libre"]);
  assert.equal(displayOperationLine("[ollama:pulling-manifest][ollama] pulling manifest"), "[ollama] pulling manifest");
  assert.equal(displayOperationLine("[info] [étape] texte"), "[info] [étape] texte");
});
