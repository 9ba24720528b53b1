// The stack plan: compiler checks in order, the reader's two forms through the
// dispatcher, the declared integrity block, the plan validator's tamper table
// and the binding to the really sealed hidden suite.
#include <gtest/gtest.h>

#include "lib/util.hpp"
#include "stack_fixtures.hpp"

namespace torvane {
namespace {

using namespace brightfold_stack_arena;
using stack_test::compile_request;
using stack_test::compiled_plan;
using stack_test::stage;
using testkit::mutate;
using testkit::Resign;

using stack_test::error_of;

// Each case changes one field of a valid request and expects the message of the first check that
// fails. The first case breaks both target and label, so the contract check must run before the
// label check.
TEST(CompilePlan, ChecksInOrder) {
  // Builds a fresh valid request and applies a single change to it.
  auto with = [](auto change) {
    auto r = compile_request();
    change(r);
    return r;
  };
  const std::string order = "Les etapes de la stack ne respectent pas l'ordre de travail.";
  const std::string roles = "Roles ou fournisseurs de la stack guides invalides.";
  struct Case {
    const char* name;
    CompileBrightfoldStackPlanRequest request;
    std::string want;
  };
  // The label must have at least two characters after trimming and at most 96, with no less-than
  // sign and no C1 control. The C1 literal is split so the "b" is not read into the hex escape.
  // Stages must number one to five, keep work order, use no duplicate role, use a lowercase
  // provider and a known role, and include a builder.
  const std::vector<Case> cases = {
      {"target 4", with([](auto& r) { r.target_runs = 4; r.label = "<"; }), "Contrat de stack guidee invalide."},
      {"schema", with([](auto& r) { r.schema = kRunRequestSchema; }), "Contrat de stack guidee invalide."},
      {"label 1 char", with([](auto& r) { r.label = "  a  "; }), "Nom de la stack invalide."},
      {"label 97", with([](auto& r) { r.label = std::string(97, 'x'); }), "Nom de la stack invalide."},
      {"label <", with([](auto& r) { r.label = "a<b"; }), "Nom de la stack invalide."},
      {"label C1", with([](auto& r) { r.label = "a\xc2\x85" "b"; }), "Nom de la stack invalide."},
      {"no stage", with([](auto& r) { r.stages.clear(); }), "Une stack guidee doit contenir entre 1 et 5 etapes."},
      {"six stages", with([](auto& r) { r.stages.resize(6, stage("builder")); }),
       "Une stack guidee doit contenir entre 1 et 5 etapes."},
      {"builder planner", with([](auto& r) { r.stages = {stage("builder"), stage("planner")}; }), order},
      {"builder builder", with([](auto& r) { r.stages = {stage("builder"), stage("builder")}; }), roles},
      {"capital provider", with([](auto& r) { r.stages = {stage("builder", "Ollama_local")}; }), roles},
      {"unknown role", with([](auto& r) { r.stages = {stage("tester")}; }), roles},
      {"no builder", with([](auto& r) { r.stages = {stage("planner"), stage("reviewer")}; }),
       "La stack guidee doit contenir un builder."},
      {"identity", with([](auto& r) { r.stages = {stage("builder", "openai_codex", "c")}; }),
       "Identite du worker invalide."},
      {"version", with([](auto& r) { r.stages = {stage("builder", "openai_codex", "codex", " ")}; }),
       "Version du worker invalide."},
      {"monthly 10000.5", with([](auto& r) { r.cost_profile.monthly_subscription_eur = 10000.5; }),
       "Engagement mensuel invalide."},
      {"monthly -1", with([](auto& r) { r.cost_profile.monthly_subscription_eur = -1; }),
       "Engagement mensuel invalide."},
      {"hardware NaN", with([](auto& r) { r.cost_profile.local_hardware_amortization_eur_per_run = std::nan(""); }),
       "Amortissement materiel invalide."},
      {"local with subscription",
       with([](auto& r) {
         // An all-local stack is refused when it declares a subscription.
         r.stages = {stage("builder", "ollama_local", "qwen2.5-coder", "7b")};
         r.cost_profile.monthly_subscription_eur = 9.99;
       }),
       "Une stack entierement locale ne doit pas declarer d'abonnement IA."},
      {"unknown task", with([](auto& r) { r.task_id = "vorure-dizo-repair-v2"; }), "Piste Brightfold inconnue."},
  };
  // The case name is streamed into the failure message, so a mismatch names its row.
  for (const auto& c : cases) EXPECT_EQ(error_of(compile_plan(c.request, std::nullopt)), c.want) << c.name;
}

TEST(CompilePlan, LanesCostsAndIdentity) {
  // The role slot gets a padded placeholder, replaced on the next line. The padded provider shows
  // up trimmed in the plan.
  auto local = compile_request({stage(" ollama_local ", " ollama_local ", "qwen2.5-coder", "7b")});
  local.stages[0].role = "builder";
  // Zero subscription is required for the local lane, as the last compile case shows.
  local.cost_profile.monthly_subscription_eur = 0;
  const Json a = compiled_plan(local);
  EXPECT_EQ(a["arrangement"]["lane"], "local");
  EXPECT_EQ(a["arrangement"]["stages"][0]["provider"], "ollama_local");

  // A cloud planner with a local builder makes the lane hybrid.
  auto hybrid = compile_request({stage("planner"), stage("builder", "ollama_local", "qwen2.5-coder", "7b")});
  hybrid.cost_profile.monthly_subscription_eur = 9.99;
  EXPECT_EQ(compiled_plan(hybrid)["arrangement"]["lane"], "hybrid");

  auto costs = compile_request();
  // Costs are rounded to four decimals: 12.34567 becomes 12.3457. A whole 20.0 is stored as an
  // unsigned integer 20.
  costs.cost_profile.monthly_subscription_eur = 12.34567;
  costs.cost_profile.local_hardware_amortization_eur_per_run = 20.0;
  const Json c = compiled_plan(costs);
  EXPECT_EQ(c["arrangement"]["lane"], "subscription");
  EXPECT_EQ(c["cost_profile"]["monthly_subscription_eur"], 12.3457);
  EXPECT_TRUE(c["cost_profile"]["local_hardware_amortization_eur_per_run"].is_number_unsigned());
  EXPECT_EQ(c["cost_profile"]["local_hardware_amortization_eur_per_run"], 20u);
  // 10000 is accepted as the upper bound, while 10000.5 was refused above.
  costs.cost_profile.monthly_subscription_eur = 10000;
  EXPECT_TRUE(compile_plan(costs, std::nullopt).ok());
  costs.cost_profile.monthly_subscription_eur = 0.00005;  // half away from zero
  EXPECT_EQ(compiled_plan(costs)["cost_profile"]["monthly_subscription_eur"], 0.0001);

  // plan_id: the arrangement digest, without time or costs.
  const Json base = compiled_plan();
  // The id is "bfsa-" plus 24 characters, 29 in all. Plan c, with different costs, keeps it; a
  // changed label or stage version gives a new one.
  const std::string id = base["plan_id"];
  EXPECT_EQ(id.size(), 29u);
  EXPECT_EQ(id.substr(0, 5), "bfsa-");
  EXPECT_EQ(c["plan_id"], id);
  auto label = compile_request();
  // The label is trimmed before it is stored and before the id is derived from it.
  label.label = "  Trio Codex bis ";
  const Json l = compiled_plan(label);
  EXPECT_EQ(l["arrangement"]["label"], "Trio Codex bis");
  EXPECT_NE(l["plan_id"], id);
  auto version = compile_request();
  version.stages[1].version = "0.42.0";
  EXPECT_NE(compiled_plan(version)["plan_id"], id);

  // Not sealed: zero totals, not evaluable, one blocker.
  EXPECT_EQ(base["hidden_suite_ref"], (Json{{"hidden_seeds_total", 0}, {"private_checks_total", 0},
                                            {"receipt_digest", nullptr}, {"status", "not_sealed"},
                                            {"suite_digest", nullptr}, {"suite_id", nullptr}}));
  EXPECT_EQ(base["readiness"]["artifact_evaluation_ready"], false);
  EXPECT_EQ(base["readiness"]["blockers"], Json::array({"hidden_suite_not_sealed"}));
  // The integrity block has exactly six members. Its kind and its false provenance flag say it is
  // a digest, not a signature.
  EXPECT_EQ(base["integrity"].size(), 6u);
  EXPECT_EQ(base["integrity"]["kind"], "integrity_digest_not_signature");
  EXPECT_EQ(base["integrity"]["provenance_authenticated"], false);
  // brief_sha256 must be the SHA-256 of the brief text exactly as stored.
  EXPECT_EQ(base["handoff"]["brief_sha256"], sha256_hex(base["handoff"]["brief_markdown"].get<std::string>()));
  // Keys in byte order at every level.
  std::vector<std::string> keys;
  for (auto it = base.begin(); it != base.end(); ++it) keys.push_back(it.key());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // "algorithm" sorts first among the integrity block's members.
  EXPECT_EQ(base["integrity"].begin().key(), "algorithm");
}

// A card's instruction, scopes and task family come from its role and the plan's task. The repair
// task gives the repair instruction and the maintenance family.
TEST(CompilePlan, StageCardsByModeAndRole) {
  const Json repair = compiled_plan(compile_request({stage("builder")}, std::string(kRepairTaskId)));
  const Json& card = repair["handoff"]["stage_cards"][0];
  EXPECT_EQ(card["instruction"],
            "Reprendre les trois fichiers existants et corriger les regressions du brief sans changer le contrat.");
  EXPECT_EQ(card["task_family"], "maintenance_browser_game");
  const Json plan = compiled_plan();
  const Json& cards = plan["handoff"]["stage_cards"];
  EXPECT_EQ(cards[0]["input_scope"], "sealed_public_brief");
  EXPECT_EQ(cards[1]["input_scope"], "previous_handoff_and_workspace");
  EXPECT_EQ(cards[2]["output_scope"], "bounded_final_review");
  EXPECT_EQ(cards[1]["output_scope"], "workspace_or_bounded_handoff");
  EXPECT_EQ(cards[2]["instruction"], "Verifier le resultat final contre le brief public et signaler tout ecart restant.");
  // An unknown role gets the generic instruction that only forbids changing the challenge.
  EXPECT_EQ(stage_card(Json{{"role", "auditeur"}}, "x", task_profile(std::nullopt).value())["instruction"],
            "Executer l'etape declaree sans modifier le challenge.");
  // A card with no role keeps a null role but receives the builder's instruction.
  const Json missing = stage_card(Json::object(), "x", task_profile(std::nullopt).value());
  EXPECT_EQ(missing["role"], nullptr);
  EXPECT_EQ(missing["instruction"],
            "Construire ou completer les trois fichiers du mini-jeu a partir du brief et du handoff precedent.");
}

// None of these cases is re-signed. The provenance flag and kind cases still report the
// declaration message, so declarations are checked before the digest.
TEST(Integrity, VerifyChecksDeclarationBeforeDigest) {
  const Json plan = compiled_plan();
  EXPECT_EQ(verify_integrity(plan, "du plan Stack Arena").value(), plan["integrity"]["digest"]);
  // Uppercasing keeps the digest well formed but different, so it is reported as inconsistent.
  // "abc" is malformed and is reported as absent.
  std::string upper = plan["integrity"]["digest"];
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    Json doc;
    std::string want;
  };
  // Changing created_at_ms without re-signing breaks the digest, so that member is covered by it.
  const std::vector<Case> cases = {
      {mutate(plan, "/integrity/provenance_authenticated", Json(true), Resign::No),
       "Le controle d'integrite du plan Stack Arena ne doit pas etre presente comme une signature."},
      {mutate(plan, "/integrity/kind", std::nullopt, Resign::No),
       "Le controle d'integrite du plan Stack Arena ne doit pas etre presente comme une signature."},
      {mutate(plan, "/integrity/digest", Json(upper), Resign::No), "Empreinte du plan Stack Arena incoherente."},
      {mutate(plan, "/integrity/digest", Json("abc"), Resign::No), "Empreinte du plan Stack Arena absente."},
      {mutate(plan, "/created_at_ms", Json(1), Resign::No), "Empreinte du plan Stack Arena incoherente."},
  };
  for (const auto& c : cases) EXPECT_EQ(verify_integrity(c.doc, "du plan Stack Arena").error(), c.want);
  // Numbers are normalised before digesting: 3 written as 3.0 still verifies.
  EXPECT_TRUE(verify_integrity(mutate(plan, "/run_policy/target_runs", Json(3.0), Resign::No), "x").ok());
  // Signing needs an object; an array is refused.
  Json not_object = Json::array();
  EXPECT_EQ(sign_document(not_object).error(), "Document Brightfold Stack Arena invalide.");
}

TEST(ValidatePlan, TamperTable) {
  const Json plan = compiled_plan();
  ASSERT_TRUE(validate_stack_plan(plan).ok());
  const std::string misleading = "Plan Brightfold Stack Arena trompeur.";
  // Swaps the first character for another lowercase letter, so the spec digest stays well formed
  // but no longer matches.
  std::string spec = plan["benchmark"]["spec_sha256"];
  spec[0] = spec[0] == 'a' ? 'b' : 'a';
  struct Case {
    const char* name;
    std::string pointer;
    std::optional<Json> value;
    std::string want;
  };
  // Each case is re-signed, so the named rule refuses, not only the digest.
  const std::vector<Case> cases = {
      {"target 4", "/run_policy/target_runs", Json(4), misleading},
      {"target 3.0", "/run_policy/target_runs", Json(3.5), misleading},
      {"winner", "/security/winner_declared", Json(true), misleading},
      {"plan id 28", "/plan_id", Json(plan["plan_id"].get<std::string>().substr(0, 28)), misleading},
      {"plan id char", "/plan_id", Json("bfsa-" + std::string(23, 'a') + "_"), misleading},
      {"spec digest", "/benchmark/spec_sha256", Json(spec), misleading},
      {"schema", "/schema", Json("veltrano.brightfold_stack_plan.v2"), misleading},
      {"unknown is zero", "/cost_profile/unknown_cost_is_zero", Json(true), misleading},
      {"lane other", "/arrangement/lane", Json("cloud"), misleading},
      {"task deleted", "/task", std::nullopt, "Identite de tache Brightfold absente."},
      {"task id", "/task/id", Json("other"), "Piste Brightfold inconnue."},
      {"label missing", "/arrangement/label", std::nullopt, "Nom de stack absent."},
      {"label <", "/arrangement/label", Json("a<b"), "Nom de la stack invalide."},
      {"stages object", "/arrangement/stages", Json::object(), "Etapes de stack absentes."},
      {"stages empty", "/arrangement/stages", Json::array(), "Nombre d'etapes de stack invalide."},
      {"six stages", "/arrangement/stages", Json(std::vector<Json>(6, plan["arrangement"]["stages"][1])),
       "Nombre d'etapes de stack invalide."},
      {"stages reversed", "/arrangement/stages",
       Json::array({plan["arrangement"]["stages"][1], plan["arrangement"]["stages"][0]}),
       "Les etapes de la stack ne respectent pas l'ordre de travail."},
      {"lane", "/arrangement/lane", Json("local"), "Lane de stack incoherente."},
      {"brief too big", "/handoff/brief_markdown", Json(std::string(32769, 'x')),
       "Brief de stack absent ou trop grand."},
      {"brief changed", "/handoff/brief_markdown", Json("# autre"), "Handoff de stack incoherent."},
      {"card removed", "/handoff/stage_cards",
       Json::array({plan["handoff"]["stage_cards"][0], plan["handoff"]["stage_cards"][1]}),
       "Handoff de stack incoherent."},
      {"card family", "/handoff/stage_cards/1/task_family", Json("maintenance_browser_game"),
       "Tache des handoffs Brightfold incoherente."},
      {"ready unsealed", "/readiness/artifact_evaluation_ready", Json(true),
       "Plan sans holdout presente comme evaluable."},
      {"status sealed", "/hidden_suite_ref/status", Json("sealed"), "Statut holdout de stack invalide."},
      {"sealed no digest", "/hidden_suite_ref/status", Json("locally_sealed"), "Reference holdout de stack invalide."},
  };
  // An empty value deletes the member at the pointer. Each row's name is streamed into its
  // failure.
  for (const auto& c : cases)
    EXPECT_EQ(validate_stack_plan(mutate(plan, c.pointer, c.value)).error(), c.want) << c.name;
  // Identities compare structurally: the same task with its keys reversed
  // still passes (the canonical digest ignores order too).
  Json reversed = Json::object();
  // Rebuilds the task object by inserting its members from last to first.
  for (auto it = plan["task"].rbegin(); it != plan["task"].rend(); ++it) reversed[it.key()] = it.value();
  EXPECT_TRUE(validate_stack_plan(mutate(plan, "/task", reversed, Resign::No)).ok());
  // A floating 0.0 for issue_tickets_total is refused as misleading even after re-signing.
  EXPECT_EQ(validate_stack_plan(mutate(plan, "/task/issue_tickets_total", Json(0.0))).error(), misleading);
  // Members covered only by the digest.
  for (const char* pointer : {"/created_at_ms", "/run_policy/target_runs"})
    EXPECT_EQ(validate_stack_plan(mutate(plan, pointer, Json(5), Resign::No)).error(),
              "Empreinte du plan Stack Arena incoherente.")
        << pointer;
}

TEST(ValidatePlan, SealedSuiteBinding) {
  testkit::FakeApp app;
  // Before any suite is sealed, the app compiles an unsealed plan.
  auto unsealed = compile_brightfold_stack_plan(app, compile_request());
  ASSERT_TRUE(unsealed.ok()) << unsealed.error();
  EXPECT_EQ(unsealed.value()["hidden_suite_ref"]["status"], "not_sealed");

  // seal_suite returns the receipt; the next compile picks up the sealed suite.
  const Json receipt = stack_test::seal_suite(app);
  auto sealed = compile_brightfold_stack_plan(app, compile_request());
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  const Json& plan = sealed.value();
  EXPECT_EQ(plan["hidden_suite_ref"]["status"], "locally_sealed");
  EXPECT_EQ(plan["hidden_suite_ref"]["receipt_digest"], receipt["integrity"]["digest"]);
  EXPECT_EQ(plan["readiness"]["artifact_evaluation_ready"], true);
  EXPECT_EQ(plan["readiness"]["blockers"], Json::array());
  // Sealing leaves plan_id unchanged, since the id comes from the arrangement alone.
  EXPECT_EQ(plan["plan_id"], unsealed.value()["plan_id"]);
  EXPECT_TRUE(validate_stack_plan(plan).ok());
  EXPECT_TRUE(validate_plan_hidden_receipt(plan, receipt).ok());
  // A sealed plan must claim readiness; a re-signed copy claiming false is refused.
  EXPECT_EQ(validate_stack_plan(mutate(plan, "/readiness/artifact_evaluation_ready", Json(false))).error(),
            "Plan scelle non evaluable.");

  const std::string changed = "La suite cachee a change depuis le scellement de la stack.";
  // The unsealed plan's empty reference does not match the receipt.
  EXPECT_EQ(validate_plan_hidden_receipt(unsealed.value(), receipt).error(), changed);
  EXPECT_EQ(validate_plan_hidden_receipt(mutate(plan, "/hidden_suite_ref/private_checks_total", Json(5.0)), receipt)
                .error(),
            changed);
  // The vault's suite material allows a second binding check that needs no receipt.
  auto material = brightfold_vault::hidden_suite_material(app);
  ASSERT_TRUE(material.ok() && material.value());
  EXPECT_TRUE(validate_plan_hidden_binding(plan, *material.value()).ok());
  EXPECT_EQ(validate_plan_hidden_binding(unsealed.value(), *material.value()).error(), changed);

  // Re-sealing makes the older sealed plan fail both hidden-suite checks.
  const Json resealed = stack_test::seal_suite(app, true);
  EXPECT_EQ(validate_plan_hidden_receipt(plan, resealed).error(), changed);
  auto fresh_material = brightfold_vault::hidden_suite_material(app);
  EXPECT_EQ(validate_plan_hidden_binding(plan, *fresh_material.value()).error(), changed);
  // A receipt that is not valid is refused by its own check.
  EXPECT_NE(validate_plan_hidden_receipt(plan, mutate(resealed, "/schema", Json("x"))).error(), changed);
}

// The command accepts a request as an object or as an array. Compiling the same request twice
// gives the same plan_id.
TEST(CompileCommand, ReaderFormsThroughTheDispatcher) {
  testkit::FakeApp app;
  const Json request = stack_test::compile_request_json();
  auto a = app.call("compile_brightfold_stack_plan", Json{{"request", request}});
  ASSERT_TRUE(a.ok()) << a.error();
  auto b = app.call("compile_brightfold_stack_plan", Json{{"request", request}});
  EXPECT_EQ(a.value()["plan_id"], b.value()["plan_id"]);

  // The array form of the request, its stages and cost profile; unknown members ignored.
  Json array_form = Json::array({request["schema"], nullptr, "Trio Codex", 3, Json::array(), Json::array({nullptr, 2})});
  for (const Json& s : request["stages"])
    array_form[4].push_back(Json::array({s["role"], s["provider"], s["identity"], s["version"]}));
  auto c = app.call("compile_brightfold_stack_plan", Json{{"request", array_form}});
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c.value()["plan_id"], a.value()["plan_id"]);
  EXPECT_EQ(c.value()["cost_profile"]["local_hardware_amortization_eur_per_run"], 2u);
  Json extra = request;
  extra["note"] = "ignored";
  extra["stages"][0]["comment"] = 1;
  // Unknown members at the top level or inside a stage are ignored.
  EXPECT_TRUE(app.call("compile_brightfold_stack_plan", Json{{"request", extra}}).ok());

  Json four = request;
  four["target_runs"] = 4;
  // A target of 4 passes the reader and is refused by the handler's contract check.
  EXPECT_EQ(app.call("compile_brightfold_stack_plan", Json{{"request", four}}).error(),
            "Contrat de stack guidee invalide.");
  // 3.0 is refused by the reader, before the handler.
  Json decimal = request;
  decimal["target_runs"] = 3.0;
  auto d = app.call("compile_brightfold_stack_plan", Json{{"request", decimal}});
  ASSERT_FALSE(d.ok());
  // The reader's own messages for a float and for a missing field come back in the error, as the
  // substring checks show.
  EXPECT_NE(d.error().find("invalid type: floating point"), std::string::npos) << d.error();
  Json missing_version = request;
  missing_version["stages"][0].erase("version");
  EXPECT_NE(app.call("compile_brightfold_stack_plan", Json{{"request", missing_version}}).error().find(
                "missing field `version`"),
            std::string::npos);
}

}  // namespace
}  // namespace torvane
