// The action plan, the decision pack and the shopping list as pure rules.
// Labels owned by other panels (model line, runtime prefix, machine labels)
// are passed in; time is passed in.
import { isObject, trimmedStr as text, list } from "../core/values.js";

/** @typedef {import("../types/documents").PlanAction} PlanAction */
/** @typedef {import("../types/documents").PackUpgrade} PackUpgrade */
/** @typedef {import("../types/documents").DecisionPack} DecisionPack */
/** @typedef {import("../types/documents").BuyingLink} BuyingLink */

/**
 * @param {unknown} value
 * @returns {value is number}
 */
const finite = (value) => typeof value === "number" && Number.isFinite(value);

// Display name of a model entry (a plain string is its own name).
/**
 * @param {unknown} entry
 * @param {string} fallback
 * @returns {string}
 */
export function entryName(entry, fallback) {
  if (typeof entry === "string") return entry.trim() || fallback;
  if (!isObject(entry)) return fallback;
  return text(entry.name) || text(entry.model_name) || text(entry.model) || fallback;
}

// ---------------------------------------------------------------- action plan

// preferred: the preferred model command {ref, installed} or null;
// installedCount: models the scan lists; blocked, newModels: record lists;
// upgrades: the effective upgrades; suppressed: the Digital Twin says no_buy;
// score: the record's own `score`, normalised (or null).
/**
 * @param {{
 *   preferred: { ref?: unknown, installed?: boolean } | null,
 *   installedCount: number,
 *   blocked: unknown,
 *   newModels: unknown,
 *   upgrades: unknown,
 *   suppressed: boolean,
 *   score: number | null,
 * }} input
 * @returns {PlanAction[]}
 */
export function buildActionPlan({ preferred, installedCount, blocked, newModels, upgrades, suppressed, score }) {
  /** @type {PlanAction[]} */
  const actions = [];
  const ref = text(preferred?.ref);
  if (ref) {
    actions.push({
      title: "Tester le meilleur modèle compatible",
      text: `${preferred.installed ? "Teste" : "Installe puis teste"} ${ref} avec Ollama pour valider la machine en conditions reelles.`,
    });
  }
  if (!(installedCount > 0)) {
    actions.push({
      title: "Installer au moins un modèle local",
      text: "Aucun modèle Ollama installé n'a été détecté. Commence par un 7B/8B rapide avant les gros modèles.",
    });
  }
  const firstBlocked = list(blocked)[0];
  if (firstBlocked !== undefined) {
    const need = isObject(firstBlocked) && finite(firstBlocked.vram_q4) ? firstBlocked.vram_q4 : "?";
    actions.push({ title: "Prochain palier bloque", text: `${entryName(firstBlocked, "Modele")} demande environ ${need} Go VRAM en Q4.` });
  }
  const firstNew = list(newModels)[0];
  if (firstNew !== undefined) {
    const params = isObject(firstNew) ? text(firstNew.params) : "";
    const title = [entryName(firstNew, "Nouveau modèle"), params].filter(Boolean).join(" ");
    actions.push({ title: "Tester un nouveau modèle", text: `${title} est dans le catalogue récent. Vérifie s'il remplace ton modèle actuel.` });
  }
  if (suppressed) {
    actions.push({
      title: "Conserver la machine",
      text: "Le scénario Digital Twin actif ne justifie aucun achat. Modifie la cible ou produis une nouvelle preuve locale avant de réévaluer.",
    });
  } else if (list(upgrades).length) {
    const first = list(upgrades)[0];
    if (typeof first === "string") {
      actions.push({ title: "Upgrade prioritaire", text: first });
    } else {
      const item = isObject(first) ? first : {};
      const label = text(item.name) || text(item.label) || "Upgrade";
      actions.push({ title: "Upgrade prioritaire", text: `${label}: ${text(item.reason) || "a verifier selon ton budget"}` });
    }
  }
  if (finite(score) && score >= 85) {
    actions.push({ title: "Capitaliser", text: "Machine assez forte pour sauvegarder benchmarks, commandes et contexte dans Lorekiln/Obsidian." });
  }
  return actions;
}

