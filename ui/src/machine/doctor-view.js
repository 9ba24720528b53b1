// HTML of the Hardware Doctor box. Every value goes through escapeHtml.
import { escapeHtml } from "../core/escape.js";
import {
  obj, text, isNumber, gpuProbe, memoryProbe, gpuConfidenceLabel, memoryConfidenceLabel, memoryChannelLabel,
  motherboardRamAdvice, formatDoctorNumber,
} from "./labels.js";
import { evidenceIsProven } from "./evidence.js";

export const DOCTOR_VISIBLE_CHECKS = 8;

export function doctorInitialHtml() {
  return `<span class="label">Hardware Doctor</span><strong>Scan requis</strong><p>${escapeHtml(
    "Veltrano vérifiera les signaux GPU fiables : driver, CUDA, température, charge et puissance quand la machine les expose.",
  )}</p>`;
}

/** @param {unknown} assessment @param {unknown} evidence */
export function doctorApiLine(assessment, evidence) {
  const signal = obj(obj(assessment).api_signal);
  if (text(signal.status) !== "reported") return "API GPU non confirmée";
  const head = `${text(signal.label)} ${text(signal.value)} signalé par le pilote`;
  if (evidenceIsProven(evidence)) {
    const ev = obj(evidence);
    return `${head} · placement ${text(ev.processor)} mesuré à ${(isNumber(ev.gpu_offload_percent) ? ev.gpu_offload_percent : 0).toFixed(1)} % GPU via Ollama /api/ps`;
  }
  return `${head} · allocation Ollama non mesurée`;
}

// The measures shown under the checks: [label, value] pairs, present values only.
/** @param {unknown} scan @param {unknown} evidence @returns {Array<[string, string]>} */
export function doctorMeasures(scan, evidence) {
  const probe = gpuProbe(scan);
  const memory = memoryProbe(scan);
  /** @type {Array<[string, string]>} */
  const measures = [];
  /** @param {string} label @param {unknown} value */
  const add = (label, value) => {
    if (value !== null && value !== undefined && String(value).trim() !== "") measures.push([label, String(value)]);
  };
  add("Confiance GPU", gpuConfidenceLabel(scan));
  add("Confiance RAM", memoryConfidenceLabel(memory.confidence));
  add("Driver", text(probe.driver_version));
  add("CUDA driver max", text(probe.cuda_version));
  add("ROCm", text(probe.rocm_version));
  add("Vulkan", text(probe.vulkan_version));
  add("Pilote noyau", text(probe.kernel_driver));
  add("Date pilote", text(probe.driver_date));
  if (isNumber(probe.memory_used_mb)) add("VRAM utilisée au scan", `${probe.memory_used_mb} Mo`);
  add("État GPU", text(probe.performance_state));
  add("Resizable BAR", text(probe.rebar_status));
  if (evidenceIsProven(evidence)) {
    const ev = obj(evidence);
    add("Offload Ollama", `${text(ev.processor)} · ${(isNumber(ev.gpu_offload_percent) ? ev.gpu_offload_percent : 0).toFixed(1)} % GPU`);
  }
  add("Carte mère", motherboardRamAdvice(scan).row);
  if (isNumber(probe.temperature_c)) add("Température", formatDoctorNumber(probe.temperature_c, " °C"));
  if (isNumber(probe.utilization_percent)) add("Charge GPU", formatDoctorNumber(probe.utilization_percent, " %"));
  if (isNumber(probe.power_draw_w)) {
    add("Puissance", isNumber(probe.power_limit_w)
      ? `${formatDoctorNumber(probe.power_draw_w, " W")} / ${formatDoctorNumber(probe.power_limit_w, " W")}`
      : formatDoctorNumber(probe.power_draw_w, " W"));
  }
  if (isNumber(probe.pcie_link_width_current) || isNumber(probe.pcie_link_width_max)) {
    const now = isNumber(probe.pcie_link_width_current) ? `x${probe.pcie_link_width_current}` : "x?";
    add("PCIe", isNumber(probe.pcie_link_width_max) ? `${now} / x${probe.pcie_link_width_max}` : now);
  }
  if (text(memory.memory_type) || isNumber(memory.module_count) || text(memory.source)) {
    const clock = isNumber(memory.configured_clock_mhz) && memory.configured_clock_mhz > 0
      ? memory.configured_clock_mhz
      : (isNumber(memory.speed_mhz) && memory.speed_mhz > 0 ? memory.speed_mhz : 0);
    const parts = [
      text(memory.memory_type) || "type inconnu",
      `${isNumber(memory.module_count) ? memory.module_count : "?"} module(s)`,
      memoryChannelLabel(memory.channel_mode),
    ];
    if (clock > 0) parts.push(`${clock} MT/s`);
    add("Mémoire", parts.join(" · "));
  }
  return measures;
}

