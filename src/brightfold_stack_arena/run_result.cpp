// What the person observed during a run (stopwatch, autonomy counters, cost
// readings, consent), the autonomy and cost sub-results computed from it, and
// the signed run result of an arrangement whose artifact passed every check.
#include <cmath>

#include "brightfold_stack_arena/brightfold_stack_arena.hpp"
#include "brightfold_stack_arena/stack_internal.hpp"
#include "lib/text.hpp"
#include "lib/util.hpp"

namespace torvane::brightfold_stack_arena {

namespace {

// Finite, not negative (negative zero counts as zero), at most `max`.
bool in_range(double v, double max) { return std::isfinite(v) && (v == 0.0 || v > 0.0) && v <= max; }

// An absent value passes through as absent. A present one must satisfy in_range for the given max
// and is rounded to four decimals, so 12.345678 becomes 12.3457.
Result<std::optional<double>> bounded_rounded(const std::optional<double>& value, std::string_view label,
                                              double max) {
  if (!value) return std::optional<double>{};
  if (!in_range(*value, max)) return err(std::string(label) + " invalide.");
  return std::optional<double>(round4(*value));
}

// Copies the member only when it is a JSON number; a string or a missing member becomes null in
// the output.
Json number_or_null(const Json& v, const char* key) {
  const Json* m = find(v, key);
  return m && m->is_number() ? *m : Json(nullptr);
}

// Empty for a missing or non-numeric member; an integer member is read as a double.
std::optional<double> number_of(const Json* v) {
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

// Zero for a missing member or one that is not a non-negative integer, so the run result always
// holds integer counts even when the evidence lacks them.
uint64_t count_or_zero(const Json& evidence, std::string_view pointer) {
  return non_negative_integer(at(evidence, pointer)).value_or(0);
}

}  // namespace

// The five plan members every run result and failure receipt copies.
Json plan_ref_of(const Json& plan) {
  Json ref = Json::object();
  ref["label"] = copy_at(plan, "/arrangement/label");
  ref["lane"] = copy_at(plan, "/arrangement/lane");
  ref["plan_digest"] = copy_at(plan, "/integrity/digest");
  ref["plan_id"] = copy_at(plan, "/plan_id");
  ref["target_runs"] = copy_at(plan, "/run_policy/target_runs");
  return ref;
}

// Consent must match exactly: the fixed scope string, and every allowing flag true. The three
// flags for subscription automation, network access and publishing must be false. A missing member
// fails is_bool just as a wrong value does.
Status validate_consent(const Json& consent) {
  if (!is_text(find(consent, "scope"), "guided_stack_artifact_import_v1") ||
      !is_bool(find(consent, "confirmed"), true) || !is_bool(find(consent, "folder_selected_by_user"), true) ||
      !is_bool(find(consent, "artifact_copy_allowed"), true) ||
      !is_bool(find(consent, "generated_code_execution_allowed"), true) ||
      !is_bool(find(consent, "hidden_holdout_allowed_after_artifact_freeze"), true) ||
      !is_bool(find(consent, "subscription_automation_allowed"), false) ||
      !is_bool(find(consent, "network_access_allowed"), false) || !is_bool(find(consent, "publish_allowed"), false))
    return err("Consentement du ring guide absent ou trop large.");
  return {};
}

// Same checks and rounding as bounded_rounded; used for the electricity tariff with a maximum of
// 10.
Result<std::optional<double>> safe_money(const std::optional<double>& value, std::string_view label, double max) {
  return bounded_rounded(value, label, max);
}

// Validates what the person observed and returns the normalized cost object that build_cost_result
// reads. Consent is checked first, then the stopwatch, the autonomy counters, the quota unit and
// readings, and finally the money and energy amounts. Each check returns its own error.
Result<Json> check_observations(const EvaluateBrightfoldStackArtifactRequest& request) {
  TRY_VOID(validate_consent(request.consent));
  const TimingObservation& t = request.timing;
  // The first test guarantees ended >= started, so the unsigned differences after it cannot wrap.
  // The span must lie between 1 second and 8 hours.
  if (t.ended_at_ms < t.started_at_ms || t.ended_at_ms - t.started_at_ms < 1000 ||
      t.ended_at_ms - t.started_at_ms > 28800000)
    return err("Chronometre Brightfold invalide.");
  const AutonomyObservation& a = request.autonomy;
  // Caps: 100 semantic interventions, 100 manual edits, 1000 permission clicks.
  if (a.semantic_interventions > 100 || a.manual_edits > 100 || a.permission_clicks > 1000)
    return err("Compteurs d'autonomie invalides.");
  const CostObservation& c = request.cost_observation;
  static const char* kUnits[] = {"messages", "requests", "unknown", "percent", "credits", "minutes"};
  bool unit_ok = false;
  for (const char* u : kUnits) unit_ok = unit_ok || c.quota_unit == u;
  if (!unit_ok) return err("Unite de quota invalide.");
  const Error quota = err("Observation de quota incoherente.");
  // Each reading, when present, must be finite, non-negative and at most 1e9.
  for (const auto& reading : {c.quota_before, c.quota_after})
    if (reading && !in_range(*reading, 1e9)) return quota;
  // Readings come in pairs, so the checks below may dereference quota_after whenever quota_before
  // is set. A reading under the unknown unit is rejected.
  if (c.quota_before.has_value() != c.quota_after.has_value()) return quota;
  if (c.quota_unit == "unknown" && c.quota_before) return quota;
  // Remaining quota may only fall. Before 80 and after 72.5 passes and later gives a delta of 7.5,
  // while after 81 fails.
  if (c.quota_before && *c.quota_after > *c.quota_before) return quota;
  TRY(auto api, bounded_rounded(c.api_overage_eur, "Depassement API", 10000.0));
  TRY(auto energy, bounded_rounded(c.local_energy_wh, "Energie locale", 1000000.0));
  TRY(auto tariff, safe_money(c.electricity_eur_per_kwh, "Tarif electrique", 10.0));
  // build_cost_result prices energy only from both values, Wh times the tariff per kWh, so the two
  // must be given together or not at all.
  if (energy.has_value() != tariff.has_value())
    return err("Energie et tarif electrique doivent etre fournis ensemble.");
  Json normalized = Json::object();
  normalized["api_overage_eur"] = json_or_null(api);
  normalized["electricity_eur_per_kwh"] = json_or_null(tariff);
  normalized["local_energy_wh"] = json_or_null(energy);
  normalized["quota_after"] = json_or_null(c.quota_after);
  normalized["quota_before"] = json_or_null(c.quota_before);
  // The readings are stored as given; only the delta is rounded to four decimals, and it is null
  // when no readings exist.
  normalized["quota_delta"] =
      c.quota_before ? Json(round4(*c.quota_before - *c.quota_after)) : Json(nullptr);
  normalized["quota_unit"] = c.quota_unit;
  return normalized;
}

// Index = 100 − 15 × semantic interventions − 25 × manual edits, floored at 0. For example, 2
// interventions and 1 edit give 100 − 55 = 45. 4 interventions and 2 edits give a penalty of 110
// and an index of 0. Permission clicks are recorded but never lower the index.
Json autonomy_result(const AutonomyObservation& o) {
  // Saturating: a huge declared count gives index 0, never a wrapped penalty.
  auto sat_mul = [](uint64_t x, uint64_t k) { return x > UINT64_MAX / k ? UINT64_MAX : x * k; };
  const uint64_t a = sat_mul(o.semantic_interventions, 15);
  const uint64_t b = sat_mul(o.manual_edits, 25);
  const uint64_t penalty = a > UINT64_MAX - b ? UINT64_MAX : a + b;
  Json r = Json::object();
  // Manual edits take precedence: one edit makes the run manually_assisted whatever the
  // intervention count. Only zero edits and zero interventions give hands_off_after_start.
  r["classification"] = o.manual_edits > 0             ? "manually_assisted"
                        : o.semantic_interventions > 0 ? "guided"
                                                       : "hands_off_after_start";
  r["exploratory_index"] = penalty <= 100 ? 100 - penalty : 0;
  r["index_policy"] = "100-minus-15-per-semantic-intervention-minus-25-per-manual-edit";
  r["manual_edits"] = o.manual_edits;
  r["permission_clicks"] = o.permission_clicks;
  r["permission_clicks_penalized"] = false;
  r["semantic_interventions"] = o.semantic_interventions;
  return r;
}

// Builds the cost sub-result from the plan's cost profile and the normalized observation. Energy
// cost is Wh / 1000 × tariff, so 500 Wh at 0.25 EUR per kWh gives 0.125. Known components add API
// overage, energy cost and per-run hardware amortization: 1.2 + 0.125 + 0.3 = 1.625. known stays
// null only when none of the three exists.
Json build_cost_result(const Json& plan, const Json& cost) {
  const Json* lane_value = at(plan, "/arrangement/lane");
  // A plan without a string lane is costed as hybrid, the lane that needs all three components to
  // count as complete.
  const std::string lane = lane_value && lane_value->is_string() ? lane_value->get<std::string>() : "hybrid";
  const auto hardware = number_of(at(plan, "/cost_profile/local_hardware_amortization_eur_per_run"));
  const auto api = number_of(find(cost, "api_overage_eur"));
  const auto energy = number_of(find(cost, "local_energy_wh"));
  const auto tariff = number_of(find(cost, "electricity_eur_per_kwh"));
  std::optional<double> energy_cost;
  if (energy && tariff) energy_cost = round4(*energy / 1000.0 * *tariff);
  std::optional<double> known;
  if (api || energy_cost || hardware) known = round4(api.value_or(0.0) + energy_cost.value_or(0.0) + hardware.value_or(0.0));

  bool complete = false;
  Json unknown = Json::array();
  // Completeness depends on the lane. local needs energy cost and hardware amortization,
  // subscription needs only the API overage, and hybrid needs all three. Each missing component
  // the lane needs is named in unknown_components.
  if (lane == "local") {
    complete = energy_cost && hardware;
    if (!energy_cost) unknown.push_back("local_energy");
    if (!hardware) unknown.push_back("hardware_amortization");
  } else if (lane == "subscription") {
    complete = api.has_value();
    if (!api) unknown.push_back("api_overage_or_subscription_quota_value");
  } else {
    if (!api) unknown.push_back("api_overage_or_subscription_quota_value");
    complete = api && energy_cost && hardware;
    if (!energy_cost) unknown.push_back("local_energy");
    if (!hardware) unknown.push_back("hardware_amortization");
  }

  Json r = Json::object();
  r["api_overage_eur"] = number_or_null(cost, "api_overage_eur");
  r["currency"] = "EUR";
  r["electricity_eur_per_kwh"] = number_or_null(cost, "electricity_eur_per_kwh");
  // hardware is set only when that plan member is a number, so dereferencing it here copies the
  // plan's stored value unchanged.
  r["hardware_amortization_eur_per_run"] =
      hardware ? *at(plan, "/cost_profile/local_hardware_amortization_eur_per_run") : Json(nullptr);
  r["known_marginal_components_eur"] = json_or_null(known);
  r["local_energy_cost_eur"] = json_or_null(energy_cost);
  r["local_energy_wh"] = number_or_null(cost, "local_energy_wh");
  r["marginal_cost_complete"] = complete;
  r["monthly_price_is_not_run_cost"] = true;
  // Copied for reference only; it never enters known_marginal_components_eur.
  r["monthly_subscription_eur"] = copy_at(plan, "/cost_profile/monthly_subscription_eur");
  const Json* unit = find(cost, "quota_unit");
  r["quota"] = Json{{"after", copy_at(cost, "/quota_after")},
                    {"before", copy_at(cost, "/quota_before")},
                    {"delta", copy_at(cost, "/quota_delta")},
                    {"unit", unit && unit->is_string() ? *unit : Json("unknown")}};
  r["unknown_components"] = unknown;
  r["unknown_cost_is_zero"] = false;
  return r;
}

// Hashes a seed of the entropy's SHA-256, the plan digest and the start time, so the raw entropy
// is never stored and equal inputs give equal ids. "bfsr-" plus 24 hash characters gives the 29
// characters validate_stack_run_result requires.
std::string stack_run_id(std::string_view entropy, const Json& plan, uint64_t started_at_ms) {
  Json seed = Json::object();
  seed["entropy_sha256"] = sha256_hex(entropy);
  seed["plan_digest"] = copy_at(plan, "/integrity/digest");
  seed["started_at_ms"] = started_at_ms;
  return "bfsr-" + canonical_sha256(seed).substr(0, 24);
}

// Turns the random hex text back into raw bytes, two hex digits at a time, and hands those bytes
// to stack_run_id. The loop bound drops an odd trailing digit. A throw from random_hex becomes an
// error rather than an exception.
Result<std::string> new_stack_run_id(const Json& plan, uint64_t started_at_ms) {
  std::string hex;
  try {
    hex = random_hex(16);
  } catch (const std::exception&) {
    return err("Entropie du run Brightfold indisponible.");
  }
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return stack_run_id(bytes, plan, started_at_ms);
}

// Assembles the signed result of a run whose artifact passed. Visible, hidden, static-duration and
// byte counts come from the evidence and fall back to 0 when absent. The result is signed, then
// validated exactly like a stored result.
Result<Json> build_run_result(const EvaluateBrightfoldStackArtifactRequest& request, const Json& normalized_cost,
                              const EvaluationEvidence& evidence, const std::string& run_id, uint64_t evaluation_ms) {
  const Json& plan = request.stack_plan;
  const TimingObservation& t = request.timing;
  Json d = Json::object();
  d["arrangement"] = copy_at(plan, "/arrangement");
  // bytes_total falls back to 0 when the evidence has no count, where the failure receipt writes
  // null.
  d["artifact"] = Json{{"bytes_total", count_or_zero(evidence, "/submission_bytes")},
                       {"digest", copy_at(evidence, "/submission_digest")},
                       {"files_total", 3},
                       {"raw_files_stored", false},
                       {"source_path_returned", false}};
  d["autonomy"] = autonomy_result(request.autonomy);
  d["benchmark"] = copy_at(plan, "/benchmark");
  d["contract_version"] = kContractVersion;
  d["cost"] = build_cost_result(plan, normalized_cost);
  d["plan_ref"] = plan_ref_of(plan);
  d["provenance"] = Json{{"arrangement_attribution", "user_declared"},
                         {"artifact_authorship_verified", false},
                         {"handoff_trace_retained", false},
                         {"independently_authenticated", false}};
  Json quality = Json::object();
  quality["hidden_holdout"] = Json{{"observations_returned", false},
                                   {"passed", count_or_zero(evidence, "/hidden/private_checks_passed")},
                                   {"total", count_or_zero(evidence, "/hidden/private_checks_total")}};
  // Fixed values: validate_stack_run_result accepts only 51 of 51 objective checks and 100
  // percent, so changing them here makes every result fail validation.
  quality["objective_checks_passed"] = 51;
  quality["objective_checks_total"] = 51;
  quality["objective_percent"] = 100;
  quality["static_checks"] =
      Json{{"duration_ms", count_or_zero(evidence, "/static_duration_ms")}, {"passed", 7}, {"total", 7}};
  quality["subjective_polish_scored"] = false;
  quality["visible_gameplay"] = Json{{"passed", count_or_zero(evidence, "/browser/checks_passed")},
                                     {"total", count_or_zero(evidence, "/browser/checks_total")},
                                     {"viewports", count_or_zero(evidence, "/browser/viewports_total")}};
  d["quality"] = quality;
  // A verified run is comparison eligible but always carries the two blockers single_task_result
  // and subjective_polish_not_scored. It never claims scientific eligibility or a winner.
  d["readiness"] = Json{{"blockers", Json::array({"single_task_result", "subjective_polish_not_scored"})},
                        {"comparison_eligible", true},
                        {"run_verified", true},
                        {"scientific_eligible", false},
                        {"winner_declared", false}};
  d["recorded_at_ms"] = now_ms();
  d["run_id"] = run_id;
  d["schema"] = kRunResultSchema;
  Json security = Json::object();
  security["artifact_frozen_before_hidden_suite_evaluation"] = true;
  security["credentials_read"] = false;
  security["evaluator_isolated"] = true;
  security["external_network_during_evaluation"] = false;
  security["folder_selected_by_user"] = true;
  security["hidden_suite_mounted_into_worker"] = false;
  security["personal_path_returned"] = false;
  security["raw_prompt_stored"] = false;
  security["raw_worker_output_stored"] = false;
  security["subscription_automation"] = false;
  security["temporary_workspace_removed"] = true;
  d["security"] = security;
  d["task"] = copy_at(plan, "/task");
  // Elapsed time is recomputed from the request timing and set to 0 when the end precedes the
  // start. The validator then rejects anything under 1000 ms.
  d["timing"] = Json{{"elapsed_ms", t.ended_at_ms >= t.started_at_ms ? t.ended_at_ms - t.started_at_ms : 0},
                     {"ended_at_ms", t.ended_at_ms},
                     {"evaluation_ms", evaluation_ms},
                     {"measurement_source", "veltrano_guided_stopwatch"},
                     {"started_at_ms", t.started_at_ms}};
  TRY_VOID(sign_document(d));
  TRY_VOID(validate_stack_run_result(d));
  return d;
}

// Checks a run result, fresh or stored. The task document comes first. One combined test then
// covers schema, version, run id shape, digests, the fixed 3 files and 51 of 51 objective checks,
// the provenance and readiness flags, and the elapsed bounds. The autonomy counters follow, then
// the integrity seal.
Status validate_stack_run_result(const Json& d) {
  const Json* task = find(d, "task");
  if (!task) return err("Tache du run Brightfold absente.");
  TRY_VOID(validate_task_document(*task));
  const Json* run_id = find(d, "run_id");
  const auto elapsed = non_negative_integer(at(d, "/timing/elapsed_ms"));
  // Compares the optional count with the wanted value, so a missing or non-integer member never
  // matches.
  auto count_is = [&d](const char* pointer, uint64_t want) { return non_negative_integer(at(d, pointer)) == want; };
  if (!is_text(find(d, "schema"), kRunResultSchema) || !is_text(find(d, "contract_version"), kContractVersion) ||
      !run_id || !run_id->is_string() || run_id->get_ref<const std::string&>().size() != 29 ||
      !starts_with(run_id->get_ref<const std::string&>(), "bfsr-") ||
      !is_hex64_any_case(at(d, "/plan_ref/plan_digest")) || !is_text(at(d, "/benchmark/id"), "vorure-dizo-v1") ||
      !count_is("/artifact/files_total", 3) || !is_hex64_any_case(at(d, "/artifact/digest")) ||
      !count_is("/quality/objective_checks_total", 51) || !count_is("/quality/objective_checks_passed", 51) ||
      !count_is("/quality/objective_percent", 100) || !is_bool(at(d, "/security/subscription_automation"), false) ||
      !is_text(at(d, "/provenance/arrangement_attribution"), "user_declared") ||
      !is_bool(at(d, "/provenance/artifact_authorship_verified"), false) ||
      !is_bool(at(d, "/provenance/handoff_trace_retained"), false) ||
      !is_bool(at(d, "/provenance/independently_authenticated"), false) ||
      !is_bool(at(d, "/security/artifact_frozen_before_hidden_suite_evaluation"), true) ||
      !is_bool(at(d, "/security/temporary_workspace_removed"), true) ||
      !is_bool(at(d, "/cost/unknown_cost_is_zero"), false) || !is_bool(at(d, "/readiness/comparison_eligible"), true) ||
      !is_bool(at(d, "/readiness/scientific_eligible"), false) || !is_bool(at(d, "/readiness/winner_declared"), false) ||
      !elapsed || *elapsed < 1000 || *elapsed > 28800000)
    return err("Recu Brightfold Stack Arena trompeur.");
  if (!non_negative_integer(at(d, "/autonomy/semantic_interventions")) ||
      !non_negative_integer(at(d, "/autonomy/manual_edits")) ||
      !non_negative_integer(at(d, "/autonomy/permission_clicks")))
    return err("Mesure d'autonomie absente.");
  TRY_VOID(verify_integrity(d, "du run Stack Arena"));
  return {};
}

}  // namespace torvane::brightfold_stack_arena
