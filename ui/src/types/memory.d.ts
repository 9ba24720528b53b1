// The documents of the page memory (memory/): the report record it reads and
// the inputs of its Markdown. Read by the type checker only.
import type { ReadinessReport } from "./readiness";

/** The record `memoryReport` (memory/memory-page.js) builds from the scan and the verdict when no readiness report is offered. */
export interface MemoryFallbackReport {
  generated_at: string;
  machine: { name: string; cpu: string; ram: string; gpu: string; vram: string; os: string; ollama: string };
  score: unknown;
  verdict: string;
  next: string[];
  test_model: string;
  recommended_model: { ref: string; installed: boolean };
  models: never[];
  upgrades: never[];
  arena: Record<string, never>;
  quillmark: { before_score: unknown; after_score: unknown } | null;
  recommendation_engine: null;
  upgrade_digital_twin: null;
}

/** `memoryReport` (memory/memory-page.js): the readiness report, or the smaller record. */
export type MemoryReport = ReadinessReport | MemoryFallbackReport;

/** `memoryInputs` (memory/memory-page.js): what the memory Markdown (memory/memory-markdown.js) is built from. */
export type MemoryInput = ReturnType<typeof import("../memory/memory-page.js").memoryInputs>;
