import { test } from "node:test";
import assert from "node:assert/strict";
import { runtimeDriverMatrixDocument } from "../../../ui/src/drivers/matrix-data.js";
import { assessRuntimeDriver } from "../../../ui/src/drivers/intelligence.js";
import { runtimeEvidenceFromRuns } from "../../../ui/src/machine/evidence.js";
import {
  doctorAnalysisFrom, doctorSnapshotFrom, hardwareDoctorSummaryLines, scanIdentifiesMachine,
} from "../../../ui/src/machine/doctor.js";
import { doctorBoxView, doctorApiLine } from "../../../ui/src/machine/doctor-view.js";

const MATRIX = runtimeDriverMatrixDocument();
const NOW = Date.UTC(2026, 6, 20, 10, 0, 0);

// A plain machine whose checks are easy to count: 16 GB VRAM (+18), 32 GB
// RAM (+9), no memory probe, runtime ready (+10), board undetected with RAM ≥ 16
// (warn, 0), modern NVIDIA with a CUDA signal (neutral: stable +10).
function baseScan(probe = {}, extra = {}) {
  return {
    machine_key: "mk-1", os_name: "Debian GNU/Linux", os_version: "12", cpu_name: "Ryzen 7", ram_gb: 32,
    gpu_name: "NVIDIA GeForce RTX 4080", gpu_vendor: "NVIDIA", vram_gb: 16, unified_memory: false,
    runtimes: { ollama: { installed: true, version: "0.9.0" }, ollama_wsl: { installed: false }, wsl: { installed: false } },
    installed_models: [],
    raw_scan: {
      gpu_probe: { name: "NVIDIA GeForce RTX 4080", vendor: "NVIDIA", source: "nvidia-smi", driver_version: "550.54", cuda_version: "12.4", ...probe },
      memory_probe: {},
      motherboard_probe: { source: "not_detected" },
    },
    ...extra,
  };
}

function analyse(scan, { evidence = null, usable = true, wslReady = false, wslInstalled = false, modelMemoryGb } = {}) {
  const ev = evidence || runtimeEvidenceFromRuns(null, null);
  const memory = modelMemoryGb ?? (typeof scan.vram_gb === "number" ? scan.vram_gb : 0);
  const assessment = assessRuntimeDriver(scan, { matrix: MATRIX, evidence: ev, modelMemoryGb: memory, now: NOW });
  return doctorAnalysisFrom(scan, {
    evidence: ev, assessment, modelMemoryGb: memory, ollamaUsable: usable, runtimeLabel: "Ollama Windows",
    wslOllamaReady: wslReady, wslInstalled,
  });
}

const checkOf = (analysis, label) => analysis.checks.find((c) => c.label === label) || null;
// Points of one check: the score with the check minus the score without it.
const BASE = analyse(baseScan());

test("the base machine: 35 + VRAM 18 + RAM 9 + driver 10 + runtime 10 + not measured 0 + board 0", () => {
  assert.deepEqual(BASE.checks.map((c) => [c.label, c.state]), [
    ["VRAM", "ok"], ["RAM", "ok"], ["NVIDIA/CUDA", "warn"], ["Runtime IA", "ok"], ["Offload Ollama", "warn"], ["Carte mère/RAM", "warn"],
  ]);
  assert.equal(BASE.score, 82);
  assert.deepEqual([BASE.headline, BASE.confidence, BASE.source], ["Base solide", "mixed", "nvidia-smi"]);
  assert.equal(checkOf(BASE, "VRAM").detail, "16 Go mesurés : très bon palier 7B-14B, certains 32B à valider.");
  assert.equal(checkOf(BASE, "NVIDIA/CUDA").detail, "CUDA signalé · offload non prouvé · Version CUDA maximale annoncée par le pilote, pas preuve d'un toolkit ni d'un modèle exécuté sur GPU.");
  assert.equal(checkOf(BASE, "Runtime IA").detail, "Ollama Windows prêt.");
});

