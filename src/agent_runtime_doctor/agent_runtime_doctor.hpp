#pragma once
// The agent runtime doctor: a read-only, bounded inspection of the Hermes
// Agent command line reported as eight French checks with a status, counts
// and privacy flags.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent_runtime_doctor/doctor_runner.hpp"
#include "lib/json.hpp"
#include "lib/json_records.hpp"
#include "lib/registry.hpp"
#include "lib/result.hpp"

namespace torvane {

// inspect_agent_runtime.
void register_agent_runtime_doctor_commands(Registry& r);

namespace agent_runtime_doctor {

inline constexpr const char* kDoctorSchema = "veltrano.agent_runtime_doctor.v1";
// How the vulnerability database the tool's audit consults is named in the
// French texts.
inline constexpr const char* kOsvDatabaseName = "OSV.dev";

struct AgentRuntimeDoctorRequest {
  bool allow_network_security_check = false;
};

struct RuntimeIdentity {
  bool installed = false;
  std::string name = "Hermes Agent";
  std::optional<std::string> version;
  std::string environment = "not_detected";
  bool installation_path_exposed = false;
};

struct ModelIdentity {
  std::optional<std::string> provider;
  std::string provider_class = "unknown";
  std::optional<std::string> model;
  std::string authentication = "not_inspected";
  std::optional<std::string> reasoning_effort;
  std::string reasoning_compatibility = "not_inspected";
  bool model_called = false;
};

struct ControlSurface {
  std::string acp = "not_detected";
  std::string gateway = "not_detected";
  uint64_t enabled_toolsets = 0;
  uint64_t disabled_toolsets = 0;
};

struct OperationsSnapshot {
  uint64_t profile_count = 0;
  bool tambrel_profile_available = false;
  uint64_t kanban_total = 0;
  uint64_t kanban_ready = 0;
  uint64_t kanban_running = 0;
  uint64_t kanban_blocked = 0;
};

struct SecurityAudit {
  std::string status = "not_run";
  bool network_check_requested = false;
  uint64_t findings = 0;
  uint64_t critical = 0;
  uint64_t high = 0;
  uint64_t moderate = 0;
  uint64_t low = 0;
  uint64_t unknown = 0;
};

struct RuntimeCheck {
  std::string key;
  std::string level;  // "ok", "warn", "bad", "info"
  std::string label;
  std::string detail;
};

struct DoctorEvidence {
  std::string source = "hermes_official_cli_bounded";
  uint64_t commands_executed = 0;
  bool network_request_made = false;
  bool raw_output_persisted = false;
  bool config_file_read_directly = false;
  bool credentials_read = false;
  bool session_content_read = false;
  bool memory_content_read = false;
  bool project_files_read = false;
  bool personal_paths_exposed = false;
};

struct AgentRuntimeDoctorResult {
  std::string schema_version = kDoctorSchema;
  std::string status;
  std::string title = "Agent Runtime Doctor";
  std::string headline;
  std::string summary;
  uint64_t observed_at_ms = 0;
  RuntimeIdentity runtime;
  ModelIdentity model;
  ControlSurface control;
  OperationsSnapshot operations;
  SecurityAudit security;
  std::vector<RuntimeCheck> checks;
  DoctorEvidence evidence;
  std::vector<std::string> limits;
};

Json to_json(const AgentRuntimeDoctorResult& r);

// Time-outs of one inspection, in whole seconds: every command, and the
// dependency audit.
struct DoctorTimeouts {
  uint64_t command_seconds = 6;
  uint64_t audit_seconds = 30;
};

// Runs `hermes` at most thirteen times and classifies what it prints. Every
// failure of the tool becomes a value; only a runner that cannot create its
// reader threads throws.
AgentRuntimeDoctorResult inspect(bool allow_network_security_check, const DoctorTimeouts& timeouts = {});

RuntimeCheck check(const std::string& key, const std::string& level, const std::string& label, std::string detail);

// The classification rules, exposed for their tests.
bool passes_identifier_rule(std::string_view value);
bool passes_model_rule(std::string_view value);
bool is_loopback_url(std::string_view base_url);
std::string provider_class_of(const std::optional<std::string>& provider, const std::optional<std::string>& base_url);
// What one run says: `auth status` (step 7), `acp --check`, `gateway status`
// and the dependency audit.
std::string authentication_from_run(const RunOutcome& outcome);
std::string acp_from_run(const RunOutcome& outcome);
std::string gateway_from_run(const RunOutcome& outcome);
SecurityAudit audit_from_run(const RunOutcome& outcome);

}  // namespace agent_runtime_doctor

template <>
struct JsonRecord<agent_runtime_doctor::AgentRuntimeDoctorRequest> {
  static constexpr std::string_view what = "struct AgentRuntimeDoctorRequest";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared};
  static constexpr std::array members = {
      jsonread::member<&agent_runtime_doctor::AgentRuntimeDoctorRequest::allow_network_security_check>("allow_network_security_check").optional_not_null(),
  };
};

}  // namespace torvane
