// The native answer goldens, each written and kept current by its producer's
// own C++ test (TORVANE_WRITE_GOLDENS=1 rewrites them): the page tests take
// the native answers they feed the page from here rather than writing them.
import { readFileSync } from "node:fs";

const VECTORS = new URL("../../vectors/", import.meta.url);

// Goldens kept outside the answers folder, by the name the tests use.
const OUTSIDE = {
  inspect_comfyui_model_library: "image-model-library-answer.json",
  probe_comfyui_runtime_silent: "comfyui-probe-silent-answer.json",
  preflight_ollama_install_unknown_space: "install-preflight-unknown-space-answer.json",
  evaluate_brightfold_stack_artifact_failure: "brightfold-stack-failure-receipt-answer.json",
  benchmark_ollama: "native-benchmark-answer.json",
  scan_machine: "../fixtures/scan/nvidia_desktop/expected-scan.json",
  inspect_agent_runtime: "agent-runtime-doctor-answer.json",
  install_ollama_model_failed: "ollama-install-failed-answer.json",
  delete_ollama_model_failed: "ollama-removal-failed-answer.json",
  cancel_ollama_install_idle: "ollama-install-cancel-idle-answer.json",
  install_ollama_runtime_absent: "ollama-runtime-absent-answer.json",
};

// The answer of `command` as the dispatcher hands it to the page; a golden
// that keeps its answer under "answer" beside a "description" is unwrapped.
export function nativeAnswerGolden(command) {
  const file = OUTSIDE[command] ? new URL(OUTSIDE[command], VECTORS) : new URL(`native-answers/${command}.json`, VECTORS);
  const value = JSON.parse(readFileSync(file, "utf8"));
  return value && typeof value === "object" && "answer" in value && "description" in value ? value.answer : value;
}