test("probe checks: thermal, power, PCIe, ReBAR and CUDA thresholds", () => {
  const cases = [
    [{ temperature_c: 84 }, "Thermique au scan", "warn", "84 °C instantanés : risque à confirmer sous charge longue.", -8, "Surveiller température/ventilation avant un gros modèle."],
    [{ temperature_c: 83.9 }, "Thermique au scan", "ok", "83.9 °C instantanés : aucun signal critique au moment de la mesure.", 8, null],
    [{ temperature_c: 0 }, "Thermique au scan", null, null, 0, null],
    [{ power_draw_w: 414, power_limit_w: 450 }, "Puissance", "warn", "414 W / 450 W : faible marge.", -4, "Éviter de lancer plusieurs gros tests en parallèle."],
    [{ power_draw_w: 92, power_limit_w: 100 }, "Puissance", "warn", "92 W / 100 W : faible marge.", -4, null],
    [{ power_draw_w: 91.9, power_limit_w: 100 }, "Puissance", "ok", "91.9 W / 100 W : marge disponible.", 5, null],
    [{ power_draw_w: 50, power_limit_w: null }, "Puissance", null, null, 0, null],
    [{ pcie_link_width_current: 8, pcie_link_width_max: 16, pcie_link_gen_current: 3, pcie_link_gen_max: 4 }, "PCIe", "warn", "x8/x16 Gen3/4 : lien réduit détecté.", -4, "Vérifier slot PCIe, BIOS ou économie d'énergie si les perfs sont basses."],
    [{ pcie_link_width_current: 16, pcie_link_width_max: 16, pcie_link_gen_current: 4 }, "PCIe", "ok", "x16/x16 Gen4 : lien cohérent.", 5, null],
    [{ pcie_link_width_current: 16, pcie_link_width_max: 16 }, "PCIe", "ok", "x16/x16 : lien cohérent.", 5, null],
    [{ pcie_link_width_current: 16 }, "PCIe", null, null, 0, null],
    [{ rebar_status: "enabled" }, "Resizable BAR", "ok", "Activé selon nvidia-smi.", 3, null],
    [{ rebar_status: "disabled" }, "Resizable BAR", "warn", "Désactivé selon nvidia-smi ; le gain dépend du GPU et du runtime.", -1, "Vérifier ReBAR dans le BIOS seulement si la carte mère et le GPU le supportent."],
    [{ rebar_status: "reported_unconfirmed" }, "Resizable BAR", "warn", "Section détectée, état non confirmé : aucune conclusion automatique.", 0, null],
    [{ cuda_version: "11.8" }, "CUDA", "warn", "CUDA driver max 11.8 : compatible selon runtime, mais à surveiller.", -2, "Mettre à jour le driver NVIDIA si un modèle échoue côté GPU."],
    [{ cuda_version: "12.4" }, "CUDA", null, null, 0, null],
  ];
  for (const [probe, label, state, detail, points, action] of cases) {
    const analysis = analyse(baseScan(probe));
    const found = checkOf(analysis, label);
    const name = JSON.stringify(probe);
    assert.equal(found ? found.state : null, state, name);
    if (detail) assert.equal(found.detail, detail, name);
    assert.equal(analysis.score - BASE.score, points, name);
    if (action) assert.ok(analysis.actions.includes(action), name);
  }
});

