import { test } from "node:test";
import assert from "node:assert/strict";
import {
  arenaCandidatePool, arenaInstalledCandidates, arenaPreflightState, arenaConfirmationText, arenaFailedResult, arenaResultOf,
  arenaRunRecord, parseArenaRun, arenaRunMarkdown, arenaRole, arenaMarkdown,
} from "../../../ui/src/arena/campaign.js";


const installed = (ref, size = 4) => {
  const [model_name, model_tag] = ref.split(":");
  return { model_name, model_tag, size_gb: size, runtime: "ollama" };
};
const scan = (refs, extra = {}) => ({
  name: "poste", machine_key: "mk", gpu_name: "RTX", vram_gb: 12, ram_gb: 32,
  runtimes: { ollama: { installed: true, version: "0.9" } },
  installed_models: refs.map((r) => (typeof r === "string" ? installed(r) : r)), ...extra,
});
const entry = (ollama, extra = {}) => ({ name: ollama, ollama, runtime_status: "ollama_available", ...extra });

test("the pool: starter, four recommended, then installed, one per model", () => {
  const ctx = {
    scan: scan(["Qwen3:0.6B", "mistral:7b", "llama3.1:8b"]),
    models: [entry("llama3.1:8b"), entry("qwen3:8b"), entry("gemma3:4b"), entry("phi3:mini"), entry("deepseek-r1:7b")],
  };
  const refs = arenaCandidatePool(ctx).map((c) => c.ref);
  assert.equal(refs[0], "qwen3:0.6b");
  assert.equal(refs.filter((r) => r.toLowerCase() === "qwen3:0.6b").length, 1);
  assert.equal(refs.length, 1 + 4 + 1);
  assert.equal(refs.at(-1), "mistral:7b");
  assert.equal(arenaCandidatePool(ctx).at(-1).params, "4.0 Go");
});

test("installed candidates: starter, lightest Hermes, others in pool order, other Hermes last", () => {
  const ctx = { scan: scan([installed("hermes3:70b", 40), "llama3.1:8b", "hermes3:8b", "qwen3:0.6b", "mistral:7b"]), models: [] };
  assert.deepEqual(arenaInstalledCandidates(ctx, 6).map((c) => c.ref), ["qwen3:0.6b", "hermes3:8b", "llama3.1:8b", "mistral:7b", "hermes3:70b"]);
  assert.deepEqual(arenaInstalledCandidates(ctx).map((c) => c.ref), ["qwen3:0.6b", "hermes3:8b", "llama3.1:8b"]);
});

test("preflight: time limits, budget, blocking reasons and the confirmation", () => {
  const one = arenaPreflightState({ scan: scan(["qwen3:0.6b"]), models: [] });
  assert.deepEqual([one.can_run, one.blocking_reason], [false, "Deux modèles installés sont requis."]);
  const noRuntime = arenaPreflightState({ scan: scan(["qwen3:0.6b", "mistral:7b"], { runtimes: {} }), models: [] });
  assert.equal(noRuntime.can_run, true, "an installed model of the scan keeps its runtime");
  const downloading = arenaPreflightState({ scan: scan(["qwen3:0.6b", "mistral:7b"]), models: [], installingModels: { "mistral:7b": true } });
  assert.deepEqual([downloading.can_run, downloading.blocking_reason], [false, "Un candidat n'a pas encore de runtime exécutable confirmé."]);
  const heavy = arenaPreflightState({ scan: scan([installed("qwen2.5:32b", 26), installed("gemma3:27b", 26), installed("llama3.3:70b", 26)]), models: [] });
  assert.deepEqual(heavy.candidates.map((c) => c.timeout_seconds), [120, 120, 120]);
  assert.equal(heavy.budget_minutes, 6);
  const text = arenaConfirmationText(heavy).split("\n");
  assert.equal(text[0], "Lancer la même épreuve sur 3 modèles installés ?");
  assert.equal(text[1], "");
  assert.match(text[2], /^- qwen2\.5:32b · .+ · 120 s max$/);
  assert.equal(text[5], "");
  assert.equal(text[6], "Budget maximum : 6 minutes.");
  assert.equal(text[7], "Téléchargements : 0. Les tests s'exécutent l'un après l'autre.");
  assert.equal(text[8], "3 candidat(s) utiliseront probablement l'offload RAM ou une marge mémoire faible.");
  const light = arenaPreflightState({ scan: scan(["qwen3:0.6b", "mistral:7b"]), models: [] });
  assert.deepEqual([light.total_timeout_seconds, light.budget_minutes], [120, 2]);
  assert.equal(arenaConfirmationText({ ...light, budget_minutes: 1 }).split("\n").at(-3), "Budget maximum : 1 minute.");
});

