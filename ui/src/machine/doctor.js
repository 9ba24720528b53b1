// The Hardware Doctor: a local, rule-based reading of the scan and of the
// benchmark proofs. Pure: the facts that come from other rules (runtime
// evidence, driver assessment, model memory, runtime readiness and labels,
// WSL state) are passed in, so the same reading is produced everywhere.
import {
  obj, text, isNumber, num, gpuProbe, memoryProbe, motherboardProbe, gpuProbeIsUnknown, detectedGpuVendor,
  vramConfidenceSuffix, memoryChannelLabel, memoryConfidenceLabel, gpuConfidenceLabel, motherboardLabel,
  motherboardRamAdvice, boardDetected, formatDoctorNumber, scanRamGb,
} from "./labels.js";
import { evidenceIsProven } from "./evidence.js";
import { objectOrNull } from "../core/values.js";

export const DOCTOR_SCHEMA = "veltrano.hardware_doctor.v2";
export const DOCTOR_MAX_ACTIONS = 4;

/** @typedef {import("../types/documents").DoctorFacts} DoctorFacts */
/** @typedef {import("../types/documents").DoctorSnapshotFacts} DoctorSnapshotFacts */
/** @typedef {import("../types/documents").DoctorCheck} DoctorCheck */
/** @typedef {import("../types/documents").DoctorAnalysis} DoctorAnalysis */

/** @param {unknown} value */
const gb = (value) => `${value} Go`;

/** @param {import("../types/values").JsonObject} memory @returns {number} */
function clockOf(memory) {
  if (isNumber(memory.configured_clock_mhz) && memory.configured_clock_mhz > 0) return memory.configured_clock_mhz;
  if (isNumber(memory.speed_mhz) && memory.speed_mhz > 0) return memory.speed_mhz;
  return 0;
}

/** @param {unknown} value */
function firstInteger(value) {
  const match = /\d+/.exec(text(value));
  return match ? Number(match[0]) : null;
}

const VENDOR_CHECK_LABELS = Object.freeze({ nvidia: "NVIDIA/CUDA", amd: "AMD runtime", intel: "Intel/Vulkan" });
const TIER_POINTS = Object.freeze({ stable: 10, legacy_supported: 6, experimental: 2 });

