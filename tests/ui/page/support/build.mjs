// Builds the page the way the program's build does: each entry bundled by
// esbuild into one IIFE script, with the page, the style sheet and the images
// copied beside them. Extra entries (test-only variants of a script) can be
// bundled under another name.
import { execFileSync } from "node:child_process";
import { mkdtempSync, cpSync, mkdirSync, copyFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

export const REPO_ROOT = fileURLToPath(new URL("../../../../", import.meta.url));
export const UI_DIR = join(REPO_ROOT, "ui");

export const ENTRIES = [
  "runtime-driver-matrix", "private-workload-packs", "release-update-policy", "benchmark-proof-engine",
  "gpu-diagnostic-ui", "app", "agent-adapter-policy",
];

export function bundle(entryFile, outFile) {
  execFileSync("esbuild", [
    entryFile, "--bundle", "--format=iife", "--target=es2020", "--charset=utf8", "--log-level=warning",
    `--outfile=${outFile}`,
  ], { stdio: ["ignore", "inherit", "inherit"] });
}

// Returns the folder holding the built page. `replace` maps an output script
// name (such as "app.js") to another entry file to bundle in its place.
export function buildPage({ replace = {} } = {}) {
  const out = mkdtempSync(join(tmpdir(), "torvane-page-"));
  for (const name of ENTRIES) {
    const file = `${name}.js`;
    bundle(replace[file] || join(UI_DIR, "src", "entries", file), join(out, file));
  }
  copyFileSync(join(UI_DIR, "index.html"), join(out, "index.html"));
  copyFileSync(join(UI_DIR, "styles.css"), join(out, "styles.css"));
  mkdirSync(join(out, "assets"), { recursive: true });
  cpSync(join(UI_DIR, "assets"), join(out, "assets"), { recursive: true });
  return out;
}
