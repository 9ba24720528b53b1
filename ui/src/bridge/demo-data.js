// Fixed answers used when the page runs without the native side. Each one has
// exactly the shape of the command's result, so it goes through the same
// rendering code. Every call returns a fresh copy; time is passed in.
import { WEBSITE_ORIGIN } from "../core/constants.js";

const DEMO_MACHINE_NAME = "NVIDIA GeForce RTX 4090 / AMD Ryzen 9 7950X 16-Core Processor";

function demoInstalledModels() {
  return [
    { model_name: "qwen3", model_tag: "0.6b", size_gb: 0.5, runtime: "ollama", quantization: "Q4_K_M" },
    { model_name: "llama3.1", model_tag: "8b", size_gb: 4.9, runtime: "ollama", quantization: "Q4_K_M" },
  ];
}

/** @returns {import("../types/native").SnapshotScan} */
export function demoScan() {
  return {
    name: DEMO_MACHINE_NAME,
    machine_key: "demo-local",
    source: "browser-demo",
    os_name: "Demo",
    os_version: "1.0",
    cpu_name: "AMD Ryzen 9 7950X 16-Core Processor",
    cpu_cores: 32,
    ram_gb: 64,
    gpu_name: "NVIDIA GeForce RTX 4090",
    gpu_vendor: "NVIDIA",
    gpu_category: "high-end",
    vram_gb: 24,
    unified_memory: false,
    storage_free_gb: 820,
    runtimes: {
      ollama: { installed: true, source: "ollama-cli", version: "0.6.2" },
      ollama_wsl: { installed: false, source: "ollama-wsl", version: null },
      // The scanner's fixed record on this platform, member for member.
      wsl: {
        default_distribution: null,
        distributions: [],
        gpu_bridge: "unknown",
        gpu_bridge_source: "",
        install_command: null,
        installed: false,
        ollama_install_command: null,
        ollama_ready: false,
        ollama_test_command: null,
        source: "wsl.exe",
        state: "not_windows",
        version: null,
      },
      llama_cpp: { installed: false, version: null },
      docker: { installed: true, version: "26.1.4" },
    },
    installed_models: demoInstalledModels(),
    raw_scan: {
      // The version of the program that made the scan, as the scanner writes it.
      app_version: "0.1.0",
      gpu_probe: {
        name: "NVIDIA GeForce RTX 4090",
        vendor: "NVIDIA",
        category: "high-end",
        vram_gb: 24,
        vram_confidence: "measured_nvidia_smi",
        source: "nvidia-smi",
        driver_version: "550.54.14",
        driver_date: /** @type {string | null} */ (null),
        driver_provider: "NVIDIA",
        pnp_device_id: /** @type {string | null} */ (null),
        cuda_version: "12.4",
        rocm_version: /** @type {string | null} */ (null),
        vulkan_version: /** @type {string | null} */ (null),
        kernel_driver: "nvidia",
        memory_used_mb: 1024,
        performance_state: "P8",
        rebar_status: "enabled",
        temperature_c: 41,
        utilization_percent: 3,
        power_draw_w: 28.5,
        power_limit_w: 450,
        pcie_link_width_current: 16,
        pcie_link_width_max: 16,
        pcie_link_gen_current: 4,
        pcie_link_gen_max: 4,
      },
      memory_probe: {
        total_gb: 64,
        module_count: 2,
        memory_type: "DDR5",
        configured_clock_mhz: 6000,
        speed_mhz: 6000,
        channel_mode: "multiple_modules_detected",
        confidence: "module_layout_only",
        source: "dmidecode",
        modules: [
          { configured_clock_mhz: 6000, manufacturer: "Demo Memory", memory_type: "DDR5", part_number: "DM5-32G6000", size_gb: 32, slot: "DIMM A2", speed_mhz: 6000 },
          { configured_clock_mhz: 6000, manufacturer: "Demo Memory", memory_type: "DDR5", part_number: "DM5-32G6000", size_gb: 32, slot: "DIMM B2", speed_mhz: 6000 },
        ],
      },
      motherboard_probe: {
        manufacturer: "Demo Boards",
        product: "X670E Demo",
        version: "1.0",
        bios_version: "1.20",
        max_memory_gb: 192,
        memory_slots: 4,
        source: "linux_sysfs_dmi+dmidecode",
      },
    },
  };
}

/** @param {string} name @param {string} params @param {string} ollama @param {number} vramQ4 @param {object} [extra] */
function demoModel(name, params, ollama, vramQ4, extra = {}) {
  return {
    name,
    params,
    ollama,
    command: `ollama run ${ollama}`,
    vram_q4: vramQ4,
    runtime_status: "ollama_available",
    status: "compatible",
    use_case: "Assistant local polyvalent",
    date_added: "2026-05-12",
    ...extra,
  };
}

