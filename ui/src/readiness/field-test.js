// The field test sheet: which campaign profile this machine fits, whether
// that profile is coherent with the hardware, the seven proofs, the machine
// class and next steps, the checklist and the exported sheet. Pure.
export const FIELD_TEST_PROFILE_KEY = "veltrano.localTorvane.fieldTestProfile.v1";
export const FIELD_TEST_SHEET_SCHEMA = "veltrano.local_torvane_field_tests.v1";

export const FIELD_TEST_PROFILES = Object.freeze([
  { value: "auto", option: "Auto selon le scan", label: "Auto selon le scan" },
  { value: "old_laptop", option: "Vieux laptop / portable modeste", label: "Vieux laptop / portable modeste" },
  { value: "core_i7_gtx_1080_ti", option: "Core i7 + GTX 1080 Ti", label: "Core i7 + GTX 1080 Ti 11 Go" },
  { value: "rtx_3060_12gb", option: "RTX 3060 12 Go", label: "RTX 3060 12 Go" },
  { value: "rtx_4080_4090", option: "RTX 4080 / RTX 4090", label: "RTX 4080 / RTX 4090" },
  { value: "cpu_only", option: "CPU-only", label: "Machine CPU-only" },
  { value: "unmatched", option: "", label: "Hors des cinq profils de campagne" },
]);
const SELECTABLE = new Set(FIELD_TEST_PROFILES.filter((p) => p.option).map((p) => p.value));

import { obj, text, isNumber as isNum } from "../core/values.js";

/** @param {unknown} value */
const lower = (value) => text(value).toLowerCase();

/** @param {unknown} value @returns {string} */
export function storedFieldTestProfile(value) {
  return typeof value === "string" && SELECTABLE.has(value) ? value : "auto";
}

/** @param {unknown} value */
export function fieldTestProfileLabel(value) {
  const found = FIELD_TEST_PROFILES.find((p) => p.value === value);
  return found ? found.label : "Profil terrain";
}

/** @param {unknown} scan A scan answer. */
export function inferFieldTestProfile(scan) {
  const s = obj(scan);
  const gpu = lower(s.gpu_name);
  const cpu = lower(s.cpu_name);
  const os = lower(`${text(s.os_name)} ${text(s.os_version)}`);
  const measured = isNum(s.vram_gb);
  const vram = isNum(s.vram_gb) ? s.vram_gb : null;
  const ram = isNum(s.ram_gb) ? s.ram_gb : null;
  if (gpu.includes("cpu only") || gpu.includes("aucun") || (measured && vram === 0)) return "cpu_only";
  if (!measured) return "unmatched";
  if (gpu.includes("1080 ti") || gpu.includes("1080ti")) return "core_i7_gtx_1080_ti";
  if (gpu.includes("3060") && vram >= 10 && vram <= 13) return "rtx_3060_12gb";
  if (gpu.includes("4080") || gpu.includes("4090")) return "rtx_4080_4090";
  if (os.includes("laptop") || gpu.includes("laptop") || cpu.includes("mobile") || vram <= 6 || (ram !== null && ram <= 16)) return "old_laptop";
  return "unmatched";
}

/** @param {unknown} scan @param {unknown} selected */
export function effectiveFieldTestProfile(scan, selected) {
  const choice = storedFieldTestProfile(selected);
  const inferred = inferFieldTestProfile(scan);
  const profile = choice === "auto" ? inferred : choice;
  return { profile, source: choice === "auto" ? "auto" : "manual", inferred, label: fieldTestProfileLabel(profile) };
}

const DEDICATED_GPU = /\b(nvidia|geforce|quadro|tesla|rtx|gtx|firepro|instinct)\b|\bradeon\s+(rx|pro|vii)\b|\barc(\s*\(tm\))?\s+(pro\s+)?[ab]\d{2,4}\b/i;

/** @param {unknown} gpuText */
export function namesDedicatedGpu(gpuText) {
  return DEDICATED_GPU.test(text(gpuText));
}

