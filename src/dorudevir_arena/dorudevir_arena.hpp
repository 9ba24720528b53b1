#pragma once
// Dorudevir Arena: one bounded Codex CLI pilot on a private copy of a verified
// Brightfold workspace. Codex runs on the host in that copy (its own
// "workspace-write" mode is the only thing limiting what it reads), bounded by
// time and output; the result is checked statically and in the visible
// browser inside bubblewrap, then signed. Also the execution of the CLI and the
// validator of the signed result, which the human review re-runs.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "brightfold_runner/brightfold_runner.hpp"
#include "brightfold_sandbox/brightfold_sandbox.hpp"
#include "lib/json.hpp"
#include "lib/json_records.hpp"
#include "lib/process.hpp"
#include "lib/result.hpp"

namespace torvane {
class AppHandle;
class Registry;
}  // namespace torvane

namespace torvane::dorudevir_arena {

inline constexpr const char* kRequestSchema = "veltrano.dorudevir_arena_run_request.v1";
inline constexpr const char* kResultSchema = "veltrano.dorudevir_arena_run_result.v1";
inline constexpr const char* kContractVersion = "2026-07-14";
inline constexpr const char* kRunRootName = "dorudevir-arena-codex-runs-v1";
inline constexpr const char* kStackKey = "codex-solo";
inline constexpr const char* kStaticEvaluatorLabel = "evaluateur statique Dorudevir Arena";
inline constexpr uint64_t kOutputBudget = 524288;
inline constexpr size_t kChunk = 4096;
inline constexpr std::chrono::milliseconds kPollInterval{120};
inline constexpr std::chrono::seconds kDeadlineMargin{12};

// ---------------------------------------------------------------- Codex CLI

// `timeout --signal=TERM --kill-after=5s <N>s codex exec ... -` in the
// workspace, with a cleared environment holding only the allow-listed names
// and NO_COLOR=1. Only "linux_native" has such a command.
Result<Command> codex_command(const std::filesystem::path& workspace, std::string_view platform,
                              uint64_t duration_seconds);
// The sixteen names copied from our environment (case-sensitive).
bool allowed_environment_name(std::string_view name);

struct StreamCapture {
  std::string sha256;  // of every byte read
  std::string tail;    // the last 4096 bytes, invalid UTF-8 replaced
  uint64_t bytes = 0;  // saturating
};

struct CliExecution {
  uint64_t duration_ms = 0;
  StreamCapture stdout_capture;
  StreamCapture stderr_capture;
  bool succeeded = false;
  bool timed_out = false;
  bool output_budget_exceeded = false;
};

// Runs the command (its own process group) with `prompt` on standard input,
// hashing both streams, until it ends, crosses the output budget or passes
// `duration` + 12 s. What the wrapper leaves running in its group is killed
// before this returns, and the readers are never waited for without bound.
Result<CliExecution> execute_codex(Command command, std::string_view prompt, std::chrono::nanoseconds duration);

// TERM to the wrapper's whole process group, so `timeout` and `codex` and
// whatever they started in it hear it at once.
void terminate_process_tree(int pid);

// ------------------------------------------------------ shared operations

std::string sha256_bytes(std::string_view bytes);
uint64_t unix_ms();
// "Objet {label} absent." / "Champs {label} inattendus."
Status exact_keys(const Json& value, std::initializer_list<std::string_view> keys, std::string_view label);
// 16 bytes from the OS, or "Entropie Dorudevir Arena indisponible: ...".
Result<std::string> random_nonce();
// Drops `integrity`, digests the rest and inserts the block.
Status sign_document(Json& document);

// 10..160 bytes, "codex-cli:" first, only [A-Za-z0-9._:-].
bool safe_candidate_id(std::string_view id);
// The exact pilot consent for `candidate_id`.
Status validate_consent(const Json& consent, std::string_view candidate_id);
// The Codex time limit of a budget of 180, 300 or 600 s, 1 attempt, 524288 bytes.
Result<std::chrono::seconds> validate_budget(const Json& budget);

// The signed "veltrano.dorudevir_arena_run_result.v1": its fixed shape, its
// consent and budget, its evaluations, digests, blockers and integrity.
Status validate_dorudevir_arena_result(const Json& document);
// The evidence ledger's reduction of a run result (event type
// "dorudevir_arena_codex_pilot_verified"): the validator, then Dorudevir id,
// candidate id and environment.
Result<Json> arena_result_contract(const Json& result);

// ------------------------------------------------------------- the pilot

struct RunDorudevirArenaCodexPilotRequest {
  std::string schema;
  Json dorudevir;
  Json capability_routing;
  Json brightfold_result;
  Json reference_pilot_result;
  Json isolation_result;
  std::string candidate_id;
  Json consent;
  Json budget;
};

struct CodexCandidate {
  std::string id;
  std::string label;
  std::string environment;
  std::optional<std::string> version;
};

// What one run gathered, from the checked documents to the browser's evidence.
struct PilotEvidence {
  std::string run_id;
  CodexCandidate candidate;
  std::string backend;  // the isolation preflight's selected backend
  brightfold_sandbox::VerifiedPilotWorkspace workspace;
  std::string prompt_sha256;
  CliExecution execution;
  brightfold_runner::SubmissionCheck submission;
  uint64_t evaluator_ms = 0;
  Json browser;
};

// The result document of a run that passed every step, unsigned, every
// object's members in byte order of their keys.
Json assemble_result(const RunDorudevirArenaCodexPilotRequest& request, const PilotEvidence& evidence);

// One pilot at a time per process.
extern std::atomic<bool> ARENA_RUNNING;
Status acquire_run_guard();

// Steps 8 to 14: the routed candidate bound as the "codex-solo" worker.
Result<CodexCandidate> candidate_from_documents(const Json& capability_routing, const Json& brightfold_result,
                                                const std::string& candidate_id);

// The ten English lines given to Codex on standard input.
std::string worker_prompt();

Result<std::filesystem::path> run_root(AppHandle& app);
Status ensure_private_root(const std::filesystem::path& path);
Status create_private_directory(const std::filesystem::path& path);

// The whole pilot: document checks, the run in a private folder (always
// removed), and the signed result.
Result<Json> run_codex_pilot(AppHandle& app, const RunDorudevirArenaCodexPilotRequest& request);

}  // namespace torvane::dorudevir_arena