// facts: {evidence, assessment, modelMemoryGb, ollamaUsable, runtimeLabel,
// wslOllamaReady, wslInstalled}.
/** @param {unknown} scan @param {DoctorFacts} facts */
export function doctorAnalysisFrom(scan, facts) {
  const s = obj(scan);
  const probe = gpuProbe(s);
  const memory = memoryProbe(s);
  const evidence = obj(facts.evidence);
  const assessment = obj(facts.assessment);
  const verdict = obj(assessment.verdict);
  const backend = obj(assessment.backend);
  const vram = isNumber(s.vram_gb) ? s.vram_gb : num(probe.vram_gb);
  const ram = num(s.ram_gb);
  const eff = num(facts.modelMemoryGb);
  const unknownGpu = gpuProbeIsUnknown(s);
  const suffix = vramConfidenceSuffix(s);
  /** @type {DoctorCheck[]} */
  const checks = [];
  /** @type {string[]} */
  const actions = [];
  let score = 35;
  /** @param {string} label @param {string} state @param {string} detail @param {number} [points] */
  const check = (label, state, detail, points = 0) => {
    checks.push({ label, state, detail });
    score += points;
  };
  /** @param {string} action */
  const act = (action) => {
    if (action && !actions.includes(action)) actions.push(action);
  };

  // 1. Memory for models.
  if (s.unified_memory === true && ram >= 64) {
    check("Mémoire unifiée", "ok", `${gb(ram)} partagés · enveloppe utile estimée ${gb(eff)} pour modèles quantifiés.`, 18);
    if (detectedGpuVendor(s) === "amd") act("Benchmarker le runtime AMD/ROCm/Vulkan avant de comparer à une RTX CUDA.");
  } else if (s.unified_memory === true) {
    check("Mémoire unifiée", "warn", `${gb(ram)} partagés : utilisable, mais marge limitée pour gros modèles.`, 8);
    act("Tester un modèle léger puis valider le backend GPU/CPU.");
  } else if (unknownGpu) {
    check("VRAM", "warn", "GPU et VRAM non déterminés : le scan ne conclut pas que la machine est CPU-only.", 0);
    act("Vérifier le pilote GPU puis relancer l'analyse avant toute recommandation d'achat.");
  } else if (vram >= 24) {
    check("VRAM", "ok", `${gb(vram)} ${suffix} : gros modèles quantifiés et contexte confortable.`, 22);
  } else if (vram >= 16) {
    check("VRAM", "ok", `${gb(vram)} ${suffix} : très bon palier 7B-14B, certains 32B à valider.`, 18);
  } else if (vram >= 12) {
    check("VRAM", "ok", `${gb(vram)} ${suffix} : ticket sérieux pour 7B/8B et plusieurs 14B quantifiés.`, 14);
  } else if (vram >= 8) {
    check("VRAM", "warn", `${gb(vram)} ${suffix} : utile, mais il faut rester sur petits modèles ou quantization agressive.`, 8);
    act("Tester un 7B/8B avant tout achat.");
  } else {
    check("VRAM", "bad", vram === 0 ? "Aucune VRAM dédiée fiable détectée." : `${gb(vram)} ${suffix} : limite pour gros LLM.`, 1);
    act("Commencer par qwen3:0.6b ou CPU/RAM, puis envisager 12-16 Go VRAM.");
  }

  // 2. RAM.
  if (ram >= 64) check("RAM", "ok", `${gb(ram)} : bon niveau RAG, multitâche, offload CPU.`, 12);
  else if (ram >= 32) check("RAM", "ok", `${gb(ram)} : suffisant pour torvane local et modèles courants.`, 9);
  else if (ram >= 16) {
    check("RAM", "warn", `${gb(ram)} : utilisable, mais attention aux gros contextes.`, 5);
    act("Fermer les apps lourdes pendant les benchmarks.");
  } else {
    check("RAM", "bad", `${gb(ram)} : faible pour IA locale confortable.`, 1);
    act("Viser 32 Go RAM si le PC le permet.");
  }

  // 3. Memory channel: never claimed as measured.
  const channel = text(memory.channel_mode);
  const clock = clockOf(memory);
  const clockPart = clock > 0 ? ` · ${clock} MT/s` : "";
  if (channel === "multiple_modules_detected") {
    const count = isNumber(memory.module_count) ? memory.module_count : "?";
    check("Canal mémoire", "warn", `${count} barrettes détectées${clockPart}, mais le mode single/dual/quad n'est pas exposé par le système.`);
  } else if (channel === "single_module_detected") {
    check("Canal mémoire", "warn", `Une barrette détectée${clockPart} ; le mode canal reste à confirmer.`);
    act("Vérifier le mode canal dans le BIOS ou un outil constructeur avant d'acheter de la RAM.");
  } else if (channel.includes("channel_estimated")) {
    check("Canal mémoire", "warn", `${memoryChannelLabel(channel)} : ancienne estimation conservée, pas une mesure matérielle.`);
  } else if (text(memory.source)) {
    check("Canal mémoire", "warn", "Canal non confirmé par le système.");
  }

  // 4. Runtime and driver.
  const tone = text(verdict.tone);
  let driverPoints = 0;
  if (tone === "ok") driverPoints = 16;
  else if (text(verdict.key) === "driver_below_minimum") driverPoints = -8;
  else driverPoints = TIER_POINTS[/** @type {keyof typeof TIER_POINTS} */ (text(backend.ollama_support_tier))] || 0;
  check(
    VENDOR_CHECK_LABELS[/** @type {keyof typeof VENDOR_CHECK_LABELS} */ (text(assessment.vendor))] || "Pilote/runtime GPU",
    tone === "bad" ? "bad" : (tone === "ok" ? "ok" : "warn"),
    `${text(verdict.label)} · ${text(verdict.detail)}`,
    driverPoints,
  );

  // 5. Pascal family.
  if (obj(assessment.family).id === "pascal") {
    check("GTX/Pascal", "warn", "CUDA toolkit 12.x maximum · dernière branche pilote R580 selon NVIDIA ; ne pas conseiller CUDA 13.", -1);
  }

  // 6. Driver action.
  const remediation = obj(assessment.remediation);
  if (remediation.recommended === true) {
    act(`${text(obj(assessment.driver).official_label) || "Pilote officiel"} : ouvrir la page constructeur, puis relancer le benchmark.`);
  } else if (text(backend.ollama_support_tier) === "experimental") {
    act(`${text(backend.label)} est expérimental dans Ollama : mesurer avant toute conclusion ou achat.`);
  } else if (unknownGpu) {
    act("Relancer l'analyse après vérification du pilote ; l'état GPU reste inconnu.");
  }

  // 7. Temperature at scan time.
  const temperature = num(probe.temperature_c);
  if (temperature >= 84) {
    check("Thermique au scan", "warn", `${formatDoctorNumber(temperature, " °C")} instantanés : risque à confirmer sous charge longue.`, -8);
    act("Surveiller température/ventilation avant un gros modèle.");
  } else if (temperature > 0) {
    check("Thermique au scan", "ok", `${formatDoctorNumber(temperature, " °C")} instantanés : aucun signal critique au moment de la mesure.`, 8);
  }

  // 8. Power.
  const draw = num(probe.power_draw_w);
  const limit = num(probe.power_limit_w);
  if (draw > 0 && limit > 0) {
    const pair = `${formatDoctorNumber(draw, " W")} / ${formatDoctorNumber(limit, " W")}`;
    // Compared as draw × 100 against limit × 92 so that exactly 92 % is a warning.
    if (draw * 100 >= limit * 92) {
      check("Puissance", "warn", `${pair} : faible marge.`, -4);
      act("Éviter de lancer plusieurs gros tests en parallèle.");
    } else {
      check("Puissance", "ok", `${pair} : marge disponible.`, 5);
    }
  }

  // 9. PCIe link.
  const widthNow = probe.pcie_link_width_current;
  const widthMax = probe.pcie_link_width_max;
  if (isNumber(widthNow) && isNumber(widthMax)) {
    let gen = "";
    if (isNumber(probe.pcie_link_gen_current)) {
      gen = ` Gen${probe.pcie_link_gen_current}${isNumber(probe.pcie_link_gen_max) ? `/${probe.pcie_link_gen_max}` : ""}`;
    }
    if (widthNow < widthMax) {
      check("PCIe", "warn", `x${widthNow}/x${widthMax}${gen} : lien réduit détecté.`, -4);
      act("Vérifier slot PCIe, BIOS ou économie d'énergie si les perfs sont basses.");
    } else {
      check("PCIe", "ok", `x${widthNow}/x${widthMax}${gen} : lien cohérent.`, 5);
    }
  }

  // 10. Resizable BAR.
  const rebar = text(probe.rebar_status);
  if (rebar === "enabled") check("Resizable BAR", "ok", "Activé selon nvidia-smi.", 3);
  else if (rebar === "disabled") {
    check("Resizable BAR", "warn", "Désactivé selon nvidia-smi ; le gain dépend du GPU et du runtime.", -1);
    act("Vérifier ReBAR dans le BIOS seulement si la carte mère et le GPU le supportent.");
  } else if (rebar === "reported_unconfirmed") {
    check("Resizable BAR", "warn", "Section détectée, état non confirmé : aucune conclusion automatique.", 0);
  }

  // 11. Local runtime.
  const usable = facts.ollamaUsable === true;
  if (usable) check("Runtime IA", "ok", `${text(facts.runtimeLabel)} prêt.`, 10);
  else {
    check("Runtime IA", "bad", "Ollama non prêt pour lancer un modèle.", -8);
    act("Installer Ollama Windows ou préparer Ollama dans WSL.");
  }

  // 12. Where the model ran.
  const status = text(evidence.status);
  const offload = (isNumber(evidence.gpu_offload_percent) ? evidence.gpu_offload_percent : 0).toFixed(1);
  const scanVram = isNumber(s.vram_gb) ? s.vram_gb : 0;
  if (status === "gpu-proven") {
    check("Offload Ollama", "ok", `${offload} % du modèle observés en VRAM via /api/ps.`, 8);
  } else if (status === "hybrid-proven") {
    check("Offload Ollama", "warn", `${offload} % en VRAM : exécution hybride CPU/GPU mesurée.`, 4);
    act("Réduire modèle ou contexte si tu veux augmenter l'offload GPU.");
  } else if (status === "cpu-proven" && scanVram > 0) {
    check("Offload Ollama", "bad", "0 % en VRAM : Ollama a exécuté le modèle sur CPU malgré le GPU détecté.", -8);
    act("Vérifier pilote et runtime GPU, puis relancer le benchmark automatique.");
  } else if (status === "automatic-only") {
    check("Offload Ollama", "warn", "Benchmark réussi, allocation GPU non prouvée par /api/ps.", 1);
  } else if (status === "cpu-proven") {
    // A CPU run on a machine without VRAM is what is expected: nothing to say.
  } else if (usable) {
    check("Offload Ollama", "warn", "Non mesuré : lancer le benchmark léger pour distinguer CPU, hybride et GPU.", 0);
  }

  // 13. Automatic against CPU.
  const speedup = num(evidence.speedup_vs_cpu);
  if (speedup > 0) {
    check(
      "Gain automatique/CPU",
      speedup >= 1.2 ? "ok" : "warn",
      `x${speedup.toFixed(2)} sur le même modèle (${num(evidence.automatic_tokens_per_second).toFixed(1)} vs ${num(evidence.cpu_tokens_per_second).toFixed(1)} tok/s).`,
      speedup >= 1.2 ? 4 : 0,
    );
  }

  // 14. WSL.
  if (facts.wslOllamaReady === true) check("WSL", "ok", "Ollama WSL prêt pour workflows Linux.", 4);
  else if (facts.wslInstalled === true) check("WSL", "warn", "WSL détecté, Ollama WSL à préparer si besoin.", 1);
  else if (!usable) act("Optionnel : installer WSL pour workflows Linux.");

  // 15. GPU bridge of WSL.
  const wsl = obj(assessment.wsl);
  if (wsl.installed === true) {
    const bridge = text(wsl.gpu_bridge);
    if (bridge === "available") check("Pont GPU WSL", "ok", "/dev/dxg exposé par WSL ; l'offload reste à prouver dans Ollama.", 2);
    else if (bridge === "missing") {
      check("Pont GPU WSL", "warn", "WSL répond, mais /dev/dxg n'est pas exposé dans la distribution testée.", -2);
      act("Mettre WSL et le pilote hôte à jour avant de conclure sur le GPU dans WSL.");
    } else {
      check("Pont GPU WSL", "warn", "État /dev/dxg non mesuré ; aucun accès GPU WSL n'est affirmé.", 0);
    }
  }

  // 16. Board and RAM ceiling.
  const advice = motherboardRamAdvice(s);
  if (boardDetected(s)) {
    check("Carte mère/RAM", advice.state, advice.detail, advice.state === "ok" ? 4 : -1);
    act(advice.action);
  } else if (ram >= 16) {
    check("Carte mère/RAM", "warn", advice.detail, 0);
    act(advice.action);
  }

  // 17. CUDA reported by an old driver.
  const cudaMajor = firstInteger(probe.cuda_version);
  if (cudaMajor !== null && cudaMajor >= 1 && cudaMajor <= 11) {
    check("CUDA", "warn", `CUDA driver max ${text(probe.cuda_version)} : compatible selon runtime, mais à surveiller.`, -2);
    act("Mettre à jour le driver NVIDIA si un modèle échoue côté GPU.");
  }

  const finalScore = Math.round(Math.min(100, Math.max(0, score)));
  let headline = "Mode prudent";
  let summary = "Veltrano doit privilégier les petits modèles et les recommandations prudentes.";
  if (finalScore >= 85) {
    headline = "Machine mature";
    summary = "Le matériel expose assez de signaux pour recommander, tester et comparer proprement.";
  } else if (finalScore >= 70) {
    headline = "Base solide";
    summary = "La machine est exploitable, avec quelques points à vérifier selon les gros modèles.";
  } else if (finalScore >= 50) {
    headline = "À cadrer";
    summary = "Le diagnostic peut fonctionner, mais il faut valider par benchmark court avant d'acheter.";
  }
  const probeSource = text(probe.source);
  let confidence = "estimated";
  if (evidenceIsProven(evidence) && probeSource === "nvidia-smi") confidence = "measured";
  else if (evidence.automatic_success === true || (probeSource && !unknownGpu)) confidence = "mixed";

  return {
    score: finalScore,
    headline,
    summary,
    checks,
    actions: actions.slice(0, DOCTOR_MAX_ACTIONS),
    source: probeSource || "scan système",
    confidence,
    evidence: facts.evidence,
    driverIntelligence: facts.assessment,
  };
}

