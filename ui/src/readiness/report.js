// @ts-check
// The readiness report: one record gathering what the page knows about this
// PC (hardware, runtime, measured proof, test-panel choices, upgrade
// simulation, account link, next actions), its Markdown, its short summary
// and its one-line Arena label. Pure: the caller gathers the inputs from the
// page state (report-inputs.js); nothing here is stored and nothing fails.
import { benchmarkMeasurementLabel, benchmarkExecutionLabel, benchmarkPlacementVerdict, autopilotTuningLabel } from "../benchmark/wording.js";
import { vramPhrase } from "../models/format.js";
import { imageReadinessStatusLabel, imageBenchmarkDurationLabel } from "../image/rules.js";

import { obj, objectOrNull, list, text, isNumber as isNum } from "../core/values.js";

/** @typedef {import("../types/readiness").ReadinessReport} ReadinessReport */
/** @typedef {Partial<ReadinessReport>} ReportView A report, or what a caller gave in its place. */
/** @typedef {import("../types/readiness").ReadinessArenaSummary} ReadinessArenaSummary */
/** @typedef {import("../types/documents").ArenaResult} ArenaResult */

// A report as the texts read it: a caller may give nothing or a part of one.
/**
 * @param {ReportView | null | undefined} report
 * @returns {ReportView}
 */
const view = (report) => (report && typeof report === "object" && !Array.isArray(report) ? report : {});
/** @param {unknown} value */
const present = (value) => text(value).trim() !== "";
/** @param {unknown} value @param {string} fallback */
const orDefault = (value, fallback) => (present(value) ? text(value) : fallback);
/** @param {unknown} value */
const yn = (value) => (value ? "oui" : "non");
/** @param {unknown} value */
const dash = (value) => (isNum(value) ? String(value) : "--");

export const ARENA_OBJECTIVE_PROTOCOL = "veltrano.arena.objective.v1";
export const ARENA_PREFLIGHT_SCHEMA = "veltrano.arena.preflight.v1";
/** @type {import("../types/readiness").ReadinessArenaRole[]} */
const ARENA_ROLES = ["recommended", "compromise", "assistant", "code", "memory", "reasoning", "french", "light_laptop", "long_context", "quality"];

// The Arena summary from a stored run and its winners (role -> result).
// displayScore(result, profile) gives a winner's score under a profile.
/**
 * @param {import("../types/documents").ArenaRun | null | undefined} run
 * @param {import("../types/hooks").ArenaWinners | null | undefined} winners
 * @param {(result: ArenaResult, profile: string) => unknown} [displayScore]
 * @returns {ReadinessArenaSummary | null}
 */
export function arenaSummaryFrom(run, winners, displayScore = defaultDisplayScore) {
  if (!run || typeof run !== "object") return null;
  const r = obj(run);
  const w = obj(winners);
  const protocol = present(r.protocol) ? text(r.protocol) : "legacy_estimate";
  const summary = /** @type {ReadinessArenaSummary} */ ({
    protocol,
    objective: protocol === ARENA_OBJECTIVE_PROTOCOL,
    preflight: obj(r.preflight).schema === ARENA_PREFLIGHT_SCHEMA ? r.preflight : null,
  });
  for (const role of ARENA_ROLES) {
    const winner = w[role] && typeof w[role] === "object" ? w[role] : null;
    const profile = role === "recommended" ? "compromise" : role;
    summary[role] = winner ? text(winner.model) : "";
    summary[/** @type {`${typeof role}_score`} */ (`${role}_score`)] = winner ? Number(displayScore(winner, profile)) || 0 : 0;
  }
  const fastest = w.fastest && typeof w.fastest === "object" ? w.fastest : null;
  const responsive = w.responsive && typeof w.responsive === "object" ? w.responsive : null;
  summary.fastest = fastest ? text(fastest.model) : "";
  summary.fastest_tps = fastest && isNum(fastest.estimated_tokens_per_second) ? fastest.estimated_tokens_per_second : 0;
  summary.responsive = responsive ? text(responsive.model) : "";
  summary.responsive_ms = responsive && isNum(responsive.elapsed_ms) ? responsive.elapsed_ms : 0;
  const results = list(r.results).filter((item) => item && typeof item === "object");
  summary.successful_count = results.filter((item) => item.success === true).length;
  summary.failed_count = results.length - summary.successful_count;
  summary.proof_results = results.map(/** @param {Partial<import("../types/documents").ArenaResult>} item @returns {import("../types/documents").ArenaProofResult} */ (item) => {
    const objective = item.arena_objective && typeof item.arena_objective === "object" ? item.arena_objective : null;
    return {
      model: text(item.model),
      score: objective && isNum(objective.score) ? objective.score : null,
      checks: objective && isNum(objective.passed_count) && isNum(objective.total_count) ? `${objective.passed_count}/${objective.total_count}` : null,
      runtime: text(item.arena_runtime) || text(item.runtime),
      runtime_label: text(item.arena_runtime_label),
      installed_size_gb: isNum(item.arena_installed_size_gb) ? item.arena_installed_size_gb : null,
      timeout_seconds: isNum(item.arena_timeout_seconds) ? item.arena_timeout_seconds : 0,
    };
  });
  return summary;
}