/** @param {number} count */
export function actionCountText(count) {
  return `${count} action${count > 1 ? "s" : ""}`;
}

// ---------------------------------------------------------------- decision pack

/**
 * @param {unknown} entry
 * @param {(path: string) => string} [completeUrl]
 * @returns {PackUpgrade}
 */
export function packUpgrade(entry, completeUrl = (value) => value) {
  if (typeof entry === "string") return { label: entry, reason: "", price: "", guide: "", avoid: "" };
  const item = isObject(entry) ? entry : {};
  const guide = text(item.guide_url);
  return {
    label: text(item.label) || text(item.name) || text(item.title) || "Upgrade",
    reason: text(item.reason) || text(item.title),
    price: text(item.price_range_eur),
    guide: guide ? completeUrl(guide) : "",
    avoid: text(item.avoid),
  };
}

// input: generatedAt, scan, labels {gpu, vram, ollama}, score, verdict,
// compatible, blocked, newModels, upgrades (effective), buyingLinks,
// suppressed, actions, syncedMachineId, benchmark, describe(entry),
// commandPrefix(ref), completeUrl(path).
/**
 * @param {{
 *   generatedAt: string,
 *   scan: unknown,
 *   labels?: { gpu?: string, vram?: string, ollama?: string },
 *   score?: unknown,
 *   verdict?: string,
 *   compatible?: unknown,
 *   blocked?: unknown,
 *   newModels?: unknown,
 *   upgrades?: unknown,
 *   buyingLinks?: BuyingLink[],
 *   suppressed?: boolean,
 *   actions?: PlanAction[],
 *   syncedMachineId?: number | null,
 *   benchmark?: unknown,
 *   describe?: (entry: unknown) => string,
 *   commandPrefix?: (ref: string) => string,
 *   completeUrl?: (path: string) => string,
 * }} input
 * @returns {DecisionPack}
 */
export function buildDecisionPack(input) {
  const scan = isObject(input.scan) ? input.scan : {};
  const labels = input.labels || {};
  /** @type {(entry: unknown) => string} */
  const describe = input.describe || (() => "");
  /** @type {(ref: string) => string} */
  const prefixOf = input.commandPrefix || (() => "ollama");
  const suppressed = input.suppressed === true;
  const ram = finite(scan.ram_gb) ? `${scan.ram_gb} Go` : "--";
  return {
    generated_at: input.generatedAt,
    machine: {
      name: text(scan.name) || "Machine IA locale",
      cpu: text(scan.cpu_name) || "CPU inconnu",
      ram,
      gpu: labels.gpu ?? "",
      vram: labels.vram ?? "",
      os: `${text(scan.os_name) || "OS"} ${text(scan.os_version)}`.trim(),
      ollama: labels.ollama ?? "",
    },
    score: finite(input.score) ? input.score : null,
    verdict: input.verdict ?? "",
    models: list(input.compatible).slice(0, 5).map((entry) => {
      const ref = isObject(entry) ? text(entry.ollama) : "";
      return { name: entryName(entry, "modèle"), detail: describe(entry), command: ref ? `${prefixOf(ref)} run ${ref}` : "" };
    }),
    blocked: list(input.blocked).slice(0, 3).map((entry) => ({ name: entryName(entry, "modèle"), detail: describe(entry) })),
    new_models: list(input.newModels).slice(0, 3).map((entry) => ({ name: entryName(entry, "modèle"), detail: describe(entry) })),
    upgrades: suppressed ? [] : list(input.upgrades).slice(0, 4).map((entry) => packUpgrade(entry, input.completeUrl)),
    buying_links: suppressed ? [] : list(input.buyingLinks).slice(0, 5),
    purchases_suppressed_by_digital_twin: suppressed,
    actions: list(input.actions).slice(0, 6),
    synced_machine_id: input.syncedMachineId ?? null,
    benchmark: input.benchmark ?? null,
  };
}

