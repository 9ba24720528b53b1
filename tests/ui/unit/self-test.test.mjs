import { test } from "node:test";
import assert from "node:assert/strict";
import { runSelfTestChecks, selfTestRowsHtml, betaReportMarkdown, BETA_CHECKLIST } from "../../../ui/src/release/self-test.js";
import { releaseProof } from "../../../ui/src/release/proof.js";
import { nativeAnswerGolden } from "../tools/native-goldens.mjs";

// The stored credential as the native side answers it; null when not paired.
const PAIRED = nativeAnswerGolden("get_desktop_auth");

const AUTH = {
  valid: true, schema: "veltrano.release_authorization.v1", algorithm: "RSASSA-PKCS1-v1_5-SHA256",
  source: "veltrano_https_signed_manifest", key_id: "veltrano-release-rsa3072-0123456789abcdef",
  spki_sha256: "a".repeat(64), manifest_sha256: "b".repeat(64), signed_at: "2026-01-02T09:00:00Z",
};
const MANIFEST = { ok: true, current_version: "0.1.2", features: { sync_machine: true, feedback: true } };
const RELEASE = { ok: true, version: "0.1.2", release_authorization: AUTH, primary_download: { name: "t.exe", url: "/t.exe", sha256: "c".repeat(64), size_bytes: 2048 } };

function bridge(answers) {
  const calls = [];
  return {
    calls,
    invoke: async (name) => {
      calls.push(name);
      const answer = answers[name];
      if (answer instanceof Error) throw answer;
      return answer;
    },
  };
}
const summary = (result) => result.rows.map((r) => `${r.ok ? "OK" : "KO"} ${r.label}: ${r.detail}`);

test("without a pairing token the self-test still passes", async () => {
  const { invoke } = bridge({ fetch_desktop_manifest: MANIFEST, fetch_release_metadata: RELEASE, get_desktop_auth: null });
  const result = await runSelfTestChecks({ invoke, scan: { cpu_name: "Ryzen" } });
  assert.equal(result.ok, true);
  assert.deepEqual(summary(result), [
    "OK Manifeste: version 0.1.2", "OK Fonctions compte: sync + feedback", "OK Contrat API: /api/desktop/sync",
    "OK Release publique: t.exe 2.0 Ko",
    "OK Autorisation de publication: veltrano-release-rsa3072-0123456789abcdef · bbbbbbbbbbbb...bbbbbbbb",
    "OK Token desktop: non connecté, pairing requis", "OK Scan chargé: Ryzen",
  ]);
});

test("each failing check gives its KO row", async () => {
  const noSha = { ...RELEASE, primary_download: { ...RELEASE.primary_download, sha256: "" } };
  const cases = [
    ["release without sha256", { fetch_release_metadata: noSha }, "KO Release publique: t.exe 2.0 Ko"],
    ["release rejected", { fetch_release_metadata: new Error("réseau") }, "KO Release publique: réseau"],
    ["unsigned release", { fetch_release_metadata: { ...RELEASE, release_authorization: null } }, "KO Autorisation de publication: mise à jour bloquée"],
    ["feedback missing", { fetch_desktop_manifest: { ...MANIFEST, features: { sync_machine: true } } }, "KO Fonctions compte: sync + feedback"],
    ["updates rejected", { get_desktop_auth: PAIRED, fetch_desktop_updates_with_token: new Error("401") }, "KO Updates compte: 401"],
  ];
  for (const [name, override, row] of cases) {
    const { invoke } = bridge({ fetch_desktop_manifest: MANIFEST, fetch_release_metadata: RELEASE, get_desktop_auth: null, ...override });
    const result = await runSelfTestChecks({ invoke });
    assert.equal(result.ok, false, name);
    assert.ok(summary(result).includes(row), `${name}: ${summary(result).join(" | ")}`);
    assert.equal(result.error, null, name);
  }
  const { invoke } = bridge({ fetch_desktop_manifest: MANIFEST, fetch_release_metadata: RELEASE, get_desktop_auth: PAIRED, fetch_desktop_updates_with_token: { ok: true, machine_count: 3 } });
  assert.ok(summary(await runSelfTestChecks({ invoke })).includes("OK Updates compte: 3 machine(s)"));
});

test("a rejected manifest or account read ends the test in a failed box", async () => {
  for (const [name, answers, calls] of [
    ["manifest", { fetch_desktop_manifest: new Error("manifeste") }, ["fetch_desktop_manifest"]],
    ["auth", { fetch_desktop_manifest: MANIFEST, fetch_release_metadata: RELEASE, get_desktop_auth: new Error("auth") },
      ["fetch_desktop_manifest", "fetch_release_metadata", "get_desktop_auth"]],
  ]) {
    const b = bridge(answers);
    const result = await runSelfTestChecks({ invoke: b.invoke });
    assert.equal(result.ok, false, name);
    assert.equal(result.error, name === "manifest" ? "manifeste" : "auth");
    assert.deepEqual(b.calls, calls);
  }
});

test("row texts are escaped", () => {
  const html = selfTestRowsHtml([{ ok: false, label: "Release publique", detail: "<img src=x onerror=alert(1)>" }]);
  assert.ok(!html.includes("<img"));
  assert.ok(html.startsWith('<div class="bad"><strong>KO · Release publique</strong>'));
});

test("the beta report prints placeholders and the 22 checklist items", () => {
  const text = betaReportMarkdown({ proof: releaseProof({}), nowIso: "2026-03-01T10:00:00.000Z" });
  const lines = text.split("\n");
  assert.equal(lines[0], "# Rapport recette beta Veltrano Local Torvane");
  for (const line of [
    "- App lancée: 0.1.1 (beta)", "- Build lancé: unknown-build", "- Commit source: non embarqué", "- Release publique: non chargée",
    "- Build ID public: non chargé", "- Build lancé = public: non", "- Autorisation cryptographique: absente ou invalide",
    "- Clé de publication: non vérifiée", "- SHA256 manifeste signé: non vérifié", "- Installateur public: non chargé",
    "- Taille: non chargée", "- Catalogue modèles: non chargé", "- Nom: non scannée", "- RAM: --", "- Runtime IA: non scanné",
    "- Score: non calculé", "- Machine synchronisée: non", "- Vault Obsidian: non exporté", "- Aucun upgrade calculé ou diagnostic non lancé.",
  ]) assert.ok(lines.includes(line), line);
  const boxes = lines.filter((line) => line.startsWith("- [ ] "));
  assert.equal(boxes.length, 22);
  assert.equal(BETA_CHECKLIST.length, 22);
  assert.equal(lines.at(-1), "- [ ] Feedback beta OK");
  const full = betaReportMarkdown({
    proof: releaseProof({}), score: 72, upgrades: Array.from({ length: 7 }, (_, i) => ({ title: `U${i}`, price_range_eur: i ? "" : "100-200 €" })),
    upgradeText: (entry) => entry.title, syncedMachineId: 7, manifest: { catalog_version: "c9" },
  }).split("\n");
  assert.ok(full.includes("- Score: 72/100") && full.includes("- U0 (100-200 €)") && full.includes("- U4") && !full.includes("- U5"));
  assert.ok(full.includes("- Machine synchronisée: 7") && full.includes("- Catalogue modèles: c9"));
});
