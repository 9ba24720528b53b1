import { test } from "node:test";
import assert from "node:assert/strict";
import { privateWorkloadCatalogDocument } from "../../../ui/src/workload/catalog-data.js";
import {
  privateWorkloadTerms, privateWorkloadDescriptor, evaluatePrivateWorkloadPack, privateWorkloadCheckPassed,
  privateWorkloadWinner, privateWorkloadConfidence, persistedPrivateWorkloadRun, withPrivateWorkloadRun,
  parseStoredPrivateWorkloadRuns, privateWorkloadPackSummary, privateWorkloadMarkdown, privateWorkloadPolicy,
  privateWorkloadMeasuredResult, privateWorkloadDemoAnswer, PROMPT_TOO_LONG_TEXT,
} from "../../../ui/src/workload/packs.js";
import { offlinePrivateWorkloadCatalog } from "../../../ui/src/bridge/script-globals.js";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import vm from "node:vm";

const catalog = privateWorkloadCatalogDocument();

test("the catalogue: five packs, twenty-one checks, each prompt asking for the three keys", () => {
  assert.equal(catalog.version, "2026-07-12.1");
  assert.deepEqual(catalog.packs.map((p) => p.key), ["code", "french", "summary", "memory", "custom"]);
  assert.equal(catalog.packs.reduce((n, p) => n + p.checks.length, 0), 21);
  for (const pack of catalog.packs) {
    const prompt = pack.prompt || pack.prompt_template;
    assert.match(prompt, /avec exactement les clés answer, evidence, action\./, pack.key);
    assert.equal(pack.checks.filter((c) => c.key === "format").length, 1, pack.key);
    assert.equal(pack.checks.reduce((n, c) => n + c.weight, 0), 100, pack.key);
  }
  assert.deepEqual(privateWorkloadPolicy(catalog), { min: 2, max: 3, timeout: 60 });
  assert.deepEqual(privateWorkloadPolicy({}), { min: 2, max: 3, timeout: 60 });
});

test("required terms: split, normalised, deduplicated, at most eight", () => {
  assert.deepEqual(privateWorkloadTerms("Référence client; prochaine action, référence client"), ["reference client", "prochaine action"]);
  assert.deepEqual(privateWorkloadTerms("a\nb;;c, ,A"), ["a", "b", "c"]);
  assert.deepEqual(privateWorkloadTerms("1,2,3,4,5,6,7,8,9,10"), ["1", "2", "3", "4", "5", "6", "7", "8"]);
  assert.deepEqual(privateWorkloadTerms(""), []);
});

test("the task of a run", () => {
  assert.equal(privateWorkloadDescriptor(catalog, "code").prompt, catalog.packs[0].prompt);
  assert.equal(privateWorkloadDescriptor(catalog, "nope").pack.key, "code");
  assert.equal(privateWorkloadDescriptor(offlinePrivateWorkloadCatalog(), "code").error, "Aucun pack privé disponible");
  const cases = [
    ["short", "trop court", "a", "La consigne métier doit contenir au moins 20 caractères"],
    ["no term", "Rédige une réponse au client sur le retard", " ; ", "Ajoute au moins un terme obligatoire pour une preuve déterministe"],
    ["too long", "x".repeat(2900), "terme", PROMPT_TOO_LONG_TEXT],
  ];
  for (const [label, task, terms, error] of cases) assert.equal(privateWorkloadDescriptor(catalog, "custom", task, terms).error, error, label);
  const custom = privateWorkloadDescriptor(catalog, "custom", "  Rédige une réponse au client {{REQUIRED_TERMS}} $& ", "Référence client; prochaine action");
  assert.equal(custom.error, undefined);
  assert.ok(custom.prompt.includes("Demande : Rédige une réponse au client {{REQUIRED_TERMS}} $& Réponds"));
  assert.ok(custom.prompt.endsWith("Les termes obligatoires sont : reference client, prochaine action."));
  assert.deepEqual(custom.terms, ["reference client", "prochaine action"]);
});

const answer = (value) => JSON.stringify(value);

