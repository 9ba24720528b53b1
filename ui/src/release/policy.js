// Release update policy: whether the public release may be trusted, which of
// its files suits this PC, and how the installed build compares with it.
// Pure functions only; the entry script publishes them as one frozen global.

const KEY_ID_PATTERN = /^veltrano-release-rsa3072-[0-9a-f]{16}$/;
const HEX64 = /^[0-9a-f]{64}$/;

export function releaseAuthorizationValid(release) {
  const auth = release && typeof release === "object" ? release.release_authorization : null;
  if (!auth || typeof auth !== "object") return false;
  return auth.valid === true
    && auth.schema === "veltrano.release_authorization.v1"
    && auth.algorithm === "RSASSA-PKCS1-v1_5-SHA256"
    && auth.source === "veltrano_https_signed_manifest"
    && typeof auth.key_id === "string" && KEY_ID_PATTERN.test(auth.key_id)
    && typeof auth.spki_sha256 === "string" && HEX64.test(auth.spki_sha256)
    && typeof auth.manifest_sha256 === "string" && HEX64.test(auth.manifest_sha256)
    && typeof auth.signed_at === "string" && auth.signed_at.endsWith("Z");
}

export function normalizeDesktopPlatform(text, architecture) {
  const os = String(text ?? "").toLowerCase();
  const arch = String(architecture ?? "").toLowerCase();
  if (os.includes("mac") || os.includes("darwin")) return "macos";
  if (os.includes("win")) return arch.includes("arm") || arch.includes("aarch64") ? "windows-arm64" : "windows-x64";
  if (os.includes("linux") || os.includes("ubuntu") || os.includes("debian")) return "linux";
  return "";
}

const EXTENSIONS = [".appimage", ".exe", ".msi", ".deb", ".rpm", ".dmg"];

export function artifactExtension(file) {
  const name = String(file?.name || file?.original_name || "").toLowerCase();
  return EXTENSIONS.find((suffix) => name.endsWith(suffix)) || "";
}

const PREFERENCES = {
  "windows-x64": [".exe", ".msi"],
  "windows-arm64": [".exe", ".msi"],
  linux: [".appimage", ".deb", ".rpm"],
  macos: [".dmg"],
};

export function artifactForPlatform(release, platform) {
  if (!platform || platform === "unknown" || !release || typeof release !== "object") return null;
  const listed = release.downloads_by_platform?.[platform];
  let candidates = Array.isArray(listed) && listed.length ? listed : null;
  if (!candidates) {
    candidates = (Array.isArray(release.files) ? release.files : []).filter((file) => file?.platform === platform);
  }
  if (!candidates.length) return null;
  const preference = PREFERENCES[platform] || [];
  const rank = (file) => {
    const at = preference.indexOf(artifactExtension(file));
    return at < 0 ? 99 : at;
  };
  // Array.prototype.sort is stable, so files of one rank keep their order.
  return [...candidates].sort((a, b) => rank(a) - rank(b))[0] || null;
}

const SEMVER = /^(\d+)\.(\d+)\.(\d+)(?:[-+].*)?$/s;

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

export function compareNumericBuildIds(a, b) {
  const left = String(a ?? "").trim();
  const right = String(b ?? "").trim();
  if (!BUILD_ID.test(left) || !BUILD_ID.test(right)) return null;
  const x = BigInt(left);
  const y = BigInt(right);
  return x === y ? 0 : (x < y ? -1 : 1);
}

const LOCAL_BUILD_IDS = new Set(["", "local-dev", "browser-demo", "unknown-build"]);

export function updateStatus(build, release) {
  const installed = String(build?.app_version ?? "").trim();
  const installedBuild = String(build?.build_id ?? "").trim();
  const publicVersion = String(release?.version ?? "").trim();
  const publicBuild = String(release?.build_id ?? "").trim();
  const answer = (key) => ({
    key, installed_version: installed, public_version: publicVersion, update_available: key === "update",
  });
  if (!release || release.ok !== true || !publicVersion) return answer("unavailable");
  if (!releaseAuthorizationValid(release)) return answer("unverified");
  if (String(build?.channel ?? "").trim() === "rc") return answer("candidate");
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
