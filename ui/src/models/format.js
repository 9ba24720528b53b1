// Memory figures as the page words them.

export function formatGb(value) {
  return typeof value === "number" && Number.isFinite(value) ? `${value} Go` : "--";
}

export function formatVram(value) {
  return typeof value === "number" && Number.isFinite(value) ? `${value} Go VRAM` : "VRAM non confirmée";
}

export function memoryDisplayLabel(scan) {
  if (scan && scan.unified_memory === true) return `${formatGb(scan.ram_gb)} unifiée`;
  if (!scan || scan.vram_gb === undefined || scan.vram_gb === null) return "VRAM non déterminée";
  return formatGb(scan.vram_gb);
}
