// @ts-check
// The flight recorder's rules: a capture (one measurement with the frozen
// environment it ran in), the comparison of a capture with a reference
// metric by metric against fixed thresholds, the environment facts that
// changed and the possible causes (never a proven one), the reference store
// kept in local storage, and the JSON and Markdown of the whole. Pure: the
// page state comes in as arguments.
import { canonicalJson } from "../core/canonical.js";
import { nullableNumber, finiteNumber, isoOfMs } from "../proof/values.js";
import { compareBenchmarkProtocols } from "../proof/protocol.js";
import { benchmarkProtocolV2 } from "../journey/rules.js";
import { normalizeOllamaRef, sameOllamaModel } from "../models/refs.js";
import { obj, isObject, str as text } from "../core/values.js";

/** @typedef {import("../types/performance").FlightCapture} FlightCapture */
/** @typedef {import("../types/performance").FlightComparison} FlightComparison */
/** @typedef {import("../types/performance").FlightStore} FlightStore */
/** @typedef {import("../types/performance").FlightReference} FlightReference */
/** @typedef {import("../types/documents").FlightChangedFact} FlightChangedFact */

export const FLIGHT_RECORDER_KEY = "veltrano.localTorvane.flightRecorder.v1";
export const FLIGHT_RECORDER_SCHEMA = "veltrano.flight_recorder.v1";
export const FLIGHT_CAPTURE_SCHEMA = "veltrano.flight_recorder.capture.v1";
export const FLIGHT_COMPARISON_SCHEMA = "veltrano.flight_recorder.comparison.v1";
export const MAX_FLIGHT_RECORDER_REFERENCES = 40;

/** @param {unknown} value @returns {value is number} */
const positive = (value) => typeof value === "number" && Number.isFinite(value) && value > 0;

// ---------------------------------------------------------------- capture

// The capture time of a benchmark: its creation time, else its protocol's, else 0.
/** @param {unknown} benchmark @returns {number} */
export function benchmarkCapturedAtMs(benchmark) {
  const b = obj(benchmark);
  if (positive(b.created_at_ms)) return b.created_at_ms;
  const parsed = Date.parse(text(obj(benchmarkProtocolV2(b)).captured_at));
  return Number.isFinite(parsed) ? parsed : 0;
}

/** @param {string} source @param {string} evidence @param {string} hardwareSource */
function trustOf(source, evidence, hardwareSource) {
  const exact = source === "ollama_api";
  const level = exact && evidence ? "high" : (exact ? "mixed" : "low");
  return {
    level,
    reasons: [
      exact ? "métriques exactes Ollama API" : `mesure ${source}`,
      evidence ? `allocation ${evidence}` : "allocation CPU/GPU non prouvée",
      hardwareSource ? `matériel ${hardwareSource}` : "matériel issu du scan",
    ],
    physical_field_proof: false,
  };
}

/**
 * What a capture reads of the page.
 * @typedef {object} FlightCaptureEnv
 * @property {unknown} [scan] the current scan
 * @property {number} [now] the clock, for a benchmark without its creation time
 * @property {(model: unknown) => string} [defaultRuntime]
 * @property {(model: unknown) => unknown} [activeProfile] the applied autopilot profile ({key, tuning}) or null
 * @property {unknown} [release] the release proof or build information
 * @property {string} [doctorGpuSource]
 */