export function demoCompatibility() {
  return {
    ok: true,
    compatibility: {
      score: { score: 96, label: "Excellent", summary: "Machine très à l'aise pour l'IA locale." },
      summary: "Machine très à l'aise pour l'IA locale : modèles 8B à 32B en local, GPU 24 Go.",
      catalog_version: "demo-2026.07",
      upgrade_catalog_version: "demo-upgrades-2026.07",
      catalog_count: 48,
      model_recommendations: [
        demoModel("Qwen3", "0.6B", "qwen3:0.6b", 0.6, { status: "test", use_case: "Test rapide du runtime local" }),
        demoModel("Llama 3.1", "8B", "llama3.1:8b", 5.5),
        demoModel("Qwen3", "14B", "qwen3:14b", 9.5, { use_case: "Raisonnement et rédaction" }),
        demoModel("Gemma 3", "27B", "gemma3:27b", 17, { use_case: "Analyse de documents longs" }),
        {
          name: "FLUX.1 schnell",
          params: "Image",
          kind: "image",
          vram_q4: 12,
          runtime_status: "comfyui",
          actionable_text: false,
          status: "compatible",
          use_case: "Génération d'images locale",
          date_added: "2026-04-02",
        },
        {
          name: "Whisper large v3",
          params: "Audio",
          kind: "audio",
          vram_q4: 4,
          runtime_status: "external",
          actionable_text: false,
          status: "compatible",
          use_case: "Transcription audio",
          date_added: "2026-03-18",
        },
      ],
      blocked_next: [
        {
          name: "Llama 3.1",
          params: "405B",
          ollama: "llama3.1:405b",
          vram_q4: 230,
          runtime_status: "frontier_watchlist",
          tier: "frontier",
          reason: "Demande plusieurs GPU de centre de données.",
        },
      ],
      new: [demoModel("Qwen3", "14B", "qwen3:14b", 9.5, { use_case: "Raisonnement et rédaction" })],
      upgrades: [
        {
          label: "Deuxième SSD NVMe 2 To",
          reason: "Garder plusieurs gros modèles installés sans saturer le disque système.",
          component: "storage",
          price_range_eur: "120-180 €",
          avoid: "Éviter les SSD QLC sans cache pour les modèles de plus de 20 Go.",
          guide_url: "/guides/ssd-ia-locale",
          effects: { storage_free_gb: 2820 },
        },
      ],
      buying_guides: [
        { title: "Choisir un SSD pour l'IA locale", text: "Capacité et endurance utiles.", url: "/guides/ssd-ia-locale" },
      ],
      installed_models: demoInstalledModels(),
    },
  };
}

// One measured run on the demo machine; the mode follows the request.
/**
 * @param {number} nowMs
 * @param {{ model?: string, executionMode?: string, prompt?: string }} [request]
 * @returns {import("../types/native").OllamaBenchmarkAnswer}
 */
export function demoBenchmark(nowMs, { model = "qwen3:0.6b", executionMode = "auto", prompt = "" } = {}) {
  const cpu = executionMode === "cpu";
  const elapsed = cpu ? 4200 : 1380;
  const evalCount = 96;
  const evalMs = cpu ? 3600 : 820;
  const text = "La VRAM garde le modèle près du GPU, ce qui accélère chaque token.";
  return {
    model,
    prompt: prompt || "Pourquoi la VRAM est importante pour un LLM local ?",
    elapsed_ms: elapsed,
    output_chars: [...text].length,
    estimated_tokens: evalCount,
    estimated_tokens_per_second: Math.round((evalCount / evalMs) * 10000) / 10,
    measurement_source: "ollama_api",
    measurement_note: "Mesure de démonstration : aucune exécution locale réelle.",
    total_duration_ms: elapsed,
    load_duration_ms: cpu ? 310 : 240,
    prompt_eval_count: 24,
    prompt_eval_duration_ms: cpu ? 290 : 90,
    prompt_tokens_per_second: cpu ? 82.8 : 266.7,
    eval_count: evalCount,
    eval_duration_ms: evalMs,
    success: true,
    timed_out: false,
    output_preview: text,
    output_text: text,
    output_truncated: false,
    done_reason: "stop",
    error: /** @type {string | null} */ (null),
    execution_mode: cpu ? "cpu" : "auto",
    runtime_model_size_bytes: 523000000,
    runtime_vram_bytes: cpu ? 0 : 523000000,
    runtime_gpu_offload_percent: cpu ? 0 : 100,
    runtime_processor: cpu ? "cpu" : "gpu",
    runtime_evidence_source: "ollama_api_ps",
    created_at_ms: nowMs,
  };
}

