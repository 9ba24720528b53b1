// The essential journey's rules: the one next useful action computed from the
// whole page state, the three journey steps, the proof benchmark and its
// fingerprint, and the measured decision block. Pure: the facts are gathered
// by the controller (journey/facts.js) and passed in.
import { STARTER_TEST_MODEL, obj, text, isNumber } from "../machine/labels.js";
import { objectOrNull } from "../core/values.js";

export const TEST_MODEL = STARTER_TEST_MODEL;
export const PROTOCOL_V2_SCHEMA = "veltrano.benchmark_protocol.v2";

/** @param {string} key @param {string} label @param {string} detail @param {string} status @param {string} command @param {string} [model] */
const action = (key, label, detail, status, command, model = "") => ({ key, label, detail, status, command, model });

// facts: {scan, analysisError, runtimeUsable, testInstalled, testBenchmarked,
// runtimeKey, driverRemediationUrl, driverVerdictLabel, recommended {ref,
// title, installed, benchmarked}, arenaRun, arenaCandidates, finalReport}.
/** @param {unknown} facts */
export function primaryActionState(facts) {
  const f = obj(facts);
  const T = TEST_MODEL;
  if (!f.scan && text(f.analysisError)) {
    return action("scan-retry", "Relancer l'analyse", "scan interrompu",
      "Le scan n'a pas pu se terminer. Relance-le ; aucune installation ne sera lancée sans confirmation.", "scan");
  }
  if (!f.scan) {
    return action("scan", "Scanner ce PC", "15 secondes", "Scan local : CPU, RAM, GPU, VRAM, stockage et Ollama.", "scan");
  }
  if (!f.runtimeUsable) {
    return action("install-ollama", "Installer Ollama puis tester", "moteur local",
      "Ollama manque : installe le moteur local, puis relance le scan.", "prepare");
  }
  if (!f.testInstalled) {
    return action("install-test-model", "Installer le modèle de test", T,
      `${T} vérifie que téléchargement, lancement et benchmark fonctionnent.`, "install-test");
  }
  if (!f.testBenchmarked && f.runtimeKey === "cuda-blocked") {
    return action("benchmark-test-cpu", "Retester sans GPU", T,
      "Le test CPU dira si le blocage vient bien du pilote CUDA et non du modèle.", "benchmark-test-cpu");
  }
  if (!f.testBenchmarked) {
    return action("benchmark-test", "Préparer le benchmark", T,
      "Ouvre le préflight. Le benchmark ne démarre qu'après un second clic explicite.", "benchmark-test");
  }
  if (f.runtimeKey === "cpu-only" && text(f.driverRemediationUrl)) {
    return action("open-gpu-driver", "Vérifier le pilote GPU officiel", "CPU validé",
      `${text(f.driverVerdictLabel)}. Ouvre uniquement la page officielle, puis relance le benchmark automatique.`, "open-gpu-driver");
  }
  const R = obj(f.recommended);
  const ref = text(R.ref);
  if (ref && !R.installed) {
    return action("install-recommended", "Installer le modèle recommandé", ref,
      `${text(R.title)} est le prochain modèle utile proposé par Veltrano.`, "install-recommended", ref);
  }
  if (ref && R.installed && !R.benchmarked) {
    return action("benchmark-recommended", "Préparer la comparaison", ref,
      "Le modèle conseillé est installé : vérifie son préflight, puis lance la mesure avec un second clic.", "benchmark-recommended", ref);
  }
  if (!f.arenaRun && Number(f.arenaCandidates) >= 2) {
    return action("arena", "Comparer les modèles", "Arena locale",
      "Le test marche : compare les modèles installés sur cette machine.", "arena");
  }
  if (!f.finalReport) {
    return action("report", "Générer le rapport final", "Lorekiln", "Preuve obtenue : génère le rapport final.", "report");
  }
  return action("save", "Sauvegarder ce PC", "rapport", "Preuve locale obtenue : sauvegarde ou compare un autre modèle.", "save");
}

// The status line restated after a redraw (unless it shows a failure).
/** @param {{ scan: unknown, compatibility: unknown, analysisError: unknown }} facts */
export function primaryStatusText({ scan, compatibility, analysisError }) {
  if (scan) return compatibility ? "Analyse prête : matériel et modèles détectés" : "Scan terminé : recommandations à charger";
  return text(analysisError) ? "Analyse à relancer" : "Prêt à analyser ce PC";
}

