#pragma once
// The local action lane: a temporary loopback MCP server on which an AI client
// prepares a model install, a fixed benchmark or the export of a frozen
// report, each run only after a person approved its exact plan natively or
// the client relayed a conversation GO on the separate control endpoint.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/app.hpp"
#include "lib/json.hpp"
#include "lib/json_records.hpp"
#include "lib/loopback_server.hpp"
#include "lib/registry.hpp"
#include "lib/result.hpp"
#include "local_mcp_http/jsonrpc.hpp"
#include "local_mcp_http/local_mcp_http.hpp"
#include "local_mcp_http/loopback_session.hpp"

namespace torvane {

// Whether the runtime's list command shows the model. Never fails: an invalid
// reference, a list command that gives no output (missing program, time-out
// after 12 s, error exit) and an unlisted model all answer false. Blocks the
// calling thread while the list command runs.
bool local_action_model_is_installed(std::string_view model, std::string_view runtime_label);

}  // namespace torvane

namespace torvane::local_action_lane {

inline constexpr const char* kLaneSchema = "veltrano.local_action_lane.v0";
inline constexpr const char* kContractVersion = "2026-07-28-native-consent-v1";
inline constexpr const char* kControlContractVersion = "2026-08-15-conversation-go-v1";
inline constexpr const char* kStartSchema = "veltrano.local_action_lane_start.v0";
inline constexpr const char* kServerVersion = "0.1.0";
inline constexpr const char* kBenchmarkProtocol = "veltrano.local_action_benchmark.v1";
inline constexpr uint64_t kRequestBudget = 360;
inline constexpr size_t kMaxModels = 96;
inline constexpr size_t kMaxRequests = 48;
inline constexpr uint64_t kCapabilityTtlMs = 120000;
inline constexpr size_t kMaxExportBytes = 2097152;

inline constexpr const char* kUnavailable = "Etat Action Lane indisponible.";
inline constexpr const char* kStopped = "Action Lane arretee.";
inline constexpr const char* kBusy =
    "Une action locale est en cours. Attends son recu final avant d'arreter la session.";

extern const std::vector<std::string> kPreparationTools;
extern const std::vector<std::string> kControlTools;

// The lane's clock (Unix milliseconds); tests replace it.
uint64_t lane_now_ms();
void set_lane_clock_for_test(std::function<uint64_t()> clock);  // empty: the wall clock again

// ---- the start request (as the interface sends it) ----

struct ActionLaneClient {
  std::string id;
  std::string label;
};
struct ActionModelSnapshot {
  std::string model;
  std::string runtime;
  bool installed = false;
  std::optional<double> estimated_download_gb;
  std::optional<double> estimated_upper_gb;
  std::optional<double> required_free_gb;
  std::optional<uint64_t> benchmark_timeout_seconds;
};
struct ActionExportSnapshot {
  std::string format;
  std::string filename;
  std::string destination;
  std::string content;
};
struct StartLocalActionLaneRequest {
  std::string schema;
  ActionLaneClient client;
  std::vector<ActionModelSnapshot> allowed_models;
  std::optional<ActionExportSnapshot> export_snapshot;
  std::optional<uint64_t> ttl_seconds;
};

struct FrozenModel {
  std::string model;
  std::string runtime;  // "native" or "wsl"
  bool installed = false;
  std::optional<double> estimated_download_gb;
  std::optional<double> estimated_upper_gb;
  std::optional<double> required_free_gb;
  uint64_t benchmark_timeout_seconds = 45;
};
struct FrozenExport {
  std::string format;
  std::string filename;
  std::string destination;
  std::string content;
  std::string content_sha256;
};
struct ValidatedStartRequest {
  std::string client_id;
  std::string client_label;
  std::map<std::string, FrozenModel> frozen_models;  // by snapshot key
  std::optional<FrozenExport> frozen_export;
  uint64_t ttl_seconds = 900;
};

Result<ValidatedStartRequest> validate_start_request(StartLocalActionLaneRequest request);
// The trimmed text when it is 1..80 bytes of ASCII letters, digits, "-", "."
// and "_"; otherwise `label` + " invalide.".
Result<std::string> safe_identifier(std::string_view text, std::string_view label);
// "native" or "wsl", or "Runtime local non autorise.".
Result<std::string> normalized_runtime(std::string_view text);
// "Argument non autorise dans le plan Action Lane." for the first member
// outside `allowed` (an arguments value that is not an object passes).
Status reject_unknown_arguments(const Json& arguments, const std::vector<std::string_view>& allowed);

// ---- the queue ----

struct ActionCapability {
  std::optional<uint64_t> consumed_at_ms;
  uint64_t issued_at_ms = 0;
  uint64_t expires_at_ms = 0;
  std::string capability_id;
  std::string token_sha256;
  std::string plan_sha256;
  std::string session_id;
  std::string client_id;
};

struct StoredActionRequest {
  std::string request_id;
  std::string session_id;
  std::string client_id;
  std::string client_label;
  std::string action;
  std::string state;
  Json plan;
  std::string plan_sha256;
  uint64_t created_at_ms = 0;
  uint64_t updated_at_ms = 0;
  std::string human_decision = "not_recorded";
  std::string decision_channel = "none";
  std::string execution_confirmation_channel = "none";
  std::optional<ActionCapability> capability;
  std::optional<Json> result;
};

// The 19-member view in declared order (a command result); placed into a
// JSON tree it is passed through sorted_json.
Json request_view(const StoredActionRequest& request);
void expire_capabilities(std::vector<StoredActionRequest>& queue, uint64_t now);
Status issue_action_capability(StoredActionRequest& request, uint64_t now);
bool is_final_state(std::string_view state);

// ---- the running lane ----

struct ActionLaneRuntime {
  uint64_t expires_at_ms = 0;
  std::map<std::string, FrozenModel> frozen_models;
  local_mcp_http::SharedFlags flags;
  std::optional<FrozenExport> frozen_export;
  std::optional<std::string> executing_request_id;
  std::string base_url;
  std::string session_id;
  std::string client_id;
  std::string client_label;
  std::vector<StoredActionRequest> requests;
};

// Run `f(std::optional<ActionLaneRuntime>&)`, which returns a Result, under
// the lane lock ("Etat Action Lane indisponible." when poisoned).
template <class F>
auto with_lane(F&& f) -> decltype(f(std::declval<std::optional<ActionLaneRuntime>&>()));

struct ConfirmationPrompt {
  std::string title;
  std::string message;
  std::string confirm_label;
  std::string cancel_label;
};
ConfirmationPrompt native_start_confirmation_prompt(const ValidatedStartRequest& request);

struct LaneStartOptions {
  local_mcp_http::ThreadSpawner spawn = local_mcp_http::detached_thread_spawner();
};
Result<Json> start_local_action_lane(AppHandle& app, StartLocalActionLaneRequest request,
                                     const LaneStartOptions& options = {});
Result<Json> start_local_action_lane_runtime(ValidatedStartRequest request, AppHandle* app,
                                             const LaneStartOptions& options = {});
Result<Json> status_snapshot();
Result<bool> stop_current_lane();
Result<bool> stop_current_lane_if_idle();
Result<std::vector<Json>> list_local_action_requests();
void poison_lane_slot_for_test();

// ---- the server and its two endpoints ----

void serve_lane(LoopbackServer server, uint64_t expires_at_ms, std::string token, std::string control_token,
                std::string session_id, local_mcp_http::SharedFlags flags, AppHandle* app);
std::string json_response(uint16_t status, std::string_view reason, const Json& value, bool realm);
std::string response_for_request(const local_mcp_http::HttpRequest& request, std::string_view token,
                                 std::string_view control_token, const std::string& session_id,
                                 uint64_t expires_at_ms, AppHandle* app);
std::string mcp_response_for_request(std::string_view body, const std::string& session_id);
std::string mcp_control_response_for_request(std::string_view body, const std::string& session_id, AppHandle* app);
Json mcp_action_tool(std::string_view name, std::string_view title, std::string_view description,
                     Json input_schema, bool read_only);
Json mcp_tool_definitions();
Json mcp_control_tool_definitions();
local_mcp_http::RpcOutcome mcp_call_tool(const Json* params, const std::string& session_id);
local_mcp_http::RpcOutcome mcp_control_call_tool(const Json* params, const std::string& session_id,
                                                 AppHandle* app);
// How the executor of a conversation GO is started: the async runtime's
// task spawning, or in tests a replacement that may throw as the system
// would (no thread, no memory). Nothing restores the default.
using ExecutionSpawner = std::function<void(std::function<void()> task)>;
void set_execution_spawner_for_test(ExecutionSpawner spawner);
// How a tool call's result is written: the operation's result as the
// result's JSON value, and that value's text form. Tests put in writers that
// fail; empty members (the default) are the program's own writers.
struct ToolResultWriters {
  std::function<Json(const Json&)> value;
  std::function<std::string(const Json&)> text;
};
void set_tool_result_writers_for_test(ToolResultWriters writers);
// Raise the stop flag of the lane of this session, if it is still the one in
// the slot; the slot itself is emptied by the next status, start or stop.
void stop_lane_session(const std::string& session_id);

// ---- plans ----

Result<FrozenModel> select_model(const Json& arguments, const std::map<std::string, FrozenModel>& models,
                                 bool require_installed);
// The plan document of an action (keys in byte order), without hand-off.
Json install_plan(const FrozenModel& model);
Json benchmark_plan(const FrozenModel& model);
Json export_plan(const FrozenExport& frozen);
// Preparation through one of the three tools: the new request's view (sorted).
Result<Json> prepare_action(const std::string& session_id, std::string_view tool_name, const Json& arguments);
Result<Json> local_action_install_preflight(std::string_view model, std::string_view runtime);

Result<std::string> required_request_id(const Json& arguments);
Result<Json> get_request_for_client(const std::string& session_id, const std::string& request_id);
Result<Json> cancel_request_for_client(const std::string& session_id, const std::string& request_id);

// ---- decisions ----

enum class PromptKind { Approval, Execution, Rejection };
enum class AuthorizationChannel { NativeDialog, ConversationGo };

struct ApproveLocalActionRequest {
  std::string schema, request_id, plan_sha256;
};
struct RejectLocalActionRequest {
  std::string schema, request_id, plan_sha256;
  std::optional<std::string> reason;
};
struct ExecuteLocalActionRequest {
  std::string schema, request_id, plan_sha256;
};

struct InstallExecution {
  std::string request_id, plan_sha256, model, runtime;
  uint64_t timeout_seconds = 1800;
  std::optional<double> required_free_gb;
};
struct BenchmarkExecution {
  std::string request_id, plan_sha256, model, runtime;
  uint64_t timeout_seconds = 45;
};
struct ExportExecution {
  std::string request_id, plan_sha256, format, filename, destination, content, content_sha256;
};
using LocalActionExecution = std::variant<InstallExecution, BenchmarkExecution, ExportExecution>;

bool is_digest_format(std::string_view digest);
Result<ConfirmationPrompt> local_action_native_confirmation_prompt(const std::string& request_id,
                                                                   const std::string& plan_sha256, PromptKind kind);
Result<std::string> native_action_target_summary(const StoredActionRequest& request);
Result<Json> approve_local_action_request_after_native_dialog(const ApproveLocalActionRequest& request);
Result<Json> reject_local_action_request_after_native_dialog(const RejectLocalActionRequest& request);
Result<LocalActionExecution> begin_local_action_execution_with_authorization(const std::string& request_id,
                                                                             const std::string& plan_sha256,
                                                                             AuthorizationChannel channel);
Result<LocalActionExecution> begin_local_action_execution_after_conversation_go(const std::string& request_id,
                                                                                const std::string& plan_sha256,
                                                                                const std::string& confirmation);

Result<Json> request_native_local_action_approval(AppHandle& app, const ApproveLocalActionRequest& request);
Result<Json> request_native_local_action_rejection(AppHandle& app, const RejectLocalActionRequest& request);
Result<Json> request_native_local_action_execution(AppHandle& app, const ExecuteLocalActionRequest& request);

// ---- receipt, execution, export ----

Result<Json> build_receipt(const StoredActionRequest& request, bool started, uint64_t elapsed_ms);
Json sanitize_execution_result(std::string_view action, bool success, const Json& raw);

struct FinishedExecution {
  Json view;  // sorted
  Json receipt;
};
Result<FinishedExecution> finish_local_action_execution(const std::string& request_id, bool success,
                                                        uint64_t elapsed_ms, Json raw);
// Runs the action with its last-moment checks, finishes the request and
// appends its receipt; the execution result document. Any abnormal end of
// the action finishes the request as failed.
Result<Json> execute_local_action_execution(AppHandle& app, LocalActionExecution execution);
// Ends as failed a request whose executor never started or broke off before
// its own finish, and appends its receipt as the executor would (when there
// is an application handle). A request that is no longer the executing one
// is left as it is. Never throws.
void finish_interrupted_execution(AppHandle* app, const std::string& request_id, uint64_t elapsed_ms);

// `before_rename` runs just before the final rename (tests).
Result<Json> write_local_action_export(const AppHandle& app, const std::string& filename,
                                       const std::string& destination, std::string_view content,
                                       const std::string& content_sha256,
                                       const std::function<void()>& before_rename = {});

}  // namespace torvane::local_action_lane