/** @param {unknown} benchmark @param {FlightCaptureEnv} [env] */
export function captureFromBenchmark(benchmark, env = {}) {
  const b = obj(benchmark);
  const scan = obj(env.scan);
  const machineKey = text(scan.machine_key);
  const model = normalizeOllamaRef(b.model);
  const benchmarkKey = text(b.machine_key) || text(obj(b.machine).machine_key);
  if (!machineKey || !model || b.success !== true || benchmarkKey !== machineKey) return null;
  const protocol = benchmarkProtocolV2(b);
  const binding = obj(obj(protocol).binding);
  const snapshot = isObject(b.performance_environment_v1) ? b.performance_environment_v1 : null;
  const snap = obj(snapshot);
  const gpu = obj(snap.gpu);
  const runtime = obj(snap.runtime);
  const allocation = obj(snap.allocation);
  const telemetry = obj(snap.telemetry);
  const observation = obj(snap.scan_observation);
  const capturedMs = positive(b.created_at_ms) ? b.created_at_ms : finiteNumber(env.now, Date.now());
  const active = typeof env.activeProfile === "function" ? obj(env.activeProfile(b.model)) : {};
  const producer = obj(obj(protocol).producer);
  const release = producer.build_id || producer.app_version || producer.source_commit ? producer : obj(env.release);
  const evidenceSource = text(allocation.source) || text(b.runtime_evidence_source);
  let offload = null;
  if (snapshot) offload = nullableNumber(allocation.gpu_offload_percent);
  else if (text(b.runtime_evidence_source)) offload = nullableNumber(b.runtime_gpu_offload_percent);
  const frozen = snapshot !== null && snap.frozen === true;
  const source = text(b.measurement_source) || "legacy_history";
  const hardwareSource = text(obj(snap.source_details).hardware_source);
  return {
    schema: FLIGHT_CAPTURE_SCHEMA,
    captured_at: isoOfMs(capturedMs),
    captured_at_ms: capturedMs,
    binding: {
      machine_key: machineKey,
      model,
      runtime: text(binding.runtime) || text(b.runtime) || text(env.defaultRuntime?.(b.model)),
      execution_mode: text(b.execution_mode) || "auto",
      benchmark_protocol: text(b.benchmark_protocol) || text(b.protocol) || "standard",
      benchmark_protocol_v2: protocol,
      prompt: text(b.prompt),
      autopilot_profile: text(b.autopilot_active_profile) || text(active.key) || "default",
      tuning: isObject(b.tuning) ? { ...b.tuning } : (isObject(active.tuning) ? { ...active.tuning } : null),
    },
    release: {
      app_version: text(release.app_version),
      build_id: text(release.build_id),
      source_commit: text(release.source_commit),
    },
    machine: {
      name: text(scan.name) || "Machine IA locale",
      os: [text(scan.os_name), text(scan.os_version)].filter(Boolean).join(" "),
      cpu: text(scan.cpu_name),
      ram_gb: nullableNumber(scan.ram_gb),
      gpu: text(scan.gpu_name),
      vram_gb: nullableNumber(scan.vram_gb),
    },
    environment: {
      gpu_driver: text(gpu.driver_version),
      cuda_driver_max: text(gpu.cuda_driver_max),
      rocm_version: text(gpu.rocm_version),
      vulkan_version: text(gpu.vulkan_version),
      runtime_driver_matrix: text(runtime.driver_matrix_version),
      recommended_gpu_backend: text(runtime.recommended_gpu_backend),
      ollama_version: text(runtime.ollama_version) || text(binding.ollama_version),
      performance_state: text(gpu.performance_state),
      rebar_status: text(gpu.rebar_status),
      pcie_link: text(gpu.pcie_link),
    },
    metrics: {
      generation_tokens_per_second: finiteNumber(b.estimated_tokens_per_second),
      prompt_tokens_per_second: finiteNumber(b.prompt_tokens_per_second),
      load_duration_ms: finiteNumber(b.load_duration_ms),
      total_duration_ms: finiteNumber(b.total_duration_ms) || finiteNumber(b.elapsed_ms),
      eval_duration_ms: finiteNumber(b.eval_duration_ms),
      gpu_offload_percent: offload,
      temperature_c: nullableNumber(telemetry.temperature_c),
      power_draw_w: nullableNumber(telemetry.power_draw_w),
    },
    provenance: {
      benchmark_source: source,
      runtime_evidence_source: evidenceSource,
      hardware_source: hardwareSource || "legacy_unknown",
      thermal_is_instantaneous: true,
      performance_environment_schema: text(snap.schema) || "legacy_unfrozen",
      environment_source: text(snap.source) || "legacy_unfrozen",
      environment_frozen: frozen,
      environment_time_bounded: frozen && observation.time_bounded === true,
      environment_scan_age_ms: nullableNumber(observation.age_ms),
      legacy_environment_not_backfilled: !frozen,
    },
    trust: trustOf(source, evidenceSource, text(env.doctorGpuSource)),
  };
}

/** @param {unknown} capture @returns {string} */
export function flightRecorderBindingKey(capture) {
  const binding = obj(obj(capture).binding);
  const key = text(binding.machine_key);
  const model = normalizeOllamaRef(binding.model);
  return key && model ? `${key}|${model}` : "";
}

