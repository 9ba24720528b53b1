// The archive entries the page builds from local history entries (checked
// against the limits the native store applies), the archive series and
// their trend, the contribution eligibility, fingerprint, button states and
// texts, and the autopilot's candidates, scores and store.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { canonicalJson } from "../../../ui/src/core/canonical.js";
import { createBenchmarkProofEngine } from "../../../ui/src/proof/engine.js";
import {
  archiveSorvelEntry, checkArchiveEntry, archiveText, utf8Length, sorvelBenchmarkSeries, sorvelBenchmarkTrendLabel,
  sorvelBenchmarkSparklinePoints, sorvelArchiveView, sorvelBenchmarkHistoryMarkdown,
} from "../../../ui/src/performance/archive-rules.js";
import {
  isEligibleContributionBenchmark, benchmarkTessaryBenchmarkFingerprint, contributionControls, networkStateText, contributionBoxView,
  pseudonymLabel, approvalRefreshDelay,
} from "../../../ui/src/performance/contribution-rules.js";
import {
  modelAutopilotCandidates, scoreModelAutopilotResults, parseAutopilotStore, withAppliedProfile, withRolledBackProfile, autopilotBindingKey,
  activeProfileOf, modelAutopilotView,
} from "../../../ui/src/performance/autopilot-rules.js";
import { nativeAnswerGolden } from "../tools/native-goldens.mjs";

const E = createBenchmarkProofEngine();
const sha256Hex = async (value) => createHash("sha256").update(typeof value === "string" ? value : canonicalJson(value), "utf8").digest("hex");
const SCAN = { machine_key: "key-1", os_name: "Debian GNU/Linux", os_version: "12", cpu_name: "Ryzen", gpu_name: "RTX", ram_gb: 32, vram_gb: 12 };
const ENV = { scan: SCAN, release: { app_version: "0.1.2", build_id: "b1", source_commit: "c1" }, now: 1750000000000, sha256Hex };
const KEYS = ["schema", "id", "created_at_ms", "model", "runtime", "execution_mode", "success", "timed_out", "machine", "protocol", "metrics", "environment", "provenance"];

test("archive entries from odd local entries keep exactly their members and pass the store's limits", async () => {
  const longName = "é".repeat(150); // 300 bytes of UTF-8
  const cases = [
    ["legacy", { id: "bench-1", model: "qwen3:0.6b", success: true, estimated_tokens_per_second: 12.5, elapsed_ms: 900 }],
    ["non-ASCII near the limits", { id: "entry-000000001", model: `modèle-${longName}`, runtime: "ollama-ü".repeat(20), execution_mode: "é".repeat(30), success: true, machine: { cpu_name: "C".repeat(239) + "é", gpu_name: longName } }],
    ["tab in the GPU name", { id: "entry-000000002", model: "m", success: false, machine: { gpu_name: "NVIDIA\tRTX\u0085 3060" }, prompt: "question" }],
    ["empty", {}],
  ];
  for (const [label, local] of cases) {
    const entry = await archiveSorvelEntry(local, ENV);
    assert.deepEqual(Object.keys(entry), KEYS, label);
    assert.equal(checkArchiveEntry(entry), "", label);
    assert.equal(entry.provenance.raw_prompt_stored, false);
    assert.ok(!JSON.stringify(entry).includes("question"), "no prompt text");
  }
  const legacy = await archiveSorvelEntry(cases[0][1], ENV);
  assert.match(legacy.id, /^bench-1750000000000-[0-9a-f]{12}$/, "a too short id is derived");
  assert.equal(legacy.protocol.schema, "legacy_history");
  assert.equal((await archiveSorvelEntry(cases[2][1], ENV)).machine.gpu, "NVIDIARTX 3060");
  const odd = await archiveSorvelEntry(cases[1][1], ENV);
  assert.ok(utf8Length(odd.model) <= 200 && utf8Length(odd.machine.cpu) <= 240 && utf8Length(odd.execution_mode) <= 40);
  assert.equal(odd.machine.cpu, "C".repeat(239), "a two-byte character is not split at the limit");
});

