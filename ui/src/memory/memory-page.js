// @ts-check
// Gathers what the page knows (state, local storage, other panels through
// their hooks) into the inputs of the page memory Markdown. Panels not built
// yet count as absent; without the readiness panel's report a smaller record
// is built here from the scan and the verdict.
import { state } from "../core/state.js";
import { hooks, rethrowUnknownHook } from "../core/registry.js";
import { HOOKS } from "../app/hook-names.js";
import * as platform from "../platform/platform.js";
import { modelContext } from "../models/context.js";
import { modelInfo, recommendedModelState } from "../models/recommendation.js";
import { actionableOllamaRef, modelTitle } from "../models/entries.js";
import { sameOllamaModel, isOllamaModelInstalled } from "../models/refs.js";
import { successfulBenchmarkFor } from "../models/benchmarks.js";
import { estimatedModelSizeLabel } from "../models/sizes.js";
import { ollamaRuntimeCommandLabel, ollamaRuntimeLabel } from "../models/runtime-rules.js";
import { formatGb } from "../models/format.js";
import { benchmarkSpeedLabel, benchmarkMeasurementLabel, benchmarkPlacementVerdict } from "../benchmark/wording.js";
import { benchmarkHistoryMarkdown } from "../benchmark/history.js";
import { compatibilityRecord, recordScore, extractModels, verdictLine } from "../verdict/record.js";
import { arenaWinners, arenaWinnerLabel } from "../arena/objective.js";
import { torvaneMemoryMarkdown } from "./memory-markdown.js";
import { str as textOf, list as listOf, objectOrNull, obj } from "../core/values.js";

/**
 * A hook's answer, undefined when nothing is registered under the name.
 * @template {import("../types/hooks").HookName} N
 * @param {N} name
 * @param {import("../types/hooks").HookArgs<N>} args
 * @returns {import("../types/hooks").HookReturn<N> | undefined}
 */
const call = (name, ...args) => {
  try {
    return hooks.call(name, ...args);
  } catch (error) {
    rethrowUnknownHook(error);
    return undefined;
  }
};

// The readiness report record when the readiness panel provides it, else
// the same fields from the scan and the verdict.
/**
 * @param {ReturnType<typeof modelContext>} [ctx]
 * @param {string} [nowIso]
 * @returns {import("../types/memory").MemoryReport}
 */
export function memoryReport(ctx = modelContext(), nowIso = new Date(platform.now()).toISOString()) {
  const given = call(HOOKS.readinessReport);
  if (given && typeof given === "object") return given;
  const scan = state.scan || null;
  const record = compatibilityRecord(state.compatibility);
  const recommended = recommendedModelState(ctx);
  const quillmark = objectOrNull(call(HOOKS.currentQuillmarkResult));
  return {
    generated_at: nowIso,
    machine: {
      name: scan?.name || "Machine IA locale",
      cpu: scan?.cpu_name || "non scanné",
      ram: formatGb(scan?.ram_gb),
      gpu: scan?.gpu_name || "non scanné",
      vram: formatGb(scan?.vram_gb),
      os: [scan?.os_name, scan?.os_version].filter(Boolean).join(" ") || "non scanné",
      ollama: scan ? ollamaRuntimeLabel(scan) : "non scanné",
    },
    score: recordScore(record),
    verdict: state.compatibility ? verdictLine(record, scan) : "",
    next: [],
    test_model: "qwen3:0.6b",
    recommended_model: { ref: recommended.ref, installed: recommended.installed },
    models: [],
    upgrades: [],
    arena: {},
    quillmark: quillmark ? { before_score: obj(quillmark.before).score, after_score: obj(quillmark.after).score } : null,
    recommendation_engine: null,
    upgrade_digital_twin: null,
  };
}

// The roles of the "Lecture Arena" lines and the profile each winner's label
// is scored under.
/** @type {Array<[keyof import("../types/documents").MemoryArenaReading["winners"], string]>} */
const ARENA_LABEL_ROLES = [["fastest", "speed"], ["assistant", "assistant"], ["code", "code"], ["memory", "memory"],
  ["reasoning", "reasoning"], ["compromise", "compromise"]];