test("memory checks: unified memory, undetermined GPU and VRAM tiers", () => {
  const unknownGpu = baseScan({ name: null, vendor: null, source: "not_detected", driver_version: null, cuda_version: null }, { gpu_name: null, gpu_vendor: null, vram_gb: null });
  const cases = [
    [{ unified_memory: true, ram_gb: 128, vram_gb: 0, gpu_name: "AMD Radeon 8060S", gpu_vendor: "AMD", cpu_name: "AMD Ryzen AI Max+ 395", raw_scan: { gpu_probe: { name: "AMD Radeon 8060S", vendor: "AMD", source: "lspci" } } }, 48, "Mémoire unifiée", "ok", "128 Go partagés · enveloppe utile estimée 48 Go pour modèles quantifiés.", "Benchmarker le runtime AMD/ROCm/Vulkan avant de comparer à une RTX CUDA."],
    [{ unified_memory: true, ram_gb: 32, vram_gb: 0 }, 12, "Mémoire unifiée", "warn", "32 Go partagés : utilisable, mais marge limitée pour gros modèles.", "Tester un modèle léger puis valider le backend GPU/CPU."],
    [{ vram_gb: 24 }, 24, "VRAM", "ok", "24 Go mesurés : gros modèles quantifiés et contexte confortable.", null],
    [{ vram_gb: 12 }, 12, "VRAM", "ok", "12 Go mesurés : ticket sérieux pour 7B/8B et plusieurs 14B quantifiés.", null],
    [{ vram_gb: 8 }, 8, "VRAM", "warn", "8 Go mesurés : utile, mais il faut rester sur petits modèles ou quantization agressive.", "Tester un 7B/8B avant tout achat."],
    [{ vram_gb: 4 }, 4, "VRAM", "bad", "4 Go mesurés : limite pour gros LLM.", "Commencer par qwen3:0.6b ou CPU/RAM, puis envisager 12-16 Go VRAM."],
    [{ vram_gb: 0, gpu_name: "Matrox", gpu_vendor: "Matrox" }, 0, "VRAM", "bad", "Aucune VRAM dédiée fiable détectée.", null],
  ];
  for (const [extra, memory, label, state, detail, action] of cases) {
    const scan = { ...baseScan(), ...extra };
    const analysis = analyse(scan, { modelMemoryGb: memory });
    assert.deepEqual([analysis.checks[0].label, analysis.checks[0].state, analysis.checks[0].detail], [label, state, detail], JSON.stringify(extra));
    if (action) assert.ok(analysis.actions.includes(action), JSON.stringify(extra));
  }
  // 128 GB unified: +18 and RAM +12, no dedicated-VRAM check.
  const unified = analyse({ ...baseScan(), unified_memory: true, ram_gb: 128, vram_gb: 0 }, { modelMemoryGb: 48 });
  assert.equal(unified.checks.filter((c) => c.label === "VRAM").length, 0);
  assert.equal(checkOf(unified, "RAM").detail, "128 Go : bon niveau RAG, multitâche, offload CPU.");

  // The undetermined GPU is never called CPU-only; its check counts 0.
  const unknown = analyse(unknownGpu, { modelMemoryGb: 0 });
  assert.deepEqual([unknown.checks[0].label, unknown.checks[0].state, unknown.checks[0].detail],
    ["VRAM", "warn", "GPU et VRAM non déterminés : le scan ne conclut pas que la machine est CPU-only."]);
  assert.ok(!JSON.stringify(unknown).toLowerCase().includes("cpu-only machine"));
  assert.equal(unknown.actions[0], "Vérifier le pilote GPU puis relancer l'analyse avant toute recommandation d'achat.");
  assert.equal(checkOf(unknown, "Pilote/runtime GPU").state, "warn");
  assert.ok(unknown.actions.includes("Relancer l'analyse après vérification du pilote ; l'état GPU reste inconnu."));
  assert.equal(unknown.confidence, "estimated");
});