// A snapshot exists when the scan identifies something of the machine.
/** @param {unknown} scan */
export function scanIdentifiesMachine(scan) {
  const s = objectOrNull(scan);
  if (!s) return false;
  return Boolean(text(s.machine_key) || text(s.cpu_name) || text(s.gpu_name) || isNumber(s.ram_gb));
}

/** @param {unknown} value */
const textOrEmpty = (value) => text(value);
/** @param {unknown} value @returns {number} */
const numberOr0 = (value) => (isNumber(value) ? value : 0);

// facts: those of the analysis plus {runtimeLabel, wslLabel, driverLink, now}.
/** @param {unknown} scan @param {DoctorAnalysis} analysis @param {DoctorSnapshotFacts} facts */
export function doctorSnapshotFrom(scan, analysis, facts) {
  if (!scanIdentifiesMachine(scan)) return null;
  const s = obj(scan);
  const probe = gpuProbe(s);
  const memory = memoryProbe(s);
  const board = motherboardProbe(s);
  const clock = clockOf(memory);
  const link = facts.driverLink && typeof facts.driverLink === "object" ? facts.driverLink : null;
  const now = isNumber(facts.now) ? facts.now : Date.now();
  return {
    schema: DOCTOR_SCHEMA,
    measured_at: new Date(now).toISOString(),
    score: analysis.score,
    headline: analysis.headline,
    summary: analysis.summary,
    source: analysis.source,
    confidence: analysis.confidence,
    checks: analysis.checks.map((c) => ({ ...c })),
    actions: analysis.actions.slice(),
    ram: {
      total_gb: scanRamGb(s),
      module_count: numberOr0(memory.module_count),
      memory_type: textOrEmpty(memory.memory_type),
      channel_mode: memoryChannelLabel(memory.channel_mode),
      configured_clock_mhz: numberOr0(memory.configured_clock_mhz),
      speed_mhz: numberOr0(memory.speed_mhz),
      effective_clock_label: clock > 0 ? `${clock} MT/s` : "fréquence non confirmée",
      confidence: memoryConfidenceLabel(memory.confidence),
      source: text(memory.source) || "scan système",
    },
    gpu: {
      unified_memory: s.unified_memory === true,
      effective_model_memory_gb: numberOr0(facts.modelMemoryGb),
      confidence: gpuConfidenceLabel(s),
      source: text(probe.source) || "scan système",
      vram_confidence: text(probe.vram_confidence) || "unknown",
      driver_version: textOrEmpty(probe.driver_version),
      cuda_version: textOrEmpty(probe.cuda_version),
      rocm_version: textOrEmpty(probe.rocm_version),
      memory_used_mb: numberOr0(probe.memory_used_mb),
      performance_state: textOrEmpty(probe.performance_state),
      rebar_status: text(probe.rebar_status) || "unknown",
      driver_url: link ? text(link.url) : "",
      driver_label: link ? text(link.label) : "",
      driver_date: textOrEmpty(probe.driver_date),
      driver_provider: textOrEmpty(probe.driver_provider),
      kernel_driver: textOrEmpty(probe.kernel_driver),
      pnp_device_id: textOrEmpty(probe.pnp_device_id),
      vulkan_version: textOrEmpty(probe.vulkan_version),
      temperature_c: numberOr0(probe.temperature_c),
      utilization_percent: numberOr0(probe.utilization_percent),
      power_draw_w: numberOr0(probe.power_draw_w),
      power_limit_w: numberOr0(probe.power_limit_w),
      pcie_link_width_current: numberOr0(probe.pcie_link_width_current),
      pcie_link_width_max: numberOr0(probe.pcie_link_width_max),
      pcie_link_gen_current: numberOr0(probe.pcie_link_gen_current),
      pcie_link_gen_max: numberOr0(probe.pcie_link_gen_max),
    },
    runtime: {
      ollama: text(facts.runtimeLabel),
      wsl: text(facts.wslLabel) || "non détecté",
      evidence: analysis.evidence,
      driver_intelligence: analysis.driverIntelligence,
    },
    motherboard: {
      label: motherboardLabel(s),
      manufacturer: textOrEmpty(board.manufacturer),
      product: textOrEmpty(board.product),
      version: textOrEmpty(board.version),
      bios_version: textOrEmpty(board.bios_version),
      max_memory_gb: numberOr0(board.max_memory_gb),
      memory_slots: numberOr0(board.memory_slots),
      source: textOrEmpty(board.source),
      advice: motherboardRamAdvice(s).detail,
    },
  };
}

