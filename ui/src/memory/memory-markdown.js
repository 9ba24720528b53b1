// @ts-check
// The page memory Markdown: one long document, rebuilt on every call, meant
// to become the machine's main memory (the vault's MEMORY.md). Sections are
// separated by an empty line, "---" and an empty line; an empty section
// leaves no trace. Pure: the page module gathers the inputs.
//
// input: {
//   report        the readiness report record (machine, score, verdict, next, ...)
//   nowIso        time of the call, ISO 8601
//   shareUrl      the last share report address, or ""
//   history       local benchmark history, stored order
//   modelEntries  the verdict's compatible model list
//   arena         {winners: {fastest, assistant, code, memory, reasoning, compromise}, protocol} or null
//   recommendation  {profile_label, verdict, confidence, winner, results, limits} or null
//   decisionUpgrades  upgrades of the decision pack [{label, price, reason}]
//   helpers       model rules: actionRef(entry), title(entry), sameModel(a, b),
//                 installed(ref), info(refOrTitle) {force, fit, limit},
//                 sizeLabel(ref), lastBenchmark(ref), commandLabel(ref),
//                 speedLabel(entry), methodLabel(entry), placement(entry)
//   sections      the texts owned by other panels, "" when absent: readiness,
//                 passport, bridge, upgradeSim, arena, privateTests,
//                 quillmark, chatNote, chatHistory, benchmarkHistory, promptLibrary
// }
import { MEMORY_SEPARATOR } from "./memory-rules.js";
import { text, num, list, obj, isObject } from "../core/values.js";

/** @typedef {import("../types/memory").MemoryReport} MemoryReport */
/** @typedef {Partial<import("../types/memory").MemoryInput>} MemoryInput Every member may be absent. */

const SOURCE = "veltrano-local-torvane";
const STARTER_REF = "qwen3:0.6b";

/** @param {Array<[string, unknown]>} pairs */
export function memoryYaml(pairs) {
  const kept = pairs.filter(([, value]) => value !== null && value !== undefined && value !== "");
  if (!kept.length) return [];
  return ["---", ...kept.map(([key, value]) => `${key}: ${JSON.stringify(String(value))}`), "---", ""];
}

/** @param {MemoryReport | null | undefined} report */
export function memoryScoreText(report) {
  return typeof report?.score === "number" && Number.isFinite(report.score) ? `${report.score}/100` : "non calculé";
}

/** @param {MemoryReport | null | undefined} report */
const machineOf = (report) => obj(report?.machine);
/** @param {MemoryReport | null | undefined} report */
const recommendedRef = (report) => text(obj(report?.recommended_model).ref);
/** @param {MemoryReport | null | undefined} report */
const scoreValue = (report) => (typeof report?.score === "number" && Number.isFinite(report.score) ? report.score : "");
/** @param {MemoryReport | null | undefined} report */
const quillmarkLine = (report) => {
  const q = obj(report?.quillmark);
  const ran = q.before_score !== undefined && q.before_score !== null && q.after_score !== undefined && q.after_score !== null;
  return `- Quillmark, grille heuristique: ${ran ? `${q.before_score}/100 -> ${q.after_score}/100` : "non lancé"}`;
};

const VAULT_FILES = [
  ["MEMORY.md", "décisions utiles, prochaine action, résumé exploitable."],
  ["MANIFESTE.md", "liste des fichiers exportés et règle de mémoire."],
  ["00-Machine.md", "machine, runtimes, RAM, GPU, VRAM et état Ollama."],
  ["01-Modeles-compatibles.md", "modèles recommandés et compatibles."],
  ["02-Modeles-installes.md", "modèles Ollama déjà présents localement."],
  ["03-Benchmarks.md", "mesures locales, erreurs et lecture Arena."],
  ["10-Journal-torvane.md", "journal complet, dont les preuves privées sans contenu brut."],
  ["HERMES.md", "rôle Hermes Agent, limites et actions confirmées."],
];

