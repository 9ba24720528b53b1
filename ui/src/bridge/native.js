// The two forms every native operation takes: a read with demo data, or an
// action on the machine that is refused without the native application.
import * as platform from "../platform/platform.js";
import { setStatus } from "../shell/status.js";
import { absolutizeWebsiteUrl, isHttpUrl } from "./link-rules.js";

export const NATIVE_REQUIRED_TEXT = "Application native requise pour cette action.";

// Calls the command with the bridge; without it answers with the demo data
// (a function, so each call gets a fresh copy).
/**
 * @template {string} K
 * @param {K} name
 * @param {object} args
 * @param {import("../platform/platform.js").NativeAnswer<K> | (() => import("../platform/platform.js").NativeAnswer<K>)} demo
 * @returns {Promise<import("../platform/platform.js").NativeAnswer<K>>}
 */
export function callOrDemo(name, args, demo) {
  if (platform.hasBridge()) return platform.invoke(name, args);
  try {
    const answer = typeof demo === "function" ? /** @type {() => unknown} */ (demo)() : demo;
    return Promise.resolve(/** @type {import("../platform/platform.js").NativeAnswer<K>} */ (answer));
  } catch (error) {
    return Promise.reject(platform.errorText(error));
  }
}

// Guard of machine-acting operations: true with the bridge; otherwise a
// warning and false, and the caller returns without touching stored state.
/** @param {string} [message] */
export function requireNative(message = NATIVE_REQUIRED_TEXT) {
  if (platform.hasBridge()) return true;
  setStatus(message, "warn");
  return false;
}

// Opens a website page in the system browser (native allow-list), or in a new
// browser window without opener in demo mode. Returns the absolute address.
/** @param {unknown} url @returns {Promise<string>} */
export async function openVeltranoUrl(url) {
  const absolute = absolutizeWebsiteUrl(url);
  await openExternal(absolute);
  return absolute;
}

// Any outside address: the native side decides what it opens; demo mode only
// opens http(s) addresses.
/** @param {unknown} url @returns {Promise<string>} */
export async function openExternal(url) {
  const address = String(url ?? "").trim();
  if (platform.hasBridge()) {
    await platform.invoke("open_external_url", { url: address });
    return address;
  }
  if (!isHttpUrl(address)) throw "URL externe refusee.";
  platform.openWindow(address);
  return address;
}
