// @ts-check
// The measured decision: what one benchmark allows one to conclude and do,
// the minimal next action, and why nothing is bought on its strength alone;
// with the performance trend read into its decision form. Pure.
import { isObject } from "../core/values.js";
import { obj, cleanText, finiteNumber, nullableNumber, boundedList, boundedInteger, nonNegativeInteger, isoOfMs, nowIso } from "./values.js";
import { explainBottleneck } from "./bottleneck.js";
import { normalizeRegressionInvestigation } from "./investigation.js";

/** @typedef {import("../types/values").JsonObject} JsonObject */
export const MEASURED_DECISION_SCHEMA = "veltrano.measured_decision.v1";
export const PERFORMANCE_EPISODE_SCHEMA = "veltrano.performance_episode.v1";

const DEFAULT_PRIMARY = Object.freeze({
  key: "unknown",
  label: "Goulot non mesuré",
  confidence: "none",
  statement: "Aucune cause matérielle ne peut encore être affirmée.",
});

/** @param {JsonObject} comparison */
function generationDelta(comparison) {
  const metrics = Array.isArray(comparison.metrics) ? comparison.metrics : [];
  const metric = metrics.find((item) => isObject(item) && item.key === "generation_tokens_per_second");
  return metric ? nullableNumber(metric.delta_percent) : null;
}

/** @param {unknown} fact */
function changedFactText(fact) {
  const f = obj(fact);
  return `${cleanText(f.label, 80)} : ${cleanText(f.before, 80)} -> ${cleanText(f.after, 80)}`;
}

/** @param {JsonObject | null} episode @param {JsonObject} comparison */
function rebuiltEpisode(episode, comparison) {
  if (!isObject(episode)) return null;
  const consecutive = nonNegativeInteger(episode.consecutive_regression_runs);
  const threshold = boundedInteger(episode.confirmation_threshold, 2, 2, 5);
  return {
    schema: cleanText(episode.schema, 80) || PERFORMANCE_EPISODE_SCHEMA,
    baseline_policy: cleanText(episode.baseline_policy, 64) || "none",
    baseline_captured_at: cleanText(episode.baseline_captured_at, 48),
    comparable_runs_after_baseline: nonNegativeInteger(episode.comparable_runs_after_baseline),
    regression_runs_against_baseline: nonNegativeInteger(episode.regression_runs_against_baseline),
    consecutive_regression_runs: consecutive,
    confirmation_threshold: threshold,
    confirmed: comparison.comparable === true && comparison.overall === "regression"
      && episode.confirmed === true && consecutive >= threshold,
    cause_proven: false,
  };
}

// The decision's trend from a performance trend {reference_available,
// source, reference_captured_at, comparison, episode}.
/** @param {unknown} trend */
export function decisionTrend(trend) {
  const t = obj(trend);
  const comparison = isObject(t.comparison) ? t.comparison : null;
  const rawEpisode = isObject(t.episode) ? t.episode : null;
  const episode = rebuiltEpisode(rawEpisode, obj(comparison));
  const investigation = rawEpisode ? normalizeRegressionInvestigation(rawEpisode.investigation) : null;
  const base = {
    key: "", label: "", confirmation_required: false, comparable: false, confidence: "none", delta_percent: /** @type {number | null} */ (null),
    blockers: /** @type {string[]} */ ([]), changed_facts: /** @type {string[]} */ ([]), possible_causes: /** @type {string[]} */ ([]), statement: "", episode, investigation,
  };
  if (t.reference_available !== true || !comparison) {
    return {
      ...base, key: "baseline_missing", label: "Première mesure comparable",
      statement: "Aucune mesure antérieure strictement comparable n'est disponible.",
    };
  }
  const delta = generationDelta(comparison);
  if (comparison.comparable !== true) {
    return {
      ...base, key: "not_comparable", label: "Tendance suspendue", confidence: "low", delta_percent: delta,
      blockers: boundedList(comparison.blockers, 6, 160),
      statement: "Les conditions diffèrent ; aucun verdict de régression n'est autorisé.",
    };
  }
  let key = "stable";
  let label = "Performance locale stable";
  let confirmation = false;
  if (comparison.overall === "regression") {
    if (episode && episode.confirmed) {
      key = "regression_confirmed";
      label = `Baisse confirmée par ${episode.consecutive_regression_runs} mesures`;
    } else {
      key = "regression_signal";
      label = "Baisse mesurée à confirmer";
      confirmation = true;
    }
  } else if (comparison.overall === "watch") {
    key = "watch";
    label = "Écart à surveiller";
    confirmation = true;
  } else if (comparison.overall === "improved") {
    key = "improved";
    label = "Performance locale en hausse";
  }
  const facts = Array.isArray(comparison.changed_facts) ? comparison.changed_facts.map(changedFactText) : [];
  return {
    ...base,
    key,
    label,
    confirmation_required: confirmation,
    comparable: true,
    confidence: cleanText(comparison.confidence, 24) || "mixed",
    delta_percent: delta,
    changed_facts: boundedList(facts, 4, 220),
    possible_causes: boundedList(comparison.possible_causes, 3, 260),
    statement: cleanText(comparison.statement || "La comparaison mesure un écart ; elle ne démontre pas sa cause.", 320),
  };
}