test("RAM tiers and memory channel", () => {
  const ramCases = [[64, "ok", 12], [32, "ok", 9], [16, "warn", 5], [8, "bad", 1]];
  for (const [ram, state, points] of ramCases) {
    const analysis = analyse({ ...baseScan(), ram_gb: ram });
    assert.equal(checkOf(analysis, "RAM").state, state, `${ram}`);
    // Board check: warn 0 with RAM ≥ 16, absent below.
    const board = ram >= 16 ? 0 : 0;
    assert.equal(analysis.score - (BASE.score - 9) - board, points, `${ram}`);
  }
  const channel = (memory) => checkOf(analyse({ ...baseScan(), raw_scan: { ...baseScan().raw_scan, memory_probe: memory } }), "Canal mémoire");
  assert.equal(channel({ channel_mode: "multiple_modules_detected", module_count: 2, configured_clock_mhz: 6000, source: "dmidecode" }).detail,
    "2 barrettes détectées · 6000 MT/s, mais le mode single/dual/quad n'est pas exposé par le système.");
  assert.equal(channel({ channel_mode: "multiple_modules_detected", speed_mhz: 3200 }).detail,
    "? barrettes détectées · 3200 MT/s, mais le mode single/dual/quad n'est pas exposé par le système.");
  assert.equal(channel({ channel_mode: "single_module_detected", source: "dmidecode" }).detail, "Une barrette détectée ; le mode canal reste à confirmer.");
  assert.equal(channel({ channel_mode: "dual_channel_estimated" }).detail, "dual estimé historique · non confirmé : ancienne estimation conservée, pas une mesure matérielle.");
  assert.equal(channel({ channel_mode: "unknown", source: "sysfs" }).detail, "Canal non confirmé par le système.");
  assert.equal(channel({ channel_mode: "unknown" }), null);
});

test("board RAM ceiling: plafond before free slots, full slots, known ceiling, unconfirmed", () => {
  const board = (mb, modules, ram = 32) => analyse({
    ...baseScan(), ram_gb: ram,
    raw_scan: { ...baseScan().raw_scan, memory_probe: { module_count: modules }, motherboard_probe: { manufacturer: "ASUS", product: "PRIME B550", source: "linux_sysfs_dmi+dmidecode", ...mb } },
  });
  const cases = [
    [{ max_memory_gb: 32, memory_slots: 4 }, 2, 32, "warn", "ASUS PRIME B550 : RAM actuelle proche du plafond détecté (32 Go / 32 Go).", -1],
    [{ max_memory_gb: 128, memory_slots: 2 }, 2, 32, "warn", "ASUS PRIME B550 : tous les slots semblent occupés, upgrade RAM = remplacer le kit.", -1],
    [{ max_memory_gb: 128, memory_slots: 4 }, 2, 32, "ok", "ASUS PRIME B550 : 128 Go max détectés, 4 slot(s).", 4],
    [{ memory_slots: 4 }, 2, 32, "ok", "ASUS PRIME B550 : plafond à confirmer, 4 slot(s).", 4],
    [{}, 2, 32, "warn", "ASUS PRIME B550 détectée, mais plafond RAM non confirmé.", -1],
  ];
  for (const [mb, modules, ram, state, detail, points] of cases) {
    const analysis = board(mb, modules, ram);
    const found = checkOf(analysis, "Carte mère/RAM");
    assert.deepEqual([found.state, found.detail], [state, detail], JSON.stringify(mb));
    // Against the base (undetected board, warn 0) and its memory-channel absence.
    assert.equal(analysis.score - BASE.score, points, JSON.stringify(mb));
  }
});

