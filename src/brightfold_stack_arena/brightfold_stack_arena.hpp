#pragma once
// Stack Arena: arrangements of coding agents measured on the two built-in
// Brightfold tasks. The task catalogue (profiles, the derived repair starter,
// identities, the public brief), the sealed stack plan and its checks, the
// starter kit export, and the run-result and failure-receipt documents that
// the artifact evaluation returns.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.hpp"
#include "lib/json.hpp"
#include "lib/json_records.hpp"
#include "lib/process.hpp"
#include "lib/result.hpp"

namespace torvane {

class Registry;

namespace brightfold_vault {
struct HiddenSuiteMaterial;
}

namespace brightfold_stack_arena {

inline constexpr const char* kContractVersion = "2026-07-29";
inline constexpr const char* kGreenfieldTaskId = "vorure-dizo-greenfield-v1";
inline constexpr const char* kRepairTaskId = "vorure-dizo-repair-v1";
inline constexpr const char* kPlanSchema = "veltrano.brightfold_stack_plan.v1";
inline constexpr const char* kCompileRequestSchema = "veltrano.brightfold_stack_plan_compile_request.v1";
inline constexpr const char* kExportRequestSchema = "veltrano.brightfold_stack_starter_export_request.v1";
inline constexpr const char* kExportResultSchema = "veltrano.brightfold_stack_starter_export_result.v1";
inline constexpr const char* kRunRequestSchema = "veltrano.brightfold_stack_run_request.v1";
inline constexpr const char* kRunResultSchema = "veltrano.brightfold_stack_run_result.v1";
inline constexpr const char* kFailureReceiptSchema = "veltrano.brightfold_stack_failure_receipt.v1";
inline constexpr const char* kScoreboardRequestSchema = "veltrano.brightfold_stack_scoreboard_request.v2";
inline constexpr const char* kScoreboardSchema = "veltrano.brightfold_stack_scoreboard.v2";

// ---- Task catalogue ----

struct StarterFile {
  std::string content;
  std::string path;    // "index.html", "styles.css", "game.js"
  std::string sha256;  // pinned
};

struct TaskProfile {
  std::string task_id;
  std::string title;
  std::string task_family;
  std::string mode;  // "greenfield" or "maintenance"
  std::string task_document;
  std::vector<StarterFile> starter_files;  // index.html, styles.css, game.js
  std::string starter_bundle_sha256;       // pinned
  uint64_t issue_tickets_total = 0;
};

// The three texts of the reference game, the source of the repair starter.
struct ReferenceGame {
  std::string index_html;
  std::string styles_css;
  std::string game_js;
};

// The embedded reference game and the embedded maintenance task document.
ReferenceGame embedded_reference_game();
std::string_view maintenance_task_document_text();

// The pinned digests of the derived repair starter (a test recomputes each
// from the embedded reference game).
inline constexpr const char* kRepairIndexHtmlSha256 = "7803489df02b2ff0d334c3665efd98dd174d72b2817c66ba551f37b647c68938";
inline constexpr const char* kRepairStylesCssSha256 = "df5c31c3ac185f4b2dac3d074ba20232e0208a5497a1c0ccbbc711ae6cf89e86";
inline constexpr const char* kRepairGameJsSha256 = "f3d441090c67b7e3bb83499944cb6455f73677d08154facc7314b476c1a7b555";
inline constexpr const char* kRepairBundleSha256 = "1c83045bf03b4be745e310f82124c4a5d3ec345ec1c1f70346526986ed4f03fc";

Result<std::string> exact_replace_once(std::string_view text, std::string_view source, std::string_view replacement,
                                       std::string_view label);
// The five exact replacements on the given reference texts; the first step
// that fails names its label. Pins are attached by task_profile, not here.
Result<ReferenceGame> derive_repair_starter(const ReferenceGame& reference);
// An absent id is the greenfield task; ids compare byte for byte.
Result<TaskProfile> task_profile(const std::optional<std::string>& task_id);
// The repair profile built from given reference texts (task_profile passes
// the embedded ones).
Result<TaskProfile> repair_profile(const ReferenceGame& reference);
Result<std::string> starter_bundle_digest(const TaskProfile& profile);
Result<Json> task_identity(const TaskProfile& profile);
Result<Json> benchmark_identity();
Result<TaskProfile> validate_task_document(const Json& identity);
std::string public_brief_markdown(const std::string& label, const Json& stages, uint64_t target_runs,
                                  const TaskProfile& profile);

// ---- Plans ----

struct StackStageInput {
  std::string role;
  std::string provider;
  std::string identity;
  std::string version;
};

struct StackCostProfileInput {
  std::optional<double> monthly_subscription_eur;
  std::optional<double> local_hardware_amortization_eur_per_run;
};

struct CompileBrightfoldStackPlanRequest {
  std::string schema;
  std::optional<std::string> task_id;
  std::string label;
  uint64_t target_runs = 0;
  std::vector<StackStageInput> stages;
  StackCostProfileInput cost_profile;
};

Result<std::string> safe_text(std::string_view text, size_t min_chars, size_t max_chars, std::string_view field);
// Half away from zero, in doubles.
double round4(double value);
Result<Json> normalized_stages(const std::vector<StackStageInput>& stages);
std::string derived_lane(const Json& stages);
Json stage_card(const Json& stage, const std::string& label, const TaskProfile& profile);
// Adds the declared integrity block (numbers normalised first) and writes
// every object's keys in byte order. "Document Brightfold Stack Arena
// invalide." for a value that is not an object.
Status sign_document(Json& document);
Result<std::string> verify_integrity(const Json& document, std::string_view label);

Result<Json> compile_plan(const CompileBrightfoldStackPlanRequest& request, const std::optional<Json>& receipt);
Result<Json> compile_brightfold_stack_plan(AppHandle& app, const CompileBrightfoldStackPlanRequest& request);

Status validate_stack_plan(const Json& plan);
Status validate_plan_hidden_receipt(const Json& plan, const Json& receipt);
Status validate_plan_hidden_binding(const Json& plan, const brightfold_vault::HiddenSuiteMaterial& material);

// ---- Starter export ----

struct ExportBrightfoldStackStarterRequest {
  std::string schema;
  Json stack_plan;
};

// The native folder picker on the blocking pool; nothing when cancelled.
Result<std::optional<std::filesystem::path>> pick_folder(AppHandle& app, const std::string& title);
// Exactly one new folder (no parents, never an existing one), mode 0700.
Status create_private_directory(const std::filesystem::path& path);
// A new file, created exclusively and never through a link.
Status write_new_file(const std::filesystem::path& path, std::string_view content);
// The name of a stage card's file ("01-planner.md"), or nothing when the role
// could lead out of the hand-off folder.
std::optional<std::string> card_file_name(const Json& card);
std::string card_text(const Json& card);
// Test seam of the starter export: `after_entry` runs after each folder or
// file of the kit is made, and once more when the whole kit has its name.
struct StarterExportHooks {
  std::function<void()> after_entry;
};
Result<Json> export_starter_to_parent(const Json& plan, const std::filesystem::path& parent,
                                      const StarterExportHooks& hooks = {});
Result<Json> export_brightfold_stack_starter(AppHandle& app, const ExportBrightfoldStackStarterRequest& request);

// ---- Run observations and results ----

struct TimingObservation {
  uint64_t started_at_ms = 0;
  uint64_t ended_at_ms = 0;
};

struct AutonomyObservation {
  uint64_t semantic_interventions = 0;
  uint64_t manual_edits = 0;
  uint64_t permission_clicks = 0;
};

struct CostObservation {
  std::string quota_unit;
  std::optional<double> quota_before;
  std::optional<double> quota_after;
  std::optional<double> api_overage_eur;
  std::optional<double> local_energy_wh;
  std::optional<double> electricity_eur_per_kwh;
};

struct EvaluateBrightfoldStackArtifactRequest {
  std::string schema;
  Json stack_plan;
  TimingObservation timing;
  AutonomyObservation autonomy;
  CostObservation cost_observation;
  Json consent;
};

// What a successful evaluation measured: `submission_bytes`,
// `submission_digest`, `static_duration_ms`, `browser` {checks_passed,
// checks_total, viewports_total} and `hidden` {private_checks_passed,
// private_checks_total}; a member it lacks reads as 0 (the digest as null).
using EvaluationEvidence = Json;

Status validate_consent(const Json& consent);
Result<std::optional<double>> safe_money(const std::optional<double>& value, std::string_view label, double max);
// The observation checks, in order (consent, stopwatch, counters, quota,
// money); on success the normalised cost observation.
Result<Json> check_observations(const EvaluateBrightfoldStackArtifactRequest& request);
Json autonomy_result(const AutonomyObservation& observation);
Json build_cost_result(const Json& plan, const Json& normalized_cost);
// "bfsr-" + 24 hex of the canonical digest of {entropy_sha256, plan_digest,
// started_at_ms}; `entropy` is the 16 random bytes.
std::string stack_run_id(std::string_view entropy, const Json& plan, uint64_t started_at_ms);
// The same with 16 fresh bytes of the OS random source
// ("Entropie du run Brightfold indisponible.").
Result<std::string> new_stack_run_id(const Json& plan, uint64_t started_at_ms);
// Assembles, signs and self-validates the run result of a passed evaluation.
Result<Json> build_run_result(const EvaluateBrightfoldStackArtifactRequest& request, const Json& normalized_cost,
                              const EvaluationEvidence& evidence, const std::string& run_id, uint64_t evaluation_ms);
Status validate_stack_run_result(const Json& document);
// The evidence ledger's reduction of a run result (event type
// "brightfold_stack_run_verified"): the validator, then the lane.
Result<Json> run_result_contract(const Json& run);

// ---- Failure receipts ----

struct FailureDescription {
  std::string stage;
  std::string reason_code;
  bool conclusive = false;
};

bool failure_contract_matches(std::string_view status, std::string_view stage, std::string_view reason);
Result<Json> build_failure_receipt(const EvaluateBrightfoldStackArtifactRequest& request, const std::string& run_id,
                                   uint64_t elapsed_ms, uint64_t evaluation_ms, const Json& normalized_cost,
                                   const std::optional<std::string>& submission_digest,
                                   const std::optional<uint64_t>& submission_bytes, const FailureDescription& failure);
Status validate_stack_failure_receipt(const Json& document);
// The evidence ledger's reduction of a failure receipt (event type
// "brightfold_stack_failure_recorded"): the validator, then lane and outcome;
// the conclusive flag chooses the proof level.
Result<Json> failure_receipt_contract(const Json& receipt);

// ---- Artifact evaluation ----

// Test seams of the evaluation; an empty member is the real step.
struct EvaluationHooks {
  std::function<Status(const std::filesystem::path& run_folder)> preflight;
  std::function<Result<TimedCommandOutput>(const std::filesystem::path& run_folder)> run_static;
  // Removes the tree; false when it reports an error.
  std::function<bool(const std::filesystem::path&)> remove_tree;
  // Called once the evaluation lock is held.
  std::function<void()> while_locked;
};

// "brightfold-guided-stack-runs-v1" under the data directory, made 0700 when absent.
Result<std::filesystem::path> run_root(AppHandle& app);
// The evaluation proper, after the dialogs: observation checks, the lock,
// the run folder and its removal, the signed document.
Result<Json> evaluate_selected_folder(AppHandle& app, const EvaluateBrightfoldStackArtifactRequest& request,
                                      const std::filesystem::path& folder, const EvaluationHooks& hooks = {});
Result<Json> evaluate_brightfold_stack_artifact(AppHandle& app, const EvaluateBrightfoldStackArtifactRequest& request);

// ---- Scoreboard ----

struct CompileBrightfoldStackScoreboardRequest {
  std::string schema;
  std::vector<Json> runs;
};

// Sorted in place. Even counts: the two middles added with saturation, halved
// rounding down.
uint64_t median_u64(std::vector<uint64_t>& values);
// IEEE total order; even counts take the mean of the middles; 4 decimals.
double median_f64(std::vector<double>& values);
bool dominates(const Json& a, const Json& b, bool cost_included);
// One arrangement summary from the attempts of one plan digest (input order).
Result<Json> aggregate_attempts(const std::string& plan_digest, const std::vector<Json>& attempts);
// Signed and checked by validate_stack_scoreboard before it is returned.
Result<Json> compile_scoreboard(const std::vector<Json>& attempts);
Result<Json> compile_brightfold_stack_scoreboard(const CompileBrightfoldStackScoreboardRequest& request);
Status validate_stack_scoreboard(const Json& document);
// The evidence ledger's reduction of a scoreboard (event type
// "brightfold_stack_scoreboard_compiled"); the validator alone accepts.
Result<Json> scoreboard_contract(const Json& board);

}  // namespace brightfold_stack_arena

template <>
struct JsonRecord<brightfold_stack_arena::StackStageInput> {
  static constexpr std::string_view what = "struct StackStageInput";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared, false, jsonread::ArrayForm::ExactMembers};
  static constexpr std::array members = {
      jsonread::member<&brightfold_stack_arena::StackStageInput::role>("role"),
      jsonread::member<&brightfold_stack_arena::StackStageInput::provider>("provider"),
      jsonread::member<&brightfold_stack_arena::StackStageInput::identity>("identity"),
      jsonread::member<&brightfold_stack_arena::StackStageInput::version>("version"),
  };
};
template <>
struct JsonRecord<brightfold_stack_arena::StackCostProfileInput> {
  static constexpr std::string_view what = "struct StackCostProfileInput";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared, false, jsonread::ArrayForm::ExactMembers};
  static constexpr std::array members = {
      jsonread::member<&brightfold_stack_arena::StackCostProfileInput::monthly_subscription_eur>("monthly_subscription_eur").optional(),
      jsonread::member<&brightfold_stack_arena::StackCostProfileInput::local_hardware_amortization_eur_per_run>("local_hardware_amortization_eur_per_run").optional(),
  };
};
template <>
struct JsonRecord<brightfold_stack_arena::TimingObservation> {
  static constexpr std::string_view what = "struct TimingObservation";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared, false, jsonread::ArrayForm::Members};
  static constexpr std::array members = {
      jsonread::member<&brightfold_stack_arena::TimingObservation::started_at_ms>("started_at_ms"),
      jsonread::member<&brightfold_stack_arena::TimingObservation::ended_at_ms>("ended_at_ms"),
  };
};
template <>
struct JsonRecord<brightfold_stack_arena::AutonomyObservation> {
  static constexpr std::string_view what = "struct AutonomyObservation";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared, false, jsonread::ArrayForm::Members};
  static constexpr std::array members = {
      jsonread::member<&brightfold_stack_arena::AutonomyObservation::semantic_interventions>("semantic_interventions"),
      jsonread::member<&brightfold_stack_arena::AutonomyObservation::manual_edits>("manual_edits"),
      jsonread::member<&brightfold_stack_arena::AutonomyObservation::permission_clicks>("permission_clicks"),
  };
};
template <>
struct JsonRecord<brightfold_stack_arena::CostObservation> {
  static constexpr std::string_view what = "struct CostObservation";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared, false, jsonread::ArrayForm::Members};
  static constexpr std::array members = {
      jsonread::member<&brightfold_stack_arena::CostObservation::quota_unit>("quota_unit"),
      jsonread::member<&brightfold_stack_arena::CostObservation::quota_before>("quota_before").optional(),
      jsonread::member<&brightfold_stack_arena::CostObservation::quota_after>("quota_after").optional(),
      jsonread::member<&brightfold_stack_arena::CostObservation::api_overage_eur>("api_overage_eur").optional(),
      jsonread::member<&brightfold_stack_arena::CostObservation::local_energy_wh>("local_energy_wh").optional(),
      jsonread::member<&brightfold_stack_arena::CostObservation::electricity_eur_per_kwh>("electricity_eur_per_kwh").optional(),
  };
};
template <>
struct JsonRecord<brightfold_stack_arena::CompileBrightfoldStackScoreboardRequest> {
  static constexpr std::string_view what = "struct CompileBrightfoldStackScoreboardRequest";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared, false, jsonread::ArrayForm::Members};
  static constexpr std::array members = {
      jsonread::member<&brightfold_stack_arena::CompileBrightfoldStackScoreboardRequest::schema>("schema"),
      jsonread::member<&brightfold_stack_arena::CompileBrightfoldStackScoreboardRequest::runs>("runs"),
  };
};
template <>
struct JsonRecord<brightfold_stack_arena::CompileBrightfoldStackPlanRequest> {
  static constexpr std::string_view what = "struct CompileBrightfoldStackPlanRequest";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared, false, jsonread::ArrayForm::ExactMembers};
  static constexpr std::array members = {
      jsonread::member<&brightfold_stack_arena::CompileBrightfoldStackPlanRequest::schema>("schema"),
      jsonread::member<&brightfold_stack_arena::CompileBrightfoldStackPlanRequest::task_id>("task_id").optional(),
      jsonread::member<&brightfold_stack_arena::CompileBrightfoldStackPlanRequest::label>("label"),
      jsonread::member<&brightfold_stack_arena::CompileBrightfoldStackPlanRequest::target_runs>("target_runs"),
      jsonread::member<&brightfold_stack_arena::CompileBrightfoldStackPlanRequest::stages>("stages"),
      jsonread::member<&brightfold_stack_arena::CompileBrightfoldStackPlanRequest::cost_profile>("cost_profile"),
  };
};
template <>
struct JsonRecord<brightfold_stack_arena::ExportBrightfoldStackStarterRequest> {
  static constexpr std::string_view what = "struct ExportBrightfoldStackStarterRequest";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared, false, jsonread::ArrayForm::Members};
  static constexpr std::array members = {
      jsonread::member<&brightfold_stack_arena::ExportBrightfoldStackStarterRequest::schema>("schema"),
      jsonread::member<&brightfold_stack_arena::ExportBrightfoldStackStarterRequest::stack_plan>("stack_plan"),
  };
};
template <>
struct JsonRecord<brightfold_stack_arena::EvaluateBrightfoldStackArtifactRequest> {
  static constexpr std::string_view what = "struct EvaluateBrightfoldStackArtifactRequest";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared, false, jsonread::ArrayForm::Members};
  static constexpr std::array members = {
      jsonread::member<&brightfold_stack_arena::EvaluateBrightfoldStackArtifactRequest::schema>("schema"),
      jsonread::member<&brightfold_stack_arena::EvaluateBrightfoldStackArtifactRequest::stack_plan>("stack_plan"),
      jsonread::member<&brightfold_stack_arena::EvaluateBrightfoldStackArtifactRequest::timing>("timing"),
      jsonread::member<&brightfold_stack_arena::EvaluateBrightfoldStackArtifactRequest::autonomy>("autonomy"),
      jsonread::member<&brightfold_stack_arena::EvaluateBrightfoldStackArtifactRequest::cost_observation>("cost_observation"),
      jsonread::member<&brightfold_stack_arena::EvaluateBrightfoldStackArtifactRequest::consent>("consent"),
  };
};

void register_brightfold_stack_arena_commands(Registry& r);

}  // namespace torvane
