// Prints, as one JSON array, hand-off documents digested by the independent
// canonical writer, for the native validator to accept:
//   node handoff-fixtures.mjs NOW_MS
import { handoffFor, toolOf } from './fixtures.mjs';

const now = Number(process.argv[2]);
if (!Number.isSafeInteger(now)) {
  console.error('usage: node handoff-fixtures.mjs NOW_MS');
  process.exit(2);
}

const fixtures = [
  { label: 'install, accented objective', workflow: 'install_model', options: { objective: 'Installer « mistral-small » — modèle conseillé', target: 'mistral-small:24b' } },
  { label: 'benchmark, quotes and backslash', workflow: 'run_benchmark', options: { objective: 'Mesurer "qwen3:8b" \\ débit', target: 'QWEN3:8B', ttl: 3600 } },
  { label: 'export, text beyond the BMP', workflow: 'export_report', options: { objective: 'Exporter le rapport 🚀 signé', limits: ['Rapport figé', 'Destination bornée 📁', 'Aucun chemin fourni'], ttl: 300 } },
];

const out = fixtures.map((f) => ({
  label: f.label,
  workflow: f.workflow,
  tool: toolOf(f.workflow),
  document: handoffFor(f.workflow, now, f.options),
}));
process.stdout.write(JSON.stringify(out));
