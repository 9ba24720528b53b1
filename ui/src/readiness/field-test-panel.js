// The "Préparer la preuve terrain" panel: the machine entry of the field test
// sheet from the page state, the panel, its checklist and its sheet export.
import { state } from "../core/state.js";
import { hooks } from "../core/registry.js";
import { HOOKS } from "../app/hook-names.js";
import { WEBSITE_ORIGIN, FEATURE_FOCUS_DELAY_MS } from "../core/constants.js";
import { escapeHtml } from "../core/escape.js";
import { obj, list, isNumber as isNum, num as numOr0 } from "../core/values.js";
import * as platform from "../platform/platform.js";
import { setStatus } from "../shell/status.js";
import { revealWorkspaceFeature, revealWorkspacePanel } from "../shell/workspace.js";
import { modelContext } from "../models/context.js";
import { hasUsableOllamaRuntime, ollamaRuntimeLabel } from "../models/runtime-rules.js";
import { effectiveModelMemoryGb } from "../models/machine-rules.js";
import { preferredModelCommand } from "../models/recommendation.js";
import { hasSuccessfulBenchmarkFor, successfulBenchmarkFor } from "../models/benchmarks.js";
import { memoryDisplayLabel } from "../models/format.js";
import { scoreLabel } from "../verdict/record.js";
import { benchmarkExecutionLabel } from "../benchmark/wording.js";
import { doctorRuntimeEvidence } from "../machine/page-facts.js";
import { gpuProbe, memoryProbe } from "../machine/labels.js";
import { hookValue } from "../journey/facts.js";
import { benchmarkProtocolV2 } from "../journey/rules.js";
import { buildReadinessReport, flightComparison } from "./report.js";
import { reportInputs, shareUrl, currentReleaseProof, arenaRun, quillmarkResult, installedModelCount, READ_HOOKS, TEST_MODEL } from "./inputs.js";
import {
  FIELD_TEST_PROFILE_KEY, FIELD_TEST_PROFILES, storedFieldTestProfile, effectiveFieldTestProfile, fieldTestProfileLabel,
  fieldTestProfile, fieldTestProofStatus, fieldTestSheet, fieldTestFileName, fieldTestMarkdown,
} from "./field-test.js";
// A hook's fallback typed as null (a bare null would let the answer's type go unchecked).
const NONE = /** @type {null} */ (null);

/** @typedef {HTMLElement & { value?: string, disabled?: boolean }} FormElement */
/** @type {(id: string) => FormElement | null} */
const el = (id) => (typeof document !== "undefined" ? document.getElementById(id) : null);
/** @param {unknown} value */
const e = (value) => escapeHtml(value === null || value === undefined ? "" : String(value));
/** @param {unknown} value */
const text = (value) => (value === null || value === undefined ? "" : String(value).trim());

function selectedProfile() {
  const select = el("fieldTestProfileSelect");
  return storedFieldTestProfile(select ? select.value : platform.storageGet(FIELD_TEST_PROFILE_KEY));
}

/** @param {unknown} value */
export function setFieldTestProfile(value) {
  const chosen = storedFieldTestProfile(value);
  platform.storageSet(FIELD_TEST_PROFILE_KEY, chosen);
  const select = el("fieldTestProfileSelect");
  if (select) select.value = chosen;
  renderFieldTestPanel();
}

/**
 * @param {ReturnType<typeof modelContext>} ctx
 * @param {typeof state.scan} scan
 */
function profileFacts(ctx, scan) {
  const preferred = preferredModelCommand(ctx.models, ctx);
  const ref = preferred ? text(preferred.ref) : "";
  return {
    scanned: Boolean(scan),
    unified: Boolean(scan && scan.unified_memory === true),
    ramGb: scan ? scan.ram_gb : null,
    vramGb: scan ? scan.vram_gb : null,
    effGb: effectiveModelMemoryGb(scan),
    gpuName: scan ? scan.gpu_name : "",
    runtimeUsable: hasUsableOllamaRuntime(scan),
    installedCount: installedModelCount(scan),
    testBenchmarked: hasSuccessfulBenchmarkFor(TEST_MODEL, ctx),
    preferredRef: ref,
    preferredBenchmarked: ref ? hasSuccessfulBenchmarkFor(ref, ctx) : false,
  };
}

