// The Corvessa Desk readiness profile: a local runtime profile that tells the
// separate strategy application which local model and roles to use, and that
// fixes the boundary between the two applications. Pure: the inputs come in
// one `src` object gathered by panel.js.
//
// src members: scan, usableRuntime, runtimeKey ("native"/"wsl"), runtimeLabel,
// gpuLabel, vramLabel, modelLabel(model), candidates [{name, ollama, role,
// reason}], arenaRun, winners (role → result), recommendation (snapshot),
// preferredRef, autopilot, activeProfile, measuredDecision, flightRecorder,
// twin, passportSummary, bridgeSummary, benchmark (latest successful test
// model run), driverIntelligence, websiteOrigin, nowMs.
import { obj, list, str as text, isObject } from "../core/values.js";
import { autopilotTuningLabel } from "../benchmark/wording.js";

/** @typedef {import("../types/documents").CorvessaSources} CorvessaSources */
/** @typedef {import("../types/documents").CorvessaDeskReadiness} CorvessaDeskReadiness */
/** @typedef {import("../types/documents").StrategyBridgeTexts} StrategyBridgeTexts */

export const CORVESSA_SCHEMA = "veltrano.corvessa_desk_readiness.v1";
export const CORVESSA_IMPORT_FILE = "veltrano-corvessa-desk-profile.json";
export const CORVESSA_IMPORT_LABEL = "Modèles locaux disponibles via Veltrano";
export const CORVESSA_TEST_MODEL = "qwen3:0.6b";
const VALIDATION_RULE = "Le modèle local propose; Corvessa Desk compile, backteste, optimise et valide.";

/**
 * @param {unknown} value
 * @returns {value is number}
 */
const finite = (value) => typeof value === "number" && Number.isFinite(value);
/** @param {unknown} value */
const present = (value) => value !== undefined && value !== null;
// A machine figure: a positive finite number, else null (0 counts as unknown).
/**
 * @param {unknown} value
 * @returns {number | null}
 */
const positiveOrNull = (value) => (finite(value) && value !== 0 ? value : null);
/**
 * @param {unknown} value
 * @returns {number | null}
 */
const nonZeroOrNull = (value) => (finite(value) && value !== 0 ? value : null);

export const CORVESSA_STATUSES = Object.freeze({
  scan_required: { label: "scan requis", next: "Scanner la machine avec Veltrano avant d'ouvrir le mode local dans Corvessa Desk." },
  ollama_required: { label: "Ollama requis", next: "Installer Ollama Windows ou préparer Ollama dans WSL, puis relancer le scan." },
  model_required: { label: "modèle requis", next: "Installer un modèle local conseillé, par exemple qwen3:0.6b pour valider le flux." },
  benchmark_recommended: { label: "prêt à tester", next: "Lancer un benchmark Veltrano pour indiquer à Corvessa Desk quel modèle local est le plus fiable." },
  ready: { label: "profil prêt", next: "Corvessa Desk peut consommer ce profil local pour proposer un mode Local Quant, puis valider par backtest côté Corvessa Desk." },
});

/**
 * @param {CorvessaSources} src
 * @returns {keyof typeof CORVESSA_STATUSES}
 */
export function corvessaStatusKey(src) {
  if (!src.scan) return "scan_required";
  if (src.usableRuntime !== true) return "ollama_required";
  if (!list(obj(src.scan).installed_models).length) return "model_required";
  if (!src.benchmark || obj(src.benchmark).success !== true) return "benchmark_recommended";
  return "ready";
}

// "gpu_detected" with a GPU name; without one, no VRAM figure is unknown and
// a VRAM of 0 is what the scan reported as CPU only.
/** @param {unknown} scan */
export function gpuReadiness(scan) {
  const s = obj(scan);
  if (text(s.gpu_name).trim()) return "gpu_detected";
  if (!finite(s.vram_gb)) return "gpu_unknown";
  if (s.vram_gb === 0) return "cpu_only_reported";
  return "gpu_detected_without_name";
}

/**
 * @param {unknown} winners
 * @param {string} role
 */
const winnerModel = (winners, role) => text(obj(obj(winners)[role]).model);
/** @param {unknown} result */
const rateOf = (result) => nonZeroOrNull(obj(result).estimated_tokens_per_second ?? obj(result).tokens_per_second);

