// Draws the GPU placement panel's view model onto its elements (all text
// through textContent; the model list is rebuilt from option elements).
export const GPU_ELEMENT_IDS = Object.freeze([
  "gpuDiagnosticRuntime", "gpuDiagnosticModel", "gpuDiagnosticStart", "gpuDiagnosticCancel",
  "gpuDiagnosticResult", "gpuDiagnosticStatus", "gpuDiagnosticObservation", "gpuDiagnosticPercent",
  "gpuDiagnosticTime", "gpuDiagnosticNext", "gpuDiagnosticSave",
]);

/**
 * The panel's elements by id (null when absent).
 * @typedef {{
 *   gpuDiagnosticRuntime: HTMLSelectElement | null, gpuDiagnosticModel: HTMLSelectElement | null,
 *   gpuDiagnosticStart: HTMLButtonElement | null, gpuDiagnosticCancel: HTMLButtonElement | null,
 *   gpuDiagnosticResult: HTMLElement | null, gpuDiagnosticStatus: HTMLElement | null,
 *   gpuDiagnosticObservation: HTMLElement | null, gpuDiagnosticPercent: HTMLElement | null,
 *   gpuDiagnosticTime: HTMLElement | null, gpuDiagnosticNext: HTMLElement | null,
 *   gpuDiagnosticSave: HTMLButtonElement | null,
 * }} GpuElements
 */

/** @param {Document} doc @returns {GpuElements} */
export function gpuElements(doc) {
  const els = /** @type {{ [id: string]: HTMLElement | null }} */ ({});
  for (const id of GPU_ELEMENT_IDS) els[id] = doc.getElementById(id);
  return /** @type {GpuElements} */ (/** @type {unknown} */ (els));
}

/** @param {HTMLElement | null} element @param {string} value */
function setText(element, value) {
  if (element && element.textContent !== value) element.textContent = value;
}

/** @param {HTMLSelectElement | null} select @param {string[]} options @param {string} selected */
function fillModelSelect(select, options, selected) {
  if (!select) return;
  const doc = select.ownerDocument;
  const wanted = ["", ...options];
  const current = [...select.options].map((option) => option.value);
  if (current.length !== wanted.length || current.some((value, i) => value !== wanted[i])) {
    select.replaceChildren();
    const first = doc.createElement("option");
    first.value = "";
    first.textContent = "Seul modèle chargé";
    select.appendChild(first);
    for (const name of options) {
      const option = doc.createElement("option");
      option.value = name;
      option.textContent = name;
      select.appendChild(option);
    }
  }
  select.value = wanted.includes(selected) ? selected : "";
}

/** @param {GpuElements} els @param {import("./controller.js").GpuDiagnosticView} view */
export function drawGpuDiagnostic(els, view) {
  const result = els.gpuDiagnosticResult;
  if (result) {
    result.dataset.status = view.status;
    result.setAttribute("aria-busy", view.active ? "true" : "false");
  }
  setText(els.gpuDiagnosticStatus, view.title);
  setText(els.gpuDiagnosticObservation, view.observation);
  setText(els.gpuDiagnosticNext, view.next);
  setText(els.gpuDiagnosticPercent, view.percent);
  setText(els.gpuDiagnosticTime, view.time);
  if (els.gpuDiagnosticRuntime) {
    els.gpuDiagnosticRuntime.value = view.runtime;
    els.gpuDiagnosticRuntime.disabled = view.selectsDisabled;
  }
  fillModelSelect(els.gpuDiagnosticModel, view.modelOptions, view.model);
  if (els.gpuDiagnosticModel) els.gpuDiagnosticModel.disabled = view.selectsDisabled;
  if (els.gpuDiagnosticStart) els.gpuDiagnosticStart.disabled = view.startDisabled;
  if (els.gpuDiagnosticCancel) {
    els.gpuDiagnosticCancel.hidden = view.cancelHidden;
    els.gpuDiagnosticCancel.disabled = view.cancelDisabled;
  }
  if (els.gpuDiagnosticSave) els.gpuDiagnosticSave.disabled = view.saveDisabled;
}
