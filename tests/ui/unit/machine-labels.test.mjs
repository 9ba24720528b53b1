import { test } from "node:test";
import assert from "node:assert/strict";
import {
  gpuProbeIsUnknown, gpuDisplayLabel, gpuConfidenceLabel, vramConfidenceSuffix, memoryChannelLabel,
  memoryConfidenceLabel, detectedGpuVendor, motherboardLabel, formatDoctorNumber, motherboardRamAdvice,
  readableAnalysisError,
} from "../../../ui/src/machine/labels.js";

const withProbe = (probe, scan = {}) => ({ ...scan, raw_scan: { gpu_probe: probe } });

test("an undetermined GPU is never labelled CPU-only", () => {
  const cases = [
    [{}, true, "GPU non déterminé"],
    [withProbe({ source: "not_detected" }), true, "GPU non déterminé"],
    [withProbe({ source: "none" }, { vram_gb: null }), true, "GPU non déterminé"],
    [withProbe({ source: "lspci -mm" }), false, "GPU non déterminé"],
    [{ vram_gb: 0 }, false, "GPU non déterminé"],
    [{ vram_gb: 0, gpu_category: "CPU-only" }, false, "Aucun GPU dédié déclaré"],
    [{ vram_gb: 2, gpu_category: "cpu-only" }, false, "GPU non déterminé"],
    [{ gpu_name: "NVIDIA GeForce RTX 3060" }, false, "NVIDIA GeForce RTX 3060"],
  ];
  for (const [scan, unknown, label] of cases) {
    assert.equal(gpuProbeIsUnknown(scan), unknown, JSON.stringify(scan));
    assert.equal(gpuDisplayLabel(scan), label, JSON.stringify(scan));
  }
});

test("GPU confidence labels and VRAM suffixes by probe source", () => {
  const cases = [
    [withProbe({ source: "nvidia-smi" }), "GPU NVIDIA mesuré par nvidia-smi", "mesurés"],
    [withProbe({ source: "Win32_VideoController", vram_confidence: "unknown_win32_32bit_limit" }), "GPU détecté par Windows, VRAM inconnue (limite Win32 32 bits)", "non mesurés (limite Win32)"],
    [withProbe({ source: "win32_videocontroller" }), "GPU détecté par Windows, VRAM estimée", "estimés"],
    [withProbe({ source: "lspci" }), "GPU détecté par Linux, VRAM à confirmer", "à confirmer"],
    [withProbe({ source: "lspci+sysfs" }), "GPU détecté par Linux, VRAM à confirmer", "à confirmer"],
    [withProbe({ source: "system_profiler" }, { unified_memory: true }), "Mémoire unifiée détectée, VRAM dédiée non applicable", "mémoire unifiée"],
    [withProbe({ source: "system_profiler" }), "GPU macOS détecté, mémoire à confirmer", "à confirmer"],
    [withProbe({ source: "not_detected" }), "Détection GPU non concluante, état CPU/GPU inconnu", "non mesurés"],
    [withProbe({ source: "Vulkaninfo" }), "Source vulkaninfo, à confirmer par benchmark", "à confirmer"],
    [{}, "Source GPU inconnue", "à confirmer"],
  ];
  for (const [scan, label, suffix] of cases) {
    assert.equal(gpuConfidenceLabel(scan), label, JSON.stringify(scan));
    assert.equal(vramConfidenceSuffix(scan), suffix, JSON.stringify(scan));
  }
});

test("memory channel and confidence labels never claim a measured channel", () => {
  const channels = [
    ["multiple_modules_detected", "canal inconnu · plusieurs modules"],
    ["single_module_detected", "canal inconnu · un module"],
    ["dual_channel_estimated", "dual estimé historique · non confirmé"],
    ["multi_channel_estimated", "multi estimé historique · non confirmé"],
    ["single_channel_estimated", "single estimé historique · non confirmé"],
    ["dual_channel", "canal inconnu"], ["unknown", "canal inconnu"], [null, "canal inconnu"], ["__proto__", "canal inconnu"],
  ];
  for (const [code, label] of channels) assert.equal(memoryChannelLabel(code), label, String(code));
  const confidences = [
    ["estimated_from_populated_modules", "Canal/fréquence estimés depuis les barrettes détectées"],
    ["module_layout_only", "Barrettes et fréquence détectées, mode canal non confirmé"],
    ["capacity_only", "Capacité RAM seule, canal et fréquence non confirmés"],
    ["spd_read_partial", "spd read partial"],
    ["", "Confiance mémoire inconnue"], [undefined, "Confiance mémoire inconnue"],
  ];
  for (const [code, label] of confidences) assert.equal(memoryConfidenceLabel(code), label, String(code));
});

test("GPU vendor from the probe first, then the scan", () => {
  const cases = [
    [withProbe({ vendor: "NVIDIA Corporation" }), "nvidia"],
    [withProbe({ name: "GeForce GTX 1080 Ti" }), "nvidia"],
    [{ gpu_name: "Quadro P2000" }, "nvidia"],
    [withProbe({ vendor: "Advanced Micro Devices, Inc. [AMD/ATI]" }), "amd"],
    [{ gpu_name: "Radeon RX 6800" }, "amd"],
    [{ gpu_name: "Navi 21 [RX6800]" }, "amd"],
    [{ gpu_name: "Mirx 5" }, ""],
    [{ gpu_name: "Ellesmere rx 580" }, "amd"],
    [{ gpu_name: "AMD Instinct MI300X" }, "amd"],
    [withProbe({ vendor: "Intel Corporation", name: "UHD Graphics 770" }), "intel"],
    [{ gpu_name: "Apple M2 Pro" }, "apple"],
    [{ gpu_name: "Matrox G200eW" }, ""],
    [{ gpu_name: "Proxtx 9" }, ""],
    // The probe's vendor wins over the scan's.
    [withProbe({ vendor: "Intel" }, { gpu_vendor: "NVIDIA" }), "intel"],
  ];
  for (const [scan, vendor] of cases) assert.equal(detectedGpuVendor(scan), vendor, JSON.stringify(scan));
});

