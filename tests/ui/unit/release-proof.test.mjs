import { test } from "node:test";
import assert from "node:assert/strict";
import {
  absoluteVeltranoUrl, formatBytes, shortHash, currentDesktopPlatform, releaseProof, releaseView, releaseFallbackView,
} from "../../../ui/src/release/proof.js";

const ORIGIN = "https://site.test";
const AUTH = {
  valid: true, schema: "veltrano.release_authorization.v1", algorithm: "RSASSA-PKCS1-v1_5-SHA256",
  source: "veltrano_https_signed_manifest", key_id: "veltrano-release-rsa3072-0123456789abcdef",
  spki_sha256: "a".repeat(64), manifest_sha256: "0123456789ab" + "c".repeat(44) + "deadbeef", signed_at: "2026-01-02T09:00:00Z",
};
const FILES = [
  { name: "torvane.rpm", platform: "linux", url: "/dl/torvane.rpm", size_bytes: 2048, sha256: "d".repeat(64) },
  { name: "torvane.AppImage", original_name: "Torvane-0.1.2.AppImage", platform: "linux", url: "/dl/torvane.AppImage", size_bytes: 3 * 1048576, sha256: "e".repeat(64) },
  { name: "torvane.exe", platform: "windows-x64", url: "https://cdn.test/torvane.exe", size_bytes: 500, sha256: "f".repeat(64) },
];
const release = (fields = {}) => ({ ok: true, version: "0.1.2", build_id: "20260102090000", label: "Torvane 0.1.2", release_authorization: AUTH, files: FILES, ...fields });
const BUILD = { app_version: "0.1.2", build_id: "20260101120000", channel: "beta", target_os: "linux", target_arch: "x86_64", source_commit: "abc" };
const MANIFEST = { ok: true, current_version: "0.1.2", download_url: "/telecharger", release_feed_url: "/feed.json" };

test("small labels: bytes, digests and website addresses", () => {
  const bytes = [[0, ""], [-1, ""], ["12", ""], [NaN, ""], [512, "512 o"], [1024, "1024 o"], [1536, "1.5 Ko"], [1048576, "1024.0 Ko"], [3 * 1048576 + 1, "3.0 Mo"]];
  for (const [value, want] of bytes) assert.equal(formatBytes(value), want, String(value));
  assert.equal(shortHash(""), "");
  assert.equal(shortHash("0123456789ab" + "x".repeat(40) + "deadbeef"), "0123456789ab...deadbeef");
  const urls = [["", ""], [null, ""], ["https://x.test/a", "https://x.test/a"], ["/a", `${ORIGIN}/a`], ["a/b", `${ORIGIN}/a/b`], ["javascript:alert(1)", `${ORIGIN}/javascript:alert(1)`]];
  for (const [value, want] of urls) assert.equal(absoluteVeltranoUrl(value, ORIGIN), want, String(value));
});

test("the current platform comes from the build, then the scan, then the web view", () => {
  assert.equal(currentDesktopPlatform(BUILD, null, null), "linux");
  assert.equal(currentDesktopPlatform({}, { os_name: "Windows", os_version: "11" }, null), "windows-x64");
  assert.equal(currentDesktopPlatform({}, null, { userAgent: "Mozilla (Macintosh)", platform: "MacIntel" }), "macos");
  assert.equal(currentDesktopPlatform(null, null, null), "unknown");
});