// {className, html} of the doctor box for an analysis.
/**
 * @param {unknown} scan @param {import("../types/documents").DoctorAnalysis} analysis
 * @param {import("../types/values").JsonObject | null} driverLink
 */
export function doctorBoxView(scan, analysis, driverLink) {
  const assessment = obj(analysis.driverIntelligence);
  const evidence = obj(analysis.evidence);
  const warning = analysis.checks.some((c) => c.state === "warn" || c.state === "bad");
  const measures = doctorMeasures(scan, evidence);
  const backend = obj(assessment.backend);
  const family = obj(assessment.family);
  const identity = [text(assessment.vendor_label), text(family.label), text(backend.label), text(backend.ollama_support_tier)]
    .filter(Boolean).join(" · ");
  const checks = analysis.checks.slice(0, DOCTOR_VISIBLE_CHECKS).map((c) => `<li class="doctor-check ${escapeHtml(c.state)}" data-check-state="${escapeHtml(c.state)}"><strong>${escapeHtml(c.label)}</strong><span>${escapeHtml(c.detail)}</span></li>`).join("");
  const link = driverLink && text(driverLink.url)
    ? `<button type="button" class="ghost-btn has-glyph glyph-link" data-open-url="${escapeHtml(driverLink.url)}">${escapeHtml(driverLink.label)}</button>`
    : "";
  const grid = measures.map(([label, value]) => `<div class="doctor-measure"><span class="label">${escapeHtml(label)}</span><strong>${escapeHtml(value)}</strong></div>`).join("");
  const html = [
    `<div class="doctor-head"><div><span class="label">Hardware Doctor 2.0</span><strong class="doctor-headline">${escapeHtml(analysis.headline)}</strong><p class="doctor-summary">${escapeHtml(analysis.summary)}</p></div>`,
    `<div class="score-orb doctor-score"><strong>${escapeHtml(analysis.score)}</strong><span>/100</span></div></div>`,
    `<p class="doctor-status"><span>${escapeHtml(`${analysis.source} · confiance ${analysis.confidence}`)}</span> <span>${escapeHtml(analysis.actions[0] || "Aucune action urgente détectée.")}</span></p>`,
    `<details class="doctor-details"><summary>${escapeHtml("Voir les contrôles, le runtime et le pilote")} <small>${escapeHtml(`${analysis.checks.length} contrôles · ${measures.length} mesures`)}</small></summary>`,
    `<ul class="doctor-checks">${checks}</ul>`,
    `<div class="doctor-driver"><span class="label">Runtime &amp; Driver Intelligence v1</span><strong>${escapeHtml(identity)}</strong>`,
    `<p>${escapeHtml(doctorApiLine(assessment, evidence))}</p><p>${escapeHtml(text(obj(assessment.memory).note))}</p>`,
    `<p>${escapeHtml(`Matrice ${text(assessment.matrix_version)} · revue ${text(assessment.matrix_updated_at)} · installation pilote automatique désactivée`)}</p>${link}</div>`,
    `<div class="doctor-measures">${grid}</div></details>`,
  ].join("");
  return { className: warning ? "is-warning" : "is-ready", html };
}
