import { test } from "node:test";
import assert from "node:assert/strict";
import {
  compatibilityRecord, normalizeScore, recordScore, scoreClass, scoreText, scoreLabel, verdictLine, extractModels,
  blockedEntries, newEntries, recordUpgrades, upgradeText, compatibilityUpgradesForCurrentDecision, runtimeStatusLabel,
  modelLine, splitBlockedTiers, blockedCard, buildBuyingLinks, fallbackVerdict, machineEncouragement, catalogSnapshot,
  catalogRows, catalogStateText, catalogReportMarkdown, countLabel,
} from "../../../ui/src/verdict/record.js";
import { upgradeListHtml, buyingListHtml, blockedListHtml, newModelListHtml } from "../../../ui/src/verdict/views.js";

const ORIGIN = "https://veltrano.example";
const ctx = { scan: null, optimisticInstalledModels: [] };

test("the record is the compatibility member, else the response", () => {
  assert.deepEqual(compatibilityRecord({ ok: true, compatibility: { score: 3 } }), { score: 3 });
  assert.deepEqual(compatibilityRecord({ score: 4 }), { score: 4 });
  assert.deepEqual(compatibilityRecord({ compatibility: {} }), {});
  assert.deepEqual(compatibilityRecord(null), {});
  assert.deepEqual(compatibilityRecord({ compatibility: "x" }), {});
});

test("score: numbers, objects with a numeric score, anything else absent", () => {
  const cases = [[72, 72], [0, 0], [{ score: 72, label: "Très solide" }, 72], [{ score: "72" }, null], ["80", null], [null, null], [NaN, null], [Infinity, null]];
  for (const [value, expected] of cases) assert.equal(normalizeScore(value), expected, JSON.stringify(value));
  assert.equal(recordScore({ score: "x", compatibility_score: 61 }), 61);
  assert.equal(recordScore({ compatibility_score: 61 }), 61);
  assert.equal(recordScore({}), null);
  const classes = [[null, "bad"], [100, "ok"], [80, "ok"], [79.9, "warn"], [55, "warn"], [54, "bad"], [0, "bad"]];
  for (const [score, cls] of classes) assert.equal(scoreClass(score), cls, String(score));
  assert.deepEqual([scoreText(72), scoreText(null)], ["72/100", "--"]);
});

test("score labels, the legacy Pascal tier included", () => {
  const pascal = { gpu_name: "NVIDIA GeForce GTX 1070" };
  const cases = [
    [null, {}, "À vérifier"], [85, {}, "Excellent"], [84, {}, "Très solide"], [70, {}, "Très solide"], [69, {}, "Correct"],
    [55, {}, "Correct"], [54, pascal, "Ancien mais utile"], [35, pascal, "Ancien mais utile"], [54, {}, "Limité"], [35, {}, "Limité"],
    [34, pascal, "À upgrader"], [0, {}, "À upgrader"],
  ];
  for (const [score, scan, label] of cases) assert.equal(scoreLabel(score, scan), label, `${score}`);
});

test("verdict line: summary, verdict, recommendation, score summary, score label, fallback", () => {
  const scan = { vram_gb: 16 };
  const cases = [
    [{ summary: "S", verdict: "V" }, "S"],
    [{ verdict: "V", recommendation: "R" }, "V"],
    [{ recommendation: "R" }, "R"],
    [{ score: { score: 72, summary: "Sum", label: "Très solide" } }, "Sum"],
    [{ score: { score: 72, label: "Très solide" } }, "Très solide"],
    [{ summary: "  " }, fallbackVerdict(scan)],
    [{}, "Bonne machine IA locale: vise les modèles 7B à 14B confortablement, certains 32B quantifiés selon contexte."],
  ];
  for (const [record, expected] of cases) assert.equal(verdictLine(record, scan), expected, JSON.stringify(record));
});