test("motherboard label and doctor numbers", () => {
  assert.equal(motherboardLabel({ raw_scan: { motherboard_probe: { manufacturer: " ASUS ", product: "PRIME B550", version: "" } } }), "ASUS PRIME B550");
  assert.equal(motherboardLabel({}), "carte mère non identifiée");
  assert.deepEqual([formatDoctorNumber(83.94, " °C"), formatDoctorNumber(84, " °C"), formatDoctorNumber(0.05, " %"), formatDoctorNumber(414.04, " W")],
    ["83.9 °C", "84 °C", "0.1 %", "414 W"]);
});

test("motherboard RAM advice", () => {
  const board = (mb, memory = {}, ram = 32) => motherboardRamAdvice({
    ram_gb: ram, raw_scan: { motherboard_probe: { manufacturer: "MSI", product: "B450", ...mb }, memory_probe: memory },
  });
  const notDetected = board({ source: "not_detected" });
  assert.deepEqual(notDetected, {
    state: "warn", detail: "Carte mère non confirmée : vérifier manuel/QVL avant achat RAM.", row: null,
    action: "Vérifier la capacité RAM maximale de la carte mère avant d'acheter.",
  });
  assert.equal(board({}).row, null);
  const cases = [
    [{ source: "linux_sysfs_dmi", max_memory_gb: 64, memory_slots: 4, bios_version: "7C02" }, { module_count: 2 }, 64,
      "warn", "MSI B450 : RAM actuelle proche du plafond détecté (64 Go / 64 Go).", "MSI B450 · max 64 Go · 2/4 slots · BIOS 7C02", "Ne pas acheter plus de RAM sans vérifier la fiche carte mère."],
    [{ source: "linux_sysfs_dmi", max_memory_gb: 64, memory_slots: 2 }, { module_count: 2 }, 16,
      "warn", "MSI B450 : tous les slots semblent occupés, upgrade RAM = remplacer le kit.", "MSI B450 · max 64 Go · 2/2 slots", "Prévoir un kit RAM complet plutôt qu'une barrette ajoutée."],
    [{ source: "linux_sysfs_dmi", max_memory_gb: 128, memory_slots: 4 }, {}, 32,
      "ok", "MSI B450 : 128 Go max détectés, 4 slot(s).", "MSI B450 · max 128 Go · ?/4 slots", ""],
    [{ source: "linux_sysfs_dmi", max_memory_gb: 128 }, { module_count: 2 }, 32,
      "ok", "MSI B450 : 128 Go max détectés.", "MSI B450 · max 128 Go · 2 module(s)", ""],
    [{ source: "linux_sysfs_dmi" }, {}, 32,
      "warn", "MSI B450 détectée, mais plafond RAM non confirmé.", "MSI B450 · max RAM à confirmer", "Vérifier manuel/QVL avant upgrade RAM."],
  ];
  for (const [mb, memory, ram, state, detail, row, action] of cases) {
    assert.deepEqual(board(mb, memory, ram), { state, detail, row, action }, JSON.stringify(mb));
  }
  // RAM from the memory probe when the scan has none.
  const probeRam = motherboardRamAdvice({ raw_scan: { motherboard_probe: { source: "linux_sysfs_dmi", max_memory_gb: 32 }, memory_probe: { total_gb: 32 } } });
  assert.equal(probeRam.detail, "carte mère non identifiée : RAM actuelle proche du plafond détecté (32 Go / 32 Go).");
});

test("readable analysis error: user folders hidden, blanks collapsed, 220 characters", () => {
  const cases = [
    [null, "Le système n'a pas répondu dans le délai prévu."],
    [undefined, "Le système n'a pas répondu dans le délai prévu."],
    ["   ", "Le système n'a pas répondu dans le délai prévu."],
    ["Scan materiel interrompu: /home/alice/.local/share/x: refusé", "Scan materiel interrompu: dossier utilisateur: refusé"],
    ["échec C:\\Users\\Bob\\AppData\\Local\\Veltrano\\scan.json; retry", "échec dossier utilisateur; retry"],
    ['lecture "/home/carol/a b" impossible', 'lecture "dossier utilisateur b" impossible'],
    ["a\n\n\tb   c", "a b c"],
    [new Error("boom /home/dave"), "boom dossier utilisateur"],
    [{ message: "x" }, "x"],
    [42, "42"],
  ];
  for (const [input, expected] of cases) assert.equal(readableAnalysisError(input), expected, String(input));
  const long = readableAnalysisError("é".repeat(500));
  assert.equal(Array.from(long).length, 220);
  // Cutting never splits a character made of two UTF-16 units.
  const emoji = readableAnalysisError("😀".repeat(300));
  assert.equal(Array.from(emoji).length, 220);
  assert.ok(!/[\uD800-\uDBFF]$/.test(emoji));
});