// Two captures are the same run when these identities are equal. A capture
// is never changed once built, so its identity is computed once.
/** @type {WeakMap<object, string>} */
const identities = new WeakMap();
/** @param {unknown} capture @returns {string} */
export function flightRecorderCaptureIdentity(capture) {
  if (isObject(capture) && identities.has(capture)) return identities.get(capture);
  const c = obj(capture);
  const binding = obj(c.binding);
  const identity = canonicalJson({
    captured_at_ms: c.captured_at_ms ?? null,
    machine_key: text(binding.machine_key),
    model: normalizeOllamaRef(binding.model),
    protocol: isObject(binding.benchmark_protocol_v2) ? binding.benchmark_protocol_v2 : null,
    generation_tokens_per_second: obj(c.metrics).generation_tokens_per_second ?? null,
  });
  if (isObject(capture)) identities.set(capture, identity);
  return identity;
}

// Whether two captures are the same run (equal identities); the cheap
// members are compared first, the protocol document only when they agree.
/** @param {unknown} a @param {unknown} b */
export function sameFlightRun(a, b) {
  const x = obj(a);
  const y = obj(b);
  const bx = obj(x.binding);
  const by = obj(y.binding);
  if ((x.captured_at_ms ?? null) !== (y.captured_at_ms ?? null) || text(bx.machine_key) !== text(by.machine_key)
    || (obj(x.metrics).generation_tokens_per_second ?? null) !== (obj(y.metrics).generation_tokens_per_second ?? null)
    || normalizeOllamaRef(bx.model) !== normalizeOllamaRef(by.model)) return false;
  return flightRecorderCaptureIdentity(a) === flightRecorderCaptureIdentity(b);
}

// ---------------------------------------------------------------- comparison

export const FLIGHT_METRICS = Object.freeze([
  { key: "generation_tokens_per_second", label: "Génération", unit: "tok/s", worse: "lower", kind: "percent", watch: 10, regression: 20, improved: 10, interpretation: "Débit de génération Ollama." },
  { key: "prompt_tokens_per_second", label: "Préremplissage", unit: "tok/s", worse: "lower", kind: "percent", watch: 12, regression: 25, improved: 12, interpretation: "Traitement du prompt avant génération." },
  { key: "load_duration_ms", label: "Chargement", unit: "ms", worse: "higher", kind: "percent", watch: 25, regression: 50, improved: 25, interpretation: "Chargement du modèle ; le cache chaud ou froid peut influencer ce signal." },
  { key: "gpu_offload_percent", label: "Offload GPU", unit: "%", worse: "lower", kind: "absolute", watch: 10, regression: 30, improved: 10, interpretation: "Part du modèle observée en VRAM par Ollama." },
  { key: "temperature_c", label: "Température", unit: "°C", worse: "higher", kind: "absolute", watch: 10, regression: 18, improved: 10, interpretation: "Instantané du scan, corrélé mais non synchronisé avec toute la charge." },
]);

const ENVIRONMENT_FACTS = [
  ["gpu_driver", "Pilote GPU"], ["cuda_driver_max", "CUDA pilote"], ["rocm_version", "ROCm"], ["vulkan_version", "Vulkan"],
  ["ollama_version", "Ollama"], ["performance_state", "État GPU"], ["rebar_status", "ReBAR"], ["pcie_link", "Lien PCIe"],
];
const DRIVER_FACTS = ["gpu_driver", "cuda_driver_max", "rocm_version", "vulkan_version"];

const HEADLINES = Object.freeze({
  not_comparable: "Mesures affichées, conclusion suspendue",
  regression: "Régression locale détectée",
  watch: "Écart à surveiller",
  improved: "Performance locale en hausse",
  stable: "Performance locale stable",
});

/** @param {number} value @param {number} digits */
const round = (value, digits) => {
  const factor = 10 ** digits;
  const out = Math.round(value * factor) / factor;
  return Object.is(out, -0) ? 0 : out;
};

/** @typedef {(typeof FLIGHT_METRICS)[number]} FlightMetricSpec */
/** @typedef {"regression" | "watch" | "improved" | "stable"} FlightMetricStatus */

