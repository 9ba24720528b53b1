// The model lifecycle as a controller over an injected page: installing a
// model (preflight, confirmation, pull with live progress, rescan), cancelling
// it, removing a model, and the runtime and WSL guidance. Everything it
// touches goes through `io`, so the whole sequence runs under a scripted
// bridge in tests.
//
// io members:
//   hasBridge(), invoke(name, args), ctx() (model context), state (page state),
//   now(), confirm(text), prompt(text), openUrl(url), copy(text),
//   runPreflight(ref), evaluatePreflight(ref, probe, ctx), keepPreflight(decision),
//   markInstalled(ref), unmarkInstalled(ref), runScan(),
//   op: {reset, line, focus, title, finish, state, cancelButtons, reveal, ensureListener},
//   status(text, kind), card(card), setModelFields(model), clearModelFields(model),
//   redraw(name) for a named panel, redrawVerdict(), renderCommands(), wslInfo()
import { HOOKS } from "../app/hook-names.js";
import { rethrowUnknownHook } from "../core/registry.js";
import {
  normalizeOllamaRef, preferredInstallRef, ollamaActionRef, isOllamaModelInstalled, isOllamaModelInstalledInScan,
} from "../models/refs.js";
import { hasUsableOllamaRuntime, ollamaRuntimeCommandLabel, ollamaRuntimePayload } from "../models/runtime-rules.js";
import { estimatedModelSizeLabel } from "../models/sizes.js";
import {
  OLLAMA_REQUIRED_TEXT, NOTHING_DOWNLOADED_TEXT, INSTALL_INCOMPLETE_TEXT, OLLAMA_DOWNLOAD_URL,
  friendlyOllamaError, resultFailureText, unmeasuredPreflightProbe, unmeasuredPreflightDecision, installConfirmationText,
  installBudgetLine, deletePromptText, postInstallButtons, demoInstallResult, demoInstallCancel,
} from "./install-rules.js";
import { obj, str, trimmedStr } from "../core/values.js";

/** @typedef {import("../types/hooks").HookName} HookName */
/** @typedef {ReturnType<typeof import("../models/context.js").modelContext>} ModelContext */
/** @typedef {ReturnType<typeof import("../models/install-preflight.js").evaluateInstallSafetyPreflight>} InstallPreflightDecision */
/** @typedef {import("./install-rules.js").ResultCard} ResultCard */
/** @typedef {{ disabled: boolean } | null | undefined} ActionButton */
/**
 * The page the controller drives (install-panel.js `pageInstallIo`; a scripted one in tests).
 * @typedef {object} InstallIo
 * @property {() => boolean} hasBridge
 * @property {<K extends string>(name: K, args: object) => Promise<import("../platform/platform.js").NativeAnswer<K>>} invoke
 * @property {() => ModelContext} ctx
 * @property {{ installingModels: { [ref: string]: boolean }, compatibility: unknown }} state the page state it reads and writes
 * @property {() => number} now
 * @property {(text: string) => boolean} confirm
 * @property {(text: string) => string | null} prompt
 * @property {(url: string) => Promise<unknown>} openUrl
 * @property {(text: string) => Promise<unknown>} copy
 * @property {(ref: string) => Promise<InstallPreflightDecision>} runPreflight
 * @property {(ref: string, probe: unknown, ctx: ModelContext) => InstallPreflightDecision} evaluatePreflight
 * @property {(decision: InstallPreflightDecision) => void} keepPreflight
 * @property {(ref: string) => void} markInstalled
 * @property {(ref: string) => void} unmarkInstalled
 * @property {() => Promise<void>} runScan
 * @property {InstallOperationIo} op
 * @property {(text: string, kind?: string) => void} status
 * @property {(card: ResultCard) => void} card
 * @property {(model: string) => void} setModelFields
 * @property {(model: string) => void} clearModelFields
 * @property {(name: HookName) => void} redraw
 * @property {() => void} redrawVerdict
 * @property {() => unknown} renderCommands
 * @property {() => { command?: string, canInstall?: boolean } | null} wslInfo
 */
