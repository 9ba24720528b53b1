// Follows the native progress event of model downloads, removals and runtime
// installations in the operation console.
import { INSTALL_PROGRESS_EVENT } from "../core/constants.js";
import {
  operation, appendOperationLine, renderOperationMonitor, finishOperationMonitor,
  operationStateText, modelDownloadActive,
} from "./monitor.js";
import * as platform from "../platform/platform.js";
import { obj } from "../core/values.js";

// One progress event's payload, as the native side sends it.
/** @param {unknown} value */
export function handleInstallProgressPayload(value) {
  if (!value || typeof value !== "object") return;
  const payload = obj(value);
  // Only text (or a number) is a line; anything else in `message` is ignored.
  const message = typeof payload.message === "number" ? String(payload.message) : payload.message;
  if (typeof message === "string" && message !== "") {
    const kind = typeof payload.stream === "string" && payload.stream.trim() ? payload.stream.trim() : "ollama";
    appendOperationLine(message, kind);
  }
  if (payload.done === true) {
    if (payload.success === true && modelDownloadActive()) {
      // The install itself finishes the monitor after its own check.
      renderOperationMonitor("Vérification en cours");
      return;
    }
    const ok = payload.success === true;
    operationStateText(ok ? "terminé" : "échec");
    finishOperationMonitor(ok ? "Opération terminée" : "Opération en erreur");
  }
}

export async function ensureInstallProgressListener() {
  if (operation.installProgressListening) return;
  if (!platform.hasListen()) {
    appendOperationLine("Console temps réel indisponible dans cette build. Le résultat final sera affiché quand Ollama répondra.", "alerte");
    return;
  }
  operation.installProgressListening = true;
  try {
    await platform.listen(INSTALL_PROGRESS_EVENT, (event) => handleInstallProgressPayload(event && obj(event).payload));
    appendOperationLine("Console connectée au flux Ollama.", "info");
  } catch (error) {
    operation.installProgressListening = false;
    appendOperationLine(`Impossible d'écouter le flux Ollama : ${platform.errorText(error)}`, "erreur");
  }
}
