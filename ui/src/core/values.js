// The page's small readers of values that may be absent or of another shape
// (a stored record, a native answer, a hook's answer before its panel is
// built). None of them throws, whatever it is given. They keep the types of
// what they read: `obj(document)` of a typed document is that document (its
// members optional when the document may be absent), of an untyped JSON value
// a JsonObject whose members are `unknown` until narrowed.

/** @typedef {import("../types/values").JsonObject} JsonObject */

/**
 * A plain object (not null, not an array).
 * @param {unknown} value
 * @returns {value is JsonObject}
 */
export function isObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/**
 * The value when it is a plain object, else {}.
 * @template T
 * @param {T} value
 * @returns {import("../types/values").ObjectOf<T>}
 */
export function obj(value) {
  return /** @type {import("../types/values").ObjectOf<T>} */ (/** @type {unknown} */ (isObject(value) ? value : {}));
}

/**
 * The value when it is a plain object, else null.
 * @template T
 * @param {T} value
 * @returns {import("../types/values").ObjectOrNull<T>}
 */
export function objectOrNull(value) {
  return /** @type {import("../types/values").ObjectOrNull<T>} */ (/** @type {unknown} */ (isObject(value) ? value : null));
}

/**
 * The value when it is an array, else [].
 * @template T
 * @param {T} value
 * @returns {import("../types/values").ListOf<T>}
 */
export function list(value) {
  return /** @type {import("../types/values").ListOf<T>} */ (/** @type {unknown} */ (Array.isArray(value) ? value : []));
}

/**
 * The value as text: "" for null and undefined, else String(value).
 * @param {unknown} value
 * @returns {string}
 */
export function text(value) {
  return value === null || value === undefined ? "" : String(value);
}

/**
 * The value as trimmed text: "" for null and undefined.
 * @param {unknown} value
 * @returns {string}
 */
export function trimmedText(value) {
  return text(value).trim();
}

/**
 * The value when it is a string, else "".
 * @param {unknown} value
 * @returns {string}
 */
export function str(value) {
  return typeof value === "string" ? value : "";
}

/**
 * The value trimmed when it is a string, else "".
 * @param {unknown} value
 * @returns {string}
 */
export function trimmedStr(value) {
  return typeof value === "string" ? value.trim() : "";
}

/**
 * The value when it is a non-empty string, else the fallback.
 * @template {string} [F=""]
 * @param {unknown} value
 * @param {F} [fallback]
 * @returns {string | F}
 */
export function nonEmptyStr(value, fallback = /** @type {F} */ ("")) {
  return typeof value === "string" && value !== "" ? value : fallback;
}

/**
 * A finite number.
 * @param {unknown} value
 * @returns {value is number}
 */
export function isNumber(value) {
  return typeof value === "number" && Number.isFinite(value);
}

/**
 * The value when it is a finite number, else 0.
 * @param {unknown} value
 * @returns {number}
 */
export function num(value) {
  return isNumber(value) ? value : 0;
}
