// Names under which panels register their operations in the hook table
// (core/registry.js). The page shell calls them at start-up, from the
// page-wide click handler and from cross-panel redraws; a name that no panel
// has registered yet is a no-op.

// Start-up rendering from local state, in this order.
export const STARTUP_RENDER_HOOKS = Object.freeze([
  "renderLocalHistory",
  "renderBenchmarkHistory",
  "renderBenchmarkContributions",
  "renderBenchmarkModelOptions",
  "renderBenchmarkPreflight",
  "renderModelAutopilot",
  "renderFlightRecorder",
  "renderPrivateMachineComparison",
  "renderAgentRuntimeDoctor",
  "renderPromptLibrary",
  "renderChatHistory",
  "renderPrivateWorkloadPanel",
  "renderLocalCapabilityBridge",
  "renderLocalActionLane",
  "renderBoardObserver",
  "renderDorudevirComposer",
  "renderCapabilityRouter",
  "renderBrightfoldVault",
  "renderBrightfoldExperiment",
  "renderBrightfoldSandbox",
  "renderBrightfoldIsolation",
  "renderBrightfoldRuntime",
  "renderBrightfoldRunner",
  "renderBrightfoldCandidate",
  "renderStackArena",
  "renderDorudevirArena",
  "renderEvidenceLedger",
  "renderPreparePanel",
  "renderImageReadiness",
  "renderImageRuntimeProbe",
  "renderImageBenchmark",
  "renderImageModelLibrary",
  "renderReadinessPanel",
  "renderPrimaryAction",
]);

// Wiring of panel controls: every hook whose name starts with this prefix is
// called once, in registration order, before the workspace is restored.
export const WIRE_HOOK_PREFIX = "wire:";

export const HOOKS = Object.freeze({
  restoreBrightfoldStack: "restoreBrightfoldStack",
  refreshAccountState: "refreshAccountState",
  loadImageModelCatalog: "loadImageModelCatalog",
  refreshBrightfoldVault: "refreshBrightfoldVault",
  refreshBrightfoldSandbox: "refreshBrightfoldSandbox",
  refreshEvidenceLedger: "refreshEvidenceLedger",
  refreshLocalCapabilityBridgeStatus: "refreshLocalCapabilityBridgeStatus",
  refreshLocalActionLaneStatus: "refreshLocalActionLaneStatus",
  refreshBenchmarkContributionStatus: "refreshBenchmarkContributionStatus",
  localCapabilityBridgeKnown: "localCapabilityBridgeKnown",
  localActionLaneKnown: "localActionLaneKnown",
  hasStoredStackRuns: "hasStoredStackRuns",
  compileStackScoreboard: "compileStackScoreboard",
  stopStackTimer: "stopStackTimer",
  stopImageDownloadPolling: "stopImageDownloadPolling",
  loadAppBuildInfo: "loadAppBuildInfo",
  loadDesktopManifest: "loadDesktopManifest",
  handlePrimaryAction: "handlePrimaryAction",
  cancelActiveInstall: "cancelActiveInstall",
  invalidateCapabilityPassport: "invalidateCapabilityPassport",
  setMemoryText: "setMemoryText",
  // Read by the model rules' context; each panel that owns the state
  // registers its reader (until then the state counts as absent).
  extractModels: "extractModels",
  modelLine: "modelLine",
  runtimeStatusLabel: "runtimeStatusLabel",
  benchmarkHistory: "benchmarkHistory",
  doctorRuntimeEvidence: "doctorRuntimeEvidence",
  runtimeDriverAccelerationExpected: "runtimeDriverAccelerationExpected",
  currentUsageProfile: "currentUsageProfile",
  recordActivationMilestone: "recordActivationMilestone",
  clearCapabilityRouterResult: "clearCapabilityRouterResult",
  // Model panels: the model sheet, the install preflight, the WSL box and the
  // GPU placement panel's reset on a new scan.
  clickModelInfo: "clickModelInfo",
  showModelInfo: "showModelInfo",
  runInstallSafetyPreflight: "runInstallSafetyPreflight",
  renderWslRuntime: "renderWslRuntime",
  resetGpuDiagnostic: "resetGpuDiagnostic",
});