/**
 * @param {unknown} result
 * @returns {number | null}
 */
function scoreOf(result) {
  const r = obj(result);
  if (finite(r.arena_profile_score)) return r.arena_profile_score;
  if (finite(r.arena_score)) return r.arena_score;
  if (finite(r.score)) return r.score;
  return null;
}

/** @param {unknown} winners */
function bestModels(winners) {
  const w = obj(winners);
  const fastest = w.fastest ? { model: text(obj(w.fastest).model), tokens_per_second: rateOf(w.fastest), elapsed_ms: nonZeroOrNull(obj(w.fastest).elapsed_ms) } : null;
  /** @param {string} role */
  const scored = (role) => (w[role] ? { model: text(obj(w[role]).model), score: scoreOf(w[role]), tokens_per_second: rateOf(w[role]) } : null);
  return { fastest, assistant: scored("assistant"), compromise: scored("compromise") };
}

/** @param {import("../types/documents").ArenaRun | null} run */
function arenaProof(run) {
  if (!run) return null;
  const r = obj(run);
  const protocol = text(r.protocol) || "legacy_estimate";
  const results = list(r.results);
  return {
    protocol,
    objective: protocol === "veltrano.arena.objective.v1",
    model_count: results.length,
    results: results.map((result) => {
      const x = obj(result);
      const objective = isObject(x.arena_objective) ? x.arena_objective : null;
      const total = objective && finite(objective.total_count) ? objective.total_count : null;
      const passed = objective && finite(objective.passed_count) ? objective.passed_count : null;
      return {
        model: text(x.model),
        success: x.success === true,
        objective_score: objective && finite(objective.score) ? objective.score : null,
        objective_checks: total !== null && passed !== null ? `${passed}/${total}` : null,
        tokens_per_second: nonZeroOrNull(x.estimated_tokens_per_second),
      };
    }),
  };
}

/** @param {import("../types/documents").RecommendationSnapshot | null} snapshot */
function recommendationEngine(snapshot) {
  if (!snapshot) return null;
  const s = obj(snapshot);
  return {
    protocol: s.protocol, profile: s.profile, profile_label: s.profile_label, verdict: s.verdict,
    confidence: s.confidence, winner: s.winner ?? null, candidate_refs: s.candidate_refs, results: s.results,
  };
}

/** @param {unknown} driver */
function driverBlock(driver) {
  if (!driver) return null;
  const d = obj(driver);
  return {
    schema: d.schema,
    matrix_version: d.matrix_version,
    vendor: d.vendor,
    family: d.family,
    backend: d.backend,
    driver_status: obj(d.driver).status,
    api_signal: d.api_signal,
    actual_execution: d.actual_execution,
    verdict: d.verdict,
    read_only: true,
  };
}

/**
 * @param {unknown} winners
 * @returns {Record<"fastest" | "assistant" | "code" | "memory" | "french" | "quality" | "compromise", string>}
 */
export function recommendedRoles(winners) {
  const roles = /** @type {Record<"fastest" | "assistant" | "code" | "memory" | "french" | "quality" | "compromise", string>} */ ({});
  for (const role of /** @type {const} */ (["fastest", "assistant", "code", "memory", "french", "quality", "compromise"])) roles[role] = winnerModel(winners, role);
  return roles;
}