/**
 * @param {import("../types/documents").ArenaRun | null} run
 * @returns {import("../types/documents").ArenaResult | null}
 */
function bestObjective(run) {
  const results = list(obj(run).results);
  /** @type {import("../types/documents").ArenaResult | null} */
  let best = null;
  for (const r of results) {
    const o = obj(r).arena_objective;
    if (r && r.success === true && o && isNum(o.score) && (!best || o.score > best.arena_objective.score)) best = r;
  }
  return best;
}

// The machine entry of the sheet, in its fixed order.
/** @param {number} [now] */
export function fieldTestMachineEntry(now = platform.now()) {
  const ctx = modelContext();
  const scan = state.scan || null;
  const s = obj(scan);
  const inputs = reportInputs(now);
  const R = buildReadinessReport(inputs);
  const B = obj(R.benchmark);
  const D = R.hardware_doctor;
  const rel = currentReleaseProof();
  const iso = new Date(now).toISOString();
  const eff = effectiveFieldTestProfile(scan, selectedProfile());
  const vram = isNum(s.vram_gb) ? s.vram_gb : null;
  const ram = isNum(s.ram_gb) ? s.ram_gb : null;
  const gpu = text(s.gpu_name) || (vram === null ? "GPU non déterminé" : vram > 0 ? "GPU détecté" : "CPU only / aucun GPU dédié");
  const evidenceModel = text(B.model) || text(R.test_model) || TEST_MODEL;
  const readinessEvidence = obj(R.runtime_readiness).evidence;
  const evidence = obj(readinessEvidence && typeof readinessEvidence === "object"
    ? readinessEvidence : (scan ? doctorRuntimeEvidence(scan, evidenceModel, ctx) : null));
  const protocol = obj(benchmarkProtocolV2(B));
  const bottleneck = obj(R.bottleneck_explainer);
  const card = R.proof_card ? obj(R.proof_card) : null;
  const run = arenaRun();
  const best = bestObjective(run);
  const reco = R.recommendation_engine ? obj(R.recommendation_engine) : null;
  const recoWinner = reco && reco.winner ? obj(reco.winner) : null;
  const passport = obj(R.capability_passport);
  const autopilot = obj(obj(R.model_autopilot).active);
  // A summary exists only with a reference; its comparison only once compared.
  const flightReference = Boolean(R.flight_recorder);
  const flight = flightComparison(R);
  const twin = R.upgrade_digital_twin ? obj(R.upgrade_digital_twin) : null;
  const profile = fieldTestProfile(profileFacts(ctx, scan));
  const preferred = preferredModelCommand(ctx.models, ctx);
  const primary = hookValue(HOOKS.primaryActionState, NONE);
  const firstAction = text(obj(primary).label) || profile.nextSteps[0] || "";
  const upgrade = R.upgrades[0] ? R.upgrades[0].title : "Aucun achat prioritaire avant benchmark terrain complet";
  const url = shareUrl();
  const bSucceeded = B.success === true;
  const rate = numOr0(B.estimated_tokens_per_second);
  const recommendedModel = text(preferred && preferred.ref) || text(R.models[0] && R.models[0].title) || text(R.test_model);
  const doctor = D ? obj(D) : null;
  const driver = doctor ? obj(obj(doctor.runtime).driver_intelligence) : {};
  const pcieCur = doctor ? obj(doctor.gpu).pcie_link_width_current : 0;
  const pcieMax = doctor ? obj(doctor.gpu).pcie_link_width_max : 0;
  const activation = hookValue(READ_HOOKS.activationSnapshot, NONE);
  const doctorScore = doctor && isNum(doctor.score) ? doctor.score : null;
  const summary = [
    text(s.gpu_name) || vram !== null ? `${text(s.gpu_name) || "GPU"} · ${memoryDisplayLabel(scan)} · ${ram ?? "--"} Go RAM` : "matériel à confirmer",
    isNum(R.score) ? `score ${R.score}/100` : "score absent",
    recommendedModel ? `modèle ${recommendedModel}` : "modèle absent",
    bSucceeded && rate > 0 ? `preuve ${text(B.model) || "benchmark"} à ${rate.toFixed(1)} tok/s (${benchmarkExecutionLabel(B)})` : "benchmark à lancer",
    doctorScore !== null ? `doctor ${doctorScore}/100` : "doctor absent",
    `upgrade: ${upgrade}`,
  ].join(" | ");
  return {
    profile: eff.profile,
    tested_at: iso,
    app_version: text(rel.app_version) || "0.1.1",
    build_id: text(rel.build_id),
    release_channel: text(rel.channel),
    source_commit: text(rel.source_commit),
    profile_source: eff.source,
    profile_inferred: eff.inferred,
    machine_label: text(s.name) || [text(s.gpu_name), text(s.cpu_name)].filter(Boolean).join(" / ") || "Machine Veltrano",
    os: [text(s.os_name), text(s.os_version)].filter(Boolean).join(" ").trim() || "non renseigné",
    cpu: text(s.cpu_name) || "non renseigné",
    gpu,
    ram_gb: ram,
    vram_gb: vram,
    hardware_provenance: {
      ram_gb: ram === null ? "not_detected" : text(obj(memoryProbe(s)).source) || "scan",
      vram_gb: vram === null ? "not_detected" : text(obj(gpuProbe(s)).source) || "scan",
    },
    hardware_doctor: doctor ? {
      schema: text(doctor.schema) || "veltrano.hardware_doctor.v1",
      score: numOr0(doctor.score), headline: text(doctor.headline), summary: text(doctor.summary),
      ram_total_gb: numOr0(obj(doctor.ram).total_gb), ram_modules: numOr0(obj(doctor.ram).module_count),
      ram_type: text(obj(doctor.ram).memory_type), ram_channel: text(obj(doctor.ram).channel_mode),
      ram_clock: text(obj(doctor.ram).effective_clock_label), ram_confidence: text(obj(doctor.ram).confidence),
      gpu_confidence: text(obj(doctor.gpu).confidence), gpu_driver: text(obj(doctor.gpu).driver_version),
      cuda_driver_max: text(obj(doctor.gpu).cuda_version), rocm_version: text(obj(doctor.gpu).rocm_version),
      driver_url: text(obj(doctor.gpu).driver_url), motherboard: text(obj(doctor.motherboard).label),
      motherboard_max_memory_gb: numOr0(obj(doctor.motherboard).max_memory_gb),
      motherboard_slots: numOr0(obj(doctor.motherboard).memory_slots), motherboard_bios: text(obj(doctor.motherboard).bios_version),
      temperature_c: numOr0(obj(doctor.gpu).temperature_c),
      pcie: pcieCur || pcieMax ? `x${pcieCur || "?"}/x${pcieMax || "?"}` : "",
      ollama_runtime: text(obj(doctor.runtime).ollama), wsl_runtime: text(obj(doctor.runtime).wsl),
      runtime_driver_intelligence: Object.keys(driver).length ? {
        schema: text(driver.schema), matrix_version: text(driver.matrix_version), vendor: text(driver.vendor),
        family: text(obj(driver.family).id), backend: text(obj(driver.backend).recommended),
        ollama_support_tier: text(obj(driver.backend).ollama_support_tier) || "unknown",
        driver_status: text(obj(driver.driver).status) || "unknown",
        api_signal_status: text(obj(driver.api_signal).status) || "not_detected",
        actual_execution_status: text(obj(driver.actual_execution).status) || "untested",
        verdict: text(obj(driver.verdict).key) || "unknown",
        automatic_driver_install_supported: false,
      } : null,
      first_action: text(Array.isArray(doctor.actions) ? doctor.actions[0] : ""),
    } : null,
    capability_passport_ok: passport.ok === true || Boolean(text(passport.digest)),
    capability_passport_schema: text(passport.schema),
    capability_passport_digest: text(passport.digest),
    model_autopilot_ok: Boolean(autopilot.key),
    model_autopilot_profile: text(autopilot.key),
    model_autopilot_num_ctx: numOr0(obj(autopilot.tuning).num_ctx),
    model_autopilot_num_batch: numOr0(obj(autopilot.tuning).num_batch),
    model_autopilot_num_thread: numOr0(obj(autopilot.tuning).num_thread),
    flight_recorder_reference_ok: flightReference,
    flight_recorder_overall: text(flight && flight.overall) || "not_measured",
    flight_recorder_comparable: Boolean(flight && flight.comparable === true),
    flight_recorder_confidence: text(flight && flight.confidence) || "none",
    flight_recorder_physical_proof: false,
    upgrade_digital_twin_ok: Boolean(twin),
    upgrade_digital_twin_decision: text(twin && obj(twin.decision).key) || "not_simulated",
    upgrade_digital_twin_compatibility: text(twin && obj(twin.compatibility).status) || "unknown",
    upgrade_digital_twin_confidence: text(twin && (twin.confidence ?? obj(twin.compatibility).confidence)) || "none",
    upgrade_digital_twin_physical_proof: false,
    scan_ok: Boolean(scan),
    score: numOr0(R.score),
    score_label: scoreLabel(R.score, scan),
    runtime_readiness: text(obj(R.runtime_readiness).key) || "untested",
    runtime_readiness_label: text(obj(R.runtime_readiness).label) || "À mesurer",
    recommended_model: recommendedModel,
    first_action: firstAction,
    upgrade_recommendation: upgrade,
    benchmark_model: text(B.model),
    benchmark_tokens_per_second: rate,
    benchmark_elapsed_ms: numOr0(B.elapsed_ms),
    benchmark_execution_mode: text(B.execution_mode) || "auto",
    benchmark_measurement_source: text(B.measurement_source) || "legacy_history",
    benchmark_runtime_processor: text(B.runtime_processor) || text(evidence.processor) || "unknown",
    benchmark_gpu_offload_percent: isNum(B.runtime_gpu_offload_percent) ? B.runtime_gpu_offload_percent : numOr0(evidence.gpu_offload_percent),
    benchmark_runtime_evidence_source: text(B.runtime_evidence_source) || text(evidence.source),
    benchmark_runtime_model_size_bytes: isNum(B.runtime_model_size_bytes) ? B.runtime_model_size_bytes : numOr0(evidence.model_size_bytes),
    benchmark_runtime_vram_bytes: isNum(B.runtime_vram_bytes) ? B.runtime_vram_bytes : numOr0(evidence.vram_bytes),
    benchmark_load_duration_ms: numOr0(B.load_duration_ms),
    benchmark_prompt_tokens_per_second: numOr0(B.prompt_tokens_per_second),
    benchmark_eval_duration_ms: numOr0(B.eval_duration_ms),
    benchmark_protocol_schema: text(protocol.schema),
    benchmark_protocol_version: text(protocol.protocol_version),
    benchmark_prompt_sha256: text(obj(protocol.binding).prompt_sha256),
    benchmark_standard_comparison_eligible: obj(protocol.eligibility).standard_comparison === true,
    bottleneck_key: text(obj(bottleneck.primary).key) || "unknown",
    bottleneck_label: text(obj(bottleneck.primary).label) || "Non mesuré",
    bottleneck_confidence: text(obj(bottleneck.primary).confidence) || "none",
    bottleneck_purchase_decision: text(obj(bottleneck.purchase).key) || "measure_first",
    proof_card_schema: text(card && card.schema),
    proof_card_badge: text(card && obj(card.badge).key),
    proof_card_identity_verified: false,
    quillmark_ok: Boolean(quillmarkResult() && text(quillmarkResult().optimized)),
    dialogue_ok: Boolean(hookValue(READ_HOOKS.lastChatSucceeded, false)),
    arena_ok: Boolean(run && Array.isArray(run.results) && run.results.some((r) => r && r.success === true)),
    arena_protocol: text(run && run.protocol) || "legacy_estimate",
    arena_objective: text(run && run.protocol) === "veltrano.arena.objective.v1",
    arena_preflight_schema: text(obj(run && run.preflight).schema),
    arena_preflight_budget_minutes: numOr0(obj(run && run.preflight).budget_minutes),
    arena_preflight_downloads: numOr0(obj(run && run.preflight).downloads),
    arena_preflight_runtimes: list(obj(run && run.preflight).candidates)
      .map((c) => `${text(obj(c).model)}:${text(obj(c).runtime) || "unknown"}`).join(","),
    arena_objective_best_model: text(best && best.model),
    arena_objective_best_score: best ? numOr0(best.arena_objective.score) : 0,
    arena_objective_best_checks: best ? `${numOr0(best.arena_objective.passed_count)}/${numOr0(best.arena_objective.total_count)}` : "",
    recommendation_engine_ok: Boolean(recoWinner),
    recommendation_engine_protocol: text(reco && reco.protocol),
    recommendation_engine_profile: text(reco && reco.profile),
    recommendation_engine_winner: text(recoWinner && recoWinner.model),
    recommendation_engine_score: numOr0(recoWinner && recoWinner.score),
    recommendation_engine_confidence: text(reco && reco.confidence),
    recommendation_engine_checks: text(recoWinner && recoWinner.checks),
    report_ok: Boolean(scan) && bSucceeded && url !== "",
    activation_funnel: activation,
    first_30s: {
      hardware_visible: Boolean(text(s.cpu_name)) && numOr0(ram) > 0 && (Boolean(text(s.gpu_name)) || vram !== null),
      score_visible: isNum(R.score),
      recommended_model_visible: Boolean(recommendedModel),
      benchmark_cta_or_proof_visible: (bSucceeded && rate > 0) || /bench|test|tester|lancer/i.test(firstAction),
      upgrade_visible: true,
      summary,
    },
    share_url: url,
    notes: [
      profile.className, `Profil terrain: ${eff.label} (${eff.source}).`, profile.verdict,
      R.ready ? "Parcours prêt." : "Parcours encore incomplet : compléter benchmark, Quillmark, dialogue, Arena et rapport avant import final.",
    ].join(" "),
    _profile: profile,
    _inferred: eff.inferred,
    _label: eff.label,
  };
}

