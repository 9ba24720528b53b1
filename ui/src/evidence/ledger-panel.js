// The panel "Vérifier les preuves": the local hash-chained evidence ledger
// kept by the native side (load, voluntary append of one held document,
// copy, download, reset after the web view's confirmation) and, inside it,
// the block that exports the current capability passport and the ledger as
// one Ed25519-signed proof folder and verifies such a folder read back.
// Only ledgers whose chain the native side declares valid are kept.
import { state as pageState } from "../core/state.js";
import { hooks } from "../core/registry.js";
import { escapeHtml } from "../core/escape.js";
import { HOOKS } from "../app/hook-names.js";
import { setStatus } from "../shell/status.js";
import * as platform from "../platform/platform.js";
import { capabilityPassportIsCurrent } from "../passport/panel.js";
import {
  EVIDENCE_EVENT_TYPES, EVIDENCE_SOURCE_PRIORITY, EVIDENCE_APPEND_REQUEST_SCHEMA, PROOF_EXPORT_REQUEST_SCHEMA,
  PROOF_VERIFY_REQUEST_SCHEMA, evidenceEventLabel, evidenceActorLabel, evidenceLedgerAccepted, evidenceAppendAccepted,
  evidenceLedgerEntries, shortDigest, chooseEvidenceSource, proofExportReceiptIsCurrent, proofExportOutcome,
  proofVerificationAccepted, proofFileSizeAcceptable, evidenceLedgerFileName, evidenceJsonText, isEvidenceSourceType, evidenceLedgerContentRef,
} from "./rules.js";
import { evidenceSourceDocument } from "./sources.js";
import { isObject } from "../core/values.js";

/** @typedef {import("../types/values").JsonObject} JsonObject */
/**
 * The ledger and the proof folder answers the panel keeps, each only once its
 * rule accepted it.
 * @type {{ evidenceLedger: JsonObject | null, proofExportReceipt: import("../types/native").ProofExportReceipt | null, proofExportVerification: JsonObject | null }}
 */
const initial = { evidenceLedger: null, proofExportReceipt: null, proofExportVerification: null };
// The passport is the passport panel's (null until generated).
const state = /** @type {typeof pageState & typeof initial & { capabilityPassport?: unknown }} */ (Object.assign(pageState, initial));
// The ledger content the page held when the kept receipt was written.
/** @type {import("./rules.js").EvidenceLedgerContentRef | null} */
let proofExportLedgerRef = null;
const ledger = { busy: false, error: "" };
const proof = { busy: false, error: "" };

/** @param {string} id @returns {HTMLElement | null} */
const el = (id) => (typeof document !== "undefined" ? document.getElementById(id) : null);
/** @param {string} text @param {string} [cls] */
const p = (text, cls = "") => `<p${cls ? ` class="${cls}"` : ""}>${escapeHtml(text)}</p>`;
/** @param {string} text @param {string} [rest] */
const strong = (text, rest = "") => `<p><strong>${escapeHtml(text)}</strong>${rest ? ` ${escapeHtml(rest)}` : ""}</p>`;
/** @param {string} text */
const small = (text) => `<p class="evidence-small"><small>${escapeHtml(text)}</small></p>`;

/** @param {string} id @param {boolean} enabled */
function setButton(id, enabled) {
  const button = /** @type {HTMLButtonElement | null} */ (el(id));
  if (button) button.disabled = !enabled;
}

function currentPassport() {
  return state.capabilityPassport || null;
}

function passportCurrent() {
  const passport = currentPassport();
  return Boolean(passport) && capabilityPassportIsCurrent(passport) === true;
}

export function evidenceLedgerVerified() {
  return evidenceLedgerAccepted(state.evidenceLedger);
}

// Source choice: the steps whose document exists now, and the one selected.
function availableSources() {
  return EVIDENCE_SOURCE_PRIORITY.filter((type) => evidenceSourceDocument(type) !== null);
}

let wantedSource = "";

/** @returns {string | null} */
export function syncEvidenceSourceControl() {
  const select = /** @type {HTMLSelectElement | null} */ (el("evidenceLedgerSource"));
  const available = availableSources();
  const wanted = wantedSource || (select ? select.value : "");
  const choice = chooseEvidenceSource(wanted, available);
  if (select) {
    for (const option of select.options) option.disabled = !available.includes(option.value);
    select.value = choice.selected;
  }
  wantedSource = choice.selected;
  return choice.value;
}