/** @param {CorvessaSources} src */
export function corvessaDeskReadinessFrom(src) {
  const scan = src.scan ? obj(src.scan) : null;
  const key = corvessaStatusKey(src);
  const status = CORVESSA_STATUSES[key];
  const wsl = src.runtimeKey === "wsl";
  const prefix = wsl ? "wsl.exe ollama" : "ollama";
  /** @type {(model: unknown) => string} */
  const modelLabel = typeof src.modelLabel === "function" ? src.modelLabel : (m) => text(obj(m).model_name);
  const installed = list(scan ? scan.installed_models : null);
  const winners = obj(src.winners);
  const engine = recommendationEngine(src.recommendation);
  const engineWinner = engine ? (typeof engine.winner === "string" ? engine.winner : text(obj(engine.winner).model)) : "";
  const recommended = [engineWinner, text(src.preferredRef), winnerModel(winners, "compromise"), winnerModel(winners, "assistant"), winnerModel(winners, "fastest")]
    .find((value) => value) || "";
  const benchmark = src.benchmark && obj(src.benchmark).success === true ? obj(src.benchmark) : null;
  const driver = driverBlock(src.driverIntelligence);
  const capabilities = {
    list_installed_models: true,
    list_candidate_models: true,
    expose_recommended_roles: true,
    expose_benchmark_proof: Boolean(benchmark),
    expose_measured_decision_read_only: Boolean(benchmark && src.measuredDecision),
    expose_usage_recommendation: Boolean(engineWinner),
    expose_model_autopilot_profile: Boolean(src.activeProfile),
    expose_flight_recorder_summary_read_only: present(src.flightRecorder),
    expose_upgrade_digital_twin_summary_read_only: present(src.twin),
    expose_runtime_driver_intelligence_read_only: Boolean(driver),
    expose_local_capability_bridge_read_only: true,
    expose_runtime_command_prefix: true,
    install_or_delete_models_inside_corvessa_desk: false,
    run_backtests_inside_veltrano: false,
  };
  const origin = text(src.websiteOrigin);
  return {
    schema: CORVESSA_SCHEMA,
    contract_version: "2026-07-04",
    generated_at: new Date(finite(src.nowMs) ? src.nowMs : Date.now()).toISOString(),
    status: key,
    label: status.label,
    next_action: status.next,
    import_file: CORVESSA_IMPORT_FILE,
    source_app: { name: "Veltrano Local Torvane", role: "prepare_local_ai_runtime", public_download: `${origin}/telecharger-scanner-ia-local` },
    allowed_use: [
      "select_local_model", "generate_strategy_draft_inside_corvessa_desk", "explain_backtest_inside_corvessa_desk",
      "critique_strategy_inside_corvessa_desk", "document_strategy_inside_corvessa_desk",
    ],
    runtime_recommended: wsl ? "wsl" : "native",
    runtime_label: text(src.runtimeLabel) || "Ollama non détecté",
    runtime_command_prefix: prefix,
    recommended_model: recommended,
    local_models_available_via_veltrano: installed.length > 0,
    bridge_summary: "Modèles locaux disponibles via Veltrano; Corvessa Desk consomme le profil et valide par compilation/backtest.",
    handoff_manifest: {
      file_name: CORVESSA_IMPORT_FILE,
      producer: "Veltrano Local Torvane",
      consumer: "Corvessa Desk",
      import_label: CORVESSA_IMPORT_LABEL,
      version: "2026-07-04",
      capabilities,
    },
    corvessa_desk_import: {
      mode: "Local Quant Mode",
      profile_kind: "veltrano_local_runtime_profile",
      expected_file: CORVESSA_IMPORT_FILE,
      local_model_provider: "ollama",
      command_prefix: prefix,
      display_label: CORVESSA_IMPORT_LABEL,
      can_generate_strategy_draft: key === "ready",
      must_validate_with_backtest: true,
      must_not_manage_ollama_installation: true,
      must_not_install_or_delete_models: true,
      suggested_next_step: status.next,
    },
    corvessa_desk_contract: {
      input_kind: "local_ai_runtime_profile",
      owner: "Veltrano Local Torvane",
      consumer: "Corvessa Desk",
      handoff_rule: "Veltrano prépare les modèles locaux; Corvessa Desk les utilise pour workflows quant et valide par backtest.",
      no_trading_execution_in_veltrano: true,
      no_model_management_in_corvessa_desk: true,
      required_corvessa_desk_label: CORVESSA_IMPORT_LABEL,
    },
    separation_rules: {
      veltrano: "diagnostique, installe, teste et organise les modèles IA locaux",
      corvessa_desk: "génère, backteste, optimise et valide les stratégies",
      forbidden_in_veltrano: ["generation_strategie", "backtest_financier", "optimisation_quant", "export_pine"],
      validation_rule: VALIDATION_RULE,
    },
    machine: {
      name: text(scan && scan.name),
      machine_key: text(scan && scan.machine_key),
      os: scan ? [text(scan.os_name), text(scan.os_version)].filter(Boolean).join(" ") : "",
      cpu: text(scan && scan.cpu_name),
      gpu: text(scan && scan.gpu_name),
      gpu_vendor: text(scan && scan.gpu_vendor),
      cpu_cores: positiveOrNull(scan && scan.cpu_cores),
      ram_gb: positiveOrNull(scan && scan.ram_gb),
      vram_gb: positiveOrNull(scan && scan.vram_gb),
      storage_free_gb: positiveOrNull(scan && scan.storage_free_gb),
      gpu_readiness: gpuReadiness(scan),
    },
    runtimes: scan && scan.runtimes && typeof scan.runtimes === "object" ? scan.runtimes : {},
    runtime_driver_intelligence: driver,
    installed_models: installed.map((model) => {
      const m = obj(model);
      return { name: modelLabel(m), size_gb: finite(m.size_gb) ? m.size_gb : null, runtime: text(m.source) || text(m.runtime) || "ollama" };
    }),
    candidate_models: list(src.candidates).slice(0, 6).map((candidate) => {
      const c = obj(candidate);
      const ref = text(c.ollama);
      return {
        name: text(c.name), ollama: ref, role: text(c.role), reason: text(c.reason),
        actionable_text: Boolean(ref), source: ref ? "veltrano_ollama_text" : "veltrano_compatibility_only",
      };
    }),
    best_models: bestModels(winners),
    arena_proof: arenaProof(src.arenaRun),
    recommendation_engine: engine,
    model_autopilot: src.autopilot ?? null,
    measured_decision: src.measuredDecision ?? null,
    flight_recorder: src.flightRecorder ?? null,
    upgrade_digital_twin: src.twin ?? null,
    capability_passport: src.passportSummary ?? null,
    local_capability_bridge: src.bridgeSummary ?? null,
    recommended_roles: recommendedRoles(winners),
    benchmark: benchmark ? {
      model: text(benchmark.model),
      success: true,
      elapsed_ms: benchmark.elapsed_ms ?? null,
      estimated_tokens_per_second: benchmark.estimated_tokens_per_second ?? null,
      created_at_ms: benchmark.created_at_ms ?? null,
    } : null,
  };
}

