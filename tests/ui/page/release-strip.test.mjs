// The release strip on the built page with a scripted bridge: start-up with
// an authorized newer release on Linux, a failed manifest (no release check),
// a failed release check, the self-test's rows (a release without a file
// digest is KO; a manifest rejection ends in a failed box), hostile texts kept
// inert, the beta report copied, and every button usable again afterwards.
import { test } from "node:test";
import assert from "node:assert/strict";
import { servedApp, skip } from "./support/app.mjs";
import { waitStatus } from "./support/helpers.mjs";

const app = servedApp();
const ORIGIN = "https://veltrano.example";
const HEX = "0123456789abcdef".repeat(4);
const HOSTILE = "<img src=x onerror=\"window.__pwned=1\">";

const BUILD = { app_version: "0.1.2", channel: "beta", build_id: "20260101120000", source_commit: "a".repeat(40), target_os: "linux", target_arch: "x86_64" };
const MANIFEST = {
  ok: true, current_version: "0.1.2", channel: "beta", catalog_version: "cat-7", content_signals_version: "sig-3",
  download_url: "/telecharger-scanner-ia-local", release_feed_url: `${ORIGIN}/static/downloads/local-torvane/release.json`,
  features: { sync_machine: true, share_report: true, lorekiln_export: false, obsidian_vault_export: true, feedback: true },
  endpoints: { desktop_sync: "/api/desktop/sync" },
};
const AUTH = {
  valid: true, schema: "veltrano.release_authorization.v1", algorithm: "RSASSA-PKCS1-v1_5-SHA256", source: "veltrano_https_signed_manifest",
  key_id: "veltrano-release-rsa3072-0123456789abcdef", spki_sha256: HEX, manifest_sha256: HEX, signed_at: "2026-01-02T09:00:00Z",
};
const file = (name, extra = {}) => ({ name, original_name: name, platform: "linux", size_bytes: 52428800, sha256: HEX, url: `/static/downloads/${name}`, ...extra });
const release = (extra = {}) => ({
  ok: true, version: "0.1.2", build_id: "20260102090000", label: "Beta 0.1.2", channel: "beta", published_at: "2026-01-02T09:00:00Z",
  files: [file("torvane.deb"), file("torvane.rpm"), file("torvane.AppImage")],
  primary_download: file("torvane.exe", { platform: "windows-x64" }),
  freshness: { stale: false, allow_stale: false }, release_authorization: AUTH, ...extra,
});

const bridge = (commands = {}) => ({
  commands: {
    get_app_build_info: { result: BUILD },
    fetch_desktop_manifest: { result: MANIFEST },
    fetch_content_signals: { result: { ok: true, version: "sig-3" } },
    fetch_release_metadata: { result: release() },
    get_desktop_auth: { result: {} },
    stop_local_capability_bridge: { result: null },
    stop_local_action_lane: { result: null },
    ...commands,
  },
  fallback: { reject: "indisponible" },
});

const calls = (page, name) => page.evaluate((n) => window.__fakeBridge.calls.filter((c) => c.name === n).length, name);
const strip = (page) => page.evaluate(() => {
  const link = document.getElementById("releaseDownloadBtn");
  return {
    header: document.getElementById("desktopManifestText").textContent,
    title: document.getElementById("releaseTitle").textContent,
    text: document.getElementById("releaseText").textContent,
    link: [link.textContent, link.getAttribute("href"), link.getAttribute("data-open-url"), link.getAttribute("download")],
  };
});
const waitTitle = (page, pattern) => page.waitForFunction((p) => new RegExp(p).test(document.getElementById("releaseTitle").textContent), pattern.source);
const selfTestBox = (page) => page.evaluate(() => {
  const box = document.getElementById("selfTestResult");
  return { className: box.className, rows: [...box.querySelectorAll("div")].map((row) => [row.className, row.querySelector("strong").textContent, row.querySelector("span")?.textContent ?? ""]), text: box.textContent };
});