/** @param {number} nowMs @param {{ model?: string, prompt?: string }} [request] */
export function demoChat(nowMs, { model = "qwen3:0.6b", prompt = "" } = {}) {
  const answer = "Cette machine de démonstration fait tourner des modèles de 8B à 27B en local, avec une réponse fluide sur le GPU.";
  return {
    ...demoBenchmark(nowMs, { model, prompt }),
    prompt: `Réponds en français, clairement et directement.\n\n${prompt}`,
    output_preview: answer,
    output_text: answer,
    measurement_note: "Réponse de démonstration : aucun modèle local n'a été interrogé.",
  };
}

export function demoMarkdown() {
  return [
    "# Journal Lorekiln - PC démo Veltrano",
    "",
    "- Machine : NVIDIA GeForce RTX 4090, 24 Go de VRAM, 64 Go de RAM",
    "- Runtime : Ollama présent",
    "- Potentiel matériel : 96/100",
    "",
    "## Prochaines étapes",
    "",
    "1. Tester qwen3:0.6b pour valider le runtime.",
    "2. Mesurer un modèle 8B puis comparer.",
    "",
    "_Données de démonstration : installez l'application pour un journal réel._",
    "",
  ].join("\n");
}

/**
 * @param {number} nowMs
 * @returns {import("../types/native").LocalSnapshot}
 */
export function demoSnapshot(nowMs) {
  return {
    id: `snapshot-${nowMs}`,
    saved_at_ms: nowMs,
    scan: demoScan(),
    compatibility: demoCompatibility(),
    benchmark: demoBenchmark(nowMs),
  };
}

const DEMO_MACHINE_ID = 42;

export function demoSync() {
  return {
    ok: true,
    machine: { id: DEMO_MACHINE_ID, name: DEMO_MACHINE_NAME, machine_key: "demo-local" },
  };
}

export function demoShareReport() {
  const path = `/rapport/demo-${DEMO_MACHINE_ID}`;
  return { ok: true, share_url: path, absolute_url: WEBSITE_ORIGIN + path };
}

export function demoFeedback() {
  return { ok: true, feedback: { id: 7 } };
}

export function demoPairing() {
  return {
    ok: true,
    code: "DEMO-4242",
    poll_token: "demo-poll-token",
    authorize_url: `${WEBSITE_ORIGIN}/compte/desktop/autoriser?code=DEMO-4242`,
  };
}

export function demoClaim() {
  return {
    ok: true,
    desktop_token: "demo-desktop-token",
    account_url: `${WEBSITE_ORIGIN}/compte`,
    account_email: "demo@veltrano.example",
  };
}

export function demoDesktopManifest() {
  return {
    ok: true,
    current_version: "0.1.0",
    channel: "demo",
    catalog_version: "catalogue de démonstration",
    upgrade_catalog_version: "catalogue upgrades de démonstration",
    content_signals_version: "signaux de démonstration",
    download_url: `${WEBSITE_ORIGIN}/telecharger-scanner-ia-local`,
    release_feed_url: `${WEBSITE_ORIGIN}/static/downloads/local-torvane/release.json`,
    features: {
      sync_machine: true,
      share_report: true,
      lorekiln_export: true,
      obsidian_vault_export: true,
      delete_machine: true,
    },
    endpoints: { desktop_sync: "/api/desktop/sync" },
  };
}

/** @returns {import("../types/documents").ContentSignals} */
export function demoContentSignals() {
  return {
    ok: true,
    version: "demo-signals-2026.07",
    signals: {
      models: [{ key: "qwen3", label: "Qwen3", count: 3 }],
      hardware: [{ key: "rtx-4090", label: "RTX 4090 24 Go", count: 2 }],
      runtimes: [{ key: "ollama", label: "Ollama", count: 3 }],
    },
    pages_scanned: 12,
    pages_with_signals: 3,
    top_pages: [{ path: "/guides/ia-locale", title: "Débuter avec l'IA locale" }],
  };
}

export function demoDesktopUpdates() {
  return {
    ok: true,
    catalog_version: "demo-2026.07",
    upgrade_catalog_version: "demo-upgrades-2026.07",
    catalog_count: 48,
    updates: [
      {
        machine_id: DEMO_MACHINE_ID,
        name: DEMO_MACHINE_NAME,
        gpu_name: "NVIDIA GeForce RTX 4090",
        vram_gb: 24,
        ram_gb: 64,
        score: { score: 96 },
        score_after_primary_upgrade: { score: 97 },
        new_models: [demoModel("Qwen3", "14B", "qwen3:14b", 9.5)],
        primary_upgrade: { name: "Deuxième SSD NVMe 2 To" },
        unlocked_by_primary_upgrade: /** @type {ReturnType<typeof demoModel>[]} */ ([]),
        buying_guides: [{ url: "/guides/ssd-ia-locale", title: "Choisir un SSD pour l'IA locale" }],
        recommended_commands: [{ ollama: "qwen3:14b", command: "ollama run qwen3:14b" }],
      },
    ],
  };
}