/** @param {ReturnType<typeof fieldTestMachineEntry>} entry */
function publicEntry(entry) {
  const { _profile: _a, _inferred: _b, _label: _c, ...rest } = entry;
  return rest;
}

// The machine's class and verdict for the printable report; null before a scan.
/** @returns {import("../types/readiness").FieldTestSummary | null} */
export function currentFieldTestSummary() {
  if (!state.scan) return null;
  const entry = fieldTestMachineEntry();
  return { label: entry._label, className: entry._profile.className, verdict: entry._profile.verdict };
}

export function renderFieldTestPanel() {
  const scan = state.scan || null;
  const stateEl = el("fieldTestState");
  const box = el("fieldTestBox");
  const cont = el("continueFieldTestBtn");
  if (!scan) {
    if (stateEl) stateEl.textContent = "scan requis";
    if (box) box.textContent = "Scanne un portable, un vieux Core i7, une GTX 1080 Ti ou une RTX récente : Veltrano dira quoi tenter, quoi éviter et quelle preuve locale obtenir.";
    if (cont) {
      cont.disabled = false;
      cont.textContent = "Analyser ce PC";
    }
    for (const id of ["copyFieldTestBtn", "copyFieldTestJsonBtn", "downloadFieldTestJsonBtn"]) { const b = el(id); if (b) b.disabled = true; }
    return null;
  }
  const ctx = modelContext();
  const entry = fieldTestMachineEntry();
  const status = fieldTestProofStatus(entry, WEBSITE_ORIGIN);
  const profile = entry._profile;
  const doctor = entry.hardware_doctor;
  const milestones = obj(obj(entry.activation_funnel).milestones);
  /** @param {string} key */
  const ms = (key) => obj(milestones[key]).reached === true;
  const lines = [
    `<strong>${e(profile.className)}</strong>`, `<p>${e(profile.verdict)}</p>`,
    `<p>${e(`Profil exporté : ${entry._label} · source : ${entry.profile_source}${entry.profile_source === "manual" ? ` · auto aurait choisi ${fieldTestProfileLabel(entry._inferred)}` : ""}`)}</p>`,
    `<p>${e(`Runtime : ${hasUsableOllamaRuntime(scan) ? ollamaRuntimeLabel(scan) : "à installer"} · modèles installés : ${installedModelCount(scan)} · benchmark : ${successfulBenchmarkFor(TEST_MODEL, ctx) ? "oui" : "non"}`)}</p>`,
    `<p>${e(doctor ? `Doctor : ${doctor.score}/100 · ${doctor.ram_modules || "?"} module(s) RAM · ${doctor.ram_channel} · ${doctor.ram_clock}` : "Doctor : signaux à confirmer")}</p>`,
    `<p>${e(`Activation locale : analyse ${ms("scan_success") ? "faite" : "à faire"} · modèle conseillé ${ms("recommended_model_ready") ? "prêt" : "à préparer"} · premier benchmark ${ms("first_benchmark_success") ? "fait" : "à lancer"}. Aucune télémétrie.`)}</p>`,
    `<ol class="field-test-steps">${profile.nextSteps.map((step, i) => `<li><span>${e(`Étape ${i + 1}`)}</span> ${e(step)}</li>`).join("")}</ol>`,
    `<ul class="field-test-proofs">${status.proofs.map((p) => `<li class="${p.done ? "done" : "todo"}" data-proof="${e(p.key)}"><span>${e(p.label)}</span><strong>${p.done ? "fait" : "à faire"}</strong></li>`).join("")}</ul>`,
    `<p class="field-test-verdict">${e(status.complete ? "Les sept contrôles sont validés. La fiche JSON peut être exportée puis vérifiée."
      : `Export bloqué : prochaine étape, ${status.next ? status.next.label : "compléter la recette"}.`)}</p>`,
  ];
  if (stateEl) stateEl.textContent = status.complete ? "fiche prête" : `${status.missing} preuve(s) manquante(s)`;
  if (box) box.innerHTML = lines.join("");
  if (cont) {
    cont.disabled = status.complete;
    cont.textContent = status.complete ? "Toutes les preuves sont prêtes" : (status.next ? status.next.action : "Continuer la recette");
  }
  const copy = el("copyFieldTestBtn");
  if (copy) copy.disabled = false;
  for (const id of ["copyFieldTestJsonBtn", "downloadFieldTestJsonBtn"]) { const b = el(id); if (b) b.disabled = !status.complete; }
  return status;
}