const ACTIONS = Object.freeze({
  storage_capacity: ["free_storage_then_retest", "Libérer de l'espace puis refaire le même préflight", "Le manque de stockage est le seul blocage directement mesuré."],
  runtime_backend: ["verify_runtime_then_retest", "Vérifier pilote et runtime, puis refaire le même test", "Un échec de chaîne GPU ne prouve pas que la carte graphique est trop faible."],
  allocation_unknown: ["measure_gpu_allocation", "Remesurer le placement CPU/GPU", "La vitesse seule ne permet pas d'attribuer un goulot matériel."],
  cpu_execution: ["compare_lighter_model", "Comparer un modèle plus léger", "Un modèle plus petit est l'essai minimal avant tout changement matériel."],
  vram_capacity: ["compare_smaller_model", "Comparer le même protocole avec un modèle plus petit", "Il faut vérifier si l'usage reste satisfait sans changer de GPU."],
  vram_headroom: ["compare_smaller_model", "Comparer un modèle entièrement placé en VRAM", "Une marge réduite ne suffit pas à justifier un achat."],
  thermal_throttling: ["stabilize_cooling_then_retest", "Stabiliser le refroidissement puis refaire le test", "Le refroidissement doit être corrigé avant d'évaluer un upgrade."],
  no_observed_hardware_bottleneck: ["keep_current_machine", "Garder la configuration actuelle", "Le modèle testé ne montre aucun manque matériel prioritaire."],
});
const DEFAULT_ACTION = ["repeat_standard_benchmark", "Lancer le benchmark standard exact", "Une décision utile exige une mesure et un placement CPU/GPU."];

/** @param {string} primaryKey @param {ReturnType<typeof decisionTrend>} trend */
function minimalAction(primaryKey, trend) {
  const has = Object.prototype.hasOwnProperty.call(ACTIONS, primaryKey);
  let [key, label, reason] = has ? ACTIONS[/** @type {keyof typeof ACTIONS} */ (primaryKey)] : DEFAULT_ACTION;
  const control = trend.investigation ? trend.investigation.control_test : null;
  if (primaryKey === "no_observed_hardware_bottleneck" || primaryKey === "unknown") {
    if (trend.key === "regression_confirmed") {
      key = "inspect_changed_facts_then_control_run";
      label = (control && control.label) || "Examiner les changements datés puis lancer un test de contrôle";
      reason = (control && control.instruction) || "Deux baisses comparables confirment la tendance, jamais sa cause.";
    } else if (trend.key === "regression_signal") {
      [key, label, reason] = ["confirm_regression", "Répéter une fois le même protocole", "Un seul écart comparable déclenche une alerte, jamais un diagnostic de cause."];
    } else if (trend.key === "watch") {
      [key, label, reason] = ["watch_then_repeat", "Surveiller puis répéter le même protocole", "L'écart reste sous le seuil de régression et doit être confirmé."];
    } else if (trend.key === "not_comparable") {
      [key, label, reason] = ["restore_comparable_conditions", "Rétablir les mêmes conditions avant de comparer", "Une comparaison invalide ne doit déclencher ni alerte ni achat."];
    }
  }
  return { key, label, reason, control_test: control || null, mutates_machine: false, starts_purchase: false };
}

/** @param {string} primaryKey @param {ReturnType<typeof decisionTrend>} trend @param {unknown} explanationPurchase */
function purchaseDecision(primaryKey, trend, explanationPurchase) {
  /** @param {string} key @param {string} headline @param {string} summary @param {boolean} conditional */
  const row = (key, headline, summary, conditional) => ({ key, headline, summary, conditional, automatic_purchase: false });
  if (trend.key === "regression_confirmed") {
    return row("no_buy_confirmed_regression_without_cause", "Baisse confirmée, achat toujours non justifié",
      "La répétition confirme la tendance, mais pas sa cause ni l'utilité d'un upgrade.", false);
  }
  if (trend.key === "regression_signal") {
    return row("no_buy_single_regression", "Aucun achat sur un seul écart", "Confirme d'abord la baisse avec exactement le même protocole.", false);
  }
  switch (primaryKey) {
    case "no_observed_hardware_bottleneck":
      return row("no_buy", "Aucun achat prioritaire", "Cette mesure ne montre pas de manque matériel pour le modèle testé.", false);
    case "vram_capacity":
      return row("conditional_vram", "Aucun achat avant le test d'un modèle plus léger",
        "Plus de VRAM ne devient utile que si ce palier de modèle est réellement nécessaire.", true);
    case "vram_headroom":
      return row("measure_before_vram", "Aucun achat sur une marge VRAM réduite", "Compare d'abord un modèle entièrement placé en VRAM.", true);
    case "storage_capacity":
      return row("free_space_before_storage", "Libérer de l'espace avant d'acheter",
        "Un achat de stockage n'est utile que si l'espace ne peut pas être récupéré.", true);
    case "thermal_throttling":
      return row("cooling_before_upgrade", "Corriger le refroidissement avant tout upgrade",
        "Une nouvelle mesure est nécessaire après stabilisation thermique.", false);
    default: {
      const p = obj(explanationPurchase);
      return row("measure_first", cleanText(p.headline, 160) || "Aucun achat avant preuve supplémentaire",
        cleanText(p.summary, 320) || "La prochaine action utile est un test, pas un achat.", false);
    }
  }
}