namespace torvane {

template <>
struct JsonRecord<dorudevir_arena::RunDorudevirArenaCodexPilotRequest> {
  static constexpr std::string_view what = "struct RunDorudevirArenaCodexPilotRequest";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared};
  static constexpr std::array members = {
      jsonread::member<&dorudevir_arena::RunDorudevirArenaCodexPilotRequest::schema>("schema"),
      jsonread::member<&dorudevir_arena::RunDorudevirArenaCodexPilotRequest::dorudevir>("dorudevir"),
      jsonread::member<&dorudevir_arena::RunDorudevirArenaCodexPilotRequest::capability_routing>("capability_routing"),
      jsonread::member<&dorudevir_arena::RunDorudevirArenaCodexPilotRequest::brightfold_result>("brightfold_result"),
      jsonread::member<&dorudevir_arena::RunDorudevirArenaCodexPilotRequest::reference_pilot_result>("reference_pilot_result"),
      jsonread::member<&dorudevir_arena::RunDorudevirArenaCodexPilotRequest::isolation_result>("isolation_result"),
      jsonread::member<&dorudevir_arena::RunDorudevirArenaCodexPilotRequest::candidate_id>("candidate_id"),
      jsonread::member<&dorudevir_arena::RunDorudevirArenaCodexPilotRequest::consent>("consent"),
      jsonread::member<&dorudevir_arena::RunDorudevirArenaCodexPilotRequest::budget>("budget"),
  };
};

void register_dorudevir_arena_commands(Registry& r);

}  // namespace torvane