test("text cut by UTF-8 bytes and the page check of the store's limits", () => {
  assert.equal(archiveText("aé€😀", 6), "aé€");
  assert.equal(archiveText("a\u0000b\u007fc\u009fd", 10), "abcd");
  const cases = [
    [(e) => { e.id = "short"; }, "id"],
    [(e) => { e.model = " "; }, "contract"],
    [(e) => { e.runtime = "x".repeat(81); }, "text"],
    [(e) => { e.machine.gpu = "a\tb"; }, "text"],
    [(e) => { e.protocol.prompt_sha256 = "A".repeat(64); }, "digest"],
    [(e) => { e.metrics.gpu_offload_percent = 101; }, "metrics"],
    [(e) => { e.provenance.cause_proven = true; }, "privacy"],
  ];
  return (async () => {
    for (const [edit, problem] of cases) {
      const entry = await archiveSorvelEntry({ id: "entry-000000009", model: "m", success: true }, ENV);
      edit(entry);
      assert.equal(checkArchiveEntry(entry), problem);
    }
  })();
});

async function archived(rate, minute, over = {}) {
  return archiveSorvelEntry({
    id: `e-${String(minute).padStart(8, "0")}`, model: "qwen3:0.6b", success: true, measurement_source: "ollama_api", estimated_tokens_per_second: rate,
    created_at_ms: 1750000000000 + minute * 60000, prompt_sha256: "d".repeat(64), ...over,
  }, ENV);
}