test("an authorized newer release on Linux offers the package choice, never a direct file", { skip }, async () => {
  await app.withPage({ bridge: bridge() }, async (page) => {
    await waitTitle(page, /^Mise à jour disponible/);
    const seen = await strip(page);
    assert.equal(seen.header, "Application 0.1.2 - catalogue cat-7 - signaux sig-3 - sync + rapport + Obsidian");
    assert.equal(seen.title, "Mise à jour disponible · 0.1.2");
    assert.equal(seen.text, [
      "Version installée 0.1.2", "Autorisation Veltrano valide", "clé veltrano-release-rsa3072-0123456789abcdef",
      "manifeste 0123456789ab...89abcdef", "build lancé 20260101120000", "build public 20260102090000", "Linux APPIMAGE",
      "50.0 Mo", "SHA 0123456789ab...89abcdef",
    ].join(" · "));
    assert.deepEqual(seen.link, ["Choisir le paquet Linux", `${ORIGIN}/telecharger-scanner-ia-local`, `${ORIGIN}/telecharger-scanner-ia-local`, null]);
  });
});

test("a failed manifest command shows the local mode and runs no release check", { skip }, async () => {
  await app.withPage({ bridge: bridge({ fetch_desktop_manifest: { reject: "hors ligne" } }) }, async (page) => {
    await page.waitForFunction(() => document.getElementById("desktopManifestText").textContent.startsWith("Manifeste"));
    const seen = await strip(page);
    assert.equal(seen.header, "Manifeste desktop indisponible - mode local utilisable.");
    assert.equal(seen.title, "Version 0.1.2 · vérification indisponible");
    assert.equal(seen.text, "Le manifeste public n'a pas répondu. L'application locale reste utilisable.");
    assert.equal(seen.link[0], "Voir les téléchargements");
    assert.equal(await calls(page, "fetch_release_metadata"), 0);
  });
});

test("a failed release check keeps the download page and the refresh button usable", { skip }, async () => {
  await app.withPage({ bridge: bridge({ fetch_release_metadata: { reject: "signature invalide" } }) }, async (page) => {
    await page.waitForFunction(() => document.getElementById("releaseText").textContent.startsWith("Vérification en ligne"));
    assert.equal((await strip(page)).text, "Vérification en ligne indisponible. La page téléchargement reste accessible.");
    await page.evaluate(() => window.__fakeBridge.setCommand("fetch_release_metadata", { hold: true, result: null }));
    await page.evaluate(() => document.getElementById("releaseRefreshBtn").click());
    await page.waitForFunction(() => window.__fakeBridge.heldCount("fetch_release_metadata") === 1);
    assert.equal(await page.isDisabled("#releaseRefreshBtn"), true);
    assert.equal((await strip(page)).title, "Vérification de la release...");
    await page.evaluate(() => window.__fakeBridge.release("fetch_release_metadata", { reject: "encore hors ligne" }));
    await page.waitForFunction(() => !document.getElementById("releaseRefreshBtn").disabled);
    assert.equal(await calls(page, "fetch_release_metadata"), 2);
  });
});

test("an unsigned release is shown as not authorized, whatever its version", { skip }, async () => {
  const unsigned = release({ version: "9.0.0", release_authorization: { ...AUTH, key_id: AUTH.key_id.toUpperCase() } });
  await app.withPage({ bridge: bridge({ fetch_release_metadata: { result: unsigned } }) }, async (page) => {
    await waitTitle(page, /^Publication/);
    const seen = await strip(page);
    assert.equal(seen.title, "Publication non autorisée · 9.0.0");
    assert.match(seen.text, /^Le manifeste n'a pas d'autorisation cryptographique Veltrano valide · mise à jour directe bloquée · /);
    assert.equal(seen.link[0], "Voir les téléchargements");
  });
});

