import { test } from "node:test";
import assert from "node:assert/strict";
import { runtimeDriverMatrixDocument, deepFreeze } from "../../../ui/src/drivers/matrix-data.js";
import {
  assessRuntimeDriver, gpuDriverLink, runtimeDriverOsKey, runtimeDriverVendor, runtimeDriverFamily,
  runtimeDriverAccelerationExpected,
} from "../../../ui/src/drivers/intelligence.js";
import { runtimeEvidenceFromRuns } from "../../../ui/src/machine/evidence.js";
import { offlineRuntimeDriverMatrix } from "../../../ui/src/bridge/script-globals.js";

const MATRIX = deepFreeze(runtimeDriverMatrixDocument());
const NOW = Date.UTC(2026, 6, 20, 10, 0, 0);

function scan({ gpu = null, vendor = null, vram = null, os = "Debian GNU/Linux", cpu = "AMD Ryzen 7 5800X", probe = {}, ...rest } = {}) {
  return {
    machine_key: "k1", os_name: os, os_version: "12", cpu_name: cpu, ram_gb: 32,
    gpu_name: gpu, gpu_vendor: vendor, vram_gb: vram, unified_memory: false,
    runtimes: { ollama: { installed: true, version: "0.9.0" }, wsl: { installed: false } },
    raw_scan: { gpu_probe: { name: gpu, vendor, source: gpu ? "nvidia-smi" : "not_detected", ...probe } },
    ...rest,
  };
}

const assess = (s, options = {}) => assessRuntimeDriver(s, { matrix: MATRIX, now: NOW, modelMemoryGb: 0, ...options });

const run = (fields) => ({ success: true, model: "qwen3:0.6b", estimated_tokens_per_second: 50, created_at_ms: NOW, ...fields });
const gpuProven = runtimeEvidenceFromRuns(run({ runtime_evidence_source: "ollama_api_ps", runtime_processor: "gpu", runtime_gpu_offload_percent: 100 }), null);
const cpuProven = runtimeEvidenceFromRuns(run({ runtime_evidence_source: "ollama_api_ps", runtime_processor: "cpu", runtime_gpu_offload_percent: 0 }), null);