/**
 * The operation console.
 * @typedef {object} InstallOperationIo
 * @property {(title: string) => void} reset
 * @property {(text: string, kind?: string) => void} line
 * @property {(title: string, details?: string[]) => void} focus
 * @property {(title: string) => void} title
 * @property {(title: string) => void} finish
 * @property {(text: string) => void} state
 * @property {(enabled: boolean, model?: string) => void} cancelButtons
 * @property {() => void} reveal
 * @property {() => Promise<unknown>} ensureListener
 */

export const INSTALL_TIMEOUT_SECONDS = 1800;
export const DELETE_TIMEOUT_SECONDS = 120;

// Panels redrawn after an install or a removal changed the runtime.
export const AFTER_CHANGE_PANELS = Object.freeze([
  HOOKS.renderPreparePanel, HOOKS.renderReadinessPanel, HOOKS.renderArenaPanel, HOOKS.renderStrategyBridgePanel,
  HOOKS.renderFieldTestPanel,
]);
export const AFTER_ACTION_PANELS = Object.freeze([HOOKS.renderFirstTestPanel, HOOKS.renderPrimaryAction]);

const errorText = (/** @type {unknown} */ error) => {
  if (typeof error === "string") return error;
  if (error && typeof obj(error).message === "string") return str(obj(error).message);
  return String(error ?? "");
};

