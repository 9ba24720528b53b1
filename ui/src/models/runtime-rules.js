// The local model runtime as the scan shows it: which runtime (this system's
// own, "native", or the one inside WSL, "wsl") a model runs on, how the
// runtime state is worded, and the WSL guidance. Pure.
import { obj, list } from "../core/values.js";
import { sameOllamaModel, installedModelLabel, scanInstalledModels, STARTER_MODEL_REF } from "./refs.js";

/** @import { ModelContext } from "../types/models" */
/** @typedef {"ollama" | "ollama_wsl" | "wsl" | "llama_cpp" | "docker"} RuntimeKey */

/** One runtime record of the scan ({} when absent). @param {unknown} scan @param {RuntimeKey} key */
function runtime(scan, key) {
  return obj(obj(obj(scan).runtimes)[key]);
}

/** @param {unknown} scan @param {RuntimeKey} key */
const installed = (scan, key) => runtime(scan, key).installed === true;

/** @param {unknown} value */
function text(value) {
  return typeof value === "string" ? value.trim() : "";
}

/** @param {unknown} value @returns {"wsl" | "native" | ""} */
export function modelRuntimeFromSource(value) {
  const lower = String(value ?? "").trim().toLowerCase();
  if (lower.includes("wsl")) return "wsl";
  if (lower.includes("ollama")) return "native";
  return "";
}

/** @param {unknown} model */
export function installedModelRuntime(model) {
  if (!model || typeof model !== "object") return "";
  const record = obj(model);
  return modelRuntimeFromSource(record.source) || modelRuntimeFromSource(record.runtime);
}

// The scan's installed models as the GPU placement panel lists them: the
// label the runtime knows and the runtime it runs on.
/** @param {unknown} scan */
export function installedModelsForGpuDiagnostic(scan) {
  return scanInstalledModels(scan).map((model) => ({ name: installedModelLabel(model), runtime: installedModelRuntime(model) }));
}

/** @param {unknown} ref @param {ModelContext} [ctx] */
export function installedOllamaRuntimeFor(ref, ctx) {
  for (const model of scanInstalledModels(ctx?.scan)) {
    if (!sameOllamaModel(installedModelLabel(model), ref)) continue;
    const found = installedModelRuntime(model);
    if (found) return found;
  }
  return "";
}

/** @param {unknown} ref @param {ModelContext} [ctx] @returns {"wsl" | "native"} */
export function defaultOllamaRuntime(ref, ctx) {
  const known = ref ? installedOllamaRuntimeFor(ref, ctx) : "";
  if (known) return known;
  if (installed(ctx?.scan, "ollama")) return "native";
  if (installed(ctx?.scan, "ollama_wsl")) return "wsl";
  return "native";
}

/** @param {unknown} scan */
export function hasUsableOllamaRuntime(scan) {
  return installed(scan, "ollama") || installed(scan, "ollama_wsl");
}

// Merged into the request of the native model commands: the WSL runtime is
// named only when it is the one to use.
/** @param {unknown} ref @param {ModelContext} [ctx] @returns {{ runtime?: "wsl" }} */
export function ollamaRuntimePayload(ref, ctx) {
  return defaultOllamaRuntime(ref, ctx) === "wsl" ? { runtime: "wsl" } : {};
}

/** @param {unknown} ref @param {ModelContext} [ctx] */
export function ollamaRuntimeCommandLabel(ref, ctx) {
  return defaultOllamaRuntime(ref, ctx) === "wsl" ? "wsl.exe ollama" : "ollama";
}

/** @param {unknown} ref @param {ModelContext} [ctx] */
export function ollamaRunCommand(ref, ctx) {
  return `${ollamaRuntimeCommandLabel(ref, ctx)} run ${ref}`;
}

/** @param {unknown} scan */
export function ollamaRuntimeLabel(scan) {
  const native = installed(scan, "ollama");
  const wslRuntime = installed(scan, "ollama_wsl");
  let nativeModels = 0;
  let wslModels = 0;
  for (const model of scanInstalledModels(scan)) {
    const found = installedModelRuntime(model);
    if (found === "native") nativeModels += 1;
    if (found === "wsl") wslModels += 1;
  }
  if (native && wslRuntime) {
    if (wslModels > 0 && nativeModels === 0) return "Ollama WSL · Windows prêt";
    if (nativeModels > 0 && wslModels === 0) return "Ollama Windows · WSL prêt";
    return "Ollama Windows + WSL";
  }
  if (native) return "Ollama Windows";
  if (wslRuntime) return "Ollama WSL";
  if (installed(scan, "wsl")) return "WSL détecté, Ollama absent";
  return "Ollama non détecté";
}

