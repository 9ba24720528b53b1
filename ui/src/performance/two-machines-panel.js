// The two-machine panel on the page: two proof cards held in memory only
// (never stored, never sent), the owner declaration, the comparison and its
// Markdown.
import { hooks, rethrowUnknownHook } from "../core/registry.js";
import { HOOKS } from "../app/hook-names.js";
import * as platform from "../platform/platform.js";
import { setStatus } from "../shell/status.js";
import { proofEngine } from "../benchmark/store.js";
import {
  validatePrivateMachineProofCard, parsePrivateMachineCardFile, privateMachineComparisonView, privateMachineComparisonMarkdown,
} from "./two-machines.js";

let els = /** @type {import("../types/hooks").PageElements} */ ({});
/** @param {string} id @returns {HTMLElement | null} */
const el = (id) => els[id] || (typeof document !== "undefined" ? document.getElementById(id) : null);
/** The file inputs, the owner check box and the buttons of the panel. @param {string} id */
const field = (id) => /** @type {HTMLInputElement | null} */ (el(id));

/** @type {import("./two-machines.js").PrivateMachineMemory} */
const memory = { cards: { a: null, b: null }, integrity: { a: false, b: false }, ownerConfirmed: false, result: null };

/** @param {unknown} slot @returns {"a" | "b"} */
const slotName = (slot) => (slot === "b" ? "b" : "a");
/** @param {unknown} slot */
const slotLetter = (slot) => (slot === "b" ? "B" : "A");

export function renderPrivateMachineComparison() {
  const view = privateMachineComparisonView(memory);
  const label = el("privateMachineComparisonState");
  if (label) label.textContent = view.state;
  for (const slot of /** @type {const} */ (["a", "b"])) {
    const box = el(`privateMachineCard${slotLetter(slot)}Slot`);
    if (box) {
      box.className = view.slots[slot].className;
      box.innerHTML = view.slots[slot].html;
    }
  }
  const consent = field("privateMachineOwnerConsent");
  if (consent) {
    consent.disabled = !view.consentEnabled;
    consent.checked = view.consentChecked;
  }
  const compare = field("comparePrivateMachinesBtn");
  if (compare) compare.disabled = !view.compareEnabled;
  const copy = field("copyPrivateMachineComparisonBtn");
  if (copy) copy.disabled = !view.copyEnabled;
  const reset = field("resetPrivateMachineComparisonBtn");
  if (reset) reset.disabled = !view.resetEnabled;
  const box = el("privateMachineComparisonBox");
  if (box) box.innerHTML = view.boxHtml;
  return view;
}

/** @param {unknown} slot @param {import("../types/values").JsonObject} card */
export function setPrivateMachineComparisonCard(slot, card) {
  const key = slotName(slot);
  memory.cards[key] = card;
  memory.integrity[key] = true;
  memory.ownerConfirmed = false;
  memory.result = null;
  renderPrivateMachineComparison();
}

/** @param {unknown} card @param {unknown} slot */
export function validatePrivateMachineCard(card, slot) {
  return validatePrivateMachineProofCard(card, slotName(slot), (value) => platform.sha256Hex(value));
}

// Throws the reason; the slot changes only once the card passed every check.
/** @param {unknown} slot @param {File} file */
export async function importPrivateMachineComparisonCard(slot, file) {
  const parsed = await parsePrivateMachineCardFile(file);
  const card = await validatePrivateMachineCard(parsed, slot);
  setPrivateMachineComparisonCard(slot, card);
  return card;
}

/** @param {string} slot @param {HTMLInputElement | null} input */
async function fileChosen(slot, input) {
  const file = input && input.files ? input.files[0] : null;
  try {
    if (!file) return;
    await importPrivateMachineComparisonCard(slot, file);
    setStatus(`Carte ${slotLetter(slot)} vérifiée et chargée en mémoire`, "ok");
  } catch (error) {
    setStatus(`Import refusé : ${platform.errorText(error)}`, "warn");
  } finally {
    if (input) input.value = "";
  }
}

