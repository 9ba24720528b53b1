import { test } from "node:test";
import assert from "node:assert/strict";
import {
  normalizeOllamaRef, ollamaRefAliases, sameOllamaModel, isOllamaModelInstalled, isOllamaModelInstalledInScan,
  preferredInstallRef, installedOllamaCanonicalRef, ollamaActionRef, isOllamaModelInstalling, hasActiveInstall,
  withOllamaModelMarkedInstalled, withOllamaModelUnmarked, HERMES_COMMUNITY_REFS,
} from "../../../ui/src/models/refs.js";

test("aliases decide which references designate the same model", () => {
  const cases = [
    ["mistral:latest", "mistral", true],
    ["mistral:latest", "mistral:7b", true],
    ["mistral", "mistral:7b", false],
    ["mistral:instruct", "mistral", false],
    ["mistral:instruct", "mistral:latest", false],
    ["mistral:instruct", "mistral:7b", false],
    [" Mistral:Latest ", "MISTRAL", true],
    ["qwen2.5:latest", "qwen2.5:7b", true],
    ["llama3.1:latest", "llama3.1:8b", true],
    ["llama3.1:latest", "llama3.1:70b", false],
    ["qwen3:", "qwen3", true],
    ["hermes3:8b", "hermes3", true],
    ["hermes3:8b", HERMES_COMMUNITY_REFS[0], true],
    ["hermes3:8b", HERMES_COMMUNITY_REFS[1], true],
    [HERMES_COMMUNITY_REFS[0], "hermes3:latest", true],
    ["hermes3:70b", "hermes3:8b", false],
    ["", "", false],
    ["   ", "mistral", false],
    [null, "mistral", false],
  ];
  for (const [a, b, same] of cases) {
    assert.equal(sameOllamaModel(a, b), same, `${a} vs ${b}`);
    assert.equal(sameOllamaModel(b, a), same, `${b} vs ${a}`);
  }
  assert.deepEqual(ollamaRefAliases(""), []);
  assert.deepEqual(ollamaRefAliases("mistral:latest"), ["mistral:latest", "mistral", "mistral:7b"]);
  // The community namespace is a neutral placeholder, never a person's name.
  for (const ref of HERMES_COMMUNITY_REFS) assert.match(ref, /^community\/nous-hermes2theta-llama3-8b(:q4)?$/);
});

const scan = {
  machine_key: "k",
  installed_models: [
    { model_name: "Mistral", model_tag: "latest", runtime: "ollama" },
    { name: "qwen3", tag: "0.6b", runtime: "ollama" },
    { model_name: "nomic-embed-text", model_tag: null, runtime: "ollama" },
  ],
};

test("installed: scan labels plus the optimistic list; scan-only check ignores the optimistic marks", () => {
  const ctx = { scan, optimisticInstalledModels: ["phi3:mini"] };
  const cases = [
    ["mistral", true, true],
    ["mistral:7b", true, true],
    ["mistral:instruct", false, false],
    ["QWEN3:0.6B", true, true],
    ["qwen3", false, false],
    ["nomic-embed-text:latest", true, true],
    ["phi3:mini", true, false],
    ["", false, false],
  ];
  for (const [ref, page, scanOnly] of cases) {
    assert.equal(isOllamaModelInstalled(ref, ctx), page, `page ${ref}`);
    assert.equal(isOllamaModelInstalledInScan(ref, ctx), scanOnly, `scan ${ref}`);
  }
  assert.equal(isOllamaModelInstalled("mistral", {}), false);
  assert.equal(isOllamaModelInstalled("mistral", undefined), false);
});

test("action reference: the runtime's own label when installed, Hermes Theta as Hermes 3", () => {
  const ctx = { scan, optimisticInstalledModels: ["Phi3:Mini"] };
  assert.equal(normalizeOllamaRef("  Qwen3:0.6B "), "qwen3:0.6b");
  assert.equal(preferredInstallRef("NousResearch/Nous-Hermes2Theta-Llama3-8B:q4"), "hermes3:8b");
  assert.equal(ollamaActionRef("mistral:7b", ctx), "mistral:latest");
  assert.equal(ollamaActionRef("phi3:mini", ctx), "phi3:mini");
  assert.equal(ollamaActionRef("Llama3.1:8B", ctx), "llama3.1:8b");
  assert.equal(installedOllamaCanonicalRef("llama3.1:8b", ctx), "");
  assert.equal(ollamaActionRef("", ctx), "");
});

test("downloading map: aliases count, empty or false entries do not", () => {
  const ctx = { installingModels: { "mistral:latest": true, "qwen3:8b": false } };
  assert.equal(isOllamaModelInstalling("mistral", ctx), true);
  assert.equal(isOllamaModelInstalling("mistral:7b", ctx), true);
  assert.equal(isOllamaModelInstalling("qwen3:8b", ctx), false);
  assert.equal(hasActiveInstall(ctx), true);
  assert.equal(hasActiveInstall({ installingModels: { a: false } }), false);
  assert.equal(hasActiveInstall({}), false);
});

test("optimistic marks: added once, scan entry only when not yet installed; unmark removes every match", () => {
  let ctx = { scan: null, optimisticInstalledModels: [] };
  let next = withOllamaModelMarkedInstalled(" Qwen3:0.6b ", ctx);
  assert.deepEqual(next.optimisticInstalledModels, ["qwen3:0.6b"]);
  // Never both `source` and `runtime`: the native scan reader refuses the pair as a duplicate field.
  assert.deepEqual(next.scan.installed_models, [{ name: "qwen3:0.6b", runtime: "ollama" }]);
  ctx = { ...ctx, ...next };
  next = withOllamaModelMarkedInstalled("qwen3:0.6b", ctx);
  assert.deepEqual(next.optimisticInstalledModels, ["qwen3:0.6b"]);
  assert.equal(next.scan.installed_models.length, 1);

  // Already listed by the scan: no second entry.
  next = withOllamaModelMarkedInstalled("mistral:7b", { scan, optimisticInstalledModels: [] });
  assert.equal(next.scan.installed_models.length, scan.installed_models.length);
  assert.deepEqual(next.optimisticInstalledModels, ["mistral:7b"]);
  // The original scan is left untouched.
  next = withOllamaModelMarkedInstalled("phi3:mini", { scan, optimisticInstalledModels: [] });
  assert.equal(scan.installed_models.length, 3);
  assert.equal(next.scan.installed_models.length, 4);

  const unmarked = withOllamaModelUnmarked("mistral", { scan, optimisticInstalledModels: ["mistral:latest", "phi3:mini"] });
  assert.deepEqual(unmarked.optimisticInstalledModels, ["phi3:mini"]);
  assert.deepEqual(unmarked.scan.installed_models.map((m) => m.model_name || m.name), ["qwen3", "nomic-embed-text"]);
});
