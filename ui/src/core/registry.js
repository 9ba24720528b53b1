// Named hooks between panels. A panel registers its redraw or operation under
// a name; callers reach it by that name without importing the panel, so panels
// built later plug in without import cycles. Calling a name that nothing has
// registered yet does nothing and returns undefined.
export function createRegistry() {
  const entries = new Map();
  return {
    register(name, fn) {
      if (typeof fn !== "function") throw new TypeError(`hook ${name} must be a function`);
      entries.set(name, fn);
      return () => {
        if (entries.get(name) === fn) entries.delete(name);
      };
    },
    has(name) {
      return entries.has(name);
    },
    call(name, ...args) {
      const fn = entries.get(name);
      return fn ? fn(...args) : undefined;
    },
    // Runs several hooks in order; one hook that throws does not stop the others.
    callEach(names, ...args) {
      const errors = [];
      for (const name of names) {
        try {
          const result = this.call(name, ...args);
          if (result && typeof result.catch === "function") result.catch(() => {});
        } catch (error) {
          errors.push({ name, error });
        }
      }
      return errors;
    },
    names() {
      return [...entries.keys()];
    },
  };
}

// The page's own hook table.
export const hooks = createRegistry();