test("model lists: the first array among the five names; tiers and news", () => {
  assert.deepEqual(extractModels({ compatible: ["a"], model_recommendations: ["b"] }), ["a"]);
  assert.deepEqual(extractModels({ compatible: "x", model_recommendations: ["b"] }), ["b"]);
  assert.deepEqual(extractModels({ validated_models: ["v"] }), ["v"]);
  assert.deepEqual(extractModels({ compatible: {} }), []);
  assert.deepEqual(blockedEntries({ blocked_next: [1], blocked: [2] }), [1]);
  assert.deepEqual(blockedEntries({ blocked: [2] }), [2]);
  assert.deepEqual(newEntries({ new_models: [3] }), [3]);
  // The first present upgrade member is taken, and ignored unless it is an array.
  assert.deepEqual(recordUpgrades({ upgrades: "x", recommended_upgrades: ["r"] }), []);
  assert.deepEqual(recordUpgrades({ recommended_upgrades: ["r"], shopping_list: ["s"] }), ["r"]);
  assert.deepEqual(recordUpgrades({ shopping_list: ["s"] }), ["s"]);
  assert.equal(countLabel(1, "modèle", "modèles"), "1 modèle");
  assert.equal(countLabel(0, "modèle", "modèles"), "0 modèle");
  assert.equal(countLabel(2, "bloqué", "bloqués"), "2 bloqués");
});

test("upgrade suppression: an upgrade that brings nothing beyond the machine is dropped", () => {
  const upgrade = { label: "RTX 3060", effects: { vram_gb: 8 } };
  const cases = [
    [{ vram_gb: 12 }, [upgrade], []],
    [{}, [upgrade], [upgrade]],
    [{ vram_gb: null }, [upgrade], [upgrade]],
    [{ vram_gb: 0 }, [upgrade], [upgrade]],
    [{ vram_gb: 6 }, [upgrade], [upgrade]],
    [{ vram_gb: 12, ram_gb: 16 }, [{ effects: { vram_gb: 8, ram_gb: 32 } }], [{ effects: { vram_gb: 8, ram_gb: 32 } }]],
    [{ vram_gb: 12 }, ["Acheter un SSD"], ["Acheter un SSD"]],
    [{ vram_gb: 12 }, [{ label: "x", effects: { vram_gb: -4, ram_gb: "64" } }], [{ label: "x", effects: { vram_gb: -4, ram_gb: "64" } }]],
    [null, [upgrade], [upgrade]],
  ];
  for (const [scan, upgrades, expected] of cases) {
    assert.deepEqual(compatibilityUpgradesForCurrentDecision({ upgrades }, scan), expected, JSON.stringify(scan));
  }
  assert.deepEqual(compatibilityUpgradesForCurrentDecision({ upgrades: [upgrade, "x"] }, {}, { purchasesSuppressed: true }), []);
  assert.deepEqual([upgradeText("t"), upgradeText({ title: "T", name: "N" }), upgradeText({ reason: "R" }), upgradeText({ price: 3 })],
    ["t", "T", "R", '{"price":3}']);
});

test("runtime status labels and the one-line model description", () => {
  const labels = [
    ["ollama_available", "runtime Ollama signalé"], ["ollama_frontier_available", "Ollama confirmé, frontier gardé"],
    ["ollama_watchlist", "watchlist Ollama à confirmer"], ["frontier_watchlist", "frontier à surveiller, test prudent"],
    ["comfy_ui_only", "comfy ui only"], ["", ""], [undefined, ""],
  ];
  for (const [code, label] of labels) assert.equal(runtimeStatusLabel({ runtime_status: code }), label, String(code));
  const entry = { name: "Qwen3", params: "8B", ollama: "Qwen3:8B", vram_q4: 5.5, runtime_status: "ollama_available", status: "compatible", use_case: "Assistant", reason: "Rapide" };
  assert.equal(modelLine(entry, ctx), "Texte - 8B - compatible - 5.5 Go VRAM Q4 - runtime Ollama signalé - ollama: qwen3:8b - Assistant - Rapide");
  assert.equal(modelLine({ name: "FLUX", params: "Image", ollama: "flux:dev", actionable_text: false, tier: "pro" }, ctx),
    "Image - Image - pro - ref non pilotée ici: flux:dev");
  assert.equal(modelLine({ name: "X", label: "lbl" }, ctx), "Texte - lbl");
});

