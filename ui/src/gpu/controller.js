// The GPU placement check without the DOM: the installed models, the current
// receipt, the active flag and a ticket that makes the answer of an abandoned
// check inert. Drawing, the clock and the native invoke are passed in.
import {
  GPU_DIAGNOSTIC_STATUSES, GPU_DIAGNOSTIC_DEADLINE_MS, GPU_TIMEOUT_CODE, validateGpuDiagnosticAnswer, gpuFailureStatus,
  acceptedGpuModels, gpuModelOptions, gpuDiagnosticTexts, formatGpuPercent, formatGpuTime, GPU_RUNTIMES,
} from "./rules.js";

// options: invoke (the bridge's invoke function, or null without the native
// side), onChange (called on every change of the receipt), clock {now,
// setTimeout, clearTimeout}, draw (view model) → void.
/**
 * The view model the panel draws.
 * @typedef {{
 *   status: string, title: string, observation: string, next: string, percent: string, time: string,
 *   runtime: string, model: string, modelOptions: string[], active: boolean, startDisabled: boolean,
 *   selectsDisabled: boolean, cancelHidden: boolean, cancelDisabled: boolean, saveDisabled: boolean,
 * }} GpuDiagnosticView
 */
/**
 * @param {{
 *   invoke?: ((name: string, args: object) => unknown) | null,
 *   onChange?: () => void,
 *   clock: { now(): number, setTimeout(fn: () => void, ms: number): unknown, clearTimeout(handle: unknown): void },
 *   draw?: (view: GpuDiagnosticView) => void,
 * }} options
 */
export function createGpuDiagnosticController({ invoke = null, onChange = () => {}, clock, draw = () => {} }) {
  const native = typeof invoke === "function" ? invoke : null;
  /** @type {import("../types/documents").GpuModel[]} */
  let models = [];
  /** @type {import("../types/documents").GpuDiagnosticReceipt | null} */
  let receipt = null;
  let active = false;
  let ticket = 0;
  let status = "idle";
  let runtime = "native";
  let model = "";
  /** @type {unknown} */
  let deadline = null;

  const changed = () => {
    try {
      onChange();
    } catch {
      // A failing listener must not break the panel.
    }
  };

  /** @param {import("../types/documents").GpuDiagnosticReceipt | null} next */
  const setReceipt = (next, { notify = true } = {}) => {
    receipt = next;
    if (notify) changed();
  };

  const clearDeadline = () => {
    if (deadline !== null) clock.clearTimeout(deadline);
    deadline = null;
  };

  /** @returns {GpuDiagnosticView} */
  function viewModel() {
    const texts = gpuDiagnosticTexts(status);
    const options = gpuModelOptions(models, runtime);
    return {
      status: Object.prototype.hasOwnProperty.call(GPU_DIAGNOSTIC_STATUSES, status) ? status : "invalid_response",
      title: texts.title,
      observation: texts.observation,
      next: texts.next,
      percent: formatGpuPercent(receipt),
      time: formatGpuTime(receipt),
      runtime,
      model,
      modelOptions: options,
      active,
      startDisabled: active || !native,
      selectsDisabled: active,
      cancelHidden: !active,
      cancelDisabled: !active || status === "cancelling",
      saveDisabled: !receipt,
    };
  }

  /** @param {string} next */
  const render = (next) => {
    status = next;
    draw(viewModel());
  };

  function keepSelectionOffered() {
    if (model && !gpuModelOptions(models, runtime).includes(model)) model = "";
  }

  function abandon() {
    ticket += 1;
    clearDeadline();
    const wasActive = active;
    active = false;
    return wasActive;
  }

  async function start() {
    if (active || !native) return;
    ticket += 1;
    const mine = ticket;
    const request = { runtime, model };
    const hadReceipt = receipt !== null;
    receipt = null;
    if (hadReceipt) changed();
    active = true;
    render("checking");
    let outcome;
    try {
      const timeout = new Promise((_, reject) => {
        deadline = clock.setTimeout(() => reject(GPU_TIMEOUT_CODE), GPU_DIAGNOSTIC_DEADLINE_MS);
      });
      const probe = Promise.resolve().then(() => native("probe_gpu_diagnostic", { request }));
      probe.catch(() => {});
      const answer = await Promise.race([probe, timeout]);
      if (mine !== ticket) return;
      const accepted = validateGpuDiagnosticAnswer(answer, request.runtime, clock.now());
      outcome = { status: accepted ? accepted.status : "invalid_response", receipt: accepted && accepted.status !== "cancelled" ? accepted : null };
    } catch (error) {
      if (mine !== ticket) return;
      outcome = { status: gpuFailureStatus(error), receipt: null };
    } finally {
      if (mine === ticket) clearDeadline();
    }
    active = false;
    setReceipt(outcome.receipt);
    render(outcome.status);
  }

  function cancel() {
    if (!active || !native || status === "cancelling") return;
    render("cancelling");
    Promise.resolve().then(() => native("cancel_gpu_diagnostic", {})).catch(() => {});
  }

  // A new scan: stop a running check without waiting (the native side is
  // asked to stop too, so that the next check is not refused as busy), forget
  // the receipt and offer the new installed models.
  /** @param {unknown} installed */
  function reset(installed) {
    const wasActive = abandon();
    if (wasActive && native) Promise.resolve().then(() => native("cancel_gpu_diagnostic", {})).catch(() => {});
    models = acceptedGpuModels(installed);
    keepSelectionOffered();
    const hadReceipt = receipt !== null;
    receipt = null;
    if (hadReceipt || wasActive) changed();
    render("idle");
  }

  /** @param {unknown} next */
  function setRuntime(next) {
    if (active || typeof next !== "string" || !GPU_RUNTIMES.includes(/** @type {"native" | "wsl"} */ (next))) {
      draw(viewModel());
      return;
    }
    runtime = next;
    keepSelectionOffered();
    setReceipt(null);
    render("idle");
  }

  /** @param {unknown} next */
  function setModel(next) {
    const value = typeof next === "string" ? next : "";
    if (active || (value && !gpuModelOptions(models, runtime).includes(value))) {
      draw(viewModel());
      return;
    }
    model = value;
    setReceipt(null);
    render("idle");
  }

  function snapshot() {
    return receipt ? { ...receipt } : null;
  }

  render("idle");
  return Object.freeze({
    start, cancel, reset, setRuntime, setModel, snapshot,
    get status() { return status; },
    get active() { return active; },
    get ticket() { return ticket; },
  });
}