/** @param {unknown} flag */
// The labels the Markdown and the panel show, read from the profile itself
// (driver, flight recorder, digital twin), the active autopilot profile and
// the bridge's running state.
/**
 * @param {CorvessaDeskReadiness} doc
 * @param {unknown} activeProfile
 * @param {boolean} bridgeActive
 * @returns {StrategyBridgeTexts}
 */
export function strategyBridgeTextsOf(doc, activeProfile, bridgeActive) {
  const profile = obj(activeProfile);
  const comparison = obj(obj(doc.flight_recorder).comparison);
  const twin = obj(doc.upgrade_digital_twin);
  const driver = obj(doc.runtime_driver_intelligence);
  return {
    driverVerdictLabel: text(obj(driver.verdict).label),
    backendLabel: text(obj(driver.backend).label),
    autopilotLabel: text(profile.label),
    tuningLabel: isObject(profile.tuning) ? autopilotTuningLabel(profile.tuning) : "",
    flightHeadline: text(comparison.headline),
    flightConfidence: text(comparison.confidence),
    twinDecisionLabel: text(obj(twin.decision).label),
    twinCompatibility: text(obj(twin.compatibility).status),
    bridgeActive,
  };
}

/** @param {unknown} flag */
const yesNo = (flag) => (flag ? "oui" : "non");

// texts: {driverVerdictLabel, backendLabel, autopilotLabel, tuningLabel,
// flightHeadline, flightConfidence, twinDecisionLabel, twinCompatibility, bridgeActive}
/**
 * @param {CorvessaDeskReadiness} doc
 * @param {Partial<StrategyBridgeTexts>} [texts]
 * @returns {string}
 */
