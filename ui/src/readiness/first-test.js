// The first test's copyable report. Pure.
import { TEST_MODEL } from "./flow.js";

/** @param {unknown} value */
const text = (value) => (value === null || value === undefined ? "" : String(value).trim());
/** @param {unknown} value */
const num = (value) => (typeof value === "number" && Number.isFinite(value) ? String(value) : "--");
/** @param {unknown} value */
const size = (value) => (typeof value === "number" && Number.isFinite(value) ? `${value} Go` : "--");

// facts: {scan, runtimeLabel (empty without a usable runtime), testInstalled,
// benchmark (the current result for the test model, else its newest
// successful history entry, else null)}
/**
 * @param {{
 *   scan?: import("../types/values").JsonObject | null,
 *   runtimeLabel?: string,
 *   testInstalled?: boolean,
 *   benchmark?: import("../types/documents").BenchmarkAnswerFields | null,
 * }} [facts]
 */
export function firstTestReportText(facts = {}) {
  const scan = facts.scan && typeof facts.scan === "object" ? facts.scan : {};
  const b = facts.benchmark && typeof facts.benchmark === "object" ? facts.benchmark : null;
  let benchmarkLine = "Benchmark: non lancé";
  if (b) {
    const head = facts.testInstalled ? "Benchmark: " : "Benchmark historique: ";
    benchmarkLine = `${head}${b.success === true ? "réussi" : "erreur"} - ${num(b.estimated_tokens_per_second)} tok/s - ${num(b.elapsed_ms)} ms`;
  }
  const lines = [
    "Rapport premier test Veltrano Local Torvane",
    `Machine: ${text(scan.name) || "non scannée"}`,
    `CPU: ${text(scan.cpu_name) || "non scanné"}`,
    `RAM: ${size(scan.ram_gb)}`,
    `GPU: ${text(scan.gpu_name) || "non scanné"}`,
    `VRAM: ${size(scan.vram_gb)}`,
    text(facts.runtimeLabel) ? `Runtime IA: ${text(facts.runtimeLabel)}` : "Runtime IA: non détecté",
    `Modèle test: ${TEST_MODEL} ${facts.testInstalled ? "installé" : "non installé"}`,
    benchmarkLine,
    b && text(b.output_preview) ? `Réponse: ${text(b.output_preview)}` : "",
    "Prochaine étape: relancer le scan, sauvegarder ce PC ou tester un modèle plus ambitieux selon le diagnostic.",
  ];
  return lines.filter((line) => line.trim() !== "").join("\n");
}