test("runtime evidence: only the runtime's allocation report proves where a model ran", () => {
  const auto = (fields) => ({ success: true, model: "qwen3:0.6b", estimated_tokens_per_second: 120, created_at_ms: 5, ...fields });
  const cpu = { success: true, execution_mode: "cpu", estimated_tokens_per_second: 40, created_at_ms: 4 };
  const cases = [
    [auto({ runtime_evidence_source: "ollama_api_ps", runtime_processor: "GPU", runtime_gpu_offload_percent: 100 }), cpu, "gpu-proven", "gpu", 100, 3],
    [auto({ runtime_evidence_source: "ollama_api_ps", runtime_processor: "hybrid", runtime_gpu_offload_percent: 61.44 }), null, "hybrid-proven", "hybrid", 61.44, 0],
    [auto({ runtime_evidence_source: "ollama_api_ps", runtime_processor: "cpu", runtime_gpu_offload_percent: 0 }), null, "cpu-proven", "cpu", 0, 0],
    // A processor without the runtime's own report proves nothing.
    [auto({ runtime_evidence_source: "estimate", runtime_processor: "gpu", runtime_gpu_offload_percent: 100, measurement_source: "ollama_api" }), cpu, "automatic-only", "unknown", 0, 3],
    [{ ...auto({ runtime_evidence_source: "ollama_api_ps", runtime_processor: "gpu" }), success: false }, cpu, "cpu-fallback-only", "unknown", 0, 0],
    [null, null, "untested", "unknown", 0, 0],
  ];
  for (const [a, c, status, processor, percent, speedup] of cases) {
    const ev = runtimeEvidenceFromRuns(a, c);
    assert.deepEqual([ev.status, ev.processor, ev.gpu_offload_percent, ev.speedup_vs_cpu], [status, processor, percent, speedup], status);
  }
  const proven = runtimeEvidenceFromRuns(cases[0][0], cpu);
  assert.equal(proven.limitation, "Allocation observée via Ollama /api/ps après le benchmark.");
  assert.equal(runtimeEvidenceFromRuns(cases[3][0], null).source, "ollama_api");
  assert.equal(runtimeEvidenceFromRuns(null, cpu).measured_at_ms, 4);
});

test("offload and gain checks by runtime evidence", () => {
  const auto = (processor, percent, rate = 100) => ({
    success: true, estimated_tokens_per_second: rate, runtime_evidence_source: "ollama_api_ps",
    runtime_processor: processor, runtime_gpu_offload_percent: percent,
  });
  const cpuRun = { success: true, execution_mode: "cpu", estimated_tokens_per_second: 50 };
  const cases = [
    [auto("gpu", 100), null, true, "ok", "100.0 % du modèle observés en VRAM via /api/ps.", 8 + 6],
    [auto("hybrid", 62.5), null, true, "warn", "62.5 % en VRAM : exécution hybride CPU/GPU mesurée.", 4 + 6],
    [auto("cpu", 0), null, true, "bad", "0 % en VRAM : Ollama a exécuté le modèle sur CPU malgré le GPU détecté.", -8],
    [{ success: true, estimated_tokens_per_second: 100 }, null, true, "warn", "Benchmark réussi, allocation GPU non prouvée par /api/ps.", 1],
    [null, null, true, "warn", "Non mesuré : lancer le benchmark léger pour distinguer CPU, hybride et GPU.", 0],
    [null, null, false, null, null, -18],
  ];
  for (const [a, c, usable, state, detail, delta] of cases) {
    const analysis = analyse(baseScan(), { evidence: runtimeEvidenceFromRuns(a, c), usable });
    const found = checkOf(analysis, "Offload Ollama");
    assert.equal(found ? found.state : null, state, detail);
    if (detail) assert.equal(found.detail, detail);
    assert.equal(analysis.score - BASE.score, delta, detail || "not usable");
  }
  // A CPU-proven run on a machine without VRAM adds no offload check at all.
  const noVram = { ...baseScan({ name: "Matrox", vendor: "Matrox", source: "lspci" }), gpu_name: "Matrox", gpu_vendor: "Matrox", vram_gb: 0 };
  assert.equal(checkOf(analyse(noVram, { evidence: runtimeEvidenceFromRuns(auto("cpu", 0), null) }), "Offload Ollama"), null);
  // Gain automatique/CPU.
  const gain = analyse(baseScan(), { evidence: runtimeEvidenceFromRuns(auto("gpu", 100, 150), cpuRun) });
  assert.deepEqual([checkOf(gain, "Gain automatique/CPU").state, checkOf(gain, "Gain automatique/CPU").detail],
    ["ok", "x3.00 sur le même modèle (150.0 vs 50.0 tok/s)."]);
  const small = analyse(baseScan(), { evidence: runtimeEvidenceFromRuns({ success: true, estimated_tokens_per_second: 55 }, cpuRun) });
  assert.equal(checkOf(small, "Gain automatique/CPU").state, "warn");
  assert.equal(small.score - BASE.score, 1);
  // A proven GPU run read by nvidia-smi: confidence "measured".
  assert.equal(analyse(baseScan(), { evidence: runtimeEvidenceFromRuns(auto("gpu", 100), null) }).confidence, "measured");
});

