// The multi-run scoreboard: the signed run results and failure receipts of
// one task, re-validated, grouped by the plan they cite and reduced to one
// summary per arrangement (raw medians, reliability over conclusive attempts
// only, readiness flags, a frontier and the cheapest sufficient
// subscription). Pure: nothing is run, read or written.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>

#include "brightfold_stack_arena/brightfold_stack_arena.hpp"
#include "brightfold_stack_arena/stack_internal.hpp"
#include "lib/util.hpp"

namespace torvane::brightfold_stack_arena {

namespace {

// Builds and checks the scoreboard document from a flat list of attempts. compile_scoreboard
// validates each attempt, requires one shared task and unique ids, buckets attempts by plan digest
// and hands each bucket to aggregate_attempts, which cross-checks it and fills one summary. The
// summaries then feed an eligibility filter, a pairwise dominates test for the frontier and a scan
// for the cheapest fully passing arrangement. The assembled document is signed and then passed
// through validate_stack_scoreboard, which recomputes the count identities and fixed claims before
// verifying integrity.
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Yields nothing when the pointer misses or the member is not a JSON number, so each caller picks
// its own default.
std::optional<double> number_at(const Json& v, std::string_view pointer) {
  const Json* m = at(v, pointer);
  if (!m || !m->is_number()) return std::nullopt;
  return m->get<double>();
}

// Falls back when the member is absent or is not a non-negative integer as judged by
// non_negative_integer.
uint64_t u64_or(const Json& v, std::string_view pointer, uint64_t fallback) {
  return non_negative_integer(at(v, pointer)).value_or(fallback);
}

// Clamps at the uint64_t maximum instead of wrapping, so a saturated sum is never smaller than
// either input.
uint64_t sat_add(uint64_t a, uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }

// Equal as JSON values, or absent in both.
bool same_or_both_absent(const Json* a, const Json* b) {
  if (!a || !b) return !a && !b;
  return same_value(*a, *b);
}

// Any attempt whose schema is not the run result text is treated as a receipt here;
// compile_scoreboard has already rejected attempts with other schemas.
bool is_run_result(const Json& attempt) { return is_text(find(attempt, "schema"), kRunResultSchema); }

// Takes the vector by reference because median_u64 sorts it in place; the empty check keeps
// median_u64 from indexing an empty vector.
Json u64_median_or_null(std::vector<uint64_t>& values) {
  return values.empty() ? Json(nullptr) : Json(median_u64(values));
}

// The byte order of two labels; anything but a string is the empty text.
std::string_view label_bytes(const Json& summary) {
  const Json* label = find(summary, "label");
  return label && label->is_string() ? std::string_view(label->get_ref<const std::string&>()) : std::string_view();
}

// Arrangement identity of a summary with runs: the stored arrangement must be
// what the plan compiler would have written for its label and stages.
bool arrangement_identity_holds(const Json& summary) {
  const Json* a = find(summary, "arrangement");
  if (!a || !a->is_object()) return false;
  const Json* label = find(*a, "label");
  // The label must pass safe_text with a length between 2 and 96.
  if (!label || !label->is_string() || !safe_text(label->get_ref<const std::string&>(), 2, 96, "Nom de la stack").ok())
    return false;
  const Json* stages = find(*a, "stages");
  // One to five stages, each with four string fields; any other shape fails the identity.
  if (!stages || !stages->is_array() || stages->empty() || stages->size() > 5) return false;
  std::vector<StackStageInput> inputs;
  for (const Json& s : *stages) {
    const Json *role = find(s, "role"), *provider = find(s, "provider"), *identity = find(s, "identity"),
               *version = find(s, "version");
    if (!role || !role->is_string() || !provider || !provider->is_string() || !identity || !identity->is_string() ||
        !version || !version->is_string())
      return false;
    inputs.push_back({role->get<std::string>(), provider->get<std::string>(), identity->get<std::string>(),
                      version->get<std::string>()});
  }
  // A stored arrangement whose stages are valid but not already in normalized form still fails at
  // the final comparison.
  auto normalized = normalized_stages(inputs);
  if (!normalized.ok()) return false;
  // The summary's own label and lane come from the plan reference, so these checks tie that
  // reference to the arrangement the runs recorded.
  if (!same_or_both_absent(label, find(summary, "label"))) return false;
  const Json* lane = find(*a, "lane");
  if (!same_or_both_absent(lane, find(summary, "lane"))) return false;
  // The lane must be present, a string, and equal to derived_lane of the normalized stages.
  if (!lane || !lane->is_string() || lane->get_ref<const std::string&>() != derived_lane(normalized.value()))
    return false;
  return same_value(*stages, normalized.value());
}

}  // namespace

// Sorts the caller's vector in place and needs it non-empty, since a count of 0 would index n / 2
// - 1. An even count averages the two middles with integer division: {10, 4, 7, 9} sorts to {4, 7,
// 9, 10} and gives (7 + 9) / 2 = 8; {4, 5} gives 4.
uint64_t median_u64(std::vector<uint64_t>& values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  if (n % 2 == 1) return values[n / 2];
  return sat_add(values[n / 2 - 1], values[n / 2]) / 2;
}

// Same in-place sort and non-empty precondition as median_u64; the result is passed through round4
// before returning.
double median_f64(std::vector<double>& values) {
  std::sort(values.begin(), values.end(), [](double a, double b) {
    // IEEE 754 total order: negative zero before zero, NaNs at the ends.
    auto key = [](double x) {
      // Negative values get their magnitude bits flipped so a larger magnitude sorts earlier.
      // Example: -0.0 has bits INT64_MIN, which maps to -1 and so sorts just before +0.0, whose
      // key is 0.
      int64_t bits;
      std::memcpy(&bits, &x, sizeof bits);
      return bits < 0 ? bits ^ std::numeric_limits<int64_t>::max() : bits;
    };
    return key(a) < key(b);
  });
  const size_t n = values.size();
  const double m = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
  return round4(m);
}

// Pareto dominance: a must be no worse than b on every dimension and strictly better on at least
// one. Missing values count as the worst possible (quality 0, time and help at the uint64_t
// maximum, cost infinite). Example: a at 100 percent, 500 ms and 0 help against b at 100 percent,
// 800 ms and 0 help dominates b, unless cost is included and a's subscription is higher.
bool dominates(const Json& a, const Json& b, bool cost_included) {
  auto quality = [](const Json& s) { return u64_or(s, "/quality/objective_median_percent", 0); };
  auto speed = [](const Json& s) { return u64_or(s, "/speed/median_ms", kU64Max); };
  // Human help is the saturated sum of the two median counts; if either is missing it becomes the
  // maximum.
  auto help = [](const Json& s) {
    const auto semantic = non_negative_integer(at(s, "/autonomy/median_semantic_interventions"));
    const auto manual = non_negative_integer(at(s, "/autonomy/median_manual_edits"));
    return semantic && manual ? sat_add(*semantic, *manual) : kU64Max;
  };
  auto cost = [](const Json& s, const char* pointer) { return number_at(s, pointer).value_or(kInf); };
  const uint64_t qa = quality(a), qb = quality(b), sa = speed(a), sb = speed(b), ha = help(a), hb = help(b);
  bool no_worse = qa >= qb && sa <= sb && ha <= hb;
  bool better = qa > qb || sa < sb || ha < hb;
  // The cost dimensions join only when compile_scoreboard has found both costs declared on every
  // eligible summary.
  if (cost_included) {
    const double ma = cost(a, "/cost/monthly_subscription_eur"), mb = cost(b, "/cost/monthly_subscription_eur");
    const double ca = cost(a, "/cost/median_marginal_eur"), cb = cost(b, "/cost/median_marginal_eur");
    no_worse = no_worse && ma <= mb && ca <= cb;
    better = better || ma < mb || ca < cb;
  }
  return no_worse && better;
}

// Needs a non-empty group, since front() is read. The first attempt fixes the label, lane, target,
// task and monthly subscription that every other attempt, runs and receipts alike, must match;
// only run results contribute metrics, while receipts only feed the reliability counts.
Result<Json> aggregate_attempts(const std::string& plan_digest, const std::vector<Json>& attempts) {
  const Json& first = attempts.front();
  const Json* label = at(first, "/plan_ref/label");
  const Json* lane = at(first, "/plan_ref/lane");
  const Json* target = at(first, "/plan_ref/target_runs");
  const Json* task = find(first, "task");
  const auto monthly = number_at(first, "/cost/monthly_subscription_eur");
  const Json* unit_value = at(first, "/cost/quota/unit");
  // The quota unit comes from the first attempt even when it is a receipt; "unknown" later
  // suppresses the quota median.
  const std::string quota_unit = unit_value && unit_value->is_string() ? unit_value->get<std::string>() : "unknown";
  const Json* arrangement = nullptr;
  // The reference arrangement is that of the first run result; it stays null when the group holds
  // only receipts.
  for (const Json& a : attempts)
    if (is_run_result(a)) {
      arrangement = find(a, "arrangement");
      break;
    }

  uint64_t runs = 0, receipts = 0, conclusive = 0;
  std::vector<uint64_t> elapsed, objective, index, semantic, manual;
  std::vector<double> marginal, quota;
  bool marginal_incomplete = false;
  for (const Json& a : attempts) {
    const Json* digest = at(a, "/plan_ref/plan_digest");
    const Json* own_task = find(a, "task");
    const auto own_monthly = number_at(a, "/cost/monthly_subscription_eur");
    // Absence must match as well, so an attempt that omits a label declared by the first one is
    // rejected, as is a different monthly amount.
    if (!is_text(digest, plan_digest) || !same_or_both_absent(at(a, "/plan_ref/label"), label) ||
        !same_or_both_absent(at(a, "/plan_ref/lane"), lane) ||
        !same_or_both_absent(at(a, "/plan_ref/target_runs"), target) || !own_task || !task ||
        !same_value(*own_task, *task) || own_monthly.has_value() != monthly.has_value() ||
        (monthly && *own_monthly != *monthly))
      return err("Tentatives d'une meme stack incoherentes.");
    if (!is_run_result(a)) {
      ++receipts;
      // Only receipts whose outcome status is conclusive_artifact_failure count against the
      // success rate; every other receipt is inconclusive.
      if (is_text(at(a, "/outcome/status"), "conclusive_artifact_failure")) ++conclusive;
      continue;
    }
    const Json* own_arrangement = find(a, "arrangement");
    if (!own_arrangement || !arrangement || !same_value(*own_arrangement, *arrangement))
      return err("Versions d'une meme stack incoherentes.");
    ++runs;
    // A missing metric enters as 0 rather than being skipped, so each metric vector holds exactly
    // one entry per run.
    elapsed.push_back(u64_or(a, "/timing/elapsed_ms", 0));
    objective.push_back(u64_or(a, "/quality/objective_percent", 0));
    index.push_back(u64_or(a, "/autonomy/exploratory_index", 0));
    semantic.push_back(u64_or(a, "/autonomy/semantic_interventions", 0));
    manual.push_back(u64_or(a, "/autonomy/manual_edits", 0));
    // A single run without a complete marginal cost makes the whole group's marginal median null.
    if (is_bool(at(a, "/cost/marginal_cost_complete"), true))
      marginal.push_back(number_at(a, "/cost/known_marginal_components_eur").value_or(0.0));
    else
      marginal_incomplete = true;
    const auto delta = number_at(a, "/cost/quota/delta");
    // A delta counts only when its unit matches the reference unit; the median is produced later
    // only if every run supplied one.
    if (is_text(at(a, "/cost/quota/unit"), quota_unit) && delta) quota.push_back(*delta);
  }
  // Cannot underflow, because conclusive is only incremented together with receipts.
  const uint64_t inconclusive = receipts - conclusive;
  // Example: 3 runs with 1 conclusive and 2 inconclusive receipts give 4 conclusive attempts and a
  // rate of round(3 / 4 * 1000) / 10 = 75.0 percent; 2 runs out of 3 conclusive attempts give
  // 66.7.
  const uint64_t conclusive_attempts = runs + conclusive;

  Json s = Json::object();
  s["plan_digest"] = plan_digest;
  s["label"] = label ? *label : Json(nullptr);
  s["lane"] = lane ? *lane : Json(nullptr);
  s["arrangement"] = arrangement ? *arrangement : Json(nullptr);
  s["task"] = *task;
  s["attempts_recorded"] = static_cast<uint64_t>(attempts.size());
  s["runs_recorded"] = runs;
  s["failure_receipts_recorded"] = receipts;
  // Defaults to 3 when the plan reference omits the target or it is not a non-negative integer.
  s["target_runs"] = non_negative_integer(target).value_or(3);
  // These flags count accepted runs only (3 for arcade, 5 for the monthly compass); the
  // reliability flags below count conclusive attempts instead.
  s["arcade_ready"] = runs >= 3;
  s["monthly_compass_ready"] = runs >= 5;
  const Json objective_median = u64_median_or_null(objective);
  s["quality"] = Json{{"objective_median_percent", objective_median},
                      {"all_accepted_runs_passed", runs > 0 && objective_median == Json(uint64_t{100})}};
  Json speed = Json{{"median_ms", nullptr}, {"min_ms", nullptr}, {"max_ms", nullptr}, {"spread_ms", nullptr}};
  if (!elapsed.empty()) {
    const uint64_t lo = *std::min_element(elapsed.begin(), elapsed.end());
    const uint64_t hi = *std::max_element(elapsed.begin(), elapsed.end());
    // Spread is max minus min, e.g. runs of 400, 700 and 1000 ms give a spread of 600.
    speed = Json{{"median_ms", median_u64(elapsed)}, {"min_ms", lo}, {"max_ms", hi}, {"spread_ms", hi - lo}};
  }
  s["speed"] = speed;
  s["autonomy"] = Json{{"median_index", u64_median_or_null(index)},
                       {"median_semantic_interventions", u64_median_or_null(semantic)},
                       {"median_manual_edits", u64_median_or_null(manual)}};
  // Requiring at least one run means marginal is non-empty whenever median_f64 is called on it.
  const bool marginal_complete = runs > 0 && !marginal_incomplete;
  Json cost = Json::object();
  cost["monthly_subscription_eur"] = json_or_null(monthly);
  cost["marginal_cost_complete"] = marginal_complete;
  cost["median_marginal_eur"] = marginal_complete ? Json(median_f64(marginal)) : Json(nullptr);
  cost["quota_unit"] = quota_unit;
  // quota.size() == runs is both the completeness test and the non-empty guard for median_f64.
  cost["median_quota_delta"] =
      runs > 0 && quota.size() == runs && quota_unit != "unknown" ? Json(median_f64(quota)) : Json(nullptr);
  cost["unknown_cost_is_zero"] = false;
  s["cost"] = cost;
  Json reliability = Json::object();
  reliability["accepted_runs"] = runs;
  reliability["conclusive_failed_runs"] = conclusive;
  reliability["conclusive_attempts"] = conclusive_attempts;
  reliability["inconclusive_attempts"] = inconclusive;
  // Null rather than 0 when nothing conclusive exists, so a group of only inconclusive receipts
  // reports no rate.
  reliability["observed_success_rate_percent"] =
      conclusive_attempts == 0
          ? Json(nullptr)
          : Json(std::round(static_cast<double>(runs) / static_cast<double>(conclusive_attempts) * 1000.0) / 10.0);
  reliability["reliability_arcade_ready"] = conclusive_attempts >= 3;
  reliability["reliability_monthly_ready"] = conclusive_attempts >= 5;
  reliability["failure_receipts_supported"] = true;
  reliability["inconclusive_excluded_from_rate"] = true;
  s["reliability"] = reliability;
  return s;
}

Result<Json> compile_scoreboard(const std::vector<Json>& attempts) {
  // Between 1 and 100 attempts. The single id set spans run_id and attempt_id, so a run and a
  // receipt sharing an id are rejected as duplicates.
  if (attempts.empty() || attempts.size() > 100) return err("Le ring doit contenir entre 1 et 100 tentatives.");
  std::set<std::string> ids;
  // std::map iterates keys in byte order, giving the summaries a deterministic order before the
  // label sort.
  std::map<std::string, std::vector<Json>> groups;  // byte order of the digest
  const Json* first_task = nullptr;
  for (const Json& attempt : attempts) {
    const bool run = is_run_result(attempt);
    if (!run && !is_text(find(attempt, "schema"), kFailureReceiptSchema))
      return err("Type de tentative Brightfold inconnu.");
    // Each attempt is validated against its own schema before any of its fields is relied on
    // below.
    TRY_VOID(run ? validate_stack_run_result(attempt) : validate_stack_failure_receipt(attempt));
    const Json* id = find(attempt, run ? "run_id" : "attempt_id");
    if (!id || !id->is_string()) return err("Identifiant de tentative absent.");
    if (!ids.insert(id->get<std::string>()).second) return err("Tentative Brightfold dupliquee.");
    const Json* task = find(attempt, "task");
    if (!task) return err("Tache de tentative Brightfold absente.");
    TRY_VOID(validate_task_document(*task));
    // Every attempt must carry a task equal to the first one; mixing tasks is rejected rather than
    // aggregated.
    if (!first_task)
      first_task = task;
    else if (!same_value(*task, *first_task))
      return err("Les pistes greenfield et maintenance exigent des tableaux separes.");
    const Json* digest = at(attempt, "/plan_ref/plan_digest");
    if (!digest || !digest->is_string()) return err("Empreinte de stack absente.");
    groups[digest->get<std::string>()].push_back(attempt);
  }

  std::vector<Json> summaries;
  for (const auto& [digest, group] : groups) {
    // A single incoherent group aborts the whole compilation.
    TRY(Json summary, aggregate_attempts(digest, group));
    summaries.push_back(std::move(summary));
  }
  // stable_sort keeps digest order among equal labels, so the output order is reproducible.
  std::stable_sort(summaries.begin(), summaries.end(),
                   [](const Json& a, const Json& b) { return label_bytes(a) < label_bytes(b); });

  // eligible holds pointers into summaries, so summaries must not be resized or reordered after
  // this point.
  std::vector<const Json*> eligible;
  for (const Json& s : summaries)
    if (is_bool(find(s, "arcade_ready"), true)) eligible.push_back(&s);
  // Costs enter only with at least two eligible summaries and only if each declares a monthly
  // subscription and a complete marginal cost; otherwise the frontier uses the three non-cost
  // dimensions.
  bool cost_included = eligible.size() >= 2;
  for (const Json* s : eligible)
    cost_included = cost_included && number_at(*s, "/cost/monthly_subscription_eur") &&
                    is_bool(at(*s, "/cost/marginal_cost_complete"), true);
  Json frontier = Json::array();
  // A summary stays on the frontier unless another eligible summary dominates it; no eligible
  // summaries give an empty frontier, and a single one is its own frontier.
  for (const Json* b : eligible) {
    bool dominated = false;
    for (const Json* a : eligible) {
      if (a == b || same_value(*a, *b)) continue;
      if (dominates(*a, *b, cost_included)) {
        dominated = true;
        break;
      }
    }
    if (!dominated) frontier.push_back(*find(*b, "plan_digest"));
  }
  Json dimensions = Json::array({"objective_quality", "wall_clock_speed", "human_help"});
  if (cost_included) {
    dimensions.push_back("monthly_subscription");
    dimensions.push_back("observed_marginal_cost");
  }

  const Json* chosen = nullptr;
  double chosen_monthly = 0.0;
  // Scanned in label order; a candidate replaces the current choice only when strictly cheaper, or
  // when it is -0.0 against a chosen +0.0.
  for (const Json* s : eligible) {
    const auto monthly = number_at(*s, "/cost/monthly_subscription_eur");
    // Sufficient means a median objective of exactly 100, a median of exactly 0 manual edits and a
    // declared monthly amount.
    if (non_negative_integer(at(*s, "/quality/objective_median_percent")) != uint64_t{100} ||
        non_negative_integer(at(*s, "/autonomy/median_manual_edits")) != uint64_t{0} || !monthly)
      continue;
    // Strictly smaller in IEEE total order, so the first of equals stays.
    if (!chosen || std::isless(*monthly, chosen_monthly) ||
        (*monthly == 0.0 && chosen_monthly == 0.0 && std::signbit(*monthly) && !std::signbit(chosen_monthly))) {
      chosen = s;
      chosen_monthly = *monthly;
    }
  }
  // Stays null when no eligible arrangement qualifies.
  Json minimal = nullptr;
  if (chosen) {
    minimal = Json::object();
    minimal["plan_digest"] = copy_at(*chosen, "/plan_digest");
    minimal["label"] = copy_at(*chosen, "/label");
    minimal["monthly_subscription_eur"] = copy_at(*chosen, "/cost/monthly_subscription_eur");
    minimal["claim"] = "smallest_declared_subscription_commitment_among_sufficient_arcade_runs";
    minimal["total_cost_claimed"] = false;
  }

  uint64_t runs_total = 0, receipts_total = 0, conclusive_total = 0, inconclusive_total = 0;
  for (const Json& s : summaries) {
    runs_total += u64_or(s, "/runs_recorded", 0);
    receipts_total += u64_or(s, "/failure_receipts_recorded", 0);
    conclusive_total += u64_or(s, "/reliability/conclusive_failed_runs", 0);
    inconclusive_total += u64_or(s, "/reliability/inconclusive_attempts", 0);
  }
  const size_t n = summaries.size();
  // Example: three summaries of which two are arcade ready give arcade_incomplete.
  const char* status = n < 2                    ? "needs_two_arrangements"
                       : eligible.size() < n    ? "arcade_incomplete"
                                                : "exploratory_comparison_ready";
  TRY(Json benchmark, benchmark_identity());
  const Json* family = find(*first_task, "task_family");

  Json d = Json::object();
  d["schema"] = kScoreboardSchema;
  d["contract_version"] = kContractVersion;
  // The compile time is the only field not derived from the attempts or the benchmark identity.
  d["compiled_at_ms"] = now_ms();
  d["benchmark"] = benchmark;
  d["task"] = *first_task;
  d["status"] = status;
  d["attempts_total"] = static_cast<uint64_t>(attempts.size());
  d["runs_total"] = runs_total;
  d["failure_receipts_total"] = receipts_total;
  d["conclusive_failures_total"] = conclusive_total;
  d["inconclusive_attempts_total"] = inconclusive_total;
  d["arrangements"] = Json(summaries);
  Json pareto = Json::object();
  pareto["eligible_arrangements"] = static_cast<uint64_t>(eligible.size());
  pareto["frontier_plan_digests"] = frontier;
  pareto["dimensions"] = dimensions;
  pareto["cost_included"] = cost_included;
  pareto["unknown_cost_is_zero"] = false;
  d["pareto"] = pareto;
  d["minimal_sufficient_subscription"] = minimal;
  Json claims = Json::object();
  claims["single_global_winner_declared"] = false;
  claims["scientific_superiority_claimed"] = false;
  claims["arrangement_attribution"] = "user_declared";
  claims["artifact_authorship_verified"] = false;
  claims["valid_for_task_family"] = family ? *family : Json(nullptr);
  claims["cross_task_aggregation"] = false;
  claims["three_runs_are_arcade_exploration"] = true;
  claims["five_runs_enable_monthly_compass_not_universal_truth"] = true;
  claims["exact_versions_required"] = true;
  claims["raw_metrics_preserved"] = true;
  claims["failure_receipts_score_quality"] = false;
  claims["inconclusive_attempts_excluded_from_success_rate"] = true;
  d["claims"] = claims;
  // Signing comes before validation so that the validator's final integrity check covers the
  // signature just written; the compiler refuses to return a document its own validator rejects.
  TRY_VOID(sign_document(d));
  TRY_VOID(validate_stack_scoreboard(d));
  return d;
}

// Checks a scoreboard without recomputing medians or the frontier: the task, the fixed claim
// values, each arrangement's count identities and flags, and that the top-level totals equal the
// per-arrangement sums, with integrity verified last.
Status validate_stack_scoreboard(const Json& d) {
  const Json* task = find(d, "task");
  if (!task) return err("Tache du tableau Brightfold absente.");
  TRY(TaskProfile profile, validate_task_document(*task));

  const auto attempts_total = non_negative_integer(find(d, "attempts_total"));
  const auto runs_total = non_negative_integer(find(d, "runs_total"));
  const auto receipts_total = non_negative_integer(find(d, "failure_receipts_total"));
  const auto conclusive_total = non_negative_integer(find(d, "conclusive_failures_total"));
  const auto inconclusive_total = non_negative_integer(find(d, "inconclusive_attempts_total"));
  const Json* status = find(d, "status");
  const bool status_ok = is_text(status, "arcade_incomplete") || is_text(status, "exploratory_comparison_ready") ||
                         is_text(status, "needs_two_arrangements");
  // The claims must hold exactly the fixed values compile_scoreboard writes, and the task family
  // claim must match the validated task.
  if (!is_text(find(d, "schema"), kScoreboardSchema) || !is_text(find(d, "contract_version"), kContractVersion) ||
      !is_text(at(d, "/benchmark/id"), "vorure-dizo-v1") || !status_ok || !attempts_total || *attempts_total < 1 ||
      *attempts_total > 100 || !runs_total || !receipts_total || !conclusive_total || !inconclusive_total ||
      !is_bool(at(d, "/pareto/unknown_cost_is_zero"), false) ||
      !is_bool(at(d, "/claims/single_global_winner_declared"), false) ||
      !is_bool(at(d, "/claims/scientific_superiority_claimed"), false) ||
      !is_text(at(d, "/claims/arrangement_attribution"), "user_declared") ||
      !is_bool(at(d, "/claims/artifact_authorship_verified"), false) ||
      !is_text(at(d, "/claims/valid_for_task_family"), profile.task_family) ||
      !is_bool(at(d, "/claims/cross_task_aggregation"), false) ||
      !is_bool(at(d, "/claims/three_runs_are_arcade_exploration"), true) ||
      !is_bool(at(d, "/claims/five_runs_enable_monthly_compass_not_universal_truth"), true) ||
      !is_bool(at(d, "/claims/failure_receipts_score_quality"), false) ||
      !is_bool(at(d, "/claims/inconclusive_attempts_excluded_from_success_rate"), true))
    return err("Tableau Brightfold Stack Arena trompeur.");

  const Json* arrangements = find(d, "arrangements");
  // An empty list or more than 100 arrangements is rejected.
  if (!arrangements || !arrangements->is_array() || arrangements->empty() || arrangements->size() > 100)
    return err("Arrangements du tableau Brightfold absents.");

  std::set<std::string> digests;
  uint64_t sum_attempts = 0, sum_runs = 0, sum_receipts = 0, sum_conclusive = 0, sum_inconclusive = 0;
  for (const Json& s : *arrangements) {
    if (!is_hex64_any_case(find(s, "plan_digest"))) return err("Empreinte d'arrangement invalide.");
    const auto attempts = non_negative_integer(find(s, "attempts_recorded"));
    if (!attempts || *attempts < 1) return err("Nombre de tentatives d'arrangement invalide.");
    const auto r = non_negative_integer(find(s, "runs_recorded"));
    if (!r) return err("Nombre de runs d'arrangement invalide.");
    const auto f = non_negative_integer(find(s, "failure_receipts_recorded"));
    if (!f) return err("Nombre de recus d'echec invalide.");
    const auto target = non_negative_integer(find(s, "target_runs"));
    // Only targets of 3 or 5 are accepted.
    if (target != uint64_t{3} && target != uint64_t{5}) return err("Cible de runs d'arrangement invalide.");
    const auto cf = non_negative_integer(at(s, "/reliability/conclusive_failed_runs"));
    if (!cf) return err("Echecs conclusifs Brightfold absents.");
    const auto ca = non_negative_integer(at(s, "/reliability/conclusive_attempts"));
    if (!ca) return err("Tentatives conclusives Brightfold absentes.");
    const auto ia = non_negative_integer(at(s, "/reliability/inconclusive_attempts"));
    if (!ia) return err("Tentatives inconclusives Brightfold absentes.");

    const Error incoherent = err("Agrégat Brightfold Stack Arena incoherent.");
    const Json* arrangement = find(s, "arrangement");
    // A summary with runs must pass the arrangement identity; one without runs must carry an
    // explicit null arrangement.
    if (*r > 0 ? !arrangement_identity_holds(s) : !(arrangement && arrangement->is_null())) return incoherent;
    const Json* own_task = find(s, "task");
    if (!own_task || !same_value(*own_task, *task)) return incoherent;
    const Json* rate = at(s, "/reliability/observed_success_rate_percent");
    // Recomputes the rate with the same formula as aggregate_attempts and accepts a difference
    // below 0.001.
    if (*ca > 0) {
      const double want = std::round(static_cast<double>(*r) / static_cast<double>(*ca) * 1000.0) / 10.0;
      if (!rate || !rate->is_number() || !(std::fabs(rate->get<double>() - want) < 0.001)) return incoherent;
    } else if (!rate || !rate->is_null()) {
      return incoherent;
    }
    const Json* median = at(s, "/quality/objective_median_percent");
    if (*r > 0 ? (non_negative_integer(median) != uint64_t{100} || !is_bool(at(s, "/quality/all_accepted_runs_passed"), true))
               : (!median || !median->is_null() || !is_bool(at(s, "/quality/all_accepted_runs_passed"), false)))
      return incoherent;
    // Plan digests must be unique across arrangements, matching the grouping done by
    // compile_scoreboard.
    if (!digests.insert(find(s, "plan_digest")->get<std::string>()).second) return incoherent;
    // Example: r = 3, cf = 1 and ia = 2 require ca = 4, f = 3 and attempts = 6.
    if (*ca != sat_add(*r, *cf) || *f != sat_add(*cf, *ia) || *attempts != sat_add(*r, *f)) return incoherent;
    // The readiness flags must equal the thresholds recomputed from r and ca.
    if (!is_bool(find(s, "arcade_ready"), *r >= 3) || !is_bool(find(s, "monthly_compass_ready"), *r >= 5) ||
        non_negative_integer(at(s, "/reliability/accepted_runs")) != *r ||
        !is_bool(at(s, "/reliability/reliability_arcade_ready"), *ca >= 3) ||
        !is_bool(at(s, "/reliability/reliability_monthly_ready"), *ca >= 5) ||
        !is_bool(at(s, "/reliability/failure_receipts_supported"), true) ||
        !is_bool(at(s, "/reliability/inconclusive_excluded_from_rate"), true) ||
        !is_bool(at(s, "/cost/unknown_cost_is_zero"), false))
      return incoherent;
    // Saturating sums keep an extreme stored count from wrapping into a false match with the
    // totals.
    sum_attempts = sat_add(sum_attempts, *attempts);
    sum_runs = sat_add(sum_runs, *r);
    sum_receipts = sat_add(sum_receipts, *f);
    sum_conclusive = sat_add(sum_conclusive, *cf);
    sum_inconclusive = sat_add(sum_inconclusive, *ia);
  }
  // The totals must satisfy runs plus receipts equal to attempts and must equal the
  // per-arrangement sums.
  if (sat_add(*runs_total, *receipts_total) != *attempts_total || sum_attempts != *attempts_total ||
      sum_runs != *runs_total || sum_receipts != *receipts_total || sum_conclusive != *conclusive_total ||
      sum_inconclusive != *inconclusive_total)
    return err("Totaux de tentatives Brightfold incoherents.");
  // Integrity runs only after every structural check has passed.
  TRY_VOID(verify_integrity(d, "du tableau Stack Arena"));
  return {};
}

Result<Json> compile_brightfold_stack_scoreboard(const CompileBrightfoldStackScoreboardRequest& request) {
  // The request schema is checked before any attempt is examined; request.runs carries run results
  // and failure receipts alike.
  if (request.schema != kScoreboardRequestSchema) return err("Contrat de classement Brightfold invalide.");
  return compile_scoreboard(request.runs);
}

}  // namespace torvane::brightfold_stack_arena
