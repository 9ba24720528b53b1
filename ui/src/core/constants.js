// Fixed values shared by the page's modules.

/* global __TORVANE_WEBSITE_ORIGIN__ */
// The website origin the page builds website links from. The build can set it
// from the same build-time value the native side uses for its allow-list and
// policy (esbuild --define:__TORVANE_WEBSITE_ORIGIN__='"https://…"');
// otherwise the default below applies.
export const WEBSITE_ORIGIN = typeof __TORVANE_WEBSITE_ORIGIN__ === "string"
  ? __TORVANE_WEBSITE_ORIGIN__
  : "https://veltrano.example";

export const PRODUCT_NAME = "Veltrano Local Torvane";

// The product's download page on the maker's website (proof cards link it).
export const PRODUCT_PAGE_URL = `${WEBSITE_ORIGIN}/telecharger-scanner-ia-local`;
// How the account hints name the website.
export const WEBSITE_NAME = "Veltrano";

// Shell preferences kept in the web view's local storage (plain strings).
export const STORAGE_KEYS = Object.freeze({
  uiMode: "veltrano-local-torvane-ui-mode",
  workspaceTab: "veltrano-local-torvane-workspace-tab",
  workspaceSections: "veltrano-local-torvane-workspace-sections",
  workspaceLayoutVersion: "veltrano-local-torvane-workspace-layout-version",
});

export const WORKSPACE_LAYOUT_VERSION = "focused-workspaces-2026-07-28";

// Operation console: the live monitor keeps a short tail, the console panel more.
export const OPERATION_MONITOR_LIMIT = 40;
export const OPERATION_CONSOLE_LIMIT = 120;
export const OPERATION_MONITOR_VISIBLE_LINES = 4;

export const INSTALL_PROGRESS_EVENT = "ollama-install-progress";

// Background refreshes started at load when the native side is present.
export const CAPABILITY_BRIDGE_REFRESH_MS = 15000;
export const ACTION_LANE_REFRESH_MS = 2000;

// Highlight durations of navigation helpers.
export const FEATURE_PULSE_MS = 1800;
export const FEATURE_FOCUS_DELAY_MS = 260;
export const OPERATION_HIGHLIGHT_MS = 1800;
