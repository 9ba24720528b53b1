// What the page concludes about the scanned machine for model choice: old
// Pascal-generation cards, constrained machines, whether the light starter
// model must be proven first, and the memory a model can use. Pure.
import { obj } from "../core/values.js";

/** @param {unknown} value */
function finiteNumber(value) {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

/** @param {unknown} value */
function text(value) {
  return typeof value === "string" ? value : "";
}

/** @param {unknown} scan */
function gpuProbe(scan) {
  return obj(obj(obj(scan).raw_scan).gpu_probe);
}

const PASCAL_MODELS = /(1050|1060|1070|1080|titan x|titan xp|p100|p40|p4)\b/;

/** @param {unknown} scan */
export function isLegacyPascalMachine(scan) {
  const name = text(obj(scan).gpu_name).toLowerCase();
  return name.includes("gtx") && PASCAL_MODELS.test(name);
}

/** @param {unknown} scan */
export function isConstrainedLegacyMachine(scan) {
  if (!scan) return false;
  if (isLegacyPascalMachine(scan)) return true;
  const s = obj(scan);
  const ram = finiteNumber(s.ram_gb);
  const vram = finiteNumber(s.vram_gb);
  return ram !== null && ram > 0 && ram <= 16 && (vram === null || vram <= 6);
}

// The GPU is undetermined when neither the scan nor its probe names one: that
// is not the same as a machine without GPU.
/** @param {unknown} scan */
export function isGpuUndetermined(scan) {
  if (!scan) return true;
  const s = obj(scan);
  const source = text(gpuProbe(scan).source).trim();
  return !text(s.gpu_name).trim()
    && (s.vram_gb === undefined || s.vram_gb === null)
    && (source === "" || source === "not_detected" || source === "none");
}

/** @param {unknown} scan */
export function isCpuOnlyMachine(scan) {
  if (!scan) return false;
  const s = obj(scan);
  const category = text(s.gpu_category) || text(gpuProbe(scan).category);
  return category === "cpu-only" || (s.vram_gb === 0 && !text(s.gpu_name).trim());
}

/** @param {unknown} scan */
export function requiresStarterModelProof(scan) {
  if (!scan) return true;
  return isConstrainedLegacyMachine(scan) || isGpuUndetermined(scan) || isCpuOnlyMachine(scan);
}

// The model memory budget in GB: dedicated VRAM, or on unified memory a share
// of the RAM by tier.
/** @param {unknown} scan @returns {number} */
export function effectiveModelMemoryGb(scan) {
  const s = obj(scan);
  const vram = finiteNumber(s.vram_gb) ?? 0;
  if (!scan || s.unified_memory !== true) return vram;
  const ram = finiteNumber(s.ram_gb) ?? 0;
  if (ram >= 128) return Math.max(vram, 48);
  if (ram >= 96) return Math.max(vram, 36);
  if (ram >= 64) return Math.max(vram, 24);
  if (ram >= 32) return Math.max(vram, 12);
  return vram;
}