// The setter other panels call after they accept a document.
/** @param {unknown} type */
export function setEvidenceLedgerSource(type) {
  if (!isEvidenceSourceType(type)) return;
  wantedSource = type;
  const select = /** @type {HTMLSelectElement | null} */ (el("evidenceLedgerSource"));
  if (select) select.value = type;
  renderEvidenceLedgerPanel();
}

export async function loadEvidenceLedger(silent = false) {
  if (!platform.hasBridge() || ledger.busy) return;
  ledger.busy = true;
  ledger.error = "";
  if (!silent) setStatus("Vérification Evidence Ledger...");
  renderEvidenceLedgerPanel();
  try {
    const answer = await platform.invoke("get_evidence_ledger", {});
    if (!evidenceLedgerAccepted(answer)) throw "chaîne locale non conforme";
    state.evidenceLedger = answer;
    if (!silent) setStatus(`Evidence Ledger vérifié : ${evidenceLedgerEntries(answer).length} preuve(s)`, "ok");
  } catch (error) {
    state.evidenceLedger = null;
    ledger.error = platform.errorText(error) || "Journal local illisible";
    if (!silent) setStatus(`Evidence Ledger : ${ledger.error}`, "error");
  } finally {
    ledger.busy = false;
    renderEvidenceLedgerPanel();
  }
}

export async function appendSelectedEvidence() {
  if (!platform.hasBridge() || ledger.busy) return;
  const type = syncEvidenceSourceControl();
  const document_ = type ? evidenceSourceDocument(type) : null;
  if (!type || !document_) {
    setStatus("Aucune étape disponible à enregistrer", "warn");
    return;
  }
  const label = evidenceEventLabel(type);
  ledger.busy = true;
  ledger.error = "";
  renderEvidenceLedgerPanel();
  setStatus(`Validation de la preuve : ${label}...`);
  try {
    const answer = await platform.invoke("append_evidence_entry", {
      request: { schema: EVIDENCE_APPEND_REQUEST_SCHEMA, event_type: type, source_document: document_ },
    });
    if (!evidenceAppendAccepted(answer)) throw "réponse native Evidence Ledger incomplète";
    state.evidenceLedger = answer.ledger;
    if (answer.appended === true) setStatus(`${label} ajouté au Ledger`, "ok");
    else setStatus("Cette preuve est déjà dans le Ledger", "warn");
  } catch (error) {
    ledger.error = platform.errorText(error) || "Ajout impossible";
    setStatus(`Evidence Ledger : ${ledger.error}`, "error");
  } finally {
    ledger.busy = false;
    renderEvidenceLedgerPanel();
  }
}

export async function copyEvidenceLedger() {
  if (!evidenceLedgerVerified()) return;
  try {
    await platform.copyText(evidenceJsonText(state.evidenceLedger));
    setStatus("Evidence Ledger copié", "ok");
  } catch (error) {
    setStatus(`Copie Evidence Ledger impossible : ${platform.errorText(error)}`, "error");
  }
}

export function downloadEvidenceLedger() {
  if (!evidenceLedgerVerified()) return;
  platform.downloadTextFile(evidenceLedgerFileName(state.evidenceLedger), evidenceJsonText(state.evidenceLedger), "application/json;charset=utf-8", 1000);
  setStatus("Evidence Ledger téléchargé", "ok");
}

export async function clearEvidenceLedger() {
  if (!platform.hasBridge() || ledger.busy) return;
  if (!platform.confirmDialog("Réinitialiser le journal de preuves local ? Le fichier exporté restera votre seule copie.")) return;
  ledger.busy = true;
  ledger.error = "";
  renderEvidenceLedgerPanel();
  try {
    const answer = await platform.invoke("clear_evidence_ledger", {});
    if (!evidenceLedgerAccepted(answer)) throw "réinitialisation native incomplète";
    state.evidenceLedger = answer;
    state.proofExportReceipt = null;
    setStatus("Evidence Ledger réinitialisé", "ok");
  } catch (error) {
    ledger.error = platform.errorText(error) || "Réinitialisation impossible";
    setStatus(`Evidence Ledger : ${ledger.error}`, "error");
  } finally {
    ledger.busy = false;
    renderEvidenceLedgerPanel();
  }
}

