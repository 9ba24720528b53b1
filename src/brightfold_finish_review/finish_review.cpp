// The finish review command, the document builder
// and the three-stage validator the evidence ledger also runs.
#include "brightfold_finish_review/brightfold_finish_review.hpp"

#include "brightfold_runner/brightfold_runner.hpp"
#include "brightfold_stack_arena/brightfold_stack_arena.hpp"
#include "evidence_ledger/source_contract.hpp"
#include "lib/json_records.hpp"
#include "lib/registry.hpp"
#include "lib/runtime.hpp"
#include "lib/text.hpp"
#include "lib/util.hpp"

namespace torvane {

using namespace brightfold_finish_review;

namespace {
// The five axis names the validator loops over to re-add the scores; they must stay the same set
// as the rubric fields and the axes keys required by the validator.
constexpr std::string_view kAxes[] = {"visual_coherence", "interaction_clarity", "desktop_finish", "mobile_finish",
                                      "perceived_responsiveness"};
}  // namespace

namespace brightfold_finish_review {

namespace {

// Adds the five scores in 64 bits. After validation each is 0..4, so the sum is 0..20: for axes 3,
// 3, 2, 3, 3 it is 14.
uint64_t axis_sum(const FinishRubricInput& r) {
  return uint64_t(r.visual_coherence) + r.interaction_clarity + r.desktop_finish + r.mobile_finish +
         r.perceived_responsiveness;
}

// Turns the rubric into the JSON object stored both in the identity hashed for review_id and in
// assessment.axes, keyed by the axis names the validator requires.
Json rubric_json(const FinishRubricInput& r) {
  Json axes = Json::object();
  axes["desktop_finish"] = uint64_t(r.desktop_finish);
  axes["interaction_clarity"] = uint64_t(r.interaction_clarity);
  axes["mobile_finish"] = uint64_t(r.mobile_finish);
  axes["perceived_responsiveness"] = uint64_t(r.perceived_responsiveness);
  axes["visual_coherence"] = uint64_t(r.visual_coherence);
  return axes;
}

const Json* at(const Json& v, std::string_view pointer) { return json_pointer_get(v, pointer); }

// Returns JSON null when nothing sits at the pointer, so a missing run field becomes null in the
// document and then fails the validator's type checks instead of failing here.
Json copy_at(const Json& v, std::string_view pointer) {
  const Json* m = at(v, pointer);
  return m ? *m : Json(nullptr);
}

// True only for a JSON string equal to want; null pointers, numbers and booleans are all false.
bool is_text(const Json* v, std::string_view want) {
  return v && v->is_string() && v->get_ref<const std::string&>() == want;
}
// True only for a real JSON boolean equal to want, so 0 or "false" never stands in for false.
bool is_bool(const Json* v, bool want) { return v && v->is_boolean() && v->get<bool>() == want; }
// A JSON integer that is not negative (51.0 is not one).
bool is_int(const Json* v) {
  return v && (v->is_number_unsigned() || (v->is_number_integer() && v->get<int64_t>() >= 0));
}
// Callers must check is_int first; the signed branch is reached only for values already known to
// be non-negative.
uint64_t int_of(const Json* v) {
  return v->is_number_unsigned() ? v->get<uint64_t>() : static_cast<uint64_t>(v->get<int64_t>());
}
// Checks the type and the value together, so a missing member, a float or a negative number never
// equals want.
bool is_int_eq(const Json* v, uint64_t want) { return is_int(v) && int_of(v) == want; }
// Requires exactly 64 hex characters and accepts either letter case.
bool is_hex64(const Json* v) {
  if (!v || !v->is_string() || v->get_ref<const std::string&>().size() != 64) return false;
  for (unsigned char c : v->get_ref<const std::string&>())
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace

// For axes 3, 3, 2, 3, 3 the sum is 14 and this gives 28, shown as 2.8/4.
uint64_t mean_tenths(const FinishRubricInput& rubric) { return 2 * axis_sum(rubric); }

// Works on the raw sum, 0..20: 0-4, 5-9, 10-14, 15-17 and 18-20 give the five bands, so a sum of
// 14 is still "acceptable" and 15 is "polished".
std::string finish_band(uint64_t sum) {
  if (sum <= 4) return "not_usable";
  if (sum <= 9) return "rough";
  if (sum <= 14) return "acceptable";
  if (sum <= 17) return "polished";
  return "excellent";
}

// Splits tenths into a whole part and one digit: 28 gives "2" and "8", so the dialog shows 2.8/4.
std::string confirmation_text(const std::string& label, uint64_t tenths) {
  return "Enregistrer votre revue de finition de \xC2\xAB " + label + " \xC2\xBB (" + std::to_string(tenths / 10) +
         "." + std::to_string(tenths % 10) +
         "/4) ? Cette observation est subjective, non aveugle et separee des 51 checks objectifs. Elle ne modifie ni "
         "le classement ni le Pareto.";
}

// Stops at the first failure, in this order: request schema, the run result's own validation, each
// score at most 4 (uint8 already rules out negatives), then all five acknowledgements true.
Status validate_request(const RecordBrightfoldFinishReviewRequest& request) {
  if (request.schema != kRequestSchema) return err("Contrat de revue de finition Brightfold invalide.");
  TRY_VOID(brightfold_stack_arena::validate_stack_run_result(request.run_result));
  const FinishRubricInput& r = request.rubric;
  for (uint8_t score : {r.visual_coherence, r.interaction_clarity, r.desktop_finish, r.mobile_finish,
                        r.perceived_responsiveness})
    if (score > 4) return err("Chaque axe de finition doit etre note de 0 a 4.");
  const FinishAcknowledgementsInput& a = request.acknowledgements;
  if (!a.artifact_opened_by_owner || !a.desktop_view_checked || !a.mobile_view_checked ||
      !a.subjective_non_blind_review_understood || !a.objective_score_unchanged)
    return err("Tous les accuses de revue de finition sont requis.");
  return {};
}

// Fails early without a main window. The dialog result is nested: a failure of the blocking call
// or of the dialog reads as interrupted, and only an explicit false answer reads as cancelled.
Status confirm_finish_review(AppHandle& app, const std::string& label, uint64_t tenths) {
  if (!app.has_main_window()) return err("Fenetre native Veltrano indisponible.");
  const MessageDialog dialog{"Enregistrer cette finition observee ?", confirmation_text(label, tenths),
                             "Enregistrer localement", "Annuler"};
  // The dialog is captured by value, so the closure keeps its own copy of it while the blocking
  // call runs.
  auto answered = run_blocking<Result<bool>>([&app, dialog] { return app.run_message_dialog(dialog); });
  if (!answered.ok() || !answered->ok()) return err("Dialogue natif de finition interrompu.");
  if (!answered->value()) return err("Revue de finition annulee.");
  return {};
}

// Validates again, so a direct call cannot build a review from an unchecked request. It assumes
// the run's digests and identifiers are present; otherwise the validator at the end rejects the
// nulls.
Result<Json> build_finish_review(const RecordBrightfoldFinishReviewRequest& request, uint64_t recorded_at_ms) {
  TRY_VOID(validate_request(request));
  const Json& run = request.run_result;
  const Json run_digest = copy_at(run, "/integrity/digest");
  const uint64_t sum = axis_sum(request.rubric);
  // Same value as mean_tenths, computed from the sum already in hand.
  const uint64_t tenths = 2 * sum;

  // The review_id is hashed from the time, the rubric and the run digest, so reviewing the same
  // run at another millisecond gives a different id.
  Json identity = Json::object();
  identity["recorded_at_ms"] = recorded_at_ms;
  identity["rubric"] = rubric_json(request.rubric);
  identity["run_integrity_digest"] = run_digest;

  Json source = Json::object();
  source["artifact_digest"] = copy_at(run, "/artifact/digest");
  source["benchmark_id"] = copy_at(run, "/benchmark/id");
  source["objective_checks_passed"] = copy_at(run, "/quality/objective_checks_passed");
  source["objective_checks_total"] = copy_at(run, "/quality/objective_checks_total");
  source["plan_digest"] = copy_at(run, "/plan_ref/plan_digest");
  source["plan_id"] = copy_at(run, "/plan_ref/plan_id");
  source["run_id"] = copy_at(run, "/run_id");
  source["run_integrity_digest"] = run_digest;
  source["schema"] = copy_at(run, "/schema");
  source["task_family"] = copy_at(run, "/task/task_family");
  source["task_id"] = copy_at(run, "/task/id");

  Json assessment = Json::object();
  assessment["artifact_visual_inspected"] = true;
  assessment["axes"] = rubric_json(request.rubric);
  assessment["blind_review"] = false;
  assessment["desktop_checked"] = true;
  assessment["independent_reviewer"] = false;
  assessment["method"] = "structured_non_blind_owner_review";
  assessment["mobile_checked"] = true;
  assessment["owner_finish_band"] = finish_band(sum);
  assessment["owner_finish_mean_tenths"] = tenths;
  assessment["repeated_review"] = false;
  assessment["reviewer_role"] = "local_owner";
  assessment["scale"] = Json{{"maximum", 4}, {"meaning", "owner_observed_finish_not_objective_quality"}, {"minimum", 0}};
  assessment["scope"] = "owner_observed_artifact_finish_v1";

  // Every consequence is written false and the validator demands false for each key, so a review
  // can never alter scoring or eligibility.
  Json consequences = Json::object();
  for (const char* k : {"comparison_eligible", "delivery_authorized", "objective_score_modified", "pareto_eligible",
                        "publish_authorized", "scientific_eligible", "scoreboard_quality_modified", "winner_declared"})
    consequences[k] = false;
  Json security = Json::object();
  for (const char* k : {"code_stored", "credentials_read", "execution_started", "free_text_stored", "network_used",
                        "personal_path_stored", "raw_artifact_stored", "screenshot_stored", "source_result_stored"})
    security[k] = false;
  // This is the only security flag set true; the validator requires exactly this pattern.
  security["native_confirmation_recorded"] = true;

  Json doc = Json::object();
  doc["assessment"] = assessment;
  doc["consequences"] = consequences;
  doc["contract_version"] = "2026-07-29";
  doc["recorded_at_ms"] = recorded_at_ms;
  // A six-character prefix plus 24 hash characters makes the 30 characters the validator requires.
  doc["review_id"] = "bfsfr-" + canonical_sha256(identity).substr(0, 24);
  doc["schema"] = kReviewSchema;
  doc["security"] = security;
  doc["source_ref"] = source;
  // Runs before sorting and self-validation. The validator needs the integrity member this step is
  // expected to add, with its fixed fields and a digest over the document without integrity.
  TRY_VOID(seal_declared_integrity(doc, "Recu de finition Brightfold trompeur."));
  doc = sorted_json(doc);
  // Self-check: the builder never returns a document that its own validator, which the ledger also
  // runs, would reject.
  TRY_VOID(validate_brightfold_finish_review(doc));
  return doc;
}

// Three stages, each failing fast: exact key sets at every level, fixed values and cross-field
// agreement, then recomputing the digest.
Status validate_brightfold_finish_review(const Json& d) {
  using brightfold_runner::exact_keys;
  // Exact key sets come first, so later lookups by name find members of known names, though not
  // yet of known types.
  TRY_VOID(exact_keys(d,
                      {"schema", "contract_version", "review_id", "recorded_at_ms", "source_ref", "assessment",
                       "consequences", "security", "integrity"},
                      "recu de finition"));
  TRY_VOID(exact_keys(d["source_ref"],
                      {"schema", "run_id", "run_integrity_digest", "plan_id", "plan_digest", "artifact_digest",
                       "benchmark_id", "task_id", "task_family", "objective_checks_passed", "objective_checks_total"},
                      "source de finition"));
  const Json& a = d["assessment"];
  TRY_VOID(exact_keys(a,
                      {"scope", "reviewer_role", "method", "scale", "axes", "owner_finish_mean_tenths",
                       "owner_finish_band", "artifact_visual_inspected", "desktop_checked", "mobile_checked",
                       "blind_review", "independent_reviewer", "repeated_review"},
                      "evaluation de finition"));
  TRY_VOID(exact_keys(a["scale"], {"minimum", "maximum", "meaning"}, "echelle de finition"));
  TRY_VOID(exact_keys(a["axes"],
                      {"visual_coherence", "interaction_clarity", "desktop_finish", "mobile_finish",
                       "perceived_responsiveness"},
                      "axes de finition"));
  TRY_VOID(exact_keys(d["consequences"],
                      {"objective_score_modified", "scoreboard_quality_modified", "comparison_eligible",
                       "pareto_eligible", "scientific_eligible", "winner_declared", "delivery_authorized",
                       "publish_authorized"},
                      "consequences de finition"));
  TRY_VOID(exact_keys(d["security"],
                      {"source_result_stored", "raw_artifact_stored", "screenshot_stored", "code_stored",
                       "free_text_stored", "personal_path_stored", "credentials_read", "network_used",
                       "execution_started", "native_confirmation_recorded"},
                      "securite de finition"));
  TRY_VOID(exact_keys(d["integrity"], {"algorithm", "canonicalization", "scope", "digest", "kind",
                                       "provenance_authenticated"},
                      "integrite de finition"));

  // One shared error for every value mismatch, so the caller is not told which field was wrong.
  const Error misleading = err("Recu de finition Brightfold trompeur.");
  const Json* review_id = at(d, "/review_id");
  const Json* run_id = at(d, "/source_ref/run_id");
  const Json* task_id = at(d, "/source_ref/task_id");
  const Json* family = at(d, "/source_ref/task_family");
  // Task id and family must come as one of the two listed pairs; a repair id with the greenfield
  // family is rejected.
  const bool pair_ok = (is_text(task_id, "vorure-dizo-repair-v1") && is_text(family, "maintenance_browser_game")) ||
                       (is_text(task_id, "vorure-dizo-greenfield-v1") && is_text(family, "greenfield_browser_game"));
  // Checks fixed strings, the 30-character "bfsfr-" id, a non-zero timestamp, a "bfsr-" run id,
  // three hex digests, objective checks fixed at 51 of 51, and the fixed scale.
  if (!is_text(at(d, "/schema"), kReviewSchema) || !is_text(at(d, "/contract_version"), "2026-07-29") ||
      !review_id || !review_id->is_string() || review_id->get_ref<const std::string&>().size() != 30 ||
      !starts_with(review_id->get_ref<const std::string&>(), "bfsfr-") || !is_int(at(d, "/recorded_at_ms")) ||
      int_of(at(d, "/recorded_at_ms")) == 0 ||
      !is_text(at(d, "/source_ref/schema"), "veltrano.brightfold_stack_run_result.v1") || !run_id ||
      !run_id->is_string() || !starts_with(run_id->get_ref<const std::string&>(), "bfsr-") ||
      !is_hex64(at(d, "/source_ref/run_integrity_digest")) || !is_hex64(at(d, "/source_ref/plan_digest")) ||
      !is_hex64(at(d, "/source_ref/artifact_digest")) || !is_text(at(d, "/source_ref/benchmark_id"), "vorure-dizo-v1") ||
      !pair_ok || !is_int_eq(at(d, "/source_ref/objective_checks_passed"), 51) ||
      !is_int_eq(at(d, "/source_ref/objective_checks_total"), 51) ||
      !is_text(at(a, "/scope"), "owner_observed_artifact_finish_v1") || !is_text(at(a, "/reviewer_role"), "local_owner") ||
      !is_text(at(a, "/method"), "structured_non_blind_owner_review") || !is_int_eq(at(a, "/scale/minimum"), 0) ||
      !is_int_eq(at(a, "/scale/maximum"), 4) ||
      !is_text(at(a, "/scale/meaning"), "owner_observed_finish_not_objective_quality"))
    return misleading;
  // Re-adds the axes so the stored mean and band cannot disagree with the scores: axes summing to
  // 14 must carry 28 and "acceptable".
  uint64_t sum = 0;
  for (std::string_view axis : kAxes) {
    // The axes key set was already checked, so each name is present; is_int then rejects floats,
    // negatives and non-numbers.
    const Json* v = &a["axes"][std::string(axis)];
    if (!is_int(v) || int_of(v) > 4) return misleading;
    sum += int_of(v);
  }
  if (!is_int_eq(at(a, "/owner_finish_mean_tenths"), 2 * sum) || !is_text(at(a, "/owner_finish_band"), finish_band(sum)))
    return misleading;
  // Inspection flags must be true, and the blind, independent and repeated flags must be false.
  for (const char* k : {"/artifact_visual_inspected", "/desktop_checked", "/mobile_checked"})
    if (!is_bool(at(a, k), true)) return misleading;
  for (const char* k : {"/blind_review", "/independent_reviewer", "/repeated_review"})
    if (!is_bool(at(a, k), false)) return misleading;
  // Iterates over whatever keys are there; the earlier key check fixes which ones exist.
  for (auto it = d["consequences"].begin(); it != d["consequences"].end(); ++it)
    if (!is_bool(&it.value(), false)) return misleading;
  // Expects true exactly for native_confirmation_recorded and false for every other security key.
  for (auto it = d["security"].begin(); it != d["security"].end(); ++it)
    if (!is_bool(&it.value(), it.key() == "native_confirmation_recorded")) return misleading;
  // The integrity block must state the fixed algorithm, canonicalization, scope and kind, and must
  // say provenance is not authenticated.
  if (!is_text(at(d, "/integrity/algorithm"), "SHA-256") ||
      !is_text(at(d, "/integrity/canonicalization"), "recursive-key-sort-json-v1") ||
      !is_text(at(d, "/integrity/scope"), "canonical_document_without_integrity") ||
      !is_text(at(d, "/integrity/kind"), "integrity_digest_not_signature") ||
      !is_bool(at(d, "/integrity/provenance_authenticated"), false))
    return misleading;

  // The digest covers the document without its integrity member, so the member is removed from a
  // copy and numbers are normalised before hashing and comparing.
  const Json* digest = at(d, "/integrity/digest");
  if (!is_hex64(digest)) return err("Empreinte de finition absente.");
  Json copy = d;
  copy.erase("integrity");
  normalize_json_numbers_for_ipc(copy);
  // Compared as written, so a correct digest in upper case fails here even though is_hex64
  // accepted it.
  if (canonical_sha256(copy) != digest->get_ref<const std::string&>()) return err("Empreinte de finition incoherente.");
  return {};
}

// Validates before opening the dialog, so an invalid request never reaches the person; a missing
// or non-string plan label falls back to a generic phrase.
Result<Json> record_brightfold_stack_finish_review(AppHandle& app, const RecordBrightfoldFinishReviewRequest& request) {
  TRY_VOID(validate_request(request));
  const uint64_t tenths = mean_tenths(request.rubric);
  const Json* label = at(request.run_result, "/plan_ref/label");
  TRY_VOID(confirm_finish_review(app, label && label->is_string() ? label->get<std::string>() : "cet arrangement",
                                 tenths));
  // The moment of acceptance, read once the person has confirmed.
  return build_finish_review(request, now_ms());
}

// Acceptance rests only on the validator; after it passes, the claims copy review fields and
// restate the constant flags for the ledger.
Result<Json> finish_review_contract(const Json& review) {
  using namespace evidence_ledger;
  // The review's validator alone decides acceptance. The ledger keeps one
  // review per run by the claim `source_run_integrity_sha256`.
  TRY_VOID(validate_brightfold_finish_review(review));
  Json claims = Json::object();
  claims["artifact_digest"] = claim_copy(review, "/source_ref/artifact_digest");
  claims["benchmark_id"] = claim_copy(review, "/source_ref/benchmark_id");
  claims["blind_review"] = false;
  claims["comparison_eligible"] = false;
  claims["desktop_finish"] = claim_integer(review, "/assessment/axes/desktop_finish");
  claims["free_text_stored"] = false;
  claims["independent_reviewer"] = false;
  claims["interaction_clarity"] = claim_integer(review, "/assessment/axes/interaction_clarity");
  claims["mobile_finish"] = claim_integer(review, "/assessment/axes/mobile_finish");
  claims["objective_checks_passed"] = claim_integer(review, "/source_ref/objective_checks_passed");
  claims["objective_checks_total"] = claim_integer(review, "/source_ref/objective_checks_total");
  claims["objective_score_modified"] = false;
  claims["owner_finish_band"] = claim_copy(review, "/assessment/owner_finish_band");
  claims["owner_finish_mean_tenths"] = claim_integer(review, "/assessment/owner_finish_mean_tenths");
  claims["pareto_eligible"] = false;
  claims["perceived_responsiveness"] = claim_integer(review, "/assessment/axes/perceived_responsiveness");
  claims["plan_digest"] = claim_copy(review, "/source_ref/plan_digest");
  claims["raw_artifact_stored"] = false;
  claims["review_id"] = claim_copy(review, "review_id");
  claims["review_method"] = claim_copy(review, "/assessment/method");
  claims["review_scope"] = claim_copy(review, "/assessment/scope");
  claims["scientific_eligible"] = false;
  claims["scoreboard_quality_modified"] = false;
  claims["screenshot_stored"] = false;
  claims["source_run_id"] = claim_copy(review, "/source_ref/run_id");
  // This claim carries the run's integrity digest, which the ledger uses to keep a single review
  // per run.
  claims["source_run_integrity_sha256"] = claim_copy(review, "/source_ref/run_integrity_digest");
  claims["task_family"] = claim_copy(review, "/source_ref/task_family");
  claims["task_id"] = claim_copy(review, "/source_ref/task_id");
  claims["visual_coherence"] = claim_integer(review, "/assessment/axes/visual_coherence");
  claims["winner_declared"] = false;

  Json contract = Json::object();
  contract["actor"] = Json{{"id", "local_owner"}, {"kind", "human_operator"}};
  contract["claims"] = std::move(claims);
  contract["dorudevir_id"] = nullptr;
  // No execution or cost is recorded because the review only records an opinion and starts
  // nothing.
  contract["execution"] = Json{{"api_cost_eur", 0}, {"cost_status", "not_incurred"}, {"latency_ms", 0}, {"started", false}};
  contract["human_decision"] = Json{
      {"native_ui", true}, {"scope", "owner_observed_artifact_finish_v1"}, {"status", "structured_owner_finish_recorded"}};
  contract["proof_level"] = "structured_owner_finish_review";
  // Ties the ledger entry to this review's own sealed digest, already checked by the validator.
  contract["source_integrity_sha256"] = claim_copy(review, "/integrity/digest");
  contract["validation"] = Json{{"independent_run_verification", false}, {"source_contract_valid", true}};
  return contract;
}

}  // namespace brightfold_finish_review

// Registers the ledger's reduction under the event type and the async command, with the app handle
// injected and the request read from the "request" argument under the strict record rules.
void register_brightfold_finish_review_commands(Registry& r) {
  evidence_ledger::register_source_contract("brightfold_stack_finish_review_recorded",
                                            brightfold_finish_review::finish_review_contract);
  r.add(
      Mode::Async, "record_brightfold_stack_finish_review", {Injected::App},
      [](AppHandle& app, RecordBrightfoldFinishReviewRequest request) -> Result<Json> {
        return record_brightfold_stack_finish_review(app, request);
      },
      Arg<RecordBrightfoldFinishReviewRequest>{"request"});
}

}  // namespace torvane