/**
 * @param {ArenaResult} result
 * @param {string} profile
 * @returns {number}
 */
function defaultDisplayScore(result, profile) {
  /** @type {import("../types/values").JsonObject} */
  const r = obj(/** @type {unknown} */ (result));
  if (isNum(r.arena_profile_score)) return r.arena_profile_score;
  const stored = obj(r.arena_profile_scores)[profile];
  if (isNum(stored)) return stored;
  return isNum(r.arena_score) ? r.arena_score : 0;
}

// One upgrade of the report from a text or a record.
/** @param {unknown} entry */
export function reportUpgrade(entry) {
  if (typeof entry === "string") return { title: entry, reason: "" };
  const e = obj(entry);
  /** @param {string[]} keys */
  const first = (...keys) => {
    for (const key of keys) if (present(e[key])) return text(e[key]);
    return "";
  };
  return {
    title: first("title", "label", "name") || "Upgrade",
    reason: first("reason", "price_range_eur"),
    price: first("price", "price_range_eur"),
    avoid: first("avoid", "warning"),
    url: first("guide_url", "url"),
  };
}

// The report's usage profile from the current usage pack: the profile, the
// model its pack puts forward, the pack's test and its advice.
/**
 * @param {import("../types/documents").UsageProfilePack | null | undefined} pack
 * @returns {import("../types/documents").ReadinessUsageProfile | null}
 */
export function reportUsageProfile(pack) {
  if (!pack || typeof pack !== "object") return null;
  /** @type {Partial<import("../types/documents").UsageProfilePack>} */
  const p = pack;
  const profile = obj(p.profile);
  return {
    key: text(p.key),
    label: text(profile.label),
    detail: text(profile.detail),
    recommended_model: text(p.model),
    arena_profile: text(profile.arena),
    benchmark_test: text(obj(p.test).label),
    context: text(p.context),
    quantization: text(p.quantization),
  };
}

/** @param {number | null} score */
function levelOf(score) {
  if (isNum(score) && score >= 80) return "Matériel très solide";
  if (isNum(score) && score >= 50) return "Matériel compatible";
  return "Matériel détecté";
}

