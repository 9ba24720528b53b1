#pragma once
// The Brightfold isolation probe: a bubblewrap canary that shows whether this
// machine can isolate a worker, and the signed result document with its
// validator.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.hpp"
#include "lib/json.hpp"
#include "lib/json_records.hpp"
#include "lib/locks.hpp"
#include "lib/result.hpp"

namespace torvane {

class Registry;

namespace brightfold_isolation {

inline constexpr const char* kProbeFolder = "brightfold-isolation-probe-v1";
inline constexpr const char* kCandidateId = "linux-bwrap-native";
inline constexpr const char* kCanaryLabel = "Bubblewrap Linux";
inline constexpr std::chrono::seconds kCanaryLimit{12};

struct ProbeBrightfoldIsolationRequest {
  std::string schema;
  std::optional<bool> prefer_wsl;  // read, never consulted: one native candidate
};

struct IsolationCandidate {
  std::string id;
  std::string label;
  std::string environment;
  std::string backend;
  bool installed = false;
  bool probe_executed = false;
  bool timed_out = false;
  bool canary_passed = false;
  std::optional<std::string> version;
  std::optional<std::string> reason_code;
  Json capabilities = Json::object();
};

struct ProbeBrightfoldIsolationResult {
  std::string schema;
  std::string contract_version;
  uint64_t probed_at_ms = 0;
  std::string host_environment;
  std::optional<std::string> selected_backend;
  std::vector<IsolationCandidate> candidates;
  Json capabilities;
  Json security;
  Json readiness;
  Json integrity;
};

// What one canary run showed.
struct Observations {
  bool exit_success = false;
  bool timed_out = false;
  bool marker_ok = false;
  bool user_ns = false, mnt_ns = false, net_ns = false, pid_ns = false;
  bool host_root_hidden = false;
  bool workspace_write = false;
  bool host_sentinel_unchanged = false;
  std::optional<std::string> backend_version;
  std::optional<std::string> probe_error;
};

// One isolation probe at a time (try-locked, never waited for).
PoisonableMutex& probe_lock();

// The fixed shell script run under `sh -lc` in the canary workspace.
std::string_view canary_script();
// key=value lines of the canary's output; the last duplicate wins.
std::map<std::string, std::string> marker_map(std::string_view text);
bool namespace_changed(const std::map<std::string, std::string>& markers, std::string_view name);
// The observations carried by the output (the two file checks and the
// runner's flags are the caller's).
void read_markers(const std::map<std::string, std::string>& markers, Observations& seen);
IsolationCandidate candidate_from(const Observations& seen);

// Assembly and signing of the result document from the probed candidates.
Json candidate_json(const IsolationCandidate& c);
Json assemble_isolation_result(const std::vector<IsolationCandidate>& candidates, uint64_t probed_at_ms);
Status validate_brightfold_isolation_result(const Json& document);
// The evidence ledger's reduction of a result (event type
// "brightfold_isolation_probed"): the validator, then the row's own checks.
Result<Json> isolation_contract(const Json& result);
Result<ProbeBrightfoldIsolationResult> read_isolation_result(const Json& document);
Json isolation_result_json(const ProbeBrightfoldIsolationResult& r);  // declared field order

// The whole probe; the reply in declared field order.
Result<Json> probe_brightfold_isolation(AppHandle& app, const ProbeBrightfoldIsolationRequest& request);

}  // namespace brightfold_isolation

template <>
struct JsonRecord<brightfold_isolation::IsolationCandidate> {
  static constexpr std::string_view what = "struct IsolationCandidate";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared};
  static constexpr std::array members = {
      jsonread::member<&brightfold_isolation::IsolationCandidate::id>("id"),
      jsonread::member<&brightfold_isolation::IsolationCandidate::label>("label"),
      jsonread::member<&brightfold_isolation::IsolationCandidate::environment>("environment"),
      jsonread::member<&brightfold_isolation::IsolationCandidate::backend>("backend"),
      jsonread::member<&brightfold_isolation::IsolationCandidate::installed>("installed"),
      jsonread::member<&brightfold_isolation::IsolationCandidate::probe_executed>("probe_executed"),
      jsonread::member<&brightfold_isolation::IsolationCandidate::timed_out>("timed_out"),
      jsonread::member<&brightfold_isolation::IsolationCandidate::canary_passed>("canary_passed"),
      jsonread::member<&brightfold_isolation::IsolationCandidate::version>("version").optional(),
      jsonread::member<&brightfold_isolation::IsolationCandidate::reason_code>("reason_code").optional(),
      jsonread::member<&brightfold_isolation::IsolationCandidate::capabilities>("capabilities"),
  };
};
template <>
struct JsonRecord<brightfold_isolation::ProbeBrightfoldIsolationResult> {
  static constexpr std::string_view what = "struct ProbeBrightfoldIsolationResult";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared};
  static constexpr std::array members = {
      jsonread::member<&brightfold_isolation::ProbeBrightfoldIsolationResult::schema>("schema"),
      jsonread::member<&brightfold_isolation::ProbeBrightfoldIsolationResult::contract_version>("contract_version"),
      jsonread::member<&brightfold_isolation::ProbeBrightfoldIsolationResult::probed_at_ms>("probed_at_ms"),
      jsonread::member<&brightfold_isolation::ProbeBrightfoldIsolationResult::host_environment>("host_environment"),
      jsonread::member<&brightfold_isolation::ProbeBrightfoldIsolationResult::selected_backend>("selected_backend").optional(),
      jsonread::member<&brightfold_isolation::ProbeBrightfoldIsolationResult::candidates>("candidates"),
      jsonread::member<&brightfold_isolation::ProbeBrightfoldIsolationResult::capabilities>("capabilities"),
      jsonread::member<&brightfold_isolation::ProbeBrightfoldIsolationResult::security>("security"),
      jsonread::member<&brightfold_isolation::ProbeBrightfoldIsolationResult::readiness>("readiness"),
      jsonread::member<&brightfold_isolation::ProbeBrightfoldIsolationResult::integrity>("integrity"),
  };
};
template <>
struct JsonRecord<brightfold_isolation::ProbeBrightfoldIsolationRequest> {
  static constexpr std::string_view what = "struct ProbeBrightfoldIsolationRequest";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared};
  static constexpr std::array members = {
      jsonread::member<&brightfold_isolation::ProbeBrightfoldIsolationRequest::schema>("schema"),
      jsonread::member<&brightfold_isolation::ProbeBrightfoldIsolationRequest::prefer_wsl>("prefer_wsl").optional(),
  };
};
void register_brightfold_isolation_commands(Registry& r);

}  // namespace torvane
