// Writes tests/ui/types/generated/native-answer-literals.ts: every native
// answer golden written out as an object literal checked with `satisfies`
// against its answer type. A JSON module import (resolveJsonModule) types
// each string as `string`, which no literal union accepts, so the import
// checks in tests/ui/types/native-answers.ts compare with the answer types'
// widened form; only a literal keeps each string's own value for the checker,
// so a value outside a closed set of strings fails here. Run before
// `tsc -p tests/ui/tsconfig.native.json` (scripts/test does).
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL("../../../", import.meta.url));
const answersDir = `${root}tests/vectors/native-answers`;
const out = fileURLToPath(new URL("../types/generated/native-answer-literals.ts", import.meta.url));

// The goldens kept outside the answers folder: the scan compared with a real
// scan of the recorded NVIDIA desktop and the benchmark answer inside its
// description, both written first by their producers' tests, the image
// model library's inventory, kept under the library's own name, and second
// answers of some commands: the probe with nothing listening on the port, the
// install preflight with the free space unknown, the installer hand-off of an
// eligible machine, the model install plan blocked by another file under the
// final name, the verification of a model file of another size, the
// contribution prepared again while its export is active, the artifact
// evaluation's failure receipt, the lane's execution that failed and whose
// receipt the ledger could not keep, the work card compiled while still
// blocked, the agent runtime inspection (kept under its own name) and its
// answer when no runtime is found, the model install and removal that failed,
// the cancel with no download running and the runtime guidance when the
// runtime does not answer.
const goldens = [
  { command: "scan_machine", file: `${root}tests/fixtures/scan/nvidia_desktop/expected-scan.json`, pick: (v) => v },
  { command: "benchmark_ollama", file: `${root}tests/vectors/native-benchmark-answer.json`, pick: (v) => v.answer },
  { command: "inspect_comfyui_model_library", file: `${root}tests/vectors/image-model-library-answer.json`, pick: (v) => v },
  { command: "probe_comfyui_runtime", name: "probe_comfyui_runtime_silent", file: `${root}tests/vectors/comfyui-probe-silent-answer.json`, pick: (v) => v },
  {
    command: "preflight_ollama_install", name: "preflight_ollama_install_unknown_space",
    file: `${root}tests/vectors/install-preflight-unknown-space-answer.json`, pick: (v) => v,
  },
  {
    command: "prepare_image_install_handoff", name: "prepare_image_install_handoff_eligible",
    file: `${root}tests/vectors/image-install-handoff-eligible-answer.json`, pick: (v) => v,
  },
  {
    command: "prepare_comfyui_model_install", name: "prepare_comfyui_model_install_conflict",
    file: `${root}tests/vectors/comfyui-model-install-conflict-answer.json`, pick: (v) => v,
  },
  {
    command: "verify_comfyui_catalog_model", name: "verify_comfyui_catalog_model_mismatch",
    file: `${root}tests/vectors/comfyui-model-verification-mismatch-answer.json`, pick: (v) => v,
  },
  {
    command: "prepare_benchmark_contribution", name: "prepare_benchmark_contribution_duplicate",
    file: `${root}tests/vectors/benchmark-contribution-duplicate-answer.json`, pick: (v) => v,
  },
  {
    command: "evaluate_brightfold_stack_artifact", name: "evaluate_brightfold_stack_artifact_failure",
    file: `${root}tests/vectors/brightfold-stack-failure-receipt-answer.json`, pick: (v) => v,
  },
  {
    command: "install_ollama_model", name: "install_ollama_model_failed",
    file: `${root}tests/vectors/ollama-install-failed-answer.json`, pick: (v) => v,
  },
  {
    command: "delete_ollama_model", name: "delete_ollama_model_failed",
    file: `${root}tests/vectors/ollama-removal-failed-answer.json`, pick: (v) => v,
  },
  {
    command: "cancel_ollama_install", name: "cancel_ollama_install_idle",
    file: `${root}tests/vectors/ollama-install-cancel-idle-answer.json`, pick: (v) => v,
  },
  {
    command: "install_ollama_runtime", name: "install_ollama_runtime_absent",
    file: `${root}tests/vectors/ollama-runtime-absent-answer.json`, pick: (v) => v,
  },
  {
    command: "request_native_local_action_execution", name: "request_native_local_action_execution_failed",
    file: `${root}tests/vectors/local-action-execution-failed-answer.json`, pick: (v) => v,
  },
  {
    command: "compile_work_card", name: "compile_work_card_blocked",
    file: `${root}tests/vectors/dorudevir-compile-blocked-answer.json`, pick: (v) => v,
  },
  { command: "inspect_agent_runtime", file: `${root}tests/vectors/agent-runtime-doctor-answer.json`, pick: (v) => v },
  {
    command: "inspect_agent_runtime", name: "inspect_agent_runtime_not_detected",
    file: `${root}tests/vectors/agent-runtime-doctor-not-detected-answer.json`, pick: (v) => v,
  },
];
const answerFiles = existsSync(answersDir) ? readdirSync(answersDir).filter((n) => n.endsWith(".json")).sort() : [];
for (const name of answerFiles) {
  // A golden may carry its answer bare (an object, a list, a string or null),
  // or under "answer" beside a "description".
  const wrapped = (v) => v !== null && typeof v === "object" && "answer" in v && "description" in v;
  goldens.push({ command: name.slice(0, -".json".length), file: `${answersDir}/${name}`, pick: (v) => (wrapped(v) ? v.answer : v) });
}

const lines = [
  "// Written by tests/ui/tools/write-native-answer-literals.mjs from the native answer goldens; not kept in git.",
  'import type { NativeAnswers } from "../../../../ui/src/types/native";',
  "",
];
for (const { command, name = command, file, pick } of goldens) {
  if (!/^[a-z][a-z0-9_]*$/.test(command)) throw new Error(`not a command name: ${file}`);
  const answer = pick(JSON.parse(readFileSync(file, "utf8")));
  lines.push(`export const ${name} = ${JSON.stringify(answer, null, 2)} satisfies NativeAnswers["${command}"];`, "");
}
mkdirSync(new URL("../types/generated/", import.meta.url), { recursive: true });
writeFileSync(out, lines.join("\n"));
console.log(`${goldens.length} native answer goldens written as checked literals`);
