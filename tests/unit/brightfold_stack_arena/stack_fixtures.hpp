/*
 * Builds the inputs and signed outputs that the Stack Arena and Compass tests feed to the library,
 * with fixed defaults. A stage list becomes a compile request and then a compiled plan. The plan
 * becomes a run request. check_observations followed by a build function turns that request into
 * an accepted run or a failure receipt. AttemptSpec varies one attempt's time, help and cost, and
 * accepted_runs with scoreboard_of turns a batch of attempts into a compiled scoreboard. Each
 * builder throws std::runtime_error carrying the library's error text, so a test that receives a
 * value knows every earlier step succeeded.
 */
#pragma once
// Small builders shared by the Stack Arena tests: compile requests, signed
// plans (with or without a really sealed hidden suite), run requests and the
// evidence of a passed evaluation.
#include <optional>
#include <string>
#include <vector>

#include "brightfold_stack_arena/brightfold_stack_arena.hpp"
#include "brightfold_vault/brightfold_vault.hpp"
#include "kit/fake_app.hpp"
#include "kit/json_mutate.hpp"

namespace torvane::stack_test {

using namespace brightfold_stack_arena;

// Only the role is required; the defaults describe the builder stage of the default trio.
inline StackStageInput stage(const std::string& role, const std::string& provider = "openai_codex",
                             const std::string& identity = "codex-cli", const std::string& version = "0.41.0") {
  return {role, provider, identity, version};
}

inline CompileBrightfoldStackPlanRequest compile_request(std::vector<StackStageInput> stages = {},
                                                         std::optional<std::string> task_id = std::nullopt) {
  CompileBrightfoldStackPlanRequest r;
  r.schema = kCompileRequestSchema;
  r.task_id = std::move(task_id);
  r.label = "Trio Codex";
  r.target_runs = 3;
  // An empty vector selects the default planner, builder and final_verifier trio. Any non-empty
  // vector replaces it entirely, so this builder cannot produce an empty stage list.
  r.stages = stages.empty() ? std::vector<StackStageInput>{stage("planner", "anthropic_claude", "claude-code", "2.0.1"),
                                                           stage("builder"),
                                                           stage("final_verifier", "google_gemini", "gemini-cli", "0.9.0")}
                            : std::move(stages);
  return r;
}

// The same request as the page sends it.
inline Json compile_request_json() {
  return Json{{"schema", kCompileRequestSchema},
              {"label", "Trio Codex"},
              {"target_runs", 3},
              {"stages", Json::array({Json{{"role", "planner"}, {"provider", "anthropic_claude"},
                                           {"identity", "claude-code"}, {"version", "2.0.1"}},
                                      Json{{"role", "builder"}, {"provider", "openai_codex"},
                                           {"identity", "codex-cli"}, {"version", "0.41.0"}},
                                      Json{{"role", "final_verifier"}, {"provider", "google_gemini"},
                                           {"identity", "gemini-cli"}, {"version", "0.9.0"}}})},
              {"cost_profile", Json::object()}};
}

// The default argument compiles the default trio. The optional receipt is passed straight to
// compile_plan, and a refused compilation throws with its message.
inline Json compiled_plan(const CompileBrightfoldStackPlanRequest& r = compile_request(),
                          const std::optional<Json>& receipt = std::nullopt) {
  auto p = compile_plan(r, receipt);
  if (!p.ok()) throw std::runtime_error(p.error());
  return p.value();
}

// Seals a hidden suite in the fake's data directory for real and returns its receipt.
inline Json seal_suite(testkit::FakeApp& app, bool replace = false) {
  // When replace is false the flag is left as nullopt rather than false, so the request carries no
  // explicit value.
  brightfold_vault::SealHiddenSuiteRequest seal{"veltrano.brightfold_hidden_suite_seal_request.v1", "vorure-dizo-v1",
                                                std::nullopt, replace ? std::optional<bool>(true) : std::nullopt};
  auto sealed = brightfold_vault::seal_brightfold_hidden_suite(app, seal);
  if (!sealed.ok()) throw std::runtime_error(sealed.error());
  auto receipt = brightfold_vault::hidden_suite_receipt(app);
  // Throws both when the lookup fails and when it succeeds but holds no receipt, because the value
  // is itself an optional.
  if (!receipt.ok() || !receipt.value()) throw std::runtime_error("no receipt");
  return *receipt.value();
}

// Grants the import, copy, execution and post-freeze holdout permissions, and denies subscription
// automation, network access and publishing.
inline Json consent() {
  return Json{{"scope", "guided_stack_artifact_import_v1"},
              {"confirmed", true},
              {"folder_selected_by_user", true},
              {"artifact_copy_allowed", true},
              {"generated_code_execution_allowed", true},
              {"hidden_holdout_allowed_after_artifact_freeze", true},
              {"subscription_automation_allowed", false},
              {"network_access_allowed", false},
              {"publish_allowed", false}};
}

inline EvaluateBrightfoldStackArtifactRequest run_request(const Json& plan) {
  EvaluateBrightfoldStackArtifactRequest r;
  r.schema = kRunRequestSchema;
  r.stack_plan = plan;
  // The run lasts 600,000 ms, ten minutes, which is also AttemptSpec's default elapsed_ms and the
  // duration failure_receipt passes.
  r.timing = {1'800'000'000'000ull, 1'800'000'600'000ull};
  // The order is semantic_interventions, manual_edits, permission_clicks, as run_request_json maps
  // them: one semantic intervention, no manual edit and four clicks.
  r.autonomy = {1, 0, 4};
  r.cost_observation.quota_unit = "messages";
  r.cost_observation.quota_before = 120;
  // From 120 down to 97 means 23 messages were used.
  r.cost_observation.quota_after = 97;
  r.consent = consent();
  return r;
}

// The same request as the page sends it.
inline Json run_request_json(const Json& plan) {
  // Derived from run_request so the JSON and struct forms cannot drift. The quota optionals are
  // dereferenced because run_request always sets them.
  const auto r = run_request(plan);
  return Json{{"schema", r.schema},
              {"stack_plan", plan},
              {"timing", {{"started_at_ms", r.timing.started_at_ms}, {"ended_at_ms", r.timing.ended_at_ms}}},
              {"autonomy",
               {{"semantic_interventions", r.autonomy.semantic_interventions},
                {"manual_edits", r.autonomy.manual_edits},
                {"permission_clicks", r.autonomy.permission_clicks}}},
              {"cost_observation",
               {{"quota_unit", r.cost_observation.quota_unit},
                {"quota_before", *r.cost_observation.quota_before},
                {"quota_after", *r.cost_observation.quota_after}}},
              {"consent", r.consent}};
}

// A full pass: 39 of 39 browser checks and 5 of 5 private checks, with a 64-character digest made
// of 'a'.
inline Json passed_evidence() {
  return Json{{"submission_bytes", 24000},
              {"submission_digest", std::string(64, 'a')},
              {"static_duration_ms", 812},
              {"browser", Json{{"checks_passed", 39}, {"checks_total", 39}, {"viewports_total", 3}}},
              {"hidden", Json{{"private_checks_passed", 5}, {"private_checks_total", 5}}}};
}

inline Json run_result(const Json& plan) {
  const auto request = run_request(plan);
  auto cost = check_observations(request);
  if (!cost.ok()) throw std::runtime_error(cost.error());
  // The seed is fixed here, whereas accepted_run takes it from the caller.
  auto r = build_run_result(request, cost.value(), passed_evidence(), stack_run_id("0123456789abcdef", plan, 1), 4321);
  if (!r.ok()) throw std::runtime_error(r.error());
  return r.value();
}

// ---- Attempts for scoreboards: chosen label, monthly price, times, help ----

inline Json plan_for(const std::string& label, std::optional<double> monthly = std::nullopt,
                     std::optional<std::string> task_id = std::nullopt, uint64_t target_runs = 3) {
  // Keeps the default stages and overrides only the label, target runs and monthly price. Leaving
  // monthly as nullopt gives a plan that declares no subscription.
  auto r = compile_request({}, std::move(task_id));
  r.label = label;
  r.target_runs = target_runs;
  r.cost_profile.monthly_subscription_eur = monthly;
  return compiled_plan(r);
}

// The defaults describe one unassisted ten-minute attempt that used 20 messages (120 down to 100)
// with zero overage. That differs from run_request's 97 and its single semantic intervention.
struct AttemptSpec {
  uint64_t elapsed_ms = 600'000;
  uint64_t semantic = 0;
  uint64_t manual = 0;
  std::optional<double> api_overage_eur = 0.0;  // complete marginal cost on the subscription lane
  std::optional<double> quota_before = 120;
  std::optional<double> quota_after = 100;
  std::string quota_unit = "messages";
};

inline EvaluateBrightfoldStackArtifactRequest attempt_request(const Json& plan, const AttemptSpec& spec) {
  auto r = run_request(plan);
  // The start is fixed, so the elapsed time is exactly spec.elapsed_ms; for example 480,000 gives
  // an end of 1,800,000,480,000.
  r.timing = {1'800'000'000'000ull, 1'800'000'000'000ull + spec.elapsed_ms};
  // Permission clicks are forced to 0, unlike the 4 in run_request.
  r.autonomy = {spec.semantic, spec.manual, 0};
  r.cost_observation.quota_unit = spec.quota_unit;
  r.cost_observation.quota_before = spec.quota_before;
  r.cost_observation.quota_after = spec.quota_after;
  r.cost_observation.api_overage_eur = spec.api_overage_eur;
  return r;
}

// `seed` makes the run id: one seed, one attempt.
inline Json accepted_run(const Json& plan, const std::string& seed, const AttemptSpec& spec = {}) {
  // Follows the same check-then-build path as run_result, but the request comes from spec and the
  // run id from the caller's seed.
  const auto request = attempt_request(plan, spec);
  auto cost = check_observations(request);
  if (!cost.ok()) throw std::runtime_error(cost.error());
  auto r = build_run_result(request, cost.value(), passed_evidence(), stack_run_id(seed, plan, 1), 4321);
  if (!r.ok()) throw std::runtime_error(r.error());
  return r.value();
}

inline Json failure_receipt(const Json& plan, const std::string& seed, bool conclusive) {
  const auto request = attempt_request(plan, {});
  auto cost = check_observations(request);
  if (!cost.ok()) throw std::runtime_error(cost.error());
  // conclusive selects a static-checks failure flagged true. Otherwise it selects an inconclusive
  // visible-gameplay failure flagged false.
  const FailureDescription failure = conclusive
                                         ? FailureDescription{"static_checks", "static_checks_failed", true}
                                         : FailureDescription{"visible_gameplay", "visible_evaluator_inconclusive", false};
  // The duration, digest and sizes are fixed, so only the plan, seed and conclusiveness vary
  // between receipts.
  auto r = build_failure_receipt(request, stack_run_id(seed, plan, 1), 600'000, 900, cost.value(),
                                 std::string(64, 'c'), 4096, failure);
  if (!r.ok()) throw std::runtime_error(r.error());
  return r.value();
}

inline std::vector<Json> accepted_runs(const Json& plan, const std::string& prefix, int n, const AttemptSpec& spec = {}) {
  std::vector<Json> out;
  // Seeds are the prefix plus the index, for example "a0" through "a4" for prefix "a" and n = 5.
  for (int i = 0; i < n; ++i) out.push_back(accepted_run(plan, prefix + std::to_string(i), spec));
  return out;
}

inline Json scoreboard_of(const std::vector<Json>& attempts) {
  // The attempts are passed in the order given; a compile error is rethrown as an exception.
  auto r = compile_scoreboard(attempts);
  if (!r.ok()) throw std::runtime_error(r.error());
  return r.value();
}

// A result's error sentence, or "ok".
inline std::string error_of(const Result<Json>& r) { return r.ok() ? "ok" : r.error(); }

}  // namespace torvane::stack_test
