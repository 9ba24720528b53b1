// The globals published by the page's helper scripts, read once at start-up.
// Two of them may be missing (an offline fallback of the same shape is used);
// the release policy and the proof engine are required.

/** @returns {import("../types/documents").RuntimeDriverMatrix} */
export function offlineRuntimeDriverMatrix() {
  return {
    schema: "veltrano.runtime_driver_matrix.v1",
    version: "offline-fallback",
    updated_at: "",
    review_after: "",
    policy: {
      unknown_is_not_failure: true,
      reported_api_is_not_runtime_proof: true,
      runtime_proof_source: "ollama_api_ps",
      shared_memory_is_not_dedicated_vram: true,
      driver_installation: {
        automatic_install_supported: false,
        explicit_user_consent_required: true,
        silent_elevation_forbidden: true,
        official_vendor_source_required: true,
        signature_or_hash_verification_required_before_future_automatic_install: true,
        rollback_plan_required_before_future_automatic_install: true,
      },
    },
    sources: {},
    backends: {},
    vendors: {},
  };
}

/** @returns {NonNullable<typeof globalThis.__VELTRANO_PRIVATE_WORKLOAD_PACKS__>} */
export function offlinePrivateWorkloadCatalog() {
  return {
    schema: "veltrano.private_workload_pack_catalog.v1",
    version: "offline-fallback",
    updated_at: "",
    policy: {
      local_only: true,
      cloud_upload: false,
      installed_models_only: true,
      downloads_per_run: 0,
      min_models_per_run: 2,
      max_models_per_run: 3,
      tasks_per_run: 1,
      timeout_seconds_per_model: 60,
      deterministic_checks_only: true,
      local_judgment_optional: false,
      persist_raw_custom_prompt: false,
      persist_raw_model_output: false,
      include_raw_content_in_passport: false,
    },
    response_keys: ["answer", "evidence", "action"],
    packs: [],
  };
}

// Reads the five globals from the given scope. Throws the English error of a
// missing required one, before anything of the interface is wired.
/** @param {typeof globalThis} scope */
export function readScriptGlobals(scope) {
  const releaseUpdatePolicy = scope.__VELTRANO_RELEASE_UPDATE_POLICY__;
  if (!releaseUpdatePolicy) throw new Error("Release update policy is unavailable.");
  const benchmarkProofEngine = scope.__VELTRANO_BENCHMARK_PROOF_ENGINE__;
  if (!benchmarkProofEngine) throw new Error("Benchmark proof engine is unavailable.");
  return {
    runtimeDriverMatrix: scope.__VELTRANO_RUNTIME_DRIVER_MATRIX__ || offlineRuntimeDriverMatrix(),
    privateWorkloadPacks: scope.__VELTRANO_PRIVATE_WORKLOAD_PACKS__ || offlinePrivateWorkloadCatalog(),
    releaseUpdatePolicy,
    benchmarkProofEngine,
    gpuDiagnostic: scope.__VELTRANO_GPU_DIAGNOSTIC__ || null,
  };
}