// The stored Arena run's protocol and the label of each role's winner, or
// null without a run; a role without a winner is left out.
/**
 * @param {Partial<import("../types/documents").ArenaRun> | null | undefined} run
 * @param {ReturnType<typeof modelContext>} ctx
 * @returns {import("../types/documents").MemoryArenaReading | null}
 */
export function memoryArenaReading(run, ctx) {
  if (!run || typeof run !== "object" || !Array.isArray(run.results)) return null;
  const found = arenaWinners(run.results, ctx);
  /** @type {import("../types/documents").MemoryArenaReading["winners"]} */
  const winners = {};
  for (const [role, profile] of ARENA_LABEL_ROLES) {
    if (found[role]) winners[role] = arenaWinnerLabel(found[role], profile, ctx);
  }
  return { protocol: typeof run.protocol === "string" ? run.protocol : "", winners };
}

export function memoryInputs() {
  const ctx = modelContext();
  const nowIso = new Date(platform.now()).toISOString();
  const pack = call(HOOKS.currentDecisionPack);
  const twinSummary = call(HOOKS.digitalTwinSummary);
  const chatResult = call(HOOKS.currentChatResult);
  const history = listOf(call(HOOKS.readBenchmarkHistory));
  /** @type {ReturnType<import("../types/hooks").HookSignatures["readArenaRun"]> | undefined} */
  const arenaRun = call(HOOKS.readArenaRun);
  /** @type {ReturnType<import("../types/hooks").HookSignatures["recommendationReportSnapshot"]> | undefined} */
  const recommendation = call(HOOKS.recommendationReportSnapshot);
  return {
    report: memoryReport(ctx, nowIso),
    nowIso,
    shareUrl: textOf(call(HOOKS.lastShareReportUrl)),
    history,
    modelEntries: extractModels(compatibilityRecord(state.compatibility)),
    arena: memoryArenaReading(arenaRun, ctx),
    recommendation: recommendation || null,
    decisionUpgrades: listOf(obj(pack).upgrades),
    helpers: {
      actionRef: /** @param {unknown} entry */ (entry) => actionableOllamaRef(entry, ctx),
      title: modelTitle,
      sameModel: sameOllamaModel,
      installed: /** @param {string} ref */ (ref) => isOllamaModelInstalled(ref, ctx),
      info: /** @param {string} ref */ (ref) => modelInfo(ref, ctx),
      sizeLabel: estimatedModelSizeLabel,
      lastBenchmark: /** @param {string} ref */ (ref) => successfulBenchmarkFor(ref, ctx),
      commandLabel: /** @param {string} ref */ (ref) => ollamaRuntimeCommandLabel(ref, ctx),
      speedLabel: benchmarkSpeedLabel,
      methodLabel: benchmarkMeasurementLabel,
      placement: benchmarkPlacementVerdict,
    },
    sections: {
      readiness: textOf(call(HOOKS.readinessMarkdown)),
      passport: textOf(call(HOOKS.capabilityPassportMarkdown)),
      bridge: textOf(call(HOOKS.localCapabilityBridgeMarkdown)),
      upgradeSim: twinSummary ? textOf(call(HOOKS.digitalTwinMarkdown)) : "",
      arena: textOf(call(HOOKS.arenaRunMarkdown)),
      privateTests: textOf(call(HOOKS.privateWorkloadMarkdown)),
      quillmark: textOf(call(HOOKS.quillmarkMarkdown)),
      chatNote: chatResult ? textOf(call(HOOKS.currentChatNote)) : "",
      chatHistory: listOf(call(HOOKS.readChatHistory)).length ? textOf(call(HOOKS.chatHistoryMarkdown)) : "",
      benchmarkHistory: history.length ? benchmarkHistoryMarkdown(history, { scan: state.scan, now: platform.now(), ctx }) : "",
      promptLibrary: listOf(call(HOOKS.readPromptLibrary)).length ? textOf(call(HOOKS.promptLibraryMarkdown)) : "",
    },
  };
}

export function pageMemoryMarkdown() {
  return torvaneMemoryMarkdown(memoryInputs());
}

hooks.register(HOOKS.pageLorekilnMarkdown, pageMemoryMarkdown);
hooks.register(HOOKS.torvaneMemoryMarkdown, pageMemoryMarkdown);
