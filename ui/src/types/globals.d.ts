// Names the page's bundles receive from outside its modules. Read by the type
// checker only.

/** The website origin the build may define (esbuild --define); absent otherwise. */
declare const __TORVANE_WEBSITE_ORIGIN__: string | undefined;

/** The bridge the shell injects (a missing one is the demo mode). */
declare var __TORVANE__: {
  invoke?: (name: string, args: object) => unknown;
  listen?: (eventName: string, callback: (event: unknown) => void) => unknown;
} | undefined;

// The globals the page's helper scripts publish (entries/*.js) before the
// main script reads them (bridge/script-globals.js); each is its producer's
// own document.
declare var __VELTRANO_RELEASE_UPDATE_POLICY__:
  Readonly<typeof import("../release/policy.js").RELEASE_UPDATE_POLICY_FUNCTIONS> | undefined;
declare var __VELTRANO_BENCHMARK_PROOF_ENGINE__:
  ReturnType<typeof import("../proof/engine.js").createBenchmarkProofEngine> | undefined;
declare var __VELTRANO_RUNTIME_DRIVER_MATRIX__:
  ReturnType<typeof import("../drivers/matrix-data.js").runtimeDriverMatrixDocument> | undefined;
declare var __VELTRANO_PRIVATE_WORKLOAD_PACKS__:
  ReturnType<typeof import("../workload/catalog-data.js").privateWorkloadCatalogDocument> | undefined;
declare var __VELTRANO_GPU_DIAGNOSTIC__: {
  create(
    invoke: Parameters<typeof import("../gpu/panel.js").createGpuDiagnosticPanel>[0],
    onChange: Parameters<typeof import("../gpu/panel.js").createGpuDiagnosticPanel>[1],
  ): ReturnType<typeof import("../gpu/panel.js").createGpuDiagnosticPanel>;
} | undefined;