test("driver points: ok +16, below minimum −8, by tier otherwise; Pascal −1", () => {
  const below = analyse(baseScan({ driver_version: "470.1" }));
  assert.deepEqual([checkOf(below, "NVIDIA/CUDA").state, below.score - BASE.score], ["bad", -18]);
  assert.ok(below.actions.includes("Pilote NVIDIA officiel : ouvrir la page constructeur, puis relancer le benchmark."));
  const pascal = analyse({ ...baseScan(), gpu_name: "NVIDIA GeForce GTX 1080", vram_gb: 8 });
  assert.equal(checkOf(pascal, "GTX/Pascal").detail, "CUDA toolkit 12.x maximum · dernière branche pilote R580 selon NVIDIA ; ne pas conseiller CUDA 13.");
  assert.equal(checkOf(pascal, "NVIDIA/CUDA").detail.startsWith("GPU legacy encore pris en charge · "), true);
  const proven = analyse(baseScan({ driver_version: "470.1" }), { evidence: runtimeEvidenceFromRuns({ success: true, estimated_tokens_per_second: 9, runtime_evidence_source: "ollama_api_ps", runtime_processor: "gpu", runtime_gpu_offload_percent: 100 }, null) });
  assert.equal(checkOf(proven, "NVIDIA/CUDA").state, "ok");
  const intel = analyse({ ...baseScan({ name: "Intel Arc A770", vendor: "Intel", source: "lspci", driver_version: "i915", cuda_version: null }), gpu_name: "Intel Arc A770", gpu_vendor: "Intel" });
  assert.equal(checkOf(intel, "Intel/Vulkan").state, "warn");
  assert.ok(intel.actions.includes("Vulkan est expérimental dans Ollama : mesurer avant toute conclusion ou achat."));
});

test("WSL checks and the WSL GPU bridge", () => {
  const withWsl = (wsl) => ({ ...baseScan(), runtimes: { ...baseScan().runtimes, wsl: { installed: true, ...wsl } } });
  const ready = analyse(withWsl({ gpu_bridge: "available" }), { wslReady: true, wslInstalled: true });
  assert.deepEqual([checkOf(ready, "WSL").state, checkOf(ready, "Pont GPU WSL").state], ["ok", "ok"]);
  assert.equal(ready.score - BASE.score, 6);
  const missing = analyse(withWsl({ gpu_bridge: "missing" }), { wslInstalled: true });
  assert.equal(checkOf(missing, "Pont GPU WSL").detail, "WSL répond, mais /dev/dxg n'est pas exposé dans la distribution testée.");
  assert.equal(missing.score - BASE.score, -1);
  const unmeasured = analyse(withWsl({}), { wslInstalled: true });
  assert.equal(checkOf(unmeasured, "Pont GPU WSL").detail, "État /dev/dxg non mesuré ; aucun accès GPU WSL n'est affirmé.");
  const none = analyse(baseScan(), { usable: false });
  assert.equal(checkOf(none, "WSL"), null);
  assert.ok(none.actions.includes("Optionnel : installer WSL pour workflows Linux.") || none.actions.length === 4);
});