// Regression is tested first, then watch, then improved.
/** @param {FlightMetricSpec} spec @param {number} delta @param {number | null} deltaPercent @returns {FlightMetricStatus} */
export function flightMetricStatus(spec, delta, deltaPercent) {
  const value = spec.kind === "percent" ? deltaPercent : delta;
  if (value === null || value === undefined || !Number.isFinite(value)) return "stable";
  const worse = spec.worse === "lower" ? -value : value;
  if (worse >= spec.regression) return "regression";
  if (worse >= spec.watch) return "watch";
  if (-worse >= spec.improved) return "improved";
  return "stable";
}

/**
 * @param {FlightMetricSpec} spec @param {number | null} reference @param {number | null} current
 * @param {import("../types/values").JsonObject} refCapture @param {import("../types/values").JsonObject} curCapture
 */
function metricIncluded(spec, reference, current, refCapture, curCapture) {
  if (spec.key === "gpu_offload_percent") {
    return Number.isFinite(reference) && Number.isFinite(current)
      && Boolean(text(obj(refCapture.provenance).runtime_evidence_source))
      && Boolean(text(obj(curCapture.provenance).runtime_evidence_source));
  }
  if (spec.key === "temperature_c") {
    return typeof reference === "number" && typeof current === "number" && Number.isFinite(reference) && Number.isFinite(current)
      && reference !== 0 && current !== 0;
  }
  return typeof reference === "number" && typeof current === "number" && reference > 0 && current > 0;
}

/**
 * @param {import("../types/values").JsonObject} refCapture @param {import("../types/values").JsonObject} curCapture
 * @param {boolean} comparable
 */
function metricDeltas(refCapture, curCapture, comparable) {
  /** @type {import("../types/documents").FlightMetricDelta[]} */
  const out = [];
  for (const spec of FLIGHT_METRICS) {
    const reference = nullableNumber(obj(refCapture.metrics)[spec.key]);
    const current = nullableNumber(obj(curCapture.metrics)[spec.key]);
    if (!metricIncluded(spec, reference, current, refCapture, curCapture)) continue;
    const raw = current - reference;
    const delta = round(raw, 2);
    const deltaPercent = reference === 0 ? null : round((raw / Math.abs(reference)) * 100, 1);
    const rawStatus = flightMetricStatus(spec, delta, deltaPercent);
    out.push({
      key: spec.key, label: spec.label, unit: spec.unit, reference, current, delta, delta_percent: deltaPercent,
      status: comparable ? rawStatus : "informational", raw_status: rawStatus, interpretation: spec.interpretation,
    });
  }
  return out;
}

