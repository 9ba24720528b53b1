// The one-click app self-test and the beta recipe report. The checks call the
// native commands through the `invoke` they are given; the report is pure.
import { releaseAuthorizationValid } from "./policy.js";
import { formatBytes, shortHash } from "./proof.js";
import { escapeHtml } from "../core/escape.js";
import { obj } from "../core/values.js";

/** @typedef {{ ok: boolean, label: string, detail: string }} SelfTestRow */
/**
 * @typedef {object} SelfTestChecks
 * @property {boolean} ok
 * @property {SelfTestRow[]} rows
 * @property {unknown} manifest the manifest answer, null when it was not read
 * @property {unknown} release the release answer, undefined when it was not read
 * @property {string | null} error
 */

const present = (/** @type {unknown} */ value) => value !== undefined && value !== null && value !== "";
const errorText = (/** @type {unknown} */ error) => (error && typeof error === "object" && "message" in error ? String(error.message) : String(error));

// {ok, rows, manifest, release, error}: `error` set when the manifest or the
// account step rejected, which ends the test in a failed box.
/**
 * @param {{ invoke: (name: string) => Promise<unknown>, scan?: unknown }} sources
 * @returns {Promise<SelfTestChecks>}
 */
export async function runSelfTestChecks({ invoke, scan = null }) {
  /** @type {SelfTestRow[]} */
  const rows = [];
  /** @type {(ok: unknown, label: string, detail?: unknown) => void} */
  const row = (ok, label, detail = "") => void rows.push({ ok: Boolean(ok), label, detail: present(detail) ? String(detail) : "" });
  /** @type {unknown} */
  let manifestValue = null;
  /** @type {unknown} */
  let release;
  try {
    manifestValue = await invoke("fetch_desktop_manifest");
  } catch (error) {
    return { ok: false, rows, manifest: null, release, error: errorText(error) };
  }
  const manifest = obj(manifestValue);
  const features = obj(manifest.features);
  const endpoints = obj(manifest.endpoints);
  row(manifest.ok === true, "Manifeste", `version ${present(manifest.current_version) ? manifest.current_version : "?"}`);
  row(features.sync_machine === true && features.feedback === true, "Fonctions compte", "sync + feedback");
  row(present(endpoints.desktop_sync) || features.sync_machine === true, "Contrat API",
    present(endpoints.desktop_sync) ? endpoints.desktop_sync : "/api/desktop/sync");
  try {
    release = await invoke("fetch_release_metadata");
    const file = obj(obj(release).primary_download);
    row(obj(release).ok === true && present(file.url) && present(file.sha256), "Release publique",
      `${present(file.name) ? file.name : "fichier"} ${formatBytes(file.size_bytes)}`);
    const valid = releaseAuthorizationValid(release);
    row(valid, "Autorisation de publication", valid
      ? `${obj(obj(release).release_authorization).key_id} · ${shortHash(obj(obj(release).release_authorization).manifest_sha256)}`
      : "mise à jour bloquée");
  } catch (error) {
    release = undefined;
    row(false, "Release publique", errorText(error));
  }
  let auth;
  try {
    auth = await invoke("get_desktop_auth");
  } catch (error) {
    return { ok: false, rows, manifest: manifestValue, release, error: errorText(error) };
  }
  if (present(obj(auth).desktop_token)) {
    row(true, "Token desktop", "compte connecté");
    try {
      const updates = await invoke("fetch_desktop_updates_with_token");
      row(obj(updates).ok === true, "Updates compte", `${present(obj(updates).machine_count) ? obj(updates).machine_count : 0} machine(s)`);
    } catch (error) {
      row(false, "Updates compte", errorText(error));
    }
  } else {
    row(true, "Token desktop", "non connecté, pairing requis");
  }
  const scanDetail = scan ? (obj(scan).gpu_name || obj(scan).cpu_name || "machine") : "pas encore lancé";
  row(true, "Scan chargé", scanDetail);
  return { ok: rows.every((r) => r.ok), rows, manifest: manifestValue, release, error: null };
}

/**
 * @param {SelfTestRow[]} rows
 * @returns {string}
 */
export function selfTestRowsHtml(rows) {
  return rows.map((r) => `<div class="${r.ok ? "ok" : "bad"}"><strong>${escapeHtml(`${r.ok ? "OK" : "KO"} · ${r.label}`)}</strong>`
    + `${r.detail ? `<span>${escapeHtml(r.detail)}</span>` : ""}</div>`).join("");
}

export const BETA_CHECKLIST = Object.freeze([
  "Telechargement depuis la page Veltrano OK", "Installation/lancement Windows OK", "SmartScreen compris/documente si affiche",
  "Auto-test OK", "Scan CPU/RAM/GPU/VRAM/stockage OK", "Detection Ollama absent/present claire", "Modeles compatibles lisibles",
  "Commandes Ollama visibles", "Telechargement d'un modele leger OK", "Benchmark court OK", "Quillmark optimise le prompt OK",
  "Dialogue local depuis l'app OK", "Deuxieme modele recommande visible OK", "Installation ou benchmark du deuxieme modele OK",
  "Arena locale OK si deux modeles disponibles", "Rapport machine prete contient score/modele/vitesse/prompt/upgrade/actions",
  "Connexion compte OK", "Sync compte OK", "Rapport partageable OK", "Lorekiln/Obsidian OK", "Suppression machine OK",
  "Feedback beta OK",
]);

