// The page's only contact with the web view's facilities: the native bridge,
// local storage, the clipboard, downloads, new windows, timers and animation
// frames. Installed once at start-up from the page's global scope; tests of the
// pure modules never need it.
import { createSingleTimer, createRepeatingTask } from "../core/timers.js";
import { sha256HexWith } from "../core/digest.js";

/** @typedef {import("../types/native").NativeAnswers} NativeAnswers */
/**
 * What a command answers: its type in the command -> answer map, else unknown.
 * @template {string} K
 * @typedef {K extends keyof NativeAnswers ? NativeAnswers[K] : unknown} NativeAnswer
 */
/** @typedef {(name: string, args: object) => unknown} InvokeFunction */
/** @typedef {(eventName: string, callback: (event: unknown) => void) => unknown} ListenFunction */
/**
 * The page's global scope as the platform uses it: the window, with the
 * bridge object the shell injects (types/globals.d.ts).
 * @typedef {typeof globalThis} PageScope
 */

/** @type {PageScope | null} */
let scope = null;
/** @type {InvokeFunction | null} */
let invokeFn = null;
/** @type {ListenFunction | null} */
let listenFn = null;

// Reads the bridge handles once. The absence of invoke is the demo mode.
/** @param {PageScope} globalScope */
export function installPlatform(globalScope) {
  scope = globalScope;
  const bridge = globalScope.__TORVANE__;
  invokeFn = bridge && typeof bridge.invoke === "function" ? /** @type {InvokeFunction} */ (bridge.invoke.bind(bridge)) : null;
  listenFn = bridge && typeof bridge.listen === "function" ? /** @type {ListenFunction} */ (bridge.listen.bind(bridge)) : null;
}

export function hasBridge() {
  return invokeFn !== null;
}

export function hasListen() {
  return listenFn !== null;
}

// The raw invoke function (for scripts that take it themselves), or null.
export function invokeHandle() {
  return invokeFn;
}

// Calls a native command. The promise rejects with the command's French
// sentence as a string.
/**
 * @template {string} K
 * @param {K} name
 * @param {object} [args]
 * @returns {Promise<NativeAnswer<K>>}
 */
export function invoke(name, args = {}) {
  if (!invokeFn) return Promise.reject("Application native requise.");
  try {
    return Promise.resolve(/** @type {NativeAnswer<K>} */ (invokeFn(name, args))).catch((error) => {
      throw errorText(error);
    });
  } catch (error) {
    return Promise.reject(errorText(error));
  }
}

/** @param {string} eventName @param {(event: unknown) => void} callback @returns {Promise<unknown>} */
export function listen(eventName, callback) {
  if (!listenFn) return Promise.reject("Écoute des événements indisponible.");
  try {
    return Promise.resolve(listenFn(eventName, callback));
  } catch (error) {
    return Promise.reject(errorText(error));
  }
}

// A rejection of the bridge is a bare string; anything else is reduced to its text.
/** @param {unknown} error @returns {string} */
export function errorText(error) {
  if (typeof error === "string") return error;
  const message = error && (typeof error === "object" || typeof error === "function") && "message" in error ? error.message : undefined;
  if (typeof message === "string") return message;
  return String(error);
}

// Local storage: failures never reach the interface.
/** @param {string} key @returns {string | null} */
export function storageGet(key) {
  try {
    return scope.localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** @param {string} key @param {string} value */
export function storageSet(key, value) {
  try {
    scope.localStorage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

/** @param {string} key */
export function storageRemove(key) {
  try {
    scope.localStorage.removeItem(key);
    return true;
  } catch {
    return false;
  }
}

// The web view's digest service, or null where the runtime has none (an
// insecure context, a stripped engine).
/** @returns {SubtleCrypto | null} */
export function subtleCrypto() {
  const subtle = scope && scope.crypto ? scope.crypto.subtle : null;
  return subtle && typeof subtle.digest === "function" ? subtle : null;
}

// SHA-256 hex of a string's UTF-8 bytes or of a value's canonical JSON;
// rejects with "SHA-256 indisponible dans ce runtime" without the service.
/** @param {unknown} value */
export function sha256Hex(value) {
  return sha256HexWith(subtleCrypto(), value);
}

/** @param {unknown} text */
export async function copyText(text) {
  const clipboard = scope.navigator && scope.navigator.clipboard;
  if (!clipboard || typeof clipboard.writeText !== "function") throw "Presse-papiers indisponible.";
  await clipboard.writeText(String(text));
}

// Offers `content` as a download named `fileName`, of the given type. The
// object address is released after `releaseAfterMs` (some exports keep it a
// moment so that a slow download start still finds it).
/** @param {string} fileName @param {unknown} content @param {string} [type] @param {number} [releaseAfterMs] */
export function downloadTextFile(fileName, content, type = "text/plain;charset=utf-8", releaseAfterMs = 0) {
  const doc = scope.document;
  const blob = new scope.Blob([String(content)], { type });
  const url = scope.URL.createObjectURL(blob);
  const link = doc.createElement("a");
  link.href = url;
  link.download = fileName;
  link.rel = "noopener";
  doc.body.appendChild(link);
  link.click();
  link.remove();
  scope.setTimeout(() => scope.URL.revokeObjectURL(url), releaseAfterMs);
}

// A new browser window without opener or referrer (demo mode only).
/** @param {string} url */
export function openWindow(url) {
  return scope.open(url, "_blank", "noopener,noreferrer");
}

/** @param {() => void} fn */
export function nextFrame(fn) {
  if (typeof scope.requestAnimationFrame === "function") return scope.requestAnimationFrame(fn);
  return scope.setTimeout(fn, 16);
}

/** @param {() => void} fn @param {number} delayMs */
export function later(fn, delayMs) {
  return scope.setTimeout(fn, delayMs);
}

/** @param {number} handle */
export function cancelLater(handle) {
  scope.clearTimeout(handle);
}

export function now() {
  return Date.now();
}

/** @type {import("../core/timers.js").Clock} */
const clock = {
  setTimeout: (fn, ms) => scope.setTimeout(fn, ms),
  clearTimeout: (handle) => scope.clearTimeout(/** @type {number} */ (handle)),
};

// The page's own interval timers, for polls that tick regardless of their calls.
export const intervalClock = {
  /** @param {() => void} fn @param {number} ms */
  setInterval: (fn, ms) => scope.setInterval(fn, ms),
  /** @param {number} handle */
  clearInterval: (handle) => scope.clearInterval(handle),
};

export function singleTimer() {
  return createSingleTimer(clock);
}

/** @param {() => unknown} fn @param {number} intervalMs */
export function repeatingTask(fn, intervalMs) {
  return createRepeatingTask(clock, fn, intervalMs);
}

/** @param {() => void} fn */
export function onPageHide(fn) {
  scope.addEventListener("pagehide", fn);
  scope.addEventListener("beforeunload", fn);
}

// The web view's blocking dialogs: a yes/no question and a typed answer
// (null when dismissed). A dialog that cannot be shown counts as a refusal.
/** @param {unknown} text */
export function confirmDialog(text) {
  try {
    return scope.confirm(String(text)) === true;
  } catch {
    return false;
  }
}

/** @param {unknown} text @param {string} [initial] @returns {string | null} */
export function promptDialog(text, initial = "") {
  try {
    const answer = scope.prompt(String(text), initial);
    return typeof answer === "string" ? answer : null;
  } catch {
    return null;
  }
}