// entry: the machine entry of the sheet.
/** @param {unknown} entry */
export function fieldTestProfileIsValid(entry) {
  const e = obj(entry);
  const gpu = lower(e.gpu);
  const cpu = lower(e.cpu);
  const os = lower(e.os);
  const vram = isNum(e.vram_gb) ? e.vram_gb : 0;
  const ram = isNum(e.ram_gb) ? e.ram_gb : 0;
  switch (e.profile) {
    case "old_laptop":
      return vram <= 8 && (ram <= 24 || vram <= 6 || gpu.includes("laptop") || cpu.includes("mobile") || os.includes("laptop"));
    case "core_i7_gtx_1080_ti":
      return gpu.includes("1080") && gpu.includes("ti") && vram >= 10 && vram <= 12 && (cpu.includes("i7") || cpu.includes("core"));
    case "rtx_3060_12gb":
      return gpu.includes("3060") && vram >= 10 && vram <= 13;
    case "rtx_4080_4090":
      return (gpu.includes("4080") || gpu.includes("4090")) && vram >= 16;
    case "cpu_only":
      return e.profile_source === "manual"
        && lower(e.benchmark_runtime_processor) === "cpu"
        && e.benchmark_runtime_evidence_source === "ollama_api_ps"
        && e.benchmark_gpu_offload_percent === 0
        && (e.vram_gb === null || e.vram_gb === undefined || vram <= 4)
        && !namesDedicatedGpu(e.gpu);
    default:
      return false;
  }
}

export const FIELD_TEST_PROOFS = Object.freeze([
  { key: "scan", label: "Matériel analysé", action: "Analyser ce PC" },
  { key: "profile", label: "Profil matériel cohérent", action: "Vérifier le profil terrain" },
  { key: "benchmark", label: "Benchmark mesuré", action: "Ouvrir le benchmark" },
  { key: "quillmark", label: "Prompt amélioré", action: "Ouvrir Quillmark" },
  { key: "dialogue", label: "Dialogue local réussi", action: "Ouvrir le dialogue" },
  { key: "arena", label: "Comparaison Arena réussie", action: "Ouvrir Arena" },
  { key: "report", label: "Rapport partagé", action: "Ouvrir le bilan à partager" },
]);

/** @param {unknown} url @param {unknown} origin */
export function sharedReportOnSite(url, origin) {
  const value = text(url).trim();
  const base = text(origin).replace(/\/+$/, "");
  return Boolean(base) && value.startsWith(`${base}/r/`);
}

/** @param {unknown} entry @param {unknown} origin */
export function fieldTestProofStatus(entry, origin) {
  const e = obj(entry);
  const rate = isNum(e.benchmark_tokens_per_second) ? e.benchmark_tokens_per_second : 0;
  const elapsed = isNum(e.benchmark_elapsed_ms) ? e.benchmark_elapsed_ms : 0;
  /** @type {Record<string, boolean>} */
  const done = {
    scan: e.scan_ok === true,
    profile: fieldTestProfileIsValid(e),
    benchmark: rate > 0 && elapsed >= 200,
    quillmark: e.quillmark_ok === true,
    dialogue: e.dialogue_ok === true,
    arena: e.arena_ok === true,
    report: e.report_ok === true && sharedReportOnSite(e.share_url, origin),
  };
  const proofs = FIELD_TEST_PROOFS.map((p) => ({ ...p, done: done[p.key] }));
  const next = proofs.find((p) => !p.done) || null;
  return { proofs, next, complete: next === null, missing: proofs.filter((p) => !p.done).length };
}

// facts: {scanned, unified, ramGb, vramGb, effGb, gpuName, runtimeUsable,
// installedCount, testBenchmarked, preferredRef, preferredBenchmarked}
/** @param {unknown} [facts] */
export function fieldTestProfile(facts = {}) {
  const f = obj(facts);
  const gpu = lower(f.gpuName);
  const vram = isNum(f.vramGb) ? f.vramGb : 0;
  const ram = isNum(f.ramGb) ? f.ramGb : 0;
  /** @param {unknown} value */
  const go = (value) => `${isNum(value) ? value : 0} Go`;
  let row;
  if (f.scanned !== true) row = ["Machine à scanner", "Scanne la machine pour obtenir un plan d'essai."];
  else if (f.unified === true) {
    row = ["Mémoire unifiée IA locale", `${go(f.ramGb)} de mémoire unifiée détectés · enveloppe modèle prudente ${go(f.effGb)} selon le runtime. Le benchmark doit confirmer le backend et la vitesse.`];
  } else if (gpu.includes("1080 ti") || gpu.includes("1080ti")) {
    row = ["Vieux GPU intéressant", "GTX 1080 Ti : très bon cas de test terrain. Vise d'abord les petits modèles et compare CPU/GPU selon Ollama."];
  } else if (vram >= 24) row = ["Grosse VRAM", "Machine forte : teste le modèle léger, puis un modèle qualité/Hermes/Qwen plus ambitieux."];
  else if (vram >= 16) row = ["Très bon PC IA locale", `Très bon niveau : ${go(vram)} VRAM ouvrent des 7B/8B confortables et plusieurs 14B quantifiés selon le runtime.`];
  else if (vram >= 12) row = ["Bon PC IA locale", `Bon ticket d'entrée : ${go(vram)} VRAM ouvrent des modèles utiles sans acheter tout de suite.`];
  else if (vram > 0) row = ["GPU limité mais utile", "GPU détecté mais VRAM limitée : commence léger, évite les gros modèles, regarde si RAM/SSD suffisent."];
  else if (ram >= 32) row = ["CPU/RAM à tester", "Pas de GPU exploitable détecté, mais assez de RAM pour tester des modèles légers en local."];
  else row = ["Machine débutant", "Commence par le modèle test. Si ça rame, le diagnostic dira quel composant bloque vraiment."];

  /** @type {string[]} */
  const steps = [];
  if (f.scanned !== true) steps.push("Scanner ce PC.");
  else if (f.runtimeUsable !== true) steps.push("Installer Ollama Windows ou préparer Ollama dans WSL, puis relancer le scan.");
  else if (!(Number(f.installedCount) > 0)) steps.push("Installer qwen3:0.6b pour valider le flux local.");
  else if (f.testBenchmarked !== true) steps.push("Lancer un benchmark court sur le modèle installé.");
  else steps.push("Comparer un modèle recommandé avec le modèle test dans Arena locale.");
  if (text(f.preferredRef)) {
    steps.push(f.preferredBenchmarked === true ? `Retester le modèle recommandé : ${f.preferredRef}.` : `Tester le modèle recommandé : ${f.preferredRef}.`);
  }
  steps.push("Copier le rapport Arena ou sauvegarder la machine dans le compte.");
  return { className: row[0], verdict: row[1], nextSteps: steps.slice(0, 3) };
}

