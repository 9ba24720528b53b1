// The documents of the assistant panels (assistant/): the local chat's result,
// its history entry and presets, the Quillmark analysis and result, and the
// saved-prompt entry. Read by the type checker only.
import type { OllamaBenchmarkAnswer } from "./native";
import type { JsonObject } from "./values";

/**
 * `runLocalChat` (assistant/chat-panel.js): the `chat_ollama` answer with the
 * page's own members, the current chat result (`currentChatResult`).
 */
export interface ChatResult extends OllamaBenchmarkAnswer {
  /** The person's question (the answer's own prompt carries the runtime's prefix). */
  prompt: string;
  system_prompt: string;
  /** The system context, then the question, as sent. */
  sent_prompt: string;
  /** The key of the active tuning profile of the model, else "". */
  autopilot_active_profile: string;
  /** The tuning sent with the question, else null. */
  tuning: JsonObject | null;
}

/** `chatHistoryEntry` (assistant/chat-rules.js): one exchange of the local history, as stored. */
export interface ChatHistoryEntry {
  id: string;
  created_at_ms: number;
  model: string;
  prompt: string;
  system_prompt: string;
  output_preview: string;
  output_text: string;
  output_truncated: boolean;
  done_reason: string;
  elapsed_ms: number;
  estimated_tokens_per_second: number;
  success: boolean;
}

/** `chatPresets` (assistant/chat-rules.js): one preset button of the chat panel. */
export interface ChatPreset {
  key: ChatPresetKey;
  label: string;
  model: string;
  reason: string;
  installed: boolean;
  /** tok/s of the model's last successful benchmark, else null. */
  speed: number | null;
}

export type ChatPresetKey = "quick" | "assistant" | "code" | "memory" | "compromise";

/** `quillmarkAnalyze` (assistant/quillmark-rules.js): the heuristic grid's reading of one prompt. */
export interface QuillmarkAnalysis {
  score: number;
  method: "heuristique_locale_v1";
  method_label: string;
  issues: string[];
  strengths: string[];
}

/** `quillmarkOptimize` / `quillmarkResultFromFields` (assistant/quillmark-rules.js): a prompt and its rewrite. */
export interface QuillmarkResult {
  raw: string;
  optimized: string;
  before: QuillmarkAnalysis;
  after: QuillmarkAnalysis;
  model: string;
  created_at_ms: number;
}

/** `promptLibraryEntry` (assistant/quillmark-rules.js): one saved prompt, as stored. */
export interface PromptLibraryEntry {
  id: string;
  title: string;
  model: string;
  raw: string;
  optimized: string;
  before_score: number;
  after_score: number;
  created_at_ms: number;
}
