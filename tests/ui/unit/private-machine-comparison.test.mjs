// The private comparison of two machines: the engine's blockers and metrics,
// and the page's checks of an imported card (hostile ones included), its
// Markdown and the drawing of its values.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { createBenchmarkProofEngine } from "../../../ui/src/proof/engine.js";
import { canonicalJson } from "../../../ui/src/core/canonical.js";
import {
  validatePrivateMachineProofCard, parsePrivateMachineCardFile, privateMachineValue, privateMachineComparisonView,
  privateMachineComparisonMarkdown, privateMachineMetricTile,
} from "../../../ui/src/performance/two-machines.js";

const E = createBenchmarkProofEngine();
const sha = async (value) => createHash("sha256").update(typeof value === "string" ? value : canonicalJson(value), "utf8").digest("hex");
const shaSync = (value) => createHash("sha256").update(canonicalJson(value), "utf8").digest("hex");

function card({ rate = 40, prompt = 200, load = 1000, elapsed = 2000, offload = 100, ctx = 2048, gpu = "RTX 3060", created = Date.UTC(2026, 5, 1) } = {}) {
  const benchmark = {
    model: "qwen3:0.6b", prompt: E.STANDARD_PROMPT, success: true, measurement_source: "ollama_api",
    estimated_tokens_per_second: rate, prompt_tokens_per_second: prompt, elapsed_ms: elapsed, load_duration_ms: load,
    runtime_evidence_source: "ollama_api_ps", runtime_processor: "gpu", runtime_gpu_offload_percent: offload,
    execution_mode: "auto", created_at_ms: created, eval_count: 60, eval_duration_ms: 1200, tuning: { num_ctx: ctx },
  };
  const protocol = E.buildBenchmarkProtocol({ benchmark, prompt_sha256: "b".repeat(64), runtime: "ollama", ollama_version: "0.12.3" });
  const draft = E.buildProofCard({ protocol, benchmark, scan: { cpu_name: "Ryzen 7", ram_gb: 32, gpu_name: gpu, vram_gb: 12, os_name: "Linux" } });
  assert.ok(draft, "the fixture card builds");
  return seal(draft);
}

function seal(document) {
  const { integrity: _old, ...rest } = document;
  return { ...rest, integrity: { algorithm: "SHA-256", canonicalization: "recursive-key-sort-json-v1", scope: "canonical_document_without_integrity", digest: shaSync(rest) } };
}

const compare = (a, b, owner = true) => E.comparePrivateMachineProofCards({
  card_a: a, card_b: b, integrity_a_verified: true, integrity_b_verified: true, owner_confirmed: owner, generated_at: "2026-06-01T10:00:00.000Z",
});
const metric = (result, key) => result.metrics.find((m) => m.key === key);

test("generation gaps: close under 3 %, otherwise the faster slot; the statement follows", () => {
  const cases = [
    [40, 41, "measured_close", null, 2.5, "Écart de génération inférieur à 3 % sur ce test exact."],
    [40, 50, "b_measured_faster", "b", 25, "Le débit de génération mesuré par la machine B est le plus élevé sur ce test exact."],
    [50, 40, "a_measured_faster", "a", -20, "Le débit de génération mesuré par la machine A est le plus élevé sur ce test exact."],
  ];
  for (const [a, b, interpretation, faster, percent, statement] of cases) {
    const result = compare(card({ rate: a }), card({ rate: b, gpu: "RTX 4070" }));
    assert.equal(result.comparable, true, `${a}/${b}: ${result.blockers}`);
    assert.equal(result.status, "measured_difference");
    const generation = metric(result, "generation_tokens_per_second");
    assert.deepEqual([generation.interpretation, generation.observed_faster_slot, generation.delta_percent], [interpretation, faster, percent]);
    assert.equal(result.summary.statement, statement);
    assert.equal(result.summary.global_winner, false);
  }
});

test("lower is better for load and duration; an offload of 0 on both is kept but not interpretable", () => {
  const result = compare(card({ load: 2000, offload: 0 }), card({ load: 1000, offload: 0, gpu: "Autre GPU" }));
  const load = metric(result, "load_duration_ms");
  assert.deepEqual([load.interpretation, load.observed_faster_slot, load.delta], ["b_measured_faster", "b", -1000]);
  const offload = metric(result, "gpu_offload_percent");
  assert.deepEqual(
    [offload.delta, offload.delta_percent, offload.relative_gap_percent, offload.interpretation, offload.observed_faster_slot],
    [0, null, 0, "measured_difference", null],
  );
  assert.match(privateMachineMetricTile(offload), /Écart non interprétable · écart 0 %/);
  const view = privateMachineComparisonView({ cards: { a: {}, b: {} }, integrity: { a: true, b: true }, ownerConfirmed: true, result });
  assert.match(view.boxHtml, /Écart non interprétable · écart 0 %/);
});

test("suspensions: different settings, identical cards, a missing declaration, an unverified digest", () => {
  const a = card();
  const cases = [
    ["settings", compare(a, card({ ctx: 4096, gpu: "X" })), ["réglages d'exécution différents"]],
    ["identical", compare(a, a), ["Les deux cartes sont identiques"]],
    ["owner", compare(a, card({ gpu: "X" }), false), ["Confirmez que vous contrôlez les deux machines et leurs exports"]],
    ["integrity", E.comparePrivateMachineProofCards({ card_a: a, card_b: card({ gpu: "X" }), integrity_a_verified: true, integrity_b_verified: false, owner_confirmed: true }), ["Carte B : SHA-256 non vérifié"]],
  ];
  for (const [label, result, blockers] of cases) {
    assert.equal(result.comparable, false, label);
    assert.equal(result.status, "comparison_suspended", label);
    assert.deepEqual(result.blockers, blockers, label);
    assert.deepEqual(result.metrics, [], label);
    assert.equal(result.protocol, null, label);
  }
});

