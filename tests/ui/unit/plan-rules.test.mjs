import { test } from "node:test";
import assert from "node:assert/strict";
import {
  buildActionPlan, actionCountText, buildDecisionPack, decisionPackMarkdown, shoppingListMarkdown, packUpgrade,
  priorityCommand, benchmarkMeasurementLabel, benchmarkSpeedLabel,
} from "../../../ui/src/plan/plan-rules.js";
import { actionListHtml, decisionPackBoxHtml, decisionPackStateText } from "../../../ui/src/plan/plan-view.js";

const ORIGIN = "https://veltrano.example";
const UPGRADE = {
  name: "RTX 4060 Ti 16 Go", reason: "Plus de VRAM", price_range_eur: "420-520 EUR", guide_url: "/blog/guide", avoid: "Les cartes 8 Go",
};

const planInput = (over = {}) => ({
  preferred: null, installedCount: 1, blocked: [], newModels: [], upgrades: [], suppressed: false, score: null, ...over,
});

test("action plan: six ordered rules", () => {
  const all = buildActionPlan(planInput({
    preferred: { ref: "qwen3:8b", installed: false, command: "ollama run qwen3:8b" },
    installedCount: 0,
    blocked: [{ name: "Qwen", params: "32B", vram_q4: 20 }],
    newModels: [{ name: "Gemma", params: "4 12B" }],
    upgrades: [UPGRADE],
    score: 91,
  }));
  assert.deepEqual(all, [
    { title: "Tester le meilleur modèle compatible", text: "Installe puis teste qwen3:8b avec Ollama pour valider la machine en conditions reelles." },
    { title: "Installer au moins un modèle local", text: "Aucun modèle Ollama installé n'a été détecté. Commence par un 7B/8B rapide avant les gros modèles." },
    { title: "Prochain palier bloque", text: "Qwen demande environ 20 Go VRAM en Q4." },
    { title: "Tester un nouveau modèle", text: "Gemma 4 12B est dans le catalogue récent. Vérifie s'il remplace ton modèle actuel." },
    { title: "Upgrade prioritaire", text: "RTX 4060 Ti 16 Go: Plus de VRAM" },
    { title: "Capitaliser", text: "Machine assez forte pour sauvegarder benchmarks, commandes et contexte dans Lorekiln/Obsidian." },
  ]);
  assert.equal(actionCountText(all.length), "6 actions");
  assert.equal(actionCountText(1), "1 action");
  assert.equal(actionCountText(0), "0 action");

  const cases = [
    ["installed model says Teste", planInput({ preferred: { ref: "qwen3:0.6b", installed: true } }), ["Tester le meilleur modèle compatible", "Teste qwen3:0.6b avec Ollama pour valider la machine en conditions reelles."]],
    ["preferred without a reference", planInput({ preferred: { ref: "", installed: false } }), null],
    ["blocked without name or need", planInput({ blocked: [{ params: "70B" }] }), ["Prochain palier bloque", "Modele demande environ ? Go VRAM en Q4."]],
    ["new model without name", planInput({ newModels: [{}] }), ["Tester un nouveau modèle", "Nouveau modèle est dans le catalogue récent. Vérifie s'il remplace ton modèle actuel."]],
    ["text upgrade", planInput({ upgrades: ["Ajouter 32 Go de RAM"] }), ["Upgrade prioritaire", "Ajouter 32 Go de RAM"]],
    ["upgrade without reason", planInput({ upgrades: [{ label: "SSD" }] }), ["Upgrade prioritaire", "SSD: a verifier selon ton budget"]],
    ["no_buy keeps the machine", planInput({ upgrades: [UPGRADE], suppressed: true }), ["Conserver la machine", "Le scénario Digital Twin actif ne justifie aucun achat. Modifie la cible ou produis une nouvelle preuve locale avant de réévaluer."]],
    ["score 84 does not capitalise", planInput({ score: 84 }), null],
    ["score 85 capitalises", planInput({ score: 85 }), ["Capitaliser", "Machine assez forte pour sauvegarder benchmarks, commandes et contexte dans Lorekiln/Obsidian."]],
  ];
  for (const [name, input, expected] of cases) {
    const actions = buildActionPlan(input).map((action) => [action.title, action.text]);
    assert.deepEqual(actions, expected ? [expected] : [], name);
  }
  assert.equal(actionListHtml([]), '<li class="empty">Aucune action prioritaire calculee.</li>');
  const hostile = actionListHtml([{ title: "<b>x</b>", text: "\"'<script>" }]);
  assert.ok(!hostile.includes("<b>") && !hostile.includes("<script>"));
});

