// @ts-check
// Pure rules of the memory buffer: appending a note, and the demo export
// shown without the native application.

export const MEMORY_SEPARATOR = "\n\n---\n\n";

// The note alone when the field is blank, else the trimmed field, an empty
// line, "---", an empty line and the note.
/** @param {unknown} current @param {unknown} note */
export function appendedMemoryText(current, note) {
  const base = String(current ?? "").trim();
  const addition = String(note ?? "");
  return base ? `${base}${MEMORY_SEPARATOR}${addition}` : addition;
}

/** @type {readonly import("../types/native").ObsidianVaultNoteName[]} */
export const VAULT_NOTE_NAMES = Object.freeze([
  "00-Machine.md", "01-Modeles-compatibles.md", "02-Modeles-installes.md", "03-Benchmarks.md", "04-Achats-guides.md",
  "05-Dialogues-locaux.md", "06-Dossier-configuration.md", "07-Rapport-partageable.md", "08-Fiches-modeles.md",
  "09-Catalogues-Veltrano.md", "10-Journal-torvane.md", "INDEX.md", "MANIFESTE.md", "MEMORY.md", "HERMES.md",
]);

/** @returns {import("../types/native").ObsidianVaultExport} */
export function demoVaultExport() {
  return {
    path: "Export du vault disponible dans l'application desktop Veltrano Local Torvane",
    files: [...VAULT_NOTE_NAMES],
  };
}