test("at most four distinct actions, score clamped, headline by score", () => {
  const worst = analyse({
    ...baseScan({ driver_version: "470.1", temperature_c: 95, power_draw_w: 300, power_limit_w: 300, pcie_link_width_current: 4, pcie_link_width_max: 16, rebar_status: "disabled", cuda_version: "11.4" }),
    ram_gb: 8, vram_gb: 4,
  }, { usable: false });
  assert.equal(worst.actions.length, 4);
  assert.equal(new Set(worst.actions).size, 4);
  // 35 + 1 + 1 − 8 (driver) − 8 − 4 − 4 − 1 − 8 (runtime) − 2 (CUDA 11).
  assert.equal(worst.score, 2);
  assert.deepEqual([worst.headline, worst.summary], ["Mode prudent", "Veltrano doit privilégier les petits modèles et les recommandations prudentes."]);
  const best = analyse(baseScan({ temperature_c: 40, power_draw_w: 30, power_limit_w: 450, pcie_link_width_current: 16, pcie_link_width_max: 16, rebar_status: "enabled" }, { vram_gb: 24, ram_gb: 64 }));
  assert.equal(best.score, 100);
  assert.equal(best.headline, "Machine mature");
  // Headline thresholds: 82 on the base machine, 74 with a hot GPU, 66 with a narrow link too.
  assert.equal(analyse(baseScan({ temperature_c: 90 })).score, 74);
  assert.equal(analyse(baseScan({ temperature_c: 90 })).headline, "Base solide");
  assert.equal(analyse(baseScan({ temperature_c: 90, power_draw_w: 99, power_limit_w: 100 })).headline, "Base solide");
  const framed = analyse(baseScan({ temperature_c: 90, power_draw_w: 99, power_limit_w: 100, pcie_link_width_current: 1, pcie_link_width_max: 16 }));
  assert.deepEqual([framed.score, framed.headline], [66, "À cadrer"]);
});

test("the snapshot: produced from ram_gb alone, absent without identifying fields", () => {
  assert.equal(scanIdentifiesMachine({ ram_gb: 16 }), true);
  assert.equal(scanIdentifiesMachine({ os_name: "Linux" }), false);
  assert.equal(scanIdentifiesMachine(null), false);
  const minimal = { ram_gb: 16 };
  const analysis = analyse({ ...minimal, runtimes: {} }, { usable: false, modelMemoryGb: 0 });
  const snap = doctorSnapshotFrom(minimal, analysis, { modelMemoryGb: 0, runtimeLabel: "Ollama non détecté", wslLabel: "", now: NOW });
  assert.equal(snap.schema, "veltrano.hardware_doctor.v2");
  assert.equal(snap.measured_at, "2026-07-20T10:00:00.000Z");
  assert.deepEqual(snap.ram, {
    total_gb: 16, module_count: 0, memory_type: "", channel_mode: "canal inconnu", configured_clock_mhz: 0, speed_mhz: 0,
    effective_clock_label: "fréquence non confirmée", confidence: "Confiance mémoire inconnue", source: "scan système",
  });
  assert.deepEqual([snap.gpu.source, snap.gpu.vram_confidence, snap.gpu.rebar_status, snap.gpu.driver_url, snap.gpu.temperature_c],
    ["scan système", "unknown", "unknown", "", 0]);
  assert.equal(snap.runtime.wsl, "non détecté");
  assert.equal(snap.motherboard.label, "carte mère non identifiée");
  assert.equal(doctorSnapshotFrom({ os_name: "Linux" }, analysis, {}), null);
});