/** @param {MemoryReport | null | undefined} report @param {MemoryInput} [input] */
export function memoryVaultIndex(report, input = {}) {
  const m = machineOf(report);
  const next = list(report?.next).slice(0, 4);
  return [
    ...memoryYaml([["type", "index"], ["source", SOURCE], ["generated_at", report?.generated_at], ["machine", m.name], ["score", scoreValue(report)]]),
    "# MEMORY - Veltrano Local Torvane", "",
    "## Résumé utile", "",
    `- Machine: ${text(m.gpu)} · ${text(m.vram)} VRAM · ${text(m.ram)} RAM`,
    `- Score: ${memoryScoreText(report)}`,
    `- Modèle test: ${text(report?.test_model)}`,
    `- Modèle suivant: ${recommendedRef(report) || "à déterminer"}`,
    `- Rapport partagé: ${text(input.shareUrl) || "non partagé"}`, "",
    "## Fichiers logiques du vault", "",
    ...VAULT_FILES.map(([name, role]) => `- \`${name}\`: ${role}`), "",
    "## Prochaine action", "",
    ...(next.length ? next.map((action) => `- ${text(action)}`) : ["- Lancer un benchmark local."]),
  ].join("\n");
}

const MANIFEST_FILES = [
  ["INDEX.md", "sommaire du vault et liens vers les fiches utiles"],
  ["MANIFESTE.md", "inventaire des fichiers exportés et règles de mémoire locale"],
  ["00-Machine.md", "fiche matérielle CPU/RAM/GPU/VRAM et runtime"],
  ["01-Modeles-compatibles.md", "modèles recommandés et compatibles avec la machine"],
  ["02-Modeles-installes.md", "modèles Ollama déjà présents localement"],
  ["03-Benchmarks.md", "mesures locales, latence, tokens/s et erreurs éventuelles"],
  ["04-Achats-guides.md", "upgrades utiles seulement si un blocage est prouvé"],
  ["05-Dialogues-locaux.md", "réponses locales sauvegardées depuis le dialogue"],
  ["06-Dossier-configuration.md", "dossier technique contextualisé par la machine"],
  ["07-Rapport-partageable.md", "résumé court prêt à copier ou partager"],
  ["08-Fiches-modeles.md", "forces, usages et limites des modèles"],
  ["09-Catalogues-Veltrano.md", "versions des catalogues modèles/upgrades"],
  ["10-Journal-torvane.md", "journal complet Lorekiln et preuves privées sans contenu brut"],
  ["MEMORY.md", "mémoire principale exploitable par Obsidian ou un agent local"],
  ["HERMES.md", "règles Hermes Agent et garde-fous d'action"],
];

/** @param {MemoryReport | null | undefined} report */
export function memoryVaultManifest(report) {
  return [
    ...memoryYaml([["type", "vault_manifest"], ["source", SOURCE], ["generated_at", report?.generated_at], ["machine", machineOf(report).name]]),
    "# Manifeste vault Obsidian", "",
    "Ce manifeste décrit les fichiers exportés par Veltrano Local Torvane. Il évite de transformer Lorekiln en simple bloc de logs.", "",
    "## Fichiers exportés", "",
    ...MANIFEST_FILES.map(([file, purpose]) => `- [[${file}]] - ${purpose}`), "",
    "## Règle de mémoire", "",
    "- Garder les preuves utiles : machine, modèles, benchmarks, décisions, prompts et dialogues validés.",
    "- Ne pas envoyer de conversations personnelles au compte Veltrano sans action explicite.",
    "- Utiliser Hermes pour résumer et relier les notes, pas pour agir sans confirmation.",
  ].join("\n");
}

/** @param {MemoryReport | null | undefined} report */
export function localContextMemory(report) {
  const m = machineOf(report);
  const models = list(report?.models).map(obj);
  const upgrades = list(report?.upgrades).map(obj);
  return [
    ...memoryYaml([["type", "local_context"], ["source", SOURCE], ["machine", m.name], ["gpu", m.gpu], ["ollama", m.ollama]]),
    "# LOCAL_CONTEXT - Machine IA locale", "",
    `- CPU: ${text(m.cpu)}`, `- RAM: ${text(m.ram)}`, `- GPU: ${text(m.gpu)}`, `- VRAM: ${text(m.vram)}`, `- OS: ${text(m.os)}`,
    `- Ollama: ${text(m.ollama)}`, "",
    "## Modèles à retenir", "",
    ...(models.length
      ? models.map((model) => `- ${text(model.title)}: ${text(model.command) || "commande absente"} - ${text(model.reason)}`)
      : ["- Aucun modèle conseillé dans ce rapport."]), "",
    "## Upgrades", "",
    ...(upgrades.length ? upgrades.map((u) => `- ${text(u.title)}: ${text(u.reason) || "à vérifier"}`) : ["- Aucun upgrade prioritaire."]),
  ].join("\n");
}

