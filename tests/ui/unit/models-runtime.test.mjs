import { test } from "node:test";
import assert from "node:assert/strict";
import {
  modelRuntimeFromSource, installedOllamaRuntimeFor, defaultOllamaRuntime, hasUsableOllamaRuntime, ollamaRuntimePayload,
  ollamaRuntimeCommandLabel, ollamaRuntimeLabel, runtimeOllama, topRuntimeOllama, wslRuntimeInfo,
  installedModelsForGpuDiagnostic,
} from "../../../ui/src/models/rules.js";

const rt = ({ native = false, wsl = false, wslRuntime = false, llama = false, docker = false, nativeVersion, wslVersion, wslExtra = {} } = {}) => ({
  ollama: { installed: native, version: nativeVersion ?? null },
  ollama_wsl: { installed: wslRuntime, version: wslVersion ?? null },
  wsl: { installed: wsl, ...wslExtra },
  llama_cpp: { installed: llama },
  docker: { installed: docker },
});
const scanWith = (runtimes, installed_models = []) => ({ runtimes, installed_models });

test("runtime of a model from its source", () => {
  const cases = [["ollama-wsl", "wsl"], [" Ollama ", "native"], ["OLLAMA_WSL", "wsl"], ["docker", ""], [null, ""], ["", ""]];
  for (const [source, runtime] of cases) assert.equal(modelRuntimeFromSource(source), runtime, String(source));
  const scan = scanWith(rt({ native: true, wslRuntime: true }), [
    { model_name: "qwen3", model_tag: "8b", runtime: "ollama-wsl" },
    { name: "mistral:latest", source: "ollama", runtime: "ollama-wsl" },
    { model_name: "odd", runtime: "custom" },
  ]);
  const ctx = { scan };
  assert.equal(installedOllamaRuntimeFor("qwen3:8b", ctx), "wsl");
  assert.equal(installedOllamaRuntimeFor("mistral", ctx), "native", "the source comes first");
  assert.equal(installedOllamaRuntimeFor("odd", ctx), "");
  assert.equal(defaultOllamaRuntime("qwen3:8b", ctx), "wsl");
  assert.equal(defaultOllamaRuntime("odd", ctx), "native");
  assert.equal(defaultOllamaRuntime("", { scan: scanWith(rt({ wslRuntime: true })) }), "wsl");
  assert.equal(defaultOllamaRuntime("x", {}), "native");
  assert.deepEqual(ollamaRuntimePayload("qwen3:8b", ctx), { runtime: "wsl" });
  assert.deepEqual(ollamaRuntimePayload("mistral", ctx), {});
  assert.equal(ollamaRuntimeCommandLabel("qwen3:8b", ctx), "wsl.exe ollama");
  assert.equal(ollamaRuntimeCommandLabel("mistral", ctx), "ollama");
  assert.equal(hasUsableOllamaRuntime(scanWith(rt({ wsl: true }))), false);
  assert.equal(hasUsableOllamaRuntime(null), false);
  assert.deepEqual(installedModelsForGpuDiagnostic(scan), [
    { name: "qwen3:8b", runtime: "wsl" }, { name: "mistral:latest", runtime: "native" }, { name: "odd", runtime: "" },
  ]);
});

test("runtime labels of the machine panel, the strip and the verdict", () => {
  const wslModel = { model_name: "q", runtime: "ollama-wsl" };
  const nativeModel = { model_name: "n", runtime: "ollama" };
  const labels = [
    [scanWith(rt({ native: true, wslRuntime: true }), [wslModel]), "Ollama WSL · Windows prêt"],
    [scanWith(rt({ native: true, wslRuntime: true }), [nativeModel]), "Ollama Windows · WSL prêt"],
    [scanWith(rt({ native: true, wslRuntime: true }), [nativeModel, wslModel]), "Ollama Windows + WSL"],
    [scanWith(rt({ native: true, wslRuntime: true })), "Ollama Windows + WSL"],
    [scanWith(rt({ native: true })), "Ollama Windows"],
    [scanWith(rt({ wslRuntime: true })), "Ollama WSL"],
    [scanWith(rt({ wsl: true })), "WSL détecté, Ollama absent"],
    [scanWith(rt()), "Ollama non détecté"],
    [null, "Ollama non détecté"],
  ];
  for (const [scan, label] of labels) assert.equal(ollamaRuntimeLabel(scan), label);

  const lines = [
    [rt({ native: true, nativeVersion: "0.6.2" }), "0.6.2", "Prêt"],
    [rt({ native: true }), "Ollama Windows installé", "Prêt"],
    [rt({ native: true, nativeVersion: "0.6.2", wslRuntime: true, llama: true, docker: true }), "0.6.2 + Ollama WSL, llama.cpp, Docker", "Prêt · Ollama WSL · Docker"],
    [rt({ wslRuntime: true, wslVersion: "0.5.0", docker: true, llama: true }), "0.5.0, llama.cpp, Docker", "WSL prêt · Ollama WSL · Docker"],
    [rt({ wslRuntime: true }), "Ollama WSL installé", "WSL prêt · Ollama WSL"],
    [rt({ wsl: true, docker: true }), "Ollama non détecté + Docker, WSL détecté", "Non détecté · WSL détecté · Docker"],
    [rt(), "Ollama non détecté", "Non détecté"],
  ];
  for (const [runtimes, line, top] of lines) {
    assert.equal(runtimeOllama(scanWith(runtimes)), line);
    assert.equal(topRuntimeOllama(scanWith(runtimes)), top);
  }
});

test("WSL guidance, first case that holds", () => {
  const cases = [
    [null, "idle", "Scan requis", "wsl.exe --install", false, false],
    [scanWith(rt({ wslRuntime: true, wsl: true, wslExtra: { distributions: ["Ubuntu"] } })), "ready", "WSL prêt · Ubuntu", "wsl.exe ollama run qwen3:0.6b", false, true],
    [scanWith(rt({ wsl: true, wslExtra: { ollama_ready: true, ollama_test_command: "wsl.exe -d Debian ollama run qwen3:0.6b" } })),
      "ready", "WSL prêt", "wsl.exe -d Debian ollama run qwen3:0.6b", false, true],
    [scanWith(rt({ wsl: true, wslExtra: { default_distribution: "Debian", distributions: ["Ubuntu"] } })), "warning", "WSL détecté · Debian", null, false, true],
    [scanWith(rt({ native: true, wslExtra: { status: "not_windows", source: "wsl.exe" } })), "ready", "Windows natif prêt", "wsl.exe --install", true, true],
    [scanWith(rt({ wslExtra: { install_command: "wsl --install -d Ubuntu" } })), "missing", "WSL non installé", "wsl --install -d Ubuntu", true, true],
  ];
  for (const [scan, kind, title, command, canInstall, canCopy] of cases) {
    const info = wslRuntimeInfo(scan);
    assert.deepEqual([info.kind, info.title, info.canInstall, info.canCopy], [kind, title, canInstall, canCopy], title);
    if (command) assert.equal(info.command, command, title);
  }
  const warning = wslRuntimeInfo(scanWith(rt({ wsl: true })));
  assert.match(warning.command, /^wsl\.exe .*install\.sh/);
  assert.equal(warning.detail, `Installe Ollama dans ta distribution WSL si tu veux lancer les modèles côté Linux. Commande : ${warning.command}`);
  assert.equal(wslRuntimeInfo(scanWith(rt())).detail, "Optionnel : installer WSL pour lancer Ollama et scripts Linux depuis Windows. Commande : wsl.exe --install");
});
