// Writes tests/ui/types/generated/native-answer-literals.ts: every native
// answer golden written out as an object literal checked with `satisfies`
// against its answer type. A JSON module import (resolveJsonModule) types
// each string as `string`, which no literal union accepts, so the import
// checks in tests/ui/types/native-answers.ts compare with the answer types'
// widened form; only a literal keeps each string's own value for the checker,
// so a value outside a closed set of strings fails here. Run before
// `tsc -p tests/ui/tsconfig.native.json` (scripts/test does).
import { mkdirSync, writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { OUTSIDE_GOLDENS, answersFolderCommands, nativeAnswerGolden } from "./native-goldens.mjs";

const out = fileURLToPath(new URL("../types/generated/native-answer-literals.ts", import.meta.url));

// Every golden: those kept outside the answers folder (their table in the
// loader), then one per command of the answers folder.
const goldens = [
  ...OUTSIDE_GOLDENS.map(({ name, command }) => ({ name, command })),
  ...answersFolderCommands().map((command) => ({ name: command, command })),
];

const lines = [
  "// Written by tests/ui/tools/write-native-answer-literals.mjs from the native answer goldens; not kept in git.",
  'import type { NativeAnswers } from "../../../../ui/src/types/native";',
  "",
];
for (const { command, name } of goldens) {
  if (!/^[a-z][a-z0-9_]*$/.test(command)) throw new Error(`not a command name: ${command}`);
  const answer = nativeAnswerGolden(name);
  lines.push(`export const ${name} = ${JSON.stringify(answer, null, 2)} satisfies NativeAnswers["${command}"];`, "");
}
mkdirSync(new URL("../types/generated/", import.meta.url), { recursive: true });
writeFileSync(out, lines.join("\n"));
console.log(`${goldens.length} native answer goldens written as checked literals`);
