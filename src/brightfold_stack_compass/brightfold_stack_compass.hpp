#pragma once
// Stack Compass: a greenfield Stack Arena scoreboard read one axis at a time
// (declared monthly commitment, speed, autonomy, observed reliability) plus a
// Pareto shortlist, over the arrangements with enough evidence. It never
// names a single winner, and it is a deterministic function of the scoreboard
// and its compile time, so its validator rebuilds it and compares.
#include <cstdint>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "lib/json.hpp"
#include "lib/json_records.hpp"
#include "lib/result.hpp"

namespace torvane {

class Registry;

namespace brightfold_stack_compass {

inline constexpr const char* kCompassRequestSchema = "veltrano.brightfold_stack_compass_request.v1";
inline constexpr const char* kCompassSchema = "veltrano.brightfold_stack_compass.v1";

struct CompileBrightfoldStackCompassRequest {
  std::string schema;
  Json scoreboard;
};

// Blocker codes of one scoreboard arrangement, in their fixed order.
std::vector<std::string> eligibility_blockers(const Json& arrangement);
Json arrangement_evidence(const Json& arrangement);
bool dominates(const Json& a, const Json& b, bool monthly_included, bool marginal_included);
// The document without `integrity`; pure.
Result<Json> build_compass(const Json& scoreboard, uint64_t compiled_at_ms);
Status verify_integrity(const Json& document);
Status validate_brightfold_stack_compass(const Json& document);
Result<Json> compile_brightfold_stack_compass(const CompileBrightfoldStackCompassRequest& request,
                                              uint64_t compiled_at_ms);
// The evidence ledger's reduction of a compass (event type
// "brightfold_stack_compass_compiled"); the validator alone accepts.
Result<Json> compass_contract(const Json& compass);

}  // namespace brightfold_stack_compass

template <>
struct JsonRecord<brightfold_stack_compass::CompileBrightfoldStackCompassRequest> {
  static constexpr std::string_view what = "struct CompileBrightfoldStackCompassRequest";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared, false, jsonread::ArrayForm::Members};
  static constexpr std::array members = {
      jsonread::member<&brightfold_stack_compass::CompileBrightfoldStackCompassRequest::schema>("schema"),
      jsonread::member<&brightfold_stack_compass::CompileBrightfoldStackCompassRequest::scoreboard>("scoreboard"),
  };
};

void register_brightfold_stack_compass_commands(Registry& r);

}  // namespace torvane
