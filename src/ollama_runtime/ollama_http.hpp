#pragma once
// The road of one prompt through the local runtime's HTTP API: model
// metadata ("/api/show") and its profile, one non-streamed chat request
// ("/api/chat"), the answer mapped into a BenchmarkResult, then best-effort
// placement evidence from the list of loaded models ("/api/ps"). Loopback
// only, no retry, no command-line fallback. The base URL is a parameter so
// tests can point the road at a fake runtime; the product uses kOllamaBaseUrl.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ollama_runtime/benchmark.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace torvane {

inline constexpr const char* kOllamaBaseUrl = "http://127.0.0.1:11434";

// Followed by the cause: the generation client could not be made.
inline constexpr const char* kGenerationClientError = "Client API Ollama indisponible: ";
inline constexpr const char* kGenerationUnavailableError =
    "OLLAMA_GENERATION_UNAVAILABLE : runtime inaccessible ou delai depasse. Aucune relance automatique.";
inline constexpr const char* kGenerationRefusedError =
    "OLLAMA_GENERATION_REFUSED : verifiez le modele et la version du runtime. Aucune relance automatique.";
inline constexpr const char* kNoFinalAnswerError =
    "OLLAMA_NO_FINAL_ANSWER : aucune reponse finale ; ne pas confondre raisonnement et resultat.";
inline constexpr const char* kEstimateNote =
    "Métriques Ollama incomplètes ou nulles : compteur ou durée estimés, débit non qualifié comme mesure exacte.";

// Largest "/api/ps" answer read for placement evidence; above it there is
// simply no evidence.
inline constexpr size_t kEvidenceBodyLimit = 262144;

// The chat request body (a generic object: written with sorted keys).
Json ollama_chat_payload(std::string_view model, std::string_view prompt, bool force_cpu, bool benchmark_mode,
                         std::optional<uint32_t> output_cap, const std::optional<OllamaTuningRequest>& tuning);

// One parsed chat answer turned into a result, or the refusal text when the
// answer carries an "error" member. Placement fields are left at their
// no-evidence values.
Result<BenchmarkResult> benchmark_result_from_ollama_api(std::string model, std::string prompt, const Json& answer,
                                                         std::chrono::nanoseconds elapsed,
                                                         std::string execution_mode);

struct OllamaRuntimeEvidence {
  std::string processor;  // "cpu", "gpu" or "hybrid"
  std::string source;     // "ollama_api_ps"
  uint64_t size_bytes = 0;
  uint64_t vram_bytes = 0;
  double gpu_offload_percent = 0.0;
  bool operator==(const OllamaRuntimeEvidence&) const = default;
};

std::optional<OllamaRuntimeEvidence> parse_ollama_runtime_evidence(const Json& answer, std::string_view model);
// GET "{base_url}/api/ps" within `timeout`; nothing on any failure.
std::optional<OllamaRuntimeEvidence> fetch_native_ollama_runtime_evidence(std::string_view base_url,
                                                                          std::chrono::milliseconds timeout,
                                                                          std::string_view model);
void apply_ollama_runtime_evidence(BenchmarkResult& result, const OllamaRuntimeEvidence& evidence);

// The whole road. `model` is already validated and trimmed; `timeout` is the
// generation's total time-out; `runtime` is the resolved runtime label (the
// native runtime here, it does not change the road).
Result<BenchmarkResult> run_ollama_api_prompt(const std::string& model, const std::string& prompt,
                                              std::chrono::seconds timeout, std::optional<uint32_t> output_cap,
                                              const std::optional<OllamaTuningRequest>& tuning, bool force_cpu,
                                              bool benchmark_mode, const std::string& runtime,
                                              const std::string& base_url);
// The same road with no tuning and automatic placement.
Result<BenchmarkResult> run_ollama_api_local(const std::string& model, const std::string& prompt,
                                             std::chrono::seconds timeout, std::optional<uint32_t> output_cap,
                                             const std::string& runtime, bool benchmark_mode,
                                             const std::string& base_url);

}  // namespace torvane
