// The signed receipt of an evaluation that stopped: which stage, why (fixed
// codes only), whether it counts against the arrangement, and the declared
// timing, autonomy and cost. No raw error text, output, content or path.
#include "brightfold_stack_arena/brightfold_stack_arena.hpp"
#include "brightfold_stack_arena/stack_internal.hpp"
#include "lib/text.hpp"
#include "lib/util.hpp"

namespace torvane::brightfold_stack_arena {

namespace {

// The two outcome statuses. build_failure_receipt picks one from FailureDescription::conclusive.
// The validator accepts reliability_denominator_eligible as true only with kConclusive.
constexpr const char* kConclusive = "conclusive_artifact_failure";
constexpr const char* kInconclusive = "inconclusive_evaluation_failure";

// One allowed combination of status, stage and reason code. A receipt whose outcome matches no row
// of kTriples fails validation.
struct Triple {
  const char* status;
  const char* stage;
  const char* reason;
};

// The closed list of failures a receipt may report. The stage alone does not fix the status:
// artifact_import and static_checks each appear once as conclusive and once as inconclusive, so
// the reason code decides. For example, static_checks with static_checks_failed is conclusive,
// while static_checks with static_evaluator_unavailable is not.
constexpr Triple kTriples[] = {
    {kInconclusive, "temporary_workspace", "temporary_workspace_unavailable"},
    {kInconclusive, "artifact_import", "artifact_folder_unreadable"},
    {kConclusive, "artifact_import", "artifact_folder_contract_invalid"},
    {kConclusive, "artifact_contract", "artifact_submission_contract_invalid"},
    {kInconclusive, "browser_preflight", "browser_preflight_unavailable"},
    {kConclusive, "static_checks", "static_checks_failed"},
    {kInconclusive, "static_checks", "static_evaluator_unavailable"},
    {kInconclusive, "visible_gameplay", "visible_evaluator_inconclusive"},
    {kInconclusive, "hidden_holdout", "hidden_evaluator_inconclusive"},
};

// Byte fragments that only raw data would bring into a receipt: error and
// tool-output members, a Windows profile path as JSON writes it, home and
// mount paths, a bearer token.
constexpr std::string_view kRawFragments[] = {
    "\"error\":", "\"stdout\":", "\"stderr\":", "C:\\\\Users\\\\", "/home/", "/mnt/", "Bearer ",
};

}  // namespace

// Exact, case-sensitive match of all three strings against the rows of kTriples. A known reason
// paired with the wrong stage or status returns false, such as artifact_folder_unreadable under
// kConclusive.
bool failure_contract_matches(std::string_view status, std::string_view stage, std::string_view reason) {
  for (const Triple& t : kTriples)
    if (status == t.status && stage == t.stage && reason == t.reason) return true;
  return false;
}

// Assembles the receipt from the request's plan, timing and autonomy counters plus the values the
// caller measured. It signs the receipt, then runs the same validator used on stored receipts. So
// a failure code outside kTriples, an elapsed time outside 1000 to 28800000 ms, or a plan whose
// digest fails is_hex64_any_case yields an error instead of a receipt.
Result<Json> build_failure_receipt(const EvaluateBrightfoldStackArtifactRequest& request, const std::string& run_id,
                                   uint64_t elapsed_ms, uint64_t evaluation_ms, const Json& normalized_cost,
                                   const std::optional<std::string>& submission_digest,
                                   const std::optional<uint64_t>& submission_bytes, const FailureDescription& failure) {
  const Json& plan = request.stack_plan;
  // The attempt id reuses the run id with its first "bfsr-" replaced by "bfsf-". Both prefixes are
  // five characters, so a 29-character run id keeps the 29 characters the validator demands. A run
  // id without "bfsr-" is copied unchanged and then fails the prefix check.
  std::string attempt_id = run_id;
  if (const auto at_prefix = attempt_id.find("bfsr-"); at_prefix != std::string::npos)
    attempt_id.replace(at_prefix, 5, "bfsf-");
  const char* status = failure.conclusive ? kConclusive : kInconclusive;
  Json d = Json::object();
  // Digest and byte count are null when the caller has none. The validator accepts null or an
  // is_hex64_any_case digest, and null or a byte count above zero.
  d["artifact"] = Json{{"bytes_total", json_or_null(submission_bytes)},
                       {"digest", json_or_null(submission_digest)},
                       {"expected_files_total", 3},
                       {"raw_files_stored", false},
                       {"source_path_returned", false}};
  d["attempt_id"] = attempt_id;
  d["autonomy"] = autonomy_result(request.autonomy);
  d["benchmark"] = copy_at(plan, "/benchmark");
  d["contract_version"] = kContractVersion;
  d["cost"] = build_cost_result(plan, normalized_cost);
  d["outcome"] = Json{{"conclusive", failure.conclusive},
                      {"raw_error_stored", false},
                      {"reason_code", failure.reason_code},
                      {"stage", failure.stage},
                      {"status", status}};
  d["plan_ref"] = plan_ref_of(plan);
  d["provenance"] = Json{{"arrangement_attribution", "user_declared"},
                         {"artifact_authorship_verified", false},
                         {"handoff_trace_retained", false},
                         {"independently_authenticated", false}};
  // Only reliability_denominator_eligible varies here: it mirrors failure.conclusive. The
  // validator rejects any receipt where it disagrees with the status string.
  d["readiness"] = Json{{"comparison_eligible", false},
                        {"reliability_denominator_eligible", failure.conclusive},
                        {"scientific_eligible", false},
                        {"winner_declared", false}};
  // Time at which the receipt is built, kept apart from the request's started and ended stopwatch
  // values under timing.
  d["recorded_at_ms"] = now_ms();
  d["schema"] = kFailureReceiptSchema;
  Json security = Json::object();
  security["credentials_read"] = false;
  security["external_network_during_evaluation"] = false;
  security["folder_selected_by_user"] = true;
  security["hidden_suite_mounted_into_worker"] = false;
  security["isolation_bypassed"] = false;
  security["native_execution_confirmed"] = true;
  security["personal_path_returned"] = false;
  security["raw_prompt_stored"] = false;
  security["raw_worker_output_stored"] = false;
  security["subscription_automation"] = false;
  security["temporary_workspace_removed"] = true;
  d["security"] = security;
  d["task"] = copy_at(plan, "/task");
  d["timing"] = Json{{"elapsed_ms", elapsed_ms},
                     {"ended_at_ms", request.timing.ended_at_ms},
                     {"evaluation_ms", evaluation_ms},
                     {"measurement_source", "veltrano_guided_stopwatch"},
                     {"started_at_ms", request.timing.started_at_ms}};
  // Signing must come first because the validator ends with verify_integrity, which needs the
  // integrity block that sign_document adds. sign_document also key-sorts the document.
  TRY_VOID(sign_document(d));
  TRY_VOID(validate_stack_failure_receipt(d));
  return d;
}

// Checks a receipt, fresh or stored, in this order. First the task document. Then one combined
// test of schema, version, id shape, fixed flags and timing bounds. Then the autonomy counters,
// then a scan of the serialized text for raw fragments, and finally the integrity seal. Each group
// returns its own error.
Status validate_stack_failure_receipt(const Json& d) {
  const Json* task = find(d, "task");
  if (!task) return err("Tache du recu Brightfold absente.");
  TRY_VOID(validate_task_document(*task));
  const Json* attempt = find(d, "attempt_id");
  const Json* status = at(d, "/outcome/status");
  const Json* stage = at(d, "/outcome/stage");
  const Json* reason = at(d, "/outcome/reason_code");
  // False if any of the three outcome members is missing or not a string; only then are the
  // strings looked up in kTriples.
  const bool triple_ok = status && stage && reason && status->is_string() && stage->is_string() &&
                         reason->is_string() &&
                         failure_contract_matches(status->get_ref<const std::string&>(),
                                                  stage->get_ref<const std::string&>(),
                                                  reason->get_ref<const std::string&>());
  // Conclusiveness comes from the status text, not from outcome/conclusive. So a receipt claiming
  // conclusive true under the inconclusive status fails the is_bool check below.
  const bool conclusive = is_text(status, kConclusive);
  const Json* digest = at(d, "/artifact/digest");
  const Json* bytes = at(d, "/artifact/bytes_total");
  const auto byte_count = non_negative_integer(bytes);
  const auto elapsed = non_negative_integer(at(d, "/timing/elapsed_ms"));
  // elapsed_ms must lie between 1000 ms (one second) and 28800000 ms (eight hours). bytes_total
  // may be null, but a present value must be a non-negative integer above zero, so 0 is rejected.
  if (!is_text(find(d, "schema"), kFailureReceiptSchema) || !is_text(find(d, "contract_version"), kContractVersion) ||
      !attempt || !attempt->is_string() || attempt->get_ref<const std::string&>().size() != 29 ||
      !starts_with(attempt->get_ref<const std::string&>(), "bfsf-") ||
      !is_hex64_any_case(at(d, "/plan_ref/plan_digest")) || !is_text(at(d, "/benchmark/id"), "vorure-dizo-v1") ||
      !triple_ok || !is_bool(at(d, "/outcome/conclusive"), conclusive) ||
      !is_bool(at(d, "/outcome/raw_error_stored"), false) ||
      non_negative_integer(at(d, "/artifact/expected_files_total")) != 3u || !digest ||
      !(digest->is_null() || is_hex64_any_case(digest)) || !bytes ||
      !(bytes->is_null() || (byte_count && *byte_count > 0)) ||
      !is_bool(at(d, "/artifact/source_path_returned"), false) || !is_bool(at(d, "/artifact/raw_files_stored"), false) ||
      !is_bool(at(d, "/security/native_execution_confirmed"), true) ||
      !is_bool(at(d, "/security/subscription_automation"), false) ||
      !is_bool(at(d, "/security/external_network_during_evaluation"), false) ||
      !is_bool(at(d, "/security/isolation_bypassed"), false) ||
      !is_bool(at(d, "/security/temporary_workspace_removed"), true) ||
      !is_text(at(d, "/provenance/arrangement_attribution"), "user_declared") ||
      !is_bool(at(d, "/provenance/artifact_authorship_verified"), false) ||
      !is_bool(at(d, "/cost/unknown_cost_is_zero"), false) || !is_bool(at(d, "/readiness/comparison_eligible"), false) ||
      !is_bool(at(d, "/readiness/reliability_denominator_eligible"), conclusive) ||
      !is_bool(at(d, "/readiness/scientific_eligible"), false) || !is_bool(at(d, "/readiness/winner_declared"), false) ||
      !elapsed || *elapsed < 1000 || *elapsed > 28800000)
    return err("Recu d'echec Brightfold Stack Arena trompeur.");
  if (!non_negative_integer(at(d, "/autonomy/semantic_interventions")) ||
      !non_negative_integer(at(d, "/autonomy/manual_edits")) ||
      !non_negative_integer(at(d, "/autonomy/permission_clicks")))
    return err("Mesure d'autonomie du recu d'echec absente.");
  // The whole document is serialized and searched, including copied labels, task and cost members.
  // A declared stack label containing "/home/" anywhere would therefore reject the receipt. A
  // throw from write_json becomes an error instead of escaping.
  std::string text;
  try {
    text = write_json(d);
  } catch (const std::exception&) {
    return err("Recu d'echec Brightfold non serialisable.");
  }
  for (std::string_view fragment : kRawFragments)
    if (text.find(fragment) != std::string::npos) return err("Le recu d'echec Brightfold contient une donnee brute.");
  TRY_VOID(verify_integrity(d, "du recu d'echec Stack Arena"));
  return {};
}

}  // namespace torvane::brightfold_stack_arena
