// Release strip facts: the release proof record quoted by the reports, the
// strip's title, text and download link, and small labels. Pure.
import { WEBSITE_ORIGIN } from "../core/constants.js";
import {
  releaseAuthorizationValid, normalizeDesktopPlatform, artifactExtension, artifactForPlatform, updateStatus,
} from "./policy.js";
import { text, obj } from "../core/values.js";

/** @typedef {import("../types/release").ReleaseProof} ReleaseProof */
/** @typedef {import("../types/release").ReleaseStripView} ReleaseStripView */
/** @typedef {import("./policy.js").UpdateStatusKey} UpdateStatusKey */
/** @typedef {{ userAgent?: string, platform?: string, architecture?: string } | null} NavigatorInfo */

export const DOWNLOAD_PAGE_PATH = "/telecharger-scanner-ia-local";
/** @type {Readonly<{ [platform: string]: string, unknown: string }>} */
export const PLATFORM_LABELS = Object.freeze({
  "windows-x64": "Windows x64",
  "windows-arm64": "Windows ARM64",
  linux: "Linux",
  macos: "macOS",
  unknown: "système inconnu",
});
const LOCAL_BUILD_IDS = new Set(["", "local-dev", "browser-demo", "unknown-build"]);


/**
 * @param {unknown} value
 * @param {string} [origin]
 * @returns {string}
 */
export function absoluteVeltranoUrl(value, origin = WEBSITE_ORIGIN) {
  const link = text(value);
  if (!link) return "";
  if (link.startsWith("http://") || link.startsWith("https://")) return link;
  return `${origin}${link.startsWith("/") ? "" : "/"}${link}`;
}

/**
 * @param {unknown} value
 * @returns {string}
 */
export function formatBytes(value) {
  if (typeof value !== "number" || !Number.isFinite(value) || value <= 0) return "";
  if (value > 1048576) return `${(value / 1048576).toFixed(1)} Mo`;
  if (value > 1024) return `${(value / 1024).toFixed(1)} Ko`;
  return `${value} o`;
}

/**
 * @param {unknown} value
 * @returns {string}
 */
export function shortHash(value) {
  const digest = text(value);
  if (!digest) return "";
  return `${digest.slice(0, 12)}...${digest.slice(-8)}`;
}

// The current platform: the build's target, else the scan's system, else what
// the web view reports, else "unknown".
/**
 * @param {unknown} build the running build's identity
 * @param {unknown} scan the machine scan
 * @param {NavigatorInfo} navigatorInfo
 * @returns {string}
 */
export function currentDesktopPlatform(build, scan, navigatorInfo) {
  /** @type {Array<[unknown, unknown]>} */
  const candidates = [
    [obj(build).target_os, obj(build).target_arch],
    [[obj(scan).os_name, obj(scan).os_version].filter(Boolean).join(" "), ""],
    [[navigatorInfo?.userAgent, navigatorInfo?.platform].filter(Boolean).join(" "), navigatorInfo?.architecture],
  ];
  for (const [os, arch] of candidates) {
    const platform = normalizeDesktopPlatform(os, arch);
    if (platform) return platform;
  }
  return "unknown";
}

/**
 * @param {{ build?: unknown, manifest?: unknown, release?: unknown, platform?: string }} [sources]
 *   the running build, the desktop manifest and the release answer, each as read
 * @returns {ReleaseProof}
 */
export function releaseProof({ build: buildValue = null, manifest: manifestValue = null, release: releaseValue = null, platform = "unknown" } = {}) {
  const build = obj(buildValue);
  const manifest = obj(manifestValue);
  const release = obj(releaseValue);
  const valid = releaseAuthorizationValid(releaseValue);
  const auth = valid ? obj(release.release_authorization) : {};
  const status = updateStatus(buildValue, releaseValue);
  const file = artifactForPlatform(releaseValue, platform) || {};
  const buildId = text(build.build_id);
  const publicBuildId = text(release.build_id);
  const freshness = obj(release.freshness);
  return {
    app_version: text(build.app_version) || text(manifest.current_version) || text(release.version) || "0.1.1",
    channel: text(build.channel) || text(manifest.channel) || text(release.channel) || "beta",
    release_label: text(release.label) || text(release.version),
    build_id: buildId || "unknown-build",
    source_commit: text(build.source_commit),
    public_build_id: publicBuildId,
    build_matches_public: Boolean(buildId && publicBuildId && buildId === publicBuildId),
    release_authorization_valid: valid,
    release_authorization_key_id: text(auth.key_id),
    release_authorization_algorithm: text(auth.algorithm),
    release_manifest_sha256: text(auth.manifest_sha256),
    release_signed_at: text(auth.signed_at),
    update_status: status.key,
    update_available: status.update_available,
    target_os: text(build.target_os),
    target_arch: text(build.target_arch),
    target_platform: platform,
    published_at: text(release.published_at),
    file_name: text(file.name),
    original_name: text(file.original_name),
    platform: text(file.platform),
    sha256: text(file.sha256),
    url: text(file.url),
    size: formatBytes(file.size_bytes),
    freshness_ok: freshness.stale === false && freshness.allow_stale !== true,
    freshness_source: text(freshness.newest_source),
    freshness_artifact: text(freshness.oldest_artifact),
  };
}

