// The compass document, its lenses and its rebuilding validator. Pure: the
// only inputs are the scoreboard and the compile time.
#include <algorithm>
#include <cmath>
#include <limits>

#include "brightfold_stack_arena/brightfold_stack_arena.hpp"
#include "brightfold_stack_compass/brightfold_stack_compass.hpp"
#include "evidence_ledger/source_contract.hpp"
#include "lib/json_records.hpp"
#include "lib/registry.hpp"
#include "lib/util.hpp"

namespace torvane::brightfold_stack_compass {

namespace {

// In dominates, an arrangement with no integer /speed/median_ms is given this speed, so it can
// never be faster than another.
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
// Infinity is the cost given to a missing cost in dominates, and the starting value of the lo/hi
// range in build_compass.
constexpr double kInf = std::numeric_limits<double>::infinity();
// The reason every lens gives when fewer than two arrangements are eligible.
constexpr const char* kTwoRequired = "two_monthly_arrangements_required";

// Returns null both for a non-object value and for a missing key, so callers need only one null
// test.
const Json* find(const Json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

const Json* at(const Json& v, std::string_view pointer) { return json_pointer_get(v, pointer); }

std::optional<uint64_t> unsigned_at(const Json& v, std::string_view pointer) {
  const Json* m = at(v, pointer);
  if (!m) return std::nullopt;
  if (m->is_number_unsigned()) return m->get<uint64_t>();
  if (m->is_number_integer() && m->get<int64_t>() >= 0) return static_cast<uint64_t>(m->get<int64_t>());
  return std::nullopt;
}

// Unlike unsigned_at, any number kind is accepted and read as double, so 40 and 40.0 both count.
std::optional<double> number_at(const Json& v, std::string_view pointer) {
  const Json* m = at(v, pointer);
  if (!m || !m->is_number()) return std::nullopt;
  return m->get<double>();
}

// Only a literal boolean true counts; the string "true" or the number 1 read as false.
bool is_true(const Json& v, std::string_view pointer) {
  const Json* m = at(v, pointer);
  return m && m->is_boolean() && m->get<bool>();
}

bool is_text(const Json* v, std::string_view want) {
  return v && v->is_string() && v->get_ref<const std::string&>() == want;
}

bool is_bool(const Json* v, bool want) { return v && v->is_boolean() && v->get<bool>() == want; }

// The fallback is used only when the pointer finds nothing; a member present with value null is
// copied as null.
Json copy_or(const Json& v, std::string_view pointer, Json fallback) {
  const Json* m = at(v, pointer);
  return m ? *m : fallback;
}

// Arrangements without a string plan_digest are skipped by every lens and by the Pareto frontier.
const Json* digest_text(const Json& arrangement) {
  const Json* d = find(arrangement, "plan_digest");
  return d && d->is_string() ? d : nullptr;
}

// value is read at the lens's own pointer, so the same entry shape serves every lens; missing run
// and attempt counts read as 0.
Json lens_entry(const Json& a, std::string_view pointer) {
  Json e = Json::object();
  e["plan_digest"] = copy_or(a, "/plan_digest", nullptr);
  e["label"] = copy_or(a, "/label", nullptr);
  e["lane"] = copy_or(a, "/lane", nullptr);
  e["value"] = copy_or(a, pointer, nullptr);
  e["accepted_runs"] = copy_or(a, "/runs_recorded", 0);
  e["conclusive_attempts"] = copy_or(a, "/reliability/conclusive_attempts", 0);
  return e;
}

// One lens's axis label, metric label, JSON pointer into an arrangement, and whether lower values
// win.
struct LensRow {
  const char* axis;
  const char* metric;
  const char* pointer;
  bool minimize;
};

// An unavailable lens has the same keys as an available one except total_cost_claimed, with value
// null, tie false and no arrangements.
Json unavailable_lens(const LensRow& row, const char* reason) {
  Json l = Json::object();
  l["status"] = "unavailable";
  l["axis"] = row.axis;
  l["metric"] = row.metric;
  l["direction"] = row.minimize ? "minimize" : "maximize";
  l["value"] = nullptr;
  l["tie"] = false;
  l["arrangements"] = Json::array();
  l["reason"] = reason;
  return l;
}

// The listed entries: eligible arrangements whose digest is among the winners, scoreboard order.
Json winners_entries(const std::vector<const Json*>& eligible, const std::vector<std::string>& winners,
                     std::string_view pointer) {
  // The loop walks the eligible list, not the winners, so entries keep scoreboard order, and two
  // eligible arrangements with the same digest are both listed.
  Json entries = Json::array();
  for (const Json* a : eligible) {
    const Json* d = digest_text(*a);
    if (d && std::find(winners.begin(), winners.end(), d->get<std::string>()) != winners.end())
      entries.push_back(lens_entry(*a, pointer));
  }
  return entries;
}

// tie is true whenever more than one entry is listed; f64_lens passes number_family true and
// u64_lens false, which decides whether total_cost_claimed is written.
Json available_lens(const LensRow& row, Json value, Json entries, bool number_family) {
  Json l = Json::object();
  l["status"] = "available";
  l["axis"] = row.axis;
  l["metric"] = row.metric;
  l["direction"] = row.minimize ? "minimize" : "maximize";
  l["value"] = std::move(value);
  l["tie"] = entries.size() > 1;
  l["arrangements"] = std::move(entries);
  l["reason"] = nullptr;
  if (number_family) l["total_cost_claimed"] = false;
  return l;
}

// A decimal lens is available only when every eligible arrangement has a string digest and a
// number at the pointer; one gap makes the whole lens unavailable with missing_reason.
Json f64_lens(const std::vector<const Json*>& eligible, bool comparable, const LensRow& row,
              const char* missing_reason) {
  if (!comparable) return unavailable_lens(row, kTwoRequired);
  std::vector<std::pair<std::string, double>> pairs;
  for (const Json* a : eligible) {
    const Json* d = digest_text(*a);
    const auto v = number_at(*a, row.pointer);
    if (d && v) pairs.emplace_back(d->get<std::string>(), *v);
  }
  // Because comparable means at least two eligible arrangements, passing this test leaves pairs
  // with at least two elements, so pairs.front() below has a value.
  if (pairs.size() < eligible.size()) return unavailable_lens(row, missing_reason);
  double best = pairs.front().second;
  for (const auto& p : pairs) best = row.minimize ? std::min(best, p.second) : std::max(best, p.second);
  std::vector<std::string> winners;
  for (const auto& p : pairs)
    if (std::fabs(p.second - best) < 0.000001) winners.push_back(p.first);
  return available_lens(row, Json(best), winners_entries(eligible, winners, row.pointer), true);
}

// Unlike f64_lens, arrangements lacking a digest or an integer value are dropped rather than
// making the lens unavailable; eligibility already requires the speed and autonomy medians, so
// here only a missing digest drops one.
Json u64_lens(const std::vector<const Json*>& eligible, bool comparable, const LensRow& row) {
  if (!comparable) return unavailable_lens(row, kTwoRequired);
  std::vector<std::pair<std::string, uint64_t>> pairs;
  for (const Json* a : eligible) {
    const Json* d = digest_text(*a);
    const auto v = unsigned_at(*a, row.pointer);
    if (d && v) pairs.emplace_back(d->get<std::string>(), *v);
  }
  // Reached only when no eligible arrangement has both a string digest and an integer value at the
  // pointer.
  if (pairs.empty()) return unavailable_lens(row, "metric_missing");
  uint64_t best = pairs.front().second;
  for (const auto& p : pairs) best = row.minimize ? std::min(best, p.second) : std::max(best, p.second);
  std::vector<std::string> winners;
  for (const auto& p : pairs)
    if (p.second == best) winners.push_back(p.first);
  return available_lens(row, Json(best), winners_entries(eligible, winners, row.pointer), false);
}

// Starts from the unavailable shape and fills it in only when comparable, so both outcomes carry
// the same base keys.
Json pareto_lens(const std::vector<const Json*>& eligible, bool comparable) {
  Json l = Json::object();
  l["status"] = "unavailable";
  l["axis"] = "trade_off";
  l["metric"] = "monthly_pareto_frontier";
  l["direction"] = "non_dominated";
  l["plan_digests"] = Json::array();
  l["arrangements"] = Json::array();
  l["dimensions"] = Json::array();
  if (!comparable) {
    l["reason"] = kTwoRequired;
    return l;
  }
  // A cost dimension joins the comparison only if every eligible arrangement has it. Example:
  // three eligible, one with no monthly commitment, gives monthly false for all three.
  bool monthly = true, marginal = true;
  for (const Json* a : eligible) {
    monthly = monthly && number_at(*a, "/cost/monthly_subscription_eur");
    // Marginal cost also needs marginal_cost_complete to be literally true for each arrangement,
    // not just a median to be present.
    marginal = marginal && is_true(*a, "/cost/marginal_cost_complete") && number_at(*a, "/cost/median_marginal_eur");
  }
  std::vector<std::string> frontier;
  for (const Json* c : eligible) {
    const Json* d = digest_text(*c);
    if (!d) continue;
    bool dominated = false;
    for (const Json* other : eligible) {
      // An arrangement is not compared with itself or with any arrangement whose canonical JSON is
      // identical to its own.
      if (other == c || canonical_json(*other) == canonical_json(*c)) continue;
      if (dominates(*other, *c, monthly, marginal)) {
        dominated = true;
        break;
      }
    }
    // Kept on the frontier when no other eligible arrangement dominates it under the dimensions
    // chosen above.
    if (!dominated) frontier.push_back(d->get<std::string>());
  }
  // plan_digests comes out sorted with duplicates removed, while the arrangements list built from
  // it stays in scoreboard order.
  std::sort(frontier.begin(), frontier.end());
  frontier.erase(std::unique(frontier.begin(), frontier.end()), frontier.end());
  Json dimensions = Json::array({"wall_clock_speed", "autonomy", "observed_reliability"});
  if (monthly) dimensions.push_back("declared_monthly_commitment");
  if (marginal) dimensions.push_back("observed_marginal_cost");
  l["status"] = "available";
  l["plan_digests"] = Json(frontier);
  // Frontier entries show the median wall-clock time as their value.
  l["arrangements"] = winners_entries(eligible, frontier, "/speed/median_ms");
  l["dimensions"] = dimensions;
  // Matches the eligibility gate, which admits only arrangements whose objective median is exactly
  // the integer 100.
  l["quality_gate_percent"] = 100;
  l["monthly_cost_included"] = monthly;
  l["marginal_cost_included"] = marginal;
  l["reason"] = nullptr;
  return l;
}

// Excluded arrangements keep only their identity, their counts and the blocker codes that kept
// them out.
Json excluded_record(const Json& a, const std::vector<std::string>& blockers) {
  Json r = Json::object();
  r["plan_digest"] = copy_or(a, "/plan_digest", nullptr);
  r["label"] = copy_or(a, "/label", nullptr);
  r["accepted_runs"] = copy_or(a, "/runs_recorded", 0);
  r["conclusive_attempts"] = copy_or(a, "/reliability/conclusive_attempts", 0);
  r["blockers"] = Json(blockers);
  return r;
}

}  // namespace

// Every test adds its own code, so one arrangement can have several blockers. Example: fewer
// accepted runs and no stages gives five_accepted_runs_required then
// exact_worker_versions_missing, in that order.
std::vector<std::string> eligibility_blockers(const Json& a) {
  std::vector<std::string> out;
  if (!is_true(a, "/monthly_compass_ready")) out.push_back("five_accepted_runs_required");
  if (!is_true(a, "/reliability/reliability_monthly_ready")) out.push_back("five_conclusive_attempts_required");
  // The median must be the integer 100: 100.0 fails because unsigned_at rejects floats, and a
  // missing median compares unequal to 100.
  if (unsigned_at(a, "/quality/objective_median_percent") != uint64_t{100} ||
      !is_true(a, "/quality/all_accepted_runs_passed"))
    out.push_back("objective_quality_gate_not_met");
  // These three presence tests ensure every eligible arrangement has a value on the speed,
  // autonomy and reliability lenses.
  if (!unsigned_at(a, "/speed/median_ms")) out.push_back("wall_clock_median_missing");
  if (!unsigned_at(a, "/autonomy/median_index")) out.push_back("autonomy_median_missing");
  if (!number_at(a, "/reliability/observed_success_rate_percent")) out.push_back("observed_reliability_missing");
  const Json* stages = at(a, "/arrangement/stages");
  // An absent, non-array or empty stages list blocks the arrangement alike.
  if (!stages || !stages->is_array() || stages->empty()) out.push_back("exact_worker_versions_missing");
  return out;
}

// Copies each arrangement's evidence as stated; missing counts become 0, marginal_cost_complete
// becomes false and other missing members become null.
Json arrangement_evidence(const Json& a) {
  Json r = Json::object();
  r["plan_digest"] = copy_or(a, "/plan_digest", nullptr);
  r["label"] = copy_or(a, "/label", nullptr);
  r["lane"] = copy_or(a, "/lane", nullptr);
  r["arrangement"] = copy_or(a, "/arrangement", nullptr);
  r["accepted_runs"] = copy_or(a, "/runs_recorded", 0);
  r["conclusive_attempts"] = copy_or(a, "/reliability/conclusive_attempts", 0);
  r["inconclusive_attempts"] = copy_or(a, "/reliability/inconclusive_attempts", 0);
  r["objective_median_percent"] = copy_or(a, "/quality/objective_median_percent", nullptr);
  r["median_wall_clock_ms"] = copy_or(a, "/speed/median_ms", nullptr);
  r["median_autonomy_index"] = copy_or(a, "/autonomy/median_index", nullptr);
  r["observed_success_rate_percent"] = copy_or(a, "/reliability/observed_success_rate_percent", nullptr);
  r["declared_monthly_commitment_eur"] = copy_or(a, "/cost/monthly_subscription_eur", nullptr);
  r["marginal_cost_complete"] = copy_or(a, "/cost/marginal_cost_complete", false);
  r["median_observed_marginal_eur"] = copy_or(a, "/cost/median_marginal_eur", nullptr);
  return r;
}

// d dominates c when it is no worse on every included axis and strictly better on at least one.
// Lower speed and cost win, higher autonomy and reliability win. Example, costs excluded: speed
// 1000 against 1200 with equal autonomy and reliability gives true.
bool dominates(const Json& d, const Json& c, bool monthly_included, bool marginal_included) {
  auto speed = [](const Json& a) { return unsigned_at(a, "/speed/median_ms").value_or(kU64Max); };
  // Missing autonomy or reliability reads as 0 and missing speed as the largest value, so a gap
  // can never make an arrangement look better.
  auto autonomy = [](const Json& a) { return unsigned_at(a, "/autonomy/median_index").value_or(0); };
  auto reliability = [](const Json& a) {
    return number_at(a, "/reliability/observed_success_rate_percent").value_or(0.0);
  };
  bool no_worse = speed(d) <= speed(c) && autonomy(d) >= autonomy(c) && reliability(d) >= reliability(c);
  bool better = speed(d) < speed(c) || autonomy(d) > autonomy(c) || reliability(d) > reliability(c);
  // The cost axes join the test only when their flag is set; a missing cost then reads as
  // infinity, which loses to any stated amount.
  for (const auto& [included, pointer] : {std::pair{monthly_included, "/cost/monthly_subscription_eur"},
                                          std::pair{marginal_included, "/cost/median_marginal_eur"}}) {
    if (!included) continue;
    const double x = number_at(d, pointer).value_or(kInf), y = number_at(c, pointer).value_or(kInf);
    no_worse = no_worse && x <= y;
    better = better || x < y;
  }
  return no_worse && better;
}

// Pure: the same scoreboard and time always give the same document, which is what lets the
// validator rebuild and compare it.
Result<Json> build_compass(const Json& scoreboard, uint64_t compiled_at_ms) {
  // The scoreboard must validate before anything is read from it; the task test then keeps this
  // document to the greenfield task alone.
  TRY_VOID(brightfold_stack_arena::validate_stack_scoreboard(scoreboard));
  if (!is_text(at(scoreboard, "/task/id"), brightfold_stack_arena::kGreenfieldTaskId) ||
      !is_text(at(scoreboard, "/task/task_family"), "greenfield_browser_game"))
    return err("La Boussole v1 reste limitee a la piste greenfield; les pistes ne sont jamais fondues.");
  const Json* arrangements = find(scoreboard, "arrangements");
  if (!arrangements || !arrangements->is_array()) return err("Arrangements Brightfold absents.");

  std::vector<const Json*> eligible;
  Json eligible_records = Json::array(), excluded_records = Json::array();
  // Every arrangement lands in exactly one of the two lists; eligible holds pointers into the
  // scoreboard, used only within this call.
  for (const Json& a : *arrangements) {
    const auto blockers = eligibility_blockers(a);
    if (blockers.empty()) {
      eligible.push_back(&a);
      eligible_records.push_back(arrangement_evidence(a));
    } else {
      excluded_records.push_back(excluded_record(a, blockers));
    }
  }
  const size_t n = eligible.size();
  // With zero or one eligible arrangement every lens is unavailable and the status becomes
  // needs_two_monthly_arrangements.
  const bool comparable = n >= 2;

  Json lenses = Json::object();
  lenses["minimum_declared_monthly_commitment"] =
      f64_lens(eligible, comparable,
               {"fixed_commitment", "declared_monthly_subscription_eur", "/cost/monthly_subscription_eur", true},
               "unknown_declared_monthly_commitment");
  lenses["fastest_wall_clock"] =
      u64_lens(eligible, comparable, {"speed", "median_wall_clock_ms", "/speed/median_ms", true});
  lenses["highest_autonomy"] =
      u64_lens(eligible, comparable, {"autonomy", "median_autonomy_index", "/autonomy/median_index", false});
  lenses["highest_observed_reliability"] =
      f64_lens(eligible, comparable,
               {"reliability", "observed_success_rate_percent", "/reliability/observed_success_rate_percent", false},
               "observed_reliability_missing");
  lenses["pareto_shortlist"] = pareto_lens(eligible, comparable);

  // k counts eligible arrangements that state a numeric monthly commitment, and lo and hi track
  // their range.
  size_t k = 0;
  double lo = kInf, hi = -kInf;
  for (const Json* a : eligible)
    if (const auto m = number_at(*a, "/cost/monthly_subscription_eur")) {
      ++k;
      lo = std::min(lo, *m);
      hi = std::max(hi, *m);
    }
  // Example: commitments 0, 20 and 20 give k 3, lo 0 and hi 20, so a more expensive arrangement
  // exists; with k 0 the range is never set and the flag is false.
  const bool more_expensive = k > 0 && hi > lo;

  Json d = Json::object();
  d["schema"] = kCompassSchema;
  d["contract_version"] = brightfold_stack_arena::kContractVersion;
  d["compiled_at_ms"] = compiled_at_ms;
  d["source_ref"] = Json{{"schema", brightfold_stack_arena::kScoreboardSchema},
                         {"scoreboard_digest", copy_or(scoreboard, "/integrity/digest", nullptr)},
                         {"scoreboard_compiled_at_ms", copy_or(scoreboard, "/compiled_at_ms", nullptr)}};
  d["benchmark"] = copy_or(scoreboard, "/benchmark", nullptr);
  Json scope = Json::object();
  // Scope values are written as constants rather than copied from the scoreboard; the validator
  // checks benchmark_id and the task against the same literals.
  scope["benchmark_id"] = "vorure-dizo-v1";
  scope["task_id"] = brightfold_stack_arena::kGreenfieldTaskId;
  scope["task_family"] = "greenfield_browser_game";
  scope["challenge"] = "vorure_dizo_v1";
  scope["interpretation"] = "bounded_monthly_stack_compass";
  scope["valid_for_this_task_only"] = true;
  scope["exact_worker_versions_locked"] = true;
  scope["minimum_accepted_runs_per_arrangement"] = 5;
  scope["minimum_conclusive_attempts_per_arrangement"] = 5;
  d["scope"] = scope;
  d["status"] = comparable ? "monthly_compass_ready" : "needs_two_monthly_arrangements";
  Json readiness = Json::object();
  readiness["comparison_ready"] = comparable;
  readiness["eligible_arrangements"] = static_cast<uint64_t>(n);
  readiness["excluded_arrangements"] = static_cast<uint64_t>(excluded_records.size());
  readiness["minimum_eligible_arrangements"] = 2;
  readiness["objective_quality_is_entry_gate_not_hidden_weight"] = true;
  d["readiness"] = readiness;
  d["eligible_arrangements"] = eligible_records;
  d["excluded_arrangements"] = excluded_records;
  d["lenses"] = lenses;
  Json anti = Json::object();
  // True only when the lenses are comparable and every eligible arrangement, all of which passed
  // the quality gate, declares a monthly commitment.
  anti["lower_declared_commitment_passed_objective_gate"] = comparable && k == n;
  anti["more_expensive_arrangement_exists"] = more_expensive;
  // Needs at least two eligible arrangements with different declared commitments.
  anti["more_expensive_not_proven_necessary_for_objective_pass"] = comparable && more_expensive;
  // The listed claims are written false unconditionally.
  for (const char* key : {"overall_sufficiency_claimed", "reliability_equivalence_claimed",
                          "declared_monthly_commitment_is_total_cost", "unknown_cost_is_zero",
                          "subscription_purchase_recommended", "subscription_cancellation_recommended",
                          "local_always_better_claimed", "cloud_always_better_claimed"})
    anti[key] = false;
  d["anti_fomo"] = anti;
  Json claims = Json::object();
  claims["single_global_winner_declared"] = false;
  claims["scientific_superiority_claimed"] = false;
  claims["universal_model_quality_claimed"] = false;
  claims["arrangement_attribution"] = "user_declared";
  claims["artifact_authorship_verified"] = false;
  claims["exact_versions_required"] = true;
  claims["ties_preserved"] = true;
  claims["hidden_composite_score_used"] = false;
  claims["human_finish_review_used"] = false;
  claims["valid_for_task_family"] = "greenfield_browser_game";
  claims["published"] = false;
  d["claims"] = claims;
  Json security = Json::object();
  security["read_only_derivation"] = true;
  for (const char* key : {"execution_started", "network_used", "subscription_automation", "credential_read",
                          "raw_prompt_stored", "raw_worker_output_stored", "raw_artifact_stored",
                          "human_finish_review_read", "purchase_action_started"})
    security[key] = false;
  d["security"] = security;
  // The whole scoreboard is embedded so the validator can rebuild the document from its own
  // content.
  d["evidence"] = Json{{"scoreboard", scoreboard}};
  return d;
}

// Checks that the digest is 64 hex characters and that integrity is labelled as a digest, not an
// authenticated signature, then recomputes the hash of everything except integrity and compares
// the two texts.
Status verify_integrity(const Json& d) {
  const Json* digest = at(d, "/integrity/digest");
  bool hex = digest && digest->is_string() && digest->get_ref<const std::string&>().size() == 64;
  if (hex)
    for (unsigned char c : digest->get_ref<const std::string&>())
      hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
  if (!hex) return err("Empreinte de la Boussole absente.");
  if (!is_text(at(d, "/integrity/kind"), "integrity_digest_not_signature") ||
      !is_bool(at(d, "/integrity/provenance_authenticated"), false))
    return err("La Boussole ne doit pas presenter son empreinte comme une signature.");
  // erase below needs an object, so anything else is rejected before the copy is made.
  if (!d.is_object()) return err("Boussole Brightfold invalide.");
  Json copy = d;
  copy.erase("integrity");
  // Numbers are normalized before hashing, as both sides are in the validator's rebuild
  // comparison.
  normalize_json_numbers_for_ipc(copy);
  if (canonical_sha256(copy) != digest->get_ref<const std::string&>())
    return err("Empreinte de la Boussole incoherente.");
  return {};
}

// Checks fixed texts and false claims, the compile time, the embedded scoreboard and its
// reference, then rebuilds the whole document and finally verifies the integrity digest.
Status validate_brightfold_stack_compass(const Json& d) {
  const Json* status = find(d, "status");
  bool fixed = is_text(find(d, "schema"), kCompassSchema) &&
               is_text(find(d, "contract_version"), brightfold_stack_arena::kContractVersion) &&
               is_text(at(d, "/scope/benchmark_id"), "vorure-dizo-v1") &&
               is_text(at(d, "/scope/task_id"), brightfold_stack_arena::kGreenfieldTaskId) &&
               is_text(at(d, "/scope/task_family"), "greenfield_browser_game") &&
               (is_text(status, "needs_two_monthly_arrangements") || is_text(status, "monthly_compass_ready")) &&
               is_bool(at(d, "/security/read_only_derivation"), true);
  // Only these flags are checked one by one; every other member is covered by the rebuild
  // comparison below.
  for (const char* pointer :
       {"/claims/single_global_winner_declared", "/claims/scientific_superiority_claimed",
        "/claims/hidden_composite_score_used", "/claims/human_finish_review_used",
        "/anti_fomo/subscription_purchase_recommended", "/anti_fomo/subscription_cancellation_recommended",
        "/anti_fomo/overall_sufficiency_claimed", "/anti_fomo/reliability_equivalence_claimed",
        "/security/execution_started", "/security/network_used", "/security/raw_artifact_stored"})
    fixed = fixed && is_bool(at(d, pointer), false);
  if (!fixed) return err("Boussole Brightfold trompeuse.");
  const auto compiled_at = unsigned_at(d, "/compiled_at_ms");
  if (!compiled_at) return err("Date de compilation de la Boussole absente.");
  const Json* scoreboard = at(d, "/evidence/scoreboard");
  if (!scoreboard) return err("Tableau source de la Boussole absent.");
  TRY_VOID(brightfold_stack_arena::validate_stack_scoreboard(*scoreboard));
  const Json* ref = at(d, "/source_ref/scoreboard_digest");
  const Json* own = at(*scoreboard, "/integrity/digest");
  // The reference and the embedded scoreboard's own digest must be both absent, or both present
  // and canonically equal.
  if ((ref == nullptr) != (own == nullptr) || (ref && canonical_json(*ref) != canonical_json(*own)))
    return err("Reference du tableau source incoherente.");
  // Rebuilding with the document's own compile time means any edit to a lens, claim or the
  // embedded scoreboard makes the hashes differ.
  TRY(Json rebuilt, build_compass(*scoreboard, *compiled_at));
  if (!d.is_object()) return err("Boussole Brightfold invalide.");
  Json copy = d;
  copy.erase("integrity");
  normalize_json_numbers_for_ipc(copy);
  normalize_json_numbers_for_ipc(rebuilt);
  // Comparing hashes of canonical forms ignores key order but not values or number kinds.
  if (canonical_sha256(copy) != canonical_sha256(rebuilt))
    return err("Decision de la Boussole non deterministe ou alteree.");
  // The integrity digest is checked last, once the content is known to match the rebuild.
  return verify_integrity(d);
}

// Checks the request schema, builds and seals the document, sorts its keys, and validates the
// result before returning it, so a document that fails its own validator is never returned.
Result<Json> compile_brightfold_stack_compass(const CompileBrightfoldStackCompassRequest& request,
                                              uint64_t compiled_at_ms) {
  if (request.schema != kCompassRequestSchema) return err("Contrat de Boussole Brightfold invalide.");
  TRY(Json d, build_compass(request.scoreboard, compiled_at_ms));
  if (!d.is_object()) return err("Boussole Brightfold invalide.");
  TRY_VOID(seal_declared_integrity(d, "Boussole Brightfold invalide."));
  // Keys are sorted after sealing, and the validation below runs on the sorted form that is
  // returned.
  d = sorted_json(d);
  TRY_VOID(validate_brightfold_stack_compass(d));
  return d;
}

// Like scoreboard_contract, but the claims summarize the compass lenses and anti_fomo flags rather
// than run counts.
Result<Json> compass_contract(const Json& compass) {
  using namespace evidence_ledger;
  // The compass's rebuilding validator alone decides acceptance.
  TRY_VOID(validate_brightfold_stack_compass(compass));
  Json claims = Json::object();
  claims["arrangement_attribution"] = "user_declared";
  claims["artifact_authorship_verified"] = false;
  // Each lens's listed digests are read by lens name, one claim for each of the four axes.
  claims["autonomy_plan_digests"] = claim_lens_digests(compass, "highest_autonomy");
  claims["benchmark_id"] = claim_copy(compass, "/scope/benchmark_id");
  claims["eligible_arrangements"] = claim_integer(compass, "/readiness/eligible_arrangements");
  claims["exact_versions_required"] = true;
  claims["excluded_arrangements"] = claim_integer(compass, "/readiness/excluded_arrangements");
  claims["fastest_plan_digests"] = claim_lens_digests(compass, "fastest_wall_clock");
  claims["hidden_composite_score_used"] = false;
  claims["human_finish_review_used"] = false;
  claims["lower_declared_commitment_passed_objective_gate"] =
      claim_flag(compass, "/anti_fomo/lower_declared_commitment_passed_objective_gate");
  claims["minimum_commitment_plan_digests"] = claim_lens_digests(compass, "minimum_declared_monthly_commitment");
  claims["more_expensive_not_proven_necessary_for_objective_pass"] =
      claim_flag(compass, "/anti_fomo/more_expensive_not_proven_necessary_for_objective_pass");
  claims["overall_sufficiency_claimed"] = false;
  // A copy, but an absent shortlist reads as no digests rather than null.
  const Json* pareto = compass.is_object() ? json_pointer_get(compass, "/lenses/pareto_shortlist/plan_digests") : nullptr;
  // Without the shortlist member the claim is an empty array rather than null.
  claims["pareto_plan_digests"] = pareto ? *pareto : Json::array();
  claims["raw_artifact_stored"] = false;
  claims["raw_metrics_stored"] = false;
  claims["reliability_equivalence_claimed"] = false;
  claims["reliability_plan_digests"] = claim_lens_digests(compass, "highest_observed_reliability");
  claims["scientific_superiority_claimed"] = false;
  claims["source_scoreboard_sha256"] = claim_copy(compass, "/source_ref/scoreboard_digest");
  claims["status"] = claim_copy(compass, "status");
  claims["subscription_cancellation_recommended"] = false;
  claims["subscription_purchase_recommended"] = false;
  claims["task_family"] = claim_copy(compass, "/scope/task_family");
  claims["task_id"] = claim_copy(compass, "/scope/task_id");
  claims["ties_preserved"] = true;
  claims["winner_declared"] = false;

  Json contract = Json::object();
  contract["actor"] = Json{{"id", "brightfold_stack_compass"}, {"kind", "veltrano_component"}};
  contract["claims"] = std::move(claims);
  contract["dorudevir_id"] = nullptr;
  // A read-only derivation costs nothing and starts nothing.
  contract["execution"] = Json{{"api_cost_eur", 0}, {"cost_status", "not_incurred"}, {"latency_ms", 0}, {"started", false}};
  contract["human_decision"] = Json{{"status", "not_required_read_only_derivation"}};
  contract["proof_level"] = "bounded_multi_lens_stack_decision";
  contract["source_integrity_sha256"] = claim_copy(compass, "/integrity/digest");
  // Nothing is run again, so independent_run_verification stays false.
  contract["validation"] = Json{{"independent_run_verification", false}, {"source_contract_valid", true}};
  return contract;
}

}  // namespace torvane::brightfold_stack_compass

namespace torvane {

using brightfold_stack_compass::CompileBrightfoldStackCompassRequest;

// The compile time comes from now_ms at call time, so two compiles of the same scoreboard differ
// in compiled_at_ms and therefore in their digests.
void register_brightfold_stack_compass_commands(Registry& r) {
  evidence_ledger::register_source_contract("brightfold_stack_compass_compiled",
                                            brightfold_stack_compass::compass_contract);
  // The handle is not used: the compass reads nothing but its argument.
  r.add(
      Mode::Sync, "compile_brightfold_stack_compass", {Injected::App},
      [](AppHandle&, CompileBrightfoldStackCompassRequest request) -> Result<Json> {
        return brightfold_stack_compass::compile_brightfold_stack_compass(request, now_ms());
      },
      Arg<CompileBrightfoldStackCompassRequest>{"request"});
}

}  // namespace torvane
