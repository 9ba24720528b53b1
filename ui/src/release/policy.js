// Release update policy: whether the public release may be trusted, which of
// its files suits this PC, and how the installed build compares with it.
// Pure functions only; the entry script publishes them as one frozen global.

import { obj, list } from "../core/values.js";

/** @typedef {import("../types/values").JsonObject} JsonObject */

const KEY_ID_PATTERN = /^veltrano-release-rsa3072-[0-9a-f]{16}$/;
const HEX64 = /^[0-9a-f]{64}$/;

/**
 * @param {unknown} release the release answer (native or the public feed)
 * @returns {boolean}
 */
export function releaseAuthorizationValid(release) {
  const found = obj(release).release_authorization;
  if (!found || typeof found !== "object") return false;
  const auth = obj(found);
  return auth.valid === true
    && auth.schema === "veltrano.release_authorization.v1"
    && auth.algorithm === "RSASSA-PKCS1-v1_5-SHA256"
    && auth.source === "veltrano_https_signed_manifest"
    && typeof auth.key_id === "string" && KEY_ID_PATTERN.test(auth.key_id)
    && typeof auth.spki_sha256 === "string" && HEX64.test(auth.spki_sha256)
    && typeof auth.manifest_sha256 === "string" && HEX64.test(auth.manifest_sha256)
    && typeof auth.signed_at === "string" && auth.signed_at.endsWith("Z");
}

/**
 * @param {unknown} text
 * @param {unknown} architecture
 * @returns {"" | "macos" | "windows-arm64" | "windows-x64" | "linux"}
 */
export function normalizeDesktopPlatform(text, architecture) {
  const os = String(text ?? "").toLowerCase();
  const arch = String(architecture ?? "").toLowerCase();
  if (os.includes("mac") || os.includes("darwin")) return "macos";
  if (os.includes("win")) return arch.includes("arm") || arch.includes("aarch64") ? "windows-arm64" : "windows-x64";
  if (os.includes("linux") || os.includes("ubuntu") || os.includes("debian")) return "linux";
  return "";
}

const EXTENSIONS = [".appimage", ".exe", ".msi", ".deb", ".rpm", ".dmg"];

/**
 * @param {unknown} file
 * @returns {string}
 */
export function artifactExtension(file) {
  const name = String(obj(file).name || obj(file).original_name || "").toLowerCase();
  return EXTENSIONS.find((suffix) => name.endsWith(suffix)) || "";
}

/** @type {{ [platform: string]: string[] }} */
const PREFERENCES = {
  "windows-x64": [".exe", ".msi"],
  "windows-arm64": [".exe", ".msi"],
  linux: [".appimage", ".deb", ".rpm"],
  macos: [".dmg"],
};

/**
 * The release file for a platform, as the release lists it.
 * @param {unknown} release
 * @param {string} platform
 * @returns {JsonObject | null}
 */
export function artifactForPlatform(release, platform) {
  if (!platform || platform === "unknown" || !release || typeof release !== "object") return null;
  const listed = list(obj(obj(release).downloads_by_platform)[platform]);
  /** @type {unknown[]} */
  let candidates = listed.length ? listed : null;
  if (!candidates) {
    candidates = list(obj(release).files).filter((file) => obj(file).platform === platform);
  }
  if (!candidates.length) return null;
  const preference = PREFERENCES[platform] || [];
  const rank = (/** @type {unknown} */ file) => {
    const at = preference.indexOf(artifactExtension(file));
    return at < 0 ? 99 : at;
  };
  // Array.prototype.sort is stable, so files of one rank keep their order.
  // A listed entry that is not an object reads as {} (its members absent).
  const first = [...candidates].sort((a, b) => rank(a) - rank(b))[0];
  return first ? obj(first) : null;
}

const SEMVER = /^(\d+)\.(\d+)\.(\d+)(?:[-+].*)?$/s;

/**
 * @param {unknown} a
 * @param {unknown} b
 * @returns {-1 | 0 | 1 | null}
 */
export function compareSemanticVersions(a, b) {
  const left = SEMVER.exec(String(a ?? "").trim());
  const right = SEMVER.exec(String(b ?? "").trim());
  if (!left || !right) return null;
  for (let i = 1; i <= 3; i += 1) {
    // BigInt keeps very long version numbers exact.
    const x = BigInt(left[i]);
    const y = BigInt(right[i]);
    if (x !== y) return x < y ? -1 : 1;
  }
  return 0;
}

const BUILD_ID = /^\d{6,20}$/;

/**
 * @param {unknown} a
 * @param {unknown} b
 * @returns {-1 | 0 | 1 | null}
 */
export function compareNumericBuildIds(a, b) {
  const left = String(a ?? "").trim();
  const right = String(b ?? "").trim();
  if (!BUILD_ID.test(left) || !BUILD_ID.test(right)) return null;
  const x = BigInt(left);
  const y = BigInt(right);
  return x === y ? 0 : (x < y ? -1 : 1);
}

const LOCAL_BUILD_IDS = new Set(["", "local-dev", "browser-demo", "unknown-build"]);

/**
 * @typedef {"unavailable" | "unverified" | "candidate" | "current" | "update" | "candidate_ahead" | "local" | "different"} UpdateStatusKey
 * @typedef {{ key: UpdateStatusKey, installed_version: string, public_version: string, update_available: boolean }} UpdateStatus
 */

/**
 * @param {unknown} buildValue the running build's identity
 * @param {unknown} releaseValue the release answer
 * @returns {UpdateStatus}
 */
export function updateStatus(buildValue, releaseValue) {
  const build = obj(buildValue);
  const release = releaseValue && typeof releaseValue === "object" ? obj(releaseValue) : null;
  const installed = String(build.app_version ?? "").trim();
  const installedBuild = String(build.build_id ?? "").trim();
  const publicVersion = String(release?.version ?? "").trim();
  const publicBuild = String(release?.build_id ?? "").trim();
  /** @param {UpdateStatusKey} key @returns {UpdateStatus} */
  const answer = (key) => ({
    key, installed_version: installed, public_version: publicVersion, update_available: key === "update",
  });
  if (!release || release.ok !== true || !publicVersion) return answer("unavailable");
  if (!releaseAuthorizationValid(release)) return answer("unverified");
  if (String(build.channel ?? "").trim() === "rc") return answer("candidate");
  const versions = compareSemanticVersions(installed, publicVersion);
  const builds = compareNumericBuildIds(installedBuild, publicBuild);
  if (installedBuild && publicBuild && installedBuild === publicBuild && versions === 0) return answer("current");
  if (versions === -1 || (versions === 0 && builds === -1)) return answer("update");
  if (versions === 1 || (versions === 0 && builds === 1)) return answer("candidate_ahead");
  if (LOCAL_BUILD_IDS.has(installedBuild)) return answer("local");
  return answer("different");
}

export const RELEASE_UPDATE_POLICY_FUNCTIONS = {
  releaseAuthorizationValid,
  normalizeDesktopPlatform,
  artifactExtension,
  artifactForPlatform,
  compareSemanticVersions,
  compareNumericBuildIds,
  updateStatus,
};
