// The native answer goldens, each written and kept current by its producer's
// own C++ test (TORVANE_WRITE_GOLDENS=1 rewrites them): the page tests take
// the native answers they feed the page from here rather than writing them.
import { readdirSync, readFileSync } from "node:fs";

const VECTORS = new URL("../../vectors/", import.meta.url);

// Goldens kept outside the answers folder, by the name the tests use and the
// command they answer: the scan compared with a real scan of the recorded
// NVIDIA desktop and the benchmark answer inside its description (both
// written first by their producers' tests), goldens kept under another name
// than their command's (a file name may not hold "spec", which "inspect"
// does), and second answers of commands (a refusal, a failure, an idle or
// absent state) beside the one in the answers folder.
export const OUTSIDE_GOLDENS = [
  { name: "scan_machine", command: "scan_machine", file: "../fixtures/scan/nvidia_desktop/expected-scan.json" },
  { name: "benchmark_ollama", command: "benchmark_ollama", file: "native-benchmark-answer.json" },
  { name: "inspect_comfyui_model_library", command: "inspect_comfyui_model_library", file: "image-model-library-answer.json" },
  { name: "probe_comfyui_runtime_silent", command: "probe_comfyui_runtime", file: "comfyui-probe-silent-answer.json" },
  { name: "preflight_ollama_install_unknown_space", command: "preflight_ollama_install", file: "install-preflight-unknown-space-answer.json" },
  { name: "prepare_image_install_handoff_eligible", command: "prepare_image_install_handoff", file: "image-install-handoff-eligible-answer.json" },
  { name: "prepare_comfyui_model_install_conflict", command: "prepare_comfyui_model_install", file: "comfyui-model-install-conflict-answer.json" },
  { name: "verify_comfyui_catalog_model_mismatch", command: "verify_comfyui_catalog_model", file: "comfyui-model-verification-mismatch-answer.json" },
  { name: "prepare_benchmark_contribution_duplicate", command: "prepare_benchmark_contribution", file: "benchmark-contribution-duplicate-answer.json" },
  { name: "evaluate_brightfold_stack_artifact_failure", command: "evaluate_brightfold_stack_artifact", file: "brightfold-stack-failure-receipt-answer.json" },
  { name: "install_ollama_model_failed", command: "install_ollama_model", file: "ollama-install-failed-answer.json" },
  { name: "delete_ollama_model_failed", command: "delete_ollama_model", file: "ollama-removal-failed-answer.json" },
  { name: "cancel_ollama_install_idle", command: "cancel_ollama_install", file: "ollama-install-cancel-idle-answer.json" },
  { name: "install_ollama_runtime_absent", command: "install_ollama_runtime", file: "ollama-runtime-absent-answer.json" },
  { name: "request_native_local_action_execution_failed", command: "request_native_local_action_execution", file: "local-action-execution-failed-answer.json" },
  { name: "compile_work_card_blocked", command: "compile_work_card", file: "dorudevir-compile-blocked-answer.json" },
  { name: "inspect_agent_runtime", command: "inspect_agent_runtime", file: "agent-runtime-doctor-answer.json" },
  { name: "inspect_agent_runtime_not_detected", command: "inspect_agent_runtime", file: "agent-runtime-doctor-not-detected-answer.json" },
];
const OUTSIDE = Object.fromEntries(OUTSIDE_GOLDENS.map(({ name, file }) => [name, file]));

// The answer of `command` as the dispatcher hands it to the page; a golden
// that keeps its answer under "answer" beside a "description" is unwrapped.
export function nativeAnswerGolden(command) {
  const file = OUTSIDE[command] ? new URL(OUTSIDE[command], VECTORS) : new URL(`native-answers/${command}.json`, VECTORS);
  const value = JSON.parse(readFileSync(file, "utf8"));
  return value !== null && typeof value === "object" && "answer" in value && "description" in value ? value.answer : value;
}

// The commands of the answers folder, one golden each, named after them.
export function answersFolderCommands() {
  return readdirSync(new URL("native-answers/", VECTORS)).filter((n) => n.endsWith(".json")).map((n) => n.slice(0, -".json".length)).sort();
}