// inputs: see report-inputs.js; every member optional.
/** @param {import("../types/readiness").ReadinessReportInputs} [inputs] */
export function buildReadinessReport(inputs = {}) {
  /** @type {import("../types/readiness").ReadinessReportInputs} */
  const i = obj(inputs);
  const flow = obj(i.flow);
  const scanned = flow.scanned === true;
  const readiness = obj(i.runtimeReadiness);
  const key = text(readiness.key);
  const ready = scanned && flow.ollamaReady === true && flow.modelReady === true && flow.benchmarkReady === true && key === "ready";
  const remediation = i.driverRemediation === true;
  const score = isNum(i.score) ? i.score : null;
  const level = levelOf(score);

  let status;
  if (ready) status = "prêt";
  else if (key === "cpu-only") status = remediation ? "CPU prêt · pilote GPU à vérifier" : "CPU prêt · accélération GPU non validée";
  else status = text(flow.status) || "scan requis";

  let title;
  if (ready) title = "Machine prête pour l'IA locale";
  else if (key === "cpu-only") title = remediation ? "IA locale validée en CPU · pilote GPU à vérifier" : "IA locale validée en CPU · backend GPU à mesurer";
  else if (key === "cuda-blocked") title = "Modèle prêt, accélération GPU bloquée";
  else if (flow.ollamaReady !== true) title = `${level}, Ollama à préparer`;
  else if (flow.modelReady !== true) title = `${level}, modèle test à installer`;
  else if (flow.benchmarkReady !== true) title = `${level}, benchmark à lancer`;
  else title = "Benchmark obtenu, runtime à confirmer";

  const testModel = text(flow.testModel) || "qwen3:0.6b";
  const rec = flow.recommended && flow.recommended.ref ? flow.recommended : null;
  const recInfo = obj(rec && rec.info);
  const benchmark = i.benchmark && typeof i.benchmark === "object" ? i.benchmark : null;
  const upgrades = list(i.upgrades).slice(0, 3).map(reportUpgrade);
  const suppressed = i.purchasesSuppressed === true;

  const next = [];
  if (!scanned) next.push("Scanner la machine.");
  if (scanned && flow.ollamaReady !== true) next.push("Installer Ollama puis relancer le scan.");
  if (flow.ollamaReady === true && flow.modelReady !== true) next.push(`Installer ${testModel}.`);
  if (flow.modelReady === true && flow.benchmarkReady !== true) next.push(`Lancer le benchmark ${testModel}.`);
  if (key === "cpu-only") {
    next.push(remediation
      ? "Ouvrir la page officielle du pilote, vérifier la version, puis relancer le benchmark automatique."
      : `Consulter Runtime & Driver Intelligence : ${orDefault(i.driverBackendLabel, "backend GPU")} reste ${orDefault(i.driverTier, "à mesurer")}, sans défaut pilote affirmé.`);
  }
  if (key === "ready" && flow.benchmarkReady === true && rec && !rec.installed) next.push(`Installer le deuxième modèle recommandé : ${rec.ref}.`);
  if (key === "ready" && rec && rec.installed && !rec.benchmarked) next.push(`Benchmarker le deuxième modèle recommandé : ${rec.ref}.`);
  if (flow.benchmarkReady === true && flow.chatReady !== true) next.push("Poser une première question au modèle local.");
  if (flow.chatReady === true && flow.arenaReady !== true && (Number(i.arenaCandidates) || 0) >= 2) {
    next.push("Lancer Arena locale pour comparer les modèles installés.");
  }
  if (flow.benchmarkReady === true && flow.promptReady !== true) next.push("Optionnel : améliorer un prompt avec Quillmark.");
  if (ready) next.push("Sauvegarder dans Lorekiln, exporter Obsidian ou comparer d'autres modèles dans l'Arena.");

  const proofCard = objectOrNull(i.proofCard);
  return {
    generated_at: text(i.generatedAt) || new Date().toISOString(),
    title,
    status,
    ready,
    score,
    runtime_readiness: i.runtimeReadiness || null,
    verdict: text(i.verdict),
    release: i.release || null,
    machine: { name: "Machine IA locale", cpu: "non scanné", ram: "--", gpu: "", vram: "", os: "non scanné", ollama: "", ...obj(i.machine) },
    hardware_doctor: i.hardwareDoctor || null,
    gpu_diagnostic: i.gpuDiagnostic || null,
    image_readiness: i.imageReadiness || null,
    image_runtime_probe: i.imageRuntimeProbe || null,
    image_benchmark: i.imageBenchmark || null,
    image_model_library: i.imageModelLibrary || null,
    bottleneck_explainer: i.bottleneck || null,
    proof_card: proofCard,
    measured_decision: i.measuredDecision || (proofCard && objectOrNull(proofCard.decision)) || null,
    flight_recorder: i.flightRecorder || null,
    upgrade_digital_twin: i.digitalTwin || null,
    purchases_suppressed_by_digital_twin: suppressed,
    capability_passport: i.passport || null,
    local_capability_bridge: i.bridge || null,
    install_safety_preflight: i.installPreflight || null,
    model_autopilot: i.autopilot || null,
    usage_profile: reportUsageProfile(i.usagePack),
    test_model: testModel,
    recommended_model: rec ? {
      title: text(rec.title), ref: text(rec.ref), installed: rec.installed === true, benchmarked: rec.benchmarked === true,
      strength: text(recInfo.strength), fit: text(recInfo.fit), limit: text(recInfo.limit),
    } : null,
    benchmark,
    benchmark_status: !benchmark ? "missing" : (i.benchmarkModelInstalled === true ? "current" : "historical_model_absent"),
    // The improvement result keeps each analysis whole; the report keeps its score.
    quillmark: i.quillmark ? {
      model: text(i.quillmark.model), score_method: "heuristique_locale_v1", before_score: obj(i.quillmark.before).score,
      after_score: obj(i.quillmark.after).score, optimized: text(i.quillmark.optimized),
    } : null,
    arena: i.arena || null,
    recommendation_engine: i.recommendation || null,
    private_workload_pack: i.privateWorkload || null,
    models: list(i.models).slice(0, 5).map((m) => ({ title: text(obj(m).title), command: text(obj(m).command), reason: text(obj(m).reason) })),
    upgrades,
    buying_links: suppressed ? [] : list(i.buyingLinks),
    account_ready: i.accountReady === true,
    chat_ready: flow.chatReady === true,
    share_url: text(i.shareUrl),
    next,
  };
}

// ---------------------------------------------------------------- texts

/** @param {unknown} value */
function arenaRoleText(value) {
  return present(value) ? text(value) : "n/a";
}

/** @param {ReportView | null | undefined} report */
export function readinessArenaLabel(report) {
  const a = obj(view(report).arena);
  if (!present(a.compromise)) return "Arena locale non lancée";
  const parts = [
    a.objective ? "preuve objective v1" : "protocole estimatif",
    present(a.fastest) ? `rapide ${a.fastest}` : "",
    present(a.assistant) ? `assistant ${a.assistant}` : "",
    present(a.code) ? `code ${a.code}` : "",
    present(a.memory) ? `mémoire ${a.memory}` : "",
    present(a.reasoning) ? `raisonnement ${a.reasoning}` : "",
    `compromis ${a.compromise} (${a.compromise_score}/100)`,
  ];
  return parts.filter(Boolean).join(" · ");
}

