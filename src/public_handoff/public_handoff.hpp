#pragma once
// Hand-off documents relayed from the maker's public MCP service: their
// strict check against the local workflow contracts, the local binding kept
// of an accepted one, and the JSON Schema the preparation tools announce.
// A hand-off never authorises anything.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace torvane::public_handoff {

inline constexpr const char* kHandoffSchema = "veltrano.local_handoff.v1";
inline constexpr const char* kHandoffContractVersion = "2026-08-15.candidate.2";
inline constexpr const char* kBindingSchema = "veltrano.local_handoff_binding.v1";

// The fixed local contract of one workflow.
struct WorkflowContract {
  std::string_view workflow;
  std::string_view observation_tool;
  std::string_view authorization_channel;
  std::vector<std::string_view> required_evidence;
  std::optional<std::string_view> preparation_tool;
  std::optional<std::string_view> control_tool;
};

// The contract row of a workflow, nothing for a name the table does not hold.
std::optional<WorkflowContract> workflow_contract(std::string_view workflow);

// The local record of an accepted hand-off: identifiers, versions and
// digests only (never the objective or target texts).
struct PublicHandoffBinding {
  std::string handoff_id;
  std::string public_plan_sha256;
  std::string workflow;
  std::string objective_sha256;
  std::string target_sha256;
  std::string expires_at;
};
// The 13 members in their declared order.
Json to_json(const PublicHandoffBinding& binding);

struct ValidatedPublicHandoff {
  PublicHandoffBinding binding;
  std::string target;

  // The hand-off's target must name the locally selected one (ASCII letters
  // compared without case), unless it is "machine locale" in any case.
  Status require_target(std::string_view local_target) const;
};

// Check a relayed hand-off for the preparation tool `tool_name` serving
// `workflow`, at `now_ms`. Nothing when the argument was absent; otherwise
// the validated hand-off or the first failing check's sentence.
Result<std::optional<ValidatedPublicHandoff>> validate_for_action(const Json* handoff, std::string_view workflow,
                                                                  std::string_view tool_name, uint64_t now_ms);

// The JSON Schema of the document announced for `public_handoff` arguments.
Json input_schema();

// The safe-text rule: trimmed, `min`..`max` characters, no control
// character, no private path, key block or credential assignment.
Status validate_safe_text(std::string_view text, size_t min, size_t max, std::string_view label);

// The strict 24-character UTC time stamp YYYY-MM-DDTHH:MM:SS.mmmZ as Unix
// milliseconds.
Result<uint64_t> parse_iso_utc_ms(std::string_view text);

}  // namespace torvane::public_handoff