test("the matrix script publishes one deeply frozen document", () => {
  assert.equal(MATRIX.schema, "veltrano.runtime_driver_matrix.v1");
  assert.deepEqual([MATRIX.version, MATRIX.updated_at, MATRIX.review_after], ["2026-07-11.1", "2026-07-11", "2026-08-11"]);
  assert.ok(Object.isFrozen(MATRIX) && Object.isFrozen(MATRIX.vendors.nvidia.families[0].match_contains));
  assert.throws(() => { "use strict"; MATRIX.vendors.nvidia.ollama.linux.minimum_driver_major = 1; }, TypeError);
  assert.equal(Object.keys(MATRIX.sources).length, 11);
  for (const source of Object.values(MATRIX.sources)) {
    assert.equal(source.checked_at, "2026-07-11");
    assert.match(source.url, /^https:\/\//);
  }
  // The driver pages lie under the vendor origins the native opener allows.
  for (const [id, origin] of [["nvidia_driver", "https://www.nvidia.com/"], ["amd_driver", "https://www.amd.com/"], ["intel_driver", "https://www.intel.com/"]]) {
    assert.ok(MATRIX.sources[id].url.startsWith(origin), id);
  }
  assert.deepEqual(Object.keys(MATRIX.backends), ["cuda", "rocm", "vulkan", "metal", "directml", "cpu"]);
  assert.deepEqual(MATRIX.policy.driver_installation, {
    automatic_install_supported: false, explicit_user_consent_required: true, silent_elevation_forbidden: true,
    official_vendor_source_required: true,
    signature_or_hash_verification_required_before_future_automatic_install: true,
    rollback_plan_required_before_future_automatic_install: true,
  });
});

test("operating system key", () => {
  const cases = [
    [["Windows 11", "23H2"], "windows"], [["Ubuntu", "24.04"], "linux"], [["Debian GNU/Linux", "12"], "linux"],
    [["Linux", ""], "linux"], [["macOS", "15"], "macos"], [["Darwin", "24"], "macos"], [[null, null], "unknown"], [["FreeBSD", "14"], "unknown"],
  ];
  for (const [[name, version], expected] of cases) assert.equal(runtimeDriverOsKey({ os_name: name, os_version: version }), expected, `${name}`);
});

test("vendor and family", () => {
  const cases = [
    [scan({ gpu: "NVIDIA GeForce GTX 1080", vendor: "NVIDIA" }), "nvidia", "pascal"],
    [scan({ gpu: "NVIDIA GeForce RTX 3060", vendor: "NVIDIA" }), "nvidia", "modern_cuda"],
    [scan({ gpu: "AMD Radeon RX 7900 XTX", vendor: "AMD" }), "amd", "radeon_discrete"],
    [scan({ gpu: "AMD Radeon 8060S", vendor: "AMD", cpu: "AMD RYZEN AI MAX+ 395" }), "amd", "strix_halo"],
    [scan({ gpu: "Intel Arc A770", vendor: "Intel" }), "intel", "arc"],
    [scan({ gpu: "Intel UHD Graphics 630", vendor: "Intel" }), "intel", "intel_integrated"],
    [scan({ gpu: "Apple M3 Max" }), "apple", null],
    // An undetermined GPU is "unknown", never "cpu".
    [scan(), "unknown", null],
    [{ ...scan(), gpu_name: "Matrox G200", vram_gb: 0, raw_scan: { gpu_probe: { source: "lspci" } } }, "cpu", null],
  ];
  for (const [s, vendor, family] of cases) {
    assert.equal(runtimeDriverVendor(s), vendor, s.gpu_name);
    assert.equal(runtimeDriverFamily(s, vendor, MATRIX)?.id ?? null, family, s.gpu_name);
  }
});

test("driver verdicts, table of machines", () => {
  const cases = [
    {
      name: "old NVIDIA driver read by nvidia-smi is below the minimum",
      scan: scan({ gpu: "NVIDIA GeForce RTX 3060", vendor: "NVIDIA", vram: 12, probe: { driver_version: "470.223.02", cuda_version: "11.4" } }),
      verdict: ["driver_below_minimum", "Pilote NVIDIA trop ancien pour la règle Ollama", "bad"],
      detail: "Pilote 470.223.02; seuil documenté 531+ pour cette matrice.",
      driver: "below_minimum", remediation: true, backend: "cuda", tier: "stable",
    },
    {
      name: "a Windows-style version 31.x from another source gives no public major",
      scan: scan({ gpu: "NVIDIA GeForce RTX 3060", vendor: "NVIDIA", vram: 12, os: "Windows 11", probe: { source: "win32_videocontroller", driver_version: "31.0.15.3623" } }),
      verdict: ["supported_unverified", "Support documenté · à mesurer", "neutral"],
      driver: "detected", remediation: false, backend: "cuda", tier: "stable",
    },
    {
      name: "a GPU-proven run beats a driver below the minimum",
      scan: scan({ gpu: "NVIDIA GeForce RTX 3060", vendor: "NVIDIA", vram: 12, probe: { driver_version: "470.1", cuda_version: "11.4" } }),
      evidence: gpuProven,
      verdict: ["gpu-proven", "GPU réellement utilisé", "ok"],
      detail: "100.0 % du modèle observés en VRAM via Ollama /api/ps.",
      driver: "below_minimum", remediation: true, backend: "cuda", tier: "stable",
    },
    {
      name: "legacy Pascal without proof",
      scan: scan({ gpu: "NVIDIA GeForce GTX 1080", vendor: "NVIDIA", vram: 8, probe: { driver_version: "550.1", cuda_version: "12.4" } }),
      verdict: ["legacy_supported", "GPU legacy encore pris en charge", "warn"],
      detail: "Pascal reste utilisable avec Ollama si le pilote est compatible, mais CUDA 13 ne doit pas être conseillé.",
      driver: "detected", remediation: false, backend: "cuda", tier: "legacy_supported",
    },
    {
      name: "modern NVIDIA with a CUDA signal but no proof",
      scan: scan({ gpu: "NVIDIA GeForce RTX 4090", vendor: "NVIDIA", vram: 24, probe: { driver_version: "550.54", cuda_version: "12.4" } }),
      verdict: ["api_reported_runtime_unverified", "CUDA signalé · offload non prouvé", "neutral"],
      detail: "Version CUDA maximale annoncée par le pilote, pas preuve d'un toolkit ni d'un modèle exécuté sur GPU.",
      driver: "detected", remediation: false, backend: "cuda", tier: "stable",
    },
    {
      name: "CPU observed on a compatible NVIDIA card",
      scan: scan({ gpu: "NVIDIA GeForce RTX 4090", vendor: "NVIDIA", vram: 24, probe: { driver_version: "550.54" } }),
      evidence: cpuProven,
      verdict: ["cpu_fallback", "CPU observé malgré un GPU compatible", "warn"],
      driver: "detected", remediation: true, backend: "cuda", tier: "stable",
    },
    {
      name: "Radeon RX 7900 on Linux with ROCm",
      scan: scan({ gpu: "AMD Radeon RX 7900 XTX", vendor: "AMD", vram: 24, probe: { source: "lspci", driver_version: "6.8", rocm_version: "6.2.1" } }),
      verdict: ["api_reported_runtime_unverified", "ROCm/HIP signalé · offload non prouvé", "neutral"],
      driver: "detected", remediation: false, backend: "rocm", tier: "runtime_detected_hardware_unverified",
    },
    {
      name: "the same card on Windows is on the stable list",
      scan: scan({ gpu: "AMD Radeon RX 7900 XTX", vendor: "AMD", vram: 24, os: "Windows 11", probe: { source: "win32_videocontroller", driver_version: "32.0.1" } }),
      verdict: ["supported_unverified", "Support documenté · à mesurer", "neutral"],
      detail: "Cette famille apparaît dans la liste ROCm Windows stable d'Ollama ; le benchmark doit confirmer l'offload.",
      driver: "detected", remediation: false, backend: "rocm", tier: "stable_on_listed_hardware",
    },
    {
      name: "a Radeon RX 580 on Windows falls to Vulkan, experimental",
      scan: scan({ gpu: "Radeon RX 580 Series", vendor: "AMD", vram: 8, os: "Windows 10", probe: { source: "win32_videocontroller", driver_version: "31.0.1" } }),
      verdict: ["experimental_unverified", "Backend expérimental · à mesurer", "warn"],
      driver: "detected", remediation: false, backend: "vulkan", tier: "experimental",
    },
    {
      name: "no GPU facts: unknown, never CPU-only",
      scan: scan(),
      verdict: ["unknown", "GPU/runtime inconnus", "warn"],
      driver: "unknown", remediation: false, backend: "cpu", tier: "stable", vendorLabel: "Inconnu", memory: "unknown",
    },
    {
      name: "Intel Arc without driver version",
      scan: scan({ gpu: "Intel Arc A770", vendor: "Intel", vram: 16, probe: { source: "lspci" } }),
      verdict: ["experimental_unverified", "Backend expérimental · à mesurer", "warn"],
      driver: "unknown", remediation: false, backend: "vulkan", tier: "experimental",
    },
  ];
  for (const c of cases) {
    const doc = assess(c.scan, { evidence: c.evidence });
    assert.deepEqual([doc.verdict.key, doc.verdict.label, doc.verdict.tone], c.verdict, c.name);
    if (c.detail) assert.equal(doc.verdict.detail, c.detail, c.name);
    assert.equal(doc.driver.status, c.driver, c.name);
    assert.equal(doc.remediation.recommended, c.remediation, c.name);
    assert.equal(doc.remediation.kind, c.remediation ? "open_official_driver_page" : "none", c.name);
    assert.equal(doc.remediation.official_url, c.remediation ? doc.driver.official_url : "", c.name);
    assert.equal(doc.remediation.reason, c.remediation ? doc.verdict.detail : "Aucune mise à jour pilote n'est imposée sans preuve suffisante.", c.name);
    assert.deepEqual([doc.backend.recommended, doc.backend.ollama_support_tier], [c.backend, c.tier], c.name);
    if (c.vendorLabel) assert.equal(doc.vendor_label, c.vendorLabel, c.name);
    if (c.memory) assert.equal(doc.memory.model, c.memory, c.name);
    // Fixed safety members whatever the machine.
    assert.equal(doc.schema, "veltrano.runtime_driver_intelligence.v1");
    assert.equal(doc.driver.automatic_install_supported, false);
    assert.equal(doc.driver.silent_elevation, false);
    assert.equal(doc.driver.installation_plan.elevation_requested_by_veltrano, false);
    assert.equal(doc.api_signal.is_runtime_proof, false);
    for (const cap of Object.values(doc.api_capabilities)) assert.equal(cap.is_runtime_proof, false);
    assert.equal(doc.memory.dedicated_vram_claimed_from_shared_memory, false);
  }
});

test("no GPU facts: no driver link, no remediation, unknown memory", () => {
  const doc = assess(scan());
  assert.equal(doc.vendor, "unknown");
  assert.equal(gpuDriverLink(scan(), MATRIX), null);
  assert.deepEqual([doc.driver.official_url, doc.driver.official_label], ["", ""]);
  assert.equal(doc.acceleration_expected, false);
  assert.deepEqual(doc.memory, {
    model: "unknown", dedicated_vram_gb: null, shared_system_memory_gb: null, estimated_model_budget_gb: null,
    dedicated_vram_claimed_from_shared_memory: false, vram_confidence: "unknown", note: "Budget GPU non déterminé.",
  });
});

test("shared memory is never dedicated VRAM", () => {
  const s = { ...scan({ gpu: "AMD Radeon 8060S", vendor: "AMD", cpu: "AMD Ryzen AI Max+ 395", vram: 0 }), unified_memory: true, ram_gb: 128 };
  const doc = assess(s, { modelMemoryGb: 48 });
  assert.deepEqual(doc.memory, {
    model: "unified", dedicated_vram_gb: null, shared_system_memory_gb: 128, estimated_model_budget_gb: 48,
    dedicated_vram_claimed_from_shared_memory: false, vram_confidence: "unknown",
    note: "La RAM partagée n'est pas déclarée comme VRAM dédiée ; seul un budget prudent de modèle est estimé.",
  });
  // Strix Halo on Linux: ROCm; on Windows: Vulkan, experimental, with the framework subset.
  assert.deepEqual([doc.family.id, doc.backend.recommended, doc.backend.ollama_support_tier], ["strix_halo", "rocm", "stable_on_listed_hardware"]);
  const win = assess({ ...s, os_name: "Windows 11" }, { modelMemoryGb: 48 });
  assert.deepEqual([win.backend.recommended, win.backend.ollama_support_tier, win.backend.framework_support_tier, win.backend.opt_in_environment],
    ["vulkan", "experimental", "supported_subset", "OLLAMA_VULKAN=1"]);
  assert.equal(win.family.memory_model, "unified");
  const dedicated = assess(scan({ gpu: "NVIDIA GeForce RTX 3060", vendor: "NVIDIA", vram: 12, probe: { vram_confidence: "nvidia_smi_memory_total" } }));
  assert.deepEqual([dedicated.memory.model, dedicated.memory.dedicated_vram_gb, dedicated.memory.estimated_model_budget_gb, dedicated.memory.vram_confidence],
    ["dedicated", 12, 12, "nvidia_smi_memory_total"]);
});

test("driver links and the Intel OEM warning", () => {
  const nvidia = gpuDriverLink(scan({ gpu: "NVIDIA GeForce RTX 3060", vendor: "NVIDIA" }), MATRIX);
  assert.deepEqual(nvidia, {
    label: "Pilote NVIDIA officiel", url: MATRIX.sources.nvidia_driver.url, source_id: "nvidia_driver", checked_at: "2026-07-11",
    automatic_install: false, explicit_consent_required: true, oem_warning: false,
  });
  const intelScan = scan({ gpu: "Intel Arc A770", vendor: "Intel", vram: 16, os: "Windows 11", probe: { source: "win32_videocontroller" } });
  const intel = gpuDriverLink(intelScan, MATRIX);
  assert.deepEqual([intel.label, intel.oem_warning], ["Pilote Intel officiel · vérifier OEM", true]);
  const doc = assess(intelScan);
  assert.equal(doc.driver.installation_plan.preflight[1], "Vérifier d'abord si le constructeur du PC fournit un pilote OEM personnalisé.");
  assert.deepEqual(doc.sources.map((s) => s.id), ["ollama_gpu", "intel_driver", "intel_oem_warning"]);
  assert.equal(gpuDriverLink(scan({ gpu: "Apple M2" }), MATRIX), null);
});

test("sources: back end, family, driver, OEM warning and WSL, de-duplicated", () => {
  const s = scan({ gpu: "NVIDIA GeForce GTX 1070", vendor: "NVIDIA", vram: 8, os: "Windows 11", probe: { driver_version: "560.1" } });
  s.runtimes.wsl = { installed: true, gpu_bridge: "available", gpu_bridge_source: "dxg" };
  const doc = assess(s);
  assert.deepEqual(doc.sources.map((x) => x.id), ["ollama_gpu", "nvidia_cuda_compat", "nvidia_architecture_matrix", "nvidia_driver", "microsoft_wsl_gpu"]);
  assert.deepEqual(doc.wsl, { installed: true, gpu_bridge: "available", gpu_bridge_source: "dxg", host_driver_required: true });
});

test("acceleration expected", () => {
  const cases = [
    [scan(), false],
    [scan({ gpu: "NVIDIA GeForce GTX 1060", vendor: "NVIDIA" }), true],
    [scan({ gpu: "Apple M1" }), true],
    [scan({ gpu: "AMD Radeon HD 7000", vendor: "AMD", vram: 0 }), false],
    [scan({ gpu: "AMD Radeon HD 7000", vendor: "AMD", vram: 2 }), true],
    [scan({ gpu: "Intel UHD Graphics", vendor: "Intel" }), false],
    [scan({ gpu: "Intel Arc B580", vendor: "Intel" }), true],
  ];
  for (const [s, expected] of cases) assert.equal(runtimeDriverAccelerationExpected(s, MATRIX), expected, s.gpu_name);
});

test("API capabilities by vendor", () => {
  const doc = assess(scan({ gpu: "AMD Radeon RX 6800", vendor: "AMD", vram: 16, probe: { source: "lspci", vulkan_version: "1.3.280" } }));
  assert.deepEqual(Object.fromEntries(Object.entries(doc.api_capabilities).map(([k, v]) => [k, [v.status, v.value, v.ollama_backend]])), {
    cuda: ["not_applicable", "", false],
    rocm_hip: ["not_detected", "", true],
    vulkan: ["loader_reported", "1.3.280", true],
    directml: ["not_applicable", "", false],
    metal: ["not_applicable", "", false],
  });
  // Without ROCm on Linux the AMD card goes to Vulkan, whose loader is reported.
  assert.deepEqual([doc.backend.recommended, doc.api_signal.status, doc.api_signal.value], ["vulkan", "reported", "1.3.280"]);
  const apple = assess(scan({ gpu: "Apple M3", os: "macOS" }));
  assert.deepEqual([apple.api_capabilities.metal.status, apple.api_capabilities.metal.value, apple.api_signal.value], ["platform_available", "macOS", "plateforme macOS"]);
  const win = assess(scan({ gpu: "NVIDIA GeForce RTX 3060", vendor: "NVIDIA", os: "Windows 11" }));
  assert.deepEqual([win.api_capabilities.directml.status, win.api_capabilities.cuda.status], ["not_probed", "not_detected"]);
});

test("the offline fallback matrix asserts nothing", () => {
  for (const matrix of [offlineRuntimeDriverMatrix(), { schema: "veltrano.runtime_driver_matrix.v1", version: "offline-fallback", sources: {}, backends: {}, vendors: {} }]) {
    const doc = assessRuntimeDriver(scan({ gpu: "NVIDIA GeForce RTX 3060", vendor: "NVIDIA", vram: 12, probe: { driver_version: "470.1" } }), { matrix, now: NOW });
    assert.equal(doc.matrix_version, "offline-fallback");
    assert.equal(doc.backend.recommended, "cpu");
    assert.deepEqual(doc.sources, []);
    assert.equal(doc.driver.status, "detected");
    assert.equal(doc.remediation.recommended, false);
    assert.equal(doc.driver.official_url, "");
  }
});

test("the assessment is built fresh and records its time", () => {
  const a = assess(scan({ gpu: "NVIDIA GeForce RTX 3060", vendor: "NVIDIA" }));
  assert.equal(a.assessed_at, "2026-07-20T10:00:00.000Z");
  assert.deepEqual(a.limitations.length, 4);
  a.limitations.push("x");
  assert.equal(assess(scan({ gpu: "NVIDIA GeForce RTX 3060", vendor: "NVIDIA" })).limitations.length, 4);
});