// The flight recorder's comparison of the current run with the active
// reference; null without a reference or before a comparison.
/**
 * @param {ReportView | null | undefined} report
 * @returns {import("../types/documents").FlightRecorderSummaryComparison | null}
 */
export function flightComparison(report) {
  const flight = objectOrNull(view(report).flight_recorder);
  return flight ? objectOrNull(flight.comparison) : null;
}

/** @param {ReportView} report */
function passportDigest(report) {
  const p = obj(report.capability_passport);
  return p.ok === false ? "" : text(p.digest || p.sha256);
}

/** @param {ReportView} report */
function bridgeActive(report) {
  /** @type {Partial<import("../types/documents").LocalCapabilityBridgeSummary>} */
  const b = obj(report.local_capability_bridge);
  return b.running === true;
}

// The running bridge's expiry as an ISO 8601 time ("" when it has none).
/** @param {ReportView} report */
function bridgeExpiry(report) {
  /** @type {Partial<import("../types/documents").LocalCapabilityBridgeSummary>} */
  const b = obj(report.local_capability_bridge);
  return isNum(b.expires_at_ms) && b.expires_at_ms > 0 ? new Date(b.expires_at_ms).toISOString() : "";
}

/**
 * @param {ReportView} report
 * @returns {import("../types/documents").InstallSafetyPreflightSummary | null}
 */
function preflightView(report) {
  const p = report.install_safety_preflight;
  return p && typeof p === "object" ? p : null;
}

/** @param {ReportView} report */
function imageLines(report) {
  const lines = [];
  /** @param {boolean} value */
  const avail = (value) => (value ? "disponible" : "indisponible");
  /** @type {import("../types/documents").ImageReadinessSummary | null} */
  const readiness = report.image_readiness || null;
  if (!readiness) lines.push("- Diagnostic: non lancé.");
  else {
    const path = obj(readiness.installation_path);
    lines.push(`- Verdict: ${text(readiness.headline)} (${imageReadinessStatusLabel(readiness.status)}).`);
    lines.push(`- Parcours conseillé: ${text(path.label)} · support ${text(path.support_level).replace(/_/g, " ")}.`);
    lines.push(`- Preuve: estimation matérielle · rendu mesuré ${yn(obj(readiness.evidence).image_performance_measured === true)}.`);
    lines.push(`- Actions dans l'app: installation ${avail(readiness.installation_available === true)} · benchmark image ${avail(readiness.benchmark_available === true)}.`);
    for (const check of list(readiness.checks)) lines.push(`- ${text(check.label)}: ${text(check.detail)} (${text(check.status)}).`);
    for (const limit of list(readiness.limits)) lines.push(`- Limite IA Image: ${text(limit)}`);
  }
  /** @type {import("../types/documents").ImageRuntimeProbeSummary | null} */
  const probe = report.image_runtime_probe || null;
  if (!probe) lines.push("- Runtime ComfyUI: sonde non lancée.");
  else {
    const port = text(obj(probe.endpoint).port);
    lines.push(probe.status === "detected"
      ? `- Runtime ComfyUI: observé en lecture seule · version ${orDefault(obj(probe.runtime).comfyui_version, "non publiée")} · port local ${port}.`
      : `- Runtime ComfyUI: non détecté sur le port local ${port} · installation non conclue.`);
    const seen = obj(probe.evidence);
    lines.push(`- Frontière runtime: workflow lu ${yn(seen.workflow_read === true)} · modèles lus ${yn(seen.model_list_read === true)} · image générée ${yn(seen.image_generated === true)} · performance mesurée ${yn(seen.image_performance_measured === true)}.`);
  }
  /** @type {import("../types/documents").ImageBenchmarkRunSummary | null} */
  const bench = report.image_benchmark || null;
  if (bench) {
    const seen = obj(bench.evidence);
    lines.push(`- Benchmark image: ${text(bench.headline)} · ${text(obj(bench.checkpoint).label)} · ${imageBenchmarkDurationLabel(obj(bench.metrics).total_elapsed_ms)} · qualité non notée.`);
    lines.push(`- Frontière benchmark: image lue ${yn(seen.image_bytes_read_by_veltrano === true)} · autre historique lu ${yn(seen.other_history_read === true)} · cloud ${yn(seen.cloud_api_used === true)} · modèle téléchargé ${yn(seen.model_download_started === true)}.`);
  } else lines.push("- Benchmark image: aucun rendu standard mesuré.");
  /** @type {import("../types/documents").ImageModelLibraryReportSnapshot | null} */
  const library = report.image_model_library || null;
  const inventory = library && library.inventory ? library.inventory : null;
  if (inventory) {
    const files = list(inventory.categories).reduce((sum, category) => sum + (isNum(category.count) ? category.count : 0), 0);
    lines.push(`- Bibliothèque modèles: ${text(inventory.status)} · ${files} fichiers bornés · noms personnalisés exclus du rapport.`);
  } else lines.push("- Bibliothèque modèles: inventaire non lancé.");
  const download = library && library.active_or_last_download ? library.active_or_last_download : null;
  lines.push(download
    ? `- Dernière installation image: ${text(download.model_id)} · ${text(download.status)} · taille vérifiée ${yn(download.size_verified === true)} · SHA-256 vérifié ${yn(download.sha256_verified === true)}.`
    : "- Installation de modèle image: aucune action enregistrée.");
  const exported = library && library.last_workflow_export ? library.last_workflow_export : null;
  lines.push(exported
    ? `- Workflow ComfyUI: ${text(exported.pack_id)} exporté · nœuds Core ${yn(exported.core_nodes_only === true)} · exécuté ${yn(exported.workflow_executed === true)}.`
    : "- Workflow ComfyUI: aucun pack exporté.");
  return lines;
}