// Wording of a recorded benchmark's measurement.
/** @param {unknown} benchmark */
export function benchmarkMeasurementLabel(benchmark) {
  const source = isObject(benchmark) && typeof benchmark.measurement_source === "string" ? benchmark.measurement_source : "legacy_history";
  if (source === "ollama_api") return "Mesuré par Ollama API";
  if (source === "ollama_api_estimate") return "API Ollama · débit partiellement estimé";
  if (source === "ollama_cli_estimate") return "Estimation de secours via Ollama CLI";
  return "Ancienne mesure locale · méthode non enregistrée";
}

/** @param {unknown} benchmark */
export function benchmarkSpeedLabel(benchmark) {
  return isObject(benchmark) && benchmark.measurement_source === "ollama_api" ? "Débit mesuré" : "Débit estimé";
}

/** @param {unknown} score */
const scoreText = (score) => (finite(score) ? `${score}/100` : "non calculé");
/** @param {unknown} value */
const gbOrUnknown = (value) => (finite(value) && value !== 0 ? value : "?");
/** @param {unknown} entry */
const modelTitle = (entry) => {
  const params = isObject(entry) ? text(entry.params) : "";
  return [entryName(entry, "modèle"), params].filter(Boolean).join(" ");
};

// impact: the upgrade impact ({current, next, newly_reachable}); origin: the website origin.
/**
 * @param {DecisionPack} pack
 * @param {{ impact?: import("../types/documents").UpgradeImpact | null, origin?: string, titleOf?: (entry: unknown) => string }} [options]
 * @returns {string}
 */
export function decisionPackMarkdown(pack, { impact = null, origin = "", titleOf = modelTitle } = {}) {
  /** @type {Partial<DecisionPack["machine"]>} */
  const machine = pack.machine || {};
  const suppressed = pack.purchases_suppressed_by_digital_twin === true;
  const lines = [
    "# Pack decision Veltrano Local Torvane",
    "",
    `- Date: ${pack.generated_at}`,
    `- Machine: ${machine.name}`,
    `- CPU: ${machine.cpu}`,
    `- RAM: ${machine.ram}`,
    `- GPU: ${machine.gpu}`,
    `- VRAM: ${machine.vram}`,
    `- OS: ${machine.os}`,
    `- Ollama: ${machine.ollama}`,
    `- Score IA locale: ${scoreText(pack.score)}`,
    `- Machine compte: ${pack.synced_machine_id ?? "non synchronisee"}`,
    "",
    "## Verdict",
    "",
    pack.verdict || "Diagnostic non calculé.",
    "",
    "## Modeles a tester",
    "",
  ];
  if (pack.models.length) for (const model of pack.models) lines.push(`- ${model.name}: ${model.command || model.detail}`);
  else lines.push("- Aucun modèle compatible calculé.");
  lines.push("", "## Prochains paliers bloques", "");
  if (pack.blocked.length) for (const entry of pack.blocked) lines.push(`- ${entry.name}: ${entry.detail}`);
  else lines.push("- Aucun palier bloque prioritaire.");
  lines.push("", "## Upgrades prioritaires", "");
  if (pack.upgrades.length) {
    for (const upgrade of pack.upgrades) {
      const parts = [`- ${upgrade.label}`];
      if (upgrade.price) parts.push(`prix indicatif ${upgrade.price}`);
      if (upgrade.reason) parts.push(upgrade.reason);
      if (upgrade.avoid) parts.push(`à éviter: ${upgrade.avoid}`);
      if (upgrade.guide) parts.push(`guide: ${upgrade.guide}`);
      lines.push(parts.join(" - "));
    }
  } else {
    lines.push(suppressed ? "- Digital Twin : le scénario actif ne justifie aucun achat." : "- Aucun upgrade prioritaire calculé.");
  }
  /** @type {Partial<import("../types/documents").UpgradeImpactFigures>} */
  const current = impact?.current || {};
  /** @type {Partial<import("../types/documents").UpgradeImpactFigures>} */
  const next = impact?.next || {};
  lines.push("", "## Impact upgrade prioritaire", "",
    `- VRAM: ${gbOrUnknown(current.vram_gb)} Go -> ${gbOrUnknown(next.vram_gb)} Go`,
    `- RAM: ${gbOrUnknown(current.ram_gb)} Go -> ${gbOrUnknown(next.ram_gb)} Go`);
  const reached = list(impact?.newly_reachable);
  if (reached.length) for (const entry of reached) lines.push(`- Debloque: ${titleOf(entry)}`);
  else lines.push("- Aucun modèle proche débloqué par cet upgrade dans le catalogue actuel.");
  lines.push("", "## Actions", "");
  if (pack.actions.length) for (const action of pack.actions) lines.push(`- ${action.title}: ${action.text}`);
  else lines.push("- Lancer un diagnostic complet puis sauvegarder la machine.");
  lines.push("", "## Liens utiles", "");
  if (pack.buying_links.length) for (const link of pack.buying_links) lines.push(`- ${link.title}: ${link.url}`);
  else lines.push(suppressed ? "- Aucun lien d'achat : le scénario actif est classé no_buy." : `- ${origin}/materiel`);
  const benchmark = pack.benchmark;
  if (isObject(benchmark)) {
    const rate = finite(benchmark.estimated_tokens_per_second) ? Math.round(benchmark.estimated_tokens_per_second * 10) / 10 : 0;
    lines.push("", "## Benchmark session", "",
      `- Modele: ${benchmark.model ?? ""}`,
      `- ${benchmarkSpeedLabel(benchmark)}: ${rate} tok/s`,
      `- Methode: ${benchmarkMeasurementLabel(benchmark)}`,
      `- Succes: ${benchmark.success === true ? "oui" : "non"}`);
  }
  return lines.join("\n");
}