// The French date and time form; one formatter for every row (building one
// per row costs more than the rest of the row).
/** @type {Intl.DateTimeFormat | null} */
let frenchDateTime = null;
/** @param {unknown} ms */
function recordedAt(ms) {
  if (!Number.isFinite(ms)) return "date inconnue";
  const date = new Date(/** @type {number} */ (ms));
  if (Number.isNaN(date.getTime())) return "date inconnue";
  frenchDateTime ||= new Intl.DateTimeFormat("fr-FR", { year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", second: "2-digit" });
  return frenchDateTime.format(date);
}

/** @param {JsonObject} entry */
function entryRow(entry) {
  const actor = evidenceActorLabel(isObject(entry.actor) ? entry.actor.id : undefined);
  const digest = isObject(entry.integrity) ? entry.integrity.digest : undefined;
  return `<li class="evidence-entry"><strong>${escapeHtml(`${entry.sequence ?? "?"}. ${evidenceEventLabel(entry.event_type)}`)}</strong>`
    + `<span>${escapeHtml(`${actor} · ${recordedAt(entry.recorded_at_ms)}`)}</span>`
    + `<code>${escapeHtml(`SHA-256 ${shortDigest(digest, 12, 8, "absente")}`)}</code></li>`;
}

/** @param {string} badge @param {string} html */
function setLedgerView(badge, html) {
  const state_ = el("evidenceLedgerState");
  const box = el("evidenceLedgerBox");
  if (state_) state_.textContent = badge;
  if (box) box.innerHTML = html;
}

export function renderEvidenceLedgerPanel() {
  platform.nextFrame(() => renderSorvelProofExport());
  const native = platform.hasBridge();
  const selected = syncEvidenceSourceControl();
  const doc = state.evidenceLedger;
  const verified = evidenceLedgerVerified();
  const entries = evidenceLedgerEntries(doc);
  setButton("appendEvidenceBtn", native && !ledger.busy && Boolean(selected));
  setButton("refreshEvidenceLedgerBtn", native && !ledger.busy);
  setButton("copyEvidenceLedgerBtn", verified);
  setButton("downloadEvidenceLedgerBtn", verified);
  setButton("clearEvidenceLedgerBtn", native && !ledger.busy && entries.length > 0);
  if (!native) {
    setLedgerView("app native requise", p("Le journal persistant est disponible uniquement dans l'application Windows/Linux.", "empty-state"));
    return;
  }
  if (ledger.busy) {
    setLedgerView("vérification locale", p("Validation des contrats, empreintes et maillons. Aucun contenu brut n'est écrit."));
    return;
  }
  if (ledger.error) {
    setLedgerView("chaîne refusée", strong("Evidence Ledger non fiable", ledger.error));
    return;
  }
  if (!verified) {
    setLedgerView("non chargé", p("Charge le journal local avant d'ajouter une preuve.", "empty-state"));
    return;
  }
  if (entries.length === 0) {
    setLedgerView("0 preuve · chaîne valide", p(selected
      ? `${evidenceEventLabel(selected)} est disponible. L'ajout restera volontaire et ne conservera que ses métriques et empreintes.`
      : "Aucune preuve enregistrée. Observe un board, compile une Dorudevir, propose un routage ou prépare Brightfold.", "empty-state"));
    return;
  }
  const chain = isObject(doc.verification) && doc.verification.chain_valid === true ? "chaîne valide" : "chaîne invalide";
  const count = entries.length;
  const rows = entries.slice().reverse().map(entryRow).join("");
  setLedgerView(`${count} ${count > 1 ? "preuves" : "preuve"} · ${chain}`,
    `<div class="evidence-summary"><p><strong>${escapeHtml(doc.ledger_id || "Evidence Ledger")}</strong></p>`
    + p(`${count} entrée(s) vérifiée(s) · ajouts chaînés uniquement entre deux réinitialisations`)
    + p(`Aucun contenu brut · tête SHA-256 ${shortDigest(doc.head_digest, 14, 8, "aucune")}`)
    + `</div><ol class="evidence-entries">${rows}</ol>`);
}

// ---- signed proof folder ----

function receiptIsCurrent() {
  return proofExportReceiptIsCurrent(state.proofExportReceipt, {
    passport: currentPassport(), passportCurrent: passportCurrent(), ledger: state.evidenceLedger, exportedRef: proofExportLedgerRef,
  });
}

export function forgetProofExportReceipt() {
  state.proofExportReceipt = null;
  renderSorvelProofExport();
}

export async function exportSorvelProofBundle() {
  if (!platform.hasBridge() || proof.busy) return;
  if (!passportCurrent()) {
    setStatus("Génère d’abord un instantané IA à jour.", "warn");
    return;
  }
  if (!evidenceLedgerVerified()) {
    setStatus("Charge et vérifie d’abord Evidence Ledger.", "warn");
    return;
  }
  proof.busy = true;
  proof.error = "";
  state.proofExportVerification = null;
  const exportedRef = evidenceLedgerContentRef(state.evidenceLedger);
  renderSorvelProofExport();
  try {
    const receipt = await platform.invoke("export_sorvel_proof_bundle", {
      request: { schema: PROOF_EXPORT_REQUEST_SCHEMA, passport: currentPassport() },
    });
    const outcome = proofExportOutcome(receipt);
    if (outcome.kind === "error") throw outcome.error;
    if (outcome.kind === "cancelled") {
      setStatus("Export du dossier de preuve annulé. Aucun fichier créé.", "warn");
    } else {
      state.proofExportReceipt = isObject(receipt) && receipt.status === "exported" ? receipt : null;
      proofExportLedgerRef = exportedRef;
      setStatus("Dossier de preuve signé, écrit et relu localement.", "ok");
    }
  } catch (error) {
    proof.error = platform.errorText(error) || "Export du dossier de preuve impossible";
    setStatus(`Dossier de preuve : ${proof.error}`, "error");
  } finally {
    proof.busy = false;
    renderSorvelProofExport();
  }
}

/** @param {File} file @returns {Promise<string>} */
function readFileText(file) {
  if (typeof file.text === "function") return file.text();
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ? reader.error.message : "Lecture du fichier impossible");
    reader.readAsText(file);
  });
}