// facts: {proof, nowIso, manifest, record, score, scan, gbLabel(value),
// runtimeLabel(scan), modelCount, upgrades, buyingGuideCount, upgradeText(entry),
// syncedMachineId, hasBenchmark, vaultPath}
/**
 * @typedef {object} BetaReportFacts
 * @property {import("../types/release").ReleaseProof} proof
 * @property {string} [nowIso]
 * @property {unknown} manifest
 * @property {unknown} record the compatibility record
 * @property {number | null} score
 * @property {unknown} scan
 * @property {(value: unknown) => string} [gbLabel]
 * @property {(scan: unknown) => string} [runtimeLabel]
 * @property {number} modelCount
 * @property {unknown[]} upgrades
 * @property {number} buyingGuideCount
 * @property {(entry: unknown) => string} [upgradeText]
 * @property {unknown} syncedMachineId
 * @property {boolean} hasBenchmark
 * @property {unknown} vaultPath
 */

/**
 * @param {BetaReportFacts} facts
 * @returns {string}
 */
export function betaReportMarkdown(facts) {
  const p = facts.proof || /** @type {Partial<import("../types/release").ReleaseProof>} */ ({});
  /** @type {(value: unknown, placeholder: string) => string} */
  const or = (value, placeholder) => (present(value) ? String(value) : placeholder);
  const scan = facts.scan ? obj(facts.scan) : null;
  const gb = facts.gbLabel || ((/** @type {unknown} */ value) => (typeof value === "number" ? `${value} Go` : "--"));
  const catalog = (/** @type {string} */ key) => or(obj(facts.manifest)[key], or(obj(facts.record)[key], "non chargé"));
  const upgrades = Array.isArray(facts.upgrades) ? facts.upgrades : [];
  const upgradeLine = (/** @type {unknown} */ entry) => `- ${facts.upgradeText ? facts.upgradeText(entry) : String(obj(entry).title ?? entry)}`
    + (present(obj(entry).price_range_eur) ? ` (${obj(entry).price_range_eur})` : "");
  return [
    "# Rapport recette beta Veltrano Local Torvane", "",
    `- Date locale: ${facts.nowIso || new Date().toISOString()}`,
    `- App lancée: ${p.app_version} (${p.channel})`,
    `- Build lancé: ${or(p.build_id, "non chargé")}`,
    `- Commit source: ${or(p.source_commit, "non embarqué")}`,
    `- Release publique: ${or(p.release_label, "non chargée")}`,
    `- Build ID public: ${or(p.public_build_id, "non chargé")}`,
    `- Build lancé = public: ${p.build_matches_public ? "oui" : "non"}`,
    `- Autorisation cryptographique: ${p.release_authorization_valid ? "valide" : "absente ou invalide"}`,
    `- Clé de publication: ${or(p.release_authorization_key_id, "non vérifiée")}`,
    `- SHA256 manifeste signé: ${or(p.release_manifest_sha256, "non vérifié")}`,
    `- Manifeste signé le: ${or(p.release_signed_at, "non vérifié")}`,
    `- Date release: ${or(p.published_at, "non chargée")}`,
    `- Installateur public: ${or(p.file_name, "non chargé")}`,
    `- Nom d'origine de l'installateur: ${or(p.original_name, "non chargé")}`,
    `- Plateforme: ${or(p.platform, "non chargée")}`,
    `- Taille: ${or(p.size, "non chargée")}`,
    `- SHA256 setup: ${or(p.sha256, "non chargé")}`,
    `- URL: ${or(p.url, "non chargée")}`,
    `- Catalogue modèles: ${catalog("catalog_version")}`,
    `- Catalogue upgrades: ${catalog("upgrade_catalog_version")}`,
    "", "## Machine", "",
    `- Nom: ${or(scan?.name, "non scannée")}`,
    `- OS: ${or([scan?.os_name, scan?.os_version].filter(present).join(" "), "non scanné")}`,
    `- CPU: ${or(scan?.cpu_name, "non scanné")}`,
    `- RAM: ${gb(scan?.ram_gb)}`,
    `- VRAM: ${gb(scan?.vram_gb)}`,
    `- GPU: ${or(scan?.gpu_name, "non scanné")}`,
    `- Runtime IA: ${scan ? (facts.runtimeLabel ? facts.runtimeLabel(scan) : "non scanné") : "non scanné"}`,
    "", "## Diagnostic", "",
    typeof facts.score === "number" ? `- Score: ${facts.score}/100` : "- Score: non calculé",
    `- Modèles compatibles affichés: ${facts.modelCount || 0}`,
    `- Upgrades affichés: ${upgrades.length}`,
    `- Achats guides: ${facts.buyingGuideCount || 0}`,
    `- Machine synchronisée: ${or(facts.syncedMachineId, "non")}`,
    `- Benchmark session: ${facts.hasBenchmark ? "oui" : "non"}`,
    `- Vault Obsidian: ${or(facts.vaultPath, "non exporté")}`,
    "", "## Upgrades principaux", "",
    ...(upgrades.length ? upgrades.slice(0, 5).map(upgradeLine) : ["- Aucun upgrade calculé ou diagnostic non lancé."]),
    "", "## Resultat manuel", "",
    ...BETA_CHECKLIST.map((item) => `- [ ] ${item}`),
  ].join("\n");
}
