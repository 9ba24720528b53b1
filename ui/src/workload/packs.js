// Private workload packs: the terms of a custom task, the task's prompt, the
// deterministic checks of an answer, the winner and its confidence, and the
// only form of a run that is ever stored (no prompt, answer or raw error).
// Pure: the catalogue is passed in.
import { normalizeArenaAnswer, parseArenaObjectiveJson } from "../arena/objective.js";
import { objectOrNull as obj, isObject, num } from "../core/values.js";

/** @typedef {import("../types/documents").PrivateWorkloadCatalog} PrivateWorkloadCatalog */
/** @typedef {PrivateWorkloadCatalog["packs"][number]} PrivateWorkloadPack */
/** @typedef {PrivateWorkloadPack["checks"][number]} PrivateWorkloadCheck */
/** @typedef {{ key: string, label: string, passed: boolean, weight: number }} CheckOutcome */
/** @typedef {{ pack: PrivateWorkloadPack, prompt: string, terms: string[], custom: boolean, error?: undefined }} PrivateWorkloadTask */
/** @typedef {{ pack?: PrivateWorkloadPack, error: string, prompt?: undefined, terms?: undefined, custom?: undefined }} PrivateWorkloadRefusal */
/** The task of a run, or why it cannot run. @typedef {PrivateWorkloadTask | PrivateWorkloadRefusal} PrivateWorkloadDescriptor */
/**
 * `evaluatePrivateWorkloadPack`: the checks of one answer.
 * @typedef {{
 *   protocol: string, catalog_version: string, pack: string, pack_label: string, score: number, passed_count: number,
 *   total_count: number, valid_json: boolean, checks: CheckOutcome[], summary: string,
 * }} PrivateWorkloadEvaluation
 */
/**
 * `privateWorkloadMeasuredResult`: one model's result during a run.
 * @typedef {ReturnType<typeof privateWorkloadMeasuredResult>} PrivateWorkloadMeasuredResult
 */

export const PRIVATE_WORKLOAD_PROTOCOL = "veltrano.private_workload_pack.v1";
export const PRIVATE_WORKLOAD_RUN_SCHEMA = "veltrano.private_workload_run.v1";
export const PRIVATE_WORKLOAD_STORAGE_KEY = "veltrano.localTorvane.privateWorkloadRuns.v1";
export const PRIVATE_WORKLOAD_STORED_LIMIT = 12;
// The runtime takes a structured prompt whole up to this many characters.
export const PRIVATE_WORKLOAD_PROMPT_LIMIT = 3000;
export const PROMPT_TOO_LONG_TEXT = "La consigne métier est trop longue : le test complet doit rester sous 3 000 caractères. Raccourcis la consigne ou les termes obligatoires.";

const DEFAULT_RESPONSE_KEYS = ["answer", "evidence", "action"];
/**
 * @param {unknown} value
 * @param {number} fallback
 * @returns {number}
 */
const positive = (value, fallback) => (typeof value === "number" && Number.isFinite(value) && value > 0 ? value : fallback);

/** @param {PrivateWorkloadCatalog | null | undefined} catalog */
export function privateWorkloadPolicy(catalog) {
  /** @type {Partial<PrivateWorkloadCatalog["policy"]>} */
  const policy = obj(obj(catalog)?.policy) || {};
  return {
    min: positive(policy.min_models_per_run, 2),
    max: positive(policy.max_models_per_run, 3),
    timeout: positive(policy.timeout_seconds_per_model, 60),
  };
}

/**
 * @param {PrivateWorkloadCatalog | null | undefined} catalog
 * @returns {PrivateWorkloadPack[]}
 */
export function privateWorkloadPacks(catalog) {
  const packs = obj(catalog)?.packs;
  return Array.isArray(packs) ? packs.filter((pack) => obj(pack) && typeof pack.key === "string") : [];
}

/**
 * @param {PrivateWorkloadCatalog | null | undefined} catalog
 * @returns {string[]}
 */
export function responseKeys(catalog) {
  const keys = obj(catalog)?.response_keys;
  return Array.isArray(keys) && keys.length ? keys : DEFAULT_RESPONSE_KEYS;
}

