// Tones of panel status badges and the summary of the Brightfold execution
// steps, computed from the texts shown. Pure.

const ERROR_WORDS = ["échec", "erreur", "incompatible", "indisponible", "bloqué"];
const ACTION_WORDS = [
  "requis", "à lancer", "à relancer", "à mesurer", "à essayer", "à générer", "à installer",
  "à préparer", "non ", "aucun", "inactive", "préparation",
];
const READY_WORDS = [
  "prêt", "connecté", "installé", "mesuré", "actif", "réussi", "validé", "preuve obtenue",
  "rapport prêt", "profil prêt", "calculé",
];

/** @param {unknown} text */
const lower = (text) => String(text ?? "").trim().toLocaleLowerCase("fr");
/** @param {string} text @param {readonly string[]} words */
const containsAny = (text, words) => words.some((word) => text.includes(word));

// "neutral", "error", "action" or "ready"; an error word wins over everything.
/** @param {unknown} text @returns {"neutral" | "error" | "action" | "ready"} */
export function panelStatusTone(text) {
  const value = lower(text);
  if (!value) return "neutral";
  if (containsAny(value, ERROR_WORDS)) return "error";
  if (containsAny(value, ACTION_WORDS) || value === "0" || value.startsWith("0 ")) return "action";
  if (containsAny(value, READY_WORDS) || /^\d+\/100$/.test(value)) return "ready";
  return "neutral";
}

// Badges of the six Brightfold execution steps, in their order.
export const BRIGHTFOLD_STEP_BADGE_IDS = Object.freeze([
  "brightfoldVaultState", "brightfoldSandboxState", "brightfoldIsolationState",
  "brightfoldRuntimeState", "brightfoldRunnerState", "brightfoldCandidateState",
]);

const STEP_ERROR = ["refusé", "erreur", "indisponible", "ancien"];
const STEP_BUSY = ["en cours", "opération", "préparation locale", "génération locale", "génération puis holdout"];
const STEP_VERIFIED = [
  "scellée localement", "workspaces vérifiés", "canari isolé vérifié", "chromium vérifié",
  "transport isolé vérifié", "gameplay visible vérifié", "holdout vérifié",
];
const STEP_PENDING = ["requis", "à vérifier", "à tester", "installation guidée", "non vérifié", "non préparé", "non scellé"];

/**
 * @param {readonly unknown[] | null | undefined} stepTexts
 * @returns {{ text: string, tone: "error" | "action" | "ready" | "neutral" }}
 */
export function brightfoldExecutionSummary(stepTexts) {
  const states = (stepTexts || []).map((text) => String(text ?? "").toLocaleLowerCase("fr"));
  /** @param {readonly string[]} words */
  const count = (words) => states.filter((state) => containsAny(state, words)).length;
  const errors = count(STEP_ERROR);
  if (errors > 0) {
    return { text: `${errors} ${errors > 1 ? "étapes" : "étape"} à corriger`, tone: "error" };
  }
  if (count(STEP_BUSY) > 0) return { text: "opération locale en cours", tone: "action" };
  const verified = count(STEP_VERIFIED);
  const pending = count(STEP_PENDING);
  if (verified > 0 && pending > 0) {
    return { text: `${verified}/6 vérifiées · ${pending} à préparer`, tone: "action" };
  }
  if (verified > 0) return { text: `${verified}/6 étapes vérifiées`, tone: "ready" };
  return { text: "6 étapes avancées", tone: "neutral" };
}