// The runtime line of the machine panel and of reports.
/** @param {unknown} scan */
export function runtimeOllama(scan) {
  const native = installed(scan, "ollama");
  const wslRuntime = installed(scan, "ollama_wsl");
  const others = [];
  if (installed(scan, "llama_cpp")) others.push("llama.cpp");
  if (installed(scan, "docker")) others.push("Docker");
  if (installed(scan, "wsl") && !wslRuntime) others.push("WSL détecté");
  const extras = wslRuntime ? ["Ollama WSL", ...others] : others;
  const plusList = extras.length ? ` + ${extras.join(", ")}` : "";
  if (!native && wslRuntime) {
    const head = text(runtime(scan, "ollama_wsl").version) || "Ollama WSL installé";
    return head + others.map((extra) => `, ${extra}`).join("");
  }
  if (!native) return `Ollama non détecté${plusList}`;
  return (text(runtime(scan, "ollama").version) || "Ollama Windows installé") + plusList;
}

// The "Runtime IA" cell of the machine strip.
/** @param {unknown} scan */
export function topRuntimeOllama(scan) {
  const native = installed(scan, "ollama");
  const wslRuntime = installed(scan, "ollama_wsl");
  const extras = [];
  if (wslRuntime) extras.push("Ollama WSL");
  else if (installed(scan, "wsl")) extras.push("WSL détecté");
  if (installed(scan, "docker")) extras.push("Docker");
  const head = !native && wslRuntime ? "WSL prêt" : !native ? "Non détecté" : "Prêt";
  return extras.length ? `${head} · ${extras.join(" · ")}` : head;
}

// Runs the runtime's official install script inside the WSL distribution.
export const DEFAULT_WSL_OLLAMA_INSTALL_COMMAND = "wsl.exe -- sh -c \"curl -fsSL https://ollama.com/install.sh | sh\"";
export const DEFAULT_WSL_INSTALL_COMMAND = "wsl.exe --install";
export const DEFAULT_WSL_TEST_COMMAND = `wsl.exe ollama run ${STARTER_MODEL_REF}`;

/** @param {unknown} scan @returns {import("../types/models").WslRuntimeInfo} */
export function wslRuntimeInfo(scan) {
  const wsl = runtime(scan, "wsl");
  const distributions = list(wsl.distributions);
  const distribution = text(wsl.default_distribution) || text(distributions[0]);
  const installCommand = text(wsl.install_command) || DEFAULT_WSL_INSTALL_COMMAND;
  const runtimeInstallCommand = text(wsl.ollama_install_command) || DEFAULT_WSL_OLLAMA_INSTALL_COMMAND;
  const testCommand = text(wsl.ollama_test_command) || DEFAULT_WSL_TEST_COMMAND;
  /** @param {string} title */
  const named = (title) => (distribution ? `${title} · ${distribution}` : title);
  if (!scan) {
    return { kind: "idle", title: "Scan requis", detail: "Veltrano vérifiera si Windows natif ou WSL peut lancer Ollama.", command: installCommand, canInstall: false, canCopy: false };
  }
  if (installed(scan, "ollama_wsl") || wsl.ollama_ready === true) {
    return { kind: "ready", title: named("WSL prêt"), detail: `Ollama est accessible via WSL. Commande test : ${testCommand}`, command: testCommand, canInstall: false, canCopy: true };
  }
  if (wsl.installed === true) {
    return {
      kind: "warning",
      title: named("WSL détecté"),
      detail: `Installe Ollama dans ta distribution WSL si tu veux lancer les modèles côté Linux. Commande : ${runtimeInstallCommand}`,
      command: runtimeInstallCommand,
      canInstall: false,
      canCopy: true,
    };
  }
  if (installed(scan, "ollama")) {
    return {
      kind: "ready",
      title: "Windows natif prêt",
      detail: "Ollama Windows fonctionne. WSL reste optionnel pour les workflows Linux, scripts dev et certains outils.",
      command: installCommand,
      canInstall: true,
      canCopy: true,
    };
  }
  return {
    kind: "missing",
    title: "WSL non installé",
    detail: `Optionnel : installer WSL pour lancer Ollama et scripts Linux depuis Windows. Commande : ${installCommand}`,
    command: installCommand,
    canInstall: true,
    canCopy: true,
  };
}