test("summary lines and the doctor box", () => {
  const scan = baseScan({ temperature_c: 41, pcie_link_width_current: 16, pcie_link_width_max: 16, rebar_status: "enabled" }, {
    raw_scan: undefined,
  });
  scan.raw_scan = {
    gpu_probe: { name: "NVIDIA GeForce RTX 4080", vendor: "NVIDIA", source: "nvidia-smi", driver_version: "550.54", cuda_version: "12.4", temperature_c: 41, pcie_link_width_current: 16, pcie_link_width_max: 16, rebar_status: "enabled", memory_used_mb: 512 },
    memory_probe: { total_gb: 32, module_count: 2, memory_type: "DDR5", configured_clock_mhz: 5600, channel_mode: "multiple_modules_detected", confidence: "module_layout_only", source: "dmidecode" },
    motherboard_probe: { manufacturer: "ASUS", product: "ROG", version: "1.0", max_memory_gb: 128, memory_slots: 4, bios_version: "3.1", source: "linux_sysfs_dmi+dmidecode" },
  };
  const evidence = runtimeEvidenceFromRuns({ success: true, estimated_tokens_per_second: 90, runtime_evidence_source: "ollama_api_ps", runtime_processor: "gpu", runtime_gpu_offload_percent: 100 }, null);
  const analysis = analyse(scan, { evidence });
  const link = { label: "Pilote NVIDIA officiel", url: "https://www.nvidia.com/fr-fr/drivers/" };
  const snap = doctorSnapshotFrom(scan, analysis, { modelMemoryGb: 16, runtimeLabel: "Ollama Windows", wslLabel: "Windows natif prêt", driverLink: link, now: NOW });
  const lines = hardwareDoctorSummaryLines(snap);
  assert.deepEqual(lines, [
    `Hardware Doctor 2.0: ${analysis.score}/100 - ${analysis.headline} - confiance measured`,
    "RAM: 32 Go - DDR5 - 2 module(s) - canal inconnu · plusieurs modules - 5600 MT/s",
    "GPU: GPU NVIDIA mesuré par nvidia-smi - driver 550.54 - CUDA driver max 12.4",
    "Carte mère: ASUS ROG 1.0 - max RAM 128 Go - 2/4 slots",
    "Runtime: Ollama Windows - WSL Windows natif prêt",
    "Runtime & Driver Intelligence 2026-07-11.1: GPU réellement utilisé - backend CUDA (stable)",
    "Offload Ollama: gpu - 100.0 % GPU - preuve ollama_api_ps",
    "ReBAR: enabled",
    "Thermique: 41 °C",
    "PCIe: x16/x16",
    ...(analysis.actions.length ? [`Action doctor: ${analysis.actions[0]}`] : []),
  ]);
  assert.deepEqual(hardwareDoctorSummaryLines(null), ["Hardware Doctor: scan requis."]);
  assert.equal(snap.gpu.driver_url, link.url);

  const view = doctorBoxView(scan, analysis, link);
  assert.equal(view.className, "is-warning");
  assert.ok(view.html.includes("Hardware Doctor 2.0"));
  assert.ok(view.html.includes("Voir les contrôles, le runtime et le pilote"));
  assert.ok(view.html.includes("Matrice 2026-07-11.1 · revue 2026-07-11 · installation pilote automatique désactivée"));
  assert.ok(view.html.includes(`data-open-url="${link.url}"`));
  assert.ok(view.html.includes("VRAM utilisée au scan"));
  assert.ok(view.html.includes("512 Mo"));
  assert.equal(doctorApiLine(analysis.driverIntelligence, evidence), "CUDA 12.4 signalé par le pilote · placement gpu mesuré à 100.0 % GPU via Ollama /api/ps");
  assert.equal(doctorApiLine(analyse(baseScan()).driverIntelligence, runtimeEvidenceFromRuns(null, null)), "CUDA 12.4 signalé par le pilote · allocation Ollama non mesurée");
  assert.equal(doctorApiLine(analyse(baseScan({ cuda_version: null })).driverIntelligence, null), "API GPU non confirmée");
});

test("the doctor box escapes hostile scan text", () => {
  const hostile = `<img src=x onerror="alert(1)">'"`;
  const scan = baseScan({ driver_version: hostile, kernel_driver: hostile }, { gpu_name: hostile });
  const analysis = analyse(scan);
  const { html } = doctorBoxView(scan, analysis, { label: hostile, url: `https://www.nvidia.com/"><script>` });
  assert.ok(!html.includes("<img"));
  assert.ok(!html.includes("<script"));
  assert.ok(html.includes("&lt;img src=x onerror=&quot;alert(1)&quot;&gt;&#039;&quot;"));
});