// The model a primary command acts on: the given one, else the recommended
// model's reference, else the test model.
/** @param {unknown} given @param {unknown} recommendedRef */
export function primaryCommandModel(given, recommendedRef) {
  return text(given).toLowerCase() || text(recommendedRef) || TEST_MODEL;
}

/** @param {unknown} benchmark */
export function benchmarkMachineKey(benchmark) {
  const b = obj(benchmark);
  return text(b.machine_key) || text(obj(b.machine).machine_key);
}

/** @param {unknown} benchmark @param {unknown} scan */
export function benchmarkMatchesCurrentMachine(benchmark, scan) {
  const key = benchmarkMachineKey(benchmark);
  const current = text(obj(scan).machine_key);
  return Boolean(key) && Boolean(current) && key === current;
}

// The protocol v2 record a benchmark carries, or null.
/** @param {unknown} benchmark */
export function benchmarkProtocolV2(benchmark) {
  const b = obj(benchmark);
  const protocol = obj(b.benchmark_protocol_v2);
  if (text(protocol.schema) === PROTOCOL_V2_SCHEMA) return protocol;
  return null;
}

/** @param {unknown} value */
function field(value) {
  if (value === null || value === undefined) return "";
  return String(value);
}

/** @param {unknown} benchmark @param {unknown} scan @param {(model: unknown) => string} [normalizeModel] */
export function proofBenchmarkFingerprint(benchmark, scan, normalizeModel = (m) => text(m).toLowerCase()) {
  if (!benchmarkMatchesCurrentMachine(benchmark, scan)) return "";
  const b = obj(benchmark);
  const protocol = obj(benchmarkProtocolV2(b));
  const binding = obj(protocol.binding);
  const captured = isNumber(b.created_at_ms) ? b.created_at_ms : protocol.captured_at;
  return [
    benchmarkMachineKey(b),
    normalizeModel(b.model),
    field(captured),
    field(b.estimated_tokens_per_second),
    field(b.elapsed_ms),
    field(binding.prompt_sha256),
    field(text(binding.runtime) || b.runtime),
    field(binding.ollama_version),
  ].join("|");
}

// The first candidate that belongs to this machine, carries protocol v2 and
// yields a proof card. candidates: in order (current, R, T, history).
/** @param {readonly unknown[]} candidates @param {unknown} scan @param {unknown} proofCardDraft */
export function journeyProofBenchmark(candidates, scan, proofCardDraft) {
  for (const item of candidates) {
    const candidate = objectOrNull(item);
    if (!candidate || candidate.success !== true) continue;
    if (!benchmarkMatchesCurrentMachine(candidate, scan) || !benchmarkProtocolV2(candidate)) continue;
    const card = typeof proofCardDraft === "function" ? proofCardDraft(candidate) : null;
    if (card && typeof card === "object") return { benchmark: candidate, card };
  }
  return null;
}

const DECISION_STATUS_LABELS = Object.freeze({
  measurement_required: "mesure requise",
  measured: "mesuré",
  regression_to_confirm: "baisse à confirmer",
  regression_confirmed: "baisse confirmée",
  watch: "à surveiller",
  comparison_suspended: "comparaison suspendue",
  no_change: "configuration suffisante",
  action_recommended: "action utile",
});

/** @param {unknown} status */
export function decisionStatusLabel(status) {
  const key = text(status);
  return Object.prototype.hasOwnProperty.call(DECISION_STATUS_LABELS, key) ? DECISION_STATUS_LABELS[/** @type {keyof typeof DECISION_STATUS_LABELS} */ (key)] : key.replace(/_/g, " ");
}

// The measured decision block, or null without a decision.
/** @param {unknown} decision */
export function decisionView(decision) {
  if (!decision || typeof decision !== "object") return null;
  const d = obj(decision);
  const trend = obj(d.trend);
  let trendText = text(trend.label);
  if (isNumber(trend.delta_percent)) {
    trendText += ` · ${trend.delta_percent > 0 ? "+" : ""}${trend.delta_percent} %`;
  }
  const limitations = Array.isArray(d.limitations) ? d.limitations : [];
  return {
    status: text(d.status),
    headline: text(d.headline),
    statusLabel: decisionStatusLabel(d.status),
    fact: text(obj(d.fact).statement),
    trend: trendText,
    action: text(obj(d.action).label),
    limit: text(trend.statement) || text(limitations[1]) || "Une variation mesurée ne démontre jamais automatiquement sa cause.",
  };
}