/**
 * @param {PrivateWorkloadCatalog | null | undefined} catalog
 * @param {unknown} key
 * @returns {PrivateWorkloadPack | null}
 */
export function privateWorkloadPack(catalog, key) {
  const packs = privateWorkloadPacks(catalog);
  return packs.find((pack) => pack.key === key) || packs[0] || null;
}

/**
 * @param {unknown} text
 * @returns {string[]}
 */
export function privateWorkloadTerms(text) {
  /** @type {string[]} */
  const terms = [];
  for (const part of String(text ?? "").split(/[,;\n]/)) {
    const term = normalizeArenaAnswer(part);
    if (term && !terms.includes(term)) terms.push(term);
    if (terms.length === 8) break;
  }
  return terms;
}

// The task of a run: {pack, prompt, terms, custom} or {error}.
/**
 * @param {PrivateWorkloadCatalog | null | undefined} catalog
 * @param {unknown} packKey
 * @param {unknown} customPrompt
 * @param {unknown} termsText
 * @returns {PrivateWorkloadDescriptor}
 */
export function privateWorkloadDescriptor(catalog, packKey, customPrompt, termsText) {
  const pack = privateWorkloadPack(catalog, packKey);
  if (!pack) return { error: "Aucun pack privé disponible" };
  if (pack.key !== "custom") return { pack, prompt: String(pack.prompt ?? ""), terms: [], custom: false };
  const task = String(customPrompt ?? "").trim();
  if (task.length < 20) return { pack, error: "La consigne métier doit contenir au moins 20 caractères" };
  const terms = privateWorkloadTerms(termsText);
  if (!terms.length) return { pack, error: "Ajoute au moins un terme obligatoire pour une preuve déterministe" };
  // One pass over the template, so that a task which itself contains a
  // placeholder is sent as typed.
  /** @type {Record<string, string>} */
  const values = { "{{CUSTOM_PROMPT}}": task, "{{REQUIRED_TERMS}}": terms.join(", ") };
  const prompt = String(pack.prompt_template ?? "").replace(/\{\{CUSTOM_PROMPT\}\}|\{\{REQUIRED_TERMS\}\}/g, (placeholder) => values[placeholder]);
  if ([...prompt].length > PRIVATE_WORKLOAD_PROMPT_LIMIT) return { pack, error: PROMPT_TOO_LONG_TEXT };
  return { pack, prompt, terms, custom: true };
}

/**
 * @param {unknown} value
 * @returns {string}
 */
const asText = (value) => (value === undefined || value === null ? "" : typeof value === "string" ? value : (typeof value === "object" ? JSON.stringify(value) : String(value)));

/**
 * @param {import("../types/values").JsonObject} answer
 * @param {unknown} field
 */
function fieldValue(answer, field) {
  if (field === "*") return Object.values(answer).map(asText).join(" ");
  return asText(answer[String(field)]);
}

const ALLOWED_FLAGS = new Set(["g", "i", "m", "s", "u", "y"]);

/**
 * @param {unknown} check
 * @param {unknown} answer
 * @param {unknown} terms
 * @param {string[]} [keys]
 * @returns {boolean}
 */
export function privateWorkloadCheckPassed(check, answer, terms, keys = DEFAULT_RESPONSE_KEYS) {
  const c = obj(check) || {};
  const a = obj(answer);
  if (c.rule === "exact_json_keys") {
    if (!a) return false;
    const own = Object.keys(a);
    return own.length === keys.length && keys.every((key) => Object.prototype.hasOwnProperty.call(a, key) && typeof a[key] === "string");
  }
  if (!a) return false;
  const raw = fieldValue(a, c.field);
  const value = normalizeArenaAnswer(raw);
  const list = Array.isArray(c.terms) ? c.terms.map(normalizeArenaAnswer) : [];
  switch (c.rule) {
    case "regex": {
      const flags = [...new Set(String(c.flags ?? "").split("").filter((f) => ALLOWED_FLAGS.has(f)))].join("");
      try {
        return new RegExp(String(c.pattern ?? ""), flags).test(raw);
      } catch {
        return false;
      }
    }
    case "includes_all": return list.length > 0 && list.every((term) => value.includes(term));
    case "includes_any": return list.some((term) => value.includes(term));
    case "dynamic_required_terms": {
      const required = (Array.isArray(terms) ? terms : []).map(normalizeArenaAnswer).filter(Boolean);
      return required.length > 0 && required.every((term) => value.includes(term));
    }
    default: return false;
  }
}