/** @param {InstallIo} io */
export function createInstallController(io) {
  // Models whose download the person cancelled: their pull's interrupted
  // progress output is not an error explanation.
  const cancelled = new Set();

  const downloading = () => Object.keys(io.state.installingModels || {}).filter((key) => io.state.installingModels[key]);
  const clearDownload = (/** @type {string} */ model) => {
    const next = { ...(io.state.installingModels || {}) };
    delete next[model];
    io.state.installingModels = next;
  };
  const redrawAll = (/** @type {readonly HookName[]} */ names) => {
    for (const name of names) io.redraw(name);
  };

  /**
   * @param {unknown} requested the reference asked for
   * @param {ActionButton} [button]
   * @returns {Promise<string>} the outcome
   */
  async function installRecommendedModel(requested, button) {
    const raw = String(requested ?? "").trim();
    const model = preferredInstallRef(raw);
    if (!model) {
      io.status("Modèle Ollama manquant", "bad");
      return "missing";
    }
    const active = downloading();
    if (active.length) {
      const message = `${active[0]} est déjà en téléchargement. Annule ou attends la fin avant d'installer ${model}.`;
      io.op.line(message, "alerte");
      io.op.title("Téléchargement déjà en cours");
      io.status(message, "warn");
      return "busy";
    }
    // Recorded before the preflight is awaited: an install asked while it
    // runs (a double click, another install button) is refused above.
    io.state.installingModels = { ...(io.state.installingModels || {}), [model]: true };
    const pull = { started: false };
    try {
      return await preflightThenPull(model, raw, button, pull);
    } finally {
      // Stopped before the pull (no runtime, blocked, declined, failed):
      // nothing is downloading any more.
      if (!pull.started) clearDownload(model);
    }
  }

  /**
   * @param {string} model
   * @param {string} raw
   * @param {ActionButton} button
   * @param {{ started: boolean }} pull
   * @returns {Promise<string>}
   */
  async function preflightThenPull(model, raw, button, pull) {
    const ctx = io.ctx();
    const prefix = ollamaRuntimeCommandLabel(model, ctx);
    io.op.reset(`Installation Ollama demandée : ${model}`);
    if (normalizeOllamaRef(raw) !== model) io.op.line(`Référence corrigée : ${raw} -> ${model}`, "info");
    io.op.focus(`Vérification avant téléchargement : ${model}`, [
      `Runtime ciblé : ${prefix}`,
      `Taille estimée : ${estimatedModelSizeLabel(model)}`,
      "Veltrano vérifie le runtime et le volume de modèles avant tout pull.",
    ]);
    io.status(`Préflight installation ${model}...`);

    if (io.hasBridge() && ctx.scan && !hasUsableOllamaRuntime(ctx.scan)) {
      io.card({
        title: "Ollama requis", tone: "bad", lines: [OLLAMA_REQUIRED_TEXT],
        buttons: [{ label: "Installer Ollama", attrs: { "data-install-ollama": "" } }],
      });
      io.op.line(OLLAMA_REQUIRED_TEXT, "erreur");
      io.op.line("Clique sur Installer Ollama pour Windows, ou installe Ollama dans ta distribution WSL puis relance le scan.", "info");
      io.op.state("bloqué");
      io.op.finish("Ollama requis");
      io.status(OLLAMA_REQUIRED_TEXT, "bad");
      return "ollama-missing";
    }

    /** @type {InstallPreflightDecision} */
    let decision;
    try {
      decision = await io.runPreflight(model);
    } catch {
      // No native measurement: never a blocker by itself.
      const probeCtx = io.ctx();
      const evaluated = io.evaluatePreflight(model, unmeasuredPreflightProbe(model, probeCtx), probeCtx);
      decision = unmeasuredPreflightDecision(evaluated, model);
      io.keepPreflight(decision);
    }

    if (!decision.allowed) {
      const reason = decision.blockers?.[0] || "Le préflight a bloqué cette installation.";
      io.op.state("bloqué");
      io.op.finish("Installation bloquée avant téléchargement");
      io.card({ title: "Installation bloquée avant téléchargement", tone: "bad", lines: [reason, NOTHING_DOWNLOADED_TEXT] });
      io.status(reason, "bad");
      io.redraw(HOOKS.renderReadinessPanel);
      return "blocked";
    }

    if (decision.verdict === "already_installed" || decision.model_already_installed === true) {
      io.op.state("déjà installé");
      io.op.finish("Modèle déjà présent dans le runtime ciblé");
      io.setModelFields(model);
      io.card({
        title: `${model} est déjà installé`, tone: "ok",
        lines: ["Aucun téléchargement relancé. Tu peux le tester, dialoguer ou le comparer dans l'Arena."],
      });
      io.status(`${model} déjà installé`, "ok");
      io.redraw(HOOKS.renderReadinessPanel);
      return "already-installed";
    }

    if (decision.requires_confirmation && !io.confirm(installConfirmationText(model, decision))) {
      io.op.state("annulé");
      io.op.finish("Téléchargement annulé avant démarrage");
      io.status("Téléchargement annulé avant le pull Ollama", "warn");
      io.redraw(HOOKS.renderReadinessPanel);
      return "declined";
    }

    io.op.reveal();
    io.op.focus(`Téléchargement en cours : ${model}`, [
      `Commande : ${prefix} pull ${model}`,
      installBudgetLine(decision),
      "La progression apparaît ici et dans la console détaillée.",
    ]);
    try {
      await io.op.ensureListener();
    } catch (error) {
      io.op.line(`Console temps réel non initialisée : ${errorText(error)}`, "erreur");
    }

    pull.started = true;
    io.state.installingModels = { ...(io.state.installingModels || {}), [model]: true };
    cancelled.delete(model);
    io.op.cancelButtons(true, model);
    io.renderCommands();
    if (button) button.disabled = true;
    const warning = decision.warnings?.[0];
    io.card({
      title: `Téléchargement de ${model}`,
      lines: [`Taille estimée : ${estimatedModelSizeLabel(model)}.${warning ? ` ${warning}` : ""}`, "Ollama télécharge le modèle. L'app reste utilisable pendant l'opération."],
    });
    io.status(`Téléchargement ${model}...`);
    io.op.line(`Commande lancée : ${prefix} pull ${model}`, "cmd");

    let outcome = "failed";
    try {
      /** @type {unknown} */
      let result;
      try {
        result = io.hasBridge()
          ? await io.invoke("install_ollama_model", {
            request: { model, timeout_seconds: INSTALL_TIMEOUT_SECONDS, ...ollamaRuntimePayload(model, io.ctx()) },
          })
          : demoInstallResult(model, { success: true }, io.now());
      } finally {
        // The download is over: panels redrawn from here on must not show it running.
        clearDownload(model);
        io.op.cancelButtons(false);
      }
      if (result && obj(result).success === true) {
        outcome = await confirmInstalled(model);
      } else {
        const message = cancelled.has(model) ? INSTALL_INCOMPLETE_TEXT : resultFailureText(result, INSTALL_INCOMPLETE_TEXT);
        io.op.state("échec");
        io.op.line(message, "erreur");
        io.card({ title: "Installation en erreur", tone: "bad", lines: [message] });
        io.op.finish("Installation en erreur");
        io.status(`Installation ${model} incomplète`, "warn");
      }
    } catch (error) {
      rethrowUnknownHook(error);
      const message = friendlyOllamaError(errorText(error));
      io.op.state("échec");
      io.op.line(message, "erreur");
      io.op.finish("Installation en erreur");
      io.card({ title: "Installation en erreur", tone: "bad", lines: [message] });
      io.status(message, "bad");
    } finally {
      clearDownload(model);
      cancelled.delete(model);
      io.op.cancelButtons(false);
      if (io.state.compatibility) io.renderCommands();
      if (button) button.disabled = false;
      redrawAll(AFTER_ACTION_PANELS);
    }
    return outcome;
  }

  /** @param {string} model @returns {Promise<string>} */
  async function confirmInstalled(model) {
    io.op.state("vérification");
    io.op.line(`${model} téléchargé. Rescan de la machine...`, "ok");
    io.op.title("Vérification du modèle");
    io.status(`Vérification ${model}...`);
    io.setModelFields(model);
    if (!io.hasBridge()) io.markInstalled(model);
    io.card({ title: `${model} téléchargé`, lines: ["Vérification par scan local en cours..."] });
    try {
      await io.runScan();
    } catch {
      // The check below tells whether the model is there.
    }
    const ctx = io.ctx();
    const confirmed = io.hasBridge() ? isOllamaModelInstalledInScan(model, ctx) : isOllamaModelInstalled(model, ctx);
    const ref = confirmed ? ollamaActionRef(model, ctx) : model;
    io.op.state(confirmed ? "installé" : "à vérifier");
    io.op.line(confirmed ? `${model} confirmé dans Ollama.` : `${model} non confirmé par le scan. Rafraîchis Ollama ou relance le scan.`,
      confirmed ? "ok" : "alerte");
    io.op.finish(confirmed ? "Modèle installé" : "Modèle à vérifier");
    io.status(confirmed ? `${model} installé` : `${model} téléchargé, scan à vérifier`, confirmed ? "ok" : "warn");
    io.card({
      title: confirmed ? `${model} installé` : `${model} téléchargé`,
      tone: confirmed ? "ok" : "warn",
      lines: [confirmed
        ? "Prêt : teste maintenant, dialogue avec ce modèle, compare dans l'Arena ou garde-le installé."
        : "Le téléchargement est terminé, mais le scan local ne l'a pas encore confirmé."],
      buttons: postInstallButtons(ref, confirmed),
    });
    io.redrawVerdict();
    redrawAll(AFTER_CHANGE_PANELS);
    return confirmed ? "installed" : "unconfirmed";
  }

  /** @param {unknown} [requested] @returns {Promise<string>} */
  async function cancelActiveInstall(requested) {
    const source = String(requested ?? "").trim() || downloading()[0] || "";
    const model = source ? ollamaActionRef(source, io.ctx()) : "";
    if (!model) {
      io.status("Aucun téléchargement actif à annuler", "warn");
      return "none";
    }
    io.op.cancelButtons(false);
    // Marked before the answer: the pull may end before the cancel answers.
    const wasMarked = cancelled.has(model);
    cancelled.add(model);
    io.op.line(`Annulation demandée : ${model}`, "alerte");
    io.op.title("Annulation en cours");
    io.status(`Annulation ${model}...`, "warn");
    try {
      const result = obj(io.hasBridge()
        ? await io.invoke("cancel_ollama_install", { model })
        : demoInstallCancel(model, "Démo navigateur : annulation simulée.", io.now()));
      const done = result.cancelled === true;
      const message = trimmedStr(result.message) ? str(result.message) : "Annulation demandée.";
      if (!done && !wasMarked) cancelled.delete(model);
      io.op.line(message, done ? "alerte" : "erreur");
      io.op.state(done ? "annulation" : "à vérifier");
      io.op.finish(done ? "Annulation demandée" : "Annulation à vérifier");
      io.status(message, done ? "warn" : "bad");
      // A download that is still running can be cancelled again.
      if (!done && downloading().includes(model)) io.op.cancelButtons(true, model);
      return done ? "cancelled" : "not-cancelled";
    } catch (error) {
      const message = errorText(error) || "Annulation impossible";
      if (!wasMarked) cancelled.delete(model);
      io.op.line(message, "erreur");
      io.status(message, "bad");
      io.op.state("échec");
      io.op.finish("Annulation en erreur");
      if (downloading().includes(model)) io.op.cancelButtons(true, model);
      return "failed";
    }
  }

  /** @param {unknown} requested @param {ActionButton} [button] @returns {Promise<string>} */
  async function deleteInstalledModel(requested, button) {
    const model = String(requested ?? "").trim();
    if (!model) {
      io.status("Modèle Ollama manquant", "bad");
      return "missing";
    }
    const typed = io.prompt(deletePromptText(model));
    if (typed !== model) {
      io.status("Suppression annulée", "warn");
      return "declined";
    }
    const prefix = ollamaRuntimeCommandLabel(model, io.ctx());
    io.op.reset(`Suppression Ollama demandée : ${model}`);
    io.op.reveal();
    try {
      await io.op.ensureListener();
    } catch (error) {
      io.op.line(`Console temps réel non initialisée : ${errorText(error)}`, "erreur");
    }
    io.op.line(`Commande lancée : ${prefix} rm ${model}`, "cmd");
    if (button) button.disabled = true;
    io.status(`Suppression ${model}...`);
    io.op.state("suppression");
    let outcome = "failed";
    try {
      const result = io.hasBridge()
        ? await io.invoke("delete_ollama_model", {
          request: { model, timeout_seconds: DELETE_TIMEOUT_SECONDS, ...ollamaRuntimePayload(model, io.ctx()) },
        })
        : demoInstallResult(model, { success: true }, io.now());
      if (result && obj(result).success === true) {
        io.op.line(`${model} supprimé. Rescan de la machine...`, "ok");
        io.status(`${model} supprimé`, "ok");
        io.op.state("supprimé");
        io.op.finish("Modèle supprimé");
        io.unmarkInstalled(model);
        io.clearModelFields(model);
        try {
          await io.runScan();
        } catch {
          // The removal itself succeeded.
        }
        io.redrawVerdict();
        redrawAll(AFTER_CHANGE_PANELS);
        outcome = "deleted";
      } else {
        const message = resultFailureText(result, "Suppression incomplète.");
        io.op.line(message, "erreur");
        io.op.state("échec");
        io.op.finish("Suppression en erreur");
        io.status(`Suppression ${model} incomplète`, "warn");
      }
    } catch (error) {
      rethrowUnknownHook(error);
      const message = friendlyOllamaError(errorText(error));
      io.op.line(message, "erreur");
      io.op.state("échec");
      io.op.finish("Suppression en erreur");
      io.status(message, "bad");
    } finally {
      if (button) button.disabled = false;
      redrawAll(AFTER_ACTION_PANELS);
    }
    return outcome;
  }

  /** @param {ActionButton} [button] @returns {Promise<string>} */
  async function installOllamaRuntime(button) {
    io.op.reset("Installation d'Ollama demandée");
    io.op.reveal();
    io.op.focus("Installation Ollama en cours", [
      "L'app tente l'installation automatique si la plateforme le permet.",
      "Si Windows ouvre un installeur, termine l'installation puis relance le scan.",
      "Aucun fichier personnel n'est lu.",
    ]);
    try {
      await io.op.ensureListener();
    } catch (error) {
      io.op.line(`Console temps réel non initialisée : ${errorText(error)}`, "erreur");
    }
    if (button) button.disabled = true;
    io.status("Installation d'Ollama...");
    io.card({ title: "Installation d'Ollama", lines: ["L'app tente l'installation automatique sur Windows. La console affiche le déroulement."] });
    io.op.line("Tentative d'installation automatique Ollama.", "cmd");
    let outcome = "manual";
    /** @param {string} message @param {boolean} reportOpenFailure */
    const manual = async (message, reportOpenFailure) => {
      io.op.line(message, "erreur");
      io.op.line("Ouverture de la page officielle Ollama.", "info");
      io.op.state("action requise");
      io.op.finish("Installation Ollama manuelle");
      io.status("Installation Ollama manuelle requise", "warn");
      io.card({ title: "Installation Ollama manuelle", tone: "warn", lines: [message] });
      try {
        await io.openUrl(OLLAMA_DOWNLOAD_URL);
      } catch (error) {
        if (reportOpenFailure) io.op.line(`Impossible d'ouvrir la page Ollama : ${errorText(error)}`, "erreur");
      }
    };
    try {
      const result = io.hasBridge()
        ? await io.invoke("install_ollama_runtime", {})
        : demoInstallResult("ollama", { success: false, error: "Mode navigateur : installation native indisponible." }, io.now());
      if (result && obj(result).success === true) {
        const message = "Termine l'installation Ollama dans la fenêtre Windows, puis clique sur Scanner ce PC.";
        io.op.state("installeur lancé");
        io.op.line(message, "ok");
        io.op.finish("Installeur Ollama lancé");
        io.status(message, "ok");
        io.card({
          title: "Installeur Ollama lancé", tone: "ok",
          lines: ["Termine l'installation dans la fenêtre Windows, puis relance le scan dans l'app."],
          buttons: [{ label: "Relancer le scan", attrs: { "data-run-scan": "" } }],
        });
        outcome = "launched";
      } else {
        await manual(resultFailureText(result, "Installation automatique impossible."), true);
      }
    } catch (error) {
      await manual(friendlyOllamaError(errorText(error)), false);
    } finally {
      if (button) button.disabled = false;
      redrawAll([HOOKS.renderFirstTestPanel, HOOKS.renderPreparePanel, HOOKS.renderPrimaryAction]);
    }
    return outcome;
  }

  /** @param {ActionButton} [button] @returns {Promise<string>} */
  async function installWslRuntime(button) {
    const info = io.wslInfo();
    if (!info || !info.canInstall) {
      io.status("WSL ne nécessite pas d'installation depuis ce panneau", "warn");
      return "not-needed";
    }
    io.op.reset("Installation WSL demandée");
    io.op.reveal();
    io.op.focus("Installation WSL en cours", [
      "Windows peut demander une confirmation administrateur.",
      "Un redémarrage peut être nécessaire avant que la distribution Linux soit utilisable.",
      "Veltrano ne lit aucun fichier personnel.",
    ]);
    try {
      await io.op.ensureListener();
    } catch (error) {
      io.op.line(`Console temps réel non initialisée : ${errorText(error)}`, "erreur");
    }
    if (button) button.disabled = true;
    io.status("Installation WSL...");
    io.op.line(info.command || "wsl.exe --install", "cmd");
    let outcome = "failed";
    try {
      const answer = io.hasBridge()
        ? await io.invoke("install_wsl_runtime", {})
        : demoInstallResult("wsl", { success: true, output_preview: "Démo navigateur : installation WSL simulée." }, io.now());
      const result = obj(answer);
      if (answer && result.success === true) {
        const preview = trimmedStr(result.output_preview) ? str(result.output_preview) : "Installation WSL lancée.";
        io.op.line(preview, "ok");
        io.op.state("wsl");
        io.op.finish("Installation WSL lancée");
        io.status("Installation WSL lancée", "ok");
        outcome = "launched";
      } else {
        const error = trimmedStr(result.error) ? str(result.error) : "";
        const message = error || trimmedStr(result.output_preview) || "Installation WSL impossible.";
        io.op.line(message, "erreur");
        io.status(message, "bad");
        io.op.state("action requise");
        io.op.finish("Installation WSL à vérifier");
        outcome = "refused";
      }
    } catch (error) {
      const message = errorText(error) || "Installation WSL impossible";
      io.op.line(message, "erreur");
      io.status(message, "bad");
      io.op.state("échec");
      io.op.finish("Installation WSL en erreur");
    } finally {
      if (button) button.disabled = false;
      io.redraw(HOOKS.renderWslRuntime);
    }
    return outcome;
  }

  /** @returns {Promise<boolean>} */
  async function copyWslCommand() {
    const command = io.wslInfo()?.command || "";
    if (!command) {
      io.status("Commande WSL indisponible", "bad");
      return false;
    }
    try {
      await io.copy(command);
      io.status("Commande WSL copiée", "ok");
      return true;
    } catch (error) {
      io.status(errorText(error), "bad");
      return false;
    }
  }

  return { installRecommendedModel, cancelActiveInstall, deleteInstalledModel, installOllamaRuntime, installWslRuntime, copyWslCommand };
}