export async function copyFieldTestChecklist() {
  if (!state.scan) return setStatus("Scan requis avant copie de la checklist terrain", "warn");
  const ctx = modelContext();
  const scan = state.scan;
  const entry = fieldTestMachineEntry();
  const doctor = hookValue(HOOKS.hardwareDoctorSnapshot, NONE, scan);
  const lines = hookValue(HOOKS.hardwareDoctorSummaryLines, [], doctor);
  const markdown = fieldTestMarkdown({
    date: new Date(platform.now()).toISOString(), machineName: text(scan.name), profile: entry.profile, source: entry.profile_source,
    inferred: entry._inferred, className: entry._profile.className, verdict: entry._profile.verdict,
    cpu: text(scan.cpu_name), ram: scan.ram_gb, gpu: text(scan.gpu_name), vram: scan.vram_gb, doctorLines: lines,
    runtimeUsable: hasUsableOllamaRuntime(scan), installedCount: installedModelCount(scan),
    benchmark: successfulBenchmarkFor(TEST_MODEL, ctx), nextSteps: entry._profile.nextSteps,
  });
  try {
    await platform.copyText(markdown);
    setStatus("Checklist terrain copiée", "ok");
  } catch (error) {
    setStatus(platform.errorText(error), "bad");
  }
}