/** @param {MemoryReport | null | undefined} report */
export function hermesAgentMemory(report) {
  const m = machineOf(report);
  const recommended = obj(report?.recommended_model);
  return [
    ...memoryYaml([["type", "hermes_agent"], ["source", SOURCE], ["model", text(recommended.ref) || "hermes"],
      ["status", recommended.installed === true ? "installed" : "candidate"]]),
    "# HERMES - Agent local contrôlé", "",
    "Hermes doit rester le copilote local du torvane : mémoire, décisions, notes projet et actions confirmées.", "",
    "## Règles", "",
    "- Lire le contexte machine et les benchmarks avant de recommander un modèle.",
    "- Proposer une mémoire candidate avant écriture dans Obsidian.",
    "- Demander confirmation avant installation, suppression, sync ou publication.",
    "- Ne pas générer ni backtester de stratégies financières dans Veltrano.", "",
    "## Contexte actuel", "",
    `- Machine: ${text(m.gpu)} · ${text(m.vram)} VRAM`,
    `- Meilleur modèle mémoire: ${text(obj(report?.arena).memory) || text(recommended.ref) || "à tester"}`,
    quillmarkLine(report),
  ].join("\n");
}

/** @param {MemoryReport | null | undefined} report */
export function memoryMachineCard(report) {
  const m = machineOf(report);
  const next = list(report?.next).slice(0, 5);
  return [
    ...memoryYaml([["type", "machine"], ["source", SOURCE], ["machine", m.name], ["gpu", m.gpu], ["vram", m.vram], ["score", scoreValue(report)]]),
    "# Fiche machine Veltrano", "",
    `- Machine: ${text(m.name)}`, `- CPU: ${text(m.cpu)}`, `- RAM: ${text(m.ram)}`, `- GPU: ${text(m.gpu)}`, `- VRAM: ${text(m.vram)}`,
    `- OS: ${text(m.os)}`, `- Ollama: ${text(m.ollama)}`, `- Score IA locale: ${memoryScoreText(report)}`, "",
    "## Décision", "",
    text(report?.verdict) || "Diagnostic non calculé.", "",
    "## Prochaine action", "",
    ...(next.length ? next.map((action) => `- ${text(action)}`) : ["- Lancer un benchmark local puis sauvegarder le rapport."]),
  ].join("\n");
}

export const STARTER_CARD_ENTRY = Object.freeze({ name: "Qwen3 test léger", params: "0.6B", ollama: STARTER_REF });

/**
 * @param {unknown} entry
 * @param {number} index
 * @param {MemoryReport | null | undefined} report
 * @param {MemoryInput["helpers"]} h
 */
function modelCard(entry, index, report, h) {
  const ref = text(h.actionRef(entry));
  const title = text(h.title(entry));
  let role = "compatible";
  if (ref && h.sameModel(ref, STARTER_REF)) role = "test léger";
  else if (ref && ref === recommendedRef(report)) role = "modèle recommandé";
  else if (index < 3) role = "candidat prioritaire";
  const info = obj(h.info(ref || title));
  const bench = ref ? h.lastBenchmark(ref) : null;
  return [
    "", `## ${title}`, "",
    `- Rôle: ${role}`,
    `- Référence Ollama: ${ref || "non actionnable dans l'app"}`,
    `- Statut: ${ref ? (h.installed(ref) ? "installé" : "à installer") : "compatible non piloté ici"}`,
    `- Force: ${text(info.force)}`, `- Usage: ${text(info.fit)}`, `- Limite: ${text(info.limit)}`,
    `- Taille estimée: ${ref ? text(h.sizeLabel(ref)) : "variable"}`,
    bench ? `- Dernier benchmark: ${num(bench.estimated_tokens_per_second)} tok/s, ${num(bench.elapsed_ms)} ms` : "- Dernier benchmark: non mesuré",
    ref ? `- Commande: ${text(h.commandLabel(ref))} run ${ref}` : "- Commande: non fournie",
  ];
}

/** @param {MemoryInput} [input] */
export function memoryModelCards(input = {}) {
  const h = input.helpers;
  const report = input.report;
  return [
    "# Fiches modèles Veltrano", "",
    "Ces fiches séparent le modèle test, le modèle recommandé et les modèles compatibles à comparer.",
    ...modelCard(STARTER_CARD_ENTRY, 0, report, h),
    ...list(input.modelEntries).slice(0, 8).flatMap((entry, index) => modelCard(entry, index, report, h)),
  ].join("\n");
}