/** @param {boolean} measured @param {string} primaryKey @param {string} trendKey */
function decisionStatus(measured, primaryKey, trendKey) {
  if (!measured) return "measurement_required";
  if (trendKey === "regression_confirmed") return "regression_confirmed";
  if (trendKey === "regression_signal") return "regression_to_confirm";
  if (trendKey === "watch") return "watch";
  if (trendKey === "not_comparable") return "comparison_suspended";
  if (primaryKey === "no_observed_hardware_bottleneck") return "no_change";
  if (primaryKey !== "unknown") return "action_recommended";
  return "measured";
}

/** @param {ReturnType<typeof decisionTrend>} trend */
function thirdLimitation(trend) {
  if (trend.confirmation_required) return "La tendance doit être confirmée par un nouveau run comparable.";
  if (trend.key === "regression_confirmed") return "La répétition confirme la baisse, mais aucune cause n'est automatiquement attribuée.";
  return "Aucune projection de performance future n'est incluse.";
}

/** @param {unknown} input */
export function buildMeasuredDecision(input) {
  const i = obj(input);
  const b = obj(i.benchmark);
  const protocol = obj(i.protocol);
  const binding = obj(protocol.binding);
  const bottleneck = isObject(i.bottleneck) ? i.bottleneck : explainBottleneck(i);
  const measured = obj(protocol.eligibility).local_measured_proof === true && b.success === true;
  const given = obj(bottleneck.primary);
  const primary = cleanText(given.key, 80) ? given : DEFAULT_PRIMARY;
  const primaryKey = cleanText(primary.key, 80);
  const trend = decisionTrend(i.trend);
  const purchase = purchaseDecision(primaryKey, trend, bottleneck.purchase);
  const rate = finiteNumber(obj(protocol.measurement).tokens_per_second);
  return {
    schema: MEASURED_DECISION_SCHEMA,
    decision_version: "1.2.0",
    generated_at: cleanText(protocol.captured_at || i.generated_at || isoOfMs(b.created_at_ms) || nowIso(), 48),
    status: decisionStatus(measured, primaryKey, trend.key),
    headline: purchase.headline,
    fact: measured
      ? { label: "Fait mesuré", statement: `Débit Ollama API mesuré : ${rate} tok/s.` }
      : { label: "Mesure requise", statement: "Aucun benchmark local exact n'est disponible." },
    diagnosis: {
      key: primaryKey,
      label: cleanText(primary.label, 160),
      confidence: cleanText(primary.confidence, 24) || "none",
      statement: cleanText(primary.statement, 320),
      hypotheses: boundedList(bottleneck.hypotheses, 3, 260),
      unknowns: boundedList(bottleneck.unknowns, 3, 260),
    },
    trend,
    action: minimalAction(primaryKey, trend),
    purchase,
    evidence: {
      model: cleanText(binding.model || b.model, 200),
      protocol: cleanText(protocol.schema, 80),
      measurement_source: cleanText(b.measurement_source, 48),
      tokens_per_second: measured ? finiteNumber(b.estimated_tokens_per_second) : null,
      runtime_processor: cleanText(b.runtime_processor, 24) || "unknown",
      gpu_offload_percent: obj(protocol.measurement).allocation_measured === true ? nullableNumber(b.runtime_gpu_offload_percent) : null,
    },
    limitations: [
      "La décision vaut uniquement pour ce modèle, ce protocole et cette mesure.",
      "Une variation mesurée ne démontre jamais automatiquement sa cause.",
      thirdLimitation(trend),
    ],
    semantics: {
      measured_before_decision: measured,
      correlation_is_not_causation: true,
      single_regression_is_alert_not_cause: true,
      repeated_regression_confirms_trend_not_cause: true,
      fixed_baseline_episode: true,
      controlled_regression_investigation: true,
      no_automatic_purchase: true,
      no_machine_mutation: true,
    },
  };
}