export async function verifySorvelProofFile() {
  const input = /** @type {HTMLInputElement | null} */ (el("verifySorvelProofInput"));
  const file = input && input.files && input.files[0];
  if (!file || !platform.hasBridge() || proof.busy) {
    if (input) input.value = "";
    return;
  }
  proof.busy = true;
  proof.error = "";
  state.proofExportVerification = null;
  renderSorvelProofExport();
  try {
    if (!proofFileSizeAcceptable(file.size)) throw "fichier absent ou supérieur à 4 Mio";
    const text = await readFileText(file);
    const parsed = JSON.parse(text);
    const answer = await platform.invoke("verify_sorvel_proof_bundle", {
      request: { schema: PROOF_VERIFY_REQUEST_SCHEMA, document: parsed },
    });
    if (!proofVerificationAccepted(answer)) throw "signature native non valide";
    state.proofExportVerification = answer;
    setStatus("Dossier de preuve intact. Signature locale Ed25519 valide.", "ok");
  } catch (error) {
    proof.error = platform.errorText(error) || "Dossier de preuve invalide";
    setStatus(`Vérification du dossier : ${proof.error}`, "error");
  } finally {
    proof.busy = false;
    if (input) input.value = "";
    renderSorvelProofExport();
  }
}

/** @param {string} badge @param {string} html */
function setProofView(badge, html) {
  const state_ = el("proofExportState");
  const box = el("proofExportBox");
  if (state_) state_.textContent = badge;
  if (box) box.innerHTML = html;
}

