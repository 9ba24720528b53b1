// Writes tests/vectors/page-benchmark-documents.json: the documents the page
// builds for one benchmark, read back by the native suite. Run after a change
// to the page's proof documents:
//   node tests/ui/tools/write-benchmark-documents.mjs
import { writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { buildBenchmarkDocuments } from "./benchmark-documents.mjs";

export const DOCUMENTS_FILE = fileURLToPath(new URL("../../vectors/page-benchmark-documents.json", import.meta.url));

export function documentsText(documents) {
  return `${JSON.stringify(documents, null, 2)}\n`;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  writeFileSync(DOCUMENTS_FILE, documentsText(await buildBenchmarkDocuments()));
  console.log(`written ${DOCUMENTS_FILE}`);
}
