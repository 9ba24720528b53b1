// Every pure model and runtime rule, in one import for the panels that use
// them. Each function that reads page state takes the model context as its
// last argument (see context.js: `modelContext()` builds it from the page).
export * from "./refs.js";
export * from "./format.js";
export * from "./entries.js";
export * from "./machine-rules.js";
export * from "./runtime-rules.js";
export * from "./benchmarks.js";
export * from "./sizes.js";
export * from "./recommendation.js";
export * from "./readiness.js";
export * from "./install-preflight.js";