namespace torvane {

template <>
struct JsonRecord<local_action_lane::ActionLaneClient> {
  static constexpr std::string_view what = "struct ActionLaneClient";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared, false, jsonread::ArrayForm::Members};
  static constexpr std::array members = {
      jsonread::member<&local_action_lane::ActionLaneClient::id>("id"),
      jsonread::member<&local_action_lane::ActionLaneClient::label>("label"),
  };
};
template <>
struct JsonRecord<local_action_lane::ActionModelSnapshot> {
  static constexpr std::string_view what = "struct ActionModelSnapshot";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared, false, jsonread::ArrayForm::Members};
  static constexpr std::array members = {
      jsonread::member<&local_action_lane::ActionModelSnapshot::model>("model"),
      jsonread::member<&local_action_lane::ActionModelSnapshot::runtime>("runtime"),
      jsonread::member<&local_action_lane::ActionModelSnapshot::installed>("installed"),
      jsonread::member<&local_action_lane::ActionModelSnapshot::estimated_download_gb>("estimated_download_gb").optional(),
      jsonread::member<&local_action_lane::ActionModelSnapshot::estimated_upper_gb>("estimated_upper_gb").optional(),
      jsonread::member<&local_action_lane::ActionModelSnapshot::required_free_gb>("required_free_gb").optional(),
      jsonread::member<&local_action_lane::ActionModelSnapshot::benchmark_timeout_seconds>("benchmark_timeout_seconds").optional(),
  };
};
template <>
struct JsonRecord<local_action_lane::ActionExportSnapshot> {
  static constexpr std::string_view what = "struct ActionExportSnapshot";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared, false, jsonread::ArrayForm::Members};
  static constexpr std::array members = {
      jsonread::member<&local_action_lane::ActionExportSnapshot::format>("format"),
      jsonread::member<&local_action_lane::ActionExportSnapshot::filename>("filename"),
      jsonread::member<&local_action_lane::ActionExportSnapshot::destination>("destination"),
      jsonread::member<&local_action_lane::ActionExportSnapshot::content>("content"),
  };
};
template <>
struct JsonRecord<local_action_lane::StartLocalActionLaneRequest> {
  static constexpr std::string_view what = "struct StartLocalActionLaneRequest";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared, false, jsonread::ArrayForm::Members};
  static constexpr std::array members = {
      jsonread::member<&local_action_lane::StartLocalActionLaneRequest::schema>("schema"),
      jsonread::member<&local_action_lane::StartLocalActionLaneRequest::client>("client"),
      jsonread::member<&local_action_lane::StartLocalActionLaneRequest::allowed_models>("allowed_models"),
      jsonread::member<&local_action_lane::StartLocalActionLaneRequest::export_snapshot>("export_snapshot").optional(),
      jsonread::member<&local_action_lane::StartLocalActionLaneRequest::ttl_seconds>("ttl_seconds").optional(),
  };
};
template <>
struct JsonRecord<local_action_lane::ApproveLocalActionRequest> {
  static constexpr std::string_view what = "struct ApproveLocalActionRequest";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared};
  static constexpr std::array members = {
      jsonread::member<&local_action_lane::ApproveLocalActionRequest::schema>("schema"),
      jsonread::member<&local_action_lane::ApproveLocalActionRequest::request_id>("request_id"),
      jsonread::member<&local_action_lane::ApproveLocalActionRequest::plan_sha256>("plan_sha256"),
  };
};
template <>
struct JsonRecord<local_action_lane::RejectLocalActionRequest> {
  static constexpr std::string_view what = "struct RejectLocalActionRequest";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared};
  static constexpr std::array members = {
      jsonread::member<&local_action_lane::RejectLocalActionRequest::schema>("schema"),
      jsonread::member<&local_action_lane::RejectLocalActionRequest::request_id>("request_id"),
      jsonread::member<&local_action_lane::RejectLocalActionRequest::plan_sha256>("plan_sha256"),
      jsonread::member<&local_action_lane::RejectLocalActionRequest::reason>("reason").optional(),
  };
};
template <>
struct JsonRecord<local_action_lane::ExecuteLocalActionRequest> {
  static constexpr std::string_view what = "struct ExecuteLocalActionRequest";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared};
  static constexpr std::array members = {
      jsonread::member<&local_action_lane::ExecuteLocalActionRequest::schema>("schema"),
      jsonread::member<&local_action_lane::ExecuteLocalActionRequest::request_id>("request_id"),
      jsonread::member<&local_action_lane::ExecuteLocalActionRequest::plan_sha256>("plan_sha256"),
  };
};

void register_local_action_lane_commands(Registry& r);

}  // namespace torvane

// ---- template definition ----
namespace torvane::local_action_lane {
local_mcp_http::ServerSlot<ActionLaneRuntime>& lane_slot();

template <class F>
auto with_lane(F&& f) -> decltype(f(std::declval<std::optional<ActionLaneRuntime>&>())) {
  auto r = lane_slot().with(std::forward<F>(f));
  if (!r.ok()) return std::move(r).take_error();
  return std::move(r).value();
}
}  // namespace torvane::local_action_lane