function pack(over = {}) {
  const actions = buildActionPlan(planInput({ upgrades: over.upgrades ?? [UPGRADE], suppressed: over.suppressed ?? false, score: over.score ?? null }));
  return buildDecisionPack({
    generatedAt: "2026-08-01T10:00:00.000Z",
    scan: { name: "Atelier", cpu_name: "Ryzen 7", ram_gb: 32, os_name: "Debian", os_version: "12" },
    labels: { gpu: "RTX 3060", vram: "12 Go", ollama: "0.6.2" },
    score: 72,
    verdict: "Bon ticket d'entree",
    compatible: [
      { name: "Qwen3", params: "8B", ollama: "qwen3:8b" },
      { name: "Hermes", ollama_ref: "hermes3:8b" },
      "mistral:7b", { model_name: "Phi" }, { model: "Gemma" }, { name: "Sixth", ollama: "x:1" },
    ],
    blocked: [{ name: "Qwen3", params: "32B" }, { name: "B" }, { name: "C" }, { name: "D" }],
    newModels: [{ name: "N1" }],
    upgrades: [UPGRADE, "Texte", { title: "Titre seul" }, { label: "L" }, { label: "Cinquième" }],
    buyingLinks: [1, 2, 3, 4, 5, 6].map((n) => ({ title: `G${n}`, text: "t", url: `${ORIGIN}/g${n}` })),
    suppressed: false,
    actions,
    syncedMachineId: null,
    benchmark: null,
    describe: (entry) => `desc ${typeof entry === "string" ? entry : entry.name || entry.model_name || entry.model}`,
    commandPrefix: (ref) => (ref.startsWith("qwen") ? "wsl.exe ollama" : "ollama"),
    completeUrl: (path) => `${ORIGIN}${path}`,
    ...over,
  });
}

test("decision pack members", () => {
  const value = pack();
  assert.deepEqual(value.machine, { name: "Atelier", cpu: "Ryzen 7", ram: "32 Go", gpu: "RTX 3060", vram: "12 Go", os: "Debian 12", ollama: "0.6.2" });
  assert.deepEqual(value.models, [
    { name: "Qwen3", detail: "desc Qwen3", command: "wsl.exe ollama run qwen3:8b" },
    { name: "Hermes", detail: "desc Hermes", command: "" },
    { name: "mistral:7b", detail: "desc mistral:7b", command: "" },
    { name: "Phi", detail: "desc Phi", command: "" },
    { name: "Gemma", detail: "desc Gemma", command: "" },
  ]);
  assert.equal(value.blocked.length, 3);
  assert.deepEqual(value.upgrades.map((entry) => entry.label), ["RTX 4060 Ti 16 Go", "Texte", "Titre seul", "L"]);
  assert.deepEqual(value.upgrades[0], { label: "RTX 4060 Ti 16 Go", reason: "Plus de VRAM", price: "420-520 EUR", guide: `${ORIGIN}/blog/guide`, avoid: "Les cartes 8 Go" });
  assert.deepEqual(value.upgrades[2], { label: "Titre seul", reason: "Titre seul", price: "", guide: "", avoid: "" });
  assert.equal(value.buying_links.length, 5);
  assert.equal(value.purchases_suppressed_by_digital_twin, false);
  assert.equal(value.synced_machine_id, null);
  assert.deepEqual(packUpgrade("x"), { label: "x", reason: "", price: "", guide: "", avoid: "" });

  const bare = buildDecisionPack({ generatedAt: "t", scan: null, labels: {}, score: null, verdict: "", compatible: [], blocked: [], newModels: [], upgrades: [], buyingLinks: [], actions: [] });
  assert.deepEqual(bare.machine, { name: "Machine IA locale", cpu: "CPU inconnu", ram: "--", gpu: "", vram: "", os: "OS", ollama: "" });

  const suppressed = pack({ suppressed: true });
  assert.deepEqual([suppressed.upgrades, suppressed.buying_links, suppressed.purchases_suppressed_by_digital_twin], [[], [], true]);
});

