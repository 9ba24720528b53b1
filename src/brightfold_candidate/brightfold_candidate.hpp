#pragma once
// Brightfold candidates (a game written by a local model or an agent): the
// content rules every candidate passes, the host's check of a candidate
// workspace, marker maps, and the static evaluator that checks a submission
// inside bubblewrap for every caller.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <utility>
#include <variant>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brightfold_runner/brightfold_runner.hpp"
#include "brightfold_vault/brightfold_vault.hpp"
#include "lib/app.hpp"
#include "lib/http.hpp"
#include "lib/json.hpp"
#include "lib/json_records.hpp"
#include "lib/process.hpp"
#include "lib/result.hpp"

namespace torvane {
class Registry;
namespace brightfold_candidate {

using brightfold_runner::sha256_bytes;
using brightfold_runner::SubmissionCheck;

// Marker lines (the runner's reading rule) as a map: keys in byte order, the
// last occurrence of a key wins.
std::map<std::string, std::string> marker_values(std::string_view output);

// The three files of a candidate that passed every content rule.
struct CandidateFiles {
  std::string index_html;
  std::string styles_css;
  std::string game_js;
};

inline constexpr uint64_t kCandidateSubmissionLimit = 524288;
// The four files of a candidate submission, in digest order.
const std::vector<std::string>& candidate_submission_files();

// minimum <= byte length <= maximum and no NUL byte; else
// "Fichier candidat <label> hors limites.".
Status bounded_text(std::string_view text, size_t minimum, size_t maximum, std::string_view label);
// Any of the 14 network or embedding tokens in an ASCII-lowered copy.
bool contains_forbidden_runtime_reference(std::string_view text);
// The candidate content rules on an answer: one JSON object with exactly
// index_html, styles_css and game_js, sizes, forbidden references, markers.
Result<CandidateFiles> parse_candidate_files(std::string_view answer);

// The host's check of a candidate workspace: the four files, at most
// 512 KiB, the content rules of parse_candidate_files; the submission digest
// over the four files and their total size.
Result<SubmissionCheck> validate_submission(const std::filesystem::path& workspace);

// ---- static evaluator ----

inline constexpr std::chrono::seconds kStaticEvaluatorLimit{12};
inline constexpr const char* kStaticEvaluatorMarker = "brightfold-ollama-static-evaluator-ok";
inline constexpr const char* kStaticEvaluatorProbe = ".veltrano-evaluator-write-test";

// The fixed script, run under `sh -lc` in a run folder holding `workspace/`
// (the four files) and a writable `evaluation/` (embedded text).
std::string_view static_evaluator_script();

enum class StaticVerdict {
  Passed,       // exit 0, markers agree with the host's digest
  Refused,      // the script refused the submission (exit 1 or 91)
  Unavailable,  // a runner error, time-out, signal, other exit, or exit 0 with wrong markers
};
// The judgement all callers apply to one run (or the runner's error).
StaticVerdict judge_static_evaluation(const Result<TimedCommandOutput>& run, std::string_view host_digest);
// Runs the script in `run_folder` under the 12 s limit with the caller's label.
Result<TimedCommandOutput> run_static_evaluator(const std::filesystem::path& run_folder, const std::string& label);


// ---- local-model candidate: the request and its checks ----

inline constexpr const char* kOllamaRequestSchema = "veltrano.brightfold_ollama_candidate_request.v3";
inline constexpr const char* kOllamaResultSchema = "veltrano.brightfold_ollama_candidate_result.v3";
inline constexpr const char* kOllamaContractVersion = "2026-07-15";
inline constexpr const char* kOllamaRunRoot = "brightfold-ollama-candidate-runs-v1";
inline constexpr uint64_t kOllamaOutputLimit = 524288;
inline constexpr uint64_t kNativeReplyLimit = 1048576;

struct RunBrightfoldOllamaCandidateRequest {
  std::string schema;
  Json brightfold_result;
  Json reference_pilot_result;
  Json isolation_result;
  Json consent;
  Json budget;
};

// The eight consent members with their exact values (type included).
Status validate_consent(const Json& consent);
// The four budget members; the time budget (max_duration_seconds).
Result<std::chrono::seconds> validate_budget(const Json& budget);

struct CandidateIdentity {
  std::string candidate_id;
  std::string model;
  std::string environment_label;  // "native" or "wsl"
  std::string environment;        // "ollama_native" or "ollama_wsl"
};
// 1..180 bytes of [A-Za-z0-9-./:_], not starting with '/', no ".." nor "//".
bool valid_model_ref(std::string_view model);
// The worker of the first "ollama-local" stack of a compiled experiment.
Result<CandidateIdentity> candidate_from_brightfold(const Json& brightfold_result);

// One candidate run per process; the guard releases the flag when dropped.
class CandidateRunGuard {
 public:
  CandidateRunGuard(CandidateRunGuard&& other) noexcept : owns_(std::exchange(other.owns_, false)) {}
  CandidateRunGuard(const CandidateRunGuard&) = delete;
  CandidateRunGuard& operator=(const CandidateRunGuard&) = delete;
  CandidateRunGuard& operator=(CandidateRunGuard&&) = delete;
  ~CandidateRunGuard();