test("the release proof lists its 27 fields in order", () => {
  const proof = releaseProof({ build: BUILD, manifest: MANIFEST, release: release({ freshness: { stale: false, newest_source: "s", oldest_artifact: "o" } }), platform: "linux" });
  assert.deepEqual(Object.keys(proof), [
    "app_version", "channel", "release_label", "build_id", "source_commit", "public_build_id", "build_matches_public",
    "release_authorization_valid", "release_authorization_key_id", "release_authorization_algorithm", "release_manifest_sha256",
    "release_signed_at", "update_status", "update_available", "target_os", "target_arch", "target_platform", "published_at",
    "file_name", "original_name", "platform", "sha256", "url", "size", "freshness_ok", "freshness_source", "freshness_artifact",
  ]);
  assert.equal(proof.file_name, "torvane.AppImage");
  assert.equal(proof.update_status, "update");
  assert.equal(proof.size, "3.0 Mo");
  assert.equal(proof.freshness_ok, true);
  assert.equal(proof.build_matches_public, false);
  const unsigned = releaseProof({ build: {}, release: release({ release_authorization: { ...AUTH, key_id: "bad" } }) });
  assert.equal(unsigned.release_authorization_key_id, "");
  assert.equal(unsigned.build_id, "unknown-build");
  assert.equal(unsigned.app_version, "0.1.2");
  assert.equal(unsigned.freshness_ok, false);
  assert.equal(releaseProof({ release: release({ freshness: { stale: false, allow_stale: true } }) }).freshness_ok, false);
});

test("the download link is direct only for an authorized update on Windows or macOS", () => {
  const cases = [
    ["linux update", BUILD, release(), "linux", `${ORIGIN}/telecharger`, "Choisir le paquet Linux", ""],
    ["windows update", BUILD, release(), "windows-x64", "https://cdn.test/torvane.exe", "Télécharger la mise à jour", "torvane.exe"],
    ["windows unsigned", BUILD, release({ release_authorization: null }), "windows-x64", `${ORIGIN}/telecharger`, "Voir les téléchargements", ""],
    ["windows current", { ...BUILD, build_id: "20260102090000" }, release(), "windows-x64", `${ORIGIN}/telecharger`, "Voir les téléchargements", ""],
    ["macos without file", BUILD, release(), "macos", `${ORIGIN}/telecharger`, "Voir les téléchargements", ""],
  ];
  for (const [name, build, published, platform, href, label, download] of cases) {
    assert.deepEqual(releaseView(build, MANIFEST, published, platform, ORIGIN).link, { href, label, download }, name);
  }
});

test("the strip's title and text follow the status", () => {
  const linux = releaseView(BUILD, MANIFEST, release(), "linux", ORIGIN);
  assert.equal(linux.title, "Mise à jour disponible · 0.1.2");
  assert.equal(linux.text, "Version installée 0.1.2 · Autorisation Veltrano valide · clé veltrano-release-rsa3072-0123456789abcdef"
    + " · manifeste 0123456789ab...deadbeef · build lancé 20260101120000 · build public 20260102090000 · Linux APPIMAGE · 3.0 Mo · SHA eeeeeeeeeeee...eeeeeeee");
  const zips = release({ files: [], downloads_by_platform: { "windows-x64": [{ name: "a.zip" }] }, release_authorization: null });
  const unsigned = releaseView({ ...BUILD, build_id: "local-dev" }, MANIFEST, zips, "windows-x64", ORIGIN);
  assert.equal(unsigned.title, "Publication non autorisée · 0.1.2");
  assert.equal(unsigned.text, "Le manifeste n'a pas d'autorisation cryptographique Veltrano valide · mise à jour directe bloquée · build public 20260102090000 · Windows x64 ");
  assert.match(releaseView(BUILD, MANIFEST, release(), "unknown", ORIGIN).text, /aucun paquet système inconnu$/);
  assert.equal(releaseView(BUILD, MANIFEST, { ok: false }, "linux", ORIGIN).text,
    "Aucune version publique vérifiable n'a été détectée. La page téléchargement reste la source officielle.");
  const fallback = releaseFallbackView(null, {}, ORIGIN);
  assert.deepEqual(fallback, {
    title: "Version 0.1.0 · vérification indisponible",
    text: "La page officielle reste disponible, mais aucun manifeste de version n'est configuré.",
    link: { href: `${ORIGIN}/telecharger-scanner-ia-local`, label: "Voir les téléchargements", download: "" },
  });
});
