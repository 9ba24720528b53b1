// Named hooks between panels. A panel registers its redraw or operation under
// a name; callers reach it by that name without importing the panel, so panels
// built later plug in without import cycles. The names form a closed table
// (app/hook-names.js): registering, asking for or calling a name outside it is
// a programming error and throws an UnknownHookError at once, before any
// catch of the caller, so a typo or a stale name cannot pass as "no panel".
// Calling a listed name that nothing has registered does nothing and returns
// undefined.
import { HOOK_NAMES } from "../app/hook-names.js";

/** @typedef {import("../types/hooks").HookName} HookName */
/** @typedef {(...args: unknown[]) => unknown} StoredHook */

export class UnknownHookError extends TypeError {
  /** @param {unknown} name */
  constructor(name) {
    super(`hook ${String(name)} is not in the hook table`);
    this.name = "UnknownHookError";
    this.hook = name;
  }
}

/** @param {unknown} error @returns {error is UnknownHookError} */
export const isUnknownHookError = (error) => error instanceof UnknownHookError;

// For the places that keep one panel's failure from stopping the others:
// everything is swallowed there except a name outside the table.
/** @param {unknown} error */
export function rethrowUnknownHook(error) {
  if (isUnknownHookError(error)) throw error;
}

/** @param {readonly string[]} names */
export function createRegistry(names) {
  /** @type {Set<unknown>} */
  const allowed = new Set(names);
  /** @type {Map<string, StoredHook>} */
  const entries = new Map();
  /** @param {unknown} name @returns {string} */
  const known = (name) => {
    if (typeof name !== "string" || !allowed.has(name)) throw new UnknownHookError(name);
    return name;
  };
  return {
    /**
     * @template {HookName} N
     * @param {N} name
     * @param {import("../types/hooks").HookFunction<N>} fn
     * @returns {() => void}
     */
    register(name, fn) {
      known(name);
      if (typeof fn !== "function") throw new TypeError(`hook ${name} must be a function`);
      entries.set(name, /** @type {StoredHook} */ (fn));
      return () => {
        if (entries.get(name) === fn) entries.delete(name);
      };
    },
    /** @param {HookName} name */
    has(name) {
      return entries.has(known(name));
    },
    /**
     * @template {HookName} N
     * @param {N} name
     * @param {import("../types/hooks").HookArgs<N>} args
     * @returns {import("../types/hooks").HookReturn<N>}
     */
    call(name, ...args) {
      const fn = entries.get(known(name));
      return /** @type {import("../types/hooks").HookReturn<N>} */ (fn ? fn(...args) : undefined);
    },
    // Runs several hooks in order; one hook that throws does not stop the
    // others, but a name outside the table does (it is checked first).
    /**
     * @param {readonly HookName[]} names
     * @param {unknown[]} args
     * @returns {Array<{ name: HookName, error: unknown }>}
     */
    callEach(names, ...args) {
      for (const name of names) known(name);
      const errors = [];
      for (const name of names) {
        try {
          const fn = entries.get(name);
          const result = fn ? fn(...args) : undefined;
          const pending = /** @type {{ catch?: unknown }} */ (result);
          if (pending && typeof pending.catch === "function") pending.catch(rethrowUnknownHook);
        } catch (error) {
          rethrowUnknownHook(error);
          errors.push({ name, error });
        }
      }
      return errors;
    },
    /** @returns {HookName[]} */
    names() {
      return /** @type {HookName[]} */ ([...entries.keys()]);
    },
    // Every name of the table, registered or not.
    tableNames() {
      return [...allowed];
    },
  };
}

// The page's own hook table.
export const hooks = createRegistry(HOOK_NAMES);
