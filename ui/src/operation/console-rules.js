// Line handling of the operation console: cleaning terminal output, progress
// keys that let one download layer update its line in place, and the bounded
// line lists. Pure.
import { OPERATION_MONITOR_LIMIT, OPERATION_CONSOLE_LIMIT } from "../core/constants.js";

const ANSI_SEQUENCE = /\x1b\[[0-?]*[ -/]*[@-~]/g;
// Terminal sequences whose escape character was lost on the way.
const ORPHAN_SEQUENCE = /\[[?0-9;][0-9;?:<>=]*[@-~]/g;
const CONTROL_CHARS = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f\ufffd\u2595\u258f]/g;

/** @param {unknown} text @returns {string} */
export function cleanOperationText(text) {
  return String(text ?? "")
    .replace(ANSI_SEQUENCE, "")
    .replace(ORPHAN_SEQUENCE, "")
    .replace(CONTROL_CHARS, "")
    .replace(/\s+/g, " ")
    .trim();
}

const PROGRESS_KINDS = new Set(["ollama", "stdout", "stderr"]);
const FIXED_PROGRESS = [
  ["pulling manifest", "ollama:pulling-manifest"],
  ["verifying sha256 digest", "ollama:verifying-sha256"],
  ["writing manifest", "ollama:writing-manifest"],
  ["removing any unused layers", "ollama:removing-unused-layers"],
];

/** @param {string} kind @param {unknown} cleanText @returns {string} */
export function operationProgressKey(kind, cleanText) {
  if (!PROGRESS_KINDS.has(kind)) return "";
  const text = String(cleanText ?? "").toLowerCase();
  for (const [prefix, key] of FIXED_PROGRESS) if (text.startsWith(prefix)) return key;
  const layer = /^pulling ([0-9a-f]{8,})/.exec(text);
  return layer ? `ollama:pulling:${layer[1]}` : "";
}

/** @param {string[]} lines @param {string} stored @param {string} tag @param {number} limit */
function insertLine(lines, stored, tag, limit) {
  const next = lines.slice();
  const index = tag ? next.findIndex((line) => line.startsWith(tag)) : -1;
  if (index >= 0) next[index] = stored;
  else next.push(stored);
  return next.length > limit ? next.slice(next.length - limit) : next;
}

// Adds one message to both line lists. Returns the new lists and what was
// added, or null when nothing is added (empty after cleaning, or a repeat of
// the previous line).
/**
 * @param {{ lastOperationLine: string, operationLines: string[], operationConsoleLines: string[] }} current
 * @param {unknown} message
 * @param {string} [kind]
 */
export function addOperationLine(current, message, kind) {
  const text = cleanOperationText(message);
  if (!text) return null;
  const line = kind ? `[${kind}] ${text}` : text;
  if (line === current.lastOperationLine) return null;
  const key = operationProgressKey(kind, text);
  const tag = key ? `[${key}]` : "";
  const stored = tag + line;
  return {
    key,
    line,
    lastOperationLine: line,
    operationLines: insertLine(current.operationLines, stored, tag, OPERATION_MONITOR_LIMIT),
    operationConsoleLines: insertLine(current.operationConsoleLines, stored, tag, OPERATION_CONSOLE_LIMIT),
  };
}

// A stored line without its progress tag.
/** @param {unknown} stored @returns {string} */
export function displayOperationLine(stored) {
  return String(stored).replace(/^\[[^\]\s]+\](?=\[[^\]]*\] )/, "");
}