test("the self-test marks a release without a file digest KO, keeps hostile names inert and re-enables its button", { skip }, async () => {
  const noDigest = release({ primary_download: { name: HOSTILE, url: "/x.exe", size_bytes: 2048 } });
  const commands = {
    fetch_release_metadata: { result: noDigest },
    get_desktop_auth: { result: { desktop_token: "tok" } },
    fetch_desktop_updates_with_token: { reject: HOSTILE },
  };
  await app.withPage({ bridge: bridge(commands) }, async (page) => {
    await waitTitle(page, /^Mise à jour disponible/);
    await page.evaluate(() => document.getElementById("selfTestBtn").click());
    await waitStatus(page, "Auto-test app avec alerte");
    const box = await selfTestBox(page);
    assert.equal(box.className, "self-test-result bad");
    assert.deepEqual(box.rows, [
      ["ok", "OK · Manifeste", "version 0.1.2"],
      ["ok", "OK · Fonctions compte", "sync + feedback"],
      ["ok", "OK · Contrat API", "/api/desktop/sync"],
      ["bad", "KO · Release publique", `${HOSTILE} 2.0 Ko`],
      ["ok", "OK · Autorisation de publication", "veltrano-release-rsa3072-0123456789abcdef · 0123456789ab...89abcdef"],
      ["ok", "OK · Token desktop", "compte connecté"],
      ["bad", "KO · Updates compte", HOSTILE],
      ["ok", "OK · Scan chargé", "pas encore lancé"],
    ]);
    assert.equal(await page.evaluate(() => document.querySelectorAll("#selfTestResult img").length), 0);
    assert.equal(await page.evaluate(() => window.__pwned === undefined), true);
    assert.equal(await page.isDisabled("#selfTestBtn"), false);
    assert.equal(await page.evaluate(() => document.getElementById("statusText").className), "warn");
  });
});

test("a manifest rejection ends the self-test in a failed box, and the button comes back", { skip }, async () => {
  await app.withPage({ bridge: bridge() }, async (page) => {
    await waitTitle(page, /^Mise à jour disponible/);
    await page.evaluate(() => window.__fakeBridge.setCommand("fetch_desktop_manifest", { reject: "Veltrano a refuse la requete (503): maintenance" }));
    await page.evaluate(() => document.getElementById("selfTestBtn").click());
    await waitStatus(page, "Veltrano a refuse la requete (503): maintenance");
    const box = await selfTestBox(page);
    assert.deepEqual([box.className, box.rows, box.text], ["self-test-result bad", [], "Veltrano a refuse la requete (503): maintenance"]);
    assert.equal(await page.evaluate(() => document.getElementById("statusText").className), "bad");
    assert.equal(await page.isDisabled("#selfTestBtn"), false);
    assert.equal(await calls(page, "fetch_release_metadata"), 1, "the test stopped before the release step");
  });
});

test("the beta report is copied with the running build and the signed release", { skip }, async () => {
  await app.withPage({ bridge: bridge() }, async (page) => {
    await waitTitle(page, /^Mise à jour disponible/);
    await page.evaluate(() => {
      window.__copied = [];
      Object.defineProperty(navigator, "clipboard", { value: { writeText: async (text) => { window.__copied.push(text); } } });
      document.getElementById("copyBetaReportBtn").click();
    });
    await waitStatus(page, "Rapport app copié");
    const [report] = await page.evaluate(() => window.__copied);
    const lines = report.split("\n");
    assert.equal(lines[0], "# Rapport recette beta Veltrano Local Torvane");
    for (const line of [
      "- App lancée: 0.1.2 (beta)", "- Build lancé: 20260101120000", `- Commit source: ${"a".repeat(40)}`,
      "- Release publique: Beta 0.1.2", "- Build ID public: 20260102090000", "- Build lancé = public: non",
      "- Autorisation cryptographique: valide", "- Installateur public: torvane.AppImage", "- Plateforme: linux",
      "- Taille: 50.0 Mo", "- Catalogue modèles: cat-7", "- Nom: non scannée", "- Score: non calculé",
      "- Vault Obsidian: non exporté", "- Aucun upgrade calculé ou diagnostic non lancé.",
    ]) assert.ok(lines.includes(line), line);
    assert.equal(lines.filter((line) => line.startsWith("- [ ] ")).length, 22);
    assert.equal(lines.at(-1), "- [ ] Feedback beta OK");
  });
});
