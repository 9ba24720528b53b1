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

// A memory label followed by "VRAM" unless it already says so ("VRAM non
// déterminée" must not read "VRAM non déterminée VRAM").
export function vramPhrase(label) {
  const text = label === null || label === undefined ? "" : String(label);
  return /VRAM/.test(text) ? text : `${text} VRAM`;
}