/** @param {unknown} reference @param {unknown} current */
export function compareFlightRecorderCaptures(reference, current) {
  if (!isObject(reference) || !isObject(current)) return null;
  const ref = reference;
  const cur = current;
  const refBinding = obj(ref.binding);
  const curBinding = obj(cur.binding);
  const blockers = [];
  if (text(refBinding.machine_key) !== text(curBinding.machine_key)) blockers.push("machine différente");
  if (!sameOllamaModel(refBinding.model, curBinding.model)) blockers.push("modèle différent");
  /** @param {unknown} value */
  const tuning = (value) => canonicalJson(isObject(value) ? value : {});
  if (tuning(refBinding.tuning) !== tuning(curBinding.tuning)) blockers.push("réglage Autopilot différent");
  const protocols = compareBenchmarkProtocols(refBinding.benchmark_protocol_v2, curBinding.benchmark_protocol_v2);
  if (protocols.comparable !== true) {
    blockers.push(Array.isArray(protocols.blockers) && protocols.blockers.length ? protocols.blockers.join(", ") : "protocole v2 différent");
  }
  const comparable = blockers.length === 0;
  const metrics = metricDeltas(ref, cur, comparable);
  const refProvenance = obj(ref.provenance);
  const curProvenance = obj(cur.provenance);
  const bounds = {
    reference_frozen: refProvenance.environment_frozen === true,
    current_frozen: curProvenance.environment_frozen === true,
    reference_time_bounded: refProvenance.environment_time_bounded === true,
    current_time_bounded: curProvenance.environment_time_bounded === true,
  };
  const evidence = {
    ...bounds,
    complete: bounds.reference_frozen && bounds.current_frozen && bounds.reference_time_bounded && bounds.current_time_bounded,
  };
  /** @type {FlightChangedFact[]} */
  const facts = [];
  for (const [key, label] of ENVIRONMENT_FACTS) {
    const before = text(obj(ref.environment)[key]);
    const after = text(obj(cur.environment)[key]);
    if (before && after && before !== after) {
      facts.push({ key, label, before, after, evidence: evidence.complete ? "time_bounded_frozen_snapshots" : "unbounded_or_legacy_snapshot" });
    }
  }
  const refBuild = text(obj(ref.release).build_id);
  const curBuild = text(obj(cur.release).build_id);
  if (refBuild !== curBuild) facts.push({ key: "app_build", label: "Build Veltrano", before: refBuild || "inconnu", after: curBuild || "inconnu" });

  /** @param {string[]} keys */
  const changed = (keys) => facts.some((fact) => keys.includes(fact.key));
  /** @param {string} key */
  const rawOf = (key) => metrics.find((m) => m.key === key)?.raw_status;
  /** @param {string | undefined} status */
  const degraded = (status) => status === "watch" || status === "regression";
  /** @type {string[]} */
  const causes = [];
  if (evidence.complete && changed(DRIVER_FACTS)) causes.push("Le pilote ou le runtime GPU a changé ; c'est une cause possible, pas une causalité démontrée.");
  if (evidence.complete && changed(["ollama_version"])) causes.push("La version d'Ollama a changé et peut expliquer une partie de l'écart.");
  if (degraded(rawOf("gpu_offload_percent"))) causes.push("L'offload GPU observé a diminué ; davantage de calcul peut être reparti vers le CPU ou la RAM.");
  if (evidence.complete && degraded(rawOf("temperature_c"))) causes.push("La température instantanée est plus haute ; une pression thermique est possible, sans preuve de throttling continu.");
  if (comparable && metrics.some((m) => degraded(m.raw_status)) && !causes.length) {
    causes.push("Aucun changement déterministe n'est identifié ; charge système, cache du modèle ou état thermique restent des causes possibles.");
  }

  /** @type {keyof typeof HEADLINES} */
  let overall = "stable";
  if (!comparable) overall = "not_comparable";
  else if (metrics.some((m) => m.status === "regression")) overall = "regression";
  else if (metrics.some((m) => m.status === "watch")) overall = "watch";
  else if (metrics.some((m) => m.status === "improved")) overall = "improved";
  /** @type {"low" | "mixed" | "high"} */
  let confidence = "mixed";
  if (!comparable) confidence = "low";
  else if (obj(ref.trust).level === "high" && obj(cur.trust).level === "high" && !facts.some((f) => f.key !== "app_build")) confidence = "high";

  return {
    schema: FLIGHT_COMPARISON_SCHEMA,
    compared_at: text(cur.captured_at) || new Date().toISOString(),
    overall,
    headline: HEADLINES[overall],
    comparable,
    blockers,
    confidence,
    metrics,
    changed_facts: facts,
    environment_evidence: evidence,
    possible_causes: causes,
    statement: comparable
      ? "Le verdict compare des mesures locales comparables ; les causes restent des hypothèses sauf preuve explicite."
      : `Pas de verdict de régression : ${blockers.join(", ")}.`,
    physical_field_proof: false,
  };
}

// ---------------------------------------------------------------- store

/** @returns {FlightStore} */
export function emptyFlightStore() {
  return { schema: FLIGHT_RECORDER_SCHEMA, references: [], active_by_binding: {} };
}

/** @param {unknown} raw @returns {FlightStore} */
export function parseFlightStore(raw) {
  let value;
  try {
    value = typeof raw === "string" ? JSON.parse(raw) : null;
  } catch {
    return emptyFlightStore();
  }
  if (!isObject(value) || value.schema !== FLIGHT_RECORDER_SCHEMA || !Array.isArray(value.references)) return emptyFlightStore();
  // The page wrote these references itself; each keeps the capture it was saved with.
  const references = /** @type {FlightReference[]} */ (value.references
    .filter((ref) => isObject(ref) && typeof ref.id === "string" && ref.id && isObject(ref.capture))
    .slice(0, MAX_FLIGHT_RECORDER_REFERENCES));
  /** @type {{ [bindingKey: string]: string }} */
  const active = {};
  if (isObject(value.active_by_binding)) {
    for (const [key, id] of Object.entries(value.active_by_binding)) if (typeof id === "string") active[key] = id;
  }
  return { schema: FLIGHT_RECORDER_SCHEMA, references, active_by_binding: active };
}