export async function useCurrentProofCardForPrivateComparison() {
  try {
    const card = await hooks.call(HOOKS.finalizedProofCard);
    if (!card) throw "carte de preuve absente";
    const checked = await validatePrivateMachineCard(card, "a");
    setPrivateMachineComparisonCard("a", checked);
    setStatus("Mesure actuelle chargée comme machine A", "ok");
    return checked;
  } catch (error) {
    rethrowUnknownHook(error);
    setStatus(`Carte actuelle indisponible : ${platform.errorText(error)}`, "warn");
    return null;
  }
}

export function comparePrivateMachines() {
  memory.result = proofEngine().comparePrivateMachineProofCards({
    card_a: memory.cards.a,
    card_b: memory.cards.b,
    integrity_a_verified: memory.integrity.a,
    integrity_b_verified: memory.integrity.b,
    owner_confirmed: memory.ownerConfirmed,
    generated_at: new Date(platform.now()).toISOString(),
  });
  renderPrivateMachineComparison();
  if (memory.result.comparable) setStatus("Écart privé calculé sur protocole identique", "ok");
  else setStatus(`Comparaison suspendue : ${memory.result.blockers.join(" · ")}`, "warn");
  return memory.result;
}

export async function copyPrivateMachineComparison() {
  if (!memory.result) return false;
  await platform.copyText(privateMachineComparisonMarkdown(memory.result));
  setStatus("Bilan privé copié", "ok");
  return true;
}

export function resetPrivateMachineComparison() {
  memory.cards = { a: null, b: null };
  memory.integrity = { a: false, b: false };
  memory.ownerConfirmed = false;
  memory.result = null;
  for (const id of ["privateMachineCardAInput", "privateMachineCardBInput"]) {
    const input = field(id);
    if (input) input.value = "";
  }
  renderPrivateMachineComparison();
  setStatus("Comparaison privée effacée de la mémoire", "ok");
}

/** @param {Promise<unknown>} promise */
const quiet = (promise) => Promise.resolve(promise).catch((error) => setStatus(platform.errorText(error), "bad"));

/** @param {import("../types/hooks").PageElements} elements */
function wirePrivateMachineComparison(elements) {
  els = elements || /** @type {import("../types/hooks").PageElements} */ ({});
  for (const slot of ["a", "b"]) {
    const input = field(`privateMachineCard${slotLetter(slot)}Input`);
    input?.addEventListener("change", () => quiet(fileChosen(slot, input)));
    el(`importMachineCard${slotLetter(slot)}Btn`)?.addEventListener("click", () => input?.click());
  }
  el("useCurrentMachineCardBtn")?.addEventListener("click", () => quiet(useCurrentProofCardForPrivateComparison()));
  el("privateMachineOwnerConsent")?.addEventListener("change", (event) => {
    memory.ownerConfirmed = /** @type {HTMLInputElement} */ (event.currentTarget).checked === true;
    memory.result = null;
    renderPrivateMachineComparison();
  });
  el("comparePrivateMachinesBtn")?.addEventListener("click", () => comparePrivateMachines());
  el("copyPrivateMachineComparisonBtn")?.addEventListener("click", () => quiet(copyPrivateMachineComparison()));
  el("resetPrivateMachineComparisonBtn")?.addEventListener("click", () => resetPrivateMachineComparison());
}

hooks.register(HOOKS.wirePrivateMachineComparison, (elements) => wirePrivateMachineComparison(elements));
hooks.register(HOOKS.renderPrivateMachineComparison, () => renderPrivateMachineComparison());
hooks.register(HOOKS.importPrivateMachineComparisonCard, (/** @type {unknown} */ slot, /** @type {File} */ file) => importPrivateMachineComparisonCard(slot, file));