/** @param {ReportView} report */
function benchmarkLine(report) {
  const b = report.benchmark;
  if (!b) return "- Aucun benchmark lancé.";
  const head = report.benchmark_status === "historical_model_absent" ? "- Benchmark historique, modèle absent du scan actuel: " : "- Benchmark: ";
  return `${head}${text(b.model)} - ${dash(b.estimated_tokens_per_second)} tok/s - ${dash(b.elapsed_ms)} ms - ${benchmarkMeasurementLabel(b)} - ${benchmarkExecutionLabel(b)} - succès ${yn(b.success === true)}`;
}

/** @param {ReportView} report */
function trendOf(report) {
  const decision = obj(report.measured_decision);
  return obj(decision.trend);
}

/** @param {ReportView} report */
function proofLines(report) {
  const lines = [benchmarkLine(report)];
  if (report.benchmark) {
    const placement = benchmarkPlacementVerdict(report.benchmark);
    if (present(placement)) lines.push(`- ${placement}`);
  }
  const decision = obj(report.measured_decision);
  const trend = trendOf(report);
  lines.push(`- Décision mesurée: ${orDefault(decision.headline, "mesure requise")}.`);
  const delta = isNum(trend.delta_percent) ? ` · ${trend.delta_percent > 0 ? "+" : ""}${trend.delta_percent} %` : "";
  lines.push(`- Tendance: ${orDefault(trend.label, "aucune référence comparable")}${delta}.`);
  const action = obj(decision.action);
  lines.push(`- Action minimale: ${orDefault(action.label, "mesurer avant d'agir")} · ${orDefault(action.reason, "aucune action matérielle automatique")}.`);
  lines.push(`- Achat: ${orDefault(obj(decision.purchase).headline, "aucun achat avant preuve supplémentaire")}.`);
  const bottleneck = obj(report.bottleneck_explainer);
  const primary = obj(bottleneck.primary);
  lines.push(`- Goulot principal: ${orDefault(primary.label, "non mesuré")} · confiance ${orDefault(primary.confidence, "aucune")}.`);
  const purchase = obj(bottleneck.purchase);
  lines.push(`- Décision achat: ${orDefault(purchase.headline, "Mesurer avant achat")} · ${orDefault(purchase.summary, "Aucun achat déduit sans preuve.")}`);
  for (const [key, prefix] of [["facts", "Fait mesuré"], ["hypotheses", "Hypothèse"], ["unknowns", "Inconnu"], ["next_tests", "Test suivant"]]) {
    for (const entry of list(bottleneck[key])) lines.push(`- ${prefix}: ${text(typeof entry === "object" ? obj(entry).statement || obj(entry).label : entry)}`);
  }
  const card = report.proof_card;
  if (card) {
    const c = obj(card);
    const eligible = obj(c.protocol).public_aggregate_eligible === true;
    lines.push(`- Carte de preuve: ${text(obj(c.badge).label)} · protocole ${text(obj(c.protocol).version)} · identité non attestée · ${eligible ? "éligible au contrôle serveur standard" : "hors comparaison publique standard"}.`);
  } else lines.push("- Carte de preuve: lancer une nouvelle mesure Ollama API avec le protocole v2.");
  const auto = obj(report.model_autopilot);
  const active = objectOrNull(auto.active);
  const recommended = objectOrNull(auto.recommended);
  if (active) lines.push(`- Model Autopilot: profil ${text(active.label)} actif - ${autopilotTuningLabel(active.tuning)}`);
  else if (recommended) lines.push(`- Model Autopilot: ${text(recommended.label)} recommandé, non appliqué`);
  else lines.push("- Model Autopilot: non mesuré.");
  const flight = flightComparison(report);
  if (flight) {
    lines.push(`- Flight Recorder: ${text(flight.headline)} · comparable ${yn(flight.comparable === true)} · confiance ${orDefault(flight.confidence, "aucune")}`);
    for (const m of list(flight.metrics)) {
      lines.push(`- Flight Recorder ${text(m.label)}: ${text(m.reference)} -> ${text(m.current)} ${text(m.unit)} (${text(m.status)})`);
    }
    for (const cause of list(flight.possible_causes)) lines.push(`- Cause possible Flight Recorder: ${text(cause)}`);
  } else lines.push("- Flight Recorder: aucune référence locale.");
  if (report.benchmark && present(report.benchmark.output_preview)) lines.push(`- Réponse: ${text(report.benchmark.output_preview)}`);
  lines.push(`- Dialogue local: ${report.chat_ready ? "réponse reçue" : "non validé"}`);
  const q = report.quillmark;
  lines.push(q ? `- Quillmark, grille heuristique locale: ${q.before_score}/100 -> ${q.after_score}/100 (${q.model})` : "- Quillmark: non utilisé.");
  const a = report.arena && typeof report.arena === "object" ? report.arena : null;
  if (a && present(a.compromise)) {
    lines.push(`- Arena locale: ${a.objective ? "protocole objectif v1" : "ancien protocole estimatif"}, compromis ${a.compromise} (${a.compromise_score}/100), plus rapide ${arenaRoleText(a.fastest)}, assistant ${arenaRoleText(a.assistant)}, code ${arenaRoleText(a.code)}, mémoire ${arenaRoleText(a.memory)}, français ${arenaRoleText(a.french)}, portable ${arenaRoleText(a.light_laptop)}, rappel de contexte ${arenaRoleText(a.long_context)}, qualité ${arenaRoleText(a.quality)}`);
  } else lines.push("- Arena locale: non lancée.");
  if (a) {
    for (const result of list(a.proof_results)) {
      lines.push(`- Preuve Arena ${text(result.model)}: ${result.checks === null || result.checks === undefined ? "ancien protocole" : result.checks}${isNum(result.score) ? `, ${result.score}/100` : ""}`);
    }
  }
  const reco = report.recommendation_engine && typeof report.recommendation_engine === "object" ? report.recommendation_engine : null;
  if (reco) {
    lines.push(`- Recommendation Engine v2 (${text(reco.profile_label)}): ${text(reco.verdict)} · confiance ${text(reco.confidence)}`);
    for (const result of list(reco.results)) {
      /** @type {Partial<import("../types/documents").RecommendationSnapshotResult>} */
      const r = obj(result);
      const vram = isNum(r.resources?.vram_required_q4_gb) ? `${r.resources.vram_required_q4_gb} Go VRAM Q4 estimés` : "VRAM à confirmer";
      lines.push(`- Candidat ${text(r.model)}: score ${dash(r.recommendation_score)}/100 · preuves ${orDefault(r.checks, "0/7")} · ${dash(r.tokens_per_second)} tok/s · ${dash(r.elapsed_ms)} ms · ${vram} · ${orDefault(obj(r.resources).storage_label, "stockage à confirmer")}`);
    }
    for (const limit of list(reco.limits)) lines.push(`- Limite Recommendation Engine: ${text(limit)}`);
  } else lines.push("- Recommendation Engine v2: non lancé.");
  const priv = report.private_workload_pack && typeof report.private_workload_pack === "object" ? report.private_workload_pack : null;
  const winner = priv && priv.winner && typeof priv.winner === "object" ? priv.winner : null;
  lines.push(winner
    ? `- Tests privés (${text(priv.pack)}): gagnant ${text(winner.model)} · ${text(winner.score)}/100 · confiance ${text(priv.confidence)} · aucun contenu brut exporté`
    : "- Tests privés: non lancés.");
  if (priv) {
    for (const result of list(priv.results)) {
      /** @type {Partial<import("../types/documents").PrivateWorkloadPackSummary["results"][number]>} */
      const r = obj(result);
      lines.push(`- Preuve privée ${text(r.model)}: ${text(r.score)}/100 · ${text(r.checks)} checks · sortie SHA-256 ${text(r.output_digest)}`);
    }
  }
  if (report.recommended_model) {
    lines.push(`- Modèle sérieux suivant: ${report.recommended_model.title || report.recommended_model.ref} - ${orDefault(report.recommended_model.fit, "à comparer après le modèle test")}`);
  }
  return lines;
}