/** @param {unknown} store */
export function serializeFlightStore(store) {
  const s = obj(store);
  return JSON.stringify({
    schema: FLIGHT_RECORDER_SCHEMA,
    references: (Array.isArray(s.references) ? s.references : []).slice(0, MAX_FLIGHT_RECORDER_REFERENCES),
    active_by_binding: isObject(s.active_by_binding) ? s.active_by_binding : {},
  });
}

/** @param {FlightStore} store @param {unknown} capture @returns {FlightReference[]} */
export function bindingReferences(store, capture) {
  const key = flightRecorderBindingKey(capture);
  if (!key) return [];
  return obj(store).references.filter((ref) => flightRecorderBindingKey(ref.capture) === key);
}

// The reference the store names for the binding; a dropped id falls back
// to the newest reference of the binding.
/** @param {FlightStore} store @param {unknown} capture @returns {FlightReference | null} */
export function activeFlightReference(store, capture) {
  const key = flightRecorderBindingKey(capture);
  if (!key) return null;
  const refs = bindingReferences(store, capture);
  const id = obj(obj(store).active_by_binding)[key];
  return refs.find((ref) => ref.id === id) || refs[0] || null;
}

/** @param {FlightStore} store @param {FlightCapture} capture @param {number} now @returns {FlightStore} */
export function withNewReference(store, capture, now) {
  const references = [{ id: `flight-${now}-${store.references.length + 1}`, capture }, ...store.references]
    .slice(0, MAX_FLIGHT_RECORDER_REFERENCES);
  return {
    schema: FLIGHT_RECORDER_SCHEMA,
    references,
    active_by_binding: { ...store.active_by_binding, [flightRecorderBindingKey(capture)]: references[0].id },
  };
}

/** @param {FlightStore} store @param {FlightCapture} capture @param {string} id @returns {FlightStore} */
export function withActiveReference(store, capture, id) {
  return { ...store, active_by_binding: { ...store.active_by_binding, [flightRecorderBindingKey(capture)]: id } };
}

// ---------------------------------------------------------------- documents

/**
 * The parts of the flight recorder a summary or an export is made of.
 * @typedef {object} FlightRecorderParts
 * @property {FlightStore} store
 * @property {FlightCapture | null} current
 * @property {FlightReference | null} reference
 * @property {FlightComparison | null} comparison
 * @property {import("../types/performance").RegressionInvestigation | null} investigation
 */

/** @param {FlightRecorderParts} parts @returns {import("../types/documents").FlightRecorderSummary | null} */
export function flightRecorderSummary({ store, current, reference, comparison, investigation }) {
  if (!reference) return null;
  const capture = obj(reference.capture);
  const c = comparison ? obj(comparison) : null;
  return {
    schema: FLIGHT_RECORDER_SCHEMA,
    local_only: true,
    physical_field_proof: false,
    history_count: bindingReferences(store, current || capture).length,
    reference: {
      id: reference.id,
      captured_at: text(capture.captured_at),
      model: text(obj(capture.binding).model),
      runtime: text(obj(capture.binding).runtime),
      trust: text(obj(capture.trust).level) || "low",
    },
    comparison: c ? {
      compared_at: c.compared_at, overall: c.overall, headline: c.headline, comparable: c.comparable, confidence: c.confidence,
      blockers: c.blockers, metrics: c.metrics, changed_facts: c.changed_facts, possible_causes: c.possible_causes, statement: c.statement,
    } : null,
    regression_investigation: investigation || null,
  };
}

/**
 * @param {FlightRecorderParts & { episode: import("../types/performance").PerformanceEpisode | null, exportedAt: string }} parts
 */
export function flightRecorderExportDocument({ store, current, reference, comparison, episode, investigation, exportedAt }) {
  return {
    schema: FLIGHT_RECORDER_SCHEMA,
    exported_at: exportedAt,
    scope: "local_performance_reference",
    local_only: true,
    physical_field_proof: false,
    current: current || null,
    active_reference: reference || null,
    comparison: comparison || null,
    performance_episode: episode || null,
    regression_investigation: investigation || null,
    history: current ? bindingReferences(store, current) : [],
  };
}