 private:
  friend Result<CandidateRunGuard> acquire_candidate_guard();
  CandidateRunGuard() : owns_(true) {}
  bool owns_;
};
Result<CandidateRunGuard> acquire_candidate_guard();

// Whether a `/api/tags` reply lists `model` (trimmed, ASCII-lowered; an
// untagged name accepts any tag).
bool model_is_listed(const Json& tags, std::string_view model);

// The public French prompt for the seed: the fixed lines, then the benchmark,
// the visible contract and the three starter files under their headings.
std::string candidate_prompt(uint64_t public_seed);
// The `/api/chat` body: one non-streamed answer shaped by a JSON schema.
Json chat_payload(std::string_view model, std::string_view prompt);

struct GenerationEvidence {
  unsigned __int128 duration_ms = 0;
  std::string response;
  uint64_t prompt_eval_count = 0;
  uint64_t eval_count = 0;
  uint64_t eval_duration_ms = 0;
  uint64_t total_duration_ms = 0;
};
Result<GenerationEvidence> generation_from_payload(Json reply, std::chrono::nanoseconds elapsed);

// index.html, styles.css then game.js, each replaced whole.
Status write_candidate_files(const std::filesystem::path& folder, const CandidateFiles& files);

// The module's run utilities: the kit's, with sentences naming this run.
Status exact_keys(const Json& value, std::initializer_list<std::string_view> keys, std::string_view label);
Result<std::string> random_nonce();
Status sign_document(Json& document);
Status create_private_directory(const std::filesystem::path& path);
Status ensure_private_directory(const std::filesystem::path& path);
uint64_t unix_ms();

// ---- the runtime exchange ----

// A reply read whole into JSON: a declared length over 1 MiB is refused
// before any byte is read, the body is capped while streamed, the status is
// judged after the body, then the bytes are parsed. `sent` must be a response
// or a failure that happened after the status line arrived.
Result<Json> read_native_json(const std::variant<HttpResponse, HttpError>& sent, std::string_view label);
// Sends one request to the runtime under the time budget, no proxy, with the
// 1 MiB cap (the declared length checked before reading).
std::variant<HttpResponse, HttpError> native_send(HttpRequest request, std::chrono::seconds budget);
// The generation: a candidate bound to the native runtime only, the run's
// client, the inventory, then the one chat request, each under the time
// budget, against `base_url` (empty: kOllamaBaseUrl).
Result<GenerationEvidence> generate_candidate(const CandidateIdentity& identity, const std::string& prompt,
                                              std::chrono::seconds budget, const std::string& base_url);

// ---- the result document ----

bool safe_id(std::string_view text);  // "hs-" + word characters, 3..80 bytes
Status validate_hidden_suite_reference(const Json& brightfold_result);
Status validate_hidden_suite_binding(const Json& brightfold_result, const brightfold_vault::HiddenSuiteMaterial& material);
Status validate_brightfold_ollama_candidate_result(const Json& document);
// The evidence ledger's reduction of a candidate result (event type
// "brightfold_ollama_candidate_verified"): the validator, then candidate id,
// model reference and runtime.
Result<Json> ollama_candidate_contract(const Json& result);

// ---- the run ----

Result<std::filesystem::path> run_root(AppHandle& app);

// Seams for tests; the product passes the defaults.
struct CandidateRunOptions {
  std::string base_url;  // empty: kOllamaBaseUrl
  // Replaces the removal of the run folder.
  std::function<void(const std::filesystem::path& run_folder)> remove_run_folder;
  // Called once the visible evaluation has passed, before the vault is read.
  std::function<void()> after_visible;
};
Result<Json> run_brightfold_ollama_candidate(AppHandle& app, const RunBrightfoldOllamaCandidateRequest& request,
                                             const CandidateRunOptions& options = {});

}  // namespace brightfold_candidate

template <>
struct JsonRecord<brightfold_candidate::RunBrightfoldOllamaCandidateRequest> {
  static constexpr std::string_view what = "struct RunBrightfoldOllamaCandidateRequest";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared};
  static constexpr std::array members = {
      jsonread::member<&brightfold_candidate::RunBrightfoldOllamaCandidateRequest::schema>("schema"),
      jsonread::member<&brightfold_candidate::RunBrightfoldOllamaCandidateRequest::brightfold_result>("brightfold_result"),
      jsonread::member<&brightfold_candidate::RunBrightfoldOllamaCandidateRequest::reference_pilot_result>("reference_pilot_result"),
      jsonread::member<&brightfold_candidate::RunBrightfoldOllamaCandidateRequest::isolation_result>("isolation_result"),
      jsonread::member<&brightfold_candidate::RunBrightfoldOllamaCandidateRequest::consent>("consent"),
      jsonread::member<&brightfold_candidate::RunBrightfoldOllamaCandidateRequest::budget>("budget"),
  };
};
void register_brightfold_candidate_commands(Registry& r);

}  // namespace torvane