/** @param {unknown} ms @param {string} fallbackIso */
const isoOf = (ms, fallbackIso) => {
  const value = typeof ms === "number" && Number.isFinite(ms) && ms > 0 && ms <= 8.64e15 ? ms : null;
  return value === null ? fallbackIso : new Date(value).toISOString();
};

// The six optional lines of a benchmark card; "" keeps the card's shape.
/**
 * @param {Partial<import("../types/documents").BenchmarkHistoryEntry>} entry
 * @param {MemoryInput["helpers"]} h
 */
function optionalBenchmarkLines(entry, h) {
  /** @type {Partial<import("../types/documents").ArenaObjectiveEvaluation>} */
  const arena = obj(entry.arena_objective);
  const hasProof = typeof arena.passed_count === "number" && typeof arena.total_count === "number";
  /** @type {Partial<import("../types/documents").RecommendationProof>} */
  const recommendation = obj(entry.recommendation_proof);
  const hasRecommendation = typeof recommendation.passed_count === "number" && typeof recommendation.total_count === "number";
  /** @type {Partial<import("../types/documents").RecommendationResources> | null} */
  const resources = entry.resource_estimates && typeof entry.resource_estimates === "object" ? entry.resource_estimates : null;
  const placement = text(h.placement(entry));
  /** @param {unknown} value */
  const orUnknown = (value) => (value === null || value === undefined || value === "" ? "?" : value);
  return [
    hasProof ? `- Preuve Arena objective: ${arena.passed_count}/${arena.total_count} (${num(arena.score)}/100)` : "",
    hasProof ? `- Vérifications: ${list(arena.checks).map((c) => `${text(c.label)} ${c.passed === true ? "OK" : "NON"}`).join(" · ")}` : "",
    entry.arena_preflight_schema === "veltrano.arena.preflight.v1"
      ? `- Runtime Arena: ${text(entry.arena_runtime_label)} · ${text(entry.arena_installed_size_label)} · délai ${num(entry.arena_timeout_seconds)} s` : "",
    placement ? `- ${placement}` : "",
    hasRecommendation
      ? `- Recommendation Engine ${text(recommendation.profile_label)}: ${recommendation.passed_count}/${recommendation.total_count} (${num(recommendation.score)}/100)` : "",
    resources
      ? `- Ressources: ${orUnknown(resources.vram_required_q4_gb)} Go VRAM Q4 estimés · ${orUnknown(resources.machine_ram_gb)} Go RAM disponibles · ${text(resources.storage_label) || "stockage à confirmer"}` : "",
  ];
}

const ARENA_ROLES = [["Plus rapide", "fastest"], ["Assistant", "assistant"], ["Code", "code"], ["Mémoire / Obsidian", "memory"]];

