// The GPU placement panel: binds its controls, runs the controller on the
// page's clock and downloads the receipt. One instance per page.
import * as platform from "../platform/platform.js";
import { createGpuDiagnosticController } from "./controller.js";
import { gpuElements, drawGpuDiagnostic } from "./view.js";
import { GPU_DIAGNOSTIC_FILE_NAME, gpuReceiptJson } from "./rules.js";

// The temporary address of the downloaded file is released after this delay.
const DOWNLOAD_RELEASE_MS = 1000;

const pageClock = {
  now: () => platform.now(),
  /** @param {() => void} fn @param {number} ms */
  setTimeout: (fn, ms) => platform.later(fn, ms),
  /** @param {unknown} handle */
  clearTimeout: (handle) => platform.cancelLater(/** @type {number} */ (handle)),
};

// create(invoke, onChange); an options object {invoke, onChange} is read the
// same way.
/**
 * @typedef {(name: string, args: object) => unknown} GpuInvoke
 * @param {GpuInvoke | null | { invoke?: GpuInvoke | null, onChange?: () => void }} invokeOrOptions
 * @param {(() => void) | undefined} [onChangeArg]
 * @param {Document} [doc]
 */
export function createGpuDiagnosticPanel(invokeOrOptions, onChangeArg, doc = globalThis.document) {
  const options = invokeOrOptions && typeof invokeOrOptions === "object" ? invokeOrOptions : { invoke: invokeOrOptions, onChange: onChangeArg };
  const invoke = typeof options.invoke === "function" ? options.invoke : null;
  const onChange = typeof options.onChange === "function" ? options.onChange : () => {};
  const els = gpuElements(doc);
  const controller = createGpuDiagnosticController({
    invoke,
    onChange,
    clock: pageClock,
    draw: (view) => drawGpuDiagnostic(els, view),
  });

  els.gpuDiagnosticStart?.addEventListener("click", () => controller.start());
  els.gpuDiagnosticCancel?.addEventListener("click", () => controller.cancel());
  els.gpuDiagnosticRuntime?.addEventListener("change", (event) => controller.setRuntime(/** @type {HTMLSelectElement} */ (event.currentTarget).value));
  els.gpuDiagnosticModel?.addEventListener("change", (event) => controller.setModel(/** @type {HTMLSelectElement} */ (event.currentTarget).value));
  els.gpuDiagnosticSave?.addEventListener("click", () => {
    const receipt = controller.snapshot();
    if (!receipt) return;
    platform.downloadTextFile(GPU_DIAGNOSTIC_FILE_NAME, gpuReceiptJson(receipt), "application/json;charset=utf-8", DOWNLOAD_RELEASE_MS);
  });

  return Object.freeze({
    snapshot: () => controller.snapshot(),
    /** @param {unknown} installedModels */
    reset: (installedModels) => controller.reset(installedModels),
  });
}
