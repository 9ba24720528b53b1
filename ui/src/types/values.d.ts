// The types of the page's value helpers (core/values.js), which read a value
// that may be absent or of another shape without throwing. Read by the type
// checker only; nothing here is bundled.

/** A JSON object whose members nobody has typed: each member read is `unknown` and must be narrowed. */
export type JsonObject = { [key: string]: unknown };

/**
 * What `obj(value)` gives for a value of type T: a value of unknown type gives
 * a `JsonObject`; a typed document that is always present gives itself; a
 * typed document that may be absent (null, undefined, or not an object) gives
 * its members as optional, since `obj` answers `{}` then.
 */
export type ObjectOf<T> = unknown extends T
  ? JsonObject
  : [Exclude<Extract<T, object>, readonly unknown[]>] extends [never]
    ? JsonObject
    : [T] extends [Exclude<Extract<T, object>, readonly unknown[]>]
      ? T
      : Partial<Exclude<Extract<T, object>, readonly unknown[]>>;

/** What `objectOrNull(value)` gives: the typed document itself, or null. */
export type ObjectOrNull<T> = unknown extends T
  ? JsonObject | null
  : [Exclude<Extract<T, object>, readonly unknown[]>] extends [never]
    ? JsonObject | null
    : Exclude<Extract<T, object>, readonly unknown[]> | null;

/** What `list(value)` gives: the typed array itself, or an empty one; `unknown[]` for a value of unknown type. */
export type ListOf<T> = unknown extends T
  ? unknown[]
  : [Extract<T, readonly unknown[]>] extends [never]
    ? unknown[]
    : Extract<T, readonly unknown[]>;