export function strategyBridgeMarkdownOf(doc, texts = {}) {
  const d = obj(doc);
  const m = obj(d.machine);
  const manifest = obj(d.handoff_manifest);
  const caps = obj(manifest.capabilities);
  const passport = d.capability_passport ? obj(d.capability_passport) : null;
  const driver = d.runtime_driver_intelligence ? obj(d.runtime_driver_intelligence) : null;
  const roles = obj(d.recommended_roles);
  const lines = [
    "# Profil local pour Corvessa Desk",
    "",
    `- Date: ${d.generated_at}`,
    `- Statut: ${d.label}`,
    `- Machine: ${m.name || "non scannée"}`,
    `- CPU: ${m.cpu || "non scanné"}`,
    `- RAM: ${m.ram_gb ?? "?"} Go`,
    `- GPU: ${m.gpu || "non détecté"}`,
    `- VRAM: ${m.vram_gb ?? "?"} Go`,
    `- Runtime IA: ${d.runtime_label}`,
    `- Runtime/driver: ${driver ? `${texts.driverVerdictLabel || text(obj(driver.verdict).label)} · backend ${texts.backendLabel || text(obj(driver.backend).label)} · matrice ${text(driver.matrix_version)} · lecture seule` : "non évalué"}`,
    `- Préfixe commande: ${d.runtime_command_prefix}`,
    `- Import Corvessa Desk: ${manifest.import_label}`,
    `- Fichier attendu: ${manifest.file_name || d.import_file}`,
    `- Résumé: ${d.bridge_summary}`,
    `- Instantané de capacités IA: ${passport ? `${passport.schema} · checksum SHA-256 ${passport.digest}` : "non généré"}`,
    `- Passerelle locale: ${texts.bridgeActive ? "active sur 127.0.0.1 · lecture seule" : "désactivée par défaut"}`,
    `- Model Autopilot: ${texts.autopilotLabel ? `${texts.autopilotLabel} · ${texts.tuningLabel || ""}` : "profil Ollama par défaut"}`,
    `- Flight Recorder: ${texts.flightHeadline ? `${texts.flightHeadline} · confiance ${texts.flightConfidence || ""} · lecture seule` : "aucune référence"}`,
    `- Upgrade Digital Twin: ${texts.twinDecisionLabel ? `${texts.twinDecisionLabel} · compatibilité ${texts.twinCompatibility || ""} · lecture seule` : "aucun scénario"}`,
    "",
    "## Modèles installés",
    "",
  ];
  const installed = list(d.installed_models);
  if (installed.length) for (const model of installed) lines.push(`- ${model.name}${finite(model.size_gb) ? ` (${model.size_gb} Go)` : ""}`);
  else lines.push("- Aucun modèle installé détecté.");
  lines.push("", "## Candidats Veltrano", "");
  const candidates = list(d.candidate_models);
  if (candidates.length) for (const c of candidates) lines.push(`- ${c.name} (${c.role}): ${c.ollama || "commande absente"}`);
  else lines.push("- Aucun candidat.");
  lines.push("", "## Rôles recommandés", "");
  for (const [label, role] of /** @type {const} */ ([["Plus rapide", "fastest"], ["Assistant", "assistant"], ["Code", "code"], ["Mémoire", "memory"], ["Français", "french"], ["Qualité", "quality"], ["Compromis", "compromise"]])) {
    lines.push(`- ${label}: ${roles[role] || "à tester"}`);
  }
  lines.push("", "## Dernier benchmark", "");
  const bench = d.benchmark ? obj(d.benchmark) : null;
  lines.push(bench ? `- ${bench.model}: ${bench.estimated_tokens_per_second} tok/s, ${bench.elapsed_ms} ms` : "- Aucun benchmark lancé.");
  lines.push(
    "", "## Séparation produit", "",
    "- Veltrano diagnostique, installe, teste et organise les modèles IA locaux.",
    "- Corvessa Desk génère, backteste, optimise et valide les stratégies.",
    "- Veltrano ne génère pas et ne backteste pas de stratégies financières.",
    "- Corvessa Desk ne gère pas l'installation, la suppression ou le benchmark généraliste des modèles.",
    `- Règle de validation: ${VALIDATION_RULE}`,
    "", "## Capacités exposées", "",
    `- Modèles installés: ${yesNo(caps.list_installed_models)}`,
    `- Modèles candidats: ${yesNo(caps.list_candidate_models)}`,
    `- Rôles recommandés: ${yesNo(caps.expose_recommended_roles)}`,
    `- Preuve benchmark: ${yesNo(caps.expose_benchmark_proof)}`,
    `- Profil Model Autopilot: ${yesNo(caps.expose_model_autopilot_profile)}`,
    `- Gestion modèles dans Corvessa Desk: ${yesNo(caps.install_or_delete_models_inside_corvessa_desk)}`,
    `- Backtests dans Veltrano: ${yesNo(caps.run_backtests_inside_veltrano)}`,
    "", "## Prochaine action", "",
    `- ${d.next_action}`,
  );
  return lines.join("\n");
}