/** @param {string} scanRefusal */
function sheetOrRefusal(scanRefusal) {
  if (!state.scan) {
    setStatus(scanRefusal, "warn");
    return null;
  }
  const entry = fieldTestMachineEntry();
  const status = fieldTestProofStatus(entry, WEBSITE_ORIGIN);
  if (!status.complete) {
    setStatus(`Fiche terrain incomplète : ${status.next ? status.next.label : "preuve manquante"}`, "warn");
    return null;
  }
  return { entry: publicEntry(entry), sheet: fieldTestSheet(publicEntry(entry), currentReleaseProof(), new Date(platform.now()).toISOString()) };
}

export async function copyFieldTestJson() {
  const found = sheetOrRefusal("Scan requis avant copie de la fiche terrain");
  if (!found) return;
  try {
    await platform.copyText(JSON.stringify(found.sheet, null, 2));
    setStatus("Fiche terrain JSON copiée", "ok");
  } catch (error) {
    setStatus(platform.errorText(error), "bad");
  }
}

export function downloadFieldTestJson() {
  const found = sheetOrRefusal("Scan requis avant téléchargement de la fiche terrain");
  if (!found) return;
  platform.downloadTextFile(fieldTestFileName(found.entry.profile), JSON.stringify(found.sheet, null, 2), "application/json;charset=utf-8", 1000);
  setStatus("Fiche terrain téléchargée", "ok");
}