/** @param {unknown} profile */
export function fieldTestFileName(profile) {
  const safe = text(profile).replace(/[^A-Za-z0-9_-]+/g, "-").toLowerCase();
  return `veltrano-field-test-${safe}.json`;
}

// The sheet of one machine. release: {app_version, build_id, channel, source_commit}.
/** @param {unknown} entry @param {unknown} release @param {string} generatedAt */
export function fieldTestSheet(entry, release, generatedAt) {
  const rel = obj(release);
  return {
    schema: FIELD_TEST_SHEET_SCHEMA,
    generated_at: generatedAt,
    app_version: text(rel.app_version) || "0.1.1",
    build_id: text(rel.build_id),
    release_channel: text(rel.channel),
    source_commit: text(rel.source_commit),
    source: "veltrano-local-torvane-single-machine-export",
    machines: [entry],
    notes: "Fiche terrain unitaire. Réunir les cinq profils requis dans FIELD-TESTS.json avant import final.",
  };
}

/** @param {unknown} value */
const size = (value) => (isNum(value) ? `${value} Go` : "--");

// facts: {date, machineName, profile, source, inferred, className, verdict,
// cpu, ram, gpu, vram, doctorLines, runtimeUsable, installedCount,
// benchmark (successful test-model benchmark or null), nextSteps}
/** @param {unknown} [facts] */
export function fieldTestMarkdown(facts = {}) {
  const f = obj(facts);
  const b = f.benchmark && typeof f.benchmark === "object" ? obj(f.benchmark) : null;
  const lines = [
    "# Checklist test terrain Veltrano Local Torvane", "",
    `- Date: ${text(f.date)}`,
    `- Machine: ${text(f.machineName) || "non scannée"}`,
    `- Profil terrain exporté: ${text(f.profile)} (${text(f.source)})`,
    `- Profil inféré: ${text(f.inferred)}`,
    `- Classe: ${text(f.className)}`,
    `- Verdict: ${text(f.verdict)}`,
    `- CPU: ${text(f.cpu) || "non scanné"}`,
    `- RAM: ${size(f.ram)}`,
    `- GPU: ${text(f.gpu) || "non détecté"}`,
    `- VRAM: ${size(f.vram)}`,
    "", "## Hardware Doctor", "",
    ...(Array.isArray(f.doctorLines) ? f.doctorLines : []).map((line) => `- ${line}`),
    "",
    `- Ollama: ${f.runtimeUsable === true ? "prêt" : "à installer"}`,
    `- Modèles installés: ${Number(f.installedCount) || 0}`,
    b ? `- Benchmark: ${text(b.model)} - ${text(b.estimated_tokens_per_second)} tok/s` : "- Benchmark: non lancé",
    "", "## Prochaines étapes", "",
    ...(Array.isArray(f.nextSteps) ? f.nextSteps : []).map((step) => `- ${step}`),
    "", "## Règle", "",
    "- Veltrano sert à savoir quoi faire tourner, installer et tester sur cette machine.",
    "- Les usages quant/backtests restent dans Corvessa Desk.",
  ];
  return lines.join("\n");
}