test("next tiers: above 1.7 times the machine memory is to avoid; first twelve only, six per group", () => {
  const entry = (need) => ({ name: `m${need}`, vram_q4: need });
  const split = splitBlockedTiers([entry(20), entry(21), entry(20.4)], { vram_gb: 12 });
  assert.deepEqual(split.near.map((e) => e.vram_q4), [20, 20.4]);
  assert.deepEqual(split.avoid.map((e) => e.vram_q4), [21]);
  // Memory 0: everything is near.
  assert.deepEqual(splitBlockedTiers([entry(200)], {}).near.length, 1);
  // Unified memory counts through the effective model memory (64 GB → 24 GB).
  assert.deepEqual(splitBlockedTiers([entry(40), entry(41)], { unified_memory: true, ram_gb: 64, vram_gb: 0 }).avoid.map((e) => e.vram_q4), [41]);
  const many = Array.from({ length: 20 }, (_, i) => entry(i < 10 ? 1 : 100));
  const capped = splitBlockedTiers(many, { vram_gb: 8 });
  assert.equal(capped.near.length, 6);
  assert.equal(capped.avoid.length, 2);
  assert.deepEqual(blockedCard({ memory_estimate_status: "unverified" }, "avoid"), {
    label: "Non qualifié", reason: "Mémoire locale non qualifiée : aucune compatibilité ni décision d'achat ne peut être déduite.",
  });
  assert.equal(blockedCard({}, "near").label, "Palier proche");
  assert.equal(blockedCard({}, "avoid").reason, "Trop lourd pour cette machine sans gros upgrade.");
  const html = blockedListHtml({ ...split, total: 3 }, (e) => modelLine(e, ctx));
  assert.ok(html.indexOf("Limites proches") < html.indexOf("À éviter maintenant"));
  assert.ok(blockedListHtml({ near: [], avoid: [], total: 0 }, () => "").includes("Aucun palier bloqué renvoyé. La machine est cohérente pour son segment."));
});

test("buying guides from the website: de-duplicated by address, six at most", () => {
  const guides = [
    { title: "A", text: "a", url: "/guides/x" },
    { url: "/guides/x", title: "dup" },
    { url: "https://veltrano.example/guides/x" },
    {},
    ...Array.from({ length: 8 }, (_, i) => ({ title: `G${i}`, url: `/g/${i}` })),
  ];
  const links = buildBuyingLinks({ buying_guides: guides }, {}, [], { ctx, origin: ORIGIN });
  assert.equal(links.length, 6);
  assert.deepEqual(links[0], { title: "A", text: "a", url: `${ORIGIN}/guides/x` });
  assert.deepEqual(links[1], { title: "Guide Veltrano", text: "Ouvrir le guide adapte a cette machine.", url: `${ORIGIN}/materiel` });
  assert.equal(new Set(links.map((l) => l.url)).size, 6);
});

