// The page's only contact with the web view's facilities: the native bridge,
// local storage, the clipboard, downloads, new windows, timers and animation
// frames. Installed once at start-up from the page's global scope; tests of the
// pure modules never need it.
import { createSingleTimer, createRepeatingTask } from "../core/timers.js";
import { sha256HexWith } from "../core/digest.js";

let scope = null;
let invokeFn = null;
let listenFn = null;

// Reads the bridge handles once. The absence of invoke is the demo mode.
export function installPlatform(globalScope) {
  scope = globalScope;
  const bridge = globalScope.__TORVANE__;
  invokeFn = bridge && typeof bridge.invoke === "function" ? bridge.invoke.bind(bridge) : null;
  listenFn = bridge && typeof bridge.listen === "function" ? bridge.listen.bind(bridge) : null;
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
export function invoke(name, args = {}) {
  if (!invokeFn) return Promise.reject("Application native requise.");
  try {
    return Promise.resolve(invokeFn(name, args)).catch((error) => {
      throw errorText(error);
    });
  } catch (error) {
    return Promise.reject(errorText(error));
  }
}

export function listen(eventName, callback) {
  if (!listenFn) return Promise.reject("Écoute des événements indisponible.");
  try {
    return Promise.resolve(listenFn(eventName, callback));
  } catch (error) {
    return Promise.reject(errorText(error));
  }
}

// A rejection of the bridge is a bare string; anything else is reduced to its text.
export function errorText(error) {
  if (typeof error === "string") return error;
  if (error && typeof error.message === "string") return error.message;
  return String(error);
}

// Local storage: failures never reach the interface.
export function storageGet(key) {
  try {
    return scope.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function storageSet(key, value) {
  try {
    scope.localStorage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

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
export function subtleCrypto() {
  const subtle = scope && scope.crypto ? scope.crypto.subtle : null;
  return subtle && typeof subtle.digest === "function" ? subtle : null;
}

// SHA-256 hex of a string's UTF-8 bytes or of a value's canonical JSON;
// rejects with "SHA-256 indisponible dans ce runtime" without the service.
export function sha256Hex(value) {
  return sha256HexWith(subtleCrypto(), value);
}

export async function copyText(text) {
  const clipboard = scope.navigator && scope.navigator.clipboard;
  if (!clipboard || typeof clipboard.writeText !== "function") throw "Presse-papiers indisponible.";
  await clipboard.writeText(String(text));
}

// Offers `content` as a download named `fileName`, of the given type. The
// object address is released after `releaseAfterMs` (some exports keep it a
// moment so that a slow download start still finds it).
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
export function openWindow(url) {
  return scope.open(url, "_blank", "noopener,noreferrer");
}

export function nextFrame(fn) {
  if (typeof scope.requestAnimationFrame === "function") return scope.requestAnimationFrame(fn);
  return scope.setTimeout(fn, 16);
}

export function later(fn, delayMs) {
  return scope.setTimeout(fn, delayMs);
}

export function cancelLater(handle) {
  scope.clearTimeout(handle);
}

export function now() {
  return Date.now();
}

const clock = {
  setTimeout: (fn, ms) => scope.setTimeout(fn, ms),
  clearTimeout: (handle) => scope.clearTimeout(handle),
};

// The page's own interval timers, for polls that tick regardless of their calls.
export const intervalClock = {
  setInterval: (fn, ms) => scope.setInterval(fn, ms),
  clearInterval: (handle) => scope.clearInterval(handle),
};

export function singleTimer() {
  return createSingleTimer(clock);
}

export function repeatingTask(fn, intervalMs) {
  return createRepeatingTask(clock, fn, intervalMs);
}

export function onPageHide(fn) {
  scope.addEventListener("pagehide", fn);
  scope.addEventListener("beforeunload", fn);
}

// The web view's blocking dialogs: a yes/no question and a typed answer
// (null when dismissed). A dialog that cannot be shown counts as a refusal.
export function confirmDialog(text) {
  try {
    return scope.confirm(String(text)) === true;
  } catch {
    return false;
  }
}

export function promptDialog(text, initial = "") {
  try {
    const answer = scope.prompt(String(text), initial);
    return typeof answer === "string" ? answer : null;
  } catch {
    return null;
  }
}