// The doctor's lines in Markdown exports.
/** @param {unknown} snapshot @returns {string[]} */
export function hardwareDoctorSummaryLines(snapshot) {
  if (!snapshot || typeof snapshot !== "object") return ["Hardware Doctor: scan requis."];
  const doc = obj(snapshot);
  const ram = obj(doc.ram);
  const gpu = obj(doc.gpu);
  const board = obj(doc.motherboard);
  const runtime = obj(doc.runtime);
  const assessment = obj(runtime.driver_intelligence);
  const evidence = obj(runtime.evidence);
  const lines = [];
  lines.push(`Hardware Doctor 2.0: ${doc.score}/100 - ${text(doc.headline)} - confiance ${text(doc.confidence)}`);
  const total = num(ram.total_gb) > 0 ? ram.total_gb : "?";
  const modules = num(ram.module_count) > 0 ? ram.module_count : "?";
  lines.push(`RAM: ${total} Go - ${text(ram.memory_type) || "type inconnu"} - ${modules} module(s) - ${text(ram.channel_mode)} - ${text(ram.effective_clock_label)}`);
  let gpuLine = `GPU: ${text(gpu.confidence)}`;
  if (gpu.unified_memory === true) gpuLine += ` - mémoire unifiée utile estimée ${num(gpu.effective_model_memory_gb)} Go`;
  if (text(gpu.driver_version)) gpuLine += ` - driver ${text(gpu.driver_version)}`;
  if (text(gpu.cuda_version)) gpuLine += ` - CUDA driver max ${text(gpu.cuda_version)}`;
  if (text(gpu.rocm_version)) gpuLine += ` - ROCm ${text(gpu.rocm_version)}`;
  if (text(gpu.vulkan_version)) gpuLine += ` - Vulkan ${text(gpu.vulkan_version)}`;
  lines.push(gpuLine);
  const boardSource = text(board.source);
  if (boardSource && boardSource !== "not_detected") {
    let line = `Carte mère: ${text(board.label)}`;
    if (num(board.max_memory_gb) > 0) line += ` - max RAM ${board.max_memory_gb} Go`;
    if (num(board.memory_slots) > 0) line += ` - ${num(ram.module_count) > 0 ? ram.module_count : "?"}/${board.memory_slots} slots`;
    lines.push(line);
  }
  lines.push(`Runtime: ${text(runtime.ollama)} - WSL ${text(runtime.wsl)}`);
  if (assessment.schema) {
    const backend = obj(assessment.backend);
    lines.push(`Runtime & Driver Intelligence ${text(assessment.matrix_version)}: ${text(obj(assessment.verdict).label)} - backend ${text(backend.label)} (${text(backend.ollama_support_tier)})`);
  }
  if (evidenceIsProven(evidence)) {
    lines.push(`Offload Ollama: ${text(evidence.processor)} - ${num(evidence.gpu_offload_percent).toFixed(1)} % GPU - preuve ${text(evidence.source)}`);
  }
  const rebar = text(gpu.rebar_status);
  if (rebar && rebar !== "unknown") lines.push(`ReBAR: ${rebar}`);
  if (num(gpu.temperature_c) > 0) lines.push(`Thermique: ${formatDoctorNumber(gpu.temperature_c, " °C")}`);
  const widthNow = num(gpu.pcie_link_width_current);
  const widthMax = num(gpu.pcie_link_width_max);
  if (widthNow > 0 || widthMax > 0) lines.push(`PCIe: x${widthNow > 0 ? widthNow : "?"}/x${widthMax > 0 ? widthMax : "?"}`);
  const actions = Array.isArray(doc.actions) ? doc.actions : [];
  if (actions.length) lines.push(`Action doctor: ${actions[0]}`);
  return lines.filter((line) => line && line.trim());
}
