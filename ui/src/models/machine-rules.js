// What the page concludes about the scanned machine for model choice: old
// Pascal-generation cards, constrained machines, whether the light starter
// model must be proven first, and the memory a model can use. Pure.

function finiteNumber(value) {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

function text(value) {
  return typeof value === "string" ? value : "";
}

function gpuProbe(scan) {
  const probe = scan && scan.raw_scan && scan.raw_scan.gpu_probe;
  return probe && typeof probe === "object" ? probe : {};
}

const PASCAL_MODELS = /(1050|1060|1070|1080|titan x|titan xp|p100|p40|p4)\b/;

export function isLegacyPascalMachine(scan) {
  const name = text(scan && scan.gpu_name).toLowerCase();
  return name.includes("gtx") && PASCAL_MODELS.test(name);
}

export function isConstrainedLegacyMachine(scan) {
  if (!scan) return false;
  if (isLegacyPascalMachine(scan)) return true;
  const ram = finiteNumber(scan.ram_gb);
  const vram = finiteNumber(scan.vram_gb);
  return ram !== null && ram > 0 && ram <= 16 && (vram === null || vram <= 6);
}

// The GPU is undetermined when neither the scan nor its probe names one: that
// is not the same as a machine without GPU.
export function isGpuUndetermined(scan) {
  if (!scan) return true;
  const source = text(gpuProbe(scan).source).trim();
  return !text(scan.gpu_name).trim()
    && (scan.vram_gb === undefined || scan.vram_gb === null)
    && (source === "" || source === "not_detected" || source === "none");
}

export function isCpuOnlyMachine(scan) {
  if (!scan) return false;
  const category = text(scan.gpu_category) || text(gpuProbe(scan).category);
  return category === "cpu-only" || (scan.vram_gb === 0 && !text(scan.gpu_name).trim());
}

export function requiresStarterModelProof(scan) {
  if (!scan) return true;
  return isConstrainedLegacyMachine(scan) || isGpuUndetermined(scan) || isCpuOnlyMachine(scan);
}

// The model memory budget in GB: dedicated VRAM, or on unified memory a share
// of the RAM by tier.
export function effectiveModelMemoryGb(scan) {
  const vram = finiteNumber(scan && scan.vram_gb) ?? 0;
  if (!scan || scan.unified_memory !== true) return vram;
  const ram = finiteNumber(scan.ram_gb) ?? 0;
  if (ram >= 128) return Math.max(vram, 48);
  if (ram >= 96) return Math.max(vram, 36);
  if (ram >= 64) return Math.max(vram, 24);
  if (ram >= 32) return Math.max(vram, 12);
  return vram;
}
