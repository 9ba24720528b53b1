// The one escaping rule for building HTML from data. Every value that comes
// from the native side, the website or the person goes through it, in text
// and in attribute positions alike.
/** @param {unknown} value @returns {string} */
export function escapeHtml(value) {
  return String(value)
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#039;");
}
