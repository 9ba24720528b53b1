#pragma once
// Dorudevir plans compiled from work cards: the compiler that turns one board
// card into a signed, simulation-only plan, and the plan's validator, which
// every module that routes or runs a plan calls before trusting it.
#include <optional>
#include <set>
#include <string>

#include "lib/json.hpp"
#include "lib/json_records.hpp"
#include "lib/result.hpp"

namespace torvane {
class Registry;
}

namespace torvane::dorudevir_composer {

inline constexpr const char* kDorudevirSchema = "veltrano.dorudevir.v1";
inline constexpr const char* kCompileRequestSchema = "veltrano.dorudevir_compile_request.v1";
inline constexpr const char* kCompileResultSchema = "veltrano.dorudevir_compile_result.v1";
inline constexpr const char* kContractVersion = "2026-07-12";
inline constexpr size_t kMaxLocalContextBytes = 65536;

struct CompileWorkCardRequest {
  std::string schema;
  Json card;
  std::optional<std::string> local_context;
  std::optional<std::string> priority;
};

// Success, or the French sentence of the first broken rule: the schema, a
// plan that is not executable, a simulation-only policy, a present digest,
// and a digest that matches the plan without its `integrity` member, taken
// as it stands. Any other member is tolerated and left unexamined.
Status validate_dorudevir_plan(const Json& plan);
// The evidence ledger's reduction of a plan (event type "dorudevir_compiled"):
// the plan validator, then its Dorudevir id, status, priority and readiness.
Result<Json> dorudevir_plan_contract(const Json& plan);

// What still keeps the card from an agent, from its contract and the byte
// length of the trimmed local context (sorted, no duplicates).
std::set<std::string> normalized_missing(const Json& card, size_t local_context_bytes);

// The signed plan for one card, or the French sentence of the first failed
// check. `now_ms` is the compile time written into the plan; it never enters
// the plan's id.
Result<Json> compile_plan(const CompileWorkCardRequest& request, uint64_t now_ms);
Result<Json> compile_plan(const CompileWorkCardRequest& request);

// The plan wrapped in the compile result's fixed members.
Result<Json> compile_work_card(const CompileWorkCardRequest& request, uint64_t now_ms);
Result<Json> compile_work_card(const CompileWorkCardRequest& request);

}  // namespace torvane::dorudevir_composer

namespace torvane {

template <>
struct JsonRecord<dorudevir_composer::CompileWorkCardRequest> {
  static constexpr std::string_view what = "struct CompileWorkCardRequest";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared};
  static constexpr std::array members = {
      jsonread::member<&dorudevir_composer::CompileWorkCardRequest::schema>("schema"),
      jsonread::member<&dorudevir_composer::CompileWorkCardRequest::card>("card"),
      jsonread::member<&dorudevir_composer::CompileWorkCardRequest::local_context>("local_context").optional(),
      jsonread::member<&dorudevir_composer::CompileWorkCardRequest::priority>("priority").optional(),
  };
};

void register_dorudevir_composer_commands(Registry& r);

}  // namespace torvane