test("evaluation of each pack", () => {
  const passed = (pack, text, terms) => evaluatePrivateWorkloadPack(text, catalog, pack, terms).checks.filter((c) => c.passed).map((c) => c.key);
  const cases = [
    ["code demo", "code", privateWorkloadDemoAnswer("code"), ["format", "correction", "result", "explanation", "action"]],
    ["code with 19 only", "code", answer({ answer: "return a+b", evidence: "somme 19", action: "tester" }), ["format", "correction", "explanation", "action"]],
    ["fourth key fails only the format", "french", answer({ answer: "Mon IA locale répond en français", evidence: "accord", action: "relire", extra: "x" }), ["correction", "explanation", "action"]],
    ["a number is no text for the format", "summary", answer({ answer: 1, evidence: "16 Go 64 Go qwen3:8b 42 tok/s aucun achat", action: "comparer" }), ["facts", "no_purchase", "action"]],
    ["memory demo", "memory", privateWorkloadDemoAnswer("memory"), ["format", "memory", "structure", "decision", "action"]],
    ["no object", "memory", "[]", []],
    ["custom", "custom", answer({ answer: "Référence client A12", evidence: "x", action: "Prochaine action : valider" }), ["format", "required_terms", "action"]],
  ];
  for (const [label, pack, text, expected] of cases) assert.deepEqual(passed(pack, text, ["reference client", "prochaine action"]), expected, label);
  const none = evaluatePrivateWorkloadPack(privateWorkloadDemoAnswer("custom", []), catalog, "custom", []);
  assert.equal(none.checks.find((c) => c.key === "required_terms").passed, false);
  const result = evaluatePrivateWorkloadPack(privateWorkloadDemoAnswer("code"), catalog, "code");
  assert.equal(result.score, 100);
  assert.equal(result.summary, "5/5 preuves déterministes validées");
  assert.equal(result.valid_json, true);
  const missing = evaluatePrivateWorkloadPack("{}", offlinePrivateWorkloadCatalog(), "code");
  assert.deepEqual([missing.score, missing.checks.length, missing.summary], [0, 0, "Pack privé introuvable"]);
});

test("a bad pattern fails its check only; flags are filtered; a fresh pattern per test", () => {
  const a = { answer: "RETURN a + b", evidence: "", action: "" };
  const check = (pattern, flags) => privateWorkloadCheckPassed({ rule: "regex", field: "answer", pattern, flags }, a);
  assert.equal(check("(", "i"), false);
  assert.equal(check("return", "ixq"), true);
  assert.equal(check("return", "d"), false);
  // A global pattern keeps no lastIndex between two tests.
  assert.equal(check("a", "gi"), true);
  assert.equal(check("a", "gi"), true);
  const broken = { ...catalog, packs: [{ ...catalog.packs[0], checks: [{ key: "x", label: "X", rule: "regex", field: "answer", pattern: "[", weight: 50 }, ...catalog.packs[0].checks] }] };
  const result = evaluatePrivateWorkloadPack(privateWorkloadDemoAnswer("code"), broken, "code");
  assert.equal(result.checks[0].passed, false);
  assert.equal(result.passed_count, 5);
  assert.equal(privateWorkloadCheckPassed({ rule: "unknown", field: "*" }, a), false);
});

test("winner and confidence", () => {
  const r = (model, score, tps, valid = true, success = true) => ({ model, score, tokens_per_second: tps, valid_json: valid, success });
  assert.equal(privateWorkloadWinner([r("a", 80, 10), r("b", 80, 20), r("c", 90, 1, true, false)]).model, "b");
  assert.equal(privateWorkloadWinner([r("a", 80, 20), r("b", 80, 20)]).model, "a");
  assert.equal(privateWorkloadWinner([r("a", 80, 20, true, false)]), null);
  const cases = [
    [[r("a", 85, 1), r("b", 70, 1)], "élevée"],
    [[r("a", 85, 1), r("b", 82, 1)], "faible"],
    [[r("a", 85, 1), r("b", 70, 1, false)], "moyenne"],
    [[r("a", 85, 1), r("b", 79, 1)], "moyenne"],
    [[r("a", 85, 1)], "faible"],
    [[], "faible"],
  ];
  for (const [results, expected] of cases) assert.equal(privateWorkloadConfidence(results), expected);
});