/**
 * @param {unknown} manifest the desktop manifest
 * @param {string} [origin]
 * @returns {string}
 */
export function downloadPageUrl(manifest, origin = WEBSITE_ORIGIN) {
  return absoluteVeltranoUrl(obj(manifest).download_url, origin) || `${origin}${DOWNLOAD_PAGE_PATH}`;
}

// The strip when no release can be compared: {title, text, link}.
/**
 * @param {unknown} build
 * @param {unknown} manifest
 * @param {string} [origin]
 * @returns {ReleaseStripView}
 */
export function releaseFallbackView(build, manifest, origin = WEBSITE_ORIGIN) {
  const version = text(obj(build).app_version) || text(obj(manifest).current_version) || "0.1.0";
  return {
    title: `Version ${version} · vérification indisponible`,
    text: obj(manifest).release_feed_url
      ? "Le manifeste public n'a pas répondu. L'application locale reste utilisable."
      : "La page officielle reste disponible, mais aucun manifeste de version n'est configuré.",
    link: { href: downloadPageUrl(manifest, origin), label: "Voir les téléchargements", download: "" },
  };
}

/** @type {{ [key in UpdateStatusKey]: (installed: string, published: string) => string }} */
const TITLES = {
  current: (_i, p) => `Application à jour · ${p}`,
  update: (_i, p) => `Mise à jour disponible · ${p}`,
  candidate: (i) => `Candidat de test · ${i}`,
  candidate_ahead: (i) => `Version candidate · ${i}`,
  local: (i) => `Build local · ${i}`,
  different: (i) => `Version à vérifier · ${i}`,
  unverified: (_i, p) => `Publication non autorisée · ${p}`,
  unavailable: (i) => `Version ${i} · vérification indisponible`,
};
/** @type {{ [key in UpdateStatusKey]?: (installed: string, published: string) => string }} */
const STATE_LABELS = {
  current: () => "Cette installation correspond au build public",
  update: (i) => `Version installée ${i}`,
  candidate: () => "Candidat privé, non publié",
  candidate_ahead: (_i, p) => `Version publique actuelle ${p}`,
  local: (_i, p) => `Build local face à la version publique ${p}`,
  different: (_i, p) => `Build différent de la version publique ${p}`,
  unverified: () => "Le manifeste n'a pas d'autorisation cryptographique Veltrano valide",
};
const DIRECT_UPDATE_PLATFORMS = new Set(["windows-x64", "windows-arm64", "macos"]);

// The strip for a release answer: {title, text, link}.
/**
 * @param {unknown} build
 * @param {unknown} manifest
 * @param {unknown} releaseValue the release answer
 * @param {string} platform
 * @param {string} [origin]
 * @returns {ReleaseStripView}
 */
export function releaseView(build, manifest, releaseValue, platform, origin = WEBSITE_ORIGIN) {
  const release = obj(releaseValue);
  if (!releaseValue || release.ok !== true) {
    const view = releaseFallbackView(build, manifest, origin);
    if (obj(manifest).release_feed_url) {
      view.text = "Aucune version publique vérifiable n'a été détectée. La page téléchargement reste la source officielle.";
    }
    return view;
  }
  const status = updateStatus(build, releaseValue);
  const valid = releaseAuthorizationValid(releaseValue);
  const file = artifactForPlatform(releaseValue, platform);
  const auth = obj(release.release_authorization);
  const installed = status.installed_version || text(obj(build).app_version) || "?";
  const published = status.public_version || text(release.version) || "?";
  const platformLabel = PLATFORM_LABELS[platform] || PLATFORM_LABELS.unknown;
  const buildId = text(obj(build).build_id);
  const parts = [
    (STATE_LABELS[status.key] || (() => "État de version non déterminé"))(installed, published),
    valid ? "Autorisation Veltrano valide" : "mise à jour directe bloquée",
    valid ? `clé ${auth.key_id}` : "",
    valid ? `manifeste ${shortHash(auth.manifest_sha256)}` : "",
    LOCAL_BUILD_IDS.has(buildId) ? "" : `build lancé ${buildId}`,
    release.build_id ? `build public ${release.build_id}` : "",
    file ? `${platformLabel} ${artifactExtension(file).slice(1).toUpperCase()}` : `aucun paquet ${platformLabel}`,
    file ? formatBytes(file.size_bytes) : "",
    file?.sha256 ? `SHA ${shortHash(file.sha256)}` : "",
  ];
  let link;
  if (status.update_available && valid && file?.url && DIRECT_UPDATE_PLATFORMS.has(platform)) {
    link = { href: absoluteVeltranoUrl(file.url, origin), label: "Télécharger la mise à jour", download: text(file.name) };
  } else {
    link = {
      href: downloadPageUrl(manifest, origin),
      label: status.update_available && platform === "linux" ? "Choisir le paquet Linux" : "Voir les téléchargements",
      download: "",
    };
  }
  return {
    title: (TITLES[status.key] || TITLES.unavailable)(installed, published),
    text: parts.filter(Boolean).join(" · "),
    link,
  };
}
