// Website addresses made from the text the page holds. Pure.
import { WEBSITE_ORIGIN } from "../core/constants.js";

/** @param {unknown} text */
export function isHttpUrl(text) {
  try {
    const url = new URL(String(text));
    return url.protocol === "https:" || url.protocol === "http:";
  } catch {
    return false;
  }
}

// An absolute http(s) address stays as it is; anything else is a path on the
// website. A path that does not start with "/" gets one, so that a text such
// as ".evil.example/x" can never turn the origin into another host name.
/** @param {unknown} value @param {string} [origin] @returns {string} */
export function absolutizeWebsiteUrl(value, origin = WEBSITE_ORIGIN) {
  const text = String(value ?? "").trim();
  if (/^https?:/i.test(text) && isHttpUrl(text)) return text;
  if (!text) return origin;
  return text.startsWith("/") ? origin + text : `${origin}/${text}`;
}

// Links the page handles as website pages: the origin itself, an address
// under it, or a path on it.
/** @param {unknown} value @param {string} [origin] */
export function isWebsiteAddress(value, origin = WEBSITE_ORIGIN) {
  const text = String(value ?? "").trim();
  return text === origin || text.startsWith(`${origin}/`) || text.startsWith("/");
}