test("the stored form keeps no prompt, answer or raw error", () => {
  const evaluation = evaluatePrivateWorkloadPack(privateWorkloadDemoAnswer("code"), catalog, "code");
  const good = privateWorkloadMeasuredResult({ model: "a", runtime: "native", answer: { success: true, elapsed_ms: 12.4, estimated_tokens_per_second: 30, output_preview: "SECRET" }, evaluation, pack: catalog.packs[0], digest: "d".repeat(64) });
  const late = privateWorkloadMeasuredResult({ model: "b", runtime: "native", answer: { success: false, timed_out: true, error: "timeout /home/me" }, evaluation: null, pack: catalog.packs[0], digest: "e".repeat(64), error: "raw /home/me" });
  const broken = privateWorkloadMeasuredResult({ model: "c", runtime: "native", answer: null, evaluation: null, pack: catalog.packs[0], digest: "f".repeat(64), error: "raw /home/me" });
  assert.equal(late.checks.length, 5);
  assert.ok(late.checks.every((c) => !c.passed));
  const run = {
    id: "private-workload-1", created_at_ms: 1, catalog_version: catalog.version, pack: "custom", custom: true,
    prompt: "SECRET TASK", prompt_digest: "a".repeat(64), prompt_length: 11, results: [good, late, broken],
    winner: { ...good, output_preview: "SECRET" }, confidence: "",
  };
  const stored = persistedPrivateWorkloadRun(run);
  const text = JSON.stringify(stored);
  for (const secret of ["SECRET", "/home/me"]) assert.ok(!text.includes(secret), secret);
  assert.deepEqual(stored.results.map((r) => [r.error_code, r.error]), [
    ["", ""], ["timeout", "Délai local dépassé"], ["local_execution_failed", "Échec local ; détails bruts non conservés"],
  ]);
  assert.deepEqual(stored.winner, { model: "a", score: 100, tokens_per_second: 30 });
  assert.equal(stored.confidence, "faible");
  assert.equal(stored.prompt_persisted, false);
  assert.equal(stored.results[0].elapsed_ms, 12);
});

test("the stored list keeps twelve runs, newest first, one per id", () => {
  let list = [];
  for (let i = 1; i <= 13; i += 1) list = withPrivateWorkloadRun(list, { id: `r${i}` });
  assert.equal(list.length, 12);
  assert.equal(list[0].id, "r13");
  assert.equal(list.at(-1).id, "r2");
  list = withPrivateWorkloadRun(list, { id: "r5", again: true });
  assert.equal(list.length, 12);
  assert.equal(list[0].again, true);
  assert.equal(list.filter((r) => r.id === "r5").length, 1);
  assert.deepEqual(parseStoredPrivateWorkloadRuns("{broken"), []);
  assert.deepEqual(parseStoredPrivateWorkloadRuns("{}"), []);
});

test("summary and Markdown", () => {
  assert.equal(privateWorkloadPackSummary({ results: [] }), null);
  const stored = persistedPrivateWorkloadRun({
    id: "x", created_at_ms: Date.UTC(2026, 6, 12), catalog_version: "v", pack: "custom", custom: true, prompt_digest: "a".repeat(64),
    results: [{ model: "a", success: true, score: 90, passed_count: 3, total_count: 3, tokens_per_second: 5, output_digest: "b".repeat(64) }, { model: "b", success: false, total_count: 3 }],
    winner: { model: "a", score: 90 }, confidence: "moyenne",
  });
  const summary = privateWorkloadPackSummary(stored);
  assert.deepEqual(summary.results.map((r) => r.checks), ["3/3", "0/3"]);
  const md = privateWorkloadMarkdown(summary, "Métier personnalisé").split("\n");
  assert.equal(md[5], "- Pack: Métier personnalisé (personnalisé)");
  assert.equal(md[11], "- Modèle gagnant: a (90/100)");
  assert.ok(md.includes(`- a: 90/100 · 3/3 checks · 5 tok/s · sortie SHA-256 ${"b".repeat(64)}`));
  assert.ok(md.includes("- b: échec · 0/3 checks · 0 tok/s · sortie SHA-256 absente"));
});

test("the bundled catalogue script publishes the frozen catalogue on its own", () => {
  const out = join(mkdtempSync(join(tmpdir(), "torvane-packs-")), "packs.js");
  execFileSync("esbuild", [new URL("../../../ui/src/entries/private-workload-packs.js", import.meta.url).pathname,
    "--bundle", "--format=iife", "--target=es2020", "--charset=utf8", "--log-level=warning", `--outfile=${out}`]);
  const context = vm.createContext({});
  vm.runInContext(readFileSync(out, "utf8"), context);
  const published = vm.runInContext("globalThis.__VELTRANO_PRIVATE_WORKLOAD_PACKS__", context);
  assert.equal(published.version, "2026-07-12.1");
  assert.equal(published.schema, "veltrano.private_workload_pack_catalog.v1");
  assert.deepEqual([...published.response_keys], ["answer", "evidence", "action"]);
  assert.deepEqual([...published.packs.map((p) => p.key)], ["code", "french", "summary", "memory", "custom"]);
  assert.equal(published.packs.reduce((n, p) => n + p.checks.length, 0), 21);
  for (const frozen of [published, published.policy, published.packs, published.packs[0].checks[1]]) assert.ok(Object.isFrozen(frozen));
  assert.equal(published.policy.local_judgment_optional, false);
});
