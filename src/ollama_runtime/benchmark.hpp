#pragma once
// What to run on a local model and what was measured: the request, its
// optional runtime settings and the 29-field result, with their JSON forms;
// and the two commands that run a prompt through the local runtime, the
// confirmed benchmark and the local chat.
#include <cstdint>
#include <optional>
#include <string>

#include "lib/app.hpp"
#include "lib/json.hpp"
#include "lib/json_records.hpp"
#include "lib/result.hpp"

namespace torvane {

// Runtime settings wished by the caller, stored as given (bounds are applied
// when the chat payload is built).
struct OllamaTuningRequest {
  std::optional<uint32_t> num_ctx{};
  std::optional<uint32_t> num_batch{};
  std::optional<uint32_t> num_thread{};
  bool operator==(const OllamaTuningRequest&) const = default;
};

struct BenchmarkRequest {
  std::string model{};
  std::optional<std::string> prompt{};
  std::optional<uint64_t> timeout_seconds{};
  std::optional<std::string> runtime{};
  std::optional<bool> force_cpu{};
  std::optional<std::string> protocol{};
  std::optional<OllamaTuningRequest> tuning{};
  bool operator==(const BenchmarkRequest&) const = default;
};

// One measurement. The two millisecond fields are 128-bit in the record's
// documented form; every real value fits 64 bits, which is what is kept here.
struct BenchmarkResult {
  std::string model;
  std::string prompt;
  uint64_t elapsed_ms = 0;
  uint64_t output_chars = 0;
  uint32_t estimated_tokens = 0;
  double estimated_tokens_per_second = 0.0;
  std::string measurement_source;
  std::optional<std::string> measurement_note;
  uint64_t total_duration_ms = 0;
  uint64_t load_duration_ms = 0;
  uint32_t prompt_eval_count = 0;
  uint64_t prompt_eval_duration_ms = 0;
  double prompt_tokens_per_second = 0.0;
  uint32_t eval_count = 0;
  uint64_t eval_duration_ms = 0;
  bool success = false;
  bool timed_out = false;
  std::string output_preview;
  std::string output_text;
  bool output_truncated = false;
  std::string done_reason;
  std::optional<std::string> error;
  std::string execution_mode;
  uint64_t runtime_model_size_bytes = 0;
  uint64_t runtime_vram_bytes = 0;
  double runtime_gpu_offload_percent = 0.0;
  std::string runtime_processor;
  std::string runtime_evidence_source;
  uint64_t created_at_ms = 0;
  bool operator==(const BenchmarkResult&) const = default;
};

// The 29 keys in field order; floats stay floats (0.0, 5.0).
Json to_json(const BenchmarkResult& result);
// Strict types, unknown keys skipped, ten required keys, defaults for the rest.
Result<BenchmarkResult> benchmark_result_from_json_value(const Json& value);

template <>
struct JsonRecord<OllamaTuningRequest> {
  static constexpr std::string_view what = "struct OllamaTuningRequest";
  static constexpr std::array members = {
      jsonread::member<&OllamaTuningRequest::num_ctx>("num_ctx").optional(),
      jsonread::member<&OllamaTuningRequest::num_batch>("num_batch").optional(),
      jsonread::member<&OllamaTuningRequest::num_thread>("num_thread").optional(),
  };
};
template <>
struct JsonRecord<BenchmarkRequest> {
  static constexpr std::string_view what = "struct BenchmarkRequest";
  static constexpr std::array members = {
      jsonread::member<&BenchmarkRequest::model>("model"),
      jsonread::member<&BenchmarkRequest::prompt>("prompt").optional(),
      jsonread::member<&BenchmarkRequest::timeout_seconds>("timeout_seconds").optional(),
      jsonread::member<&BenchmarkRequest::runtime>("runtime").optional(),
      jsonread::member<&BenchmarkRequest::force_cpu>("force_cpu").optional(),
      jsonread::member<&BenchmarkRequest::protocol>("protocol").optional(),
      jsonread::member<&BenchmarkRequest::tuning>("tuning").optional(),
  };
};
// Ten members required, the others keep their defaults when absent.
template <>
struct JsonRecord<BenchmarkResult> {
  static constexpr std::string_view what = "struct BenchmarkResult";
  static constexpr std::array members = {
      jsonread::member<&BenchmarkResult::model>("model"),
      jsonread::member<&BenchmarkResult::prompt>("prompt"),
      jsonread::member<&BenchmarkResult::elapsed_ms>("elapsed_ms"),
      jsonread::member<&BenchmarkResult::output_chars>("output_chars"),
      jsonread::member<&BenchmarkResult::estimated_tokens>("estimated_tokens"),
      jsonread::member<&BenchmarkResult::estimated_tokens_per_second>("estimated_tokens_per_second"),
      jsonread::member<&BenchmarkResult::measurement_source>("measurement_source").optional_not_null(),
      jsonread::member<&BenchmarkResult::measurement_note>("measurement_note").optional(),
      jsonread::member<&BenchmarkResult::total_duration_ms>("total_duration_ms").optional_not_null(),
      jsonread::member<&BenchmarkResult::load_duration_ms>("load_duration_ms").optional_not_null(),
      jsonread::member<&BenchmarkResult::prompt_eval_count>("prompt_eval_count").optional_not_null(),
      jsonread::member<&BenchmarkResult::prompt_eval_duration_ms>("prompt_eval_duration_ms").optional_not_null(),
      jsonread::member<&BenchmarkResult::prompt_tokens_per_second>("prompt_tokens_per_second").optional_not_null(),
      jsonread::member<&BenchmarkResult::eval_count>("eval_count").optional_not_null(),
      jsonread::member<&BenchmarkResult::eval_duration_ms>("eval_duration_ms").optional_not_null(),
      jsonread::member<&BenchmarkResult::success>("success"),
      jsonread::member<&BenchmarkResult::timed_out>("timed_out"),
      jsonread::member<&BenchmarkResult::output_preview>("output_preview"),
      jsonread::member<&BenchmarkResult::output_text>("output_text").optional_not_null(),
      jsonread::member<&BenchmarkResult::output_truncated>("output_truncated").optional_not_null(),
      jsonread::member<&BenchmarkResult::done_reason>("done_reason").optional_not_null(),
      jsonread::member<&BenchmarkResult::error>("error").optional(),
      jsonread::member<&BenchmarkResult::execution_mode>("execution_mode").optional_not_null(),
      jsonread::member<&BenchmarkResult::runtime_model_size_bytes>("runtime_model_size_bytes").optional_not_null(),
      jsonread::member<&BenchmarkResult::runtime_vram_bytes>("runtime_vram_bytes").optional_not_null(),
      jsonread::member<&BenchmarkResult::runtime_gpu_offload_percent>("runtime_gpu_offload_percent").optional_not_null(),
      jsonread::member<&BenchmarkResult::runtime_processor>("runtime_processor").optional_not_null(),
      jsonread::member<&BenchmarkResult::runtime_evidence_source>("runtime_evidence_source").optional_not_null(),
      jsonread::member<&BenchmarkResult::created_at_ms>("created_at_ms"),
  };
};

// ---- the local benchmark ----

inline constexpr const char* kBenchmarkStandardQuestion = "Pourquoi la VRAM est importante pour un LLM local ?";
inline constexpr const char* kBenchmarkAnswerInstruction =
    "Réponse finale uniquement, une phrase courte en français.";

struct NativeBenchmarkConfirmationPrompt {
  std::string title;
  std::string message;
  std::string confirm_label;
  std::string cancel_label;
};

// The dialog's four texts, or the model reference's validation message.
Result<NativeBenchmarkConfirmationPrompt> benchmark_native_confirmation_prompt(const BenchmarkRequest& request);
// The prompt actually sent: the standard question when blank, cut to 3000
// characters (structured) or to 500 followed by the answer instruction.
std::string prepare_benchmark_prompt(const std::optional<std::string>& prompt, bool structured);
// The output cap of a structured protocol, or nothing for the plain protocol.
std::optional<uint32_t> benchmark_protocol_output_cap(const std::optional<std::string>& protocol);
// Time limit of a benchmark in seconds: 45 by default, within 5..180.
uint64_t benchmark_timeout_seconds(const std::optional<uint64_t>& requested);

// The run itself, without installed check or dialog, against the runtime at
// `base_url` (the product uses kOllamaBaseUrl of ollama_http.hpp).
Result<BenchmarkResult> benchmark_ollama_inner(BenchmarkRequest request, const std::string& base_url);
// The guarded benchmark: validation, installed check, native confirmation,
// then the run.
Result<BenchmarkResult> benchmark_ollama(AppHandle& app, BenchmarkRequest request, const std::string& base_url);

// ---- local chat ----
inline constexpr const char* kChatPrefix = "Réponds en français, clairement et directement.";
// Time limit of a chat in seconds: 90 by default, within 5..300.
uint64_t chat_timeout_seconds(const std::optional<uint64_t>& requested);
Result<BenchmarkResult> chat_ollama(BenchmarkRequest request, const std::string& base_url);

}  // namespace torvane
