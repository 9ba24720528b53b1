// SHA-256 of a value as the page digests documents: a string as its UTF-8
// bytes, anything else as the UTF-8 bytes of its canonical JSON; 64
// lower-case hex digits. The digest service is passed in (the web view's
// `crypto.subtle`); without one the digest fails with the French sentence
// below and nothing may be attached.
import { canonicalJson } from "./canonical.js";

export const SHA256_UNAVAILABLE_TEXT = "SHA-256 indisponible dans ce runtime";

/** @param {unknown} value @returns {string} */
export function sha256Input(value) {
  return typeof value === "string" ? value : canonicalJson(value);
}

/**
 * @param {SubtleCrypto | null} subtle
 * @param {unknown} value
 * @returns {Promise<string>}
 */
export async function sha256HexWith(subtle, value) {
  if (!subtle || typeof subtle.digest !== "function") throw SHA256_UNAVAILABLE_TEXT;
  const bytes = new TextEncoder().encode(sha256Input(value));
  const digest = new Uint8Array(await subtle.digest("SHA-256", bytes));
  let hex = "";
  for (const byte of digest) hex += byte.toString(16).padStart(2, "0");
  return hex;
}
