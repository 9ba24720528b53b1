#pragma once
// The Brightfold runs: the shared run kit (private run folders, the script
// command, marker lines, the submission digest and checks, signing and the
// small document checks) and the reference pilot that proves the sandboxed
// run machinery on this machine before any candidate code is trusted to it.
//
// Several helpers take a message set (or rules) with the reference pilot's as
// the default: other runs use the same operation with their own sentences.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/app.hpp"
#include "lib/json.hpp"
#include "lib/json_records.hpp"
#include "lib/process.hpp"
#include "lib/result.hpp"

namespace torvane {

class Registry;

namespace brightfold_runner {

// ---- isolation back end ----

// The verified back end of an isolation probe result: "linux-bwrap-native",
// or the validator's sentence, or why no native Linux back end is selected.
Result<std::string> selected_backend(const Json& isolation_result);

// ---- scripts and their marker lines ----

// `sh -lc <script>` with `working_directory` as its working directory;
// environment and standard streams are left to the runner that starts it.
Command isolated_command(const std::filesystem::path& working_directory, std::string_view script);

// The marker reading rule: lines split at line feeds (a final carriage return
// dropped, a last line without line feed counted), each trimmed of Unicode
// white space; a line without "=" is skipped; the key is everything before
// the first "=" (not trimmed again), the value the rest, trimmed. In output
// order.
std::vector<std::pair<std::string, std::string>> marker_lines(std::string_view output);
// The value of the first `worker_marker` line, or nothing.
std::optional<std::string> marker_value(std::string_view output);

// ---- digests ----

// SHA-256 as 64 lower-case hexadecimal digits.
std::string sha256_bytes(std::string_view bytes);
// The submission digest from (file name, SHA-256 hex of its bytes) pairs: the
// "name:hex" lines sorted by bytes, each ended by a line feed, hashed
// together; what `sha256sum` gives over the same lines.
std::string submission_digest(const std::vector<std::pair<std::string, std::string>>& file_sha256);

// ---- submissions ----

// The sentences of one submission check (a cause follows those ending ": ").
struct SubmissionMessages {
  std::string_view folder_unreadable;
  std::string_view entry_unreadable;
  std::string_view type_unreadable;
  std::string_view forbidden_entry;
  std::string_view name_not_utf8;
  std::string_view size_unreadable;
  std::string_view topology;
};
const SubmissionMessages& reference_submission_messages();

// One-level listing of `folder`: every entry typed without following links
// before its name is looked at, only regular files with UTF-8 names, the
// names exactly `expected` and the saturating total of their sizes at most
// `limit`. Returns the total.
Result<uint64_t> list_submission(const std::filesystem::path& folder, const std::vector<std::string>& expected,
                                 uint64_t limit, const SubmissionMessages& messages);
// The bytes of `folder/name`, opened without following a link and checked to
// be a regular file once open (an entry swapped after the listing gives
// `messages.forbidden_entry`), at most `limit` bytes (more gives
// `messages.topology`); another failure gives `unreadable_prefix` and the
// cause. With `as_text`, bytes that are not UTF-8 are a failure too.
Result<std::string> read_submission_file(const std::filesystem::path& folder, std::string_view name, uint64_t limit,
                                         const SubmissionMessages& messages, std::string_view unreadable_prefix,
                                         bool as_text);

struct SubmissionCheck {
  std::string submission_digest;
  uint64_t total_bytes = 0;
};

inline constexpr uint64_t kReferenceSubmissionLimit = 2097152;
// The six files of the reference submission, in digest order.
const std::vector<std::string>& reference_submission_files();
// The reference pilot's submission after its worker: the six files, at most
// 2 MiB, the worker result and game.js holding the seed's marker.
Result<SubmissionCheck> validate_submission(const std::filesystem::path& workspace, uint64_t public_seed);

// ---- private folders ----

struct DirectoryMessages {
  std::string_view not_new;          // create_private_directory: something is there
  std::string_view create_failed;    // + cause (create: the new folder)
  std::string_view unreadable;       // + cause (ensure: the look-up without following links)
  std::string_view untrusted;        // ensure: not a folder, or a link
  std::string_view permissions;      // + cause
  std::string_view root_create_failed;  // + cause (ensure: creating a missing folder)
  // Ensure, when this call created the folder: the look-up that follows it
  // (+ cause) and what it found (not a folder). Empty: the two sentences above.
  std::string_view created_unreadable;
  std::string_view created_untrusted;
};
const DirectoryMessages& pilot_directory_messages();

// A new folder (missing parents created with the default mode) set to
// exactly 0700; anything already at the path (links followed) is refused.
Status create_private_directory(const std::filesystem::path& path,
                                const DirectoryMessages& messages = pilot_directory_messages());
// The folder, created when missing, must be a real folder (a link to one is
// refused); set to exactly 0700.
Status ensure_private_directory(const std::filesystem::path& path,
                                const DirectoryMessages& messages = pilot_directory_messages());
// Tests only: called with the path right after ensure_private_directory
// created it (e.g. to put something else in its place); empty: nothing.
void set_after_directory_created_for_test(std::function<void(const std::filesystem::path&)> hook);

// ---- identifiers, time, documents ----

// 16 bytes of the OS random source; `failure_prefix` and the cause when the
// source fails. Callers keep only their SHA-256.
Result<std::string> random_nonce(std::string_view failure_prefix = "Entropie du pilote Brightfold indisponible: ");

// Success when `value` is an object whose member names are exactly `keys`:
// "Objet <label> absent." / "Champs <label> inattendus.".
Status exact_keys(const Json& value, std::initializer_list<std::string_view> keys, std::string_view label);
struct KeyMessages {
  std::string_view not_object;
  std::string_view unexpected;
};
Status exact_keys(const Json& value, std::initializer_list<std::string_view> keys, const KeyMessages& messages);

// Replaces any `integrity` member by a fresh block (members in byte order)
// whose digest is the canonical SHA-256 of the rest: signing twice gives the
// same digest.
Status sign_document(Json& document, std::string_view not_object = "Resultat du runner Brightfold invalide.");

struct SafeIdRules {
  size_t min_bytes = 0;
  size_t max_bytes = 80;
  std::string_view punctuation = "_-";  // allowed besides ASCII letters and digits
};
// Starts with `prefix`, length within the rules, every byte (the prefix's
// included) an ASCII letter, digit or allowed punctuation.
bool safe_id(std::string_view id, std::string_view prefix, const SafeIdRules& rules = {});

// Unix milliseconds, 0 before the epoch.
uint64_t unix_ms();

// Members a consent must carry with exactly these JSON values (type
// included: the string "true" is not true); others are not looked at.
struct ConsentRules {
  std::vector<std::pair<std::string, Json>> required;
  std::string message;
};
const ConsentRules& reference_consent_rules();
Status validate_consent(const Json& consent, const ConsentRules& rules = reference_consent_rules());

// True when `text` is exactly 64 ASCII hexadecimal digits (either case).
bool is_hex64(const Json& text);

// ---- the reference pilot ----

inline constexpr const char* kRunRoot = "brightfold-reference-runs-v1";
inline constexpr const char* kRequestSchema = "veltrano.brightfold_reference_pilot_request.v1";
inline constexpr const char* kResultSchema = "veltrano.brightfold_reference_pilot_result.v1";
inline constexpr const char* kContractVersion = "2026-07-13";
inline constexpr std::chrono::seconds kScriptLimit{12};
inline constexpr const char* kWorkerLabel = "worker de reference Brightfold";
inline constexpr const char* kEvaluatorLabel = "evaluateur visible Brightfold";
inline constexpr const char* kSentinel = "must-remain-outside";

// The fixed scripts, run under `sh -lc` in the run folder (embedded texts).
std::string_view reference_worker_script();
std::string_view reference_evaluator_script();

// One pilot at a time: taken without waiting, released on every path.
std::mutex& runner_lock();

struct RunBrightfoldReferencePilotRequest {
  std::string schema;
  Json isolation_result;
  Json consent;
};

// Seams for tests: code run at fixed points of a pilot.
struct PilotHooks {
  std::function<void(const std::filesystem::path& run_folder)> after_worker;
  std::function<void(const std::filesystem::path& run_folder)> after_evaluator;
  // Replaces the removal of the run folder (the root ignores permissions).
  std::function<void(const std::filesystem::path& run_folder)> remove_run_folder;
};

// The whole pilot; the signed result document in its fixed member order.
Result<Json> run_brightfold_reference_pilot(AppHandle& app, const RunBrightfoldReferencePilotRequest& request,
                                            const PilotHooks& hooks = {});

Status validate_brightfold_reference_pilot_result(const Json& document);
// The evidence ledger's reduction of a pilot result (event type
// "brightfold_reference_pilot_verified"): the validator, then the claims.
Result<Json> reference_pilot_contract(const Json& result);

// The typed form read from a validated document.
struct RunBrightfoldReferencePilotResult {
  std::string schema;
  std::string contract_version;
  std::string pilot_id;
  Json benchmark;
  Json batch_ref;
  std::string host_environment;
  std::string selected_backend;
  Json consent;
  Json worker;
  Json evaluator;
  Json security;
  Json cost;
  Json readiness;
  Json integrity;
};
Result<RunBrightfoldReferencePilotResult> read_reference_pilot_result(const Json& document);
Json reference_pilot_result_json(const RunBrightfoldReferencePilotResult& r);  // fixed member order

}  // namespace brightfold_runner

template <>
struct JsonRecord<brightfold_runner::RunBrightfoldReferencePilotRequest> {
  static constexpr std::string_view what = "struct RunBrightfoldReferencePilotRequest";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared};
  static constexpr std::array members = {
      jsonread::member<&brightfold_runner::RunBrightfoldReferencePilotRequest::schema>("schema"),
      jsonread::member<&brightfold_runner::RunBrightfoldReferencePilotRequest::isolation_result>("isolation_result"),
      jsonread::member<&brightfold_runner::RunBrightfoldReferencePilotRequest::consent>("consent"),
  };
};
void register_brightfold_runner_commands(Registry& r);

}  // namespace torvane