/** @type {Readonly<Record<string, string>>} */
const PROOF_PLACES = Object.freeze({
  benchmark: "benchmark", quillmark: "quillmark", arena: "arena", report: "readiness",
});

export function continueFieldTest() {
  if (!state.scan) {
    el("essentialAnalyzeBtn")?.click();
    return;
  }
  const status = fieldTestProofStatus(fieldTestMachineEntry(), WEBSITE_ORIGIN);
  if (status.complete) return setStatus("La fiche terrain est prête à télécharger", "ok");
  const next = status.next;
  if (next.key === "profile") {
    const select = el("fieldTestProfileSelect");
    revealWorkspacePanel("machine", select);
    platform.later(() => select?.focus(), FEATURE_FOCUS_DELAY_MS);
  } else if (next.key === "dialogue") {
    revealWorkspacePanel("assistant", document.querySelector(".chat-panel"));
  } else if (PROOF_PLACES[next.key]) {
    revealWorkspaceFeature(PROOF_PLACES[next.key]);
  }
  setStatus(`${next.label} : ouvre l'étape indiquée pour compléter la fiche terrain`, "warn");
}

/** @param {unknown} promise */
const quiet = (promise) => Promise.resolve(promise).catch((error) => setStatus(platform.errorText(error), "bad"));

