// The proof card on the page: the decision and draft the journey reads, the
// finalised card of the readiness report's benchmark, and the two buttons of
// the readiness panel (copy as Markdown, download as JSON with its SHA-256).
// The buttons are rebuilt with that panel on every render, so they are
// handled by the page-wide click handler through the hooks below.
import { state } from "../core/state.js";
import { hooks, rethrowUnknownHook } from "../core/registry.js";
import { HOOKS } from "../app/hook-names.js";
import * as platform from "../platform/platform.js";
import { setStatus } from "../shell/status.js";
import { modelContext } from "../models/context.js";
import { normalizeOllamaRef } from "../models/refs.js";
import { successfulBenchmarkFor } from "../models/benchmarks.js";
import { TEST_MODEL, proofBenchmarkFingerprint } from "../journey/rules.js";
import {
  measuredDecisionForBenchmark, proofCardDraft, storedProofCardForBenchmark, finalizeProofCard, proofCardMarkdown,
  proofCardFileName, proofCardJsonText, benchmarkProofSyncEnvelope,
} from "./proof-card.js";
import { noReferenceTrend } from "./evidence.js";
import { proofEnv } from "./store.js";
import { objectOrNull } from "../core/values.js";

/** @typedef {import("../types/values").JsonObject} JsonObject */

export const PROOF_CARD_UNAVAILABLE_PREFIX = "Carte de preuve indisponible : ";

// The journey's proof benchmark ({benchmark, card} by the journey), or null.
/** @returns {JsonObject | null} */
function journeyProofBenchmark() {
  if (!hooks.has(HOOKS.journeyProofBenchmark)) return null;
  try {
    const proof = objectOrNull(hooks.call(HOOKS.journeyProofBenchmark));
    return proof ? objectOrNull(proof.benchmark) : null;
  } catch (error) {
    rethrowUnknownHook(error);
    return null;
  }
}

// The benchmark of the readiness report: the journey's proof benchmark, else
// the latest successful benchmark of the test model.
/** @returns {JsonObject | null} */
export function readinessBenchmark() {
  const proof = journeyProofBenchmark();
  if (proof) return proof;
  return successfulBenchmarkFor(TEST_MODEL, modelContext());
}

/** @param {unknown} [benchmark] */
export function finalizedProofCard(benchmark = readinessBenchmark()) {
  return finalizeProofCard(benchmark, proofEnv());
}

/** @param {unknown} benchmark */
function markProofKept(benchmark) {
  state.readinessProof.copied = true;
  state.readinessProof.benchmarkFingerprint = proofBenchmarkFingerprint(benchmark, state.scan, normalizeOllamaRef);
  for (const { name, error } of hooks.callEach([HOOKS.renderPrimaryAction])) console.error(`${name}: ${platform.errorText(error)}`);
}

export async function copyProofCard() {
  const benchmark = journeyProofBenchmark();
  try {
    const card = await finalizedProofCard(benchmark);
    await platform.copyText(proofCardMarkdown(card));
    markProofKept(benchmark);
    setStatus("Carte de preuve mesurée copiée", "ok");
    return card;
  } catch (error) {
    setStatus(PROOF_CARD_UNAVAILABLE_PREFIX + platform.errorText(error), "warn");
    return null;
  }
}

export async function downloadProofCard() {
  const benchmark = journeyProofBenchmark();
  try {
    const card = await finalizedProofCard(benchmark);
    platform.downloadTextFile(proofCardFileName(card), proofCardJsonText(card), "application/json;charset=utf-8", 1000);
    markProofKept(benchmark);
    setStatus("Carte de preuve JSON téléchargée", "ok");
    return card;
  } catch (error) {
    setStatus(PROOF_CARD_UNAVAILABLE_PREFIX + platform.errorText(error), "warn");
    return null;
  }
}

// Registered only when no performance tracking has claimed the name: until
// then every benchmark has no comparable reference.
if (!hooks.has(HOOKS.performanceTrendForBenchmark)) hooks.register(HOOKS.performanceTrendForBenchmark, () => noReferenceTrend());
if (!hooks.has(HOOKS.readinessProof)) hooks.register(HOOKS.readinessProof, () => state.readinessProof);

hooks.register(HOOKS.proofCardDraft, (benchmark, explanation) => proofCardDraft(benchmark, explanation, proofEnv()));
hooks.register(HOOKS.measuredDecision, (benchmark, explanation) => measuredDecisionForBenchmark(benchmark, explanation, proofEnv()));
hooks.register(HOOKS.storedProofCardForBenchmark, (benchmark) => storedProofCardForBenchmark(benchmark, proofEnv()));
hooks.register(HOOKS.finalizedProofCard, (benchmark) => finalizedProofCard(benchmark === undefined ? readinessBenchmark() : benchmark));
hooks.register(HOOKS.benchmarkProofSyncEnvelope, (benchmark) => benchmarkProofSyncEnvelope(benchmark, proofEnv()));
hooks.register(HOOKS.proofCardMarkdown, (card) => proofCardMarkdown(card));
hooks.register(HOOKS.copyProofCard, () => copyProofCard());
hooks.register(HOOKS.downloadProofCard, () => downloadProofCard());
