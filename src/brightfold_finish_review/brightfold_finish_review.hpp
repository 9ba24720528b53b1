#pragma once
// The owner's finish review of a verified Stack Arena run: five subjective
// axes scored 0 to 4, confirmed in a native dialog, returned as a signed
// document that declares it changes nothing objective. Nothing is stored.
#include <cstdint>
#include <string>

#include "lib/app.hpp"
#include "lib/json.hpp"
#include "lib/json_records.hpp"
#include "lib/result.hpp"

namespace torvane {

class Registry;

namespace brightfold_finish_review {

inline constexpr const char* kRequestSchema = "veltrano.brightfold_stack_finish_review_request.v1";
inline constexpr const char* kReviewSchema = "veltrano.brightfold_stack_finish_review.v1";

struct FinishRubricInput {
  uint8_t visual_coherence = 0;
  uint8_t interaction_clarity = 0;
  uint8_t desktop_finish = 0;
  uint8_t mobile_finish = 0;
  uint8_t perceived_responsiveness = 0;
};

struct FinishAcknowledgementsInput {
  bool artifact_opened_by_owner = false;
  bool desktop_view_checked = false;
  bool mobile_view_checked = false;
  bool subjective_non_blind_review_understood = false;
  bool objective_score_unchanged = false;
};

struct RecordBrightfoldFinishReviewRequest {
  std::string schema;
  Json run_result;
  FinishRubricInput rubric;
  FinishAcknowledgementsInput acknowledgements;
};

// Twice the sum of the five axes (the mean on 0..4, times ten).
uint64_t mean_tenths(const FinishRubricInput& rubric);
// "not_usable", "rough", "acceptable", "polished" or "excellent" by axis sum.
std::string finish_band(uint64_t axis_sum);
// The dialog's text for a label and a mean in tenths ("2.8/4").
std::string confirmation_text(const std::string& label, uint64_t tenths);

Status validate_request(const RecordBrightfoldFinishReviewRequest& request);
Status confirm_finish_review(AppHandle& app, const std::string& label, uint64_t tenths);
Result<Json> build_finish_review(const RecordBrightfoldFinishReviewRequest& request, uint64_t recorded_at_ms);
Status validate_brightfold_finish_review(const Json& document);
// The evidence ledger's reduction of a finish review (event type
// "brightfold_stack_finish_review_recorded"); the validator alone accepts.
Result<Json> finish_review_contract(const Json& review);
Result<Json> record_brightfold_stack_finish_review(AppHandle& app, const RecordBrightfoldFinishReviewRequest& request);

}  // namespace brightfold_finish_review

// Every member required and no other accepted, at every level.
template <>
struct JsonRecord<brightfold_finish_review::FinishRubricInput> {
  static constexpr std::string_view what = "struct FinishRubricInput";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared, true, jsonread::ArrayForm::Members};
  static constexpr std::array members = {
      jsonread::member<&brightfold_finish_review::FinishRubricInput::visual_coherence>("visual_coherence"),
      jsonread::member<&brightfold_finish_review::FinishRubricInput::interaction_clarity>("interaction_clarity"),
      jsonread::member<&brightfold_finish_review::FinishRubricInput::desktop_finish>("desktop_finish"),
      jsonread::member<&brightfold_finish_review::FinishRubricInput::mobile_finish>("mobile_finish"),
      jsonread::member<&brightfold_finish_review::FinishRubricInput::perceived_responsiveness>("perceived_responsiveness"),
  };
};
template <>
struct JsonRecord<brightfold_finish_review::FinishAcknowledgementsInput> {
  static constexpr std::string_view what = "struct FinishAcknowledgementsInput";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared, true, jsonread::ArrayForm::Members};
  static constexpr std::array members = {
      jsonread::member<&brightfold_finish_review::FinishAcknowledgementsInput::artifact_opened_by_owner>("artifact_opened_by_owner"),
      jsonread::member<&brightfold_finish_review::FinishAcknowledgementsInput::desktop_view_checked>("desktop_view_checked"),
      jsonread::member<&brightfold_finish_review::FinishAcknowledgementsInput::mobile_view_checked>("mobile_view_checked"),
      jsonread::member<&brightfold_finish_review::FinishAcknowledgementsInput::subjective_non_blind_review_understood>("subjective_non_blind_review_understood"),
      jsonread::member<&brightfold_finish_review::FinishAcknowledgementsInput::objective_score_unchanged>("objective_score_unchanged"),
  };
};
template <>
struct JsonRecord<brightfold_finish_review::RecordBrightfoldFinishReviewRequest> {
  static constexpr std::string_view what = "struct RecordBrightfoldFinishReviewRequest";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared, true, jsonread::ArrayForm::Members};
  static constexpr std::array members = {
      jsonread::member<&brightfold_finish_review::RecordBrightfoldFinishReviewRequest::schema>("schema"),
      jsonread::member<&brightfold_finish_review::RecordBrightfoldFinishReviewRequest::run_result>("run_result"),
      jsonread::member<&brightfold_finish_review::RecordBrightfoldFinishReviewRequest::rubric>("rubric"),
      jsonread::member<&brightfold_finish_review::RecordBrightfoldFinishReviewRequest::acknowledgements>("acknowledgements"),
  };
};

void register_brightfold_finish_review_commands(Registry& r);

}  // namespace torvane