/**
 * @param {unknown} answer
 * @param {PrivateWorkloadCatalog | null | undefined} catalog
 * @param {unknown} packKey
 * @param {unknown} terms
 * @returns {PrivateWorkloadEvaluation}
 */
export function evaluatePrivateWorkloadPack(answer, catalog, packKey, terms) {
  const pack = privateWorkloadPack(catalog, packKey);
  const version = String(obj(catalog)?.version ?? "");
  if (!pack) {
    return {
      protocol: PRIVATE_WORKLOAD_PROTOCOL, catalog_version: version, pack: String(packKey ?? ""), pack_label: "",
      score: 0, passed_count: 0, total_count: 0, valid_json: false, checks: [], summary: "Pack privé introuvable",
    };
  }
  const parsed = parseArenaObjectiveJson(answer);
  const keys = responseKeys(catalog);
  const checks = (Array.isArray(pack.checks) ? pack.checks : []).map((/** @type {PrivateWorkloadCheck} */ check) => ({
    key: String(check.key ?? ""),
    label: String(check.label ?? ""),
    passed: privateWorkloadCheckPassed(check, parsed, terms, keys),
    weight: typeof check.weight === "number" && Number.isFinite(check.weight) ? check.weight : 0,
  }));
  const passed = checks.filter((check) => check.passed);
  return {
    protocol: PRIVATE_WORKLOAD_PROTOCOL,
    catalog_version: version,
    pack: pack.key,
    pack_label: String(pack.label ?? ""),
    score: passed.reduce((sum, check) => sum + check.weight, 0),
    passed_count: passed.length,
    total_count: checks.length,
    valid_json: checks.some((check) => check.key === "format" && check.passed),
    checks,
    summary: `${passed.length}/${checks.length} preuves déterministes validées`,
  };
}

/**
 * @template {{ success: boolean, score: number, tokens_per_second: number }} R
 * @param {R[]} results
 * @returns {R | null}
 */
export function privateWorkloadWinner(results) {
  /** @type {R | null} */
  let best = null;
  for (const result of Array.isArray(results) ? results : []) {
    if (!obj(result) || result.success !== true) continue;
    if (!best || num(result.score) > num(best.score)
      || (num(result.score) === num(best.score) && num(result.tokens_per_second) > num(best.tokens_per_second))) best = result;
  }
  return best;
}

/**
 * @param {Array<{ success: boolean, score: number, tokens_per_second: number, valid_json: boolean }>} results
 * @returns {string}
 */
export function privateWorkloadConfidence(results) {
  const ok = (Array.isArray(results) ? results : []).filter((r) => obj(r) && r.success === true);
  if (!privateWorkloadWinner(ok) || ok.length < 2) return "faible";
  const scores = ok.map((r) => num(r.score)).sort((a, b) => b - a);
  const gap = scores[0] - scores[1];
  if (ok.every((r) => r.valid_json === true) && gap >= 15) return "élevée";
  if (gap >= 5) return "moyenne";
  return "faible";
}

// The measured result of one model. evaluation null for a failed call.
/**
 * @param {{
 *   model: string, runtime: string, answer: unknown, evaluation: PrivateWorkloadEvaluation | null,
 *   pack: PrivateWorkloadPack | null | undefined, digest: string, error: string,
 * }} input
 */