/**
 * @param {DecisionPack} pack
 * @param {{ origin?: string }} [options]
 * @returns {string}
 */
export function shoppingListMarkdown(pack, { origin = "" } = {}) {
  /** @type {Partial<DecisionPack["machine"]>} */
  const machine = pack.machine || {};
  const suppressed = pack.purchases_suppressed_by_digital_twin === true;
  const lines = [
    "# Dossier de configuration Veltrano Local Torvane",
    "",
    `- Date: ${pack.generated_at}`,
    `- Machine: ${machine.name}`,
    `- GPU actuel: ${machine.gpu}`,
    `- VRAM actuelle: ${machine.vram}`,
    `- RAM actuelle: ${machine.ram}`,
    `- Score IA locale: ${scoreText(pack.score)}`,
    "",
    "## Achats prioritaires",
    "",
  ];
  if (pack.upgrades.length) {
    pack.upgrades.forEach((upgrade, index) => {
      lines.push(`${index + 1}. ${upgrade.label}`);
      if (upgrade.reason) lines.push(`   - Pourquoi: ${upgrade.reason}`);
      if (upgrade.price) lines.push(`   - Prix indicatif: ${upgrade.price}`);
      if (upgrade.guide) lines.push(`   - Guide Veltrano: ${upgrade.guide}`);
      if (upgrade.avoid) lines.push(`   - À éviter: ${upgrade.avoid}`);
    });
  } else {
    lines.push(suppressed
      ? "1. N'achetez rien pour ce scénario : le Digital Twin n'identifie aucun nouveau palier utile."
      : "1. Aucun achat prioritaire calculé. Garde la machine actuelle et lance des benchmarks.");
  }
  lines.push("", "## Alternatives et guides", "");
  if (pack.buying_links.length) for (const link of pack.buying_links) lines.push(`- ${link.title}: ${link.url}`);
  else lines.push(suppressed ? "- Aucun lien d'achat tant que le scénario reste no_buy." : `- ${origin}/materiel`);
  lines.push("", "## Vérification avant achat", "",
    "- Relancer le scan après upgrade.",
    "- Vérifier la VRAM effective et l'alimentation.",
    "- Lancer au moins un benchmark Ollama avant de conclure.",
    "- Ne pas acheter un GPU 8 Go si le besoin est LLM local confortable.");
  return lines.join("\n");
}

// The priority command shown by the pack panel.
/**
 * @param {{ command?: string, ref?: string } | null} preferred
 * @param {DecisionPack} pack
 * @returns {string}
 */
export function priorityCommand(preferred, pack) {
  if (text(preferred?.command) && text(preferred?.ref)) return preferred.command;
  const model = pack.models.find((entry) => entry.command);
  return model ? model.command : "";
}