test("structural blockers of one card, in order, prefixed by the slot", () => {
  const base = card();
  const edit = (fn) => { const copy = JSON.parse(JSON.stringify(base)); fn(copy); return copy; };
  const cases = [
    [edit((c) => { c.model.ollama_version = ""; }), ["Carte B : version Ollama absente"]],
    [edit((c) => { c.model.execution_mode = "cpu"; }), ["Carte B : mode d'exécution interne incohérent"]],
    [edit((c) => { c.measurement.gpu_offload_percent = 140; }), ["Carte B : placement GPU hors limites"]],
    [edit((c) => { c.privacy.raw_prompt_included = true; }), ["Carte B : déclaration de confidentialité incompatible"]],
    [edit((c) => { c.protocol.version = "1.0.0"; c.measurement.source = "ollama_cli_estimate"; }), ["Carte B : version du protocole absente ou incompatible", "Carte B : mesure Ollama API exacte absente"]],
  ];
  for (const [value, blockers] of cases) assert.deepEqual(E.privateMachineProofCardBlockers(value, "b", true), blockers);
  assert.deepEqual(E.privateMachineProofCardBlockers(base, "a", true), []);
});

test("page checks of a card: each refusal its sentence, in order; a sound card comes back as a copy", async () => {
  const good = card();
  const edited = JSON.parse(JSON.stringify(good));
  edited.measurement.tokens_per_second = 99;
  let nested = {};
  const root = { schema: "veltrano.proof_card.v1", deep: nested };
  for (let i = 0; i < 100000; i += 1) { nested.a = {}; nested = nested.a; }
  const cases = [
    [[], "Le JSON ne contient pas une carte de preuve"],
    [JSON.parse('{"schema":"veltrano.proof_card.v1","x":{"__proto__":{"polluted":1}}}'), "Le JSON contient une clé interdite"],
    [{ ...good, extra: { constructor: 1 } }, "Le JSON contient une clé interdite"],
    [root, "Le JSON est trop profondément imbriqué"],
    [{ ...good, schema: "veltrano.other.v1" }, "Schéma veltrano.proof_card.v1 requis"],
    [{ ...good, integrity: { ...good.integrity, scope: "all" } }, "Métadonnées SHA-256 absentes ou incompatibles"],
    [edited, "SHA-256 incohérent : la carte a été modifiée"],
    [seal({ ...good, note: { machine_key: "k" } }), "Carte refusée par le contrôle de confidentialité : note.machine_key"],
    [seal({ ...good, model: { ...good.model, execution_mode: "" }, protocol: { ...good.protocol, execution_mode: "" } }), "Carte antérieure à RC19 : exportez une carte fraîche avec le mode CPU/GPU"],
    [seal({ ...good, model: { ...good.model, runtime: "" } }), "Carte incompatible : Carte A : runtime absent"],
  ];
  for (const [value, reason] of cases) {
    await assert.rejects(validatePrivateMachineProofCard(value, "a", sha), (error) => error === reason, reason);
  }
  assert.equal(({}).polluted, undefined);
  const upper = { ...good, integrity: { ...good.integrity, digest: good.integrity.digest.toUpperCase() } };
  const accepted = await validatePrivateMachineProofCard(upper, "a", sha);
  assert.notEqual(accepted, upper);
  assert.deepEqual(accepted, upper, "an upper-case digest is read lower-cased");
});

test("a card file is refused above 512 KiB by its declared size and by its UTF-8 text, before parsing", async () => {
  const big = "é".repeat(300000); // 600,000 bytes in UTF-8
  const cases = [
    [{ size: 600 * 1024, text: async () => { throw new Error("read"); } }, "Carte trop volumineuse : 512 Ko maximum"],
    [{ size: 10, text: async () => big }, "Carte trop volumineuse : 512 Ko maximum"],
    [{ size: 10, text: async () => "{bad" }, /JSON/],
  ];
  for (const [file, reason] of cases) {
    await assert.rejects(parsePrivateMachineCardFile(file), (error) => (reason instanceof RegExp ? reason.test(error) : error === reason));
  }
  assert.deepEqual(await parsePrivateMachineCardFile({ size: 7, text: async () => '{"a":1}' }), { a: 1 });
});

test("values in French format and the Markdown of a result", () => {
  assert.deepEqual([privateMachineValue(40, "tok/s"), privateMachineValue(40.26, "tok/s"), privateMachineValue(null, "ms")], ["40 tok/s", "40,3 tok/s", "n/a"]);
  const result = compare(card(), card({ rate: 50, gpu: "RTX 4070" }));
  const markdown = privateMachineComparisonMarkdown(result);
  assert.match(markdown, /^# Comparaison privée de deux machines\n\n- État : Écart mesuré sur protocole identique\n/);
  assert.match(markdown, /\n## Mesures\n\n- Génération : A 40 tok\/s · B 50 tok\/s\n/);
  assert.match(markdown, /\n- Synchronisation implicite : aucune.\n\nProduit localement par Veltrano Local Torvane\.$/);
  const suspended = privateMachineComparisonMarkdown(compare(card(), card({ ctx: 4096 })));
  assert.match(suspended, /- Protocole : comparaison suspendue\n\n## Blocages\n\n- réglages d'exécution différents\n/);
});