// options.doctorLines: the hardware doctor's summary lines for the report's snapshot.
/**
 * @param {ReportView | null | undefined} report
 * @param {{ doctorLines?: unknown }} [options]
 */
export function readinessMarkdown(report, options = {}) {
  const r = view(report);
  const m = obj(r.machine);
  const rr = obj(r.runtime_readiness);
  const lines = [`# ${r.title}`, `- Date: ${r.generated_at}`, `- Statut: ${r.status}`];
  lines.push(isNum(r.score) ? `- Potentiel matériel: ${r.score}/100` : "- Potentiel matériel: non calculé");
  lines.push(`- État du runtime: ${orDefault(rr.label, "non vérifié")} - ${text(rr.detail)}`);
  const digest = passportDigest(r);
  lines.push(digest ? `- Instantané de capacités IA: checksum SHA-256 ${digest}` : "- Instantané de capacités IA: non généré ou à régénérer");
  lines.push(bridgeActive(r) ? `- Passerelle locale: active en lecture seule jusqu'à ${bridgeExpiry(r)}` : "- Passerelle locale: désactivée par défaut");
  const pf = preflightView(r);
  if (pf) {
    const free = isNum(pf.storage_free_gb) ? `${pf.storage_free_gb} Go libres` : "espace inconnu";
    lines.push(`- Préflight installation: ${text(pf.model)} · ${text(pf.verdict)} · ${free} · aucun chemin personnel exporté`);
  } else lines.push("- Préflight installation: non lancé.");
  /** @type {Array<[string, keyof ReadinessReport["machine"]]>} */
  const machineRows = [["Machine", "name"], ["CPU", "cpu"], ["RAM", "ram"], ["GPU", "gpu"], ["VRAM", "vram"], ["OS", "os"], ["Ollama", "ollama"]];
  for (const [label, key] of machineRows) {
    lines.push(`- ${label}: ${text(m[key])}`);
  }

  lines.push("## Hardware Doctor");
  for (const line of list(options.doctorLines)) lines.push(`- ${line}`);
  const checks = list(obj(r.hardware_doctor).checks);
  if (checks.length) {
    lines.push("### Signaux");
    for (const check of checks.slice(0, 8)) lines.push(`- ${text(obj(check).label)}: ${text(obj(check).detail)}`);
  }

  lines.push("## IA Image", ...imageLines(r));

  lines.push("## Recommandation locale");
  const profile = obj(r.usage_profile);
  lines.push(`- Profil d'usage: ${text(profile.label)}${present(profile.recommended_model) ? ` - ${profile.recommended_model}` : ""}`);
  lines.push(`- Modèle test: ${text(r.test_model)}`);
  if (r.recommended_model) lines.push(`- Deuxième modèle recommandé: ${r.recommended_model.ref} (${r.recommended_model.installed ? "installé" : "à installer"})`);

  const rel = obj(r.release);
  lines.push("## Build et release",
    `- App: ${text(rel.app_version)} (${text(rel.channel)})`,
    `- Build réellement lancé: ${orDefault(rel.build_id, "non chargé")}`,
    `- Commit source: ${orDefault(rel.source_commit, "non embarqué")}`,
    `- Release publique: ${orDefault(rel.release_label, "non chargée")}`,
    `- Build public: ${orDefault(rel.public_build_id, "non chargé")}`,
    `- Build lancé = public: ${yn(rel.build_matches_public === true)}`,
    `- Installateur: ${orDefault(rel.file_name, "non chargé")}`,
    `- SHA256: ${orDefault(rel.sha256, "non chargé")}`,
    `- Date release: ${orDefault(rel.published_at, "non chargée")}`);

  lines.push("## Preuve locale", ...proofLines(r));

  lines.push("## Simulation d'upgrade - aucune preuve physique");
  const twin = objectOrNull(r.upgrade_digital_twin);
  if (twin) {
    const cost = obj(twin.cost);
    lines.push(`- Upgrade Digital Twin: ${text(obj(twin.decision).label)} · compatibilité ${text(obj(twin.compatibility).status)} · confiance ${text(twin.confidence ?? obj(twin.compatibility).confidence)} · budget ${dash(cost.min)}-${dash(cost.max)} EUR non temps réel`);
  } else lines.push("- Upgrade Digital Twin: aucun scénario calculé.");
  lines.push("- Portée: simulation locale uniquement ; aucune preuve terrain physique et aucun achat automatique.");
  if (twin) for (const model of list(twin.newly_reachable_models)) lines.push(`- Modèle potentiellement débloqué par le Digital Twin: ${text(typeof model === "object" ? obj(model).title || obj(model).model : model)}`);

  lines.push("## Prompt optimisé");
  if (r.quillmark && present(r.quillmark.optimized)) lines.push("```text", r.quillmark.optimized, "```");
  else lines.push("- Aucun prompt optimisé sauvegardé dans ce rapport.");

  lines.push("## Modèles conseillés");
  if (list(r.models).length) {
    for (const model of r.models) lines.push(`- ${model.title}${present(model.command) ? `: \`${model.command}\`` : ""} - ${model.reason}`);
  } else lines.push("- Aucun modèle conseillé exporté.");

  lines.push("## Upgrade utile");
  if (list(r.upgrades).length) for (const up of r.upgrades) lines.push(`- ${up.title}${present(up.reason) ? `: ${up.reason}` : ""}`);
  else lines.push("- Aucun achat prioritaire: mesurer davantage avant d'acheter.");

  lines.push("## Partage", r.account_ready
    ? "- Machine synchronisée: créer ou copier le rapport partageable depuis le compte Veltrano."
    : "- Connecter le compte Veltrano puis cliquer sur Sauver ce PC pour générer un rapport partageable.");

  lines.push("## Prochaines actions");
  for (const action of list(r.next)) lines.push(`- ${action}`);

  // Multi-line values (a prompt, an answer) must not bring blank lines in.
  return lines.join("\n").split("\n").filter((line) => line.trim() !== "").join("\n");
}

/** @param {ReadinessReport | null | undefined} report */
export function readinessSummaryText(report) {
  const r = view(report);
  const m = obj(r.machine);
  const doctor = objectOrNull(r.hardware_doctor);
  const b = r.benchmark;
  const bottleneck = obj(r.bottleneck_explainer);
  const primary = obj(bottleneck.primary);
  /** @type {import("../types/documents").ImageBenchmarkRunSummary | null} */
  const imageBench = r.image_benchmark && typeof r.image_benchmark === "object" ? r.image_benchmark : null;
  /** @type {import("../types/documents").ImageReadinessSummary | null} */
  const image = r.image_readiness && typeof r.image_readiness === "object" ? r.image_readiness : null;
  const rel = obj(r.release);
  const reco = r.recommendation_engine && typeof r.recommendation_engine === "object" ? r.recommendation_engine : null;
  const recoWinner = reco && reco.winner && typeof reco.winner === "object" ? reco.winner : null;
  const flight = flightComparison(r);
  const twin = objectOrNull(r.upgrade_digital_twin);
  const pf = preflightView(r);
  const up = list(r.upgrades)[0];
  const digest = passportDigest(r);
  const lines = [
    "Résumé Veltrano Local Torvane",
    `Machine: ${text(m.gpu)} / ${vramPhrase(text(m.vram))} / ${text(m.ram)} RAM`,
    `Score: ${isNum(r.score) ? `${r.score}/100` : "non calculé"}`,
    `Hardware Doctor: ${doctor ? `${dash(doctor.score)}/100 - ${text(doctor.headline)}` : "non calculé"}`,
    `IA Image: ${imageBench && obj(imageBench.metrics).performance_measured === true
      ? `${text(obj(imageBench.checkpoint).label)} · ${imageBenchmarkDurationLabel(imageBench.metrics.total_elapsed_ms)} mesuré`
      : image ? `${text(image.headline)} · ${text(obj(image.installation_path).label)} · rendu non mesuré` : "diagnostic non lancé"}`,
    `Build: ${text(rel.build_id) || text(rel.app_version) || "non chargé"}`,
    `Preuve locale: ${b ? `${text(b.model)} à ${dash(b.estimated_tokens_per_second)} tok/s (${dash(b.elapsed_ms)} ms)` : "benchmark non lancé"}`,
    `Goulot expliqué: ${orDefault(primary.label, "non mesuré")} (confiance ${orDefault(primary.confidence, "aucune")})`,
    `Décision achat: ${orDefault(obj(bottleneck.purchase).headline, "mesurer avant achat")}`,
    `Carte de preuve: ${r.proof_card ? `${text(obj(r.proof_card.badge).label)} · identité non attestée` : "non disponible"}`,
    `Deuxième modèle: ${r.recommended_model ? `${r.recommended_model.ref} - ${r.recommended_model.installed ? "installé" : "à installer"}` : "non déterminé"}`,
    `Prompt: ${r.quillmark ? `Quillmark, grille heuristique ${r.quillmark.before_score}/100 -> ${r.quillmark.after_score}/100` : "Quillmark non lancé"}`,
    `Arena: ${readinessArenaLabel(r)}`,
    `Recommandation mesurée: ${recoWinner ? `${text(reco.verdict)} (${text(recoWinner.score)}/100, confiance ${text(reco.confidence)})` : "non lancée"}`,
    `Flight Recorder: ${flight ? `${text(flight.headline)} (confiance ${orDefault(flight.confidence, "aucune")})` : "aucune référence"}`,
    `Upgrade Digital Twin: ${twin ? `${text(obj(twin.decision).label)} (${text(obj(twin.compatibility).status)}, confiance ${text(twin.confidence ?? obj(twin.compatibility).confidence)})` : "aucun scénario"}`,
    `Instantané de capacités IA: ${digest ? `checksum SHA-256 ${digest}` : "non généré"}`,
    `Passerelle locale: ${bridgeActive(r) ? "active · 127.0.0.1 · lecture seule" : "désactivée"}`,
    `Préflight installation: ${pf ? `${text(pf.model)} · ${text(pf.verdict)}` : "non lancé"}`,
    `Upgrade utile: ${up ? `${up.title}${present(up.reason) ? ` (${up.reason})` : ""}` : "aucun achat prioritaire"}`,
    `Prochaine action: ${list(r.next)[0] || "sauvegarder le rapport"}`,
  ];
  if (present(r.share_url)) lines.push(`Rapport partagé: ${r.share_url}`);
  return lines.join("\n");
}