/** @param {MemoryInput} [input] */
export function memoryBenchmarkCards(input = {}) {
  const h = input.helpers;
  const entries = list(input.history).filter(isObject).slice(0, 8);
  const lines = [
    "# Fiches benchmarks locaux", "",
    entries.length ? "Chaque fiche conserve le modèle, la vitesse, la latence et la lecture utile." : "Aucun benchmark local sauvegardé pour l'instant.",
  ];
  for (const entry of entries) {
    lines.push(
      "", `## Benchmark ${text(entry.model) || "modèle local"}`, "",
      `- Date: ${isoOf(entry.created_at_ms, input.nowIso)}`,
      `- Succès: ${entry.success === true ? "oui" : "non"}`,
      `- ${h.speedLabel(entry)}: ${num(entry.estimated_tokens_per_second)} tok/s`,
      `- Méthode: ${h.methodLabel(entry)}`,
      `- Latence: ${num(entry.elapsed_ms)} ms`,
      `- Tokens: ${num(entry.estimated_tokens)}`,
      ...optionalBenchmarkLines(entry, h),
      text(entry.error) ? `- Erreur: ${text(entry.error)}` : "",
      "", "```text", text(entry.output_preview), "```",
    );
  }
  const winners = obj(input.arena?.winners);
  if (input.arena && Object.keys(winners).length) {
    /** @param {keyof typeof winners} key */
    const w = (key) => text(winners[key]) || "aucun";
    lines.push(
      "", "## Lecture Arena", "",
      ...ARENA_ROLES.map(([label, key]) => `- ${label}: ${w(key)}`),
      input.arena.protocol === "veltrano.arena.objective.v1" ? "- Protocole: Arena objective v1" : "- Protocole: ancien protocole estimatif",
      `- Raisonnement court: ${w("reasoning")}`,
      `- Compromis: ${w("compromise")}`,
    );
  }
  /** @type {import("../types/documents").RecommendationSnapshot | null | undefined} */
  const rec = input.recommendation;
  if (rec && typeof rec === "object") {
    const winner = rec.winner && typeof rec.winner === "object" ? rec.winner : null;
    lines.push(
      "", "## Décision Recommendation Engine v2", "",
      `- Profil: ${text(rec.profile_label)}`, `- Verdict: ${text(rec.verdict)}`, `- Confiance: ${text(rec.confidence)}`,
      winner ? `- Modèle à garder: ${text(winner.model)} (${num(winner.score)}/100, ${text(winner.checks)} preuves)` : "- Aucun modèle validé.",
      ...list(rec.results).map(/** @param {import("../types/documents").RecommendationSnapshotResult} r */ (r) => `- ${text(r.model)}: ${num(r.recommendation_score)}/100 · ${text(r.checks) || "0/7"} · ${num(r.tokens_per_second)} tok/s · ${num(r.elapsed_ms)} ms`),
      ...list(rec.limits).map((limit) => `- Limite: ${text(limit)}`),
    );
  }
  return lines.join("\n");
}

/** @param {MemoryReport | null | undefined} report @param {MemoryInput} [input] */
export function memoryDecisionCard(report, input = {}) {
  const engine = obj(report?.recommendation_engine);
  const winner = obj(engine.winner);
  const twin = obj(report?.upgrade_digital_twin);
  const twinLabel = text(obj(twin.decision).label);
  const next = list(report?.next);
  const upgrades = list(input.decisionUpgrades).slice(0, 4).map(obj);
  return [
    "# Décisions et prochaines actions", "",
    "## Décisions", "",
    `- Modèle test: ${text(report?.test_model) || STARTER_REF}`,
    `- Deuxième modèle: ${recommendedRef(report) || "non déterminé"}`,
    `- Recommandation mesurée: ${text(engine.verdict) || "non lancée"}`,
    text(winner.model) ? `- Modèle à garder: ${text(winner.model)} (${num(winner.score)}/100, confiance ${text(engine.confidence)})` : "",
    twinLabel ? `- Digital Twin: ${twinLabel} · ${text(obj(twin.compatibility).status)}` : "- Digital Twin: non calculé",
    quillmarkLine(report),
    `- Rapport partagé: ${text(input.shareUrl) || "non partagé"}`, "",
    "## Actions à faire", "",
    ...(next.length ? next.map((action) => `- ${text(action)}`) : ["- Sauvegarder la machine puis relancer un benchmark avec un modèle plus sérieux."]), "",
    "## Dossier de configuration utile", "",
    ...(upgrades.length
      ? upgrades.map((u) => `- ${text(u.label)}${text(u.price) ? ` (${text(u.price)})` : ""}: ${text(u.reason) || "à vérifier"}`)
      : ["- Aucun achat prioritaire calculé."]),
  ].join("\n");
}

/** @type {Array<keyof import("../types/memory").MemoryInput["sections"]>} */
const LATER_SECTIONS = [
  "readiness", "passport", "bridge", "upgradeSim", "arena", "privateTests", "quillmark", "chatNote", "chatHistory",
  "benchmarkHistory", "promptLibrary",
];

// The sections in order; the array is joined once, so the cost grows with
// the text, not with the number of sections times the text.
/** @param {MemoryInput} [input] */
export function torvaneMemoryMarkdown(input = {}) {
  const report = input.report || null;
  const sections = obj(input.sections);
  return [
    memoryVaultIndex(report, input),
    memoryVaultManifest(report),
    localContextMemory(report),
    hermesAgentMemory(report),
    memoryMachineCard(report),
    memoryModelCards(input),
    memoryBenchmarkCards(input),
    memoryDecisionCard(report, input),
    ...LATER_SECTIONS.map((key) => text(sections[key])),
  ].filter((section) => section.trim() !== "").join(MEMORY_SEPARATOR);
}
