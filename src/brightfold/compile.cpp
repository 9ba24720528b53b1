// The experiment compiler and its command: a signed, prepare-only experiment
// from a Dorudevir plan, its routing proposal, the embedded benchmark and the
// sealed suite's receipt. Nothing is started, written or called.
#include <algorithm>

#include "brightfold/brightfold.hpp"
#include "brightfold/brightfold_internal.hpp"
#include "brightfold_vault/brightfold_vault.hpp"
#include "capability_router/capability_router.hpp"
#include "dorudevir_composer/dorudevir_composer.hpp"
#include "evidence_ledger/evidence_ledger.hpp"
#include "evidence_ledger/source_contract.hpp"
#include "lib/registry.hpp"
#include "lib/text.hpp"
#include "lib/util.hpp"

namespace torvane::brightfold {

namespace {
// Returns a copy of the value at the pointer, or JSON null when it is absent, so a field the
// source lacks still appears as a null key.
Json copy(const Json& doc, const char* pointer) {
  const Json* v = at(doc, pointer);
  return v ? *v : Json(nullptr);
}
}  // namespace

Result<Json> compile_experiment(const CompileBrightfoldRequest& req, const std::optional<Json>& receipt) {
  // The request's identity is checked before any input; both strings must match exactly.
  if (req.schema != "veltrano.brightfold_compile_request.v1" || req.benchmark_id != "vorure-dizo-v1")
    return err("Contrat de compilation Brightfold invalide.");
  const Json& plan = req.dorudevir;
  const Json& routing = req.capability_routing;
  // Both inputs pass their own module's validator before any field is read from them.
  TRY_VOID(dorudevir_composer::validate_dorudevir_plan(plan));
  TRY_VOID(capability_router::validate_capability_router_result(routing));
  const Json* plan_id = at(plan, "/dorudevir_id");
  if (!plan_id || !plan_id->is_string()) return err("Identifiant Dorudevir absent.");
  const Json* plan_digest = at(plan, "/integrity/digest");
  if (!plan_digest || !plan_digest->is_string()) return err("Empreinte Dorudevir absente.");
  const Json* ref_id = at(routing, "/dorudevir_ref/dorudevir_id");
  const Json* ref_digest = at(routing, "/dorudevir_ref/integrity_digest");
  // The routing proposal must name the same plan by both id and digest; a mismatch in either one
  // refuses the compile.
  if (!ref_id || !ref_id->is_string() || *ref_id != *plan_id || !ref_digest || !ref_digest->is_string() ||
      *ref_digest != *plan_digest)
    return err("Capability Router et Dorudevir ne referencent pas le meme plan.");
  // The embedded benchmark is parsed and revalidated on every compile; its digest is taken only
  // after it passes.
  TRY(Json bench, benchmark_document());
  TRY_VOID(validate_benchmark_spec(bench));
  const std::string bench_digest = canonical_sha256(bench);
  // The claim level defaults to exploratory; after trimming, only the two exact values pass.
  const std::string claim = trim(req.claim_level.value_or("exploratory"));
  if (claim != "scientific" && claim != "exploratory") return err("Niveau de preuve Brightfold inconnu.");
  TRY(std::vector<std::string> keys, normalize_stack_keys(req.candidate_stacks));
  std::optional<std::string> ollama;
  if (req.ollama_candidate_id) {
    // An id that is empty after trimming is treated as not given.
    std::string t = trim(*req.ollama_candidate_id);
    if (!t.empty()) ollama = t;
  }
  // The local stack and an Ollama id go together: the stack needs a valid id, and an id without
  // the stack is refused.
  const bool has_local = std::find(keys.begin(), keys.end(), "ollama-local") != keys.end();
  if (has_local && (!ollama || !safe_ollama_candidate_id(*ollama)))
    return err("Candidat Ollama Brightfold absent ou invalide.");
  if (!has_local && ollama) return err("Candidat Ollama fourni sans stack locale.");
  // Defaults to three seeds; 0 or 4 is refused.
  const uint64_t seed_count = req.seed_count.value_or(3);
  if (seed_count < 1 || seed_count > 3) return err("Nombre de seeds Brightfold invalide.");
  const Json* defaults = at(bench, "/determinism/default_seeds");
  if (!defaults || !defaults->is_array()) return err("Seeds Vorure Dizo absents.");
  Json seeds = Json::array();
  // Takes the first seed_count default seeds. The validated benchmark holds at least three, so
  // seed_count 2 yields defaults[0] and defaults[1].
  for (size_t i = 0; i < seed_count && i < defaults->size(); ++i) seeds.push_back((*defaults)[i]);
  // With a receipt this is the locally_sealed record; otherwise it is the benchmark's own
  // declaration.
  TRY(Json hidden, protocol_hidden_suite(bench, receipt));

  // The protocol is built only from the benchmark, the seeds and the hidden-suite record; the plan
  // and routing do not enter it. Its digest is the same value handed to every stack.
  Json protocol = Json::object();
  protocol["benchmark_id"] = "vorure-dizo-v1";
  protocol["benchmark_sha256"] = bench_digest;
  // copy() leaves a null where the benchmark lacks a field, so the protocol always carries all
  // thirteen keys.
  protocol["benchmark_version"] = copy(bench, "/version");
  protocol["budgets"] = copy(bench, "/budgets");
  protocol["fairness"] = copy(bench, "/fairness");
  protocol["hidden_suite"] = hidden;
  protocol["permissions"] = copy(bench, "/permissions");
  protocol["schema"] = "veltrano.brightfold_protocol.v1";
  protocol["score_policy"] = copy(bench, "/score_policy");
  protocol["seeds"] = seeds;
  protocol["starter"] = copy(bench, "/starter");
  protocol["viewports"] = copy(bench, "/viewports");
  protocol["visible_checks"] = copy(bench, "/visible_checks");
  const std::string protocol_digest = canonical_sha256(protocol);

  Json stacks = Json::array();
  bool all_available = true;
  for (const auto& k : keys) {
    Json s = compile_candidate_stack(k, routing, protocol_digest, ollama);
    // A single stack whose available member is not true makes all_available false and adds the
    // unavailable blocker.
    all_available = all_available && s["available"] == true;
    stacks.push_back(std::move(s));
  }
  const Json* ready = at(plan, "/readiness/ready");
  const bool plan_ready = ready && ready->is_boolean() && ready->get<bool>();
  const Json* rstatus = at(routing, "/routing/status");
  const bool routing_complete = rstatus && rstatus->is_string() && *rstatus == "proposal_complete";
  const Json* starter_status = at(bench, "/starter/status");
  // Read from the benchmark, which validate_benchmark_spec already requires to be sealed.
  const bool starter_sealed = starter_status && *starter_status == "sealed";
  const Json* hs = at(protocol, "/hidden_suite/status");
  // A missing or non-string status counts as not_provisioned.
  const std::string hidden_status = hs && hs->is_string() ? hs->get<std::string>() : "not_provisioned";
  // Only a "sealed" status with a 64-hex digest counts; a receipt-built locally_sealed suite never
  // does.
  const bool hidden_sealed = hidden_status == "sealed" && is_hex64(at(protocol, "/hidden_suite/digest"));
  const bool scientific = claim == "scientific";

  // Each blocker matches one failing term of the readiness flags below. Example: a scientific
  // claim with a locally sealed suite and two seeds adds hidden_suite_not_isolated and
  // three_seeds_required_for_scientific_claim, while exploratory readiness can still hold.
  Json blockers = Json::array();
  if (!plan_ready) blockers.push_back("dorudevir_not_ready");
  if (!routing_complete) blockers.push_back("capability_routing_incomplete");
  // The comparison needs at least two stacks, so selecting a single key blocks readiness.
  if (stacks.size() < 2) blockers.push_back("at_least_two_stacks_required");
  if (!all_available) blockers.push_back("selected_stack_unavailable");
  if (!starter_sealed) blockers.push_back("starter_not_sealed");
  if (scientific && !hidden_sealed)
    blockers.push_back(hidden_status == "locally_sealed" ? "hidden_suite_not_isolated" : "hidden_suite_not_provisioned");
  if (scientific && seeds.size() < 3) blockers.push_back("three_seeds_required_for_scientific_claim");
  const bool exploratory_ready = plan_ready && routing_complete && stacks.size() >= 2 && all_available && starter_sealed;
  // scientific_ready is computed even for an exploratory claim; only selected_claim_ready follows
  // the requested level.
  const bool scientific_ready = exploratory_ready && hidden_sealed && seeds.size() >= 3;
  Json warnings = Json::array();
  // This warning is added whenever the suite is not sealed, whatever the claim level.
  if (!hidden_sealed)
    warnings.push_back(hidden_status == "locally_sealed" ? "local_hidden_suite_not_worker_isolated"
                                                         : "scientific_claim_unavailable_until_hidden_suite_is_sealed");

  // The identity holds no timestamp, so the experiment id depends only on these inputs, while
  // created_at_ms varies between compiles.
  Json identity = Json::object();
  identity["benchmark_sha256"] = bench_digest;
  identity["candidate_stack_keys"] = keys;
  identity["claim_level"] = claim;
  identity["hidden_suite_digest"] = copy(protocol, "/hidden_suite/digest");
  identity["ollama_candidate_id"] = json_or_null(ollama);
  identity["router_sha256"] = copy(routing, "/integrity/digest");
  identity["seeds"] = seeds;
  identity["dorudevir_sha256"] = *plan_digest;

  Json e = Json::object();
  e["benchmark"] = Json{{"id", "vorure-dizo-v1"},
                        {"public_task_included", false},
                        {"spec_sha256", bench_digest},
                        {"track", copy(bench, "/track")},
                        {"version", copy(bench, "/version")}};
  e["candidate_stacks"] = stacks;
  e["capability_routing_ref"] = Json{{"integrity_digest", copy(routing, "/integrity/digest")}, {"status", copy(routing, "/routing/status")}};
  e["claim_level"] = claim;
  e["contract_version"] = "2026-07-12";
  e["created_at_ms"] = now_ms();
  e["dorudevir_ref"] = Json{{"dorudevir_id", *plan_id}, {"integrity_digest", *plan_digest}, {"ready", plan_ready}};
  // The execution and measurement blocks are fixed literals: nothing is run, cost is marked as not
  // measured rather than zero, and no winner is declared.
  e["execution"] = Json{{"agents_started", false}, {"api_spend_eur", 0}, {"repository_modified", false},
                        {"started", false}, {"worktrees_created", false}};
  // The id is "bf-" plus the first 24 hex characters of the identity digest, 27 characters in all.
  e["experiment_id"] = "bf-" + canonical_sha256(identity).substr(0, 24);
  e["fairness"] = Json{{"fresh_workspace_per_run_required", true}, {"human_help_must_be_logged", true},
                       {"independent_evaluator_required", true}, {"rules_or_tests_modified", false},
                       {"same_protocol_digest_for_every_stack", true}};
  e["measurements"] = Json{{"cost_status", "not_measured_not_zero"}, {"dimension_podiums_computed", false},
                           {"dimensions_measured", Json::array()}, {"pareto_frontier_computed", false},
                           {"runs_recorded", 0}, {"scores_computed", false}, {"winner_declared", false}};
  e["privacy"] = Json{{"credentials_included", false}, {"hidden_test_contents_included", false},
                      {"raw_dorudevir_included", false}, {"raw_task_context_included", false}};
  e["protocol"] = protocol;
  e["protocol_digest"] = protocol_digest;
  e["readiness"] = Json{{"blockers", blockers},
                        {"exploratory_ready", exploratory_ready},
                        {"protocol_ready", exploratory_ready},
                        {"scientific_ready", scientific_ready},
                        {"selected_claim_ready", scientific ? scientific_ready : exploratory_ready},
                        {"warnings", warnings}};
  e["schema"] = "veltrano.brightfold_experiment.v1";
  // The signed experiment is returned here; the command body then wraps it and signs the wrapper a
  // second time.
  return sign_document(std::move(e));
}


Result<Json> compile_brightfold_experiment(AppHandle& app, const CompileBrightfoldRequest& request) {
  // The receipt is read inside this block so the lock is held only for that read and released
  // before compiling.
  std::optional<Json> receipt;
  {
    // The receipt read may restore the backup: never between a write's renames.
    TRY(auto guard, brightfold_vault::vault_lock().lock_or("Verrou Hidden Suite indisponible."));
    TRY(receipt, brightfold_vault::hidden_suite_receipt(app));
  }
  TRY(Json experiment, compile_experiment(request, receipt));
  // The wrapper's flags are fixed literals recording that nothing ran or was spent.
  Json r = Json::object();
  r["schema"] = "veltrano.brightfold_compile_result.v1";
  r["contract_version"] = "2026-07-12";
  r["compiler"] = "veltrano-brightfold-v0";
  r["generated_at_ms"] = now_ms();
  r["prepare_only"] = true;
  r["execution_started"] = false;
  r["agents_started"] = false;
  r["worktrees_created"] = false;
  r["repository_modified"] = false;
  r["network_called"] = false;
  r["api_spend_eur"] = 0;
  r["experiment"] = sorted_json(experiment);
  r["policy"] = Json{{"compile_protocol_only", true}, {"create_worktrees", false},
                     {"human_approval_required_before_execution", true}, {"merge", false},
                     {"modify_repository", false}, {"publish", false}, {"spend_api_credit", false},
                     {"start_agents", false}, {"write_board", false}};
  r["privacy"] = Json{{"credentials_read", false}, {"hidden_test_contents_returned", false}, {"persisted", false},
                      {"raw_dorudevir_returned", false}, {"raw_task_context_returned", false}};
  // The signed wrapper is checked by the same validator that experiment_contract applies, so any
  // reply this command returns passes that check.
  TRY(Json signed_result, sign_document(std::move(r)));
  TRY_VOID(validate_brightfold_result(signed_result));
  // Typed reading: the fifteen members with their types, in declared order.
  static const char* const kKeys[] = {"schema", "contract_version", "compiler", "generated_at_ms", "prepare_only",
                                      "execution_started", "agents_started", "worktrees_created",
                                      "repository_modified", "network_called", "api_spend_eur", "experiment",
                                      "policy", "privacy", "integrity"};
  Json reply = Json::object();
  // The reply is rebuilt in kKeys order; a member missing from the signed result ends the call
  // with an error naming it.
  for (const char* k : kKeys) {
    const Json* v = jsonread::member(signed_result, k);
    if (!v) return err("Resultat Brightfold invalide: " + jsonread::missing_field(k).message);
    // The four object members pass through sorted_json; scalar members are copied as they are.
    reply[k] = std::string(k) == "integrity" || std::string(k) == "experiment" || std::string(k) == "policy" ||
                       std::string(k) == "privacy"
                   ? sorted_json(*v)
                   : *v;
  }
  return reply;
}

}  // namespace torvane::brightfold

