// The GPU placement panel as its own script: publishes one frozen global with
// a single operation, `create`, that the main script calls once at start-up.
import * as platform from "../platform/platform.js";
import { createGpuDiagnosticPanel } from "../gpu/panel.js";

platform.installPlatform(globalThis);

globalThis.__VELTRANO_GPU_DIAGNOSTIC__ = Object.freeze({
  /**
   * @param {Parameters<typeof createGpuDiagnosticPanel>[0]} invoke
   * @param {Parameters<typeof createGpuDiagnosticPanel>[1]} onChange
   */
  create: (invoke, onChange) => createGpuDiagnosticPanel(invoke, onChange, globalThis.document),
});