test("decision pack Markdown", () => {
  const impact = { current: { vram_gb: 12, ram_gb: 0 }, next: { vram_gb: 16, ram_gb: 0 }, newly_reachable: [{ name: "Qwen3", params: "14B" }] };
  const markdown = decisionPackMarkdown(pack(), { impact, origin: ORIGIN });
  const lines = markdown.split("\n");
  assert.deepEqual(lines.slice(0, 17), [
    "# Pack decision Veltrano Local Torvane", "", "- Date: 2026-08-01T10:00:00.000Z", "- Machine: Atelier", "- CPU: Ryzen 7",
    "- RAM: 32 Go", "- GPU: RTX 3060", "- VRAM: 12 Go", "- OS: Debian 12", "- Ollama: 0.6.2", "- Score IA locale: 72/100",
    "- Machine compte: non synchronisee", "", "## Verdict", "", "Bon ticket d'entree", "",
  ]);
  const section = (heading) => {
    const start = lines.indexOf(heading);
    assert.ok(start >= 0, heading);
    const rest = lines.slice(start + 2);
    const end = rest.indexOf("");
    return end < 0 ? rest : rest.slice(0, end);
  };
  assert.deepEqual(section("## Modeles a tester"), [
    "- Qwen3: wsl.exe ollama run qwen3:8b", "- Hermes: desc Hermes", "- mistral:7b: desc mistral:7b", "- Phi: desc Phi", "- Gemma: desc Gemma",
  ]);
  assert.deepEqual(section("## Prochains paliers bloques"), ["- Qwen3: desc Qwen3", "- B: desc B", "- C: desc C"]);
  assert.deepEqual(section("## Upgrades prioritaires"), [
    `- RTX 4060 Ti 16 Go - prix indicatif 420-520 EUR - Plus de VRAM - à éviter: Les cartes 8 Go - guide: ${ORIGIN}/blog/guide`,
    "- Texte", "- Titre seul - Titre seul", "- L",
  ]);
  assert.deepEqual(section("## Impact upgrade prioritaire"), ["- VRAM: 12 Go -> 16 Go", "- RAM: ? Go -> ? Go", "- Debloque: Qwen3 14B"]);
  assert.deepEqual(section("## Actions"), ["- Upgrade prioritaire: RTX 4060 Ti 16 Go: Plus de VRAM"]);
  assert.deepEqual(section("## Liens utiles"), [1, 2, 3, 4, 5].map((n) => `- G${n}: ${ORIGIN}/g${n}`));
  assert.ok(!markdown.includes("## Benchmark session"));

  const empty = decisionPackMarkdown(buildDecisionPack({
    generatedAt: "t", scan: null, labels: {}, score: null, verdict: "", compatible: [], blocked: [{ name: "A" }, { name: "B" }, { name: "C" }],
    newModels: [], upgrades: [], buyingLinks: [], actions: [], syncedMachineId: 41,
  }), { origin: ORIGIN });
  for (const line of [
    "- Score IA locale: non calculé", "- Machine compte: 41", "Diagnostic non calculé.", "- Aucun modèle compatible calculé.",
    "- Aucun upgrade prioritaire calculé.", "- VRAM: ? Go -> ? Go", "- Aucun modèle proche débloqué par cet upgrade dans le catalogue actuel.",
    "- Lancer un diagnostic complet puis sauvegarder la machine.", `- ${ORIGIN}/materiel`,
  ]) assert.ok(empty.split("\n").includes(line), line);
  assert.ok(empty.includes("- A: "), "three blocked entries and no upgrade still list the tiers");

  const suppressed = decisionPackMarkdown(pack({ suppressed: true }), { origin: ORIGIN }).split("\n");
  assert.ok(suppressed.includes("- Digital Twin : le scénario actif ne justifie aucun achat."));
  assert.ok(suppressed.includes("- Aucun lien d'achat : le scénario actif est classé no_buy."));
  assert.ok(suppressed.includes("- Conserver la machine: Le scénario Digital Twin actif ne justifie aucun achat. Modifie la cible ou produis une nouvelle preuve locale avant de réévaluer."));

  const withBench = decisionPackMarkdown(pack({ benchmark: { model: "qwen3:0.6b", estimated_tokens_per_second: 41.27, measurement_source: "ollama_api", success: true } }), { origin: ORIGIN });
  assert.ok(withBench.endsWith("\n\n## Benchmark session\n\n- Modele: qwen3:0.6b\n- Débit mesuré: 41.3 tok/s\n- Methode: Mesuré par Ollama API\n- Succes: oui"));
  const failedBench = decisionPackMarkdown(pack({ benchmark: { model: "m", success: false } }), { origin: ORIGIN });
  assert.ok(failedBench.endsWith("- Débit estimé: 0 tok/s\n- Methode: Ancienne mesure locale · méthode non enregistrée\n- Succes: non"));
});