export function renderSorvelProofExport() {
  const native = platform.hasBridge();
  const current = passportCurrent();
  const verified = evidenceLedgerVerified();
  setButton("exportSorvelProofBtn", !proof.busy && native && current && verified);
  setButton("verifySorvelProofBtn", !proof.busy && native);
  const verification = state.proofExportVerification;
  const receipt = state.proofExportReceipt;
  if (proof.busy) {
    setProofView("vérification native", strong("Contrôle du dossier")
      + p("Le côté natif vérifie les deux chaînes, passport et Evidence Ledger, avant toute écriture ou validation."));
  } else if (proof.error) {
    setProofView("dossier refusé", strong("Preuve non valide", proof.error));
  } else if (verification) {
    setProofView("signature valide", strong("Dossier intact · Ed25519")
      + p(`${verification.ledger_entries ?? 0} entrée(s) · SHA-256 ${shortDigest(verification.document_sha256, 14, 8, "absent")}`)
      + small(`${verification.same_local_installation === true ? "clé reconnue sur cette installation" : "clé externe ou installation différente"} · identité, matériel et notarisation Veltrano non attestés.`));
  } else if (receipt && receiptIsCurrent()) {
    setProofView("export relu et signé", `<p><strong>${escapeHtml(receipt.filename || "Dossier de preuve créé")}</strong></p>`
      + p(`${receipt.ledger_entries ?? 0} entrée(s) · SHA-256 ${shortDigest(receipt.document_sha256, 14, 8, "absent")}`)
      + small("Clé privée conservée dans les données locales de l’application · aucun chemin ni réseau dans le reçu."));
  } else if (!current || !verified) {
    setProofView(!current ? "instantané requis" : "Ledger requis",
      strong(!current ? "Générez un instantané IA à jour" : "Chargez et vérifiez Evidence Ledger")
      + p("Le dossier lie le passport et le Ledger dans une seule enveloppe signée, après une confirmation système."));
  } else {
    setProofView("prêt à exporter", strong("Passport + Evidence Ledger prêts")
      + p("Signature locale Ed25519, écriture sans écrasement et relecture immédiate.")
      + small("Intégrité après export et continuité de cette installation ; aucune identité ou provenance matérielle revendiquée."));
  }
}

function fillSourceOptions() {
  const select = /** @type {HTMLSelectElement | null} */ (el("evidenceLedgerSource"));
  if (!select || select.options.length > 0) return;
  for (const { value, label } of EVIDENCE_EVENT_TYPES) {
    const option = document.createElement("option");
    option.value = value;
    option.textContent = label;
    select.appendChild(option);
  }
}

hooks.register(HOOKS.wireEvidenceLedger, () => {
  fillSourceOptions();
  el("evidenceLedgerSource")?.addEventListener("change", (event) => {
    wantedSource = /** @type {HTMLSelectElement} */ (event.currentTarget).value;
    renderEvidenceLedgerPanel();
  });
  el("appendEvidenceBtn")?.addEventListener("click", () => appendSelectedEvidence());
  el("refreshEvidenceLedgerBtn")?.addEventListener("click", () => loadEvidenceLedger(false));
  el("copyEvidenceLedgerBtn")?.addEventListener("click", () => copyEvidenceLedger());
  el("downloadEvidenceLedgerBtn")?.addEventListener("click", () => downloadEvidenceLedger());
  el("clearEvidenceLedgerBtn")?.addEventListener("click", () => clearEvidenceLedger());
  el("exportSorvelProofBtn")?.addEventListener("click", () => exportSorvelProofBundle());
  el("verifySorvelProofBtn")?.addEventListener("click", () => el("verifySorvelProofInput")?.click());
  el("verifySorvelProofInput")?.addEventListener("change", () => verifySorvelProofFile());
});

/** @param {unknown} options */
const silentOf = (options) => options === true || (options !== null && typeof options === "object" && /** @type {{ silent?: unknown }} */ (options).silent === true);

hooks.register(HOOKS.renderEvidenceLedger, () => renderEvidenceLedgerPanel());
hooks.register(HOOKS.renderEvidenceLedgerPanel, () => renderEvidenceLedgerPanel());
hooks.register(HOOKS.refreshEvidenceLedger, (options) => loadEvidenceLedger(silentOf(options)));
hooks.register(HOOKS.loadEvidenceLedger, (options) => loadEvidenceLedger(silentOf(options)));
hooks.register(HOOKS.setEvidenceLedgerSource, (type) => setEvidenceLedgerSource(type));
hooks.register(HOOKS.forgetProofExportReceipt, () => forgetProofExportReceipt());
hooks.register(HOOKS.renderProofExport, () => renderSorvelProofExport());
hooks.register(HOOKS.evidenceLedgerVerified, () => evidenceLedgerVerified());