/** @param {number} value */
const signed = (value, suffix = "") => `${value > 0 ? "+" : ""}${value}${suffix}`;

/** @param {import("../types/performance").RegressionInvestigation | null} investigation @returns {string[]} */
export function investigationMarkdownLines(investigation) {
  const inv = obj(investigation);
  if (!inv.status || inv.status === "not_applicable") return [];
  const coverage = obj(inv.environment_coverage);
  const lines = [
    "### Enquête de régression", "",
    `- État: ${inv.status}`,
    `- Cause prouvée: ${inv.cause_status === "proven" ? "oui" : "non"}`,
    `- Environnement borné: ${coverage.complete ? "oui" : "non"}`,
    `- Runs bornés: ${coverage.time_bounded_runs ?? 0}/${coverage.regression_runs ?? 0}`,
    "",
  ];
  const changes = Array.isArray(inv.observed_changes) ? inv.observed_changes : [];
  if (changes.length) {
    lines.push("#### Changements observés", "");
    for (const c of changes) lines.push(`- ${c.label}: ${c.before} -> ${c.after} · ${c.observed_runs}/${c.required_runs} run(s) · ${c.persistence}`);
    lines.push("");
  }
  const hypotheses = Array.isArray(inv.hypotheses) ? inv.hypotheses : [];
  if (hypotheses.length) {
    lines.push("#### Hypothèses bornées", "");
    for (const h of hypotheses) lines.push(`- ${h.label}: ${h.statement}`);
    lines.push("");
  }
  const control = obj(inv.control_test);
  if (control.key && control.key !== "none") {
    lines.push("#### Test de contrôle", "", `- ${control.label}: ${control.instruction}`,
      "- Une seule variable à la fois ; aucune modification ou dépense n'est lancée par ce rapport.", "");
  }
  return lines;
}

/** @param {ReturnType<typeof flightRecorderExportDocument>} document */
export function flightRecorderMarkdown(document) {
  const d = obj(document);
  const reference = isObject(d.active_reference) ? d.active_reference : null;
  if (!reference) return ["## Flight Recorder", "", "- Aucune référence locale définie."].join("\n");
  const capture = obj(reference.capture);
  const current = isObject(d.current) ? d.current : null;
  const c = isObject(d.comparison) ? d.comparison : null;
  const lines = [
    "## Flight Recorder", "",
    `- Référence: ${text(capture.captured_at)} · ${text(obj(capture.binding).model)}`,
    `- Mesure actuelle: ${current ? text(current.captured_at) : "indisponible"}`,
    `- Verdict: ${c ? c.headline : "comparaison indisponible"}`,
    `- Comparable: ${c && c.comparable ? "oui" : "non"}`,
    `- Confiance: ${c ? c.confidence : "faible"}`,
    "- Portée: référence locale uniquement, aucune preuve terrain physique.",
    "",
  ];
  const metrics = c && Array.isArray(c.metrics) ? c.metrics : [];
  if (metrics.length) {
    lines.push("### Mesures", "");
    for (const m of metrics) {
      const delta = m.delta_percent !== null && m.delta_percent !== undefined ? signed(m.delta_percent, " %") : signed(m.delta);
      lines.push(`- ${m.label}: ${m.reference} -> ${m.current} ${m.unit} (${delta}, ${m.status})`);
    }
    lines.push("");
  }
  const facts = c && Array.isArray(c.changed_facts) ? c.changed_facts : [];
  if (facts.length) {
    lines.push("### Faits modifiés", "");
    for (const f of facts) lines.push(`- ${f.label}: ${f.before} -> ${f.after}`);
    lines.push("");
  }
  const causes = c && Array.isArray(c.possible_causes) ? c.possible_causes : [];
  if (causes.length) {
    lines.push("### Causes possibles", "");
    for (const cause of causes) lines.push(`- ${cause}`);
    lines.push("");
  }
  lines.push(...investigationMarkdownLines(d.regression_investigation));
  lines.push(`- Limite: ${c ? c.statement : "les causes ne sont pas établies."}`);
  return lines.join("\n");
}