test("buying guides built from the machine, at most five", () => {
  const paths = (scan, record = {}, upgrades = []) => buildBuyingLinks(record, scan, upgrades, { ctx, origin: ORIGIN }).map((l) => l.url.slice(ORIGIN.length));
  assert.deepEqual(paths({ vram_gb: 8, ram_gb: 16, storage_free_gb: 500 }),
    ["/materiel", "/blog/rtx-3060-12go-ia-locale-2026", "/upgrade-ia", "/compte"]);
  assert.deepEqual(paths({ vram_gb: 12, ram_gb: 32, storage_free_gb: 500 }),
    ["/materiel", "/blog/rtx-4060-ti-16go-vs-rtx-3060-ia-locale-2026", "/compte"]);
  // A scan without free storage always gets the storage guide.
  assert.deepEqual(paths({ vram_gb: 16, ram_gb: 64 }),
    ["/materiel", "/blog/rtx-3090-occasion-deal-ia-2026", "/blog/ollama-out-of-memory-solutions-2026", "/compte"]);
  // Five precede the account link: it is the one dropped.
  assert.deepEqual(paths({ vram_gb: 8, ram_gb: 16, gpu_name: "RTX 3090 (bios 8 Go)", storage_free_gb: 10 }),
    ["/materiel", "/blog/rtx-3060-12go-ia-locale-2026", "/blog/installer-hermes-nous-research-guide-2026", "/upgrade-ia", "/blog/ollama-out-of-memory-solutions-2026"]);
  // Storage words in upgrades or blocked descriptions.
  assert.ok(paths({ vram_gb: 24, ram_gb: 64, storage_free_gb: 900 }, {}, ["Ajouter un SSD"]).includes("/blog/ollama-out-of-memory-solutions-2026"));
  assert.ok(paths({ vram_gb: 24, ram_gb: 64, storage_free_gb: 900 }, { blocked: [{ name: "X", reason: "Stockage saturé" }] }).includes("/blog/ollama-out-of-memory-solutions-2026"));
  assert.ok(!paths({ vram_gb: 24, ram_gb: 64, storage_free_gb: 900 }).includes("/blog/ollama-out-of-memory-solutions-2026"));
});