test("measurement labels", () => {
  const cases = [
    ["ollama_api", "Mesuré par Ollama API", "Débit mesuré"],
    ["ollama_api_estimate", "API Ollama · débit partiellement estimé", "Débit estimé"],
    ["ollama_cli_estimate", "Estimation de secours via Ollama CLI", "Débit estimé"],
    [undefined, "Ancienne mesure locale · méthode non enregistrée", "Débit estimé"],
  ];
  for (const [source, method, speed] of cases) {
    assert.equal(benchmarkMeasurementLabel({ measurement_source: source }), method);
    assert.equal(benchmarkSpeedLabel({ measurement_source: source }), speed);
  }
});

test("shopping list Markdown", () => {
  const lines = shoppingListMarkdown(pack(), { origin: ORIGIN }).split("\n");
  assert.deepEqual(lines.slice(0, 11), [
    "# Dossier de configuration Veltrano Local Torvane", "", "- Date: 2026-08-01T10:00:00.000Z", "- Machine: Atelier",
    "- GPU actuel: RTX 3060", "- VRAM actuelle: 12 Go", "- RAM actuelle: 32 Go", "- Score IA locale: 72/100", "", "## Achats prioritaires", "",
  ]);
  assert.deepEqual(lines.slice(11, 19), [
    "1. RTX 4060 Ti 16 Go", "   - Pourquoi: Plus de VRAM", "   - Prix indicatif: 420-520 EUR", `   - Guide Veltrano: ${ORIGIN}/blog/guide`,
    "   - À éviter: Les cartes 8 Go", "2. Texte", "3. Titre seul", "   - Pourquoi: Titre seul",
  ]);
  assert.deepEqual(lines.slice(-6), [
    "## Vérification avant achat", "", "- Relancer le scan après upgrade.", "- Vérifier la VRAM effective et l'alimentation.",
    "- Lancer au moins un benchmark Ollama avant de conclure.", "- Ne pas acheter un GPU 8 Go si le besoin est LLM local confortable.",
  ]);
  const suppressed = shoppingListMarkdown(pack({ suppressed: true }), { origin: ORIGIN }).split("\n");
  assert.equal(suppressed[11], "1. N'achetez rien pour ce scénario : le Digital Twin n'identifie aucun nouveau palier utile.");
  assert.ok(suppressed.includes("- Aucun lien d'achat tant que le scénario reste no_buy."));
  const none = shoppingListMarkdown(pack({ upgrades: [], buyingLinks: [] }), { origin: ORIGIN }).split("\n");
  assert.equal(none[11], "1. Aucun achat prioritaire calculé. Garde la machine actuelle et lance des benchmarks.");
  assert.ok(none.includes(`- ${ORIGIN}/materiel`));
});

test("pack panel: state, priority command and upgrade line", () => {
  const value = pack();
  assert.equal(decisionPackStateText(value), "72/100");
  assert.equal(decisionPackStateText({ ...value, score: null }), "score absent");
  assert.equal(priorityCommand({ ref: "hermes3:8b", command: "ollama run hermes3:8b" }, value), "ollama run hermes3:8b");
  assert.equal(priorityCommand(null, value), "wsl.exe ollama run qwen3:8b");
  assert.equal(priorityCommand(null, { ...value, models: [] }), "");
  const html = decisionPackBoxHtml(value, null);
  assert.ok(html.includes("RTX 3060 - 12 Go VRAM - 32 Go RAM"));
  assert.ok(html.includes("Commande prioritaire: wsl.exe ollama run qwen3:8b"));
  assert.ok(html.includes("Upgrade prioritaire: RTX 4060 Ti 16 Go (420-520 EUR)"));
  const bare = decisionPackBoxHtml({ ...value, verdict: "", models: [], upgrades: [] }, null);
  for (const part of ["Diagnostic pret", "Aucune commande Ollama prioritaire calculee.", "Aucun achat prioritaire."]) assert.ok(bare.includes(part), part);
  const hostile = decisionPackBoxHtml({ ...value, verdict: "<img src=x onerror=alert(1)>" }, null);
  assert.ok(!hostile.includes("<img"));
});

test("a record with only compatibility_score shows the score but does not capitalise", () => {
  // The pack takes the record's score (else compatibility_score); the plan only its own score.
  const actions = buildActionPlan(planInput({ score: null }));
  assert.ok(!actions.some((action) => action.title === "Capitaliser"));
  assert.equal(decisionPackStateText(pack({ score: 90 })), "90/100");
});
