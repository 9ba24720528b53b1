// Recording the person's decision on a Codex pilot result: the arena result
// re-validated, four acknowledgements, one of three decision pairs, then a
// signed review whose consequences never authorise delivery or a winner.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <set>

#include "brightfold_runner/brightfold_runner.hpp"
#include "dorudevir_arena/dorudevir_arena.hpp"
#include "dorudevir_review/dorudevir_review.hpp"
#include "evidence_ledger/evidence_ledger.hpp"
#include "evidence_ledger/source_contract.hpp"
#include "lib/registry.hpp"

namespace torvane::dorudevir_review {

namespace {

// Null when nothing is found at the pointer.
const Json* at(const Json& doc, std::string_view pointer) { return json_pointer_get(doc, pointer); }

// True only for a real boolean at the pointer that equals `want`.
bool is_bool(const Json& doc, std::string_view p, bool want) {
  const Json* v = at(doc, p);
  return v && v->is_boolean() && v->get<bool>() == want;
}
bool is_text(const Json& doc, std::string_view p, std::string_view want) {
  const Json* v = at(doc, p);
  return v && v->is_string() && v->get_ref<const std::string&>() == want;
}
// Accepts an integer stored either unsigned or signed, as long as it is non-negative and equals
// `want`. For 7, the values 7.0, -7 and "7" all fail.
bool is_unsigned(const Json* v, uint64_t want) {
  if (!v || !v->is_number_integer()) return false;
  if (v->is_number_unsigned()) return v->get<uint64_t>() == want;
  return v->get<int64_t>() >= 0 && static_cast<uint64_t>(v->get<int64_t>()) == want;
}
bool is_hex64(const Json* v) { return v && brightfold_runner::is_hex64(*v); }
// True for a string at the pointer that passes this module's safe_id rule.
bool id_ok(const Json& doc, std::string_view p, std::string_view prefix, size_t max) {
  const Json* v = at(doc, p);
  return v && v->is_string() && safe_id(v->get_ref<const std::string&>(), prefix, max);
}
// An absent source member becomes null instead of failing here. The validation at the end of
// recording then rejects the document.
Json copied(const Json& doc, std::string_view p) {
  const Json* v = at(doc, p);
  return v ? *v : Json(nullptr);
}

// The four acknowledgements the request must carry, each one true. Their order also sets the key
// list given to exact_keys below.
constexpr std::string_view kAcknowledgements[] = {"receipt_metrics_reviewed", "limitations_reviewed",
                                                  "no_visual_artifact_claimed", "no_delivery_or_winner_authorized"};

}  // namespace

// Each accepted pair sets exactly one of the three flags. A mismatched pair, such as
// request_correction with signed_public_receipt_accepted, yields nothing.
std::optional<DecisionContract> decision_contract(std::string_view decision, std::string_view reason_code) {
  if (decision == "accept_for_future_comparison" && reason_code == "signed_public_receipt_accepted")
    return DecisionContract{"accepted_for_future_comparison", true, false, false};
  if (decision == "request_correction" && reason_code == "new_public_run_requested")
    return DecisionContract{"revision_requested", false, true, false};
  if (decision == "reject_run" && reason_code == "signed_public_receipt_rejected")
    return DecisionContract{"rejected_by_human", false, false, true};
  return std::nullopt;
}

// The run kit's operations, with this module's id rule ("." and ":" too).
Status exact_keys(const Json& value, std::initializer_list<std::string_view> keys, std::string_view label) {
  return brightfold_runner::exact_keys(value, keys, label);
}

// The run kit's return value is discarded, and the document is changed in place.
void sign_document(Json& document) { (void)brightfold_runner::sign_document(document); }

bool safe_id(std::string_view value, std::string_view prefix, size_t max) {
  return brightfold_runner::safe_id(value, prefix, brightfold_runner::SafeIdRules{0, max, "-.:_"});
}

uint64_t unix_ms() { return brightfold_runner::unix_ms(); }

Status validate_dorudevir_human_review_result(const Json& doc) {
  // Missing or non-object members resolve to this null value, so exact_keys receives a value to
  // report on rather than a null pointer.
  static const Json kNull = nullptr;
  auto member = [&doc](const char* key) -> const Json& {
    const Json* v = doc.is_object() ? jsonread::member(doc, key) : nullptr;
    return v ? *v : kNull;
  };
  // The key sets are checked first, at the top level and in each of the five blocks. An extra or
  // missing member fails before any value is read.
  TRY_VOID(exact_keys(doc,
                      {"consequences", "contract_version", "integrity", "recorded_at_ms", "review", "review_id",
                       "schema", "security", "source_ref"},
                      "resultat de revue humaine"));
  TRY_VOID(exact_keys(member("source_ref"),
                      {"arena_integrity_digest", "browser_checks_passed", "candidate_id", "run_id", "schema",
                       "static_checks_passed", "submission_digest", "dorudevir_id"},
                      "source de revue humaine"));
  TRY_VOID(exact_keys(member("review"),
                      {"artifact_quality_approved", "artifact_visual_inspected", "decision", "limitations_reviewed",
                       "reason_code", "receipt_metrics_reviewed", "reviewer_role", "scope", "status"},
                      "decision de revue humaine"));
  TRY_VOID(exact_keys(member("consequences"),
                      {"board_write_authorized", "comparison_eligible", "delivery_authorized", "merge_authorized",
                       "publish_authorized", "rerun_recommended", "run_rejected", "winner_authorized"},
                      "consequences de revue humaine"));
  TRY_VOID(exact_keys(member("security"),
                      {"credentials_read", "execution_started", "free_text_stored", "raw_cli_output_stored",
                       "screenshot_stored", "source_result_stored"},
                      "securite de revue humaine"));
  TRY_VOID(exact_keys(member("integrity"), {"algorithm", "canonicalization", "scope", "digest"},
                      "integrite de revue humaine"));

  auto text_or_empty = [&doc](const char* p) {
    const Json* v = at(doc, p);
    return v && v->is_string() ? v->get<std::string>() : std::string();
  };
  // A missing or non-string decision or reason code becomes empty text, which matches no pair.
  const auto contract = decision_contract(text_or_empty("/review/decision"), text_or_empty("/review/reason_code"));
  if (!contract) return err("Decision de revue humaine inconnue.");

  const Json* recorded = at(doc, "/recorded_at_ms");
  // Zero and negative values fail in both integer representations, and a floating value fails
  // outright.
  const bool recorded_ok = recorded && recorded->is_number_integer() &&
                           (recorded->is_number_unsigned() ? recorded->get<uint64_t>() > 0 : recorded->get<int64_t>() > 0);
  // Eleven flags, five consequences and six security entries, must each be a real false.
  bool all_false = true;
  for (const char* p : {"/consequences/delivery_authorized", "/consequences/winner_authorized",
                        "/consequences/board_write_authorized", "/consequences/merge_authorized",
                        "/consequences/publish_authorized", "/security/credentials_read", "/security/execution_started",
                        "/security/free_text_stored", "/security/raw_cli_output_stored", "/security/screenshot_stored",
                        "/security/source_result_stored"})
    all_false = all_false && is_bool(doc, p, false);
  // The review status and the three consequence flags must equal what decision_contract gives for
  // the recorded pair, so a reject_run review claiming comparison eligibility fails. Source ids,
  // digests and check counts are checked by form and fixed value, not against any arena result.
  const bool holds =
      is_text(doc, "/schema", kResultSchema) && is_text(doc, "/contract_version", kContractVersion) &&
      id_ok(doc, "/review_id", "wsr-", 80) && recorded_ok &&
      is_text(doc, "/source_ref/schema", dorudevir_arena::kResultSchema) &&
      id_ok(doc, "/source_ref/run_id", "wsa-", 80) && id_ok(doc, "/source_ref/dorudevir_id", "ws-", 96) &&
      id_ok(doc, "/source_ref/candidate_id", "codex-cli:", 160) &&
      is_hex64(at(doc, "/source_ref/arena_integrity_digest")) && is_hex64(at(doc, "/source_ref/submission_digest")) &&
      is_unsigned(at(doc, "/source_ref/static_checks_passed"), 7) &&
      is_unsigned(at(doc, "/source_ref/browser_checks_passed"), 39) &&
      is_text(doc, "/review/scope", "signed_public_receipt_only") &&
      is_text(doc, "/review/reviewer_role", "local_human_operator") &&
      is_text(doc, "/review/status", contract->status) && is_bool(doc, "/review/receipt_metrics_reviewed", true) &&
      is_bool(doc, "/review/limitations_reviewed", true) && is_bool(doc, "/review/artifact_visual_inspected", false) &&
      is_bool(doc, "/review/artifact_quality_approved", false) &&
      is_bool(doc, "/consequences/comparison_eligible", contract->comparison_eligible) &&
      is_bool(doc, "/consequences/rerun_recommended", contract->rerun_recommended) &&
      is_bool(doc, "/consequences/run_rejected", contract->run_rejected) && all_false &&
      is_text(doc, "/integrity/algorithm", "SHA-256") &&
      is_text(doc, "/integrity/canonicalization", "recursive-key-sort-json-v1") &&
      is_text(doc, "/integrity/scope", "canonical_document_without_integrity");
  if (!holds) return err("Resultat de revue humaine non conforme.");

  // The digest is checked last, after every other rule, over the document without its integrity
  // member.
  const Json* digest = at(doc, "/integrity/digest");
  if (!is_hex64(digest)) return err("Empreinte de revue humaine absente.");
  if (canonical_sha256_without(doc, {"integrity"}) != digest->get_ref<const std::string&>())
    return err("Empreinte de revue humaine incoherente.");
  return {};
}

Result<Json> record_dorudevir_human_review(const RecordDorudevirHumanReviewRequest& request, uint64_t now_ms) {
  // Checks run in this order: request schema, the arena result's own validation, the exact
  // acknowledgement keys, each acknowledgement true, then the decision pair. The first failure is
  // returned.
  if (request.schema != kRequestSchema) return err("Contrat de revue humaine invalide.");
  const Json& arena = request.arena_result;
  TRY_VOID(dorudevir_arena::validate_dorudevir_arena_result(arena));
  TRY_VOID(exact_keys(request.acknowledgements,
                      {kAcknowledgements[0], kAcknowledgements[1], kAcknowledgements[2], kAcknowledgements[3]},
                      "accuses de revue humaine"));
  for (std::string_view key : kAcknowledgements) {
    // The dereference relies on the exact_keys check above having found all four keys. Any value
    // other than a real true fails, including the string "true".
    const Json& v = *jsonread::member(request.acknowledgements, key);
    if (!v.is_boolean() || !v.get<bool>()) return err("Tous les accuses de revue humaine sont requis.");
  }
  const auto contract = decision_contract(request.decision, request.reason_code);
  if (!contract) return err("Decision de revue humaine inconnue.");

  Json source = Json::object();
  // Each value is read from the arena result that passed validation above; the request adds only
  // the decision pair.
  source["arena_integrity_digest"] = copied(arena, "/integrity/digest");
  source["browser_checks_passed"] = copied(arena, "/browser_evaluator/checks_passed");
  source["candidate_id"] = copied(arena, "/candidate/id");
  source["run_id"] = copied(arena, "/run_id");
  source["schema"] = copied(arena, "/schema");
  source["static_checks_passed"] = copied(arena, "/evaluator/visible_checks_passed");
  source["submission_digest"] = copied(arena, "/submission/digest");
  source["dorudevir_id"] = copied(arena, "/dorudevir_ref/dorudevir_id");

  // The review id depends on the arena digest, the decision pair and the recording time. The same
  // decision recorded one millisecond later gets a different id.
  Json seed = Json::object();
  seed["arena_integrity_digest"] = source["arena_integrity_digest"];
  seed["decision"] = request.decision;
  seed["reason_code"] = request.reason_code;
  seed["recorded_at_ms"] = now_ms;

  Json review = Json::object();
  review["artifact_quality_approved"] = false;
  review["artifact_visual_inspected"] = false;
  review["decision"] = request.decision;
  review["limitations_reviewed"] = true;
  review["reason_code"] = request.reason_code;
  review["receipt_metrics_reviewed"] = true;
  review["reviewer_role"] = "local_human_operator";
  review["scope"] = "signed_public_receipt_only";
  // The status comes from the pair: for example, reject_run gives rejected_by_human, with
  // run_rejected true and the other two flags false.
  review["status"] = contract->status;

  Json consequences = Json::object();
  consequences["board_write_authorized"] = false;
  consequences["comparison_eligible"] = contract->comparison_eligible;
  consequences["delivery_authorized"] = false;
  consequences["merge_authorized"] = false;
  consequences["publish_authorized"] = false;
  consequences["rerun_recommended"] = contract->rerun_recommended;
  consequences["run_rejected"] = contract->run_rejected;
  consequences["winner_authorized"] = false;

  Json security = Json::object();
  for (const char* key : {"credentials_read", "execution_started", "free_text_stored", "raw_cli_output_stored",
                          "screenshot_stored", "source_result_stored"})
    security[key] = false;

  Json doc = Json::object();
  doc["schema"] = kResultSchema;
  doc["contract_version"] = kContractVersion;
  // "wsr-" plus 24 hex characters, 28 in all, well within the validator's 80-byte limit for review
  // ids.
  doc["review_id"] = "wsr-" + canonical_sha256(seed).substr(0, 24);
  doc["recorded_at_ms"] = now_ms;
  doc["source_ref"] = source;
  doc["review"] = review;
  doc["consequences"] = consequences;
  doc["security"] = security;
  sign_document(doc);
  // Every object leaves with its members in byte order of their keys.
  doc = sorted_json(doc);
  // The finished document goes through the same validator the ledger uses. Any rule the builder
  // and the validator disagree on comes back here as an error rather than as a bad record.
  TRY_VOID(validate_dorudevir_human_review_result(doc));
  return doc;
}

Result<Json> record_dorudevir_human_review(const RecordDorudevirHumanReviewRequest& request) {
  return record_dorudevir_human_review(request, unix_ms());
}

Result<Json> human_review_contract(const Json& review) {
  using evidence_ledger::claim_copy;
  using evidence_ledger::claim_flag;
  TRY_VOID(validate_dorudevir_human_review_result(review));
  TRY(Json dorudevir_id, evidence_ledger::dorudevir_id_claim(review, "/source_ref/dorudevir_id"));
  TRY(Json decision,
      evidence_ledger::required_enum_claim(review, "/review/decision",
                                           {"accept_for_future_comparison", "request_correction", "reject_run"},
                                           "Decision humaine"));
  TRY(Json status,
      evidence_ledger::required_enum_claim(review, "/review/status",
                                           {"accepted_for_future_comparison", "revision_requested", "rejected_by_human"},
                                           "Statut de revue humaine"));
  // A missing or non-string candidate id is passed to safe_candidate_id as empty text instead of
  // being skipped.
  const Json* id = at(review, "/source_ref/candidate_id");
  TRY(std::string candidate_id, evidence_ledger::safe_candidate_id(
                                    id && id->is_string() ? std::string_view(id->get_ref<const std::string&>()) : ""));

  Json claims = Json::object();
  claims["review_id"] = claim_copy(review, "review_id");
  claims["source_run_id"] = claim_copy(review, "/source_ref/run_id");
  // The ledger keeps one decision per Arena run by this claim.
  claims["source_arena_integrity_sha256"] = claim_copy(review, "/source_ref/arena_integrity_digest");
  claims["candidate_id"] = std::move(candidate_id);
  claims["submission_digest"] = claim_copy(review, "/source_ref/submission_digest");
  claims["review_scope"] = claim_copy(review, "/review/scope");
  claims["decision"] = std::move(decision);
  // Copied, not moved, because status is moved into human_decision below.
  claims["status"] = status;
  claims["comparison_eligible"] = claim_flag(review, "/consequences/comparison_eligible");
  claims["rerun_recommended"] = claim_flag(review, "/consequences/rerun_recommended");
  claims["run_rejected"] = claim_flag(review, "/consequences/run_rejected");
  // A review of the signed receipt only: it never looked at nor approved the artifact.
  claims["artifact_visual_inspected"] = false;
  claims["artifact_quality_approved"] = false;
  claims["delivery_authorized"] = false;
  claims["winner_authorized"] = false;

  Json contract = Json::object();
  // The actor, execution and validation blocks are constants: recording a review starts nothing
  // and reports no cost.
  contract["actor"] = Json{{"id", "local_owner"}, {"kind", "human_operator"}};
  contract["claims"] = std::move(claims);
  contract["dorudevir_id"] = std::move(dorudevir_id);
  contract["execution"] = Json{{"api_cost_eur", 0}, {"cost_status", "not_incurred"}, {"latency_ms", 0}, {"started", false}};
  contract["human_decision"] = Json{{"artifact_quality_approved", false},
                                    {"delivery_authorized", false},
                                    {"scope", "signed_public_receipt_only"},
                                    {"status", std::move(status)},
                                    {"winner_authorized", false}};
  contract["proof_level"] = "explicit_local_human_review";
  contract["source_integrity_sha256"] = claim_copy(review, "/integrity/digest");
  contract["validation"] = Json{{"independent_run_verification", false}, {"source_contract_valid", true}};
  // Keys in byte order, as the ledger writes them.
  return sorted_json(contract);
}

}  // namespace torvane::dorudevir_review

namespace torvane {

void register_dorudevir_review_commands(Registry& r) {
  // Registers the review's ledger reduction under "dorudevir_human_review_recorded" and the
  // synchronous command. The command reads its one argument "request" and records it at the
  // current clock.
  evidence_ledger::register_source_contract("dorudevir_human_review_recorded",
                                            dorudevir_review::human_review_contract);
  r.add(
      Mode::Sync, "record_dorudevir_human_review", {},
      [](AppHandle&, dorudevir_review::RecordDorudevirHumanReviewRequest request) -> Result<Json> {
        return dorudevir_review::record_dorudevir_human_review(request);
      },
      Arg<dorudevir_review::RecordDorudevirHumanReviewRequest>{"request"});
}

}  // namespace torvane
