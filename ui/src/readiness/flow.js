// The prepare flow: where this machine stands on the road from a bare PC to
// a first local proof (scan, runtime, test model, benchmark, second model,
// Arena, chat, final report, prompt). Pure: the facts come from the caller.
import { sameOllamaModel } from "../models/refs.js";
import { isObject, list } from "../core/values.js";

export const TEST_MODEL = "qwen3:0.6b";

/** @param {{ estimated_tokens_per_second?: unknown } | null | undefined} result */
const rate = (result) => {
  const value = result ? Number(result.estimated_tokens_per_second) : NaN;
  return Number.isFinite(value) ? value : null;
};

// Tokens per second of a model: the current benchmark when it succeeded for
// that model, else the newest successful history entry for it, else null.
/**
 * @param {string | null | undefined} ref
 * @param {import("../types/documents").BenchmarkAnswerFields | null | undefined} current
 * @param {unknown} history
 * @returns {number | null}
 */
export function benchmarkSpeedFor(ref, current, history) {
  if (!ref) return null;
  if (current && current.success === true && sameOllamaModel(current.model, ref)) return rate(current);
  const entry = list(history).find((item) => isObject(item) && item.success === true && sameOllamaModel(item.model, ref));
  return entry ? rate(entry) : null;
}

// facts: {scanned, ollamaReady, runtimeLabel, modelReady, benchmarkReady,
// testSpeed, recommended {ref, title, installed, benchmarked, info},
// chatReady, promptReady, arenaReady, arenaCandidates, reportReady}
/**
 * @param {Partial<import("../types/readiness").PrepareFlowFacts> | null} [facts]
 * @returns {import("../types/readiness").PrepareFlowState}
 */
export function prepareFlowState(facts = {}) {
  const f = facts || {};
  const scanned = f.scanned === true;
  const ollamaReady = f.ollamaReady === true;
  const modelReady = f.modelReady === true;
  const benchmarkReady = f.benchmarkReady === true;
  const rec = f.recommended && f.recommended.ref ? f.recommended : null;
  const recommended = rec
    ? { ref: rec.ref, title: rec.title || "", installed: rec.installed === true, benchmarked: rec.benchmarked === true, info: rec.info || {} }
    : null;
  const recommendedReady = !recommended || recommended.installed;
  const recommendedBenchmarked = !recommended || !recommended.installed || recommended.benchmarked;
  const chatReady = f.chatReady === true;
  const promptReady = f.promptReady === true;
  const arenaReady = f.arenaReady === true;
  const reportReady = f.reportReady === true;
  const arenaCandidates = Number(f.arenaCandidates) || 0;
  const speed = typeof f.testSpeed === "number" && Number.isFinite(f.testSpeed) ? f.testSpeed : null;

  /**
   * @param {string} key @param {string} label @param {boolean} ok @param {string} textOk @param {string} textOther
   * @returns {import("../types/readiness").PrepareFlowStep}
   */
  const step = (key, label, ok, textOk, textOther) => ({ key, label, ok, text: ok ? textOk : textOther });
  const steps = [
    step("scan", "Scan PC", scanned, "machine détectée", "à lancer"),
    step("ollama", "Runtime IA", ollamaReady, f.runtimeLabel || "Ollama", scanned ? "à installer" : "après scan"),
    step("model", "Modèle test", modelReady, `${TEST_MODEL} installé`, ollamaReady ? "à télécharger" : "en attente"),
    step("benchmark", "Benchmark", benchmarkReady, `${speed === null ? "--" : speed} tok/s`, modelReady ? "à lancer" : "en attente"),
    step("recommended", "2e modèle", recommendedReady, recommended ? `${recommended.ref} prêt` : "non choisi", recommended ? "à installer" : "non choisi"),
    step("recommended-benchmark", "Comparaison", recommendedBenchmarked,
      recommended && recommended.installed ? "2e modèle mesuré" : "après installation",
      recommended && recommended.installed ? "à benchmarker" : "après installation"),
    step("arena", "Arena", arenaReady, "comparaison faite", benchmarkReady ? "si 2 modèles" : "après benchmark"),
    step("chat", "Dialogue", chatReady, "réponse reçue", benchmarkReady ? "optionnel" : "après benchmark"),
    step("report", "Rapport", reportReady, "Lorekiln prêt", benchmarkReady ? "à générer" : "en attente"),
    step("quillmark", "Quillmark", promptReady, "prompt optimisé", benchmarkReady ? "optionnel" : "plus tard"),
  ];

  let status;
  let next;
  if (!scanned) [status, next] = ["scan requis", "Scanner la machine."];
  else if (!ollamaReady) [status, next] = ["Ollama requis", "Installer Ollama, puis relancer le scan."];
  else if (!modelReady) [status, next] = ["modèle requis", `Installer ${TEST_MODEL}.`];
  else if (!benchmarkReady) [status, next] = ["benchmark à lancer", `Lancer le benchmark ${TEST_MODEL}.`];
  else if (recommended && !recommended.installed) {
    [status, next] = ["2e modèle prêt", `Installer ${recommended.ref} pour comparer un vrai modèle adapté à cette machine.`];
  } else if (recommended && !recommended.benchmarked) {
    [status, next] = ["comparaison prête", `Benchmarker ${recommended.ref} pour mesurer le modèle conseillé sur cette machine.`];
  } else if (!arenaReady && arenaCandidates >= 2) [status, next] = ["Arena prête", "Comparer les modèles installés dans l'Arena locale."];
  else if (!reportReady) [status, next] = ["rapport prêt", "Générer le rapport final de cette machine."];
  else [status, next] = ["machine prête", "Sauvegarder ce PC ou tester un autre modèle."];

  return {
    testModel: TEST_MODEL,
    scanned, ollamaReady, modelReady, benchmarkReady,
    recommended, recommendedReady, recommendedBenchmarked,
    chatReady, promptReady, arenaReady, reportReady,
    steps, status, next,
  };
}