test("results and the run record", () => {
  const candidate = { model: "mistral:7b", runtime: "native", runtime_label: "Ollama Linux", installed_size_gb: 4, installed_size_label: "4 Go", timeout_seconds: 60, memory_tone: "ready", memory_detail: "ok" };
  const failed = arenaFailedResult("benchmark_cancelled_by_user: non", candidate, 1000.4, 1500.9);
  assert.deepEqual([failed.success, failed.timed_out, failed.elapsed_ms, failed.created_at_ms, failed.arena_objective.score], [false, false, 501, 1501, 0]);
  assert.equal(arenaFailedResult("", candidate, 0, 0).error, "Arena Ollama interrompue.");
  assert.equal(arenaFailedResult("délai dépassé", candidate, 0, 0).timed_out, true);
  assert.equal(arenaFailedResult("x", candidate, 10, 5).elapsed_ms, 0);
  const ok = arenaResultOf({ model: "mistral:7b", success: true, output_preview: "{\"memory\":\"RIVIERE-29\"}" }, candidate);
  assert.equal(ok.arena_objective.passed_count, 1);
  assert.equal(ok.arena_timeout_seconds, 60);
  const preflight = arenaPreflightState({ scan: scan(["qwen3:0.6b", "mistral:7b"]), models: [] });
  const run = arenaRunRecord({ now: 1784541600000, preflight, scan: { ram_gb: 16 }, results: [ok, failed] });
  assert.equal(run.id, "arena-1784541600000");
  assert.deepEqual(run.machine, { name: "Machine IA locale", gpu_name: "", vram_gb: 0, ram_gb: 16, machine_key: "" });
  assert.deepEqual([run.preflight.downloads, run.preflight.sequential, run.preflight.model_count], [0, true, 2]);
  assert.deepEqual(parseArenaRun(JSON.stringify(run)).id, run.id);
  for (const bad of ["{", "[]", "{}", "", null]) assert.equal(parseArenaRun(bad), null);
  const md = arenaRunMarkdown(run, {}).split("\n");
  assert.equal(md[0], "# Arena automatique Veltrano");
  assert.ok(md.includes("- Préflight: 2 modèles installés · 2 min max · 0 téléchargement · exécution séquentielle"));
  assert.ok(md.includes("- Exécution: Ollama Linux · 4 Go · délai 60 s"));
});

test("an older run keeps its own wording", () => {
  const old = { created_at_ms: 0, prompt: "Ancien", machine: {}, results: [{ model: "a:7b", success: true, estimated_tokens_per_second: 20, elapsed_ms: 900, output_preview: "Réponse." }] };
  const md = arenaRunMarkdown(old, {}).split("\n");
  assert.ok(md.includes("- Protocole: ancien protocole estimatif"));
  assert.ok(md.includes("- Préflight: non conservé dans cet ancien run"));
  assert.ok(md.includes("- Exécution: runtime non conservé dans cet ancien run"));
  assert.ok(md.includes("- Preuve: ancien protocole estimatif"));
  assert.ok(!md.some((line) => line.startsWith("- Vérifications:")));
  const none = arenaRunMarkdown({ ...old, results: [{ model: "a", success: false, error: "x" }] }, {}).split("\n");
  assert.ok(none.includes("- Meilleur compromis: aucun succès"));
  assert.equal(none.at(-1), "- Aucun modèle n'a répondu correctement. Vérifier Ollama, les modèles installés et relancer un test simple.");
});

test("roles and the Markdown without a run", () => {
  const ctx = { scan: scan(["mistral:7b"]), models: [], benchmark: { model: "llama3:8b" } };
  assert.equal(arenaRole("qwen3:0.6b", 5, ctx), "test léger");
  assert.equal(arenaRole("llama3:8b", 0, ctx), "dernier gagnant");
  assert.equal(arenaRole("mistral:7b", 4, ctx), "installé");
  assert.equal(arenaRole("x:1b", 1, ctx), "à comparer");
  assert.equal(arenaRole("x:1b", 2, ctx), "option");
  const md = arenaMarkdown({ scan: null, models: [] }, "Ollama non détecté", 0).split("\n");
  assert.ok(md.includes("- Machine: non scannée"));
  assert.ok(md.includes("- RAM: --"));
  assert.ok(md.includes("- Aucun benchmark lancé."));
});
