#pragma once
// What the application may do with each coding-agent command-line tool
// (Codex CLI, Claude Code, Hermes Agent, Kimi Code): a signed catalogue
// compiled into the program, rebuilt and re-validated on every call.
#include <cstdint>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/json_records.hpp"
#include "lib/registry.hpp"
#include "lib/result.hpp"

namespace torvane {

// get_agent_adapter_policy_catalog.
void register_agent_adapter_policy_commands(Registry& r);

namespace agent_adapter_policy {

inline constexpr const char* kCatalogSchema = "veltrano.agent_adapter_policy_catalog.v1";
inline constexpr const char* kContractVersion = "2026-07-24";
inline constexpr const char* kCatalogKind = "static_local_policy";

// One adapter. The five policy objects stay generic JSON maps, written with
// their keys in byte order.
struct AgentAdapterPolicy {
  std::string adapter_id;
  std::string provider;
  std::string label;
  std::string kind;
  std::string current_state;
  Json detection;
  Json execution;
  Json consent;
  Json budget;
  Json boundaries;
  std::vector<std::string> limitations;
};

struct AgentAdapterPolicyCatalog {
  std::string schema;
  std::string contract_version;
  uint64_t generated_at_ms = 0;
  std::string catalog_kind;
  std::vector<AgentAdapterPolicy> policies;
  Json guarantees;
  Json integrity;
};

// Records in field order; generic maps with their keys in byte order.
Json to_json(const AgentAdapterPolicy& p);
Json to_json(const AgentAdapterPolicyCatalog& c);

Json detection_policy(const std::vector<std::string>& executables);
Json execution_boundaries();
AgentAdapterPolicy detect_only_policy(const std::string& adapter_id, const std::string& provider,
                                      const std::string& label, const std::vector<std::string>& executables,
                                      const std::vector<std::string>& limitations);

// The catalogue without `integrity`, stamped `generated_at_ms`.
Json unsigned_catalog(uint64_t generated_at_ms);
Json unsigned_catalog();

// True when `pointer` designates an array of strings equal to `expected`,
// element by element.
bool exact_string_array(const Json& doc, std::string_view pointer, const std::vector<std::string>& expected);
bool validate_codex_policy(const Json& policy);
bool validate_detect_only_policy(const Json& policy, const std::string& expected_provider);
// Success, or the first broken rule's French sentence.
Status validate_agent_adapter_policy_catalog(const Json& catalog);

// Build, seal, validate and read back the catalogue stamped `generated_at_ms`.
Result<AgentAdapterPolicyCatalog> signed_catalog(uint64_t generated_at_ms);
// The command's body: the same, stamped now.
Result<AgentAdapterPolicyCatalog> get_agent_adapter_policy_catalog();

}  // namespace agent_adapter_policy

template <>
struct JsonRecord<agent_adapter_policy::AgentAdapterPolicy> {
  static constexpr std::string_view what = "struct AgentAdapterPolicy";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared};
  static constexpr std::array members = {
      jsonread::member<&agent_adapter_policy::AgentAdapterPolicy::adapter_id>("adapter_id"),
      jsonread::member<&agent_adapter_policy::AgentAdapterPolicy::provider>("provider"),
      jsonread::member<&agent_adapter_policy::AgentAdapterPolicy::label>("label"),
      jsonread::member<&agent_adapter_policy::AgentAdapterPolicy::kind>("kind"),
      jsonread::member<&agent_adapter_policy::AgentAdapterPolicy::current_state>("current_state"),
      jsonread::member<&agent_adapter_policy::AgentAdapterPolicy::detection>("detection"),
      jsonread::member<&agent_adapter_policy::AgentAdapterPolicy::execution>("execution"),
      jsonread::member<&agent_adapter_policy::AgentAdapterPolicy::consent>("consent"),
      jsonread::member<&agent_adapter_policy::AgentAdapterPolicy::budget>("budget"),
      jsonread::member<&agent_adapter_policy::AgentAdapterPolicy::boundaries>("boundaries"),
      jsonread::member<&agent_adapter_policy::AgentAdapterPolicy::limitations>("limitations"),
  };
};
template <>
struct JsonRecord<agent_adapter_policy::AgentAdapterPolicyCatalog> {
  static constexpr std::string_view what = "struct AgentAdapterPolicyCatalog";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared};
  static constexpr std::array members = {
      jsonread::member<&agent_adapter_policy::AgentAdapterPolicyCatalog::schema>("schema"),
      jsonread::member<&agent_adapter_policy::AgentAdapterPolicyCatalog::contract_version>("contract_version"),
      jsonread::member<&agent_adapter_policy::AgentAdapterPolicyCatalog::generated_at_ms>("generated_at_ms"),
      jsonread::member<&agent_adapter_policy::AgentAdapterPolicyCatalog::catalog_kind>("catalog_kind"),
      jsonread::member<&agent_adapter_policy::AgentAdapterPolicyCatalog::policies>("policies"),
      jsonread::member<&agent_adapter_policy::AgentAdapterPolicyCatalog::guarantees>("guarantees"),
      jsonread::member<&agent_adapter_policy::AgentAdapterPolicyCatalog::integrity>("integrity"),
  };
};
}  // namespace torvane
