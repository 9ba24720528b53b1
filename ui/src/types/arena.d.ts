// The local Arena's documents (arena/campaign.js, arena/objective.js), beside
// those declared with the documents other panels read (documents.d.ts:
// ArenaObjectiveEvaluation, ArenaResult, ArenaRun; hooks.d.ts: ArenaWinners).
// Read by the type checker only; nothing here is bundled.
import type { ArenaResult } from "./documents";
import type { JsonObject } from "./values";

/** The keys of `ARENA_USAGE_PROFILES` (arena/objective.js), in their order. */
export type ArenaProfileKey =
  | "speed" | "assistant" | "code" | "memory" | "reasoning" | "french" | "long_context" | "light_laptop" | "quality"
  | "compromise";

/** One of `ARENA_USAGE_PROFILES`: the family patterns are substrings of a model reference. */
export interface ArenaUsageProfile {
  key: ArenaProfileKey;
  label: string;
  patterns: string[];
}

/** `arenaScoreResult`: the general Arena score of a result and its parts (all 0 for a failed result). */
export interface ArenaScore {
  score: number;
  speed_score: number;
  latency_score: number;
  answer_score: number;
  label: string;
  reason: string;
}

/**
 * `arenaProfileScore`: a result's score under one usage profile. The parts
 * are written only for a successful result of the objective protocol
 * (`arenaObjectiveProfileScore`).
 */
export interface ArenaProfileScore {
  score: number;
  label: string;
  reason: string;
  speed_score?: number;
  latency_score?: number;
  objective_score?: number;
}

/** One of `arenaRankedResults`: the result with its general score and its ten profile scores. */
export type ArenaRankedResult = ArenaResult & {
  arena_score: number;
  arena_meta: ArenaScore;
  arena_profiles: Record<ArenaProfileKey, ArenaProfileScore>;
};

/** `arenaProfileWinner`: the successful result that won a profile, with its score there. */
export type ArenaProfileWinner = ArenaResult & {
  arena_profile: string;
  arena_profile_score: number;
  arena_profile_meta: ArenaProfileScore;
};

/**
 * A model entry of the candidate pool: the starter, a model entry of the
 * compatibility verdict, or an installed model of the scan ({name, ollama}).
 */
export type ArenaCandidateEntry = JsonObject;

/** One of `arenaCandidatePool`, deduplicated by normalised reference. */
export interface ArenaCandidate {
  ref: string;
  title: string;
  params: string;
  reason: string;
  entry: ArenaCandidateEntry;
}

/** One candidate of `arenaPreflightState`: an installed model's benchmark preflight. */
export interface ArenaPreflightCandidate {
  model: string;
  label: string;
  runtime: string;
  runtime_label: string;
  installed_size_gb: number | null;
  installed_size_label: string;
  timeout_seconds: number;
  memory_tone: string;
  memory_detail: string;
  installed: boolean;
  installing: boolean;
}

/** `arenaPreflightState`: what a campaign would cost, and whether it can run. */
export interface ArenaPreflight {
  candidates: ArenaPreflightCandidate[];
  total_timeout_seconds: number;
  budget_minutes: number;
  warning_count: number;
  downloads: number;
  can_run: boolean;
  blocking_reason: string;
}

/** `arenaPreflightEvidence` ("veltrano.arena.preflight.v1"): the preflight as a run keeps it. */
export interface ArenaPreflightEvidence {
  schema: string;
  model_count: number;
  budget_minutes: number;
  total_timeout_seconds: number;
  downloads: number;
  sequential: boolean;
  candidates: Array<Omit<ArenaPreflightCandidate, "installed" | "installing">>;
}