test("archive series: confirmed regression at two low measurements, watch, tuning splits series, one point in the middle", async () => {
  const cases = [
    [[50, 39, 38], "regression", "Régression confirmée · 2 mesures sous -20 %"],
    [[50, 39, 45], "watch", "Écart à surveiller · confirmation requise"],
    [[50, 56], "improved", "Performance en hausse"],
    [[50, 48], "stable", "Performance stable"],
  ];
  for (const [rates, status, label] of cases) {
    const entries = await Promise.all(rates.map((rate, i) => archived(rate, i)));
    const [series] = sorvelBenchmarkSeries(entries.reverse());
    assert.equal(series.status, status, rates.join(","));
    assert.equal(sorvelBenchmarkTrendLabel(series), label);
  }
  const split = sorvelBenchmarkSeries([await archived(50, 0), await archived(40, 1, { tuning: { num_ctx: 4096 } })]);
  assert.equal(split.length, 2);
  assert.equal(sorvelBenchmarkSparklinePoints([await archived(50, 0)]), "90.0,41.0");
  assert.equal(sorvelBenchmarkSparklinePoints([await archived(50, 0), await archived(40, 1)]), "0.0,5.0 180.0,41.0");
  const page = { schema: "veltrano.sorvel_benchmark_history_page.v1", total: 3, entries: [await archived(50, 0)] };
  const view = sorvelArchiveView({ page });
  assert.match(view.html, /3 mesures conservées/);
  assert.match(view.html, /50\.0 tok\/s · baseline/);
  assert.match(sorvelBenchmarkHistoryMarkdown(page, { exportedAt: "t" }), /## Tendances comparables\n\n- qwen3:0.6b: 50.0 tok\/s · baseline · Performance stable$/);
  assert.deepEqual([sorvelArchiveView({ error: "Command list_sorvel_benchmark_history not found" }).state, sorvelArchiveView({ error: "x" }).erase], ["archive indisponible", true]);
});

function standard(over = {}) {
  const b = {
    model: "qwen3:0.6b", prompt: E.STANDARD_PROMPT, success: true, measurement_source: "ollama_api", estimated_tokens_per_second: 40,
    eval_count: 60, eval_duration_ms: 200, runtime_evidence_source: "ollama_api_ps", runtime_processor: "gpu", runtime_gpu_offload_percent: 100,
    machine_key: "key-1", created_at_ms: 1750000000000, ...over,
  };
  b.benchmark_protocol_v2 = E.buildBenchmarkProtocol({ benchmark: b, prompt_sha256: "e".repeat(64), runtime: "ollama", ollama_version: "0.12.3" });
  return b;
}

test("contribution eligibility: exact standard runs of this machine only", () => {
  const cases = [
    ["standard", standard(), true],
    ["199 ms", standard({ eval_duration_ms: 199 }), false],
    ["CLI estimate", standard({ measurement_source: "ollama_cli_estimate" }), false],
    ["custom prompt", standard({ prompt: "Bonjour" }), false],
    ["other machine", standard({ machine_key: "key-2" }), false],
    ["timed out", standard({ timed_out: true }), false],
  ];
  for (const [label, benchmark, eligible] of cases) assert.equal(isEligibleContributionBenchmark(benchmark, SCAN), eligible, label);
  assert.equal(isEligibleContributionBenchmark(standard(), { machine_key: "" }), false, "no scanned key");
  assert.equal(benchmarkTessaryBenchmarkFingerprint(standard(), SCAN), `key-1|qwen3:0.6b|1750000000000|40|60|200|${"e".repeat(64)}|0.12.3`);
});

test("contribution buttons, network line and box follow the native status", () => {
  const contribution = { observation: { model: { ollama_ref: "<b>x</b>" }, metrics: { generation_tokens_per_second: 40 } }, integrity: { digest: "f".repeat(64) } };
  const exported = { contribution_id: "c1", document_sha256: "f".repeat(64), filename: "c1.json", destination: "downloads", contribution, server: { state: "not_submitted" } };
  const base = { native: true, scan: SCAN, eligible: standard(), synced: true, paired: true, machineId: 42, consent: false, networkConsent: false };
  const status = (over) => ({ prepared: [], registry: { pseudonym: { value: "anon-0123456789abcdef01234567" }, exports: [] }, upload_available: true, network_operation_in_progress: false, ...over });
  const awaiting = { ...base, status: status({ prepared: [{ state: "awaiting_human", request_id: "r", contribution }] }) };
  assert.deepEqual(pick(contributionControls(awaiting)), { prepare: false, approve: false, export: false, consentEnabled: true, revoke: false, submit: false, destination: false });
  assert.equal(contributionControls({ ...awaiting, consent: true }).approve, true);
  const ready = { ...base, status: status({ registry: { exports: [exported] } }), networkConsent: true };
  assert.deepEqual(pick(contributionControls(ready)), { prepare: false, approve: false, export: false, consentEnabled: false, revoke: true, submit: true, destination: true });
  const texts = [
    [{ ...ready, native: false }, "Application native requise"],
    [{ ...ready, status: status({ registry: { exports: [{ ...exported, server: { state: "accepted" } }] } }) }, "Reçu serveur conservé · retrait disponible"],
    [{ ...ready, status: status({ upload_available: false, registry: { exports: [exported] } }) }, "Désactivé dans ce build candidat"],
    [{ ...base, status: status({}) }, "Export local requis"],
    [{ ...ready, paired: false }, "Compte Veltrano requis"],
    [{ ...ready, machineId: null }, "Machine à synchroniser"],
    [{ ...ready, synced: false }, "Mesure à synchroniser"],
    [ready, "Prêt · consentement réseau séparé"],
  ];
  for (const [facts, expected] of texts) assert.equal(networkStateText(facts), expected);
  const box = contributionBoxView(awaiting);
  assert.equal(box.state, "aperçu à vérifier");
  assert.ok(box.html.includes("&lt;b&gt;x&lt;/b&gt;") && !box.html.includes("<b>x"));
  assert.match(box.html, /Pseudonyme anon-0123456…4567/);
  assert.deepEqual(contributionBoxView({ ...base, status: null, statusError: "Command get_benchmark_tessary_status not found" }).state, "registre indisponible");
  assert.equal(contributionBoxView({ ...base, status: null }).state, "chargement");
  assert.equal(pseudonymLabel("a".repeat(29)), `${"a".repeat(12)}…aaaa`);
  assert.equal(pseudonymLabel(""), "à créer");
  assert.deepEqual([approvalRefreshDelay(1000 + 120000, 1000), approvalRefreshDelay(1000 + 600000, 1000), approvalRefreshDelay(10, 1000)], [120250, 121000, null]);
});

// The status get_benchmark_tessary_status answers once the website accepted
// the export (kept by tests/unit/benchmark_tessary/status_golden_test.cpp).
const acceptedStatus = () => nativeAnswerGolden("get_benchmark_tessary_status");

test("an export the website holds: withdrawn from the website, not locally, and never offered for sending again", () => {
  const status = acceptedStatus();
  const facts = { native: true, scan: SCAN, eligible: standard(), synced: true, paired: true, machineId: 42, consent: false, networkConsent: true, status };
  const controls = contributionControls(facts);
  assert.deepEqual([controls.revokeRemote, controls.revoke, controls.networkConsentEnabled, controls.submit, controls.prepare], [true, false, false, false, false]);
  // A build where sending is open still keeps an accepted export out of it.
  const open = contributionControls({ ...facts, status: { ...status, upload_available: true } });
  assert.deepEqual([open.networkConsentEnabled, open.networkConsentChecked, open.submit, open.revokeRemote], [false, false, false, true]);
  assert.equal(contributionControls({ ...facts, paired: false }).revokeRemote, false);
  assert.equal(networkStateText(facts), "Reçu serveur conservé · retrait disponible");
  const view = contributionBoxView({ ...facts, formatDate: (ms) => `le-${ms}` });
  const server = status.registry.exports[0].server;
  assert.equal(view.state, "reçu serveur");
  assert.ok(view.html.includes(`Serveur : reçu associé le le-${server.submitted_at_ms} · digest déclaré ${server.receipt_declared_digest.slice(0, 12)}…`), view.html);
  assert.ok(!view.html.includes("aucune soumission"));
});

function pick(controls) {
  const { prepare, approve, export: exp, consentEnabled, revoke, submit, destination } = controls;
  return { prepare, approve, export: exp, consentEnabled, revoke, submit, destination };
}

test("autopilot candidates, memory scores (halves up), apply twice then restore once, first profile restored to defaults", () => {
  assert.deepEqual(modelAutopilotCandidates({ cpu_cores: 16, ram_gb: 16, vram_gb: 8 }).map((c) => c.tuning), [
    { num_ctx: 2048, num_batch: 128, num_thread: 8 }, { num_ctx: 4096, num_batch: 256, num_thread: 12 }, { num_ctx: 6144, num_batch: 128, num_thread: 16 },
  ]);
  assert.deepEqual(modelAutopilotCandidates({ cpu_cores: 4, ram_gb: 12 }, 10).map((c) => c.tuning.num_ctx), [2048, 3072, 4096]);
  const results = [["fast", 2048], ["balanced", 4096], ["quality", 8192]].map(([key, ctx]) => ({
    success: true, autopilot_profile: key, autopilot_label: key, tuning: { num_ctx: ctx }, estimated_tokens_per_second: 30, prompt_tokens_per_second: 90, autopilot_proof_ok: true,
  }));
  const scored = scoreModelAutopilotResults(results, "memory");
  assert.deepEqual(scored.results.map((r) => r.autopilot_score), [63, 75, 100]);
  assert.equal(scored.recommended.autopilot_profile, "quality");
  const noProof = scoreModelAutopilotResults(results.map((r, i) => (i === 2 ? { ...r, autopilot_proof_ok: false } : r)), "memory");
  assert.equal(noProof.results[2].autopilot_score, 94);
  assert.equal(scoreModelAutopilotResults(results.map((r) => ({ ...r, success: false })), "").recommended, null);

  for (const raw of [null, "{", JSON.stringify({ schema: "x", profiles: {} }), JSON.stringify({ schema: "veltrano.model_autopilot.profiles.v1", profiles: [] })]) {
    assert.deepEqual(parseAutopilotStore(raw).profiles, {});
  }
  const key = autopilotBindingKey("key-1", "ollama", " Qwen3:0.6B ");
  assert.equal(key, "key-1|ollama|qwen3:0.6b");
  let store = parseAutopilotStore(null);
  const apply = (r) => { store = withAppliedProfile(store, key, { machineKey: "key-1", model: "qwen3:0.6b", runtime: "ollama", recommended: r, appliedAt: "t" }); };
  apply(scored.results[0]);
  apply(scored.results[1]);
  let rolled = withRolledBackProfile(store, key);
  assert.equal(rolled.restored.key, "fast");
  assert.equal(withRolledBackProfile(rolled.store, key), null, "one step only");
  store = parseAutopilotStore(null);
  apply(scored.results[2]);
  rolled = withRolledBackProfile(store, key);
  assert.equal(rolled.restored, null);
  assert.equal(activeProfileOf(rolled.store.profiles[key]), null, "the binding is gone: no tuning next");
  const view = modelAutopilotView({ scan: SCAN, model: "<i>m</i>", installed: false });
  assert.equal(view.state, "modèle non installé");
  assert.ok(!view.html.includes("<i>"));
});
