#pragma once
// The person's review of a Dorudevir Arena result: a signed decision that
// can make the result eligible for a later comparison, ask for a new public
// run or reject the run, and that authorises nothing else (no delivery, merge,
// publication, board write or winner). Nothing is stored.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "lib/json_records.hpp"
#include "lib/result.hpp"

namespace torvane {
class Registry;
}

namespace torvane::dorudevir_review {

inline constexpr const char* kRequestSchema = "veltrano.dorudevir_human_review_request.v1";
inline constexpr const char* kResultSchema = "veltrano.dorudevir_human_review_result.v1";
inline constexpr const char* kContractVersion = "2026-07-14";

struct RecordDorudevirHumanReviewRequest {
  std::string schema;
  Json arena_result;
  std::string decision;
  std::string reason_code;
  Json acknowledgements;
};

struct DecisionContract {
  const char* status;
  bool comparison_eligible;
  bool rerun_recommended;
  bool run_rejected;
};

// The three accepted (decision, reason code) pairs, compared byte for byte.
std::optional<DecisionContract> decision_contract(std::string_view decision, std::string_view reason_code);

// "Objet {label} absent." / "Champs {label} inattendus."
Status exact_keys(const Json& value, std::initializer_list<std::string_view> keys, std::string_view label);
// Drops `integrity`, digests the rest and inserts the block.
void sign_document(Json& document);
// Starts with `prefix`, at most `max` bytes, only [A-Za-z0-9._:-].
bool safe_id(std::string_view value, std::string_view prefix, size_t max);
// Milliseconds since the Unix epoch, 0 before it.
uint64_t unix_ms();

Status validate_dorudevir_human_review_result(const Json& document);
// The evidence ledger's reduction of a signed review (event type
// "dorudevir_human_review_recorded"): the validator, then Dorudevir id,
// decision, status and candidate id.
Result<Json> human_review_contract(const Json& review);

// The signed review, recorded at `now_ms`.
Result<Json> record_dorudevir_human_review(const RecordDorudevirHumanReviewRequest& request, uint64_t now_ms);
Result<Json> record_dorudevir_human_review(const RecordDorudevirHumanReviewRequest& request);

}  // namespace torvane::dorudevir_review

namespace torvane {

template <>
struct JsonRecord<dorudevir_review::RecordDorudevirHumanReviewRequest> {
  static constexpr std::string_view what = "struct RecordDorudevirHumanReviewRequest";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared, true};
  static constexpr std::array members = {
      jsonread::member<&dorudevir_review::RecordDorudevirHumanReviewRequest::schema>("schema"),
      jsonread::member<&dorudevir_review::RecordDorudevirHumanReviewRequest::arena_result>("arena_result"),
      jsonread::member<&dorudevir_review::RecordDorudevirHumanReviewRequest::decision>("decision"),
      jsonread::member<&dorudevir_review::RecordDorudevirHumanReviewRequest::reason_code>("reason_code"),
      jsonread::member<&dorudevir_review::RecordDorudevirHumanReviewRequest::acknowledgements>("acknowledgements"),
  };
};

void register_dorudevir_review_commands(Registry& r);

}  // namespace torvane
