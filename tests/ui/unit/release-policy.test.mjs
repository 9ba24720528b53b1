import { test } from "node:test";
import assert from "node:assert/strict";

await import("../../../ui/src/entries/release-update-policy.js");
const policy = globalThis.__VELTRANO_RELEASE_UPDATE_POLICY__;

const AUTH = Object.freeze({
  valid: true,
  schema: "veltrano.release_authorization.v1",
  algorithm: "RSASSA-PKCS1-v1_5-SHA256",
  source: "veltrano_https_signed_manifest",
  key_id: "veltrano-release-rsa3072-0123456789abcdef",
  spki_sha256: "a".repeat(64),
  manifest_sha256: "b".repeat(64),
  signed_at: "2026-01-02T09:00:00Z",
});
const release = (fields = {}, auth = {}) => ({
  ok: true, version: "0.1.2", build_id: "20260102090000", release_authorization: { ...AUTH, ...auth }, ...fields,
});
const build = (app_version, build_id, channel = "beta") => ({ app_version, build_id, channel });

test("the entry publishes one frozen object with the seven rules", () => {
  assert.ok(Object.isFrozen(policy));
  assert.deepEqual(Object.keys(policy).sort(), [
    "artifactExtension", "artifactForPlatform", "compareNumericBuildIds", "compareSemanticVersions",
    "normalizeDesktopPlatform", "releaseAuthorizationValid", "updateStatus",
  ]);
  assert.equal(policy.compareSemanticVersions("0.1.10", "0.1.9"), 1);
});

test("updateStatus applies the first rule that holds", () => {
  const cases = [
    ["older build of one version", build("0.1.2", "20260101120000"), release(), "update"],
    ["suffix ignored, same build", build("0.1.2-beta", "20260102090000"), release(), "current"],
    ["numeric, not textual, versions", build("0.1.10", "20260102090000"), release({ version: "0.1.9" }), "candidate_ahead"],
    ["newer build of one version", build("0.1.2", "20260103090000"), release(), "candidate_ahead"],
    ["lower version", build("0.1.1", "99999999999999"), release(), "update"],
    ["local build, non-numeric public id", build("0.1.2", "local-dev"), release({ build_id: "abc" }), "local"],
    ["unknown build id, equal versions", build("0.1.2", "unknown-build"), release(), "local"],
    ["other id, unparsable version", build("dev", "abcdef"), release(), "different"],
    ["release candidate channel", build("0.1.1", "1", "rc"), release(), "candidate"],
    ["release not ok", build("0.1.1", "1"), release({ ok: false }), "unavailable"],
    ["release without version", build("0.1.1", "1"), release({ version: "" }), "unavailable"],
    ["missing release", build("0.1.1", "1"), null, "unavailable"],
    ["unsigned release", build("0.1.1", "1"), release({ release_authorization: null }), "unverified"],
    ["upper-case key id", build("0.1.1", "1"), release({}, { key_id: "veltrano-release-rsa3072-0123456789ABCDEF" }), "unverified"],
  ];
  for (const [name, installed, published, key] of cases) {
    const status = policy.updateStatus(installed, published);
    assert.equal(status.key, key, name);
    assert.equal(status.update_available, key === "update", name);
  }
  assert.deepEqual(policy.updateStatus(build("0.1.2", "20260101120000"), release()), {
    key: "update", installed_version: "0.1.2", public_version: "0.1.2", update_available: true,
  });
});

test("releaseAuthorizationValid refuses every malformed field", () => {
  assert.equal(policy.releaseAuthorizationValid(release()), true);
  const broken = [
    { valid: "true" }, { schema: "veltrano.release_authorization.v2" }, { algorithm: "RS256" },
    { source: "local" }, { key_id: "veltrano-release-rsa3072-0123456789abcde" },
    { key_id: "veltrano-release-rsa3072-0123456789abcdef0" }, { key_id: "x-veltrano-release-rsa3072-0123456789abcdef" },
    { spki_sha256: "A".repeat(64) }, { manifest_sha256: "b".repeat(63) }, { signed_at: "2026-01-02T09:00:00+01:00" },
    { signed_at: 5 },
  ];
  for (const change of broken) {
    assert.equal(policy.releaseAuthorizationValid(release({}, change)), false, JSON.stringify(change));
  }
  assert.equal(policy.releaseAuthorizationValid(null), false);
});

test("versions and build ids compare numerically or not at all", () => {
  const versions = [
    ["0.1.10", "0.1.9", 1], ["1.0.0", "1.0.0+abc", 0], [" 0.2.0 ", "0.10.0", -1], ["0.1", "0.1.0", null],
    ["v0.1.0", "0.1.0", null], ["0.1.0-", "0.1.0", 0], ["", "0.1.0", null],
  ];
  for (const [a, b, want] of versions) assert.equal(policy.compareSemanticVersions(a, b), want, `${a} ${b}`);
  const builds = [
    ["20260101120000", "20260102090000", -1], ["99999999999999999999", "99999999999999999998", 1],
    ["123456", "123456", 0], ["12345", "123456", null], ["123456789012345678901", "1234567", null], ["12a456", "123456", null],
  ];
  for (const [a, b, want] of builds) assert.equal(policy.compareNumericBuildIds(a, b), want, `${a} ${b}`);
});

test("platform names normalise to the download keys", () => {
  const cases = [
    ["Darwin", "arm64", "macos"], ["macOS", "", "macos"], ["Windows", "x86_64", "windows-x64"],
    ["windows", "aarch64", "windows-arm64"], ["Win11", "ARM64", "windows-arm64"], ["Debian GNU/Linux", "x86_64", "linux"],
    ["Ubuntu 24.04", "", "linux"], ["FreeBSD", "amd64", ""], [null, null, ""],
  ];
  for (const [os, arch, want] of cases) assert.equal(policy.normalizeDesktopPlatform(os, arch), want, `${os} ${arch}`);
});

test("the chosen file follows the platform's preference, stably, unlisted last", () => {
  const file = (name, platform) => ({ name, platform, url: `https://x/${name}` });
  const linux = { files: [file("a.rpm", "linux"), file("a.deb", "linux"), file("a.AppImage", "linux"), file("b.appimage", "linux")] };
  assert.equal(policy.artifactForPlatform(linux, "linux").name, "a.AppImage");
  const zips = { downloads_by_platform: { "windows-x64": [file("a.zip"), file("b.zip")] } };
  assert.equal(policy.artifactForPlatform(zips, "windows-x64").name, "a.zip");
  assert.equal(policy.artifactExtension({ name: "a.zip" }), "");
  const mixed = { downloads_by_platform: { "windows-x64": [] }, files: [file("s.msi", "windows-x64"), file("s.exe", "windows-x64")] };
  assert.equal(policy.artifactForPlatform(mixed, "windows-x64").name, "s.exe");
  assert.equal(policy.artifactForPlatform(linux, "unknown"), null);
  assert.equal(policy.artifactForPlatform(linux, ""), null);
  assert.equal(policy.artifactForPlatform(linux, "macos"), null);
  assert.equal(policy.artifactExtension({ name: "", original_name: "Setup.EXE" }), ".exe");
});