namespace torvane {

namespace brightfold {

Result<Json> experiment_contract(const Json& result) {
  using namespace evidence_ledger;
  // Reduces a compile result to the ledger's contract: the full validator runs first, then the id,
  // stacks and seeds must be present, and counts replace the arrays.
  TRY_VOID(validate_brightfold_result(result));
  TRY(Json dorudevir_id, dorudevir_id_claim(result, "/experiment/dorudevir_ref/dorudevir_id"));
  TRY(Json claim_level, required_enum_claim(result, "/experiment/claim_level", {"exploratory", "scientific"},
                                            "Niveau de preuve Brightfold"));
  const Json* id = json_pointer_get(result, "/experiment/experiment_id");
  // The id must also pass the ledger's own acceptance test, not only be a string.
  if (!id || !id->is_string() || !brightfold_experiment_id_accepted(id->get_ref<const std::string&>()))
    return err("Identifiant Brightfold invalide pour Evidence Ledger.");
  const Json* stacks = json_pointer_get(result, "/experiment/candidate_stacks");
  if (!stacks || !stacks->is_array()) return err("Stacks Brightfold absentes pour Evidence Ledger.");
  const Json* seeds = json_pointer_get(result, "/experiment/protocol/seeds");
  if (!seeds || !seeds->is_array()) return err("Seeds Brightfold absents pour Evidence Ledger.");

  Json claims = Json::object();
  claims["benchmark_id"] = claim_copy(result, "/experiment/benchmark/id");
  claims["benchmark_version"] = claim_copy(result, "/experiment/benchmark/version");
  claims["candidate_stacks_total"] = static_cast<uint64_t>(stacks->size());
  claims["claim_level"] = std::move(claim_level);
  claims["experiment_id"] = *id;
  claims["exploratory_ready"] = claim_flag(result, "/experiment/readiness/exploratory_ready");
  claims["protocol_ready"] = claim_flag(result, "/experiment/readiness/protocol_ready");
  claims["scientific_ready"] = claim_flag(result, "/experiment/readiness/scientific_ready");
  // scores_computed and winner_declared are written as false directly rather than copied from the
  // result.
  claims["scores_computed"] = false;
  claims["seeds_total"] = static_cast<uint64_t>(seeds->size());
  claims["winner_declared"] = false;

  Json contract = Json::object();
  contract["actor"] = Json{{"id", "brightfold"}, {"kind", "veltrano_component"}};
  contract["claims"] = std::move(claims);
  contract["dorudevir_id"] = std::move(dorudevir_id);
  contract["proof_level"] = "signed_benchmark_preflight";
  // Ties the contract to the signed result through the value at its integrity digest.
  contract["source_integrity_sha256"] = claim_copy(result, "/integrity/digest");
  return contract;
}

}  // namespace brightfold

void register_brightfold_commands(Registry& r) {
  // Registers the ledger reduction for compiled experiments, then the synchronous command that
  // receives the app handle and the request.
  evidence_ledger::register_source_contract("brightfold_experiment_compiled", brightfold::experiment_contract);
  r.add(
      Mode::Sync, "compile_brightfold_experiment", {Injected::App},
      [](AppHandle& app, brightfold::CompileBrightfoldRequest request) -> Result<Json> {
        return brightfold::compile_brightfold_experiment(app, request);
      },
      Arg<brightfold::CompileBrightfoldRequest>{"request"});
}

}  // namespace torvane