test("fallback verdict and machine encouragement", () => {
  const verdicts = [
    [{ unified_memory: true, ram_gb: 96 }, /^Machine mémoire unifiée très intéressante/],
    [{ unified_memory: true, ram_gb: 64 }, /^Bonne machine à mémoire unifiée/],
    [{ vram_gb: 24 }, /^Machine tres solide pour LLM locaux/],
    [{ vram_gb: 16 }, /^Bonne machine IA locale/],
    [{ vram_gb: 12 }, /^Bon ticket d'entree IA locale/],
    [{ ram_gb: 32 }, /^Possible en CPU\/RAM/],
    [{}, /^Machine limitee pour LLM locaux/],
    [null, /^Machine limitee pour LLM locaux/],
  ];
  for (const [scan, pattern] of verdicts) assert.match(fallbackVerdict(scan), pattern, JSON.stringify(scan));
  const withGpu = (extra) => ({ gpu_name: "GPU", raw_scan: { gpu_probe: { source: "lspci" } }, ...extra });
  const cases = [
    [null, "Diagnostic à lancer", "Aucun blocage identifié avant scan."],
    [{ ram_gb: 64 }, "GPU à confirmer", "Pilote, permissions ou outil système peuvent masquer le GPU et la VRAM."],
    [withGpu({ gpu_name: "GeForce GTX 1080 Ti", vram_gb: 11 }), "Ancien GPU encore intéressant", "Les gros modèles seront surtout limités par VRAM, quantization et vitesse réelle."],
    [withGpu({ vram_gb: 24, storage_free_gb: 50 }), "Grosse marge VRAM", "Surveille surtout le stockage disponible pour les gros modèles."],
    [withGpu({ vram_gb: 24, free_storage_gb: 500 }), "Grosse marge VRAM", "Le prochain vrai filtre sera le benchmark local."],
    [withGpu({ vram_gb: 24 }), "Grosse marge VRAM", "Le prochain vrai filtre sera le benchmark local."],
    [withGpu({ vram_gb: 16 }), "Très bon PC IA locale", "Les 32B peuvent devenir limites : mesure avant d'acheter."],
    [withGpu({ vram_gb: 10 }), "Bon ticket d'entrée", "La VRAM reste le palier principal pour monter en taille de modèle."],
    [withGpu({ vram_gb: 4 }), "GPU limité mais exploitable", "Blocage probable : VRAM. L'upgrade GPU ne doit venir qu'après test."],
    [withGpu({ vram_gb: 0, ram_gb: 32 }), "CPU/RAM à tester", "Blocage probable : vitesse et absence de VRAM dédiée."],
    [withGpu({ vram_gb: 0, ram_gb: 8 }), "Départ possible en léger", "Blocage probable : RAM et/ou VRAM."],
  ];
  for (const [scan, title, blocker] of cases) {
    const e = machineEncouragement(scan);
    assert.deepEqual([e.title, e.blocker], [title, blocker], JSON.stringify(scan));
  }
  assert.equal(machineEncouragement({}).text, "Le scan matériel n'a pas obtenu de preuve GPU fiable. Cela ne signifie pas que cette machine est CPU-only.");
});

test("upgrade list cards", () => {
  const suppressed = upgradeListHtml([{ label: "x" }], { suppressed: true });
  assert.ok(suppressed.includes("N&#039;achetez rien pour ce scénario"));
  assert.ok(!suppressed.includes(">x<"));
  assert.ok(upgradeListHtml([]).includes("Priorité VRAM"));
  const html = upgradeListHtml([
    "Texte brut",
    { label: "RTX 4070", reason: "Plus de VRAM", price_range_eur: "600 €", avoid: "8 Go", guide_url: "/guides/gpu", effects: { vram_gb: 12, storage_free_gb: 0 } },
    { name: "RAM 64", title: "Passer à 64", price_range_eur: "150 €", avoid: "DDR4 lente" },
    { label: "SSD" },
  ], { origin: ORIGIN });
  assert.equal((html.match(/Upgrade prioritaire/g) || []).length, 1);
  assert.ok(html.includes("VRAM 12 Go"));
  assert.ok(!html.includes("Stockage 0"));
  assert.ok(html.includes("Prix indicatif: 600 €"));
  assert.ok(html.includes("À éviter: DDR4 lente"));
  assert.ok(html.includes(`data-open-url="${ORIGIN}/guides/gpu"`));
  assert.ok(html.includes("Impact calculé après scan") === false);
  assert.ok(upgradeListHtml([{ label: "Sans effet" }]).includes("Impact calculé après scan"));
  const seven = upgradeListHtml(Array.from({ length: 7 }, (_, i) => `u${i}`));
  assert.equal((seven.match(/<li/g) || []).length, 6);
  assert.ok(buyingListHtml([], { suppressed: true }).includes("Aucun guide d&#039;achat : le scénario Digital Twin actif conclut de conserver la machine."));
  assert.ok(buyingListHtml([]).includes("Les guides utiles apparaîtront après diagnostic."));
  assert.equal((newModelListHtml(Array.from({ length: 9 }, (_, i) => ({ name: `n${i}` })), () => "") .match(/Nouveau</g) || []).length, 8);
  assert.ok(newModelListHtml([], () => "").includes("Aucun nouveau modèle signalé par le catalogue pour cette machine."));
});

test("catalogue rows, state and report", () => {
  const record = {
    catalog_version: "cat-7", upgrade_catalog_version: "upg-3", catalog_count: 48,
    model_recommendations: [{ name: "a" }, { name: "b" }], blocked_next: [{ name: "c" }],
    new: Array.from({ length: 7 }, (_, i) => ({ name: `N${i}`, params: "8B" })),
    upgrades: ["SSD 2 To", { label: "RAM" }],
  };
  const signals = {
    version: "sig-1", pages_scanned: 12,
    signals: { models: [{ label: "Qwen3", count: 4 }, { key: "hermes" }, {}, { label: "a" }, { label: "b" }], hardware: [], runtimes: [{ key: "ollama", count: 2 }] },
    top_pages: [{ path: "/guides/a" }, { title: "Titre" }],
  };
  const snap = catalogSnapshot({ record, manifest: { catalog_version: "m-cat" }, signals, buildId: "20260913142000", momentTitle: "Qwen3 8B", momentRef: "qwen3:8b" });
  assert.equal(catalogStateText(snap), "modèles cat-7");
  assert.equal(catalogStateText(catalogSnapshot({ record: null, manifest: { catalog_version: "m-cat" } })), "manifeste");
  const rows = Object.fromEntries(catalogRows(snap));
  assert.equal(rows["Catalogue modèles"], "cat-7 - 48 modèles suivis");
  assert.equal(rows["Catalogue upgrades"], "upg-3 - 2 upgrade(s) proposés");
  assert.equal(rows["Signaux contenus"], "sig-1 - 12 pages scannées");
  assert.equal(rows["Modèles chauds"], "Qwen3 (4), hermes, signal, a");
  assert.equal(rows["Matériel chaud"], "En attente du radar éditorial.");
  assert.equal(rows["Modèle du moment"], "Qwen3 8B - qwen3:8b");
  assert.equal(rows["Nouveautés machine"], "N0 8B, N1 8B, N2 8B, N3 8B, N4 8B");
  assert.equal(rows["Veille Hermes Agent"], "v0.18.0 - Judgment Release (2026-07-01) : MoA comme modèle virtuel, preuves de completion, /learn, /journey, mémoire visible et subagents en arrière-plan.");
  assert.equal(rows["Prochains paliers"], "1 bloqué(s) proche(s), 2 modèle(s) compatibles affichés.");
  const empty = Object.fromEntries(catalogRows(catalogSnapshot({})));
  assert.deepEqual([empty["Catalogue modèles"], empty["Catalogue upgrades"], empty["Signaux contenus"]], ["non chargé", "non chargé", "non chargé"]);

  const md = catalogReportMarkdown(snap, Date.UTC(2026, 6, 20)).split("\n");
  assert.equal(md[0], "# État catalogues Veltrano Local Torvane");
  assert.ok(md.includes("- Date: 2026-07-20T00:00:00.000Z"));
  assert.ok(md.includes("- Catalogue modèles manifeste: m-cat"));
  assert.ok(md.includes("- Catalogue modèles diagnostic: cat-7"));
  assert.ok(md.includes("- Catalogue upgrades manifeste: non chargé"));
  assert.ok(md.includes("- Signaux contenus chargés: sig-1"));
  assert.ok(md.includes("- Pages scannées: 12"));
  assert.ok(md.includes("- Build release: 20260913142000"));
  assert.ok(md.includes("- Modèles suivis: 48"));
  assert.ok(md.includes("- Upgrades proposés: 2"));
  assert.ok(md.includes("- Nouveaux modèles utiles: 7"));
  assert.ok(md.includes("- Modèle: Qwen3 (4), hermes, signal, a"));
  assert.ok(md.includes("- Aucun signal matériel chargé."));
  assert.ok(md.includes("- Runtime: ollama (2)"));
  assert.ok(md.includes("- /guides/a") && md.includes("- Titre"));
  assert.ok(md.includes("- SSD 2 To") && md.includes("- RAM"));
  const bare = catalogReportMarkdown(catalogSnapshot({}), 0).split("\n");
  for (const line of ["- Pages scannées: 0", "- Modèles suivis: non communiqué", "- Build release: non chargé", "- Aucun nouveau modèle compatible signalé.",
    "- Aucune page source chargée.", "- Aucun upgrade proposé sur ce diagnostic.", "- Aucun signal modèle chargé.", "- Aucun signal runtime chargé."]) {
    assert.ok(bare.includes(line), line);
  }
  // Each section: heading, blank line, lines; sections separated by blank lines.
  const heading = bare.indexOf("## Nouveaux modèles");
  assert.deepEqual([bare[heading - 1], bare[heading + 1]], ["", ""]);
});
