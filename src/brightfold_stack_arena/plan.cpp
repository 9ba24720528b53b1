// The sealed stack plan: the compiler, the text guard, the declared integrity
// block every Stack Arena document carries, and the checks a plan must pass
// each time it comes back from the page.
#include <cmath>

#include "brightfold_stack_arena/brightfold_stack_arena.hpp"
#include "brightfold_stack_arena/stack_internal.hpp"
#include "brightfold_vault/brightfold_vault.hpp"
#include "lib/json_records.hpp"
#include "lib/text.hpp"
#include "lib/util.hpp"

namespace torvane::brightfold_stack_arena {

namespace {

// Order matters: the index is the rank normalized_stages uses to enforce working order. Index 1,
// builder, is the one role every stack must contain.
constexpr const char* kRoles[] = {"planner", "builder", "reviewer", "repairer", "final_verifier"};
// The only accepted provider values. They are compared exactly after trimming, so a difference in
// case is rejected.
constexpr const char* kProviders[] = {"anthropic_claude", "openai_codex",  "google_gemini", "xai_grok",
                                      "moonshot_kimi",    "zai_glm",       "ollama_local",  "other_official"};

// Index of the role in kRoles, from 0 for planner to 4 for final_verifier. Anything else gives -1,
// including an empty string.
int role_rank(std::string_view role) {
  for (int i = 0; i < 5; ++i)
    if (role == kRoles[i]) return i;
  return -1;
}

bool known_provider(std::string_view provider) {
  for (const char* p : kProviders)
    if (provider == p) return true;
  return false;
}

// Fixed instruction text for a stage card, chosen by role and by whether the task mode is exactly
// "maintenance"; any other mode takes the second text. An unknown role gets the generic last text,
// though normalized_stages admits only the five known roles.
const char* instruction_for(const std::string& mode, const std::string& role) {
  const bool maintenance = mode == "maintenance";
  if (role == "planner")
    return maintenance ? "Diagnostiquer les quatre tickets publics, ordonner les corrections et produire un handoff "
                         "borne. Ne pas modifier les tests."
                       : "Produire un plan de construction borne et un handoff vers le builder. Ne pas modifier les "
                         "tests.";
  if (role == "builder")
    return maintenance ? "Reprendre les trois fichiers existants et corriger les regressions du brief sans changer le "
                         "contrat."
                       : "Construire ou completer les trois fichiers du mini-jeu a partir du brief et du handoff "
                         "precedent.";
  if (role == "reviewer")
    return maintenance ? "Auditer les corrections contre chaque ticket et le contrat public. Rendre une liste de "
                         "corrections bornees."
                       : "Auditer le resultat contre le brief public. Rendre une liste de corrections bornees, sans "
                         "changer les regles.";
  if (role == "repairer")
    return maintenance ? "Appliquer uniquement les corrections encore requises dans les trois fichiers autorises."
                       : "Appliquer uniquement les corrections du reviewer dans les trois fichiers autorises.";
  if (role == "final_verifier")
    return maintenance ? "Verifier les quatre tickets et le contrat final sans ajouter de fonctionnalite."
                       : "Verifier le resultat final contre le brief public et signaler tout ecart restant.";
  return "Executer l'etape declaree sans modifier le challenge.";
}

// An absent amount stays absent. A present one must be finite and within 0 to 10000 inclusive, and
// is rounded to four decimals. NaN fails both isfinite and the v >= 0.0 test. The field name only
// labels the error.
Result<std::optional<double>> declared_cost(const std::optional<double>& value, const char* field) {
  if (!value) return std::optional<double>{};
  const double v = *value;
  if (!std::isfinite(v) || !(v >= 0.0) || v > 10000.0) return err(std::string(field) + " invalide.");
  return std::optional<double>(round4(v));
}

// Builds the plan's hidden_suite_ref. Without a receipt it has a fixed not_sealed form with zero
// counts and null ids. With a receipt, ids and digests are copied from it and missing counts
// become 0. validate_plan_hidden_receipt later compares these same members against the receipt
// then stored.
Json hidden_suite_ref(const std::optional<Json>& receipt) {
  Json ref = Json::object();
  if (!receipt) {
    ref["hidden_seeds_total"] = 0;
    ref["private_checks_total"] = 0;
    ref["receipt_digest"] = nullptr;
    ref["status"] = "not_sealed";
    ref["suite_digest"] = nullptr;
    ref["suite_id"] = nullptr;
    return ref;
  }
  const Json& r = *receipt;
  const Json* seeds = find(r, "hidden_seeds_total");
  const Json* checks = find(r, "private_checks_total");
  ref["hidden_seeds_total"] = seeds ? *seeds : Json(0);
  ref["private_checks_total"] = checks ? *checks : Json(0);
  ref["receipt_digest"] = copy_at(r, "/integrity/digest");
  ref["status"] = "locally_sealed";
  ref["suite_digest"] = copy_at(r, "/suite_digest");
  ref["suite_id"] = copy_at(r, "/suite_id");
  return ref;
}

// Built once on first use and shared by both hidden-suite comparisons, so every mismatch reports
// the same message.
const Error& changed_suite() {
  static const Error e = err("La suite cachee a change depuis le scellement de la stack.");
  return e;
}

// Equal non-negative integers, or neither side one.
bool same_count(const Json* a, const Json* b) {
  const auto x = non_negative_integer(a);
  const auto y = non_negative_integer(b);
  return x == y;
}

// False unless both members exist and are strings. Two nulls do not count as the same text, unlike
// two empty counts in same_count.
bool same_text(const Json* a, const Json* b) {
  return a && b && a->is_string() && b->is_string() && a->get_ref<const std::string&>() == b->get_ref<const std::string&>();
}

}  // namespace

// Rounds half away from zero at the fourth decimal. For example, 1.23456 times 10000 is 12345.6,
// which rounds to 12346, giving 1.2346.
double round4(double value) { return std::round(value * 10000.0) / 10000.0; }

// Trims, then walks the text one UTF-8 character at a time. It rejects '<', '>', characters below
// 0x20, and 0x7F through 0x9F. The limits count characters, not bytes: a three-letter word with
// two accented letters counts as 3 though it takes 5 bytes. Returns the trimmed text, which is
// what callers store.
Result<std::string> safe_text(std::string_view text, size_t min_chars, size_t max_chars, std::string_view field) {
  const Error invalid = err(std::string(field) + " invalide.");
  std::string trimmed = trim(text);
  size_t count = 0;
  for (size_t i = 0; i < trimmed.size();) {
    size_t len = 1;
    const char32_t c = utf8_char_at(trimmed, i, len);
    if (c == U'<' || c == U'>' || c < 0x20 || (c >= 0x7F && c <= 0x9F)) return invalid;
    ++count;
    i += len;
  }
  if (count < min_chars || count > max_chars) return invalid;
  return trimmed;
}

// Checks and rewrites the declared stages in input order. Roles must be distinct and strictly
// rising in kRoles rank: planner, builder, reviewer passes, while builder, planner fails. Each
// stage gets a 1-based ordinal and its trimmed values. validate_stack_plan rebuilds stored stages
// through this function, so the same rules hold when a plan comes back from the page.
Result<Json> normalized_stages(const std::vector<StackStageInput>& stages) {
  if (stages.empty() || stages.size() > 5) return err("Une stack guidee doit contenir entre 1 et 5 etapes.");
  Json out = Json::array();
  bool seen[5] = {false, false, false, false, false};
  int previous = -1;
  for (size_t i = 0; i < stages.size(); ++i) {
    const std::string role = trim(stages[i].role);
    const std::string provider = trim(stages[i].provider);
    const int rank = role_rank(role);
    // A repeated role stops here through seen, before the order test, and gets this message
    // instead of the ordering one.
    if (rank < 0 || !known_provider(provider) || seen[rank])
      return err("Roles ou fournisseurs de la stack guides invalides.");
    seen[rank] = true;
    if (i > 0 && rank <= previous) return err("Les etapes de la stack ne respectent pas l'ordre de travail.");
    previous = rank;
    TRY(std::string identity, safe_text(stages[i].identity, 2, 160, "Identite du worker"));
    TRY(std::string version, safe_text(stages[i].version, 1, 96, "Version du worker"));
    Json stage = Json::object();
    stage["execution_by_veltrano"] = false;
    stage["identity"] = identity;
    // The ordinal is the position in the list, 1 to 5, not the role rank: a stack holding only a
    // builder has ordinal 1.
    stage["ordinal"] = static_cast<uint64_t>(i + 1);
    stage["provider"] = provider;
    stage["role"] = role;
    stage["version"] = version;
    out.push_back(std::move(stage));
  }
  // Index 1 is builder in kRoles, so a stack of only a planner and a reviewer stops here.
  if (!seen[1]) return err("La stack guidee doit contenir un builder.");
  return out;
}

// Gives local when every stage uses the ollama_local provider, subscription when none does, and
// hybrid when mixed; two stages with one local give hybrid. An empty array would count as local,
// but both callers pass stages that normalized_stages has already required to be non-empty.
std::string derived_lane(const Json& stages) {
  size_t local = 0, total = 0;
  if (stages.is_array()) {
    for (const Json& s : stages) {
      ++total;
      if (is_text(find(s, "provider"), "ollama_local")) ++local;
    }
  }
  if (local == total) return "local";
  if (local == 0) return "subscription";
  return "hybrid";
}

// Handoff card for one stage; a stage without a string role is treated as builder. Only planner
// cards get the input scope sealed_public_brief; all other roles get
// previous_handoff_and_workspace. Only a final_verifier card gets bounded_final_review as its
// output scope.
Json stage_card(const Json& stage, const std::string& label, const TaskProfile& profile) {
  const Json* role_value = find(stage, "role");
  const std::string role = role_value && role_value->is_string() ? role_value->get<std::string>() : "builder";
  Json card = Json::object();
  card["arrangement_label"] = label;
  card["automatic_execution"] = false;
  card["hidden_suite_access"] = false;
  card["identity"] = copy_at(stage, "/identity");
  card["input_scope"] = role == "planner" ? "sealed_public_brief" : "previous_handoff_and_workspace";
  card["instruction"] = instruction_for(profile.mode, role);
  card["ordinal"] = copy_at(stage, "/ordinal");
  card["output_scope"] = role == "final_verifier" ? "bounded_final_review" : "workspace_or_bounded_handoff";
  card["provider"] = copy_at(stage, "/provider");
  card["role"] = copy_at(stage, "/role");
  card["task_family"] = profile.task_family;
  card["task_id"] = profile.task_id;
  card["version"] = copy_at(stage, "/version");
  return card;
}

// Seals the integrity block into the document, then replaces the document with a key-sorted copy.
// Callers sign last and validate right after, since each validator ends with verify_integrity.
Status sign_document(Json& document) {
  TRY_VOID(seal_declared_integrity(document, "Document Brightfold Stack Arena invalide."));
  document = sorted_json(document);
  return {};
}

Result<std::string> verify_integrity(const Json& document, std::string_view label) {
  return verify_declared_integrity(document, label);
}

// Core compiler, given an already read hidden-suite receipt or none. Checks run in this order:
// request shape, label, stages, declared costs, lane against cost, receipt, then task and
// benchmark identities. Any failure returns before the plan is built. The finished plan is signed
// and then passed through validate_stack_plan, so compiling and reloading apply one rule set.
Result<Json> compile_plan(const CompileBrightfoldStackPlanRequest& request, const std::optional<Json>& receipt) {
  // Only target_runs of 3 or 5 pass. run_policy later maps 3 to the arcade tier and 5 to
  // monthly_compass.
  if (request.schema != kCompileRequestSchema || (request.target_runs != 3 && request.target_runs != 5))
    return err("Contrat de stack guidee invalide.");
  TRY(std::string label, safe_text(request.label, 2, 96, "Nom de la stack"));
  TRY(Json stages, normalized_stages(request.stages));
  TRY(auto monthly, declared_cost(request.cost_profile.monthly_subscription_eur, "Engagement mensuel"));
  TRY(auto hardware,
      declared_cost(request.cost_profile.local_hardware_amortization_eur_per_run, "Amortissement materiel"));
  const std::string lane = derived_lane(stages);
  // A stack whose stages are all local may declare a monthly subscription of 0 or none; any other
  // amount fails. Hybrid and subscription lanes are not restricted here.
  if (lane == "local" && monthly && *monthly != 0.0)
    return err("Une stack entierement locale ne doit pas declarer d'abonnement IA.");
  if (receipt) TRY_VOID(brightfold_vault::validate_hidden_suite_receipt(*receipt));
  TRY(TaskProfile profile, task_profile(request.task_id));
  TRY(Json benchmark, benchmark_identity());
  TRY(Json task, task_identity(profile));

  // The plan id hashes only benchmark, label, stages, target runs and task. Recompiling the same
  // arrangement with other costs, another hidden suite or at another time therefore gives the same
  // plan_id.
  Json arrangement_key = Json::object();
  arrangement_key["benchmark"] = benchmark;
  arrangement_key["label"] = label;
  arrangement_key["stages"] = stages;
  arrangement_key["target_runs"] = request.target_runs;
  arrangement_key["task"] = task;
  // "bfsa-" plus 24 hash characters makes the 29 characters that validate_stack_plan checks.
  const std::string plan_id = "bfsa-" + canonical_sha256(arrangement_key).substr(0, 24);

  const std::string brief = public_brief_markdown(label, stages, request.target_runs, profile);
  Json cards = Json::array();
  for (const Json& s : stages) cards.push_back(stage_card(s, label, profile));

  Json plan = Json::object();
  plan["arrangement"] = Json{{"label", label}, {"lane", lane}, {"stages", stages}};
  plan["benchmark"] = benchmark;
  plan["contract_version"] = kContractVersion;
  Json cost = Json::object();
  cost["currency"] = "EUR";
  cost["local_hardware_amortization_eur_per_run"] = json_or_null(hardware);
  cost["monthly_price_is_not_run_cost"] = true;
  cost["monthly_subscription_eur"] = json_or_null(monthly);
  cost["unknown_cost_is_zero"] = false;
  plan["cost_profile"] = cost;
  plan["created_at_ms"] = now_ms();
  // The brief's hash is stored next to it. validate_stack_plan recomputes sha256_hex over the
  // stored text and rejects an edited brief.
  plan["handoff"] = Json{{"brief_markdown", brief},
                         {"brief_sha256", sha256_hex(brief)},
                         {"raw_private_context_included", false},
                         {"stage_cards", cards}};
  plan["hidden_suite_ref"] = hidden_suite_ref(receipt);
  plan["plan_id"] = plan_id;
  // Readiness follows the receipt. Without one, artifact evaluation is not ready and the single
  // blocker hidden_suite_not_sealed is listed. validate_stack_plan enforces the same pairing of
  // hidden-suite status and readiness.
  plan["readiness"] = Json{{"artifact_evaluation_ready", receipt.has_value()},
                           {"blockers", receipt ? Json::array() : Json::array({"hidden_suite_not_sealed"})},
                           {"starter_export_ready", true}};
  plan["run_policy"] = Json{{"exact_versions_required", true},
                            {"native_tool_usage", true},
                            {"role_specific_handoffs", true},
                            {"same_sealed_task", true},
                            {"target_runs", request.target_runs},
                            {"tier", request.target_runs == 3 ? "arcade" : "monthly_compass"},
                            {"unlogged_human_help_invalidates_autonomy_claim", true}};
  plan["schema"] = kPlanSchema;
  plan["security"] = Json{{"credential_read", false},
                          {"hidden_suite_contents_returned", false},
                          {"local_model_started", false},
                          {"network_called", false},
                          {"project_read", false},
                          {"subscription_tool_started", false},
                          {"winner_declared", false}};
  plan["task"] = task;
  TRY_VOID(sign_document(plan));
  TRY_VOID(validate_stack_plan(plan));
  return plan;
}

// Reads the hidden-suite receipt under the vault lock, inside an inner scope, so the lock is
// released before compile_plan runs. compile_plan receives the optional as read; an empty one
// gives a not_sealed plan.
Result<Json> compile_brightfold_stack_plan(AppHandle& app, const CompileBrightfoldStackPlanRequest& request) {
  std::optional<Json> receipt;
  {
    // The receipt read may restore the backup: never between a write's renames.
    TRY(auto guard, brightfold_vault::vault_lock().lock_or("Verrou Hidden Suite indisponible."));
    TRY(receipt, brightfold_vault::hidden_suite_receipt(app));
  }
  return compile_plan(request, receipt);
}

// Re-checks a plan coming back from the page. Benchmark and task are rebuilt from the stored task
// id and must equal the stored copies, so editing either fails before the seal is even checked.
// The stages are rebuilt with normalized_stages and the lane must match them. The brief hash and
// card count must agree, and the hidden-suite status must fit readiness. The integrity seal is
// verified last.
Status validate_stack_plan(const Json& plan) {
  TRY(Json benchmark, benchmark_identity());
  const Json* task_id = at(plan, "/task/id");
  if (!task_id || !task_id->is_string()) return err("Identite de tache Brightfold absente.");
  TRY(TaskProfile profile, task_profile(task_id->get<std::string>()));
  TRY(Json task, task_identity(profile));

  const Json* plan_id = find(plan, "plan_id");
  // The id must be 29 characters and start with "bfsa-". The loop keeps the flag false once any
  // byte other than an ASCII letter, a digit or '-' is seen.
  bool plan_id_ok = plan_id && plan_id->is_string() && plan_id->get_ref<const std::string&>().size() == 29 &&
                    starts_with(plan_id->get_ref<const std::string&>(), "bfsa-");
  if (plan_id_ok) {
    for (unsigned char c : plan_id->get_ref<const std::string&>())
      plan_id_ok = plan_id_ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-');
  }
  const Json* lane = at(plan, "/arrangement/lane");
  const Json* target = at(plan, "/run_policy/target_runs");
  // 0 when absent or not a non-negative integer: never an accepted count.
  const uint64_t runs = target && target->is_number_integer() ? non_negative_integer(target).value_or(0) : 0;
  const Json* plan_benchmark = find(plan, "benchmark");
  const Json* plan_task = find(plan, "task");
  if (!is_text(find(plan, "schema"), kPlanSchema) || !is_text(find(plan, "contract_version"), kContractVersion) ||
      !plan_id_ok || !plan_benchmark || !same_value(*plan_benchmark, benchmark) || !plan_task || !same_value(*plan_task, task) ||
      !(is_text(lane, "subscription") || is_text(lane, "hybrid") || is_text(lane, "local")) ||
      !(runs == 3 || runs == 5) || !is_bool(at(plan, "/cost_profile/monthly_price_is_not_run_cost"), true) ||
      !is_bool(at(plan, "/cost_profile/unknown_cost_is_zero"), false) ||
      !is_bool(at(plan, "/security/subscription_tool_started"), false) ||
      !is_bool(at(plan, "/security/local_model_started"), false) ||
      !is_bool(at(plan, "/security/credential_read"), false) || !is_bool(at(plan, "/security/winner_declared"), false))
    return err("Plan Brightfold Stack Arena trompeur.");

  const Json* label = at(plan, "/arrangement/label");
  if (!label || !label->is_string()) return err("Nom de stack absent.");
  TRY_VOID(safe_text(label->get_ref<const std::string&>(), 2, 96, "Nom de la stack"));

  const Json* stages = at(plan, "/arrangement/stages");
  if (!stages || !stages->is_array()) return err("Etapes de stack absentes.");
  if (stages->empty() || stages->size() > 5) return err("Nombre d'etapes de stack invalide.");
  std::vector<StackStageInput> inputs;
  // Members that are missing or not strings become empty strings, which role_rank and
  // known_provider reject, so a malformed stage fails inside normalized_stages.
  for (const Json& s : *stages) {
    auto text = [&s](const char* key) {
      const Json* m = find(s, key);
      return m && m->is_string() ? m->get<std::string>() : std::string();
    };
    inputs.push_back({text("role"), text("provider"), text("identity"), text("version")});
  }
  TRY(Json rebuilt, normalized_stages(inputs));
  // The stored lane must equal the lane derived from the rebuilt stages, so changing a stage's
  // provider without changing the lane fails.
  if (!is_text(lane, derived_lane(rebuilt))) return err("Lane de stack incoherente.");

  const Json* brief = at(plan, "/handoff/brief_markdown");
  // The limit counts bytes of the stored string: at most 32768.
  if (!brief || !brief->is_string() || brief->get_ref<const std::string&>().size() > 32768)
    return err("Brief de stack absent ou trop grand.");
  const Json* cards = at(plan, "/handoff/stage_cards");
  if (!is_text(at(plan, "/handoff/brief_sha256"), sha256_hex(brief->get_ref<const std::string&>())) || !cards ||
      !cards->is_array() || cards->size() != stages->size())
    return err("Handoff de stack incoherent.");
  // Each card is checked only for the task id and task family of the stored task's profile. Their
  // count already had to equal the number of stages.
  for (const Json& card : *cards) {
    if (!is_text(find(card, "task_id"), profile.task_id) || !is_text(find(card, "task_family"), profile.task_family))
      return err("Tache des handoffs Brightfold incoherente.");
  }

  // Only two statuses exist. A locally_sealed reference needs suite and receipt digests that pass
  // is_hex64_any_case, and must claim evaluation ready. A not_sealed one must claim not ready. Any
  // other status, or none, fails.
  const Json* status = at(plan, "/hidden_suite_ref/status");
  if (is_text(status, "locally_sealed")) {
    if (!is_hex64_any_case(at(plan, "/hidden_suite_ref/suite_digest")) ||
        !is_hex64_any_case(at(plan, "/hidden_suite_ref/receipt_digest")))
      return err("Reference holdout de stack invalide.");
    if (!is_bool(at(plan, "/readiness/artifact_evaluation_ready"), true)) return err("Plan scelle non evaluable.");
  } else if (is_text(status, "not_sealed")) {
    if (!is_bool(at(plan, "/readiness/artifact_evaluation_ready"), false))
      return err("Plan sans holdout presente comme evaluable.");
  } else {
    return err("Statut holdout de stack invalide.");
  }
  TRY_VOID(verify_integrity(plan, "du plan Stack Arena"));
  return {};
}

// Validates the receipt now in the vault, then compares the plan's stored reference with it. A
// plan compiled as not_sealed always fails here. So does any difference in suite id, suite digest,
// receipt digest, seed count or check count; every case returns changed_suite.
Status validate_plan_hidden_receipt(const Json& plan, const Json& receipt) {
  TRY_VOID(brightfold_vault::validate_hidden_suite_receipt(receipt));
  if (!is_text(at(plan, "/hidden_suite_ref/status"), "locally_sealed")) return changed_suite();
  if (!same_text(at(plan, "/hidden_suite_ref/suite_id"), find(receipt, "suite_id")) ||
      !same_text(at(plan, "/hidden_suite_ref/suite_digest"), find(receipt, "suite_digest")) ||
      !same_text(at(plan, "/hidden_suite_ref/receipt_digest"), at(receipt, "/integrity/digest")))
    return changed_suite();
  if (!same_count(at(plan, "/hidden_suite_ref/hidden_seeds_total"), find(receipt, "hidden_seeds_total")) ||
      !same_count(at(plan, "/hidden_suite_ref/private_checks_total"), find(receipt, "private_checks_total")))
    return changed_suite();
  return {};
}

// Checks the plan's sealed reference against hidden-suite material. Ids and digests must be equal,
// the seed count must equal the number of entries in material.hidden_seeds, and the private check
// total must match. A missing or non-integer count in the plan gives an empty optional, which
// never equals a number, so it fails.
Status validate_plan_hidden_binding(const Json& plan, const brightfold_vault::HiddenSuiteMaterial& material) {
  auto text_is = [&plan](const char* pointer, const std::string& want) { return is_text(at(plan, pointer), want); };
  const auto seeds = non_negative_integer(at(plan, "/hidden_suite_ref/hidden_seeds_total"));
  const auto checks = non_negative_integer(at(plan, "/hidden_suite_ref/private_checks_total"));
  if (!text_is("/hidden_suite_ref/status", "locally_sealed") || !text_is("/hidden_suite_ref/suite_id", material.suite_id) ||
      !text_is("/hidden_suite_ref/suite_digest", material.suite_digest) ||
      !text_is("/hidden_suite_ref/receipt_digest", material.receipt_digest) ||
      seeds != static_cast<uint64_t>(material.hidden_seeds.size()) || checks != material.private_checks_total)
    return changed_suite();
  return {};
}

}  // namespace torvane::brightfold_stack_arena