export function privateWorkloadMeasuredResult({ model, runtime, answer, evaluation, pack, digest, error }) {
  /** @type {import("../types/values").JsonObject} */
  const a = obj(answer) || {};
  const success = a.success === true;
  const checks = /** @type {Array<CheckOutcome | PrivateWorkloadCheck>} */ (evaluation ? evaluation.checks : (Array.isArray(pack?.checks) ? pack.checks : []))
    .map((check) => ({ key: String(check.key ?? ""), label: String(check.label ?? ""), passed: success && evaluation ? "passed" in check && check.passed === true : false, weight: num(check.weight) }));
  return {
    model,
    runtime,
    success,
    timed_out: a.timed_out === true,
    elapsed_ms: Math.max(0, Math.round(num(a.elapsed_ms))),
    tokens_per_second: num(a.estimated_tokens_per_second),
    score: success && evaluation ? evaluation.score : 0,
    passed_count: success && evaluation ? evaluation.passed_count : 0,
    total_count: checks.length,
    valid_json: success && Boolean(evaluation) && evaluation.valid_json === true,
    checks,
    output_digest: digest,
    error: success ? "" : String(error ?? ""),
  };
}

/** @param {unknown} run */
export function persistedPrivateWorkloadRun(run) {
  /** @type {import("../types/values").JsonObject} */
  const r = obj(run) || {};
  const results = (Array.isArray(r.results) ? r.results : []).filter(isObject).map((result) => ({
    model: String(result.model ?? ""),
    runtime: String(result.runtime ?? ""),
    success: result.success === true,
    timed_out: result.timed_out === true,
    elapsed_ms: num(result.elapsed_ms),
    tokens_per_second: num(result.tokens_per_second),
    score: num(result.score),
    passed_count: num(result.passed_count),
    total_count: num(result.total_count),
    valid_json: result.valid_json === true,
    output_digest: String(result.output_digest ?? ""),
    output_persisted: false,
    checks: (Array.isArray(result.checks) ? result.checks : []).filter(isObject).map((check) => ({
      key: String(check.key ?? ""), label: String(check.label ?? ""), passed: check.passed === true, weight: num(check.weight),
    })),
    error_code: result.success === true ? "" : (result.timed_out === true ? "timeout" : "local_execution_failed"),
    error: result.success === true ? "" : (result.timed_out === true ? "Délai local dépassé" : "Échec local ; détails bruts non conservés"),
  }));
  const winner = obj(r.winner);
  return {
    schema: PRIVATE_WORKLOAD_RUN_SCHEMA,
    protocol: PRIVATE_WORKLOAD_PROTOCOL,
    catalog_version: String(r.catalog_version ?? ""),
    id: String(r.id ?? ""),
    created_at_ms: num(r.created_at_ms),
    machine_key: String(r.machine_key ?? ""),
    pack: String(r.pack ?? ""),
    custom: r.custom === true,
    prompt_digest: String(r.prompt_digest ?? ""),
    prompt_length: num(r.prompt_length),
    prompt_persisted: false,
    required_term_count: num(r.required_term_count),
    model_count: num(r.model_count),
    results,
    winner: winner ? { model: String(winner.model ?? ""), score: num(winner.score), tokens_per_second: num(winner.tokens_per_second) } : null,
    confidence: typeof r.confidence === "string" && r.confidence ? r.confidence : "faible",
    privacy: { local_only: true, cloud_upload: false, prompt_persisted: false, output_persisted: false, raw_content_in_passport: false },
  };
}

/**
 * The stored runs (persistedPrivateWorkloadRun's form, as they were written).
 * @param {unknown} text
 * @returns {import("../types/values").JsonObject[]}
 */
export function parseStoredPrivateWorkloadRuns(text) {
  if (typeof text !== "string" || !text) return [];
  try {
    const list = JSON.parse(text);
    return Array.isArray(list) ? list.filter(isObject) : [];
  } catch {
    return [];
  }
}

/**
 * @param {unknown[]} list
 * @param {import("../types/documents").PrivateWorkloadStoredRun} stored
 * @returns {unknown[]}
 */
export function withPrivateWorkloadRun(list, stored) {
  const rest = (Array.isArray(list) ? list : []).filter((entry) => isObject(entry) && entry.id !== stored.id);
  return [stored, ...rest].slice(0, PRIVATE_WORKLOAD_STORED_LIMIT);
}

/**
 * @param {import("../types/documents").PrivateWorkloadStoredRun | null} run
 * @returns {import("../types/documents").PrivateWorkloadPackSummary | null}
 */