hooks.register(HOOKS.wireFieldTest, () => {
  const select = /** @type {HTMLSelectElement | null} */ (el("fieldTestProfileSelect"));
  if (select) {
    if (!select.options.length) {
      for (const p of FIELD_TEST_PROFILES.filter((item) => item.option)) select.add(new Option(p.option, p.value));
    }
    select.value = storedFieldTestProfile(platform.storageGet(FIELD_TEST_PROFILE_KEY));
    select.addEventListener("change", () => setFieldTestProfile(select.value));
  }
  el("continueFieldTestBtn")?.addEventListener("click", () => continueFieldTest());
  el("copyFieldTestBtn")?.addEventListener("click", () => quiet(copyFieldTestChecklist()));
  el("copyFieldTestJsonBtn")?.addEventListener("click", () => quiet(copyFieldTestJson()));
  el("downloadFieldTestJsonBtn")?.addEventListener("click", () => downloadFieldTestJson());
});

hooks.register(HOOKS.renderFieldTestPanel, () => renderFieldTestPanel());
hooks.register(HOOKS.selectFieldTestProfile, /** @param {unknown} value */ (value) => setFieldTestProfile(value));
hooks.register(HOOKS.fieldTestSummary, currentFieldTestSummary);
hooks.register(HOOKS.fieldTestMachineEntry, () => publicEntry(fieldTestMachineEntry()));