// facts: {scan, analysisError, action, busy, proof ({benchmark, card} or
// null), decision, proofFingerprint, readinessProof, recommendedRef,
// gpuLabel, memoryLabel, runtimeLabel, sameModel(a, b)}.
/** @param {unknown} facts */
export function essentialJourneyState(facts) {
  const f = obj(facts);
  const A = obj(f.action);
  const proof = f.proof && typeof f.proof === "object" ? obj(f.proof) : null;
  const P = proof ? obj(proof.benchmark) : null;
  const C = proof ? obj(proof.card) : null;
  const decision = f.decision && typeof f.decision === "object" ? f.decision : (C && C.decision && typeof C.decision === "object" ? C.decision : null);
  const hasScan = Boolean(f.scan);
  const error = text(f.analysisError);
  const sameModel = typeof f.sameModel === "function" ? f.sameModel : (/** @type {unknown} */ a, /** @type {unknown} */ b) => text(a).toLowerCase() === text(b).toLowerCase();

  const analyze = {
    complete: hasScan,
    locked: false,
    state: hasScan ? "Terminé" : (error ? "À relancer" : "À faire"),
    detail: hasScan
      ? `${text(f.gpuLabel)} · ${text(f.memoryLabel)} · ${text(f.runtimeLabel)}`
      : (error || "Détecter CPU, RAM, GPU, VRAM, Ollama et modèles installés."),
    button: hasScan || error ? "Relancer l'analyse" : "Analyser ce PC",
    command: "scan",
    model: "",
  };

  const testComplete = Boolean(C);
  const measuredModel = P ? text(P.model) : "";
  const testModel = text(f.recommendedRef) || text(A.model) || TEST_MODEL;
  const nextTestModel = text(f.recommendedRef) || measuredModel;
  const cardModel = C ? obj(C.model) : {};
  let testDetail = "Veltrano choisira le test utile après l'analyse.";
  if (testComplete) {
    const rate = isNumber(P.estimated_tokens_per_second) ? P.estimated_tokens_per_second : 0;
    testDetail = `${measuredModel} · ${rate} tok/s · ${text(cardModel.runtime) || "runtime local"}`;
  } else if (hasScan) {
    testDetail = `${testModel || "Modèle à déterminer"} · ${text(A.status)}`;
  }
  const test = {
    complete: testComplete,
    locked: !hasScan,
    state: testComplete ? "Mesuré" : (hasScan ? "Prochaine action" : "En attente"),
    detail: testDetail,
    button: testComplete
      ? (measuredModel && nextTestModel && sameModel(nextTestModel, measuredModel) ? "Retester ce modèle" : "Tester le modèle suivant")
      : (hasScan ? text(A.label) : "Analyse requise"),
    command: testComplete ? "benchmark-recommended" : text(A.command),
    model: testComplete ? nextTestModel : text(A.model),
  };

  const fingerprint = text(f.proofFingerprint);
  const readiness = obj(f.readinessProof);
  const proofComplete = testComplete && Boolean(fingerprint) && fingerprint === text(readiness.benchmarkFingerprint)
    && (readiness.copied === true || readiness.shared === true);
  let proofDetail = "La carte contiendra la machine, le runtime, le modèle, la mesure, la date, le SHA et ses limites.";
  if (C) {
    const measurement = obj(C.measurement);
    const rate = isNumber(measurement.tokens_per_second) ? measurement.tokens_per_second
      : (P && isNumber(P.estimated_tokens_per_second) ? P.estimated_tokens_per_second : 0);
    proofDetail = `${text(obj(decision).headline) || "Décision mesurée"} · ${text(cardModel.ref) || measuredModel} · ${rate} tok/s · SHA-256 calculé`;
  }
  const proofStep = {
    complete: proofComplete,
    locked: !testComplete,
    state: proofComplete ? "Conservée" : (testComplete ? "Prête" : "En attente"),
    detail: proofDetail,
    button: testComplete ? "Voir et partager la preuve" : "Mesure requise",
    feature: "readiness",
  };
  return { analyze, test, proof: proofStep, decision: decisionView(decision), busy: Boolean(f.busy) };
}

/** @param {{ complete?: unknown, locked?: unknown }} step */
export function stepClass(step) {
  if (step.complete) return "is-complete";
  if (step.locked) return "is-locked";
  return "is-current";
}

/** @param {{ complete?: unknown, locked?: unknown }} step */
export function stepState(step) {
  return stepClass(step).slice(3);
}