export function privateWorkloadPackSummary(run) {
  const r = obj(run);
  if (!r || !Array.isArray(r.results) || !r.results.length) return null;
  return {
    schema: r.schema,
    protocol: r.protocol,
    catalog_version: r.catalog_version,
    created_at_ms: r.created_at_ms,
    pack: r.pack,
    custom: r.custom === true,
    prompt_digest: r.prompt_digest,
    prompt_persisted: false,
    model_count: r.model_count,
    winner: r.winner || null,
    confidence: r.confidence || "faible",
    results: r.results.map((result) => ({
      model: result.model,
      success: result.success === true,
      score: num(result.score),
      checks: `${num(result.passed_count)}/${num(result.total_count)}`,
      tokens_per_second: num(result.tokens_per_second),
      output_digest: result.output_digest,
      output_persisted: false,
    })),
    privacy: { local_only: true, cloud_upload: false, raw_content_included: false },
  };
}

/**
 * @param {import("../types/documents").PrivateWorkloadPackSummary | null} summary
 * @param {string} packLabel
 * @returns {string}
 */
export function privateWorkloadMarkdown(summary, packLabel) {
  const s = obj(summary);
  if (!s) return "";
  const lines = [
    "# Tests privés Veltrano",
    "",
    `- Date: ${new Date(num(s.created_at_ms)).toISOString()}`,
    `- Protocole: ${s.protocol}`,
    `- Catalogue: ${s.catalog_version}`,
    `- Pack: ${packLabel}${s.custom ? " (personnalisé)" : ""}`,
    `- Empreinte de la consigne: SHA-256 ${s.prompt_digest}`,
    "- Consigne brute conservée: non",
    "- Réponses brutes conservées: non",
    "- Envoi cloud: non",
    `- Confiance du classement: ${s.confidence}`,
    s.winner ? `- Modèle gagnant: ${s.winner.model} (${num(s.winner.score)}/100)` : "- Modèle gagnant: aucun",
    "",
    "## Résultats",
    "",
    ...s.results.map((r) => `- ${r.model}: ${r.success ? `${r.score}/100` : "échec"} · ${r.checks} checks · ${r.tokens_per_second} tok/s · sortie SHA-256 ${r.output_digest || "absente"}`),
    "",
    "## Limites",
    "",
    "- Le score vérifie des critères déterministes bornés ; il ne mesure pas toute la qualité du modèle.",
    "- Aucun raisonnement interne ou contenu privé brut n'est exporté dans cette preuve.",
    "- Le résultat décrit cette machine, ce runtime, ce pack et ce moment précis.",
  ];
  return lines.join("\n");
}

// A demo answer that passes every fixed check of the pack (the custom pack
// repeats its terms).
/**
 * @param {string} packKey
 * @param {unknown} terms
 * @returns {string}
 */
export function privateWorkloadDemoAnswer(packKey, terms) {
  /** @type {Record<string, { answer: string, evidence: string, action: string }>} */
  const answers = {
    code: { answer: "function add(a,b){ return a + b; }", evidence: "Addition corrigée : add(4,5) donne 9.", action: "Tester add(4,5) et vérifier 9." },
    french: { answer: "Mon IA locale répond bien en français.", evidence: "Accord de locale et accents ajoutés.", action: "Relire la phrase à voix haute." },
    summary: { answer: "Aucun achat avant un second benchmark.", evidence: "16 Go de VRAM, 64 Go de RAM, qwen3:8b à 42 tok/s.", action: "Comparer avec un second benchmark." },
    memory: { answer: "Titre : mémoire projet · tags #obsidian", evidence: "OBSIDIAN-84, MEMORY-21 : garder hermes3:8b pour la mémoire projet.", action: "Prochaine action : lancer un benchmark." },
  };
  const fixed = answers[packKey];
  if (fixed) return JSON.stringify(fixed);
  const list = Array.isArray(terms) ? terms : [];
  return JSON.stringify({ answer: `Réponse locale : ${list.join(", ")}.`, evidence: "Justification courte.", action: "Vérifier puis comparer." });
}
