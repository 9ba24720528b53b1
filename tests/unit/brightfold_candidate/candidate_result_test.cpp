// The local-model candidate's signed record: one golden document and its
// mutations (each re-signed so only the changed rule can refuse), and the
// checks of the experiment's hidden-suite reference against the vault.
#include <gtest/gtest.h>

#include "brightfold_browser/brightfold_browser.hpp"
#include "brightfold_candidate/brightfold_candidate.hpp"
#include "evidence_ledger/source_contract.hpp"
#include "kit/json_mutate.hpp"

namespace torvane::brightfold_candidate {
namespace {

using testkit::mutate;

// Builds one signed result document, golden, from fixed parts and checks two things:
// validate_brightfold_ollama_candidate_result accepts it, and it gives the expected sentence for
// each single-member mutation. Mutations are made with testkit::mutate, which re-signs unless told
// not to. The same submission digest, suite id and suite digests appear in the visible and hidden
// evidence, in the document's hidden_suite_ref, in the experiment reference and in the vault
// material, so only the member a case changes can disagree. Further tables check the hidden-suite
// reference inside an experiment, its binding to sealed material, and the evidence-ledger contract
// built from the golden record.
const std::string kSubmission = std::string(64, 'b');
const std::string kSuiteId = "hs-0123456789abcdef01234567";
const std::string kSuiteDigest = std::string(64, 'd');
const std::string kReceiptDigest = std::string(64, 'e');

// Visible-gate evidence in the form the validator accepts: one screenshot per kViewports entry
// with that viewport's size, 39 of 39 checks, and the shared submission digest.
Json visible_evidence() {
  Json shots = Json::array();
  for (const auto& vp : brightfold_browser::kViewports)
    shots.push_back({{"bytes", 4000}, {"height", vp.height}, {"label", vp.label}, {"sha256", std::string(64, 'a')},
                     {"width", vp.width}});
  return {{"browser_family", "chromium"}, {"browser_origin", "system"}, {"checks_passed", 39}, {"checks_total", 39},
          {"controller_kind", "trusted_public_contract_controller_v1"}, {"duration_ms", 1200},
          {"execution_copy_ephemeral", true}, {"hidden_suite_used", false}, {"independent_process", true},
          {"input_modes", {"keyboard", "mouse", "touch"}}, {"kind", "chromium_visible_gameplay_gate"},
          {"network_namespace_enforced", true}, {"public_contract_only", true}, {"screenshots", shots},
          {"seeds_total", 3}, {"started", true}, {"submission_digest", kSubmission}, {"succeeded", true},
          {"timed_out", false}, {"viewports_total", 3}, {"workspace_read_only", true}};
}

Json hidden_evidence() {
  // Parsed from raw text with the shared submission digest, suite digest and suite id spliced in,
  // so it agrees with the document's hidden_suite_ref.
  return Json::parse(R"({"attestation_digest":")" + std::string(64, 'a') + R"(",
    "browser_family":"chromium","browser_origin":"system","check_families_public_in_source":true,
    "controller_kind":"trusted_local_holdout_controller_v1","duration_ms":14210,"execution_copy_ephemeral":true,
    "hidden_seeds_returned":false,"hidden_seeds_total":3,"independent_process":true,
    "kind":"chromium_hidden_holdout_gate_v1","network_namespace_enforced":true,"observations_returned":false,
    "paths_returned":false,"private_check_ids_returned":false,"private_checks_passed":5,"private_checks_total":5,
    "runtime_seed_inputs_injected":true,"same_user_process_isolation_enforced":false,"screenshots_returned":false,
    "started":true,"submission_digest":")" + kSubmission + R"(","succeeded":true,"suite_digest":")" + kSuiteDigest +
                     R"(","suite_id":")" + kSuiteId + R"(","timed_out":false,"vault_encrypted_at_rest":false,
    "vault_file_mounted":false,"viewports_total":3,"worker_generation_completed_before_suite_read":true,
    "workspace_read_only":true})");
}

// A document as the run builds it, signed.
Json golden() {
  // Raw JSON with repeated-character digests spliced in. hidden_suite_ref uses the shared suite
  // constants, and the submission and evaluator blocks use the shared submission digest.
  Json d = Json::parse(R"({
    "schema":"veltrano.brightfold_ollama_candidate_result.v3","contract_version":"2026-07-15",
    "run_id":"bfo-0123456789abcdef01234567",
    "benchmark":{"id":"vorure-dizo-v1","track":"local_model_hidden_holdout_candidate"},
    "batch_ref":{"batch_id":"bfsb-0123456789abcdef01234567","experiment_digest":")" + std::string(64, '1') +
                       R"(","protocol_digest":")" + std::string(64, '2') + R"(","stack_key":"ollama-local",
      "public_seed_sha256":")" + std::string(64, '3') + R"("},
    "reference_pilot_ref":{"pilot_id":"bfp-0123456789abcdef01234567","integrity_digest":")" + std::string(64, '4') +
                       R"("},
    "hidden_suite_ref":{"suite_id":")" + kSuiteId + R"(","suite_digest":")" + kSuiteDigest +
                       R"(","receipt_digest":")" + kReceiptDigest + R"(","hidden_seeds_total":3,
      "private_checks_total":5,"contents_returned":false},
    "host_environment":"linux","selected_backend":"linux-bwrap-native",
    "candidate":{"candidate_id":"local-model:ollama_native:qwen2.5-coder:7b",
      "adapter_kind":"ollama_local_hidden_browser_v3","model_ref":"qwen2.5-coder:7b","runtime":"native",
      "environment":"ollama_native","model_invoked":true,"cli_agent_invoked":false},
    "consent":{"confirmed":true,"scope":"ollama_local_hidden_holdout_candidate_v3","candidate_model_allowed":true,
      "external_network_access":false,"loopback_ollama_allowed":true,"paid_api_allowed":false,
      "hidden_suite_allowed":true,"generated_code_execution_allowed":true},
    "budget":{"max_duration_seconds":300,"max_attempts":1,"max_api_cost_eur":0,"max_output_bytes":524288},
    "generation":{"started":true,"succeeded":true,"timed_out":false,"attempts":1,"duration_ms":4200,
      "prompt_sha256":")" + std::string(64, '5') + R"(","response_sha256":")" + std::string(64, '6') + R"(",
      "response_chars":9000,"prompt_eval_count":20,"eval_count":42,"eval_duration_ms":2000,"total_duration_ms":2600,
      "raw_response_returned":false,"raw_response_persisted":false},
    "submission":{"materialized":true,"exact_topology_verified":true,"files_total":4,"bytes_total":9400,
      "digest":")" + kSubmission + R"(","generated_code_executed":true},
    "evaluator":{"kind":"deterministic_visible_static_gate","started":true,"succeeded":true,"timed_out":false,
      "duration_ms":310,"independent_process":true,"workspace_read_only":true,"network_namespace_enforced":true,
      "hidden_suite_used":false,"visible_checks_total":7,"visible_checks_passed":7,
      "submission_digest":")" + kSubmission + R"("},
    "security":{"candidate_received_public_prompt_only":true,"candidate_filesystem_context_supplied":false,
      "candidate_tool_access":false,"external_network_requested":false,"loopback_ollama_requested":true,
      "source_repository_mounted":false,"hidden_suite_mounted":false,"hidden_seed_runtime_inputs_used":true,
      "hidden_seed_material_available_before_submission":false,"hidden_observations_returned":false,
      "credentials_read_by_veltrano":false,"raw_model_output_returned":false,"raw_model_output_persisted":false,
      "generated_code_executed":true,"evaluator_process_isolated":true,"temporary_workspace_removed":true,
      "paths_returned":false},
    "cost":{"api_cost_eur":0,"api_status":"not_incurred","local_energy_wh":null,"energy_status":"not_measured"},
    "readiness":{"candidate_generation_verified":true,"candidate_submission_structure_verified":true,
      "visible_browser_execution_verified":true,"gameplay_verified":true,"hidden_evaluator_verified":true,
      "scientific_eligible":false,"winner_declared":false,"blockers":["peer_candidates_not_run",
      "local_energy_not_measured","hidden_check_families_public_in_source","same_user_vault_isolation_not_enforced"]}
  })");
  // Both evidence blocks are attached before signing, so the signature covers them too.
  d["browser_evaluator"] = visible_evidence();
  d["hidden_evaluator"] = hidden_evidence();
  // sign_document adds the integrity member that later cases alter. EXPECT instead of ASSERT lets
  // a signing failure still reach the golden check.
  EXPECT_TRUE(sign_document(d).ok());
  return d;
}

// An empty string means the document was accepted, so a table can list acceptance as its expected
// outcome.
std::string outcome(const Json& d) {
  const auto r = validate_brightfold_ollama_candidate_result(d);
  return r.ok() ? std::string() : r.error();
}

TEST(CandidateResult, GoldenAndMutations) {
  const Json g = golden();
  ASSERT_EQ(outcome(g), "");
  const std::string identity = "Identite du resultat candidat Ollama invalide.";
  const std::string refs = "References du resultat candidat Ollama invalides.";
  const std::string cand = "Candidat Ollama incoherent.";
  const std::string gen = "Preuve de generation Ollama invalide.";
  const std::string readiness = "Readiness candidate trompeuse.";
  const std::vector<std::string> blockers = {"peer_candidates_not_run", "local_energy_not_measured",
                                             "hidden_check_families_public_in_source",
                                             "same_user_vault_isolation_not_enforced"};
  struct Case {
    const char* name;
    std::string pointer;
    std::optional<Json> value;
    std::string want;
  };
  // Boundaries by example: a run id of "bfo-" plus 76 characters is 80 bytes and passes, while 77
  // characters make 81 bytes and fail. The 300-second budget allows generation up to 305000 ms but
  // not 305001, and 0 is refused. 300.0 and 0.0 are refused where integers are expected. Blockers
  // pass in any order, doubled, or with an extra number, but fail with one missing or with an
  // unknown string.
  const std::vector<Case> cases = {
      {"extra top member", "/extra", Json(uint64_t{1}), "Champs resultat candidat Ollama inattendus."},
      {"empty benchmark", "/benchmark", Json::object(), identity},
      {"benchmark third member", "/benchmark/extra", Json(uint64_t{1}), "Champs benchmark candidat inattendus."},
      {"run id prefix alone", "/run_id", Json("bfo-"), ""},
      {"run id 81 bytes", "/run_id", Json("bfo-" + std::string(77, 'a')), identity},
      {"run id 80 bytes", "/run_id", Json("bfo-" + std::string(76, 'a')), ""},
      {"run id with a dot", "/run_id", Json("bfo-a.b"), identity},
      {"wsl backend", "/selected_backend", Json("wsl-bwrap"), ""},
      {"other backend", "/selected_backend", Json("docker"), identity},
      {"windows host", "/host_environment", Json("windows"), ""},
      {"stack key", "/batch_ref/stack_key", Json("codex-solo"), refs},
      {"upper-case digest", "/batch_ref/protocol_digest", Json(std::string(64, 'A')), ""},
      {"contents returned", "/hidden_suite_ref/contents_returned", Json(true), refs},
      {"seeds 17", "/hidden_suite_ref/hidden_seeds_total", Json(uint64_t{17}), refs},
      {"wsl candidate", "/candidate", Json::parse(R"({"candidate_id":"local-model:ollama_wsl:qwen2.5-coder:7b",
        "adapter_kind":"ollama_local_hidden_browser_v3","model_ref":"qwen2.5-coder:7b","runtime":"wsl",
        "environment":"ollama_wsl","model_invoked":true,"cli_agent_invoked":false})"), ""},
      {"wsl runtime native environment", "/candidate/runtime", Json("wsl"), cand},
      {"id of another model", "/candidate/candidate_id", Json("local-model:ollama_native:llama3"), cand},
      {"consent string", "/consent/confirmed", Json("true"), "Consentement du candidat Ollama absent ou incoherent."},
      {"budget 300.0", "/budget/max_duration_seconds", Json(300.0), "Duree du candidat Ollama invalide."},
      {"duration at budget", "/generation/duration_ms", Json(uint64_t{305000}), ""},
      {"duration one more", "/generation/duration_ms", Json(uint64_t{305001}), gen},
      {"duration 0", "/generation/duration_ms", Json(uint64_t{0}), gen},
      {"response chars 0", "/generation/response_chars", Json(uint64_t{0}), gen},
      {"files 5", "/submission/files_total", Json(uint64_t{5}), "Soumission candidate invalide."},
      {"visible passed 6", "/evaluator/visible_checks_passed", Json(uint64_t{6}), "Evaluation visible candidate invalide."},
      {"hidden suite other id", "/hidden_suite_ref/suite_id", Json("hs-other"),
       "Reference holdout candidate incoherente."},
      {"paths returned", "/security/paths_returned", Json(true), "Perimetre de securite candidat elargi."},
      {"workspace kept", "/security/temporary_workspace_removed", Json(false),
       "Preuve de securite candidate absente."},
      {"cost 0.0", "/cost/api_cost_eur", Json(0.0), "Mesure de cout candidate trompeuse."},
      {"winner declared", "/readiness/winner_declared", Json(true), readiness},
      {"blockers a string", "/readiness/blockers", Json("peer_candidates_not_run"), "Blocages candidate absents."},
      {"blockers reordered", "/readiness/blockers", Json({blockers[3], blockers[1], blockers[0], blockers[2]}), ""},
      {"blockers doubled", "/readiness/blockers",
       Json({blockers[0], blockers[1], blockers[2], blockers[3], blockers[0], blockers[1], blockers[2], blockers[3]}),
       ""},
      {"blockers with a number", "/readiness/blockers", Json({Json(blockers[0]), Json(blockers[1]), Json(7), Json(blockers[2]), Json(blockers[3])}),
       ""},
      {"blocker missing", "/readiness/blockers", Json({blockers[0], blockers[1], blockers[2]}), readiness},
      {"fifth blocker", "/readiness/blockers", Json({blockers[0], blockers[1], blockers[2], blockers[3], "x"}),
       readiness},
      {"integrity algorithm", "/integrity/algorithm", Json("SHA-512"), "Contrat d'integrite candidat invalide."},
  };
  // Each mutation is made on a copy of the golden record and re-signed by default. The integrity
  // check therefore passes, and the named rule is the one that refuses.
  for (const auto& c : cases) EXPECT_EQ(outcome(mutate(g, c.pointer, c.value)), c.want) << c.name;

  // Members no rule looks at are held by the digest alone.
  for (const char* p : {"/generation/prompt_eval_count", "/evaluator/duration_ms"})
    EXPECT_EQ(outcome(mutate(g, p, Json(uint64_t{123456}), testkit::Resign::No)), "Empreinte candidate incoherente.") << p;
  Json upper = g;
  // Upper-casing the stored digest counts as a mismatch. So, unlike the upper-case protocol digest
  // accepted above, the integrity digest is compared exactly.
  for (char& ch : upper["integrity"]["digest"].get_ref<std::string&>()) ch = static_cast<char>(std::toupper(ch));
  EXPECT_EQ(outcome(upper), "Empreinte candidate incoherente.");
  // A value that is not a digest at all gives the absent sentence, not the mismatch one.
  EXPECT_EQ(outcome(mutate(g, "/integrity/digest", Json("x"), testkit::Resign::No)), "Empreinte candidate absente.");
}

// Places a suite reference at experiment.protocol.hidden_suite, the path the reference checks
// read.
Json experiment_with(const Json& suite) { return {{"experiment", {{"protocol", {{"hidden_suite", suite}}}}}}; }

// Agrees with golden's hidden_suite_ref: same id, digest and receipt digest, with 3 seeds and 5
// checks.
Json reference() {
  return {{"status", "locally_sealed"}, {"suite_id", kSuiteId}, {"digest", kSuiteDigest},
          {"receipt_digest", kReceiptDigest}, {"hidden_seeds_total", uint64_t{3}}, {"checks_total", uint64_t{5}},
          {"contents_embedded", false}, {"encrypted_at_rest", false}, {"worker_access_blocked", false},
          {"evaluator_isolated", false}};
}

// Vault material matching reference(): the same id, digest and receipt digest, three seeds and
// five checks.
brightfold_vault::HiddenSuiteMaterial material() {
  return {kSuiteId, kSuiteDigest, kReceiptDigest, {11, 22, 33}, 5};
}

TEST(HiddenSuiteReference, Table) {
  const std::string invalid = "Reference Hidden Suite locale invalide.";
  struct Case {
    const char* name;
    std::string pointer;
    std::optional<Json> value;
    std::string want;
  };
  // Seed counts are accepted from 3 through 16 but refused at 2 and 17. Checks must be 5 here and
  // the status must be locally_sealed. A nullopt value removes the member.
  const std::vector<Case> cases = {
      {"right", "/status", Json("locally_sealed"), ""},
      {"seeds 2", "/hidden_seeds_total", Json(uint64_t{2}), invalid},
      {"seeds 16", "/hidden_seeds_total", Json(uint64_t{16}), ""},
      {"seeds 17", "/hidden_seeds_total", Json(uint64_t{17}), invalid},
      {"checks 4", "/checks_total", Json(uint64_t{4}), invalid},
      {"status sealed", "/status", Json("sealed"), invalid},
      {"worker access blocked", "/worker_access_blocked", Json(true), invalid},
      {"suite id prefix alone", "/suite_id", Json("hs-"), ""},
      {"suite id 81 bytes", "/suite_id", Json("hs-" + std::string(78, 'a')), invalid},
      {"missing digest", "/digest", std::nullopt, invalid},
  };
  for (const auto& c : cases) {
    const auto r = validate_hidden_suite_reference(experiment_with(mutate(reference(), c.pointer, c.value)));
    EXPECT_EQ(r.ok() ? std::string() : r.error(), c.want) << c.name;
  }
  // Without the nested path, the suite is reported as absent from the experiment.
  EXPECT_EQ(validate_hidden_suite_reference(Json::object()).error(), "Reference Hidden Suite absente de l'experience.");
  // An id made of the prefix alone passes safe_id; one containing a dot does not.
  EXPECT_TRUE(safe_id("hs-"));
  EXPECT_FALSE(safe_id("hs-a.b"));
}

TEST(HiddenSuiteBinding, SealedAgainIsRefused) {
  const std::string changed = "La Hidden Suite locale a change depuis la compilation.";
  const Json e = experiment_with(reference());
  // The matching pair binds. Changing the id, the receipt digest or the seed count each gives the
  // changed sentence.
  EXPECT_TRUE(validate_hidden_suite_binding(e, material()).ok());
  auto m = material();
  m.suite_id = "hs-resealed";
  EXPECT_EQ(validate_hidden_suite_binding(e, m).error(), changed);
  m = material();
  m.receipt_digest = std::string(64, 'f');
  EXPECT_EQ(validate_hidden_suite_binding(e, m).error(), changed);
  m = material();
  m.hidden_seeds.push_back(44);
  EXPECT_EQ(validate_hidden_suite_binding(e, m).error(), changed);
  // An invalid reference is reported with its own sentence, before any comparison with the
  // material.
  EXPECT_EQ(validate_hidden_suite_binding(experiment_with(mutate(reference(), "/checks_total", Json(uint64_t{4}))), material())
                .error(),
            "Reference Hidden Suite locale invalide.");
}

// The evidence ledger's reduction of the signed record: the claims taken from
// it, the four durations summed, and the row's own checks after the record's.
TEST(CandidateLedgerContract, GoldenRecordGivesItsClaimsAndBlocks) {
  const Json d = golden();
  // The ledger contract is built only from a record its own validator accepts.
  ASSERT_EQ(outcome(d), "");
  auto c = ollama_candidate_contract(d);
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->at("actor"), (Json{{"id", "brightfold_candidate_runner"}, {"kind", "veltrano_component"}}));
  // dorudevir_id stays null for this actor.
  EXPECT_TRUE(c->at("dorudevir_id").is_null());
  EXPECT_EQ(c->at("proof_level"), "isolated_visible_and_hidden_holdout_candidate");
  // The contract's source_integrity_sha256 is the digest that signing stored in the record.
  EXPECT_EQ(c->at("source_integrity_sha256"), d.at("integrity").at("digest"));
  const Json& claims = c->at("claims");
  // Exactly 31 claims are taken; a few are checked by value and the rest only by count.
  EXPECT_EQ(claims.size(), 31u);
  EXPECT_EQ(claims.at("candidate_id"), "local-model:ollama_native:qwen2.5-coder:7b");
  EXPECT_EQ(claims.at("model_ref"), "qwen2.5-coder:7b");
  EXPECT_EQ(claims.at("runtime"), "native");
  EXPECT_EQ(claims.at("run_id"), d.at("run_id"));
  EXPECT_EQ(claims.at("eval_count"), 42);
  EXPECT_EQ(claims.at("generation_duration_ms"), 4200);
  EXPECT_EQ(claims.at("evaluator_duration_ms"), 310);
  EXPECT_EQ(claims.at("visible_checks_passed"), d.at("browser_evaluator").at("checks_passed"));
  EXPECT_EQ(claims.at("screenshots_total"), d.at("browser_evaluator").at("screenshots").size());
  EXPECT_EQ(claims.at("hidden_checks_passed"), d.at("hidden_evaluator").at("private_checks_passed"));
  EXPECT_EQ(claims.at("submission_digest"), d.at("submission").at("digest"));
  // These five claims must be false for the golden record, matching its security and readiness
  // flags.
  for (const char* k : {"hidden_observations_returned", "holdout_check_families_public_in_source",
                        "same_user_vault_isolation_enforced", "scientific_eligible", "winner_declared"})
    EXPECT_EQ(claims.at(k), false) << k;
  // Latency is the sum of the four durations: 4200 + 310 + 1200 + 14210 = 19920 ms for the golden
  // record.
  const uint64_t sum = 4200 + 310 + d.at("browser_evaluator").at("duration_ms").get<uint64_t>() +
                       d.at("hidden_evaluator").at("duration_ms").get<uint64_t>();
  // Zero API cost with energy not measured gives the combined cost_status.
  EXPECT_EQ(c->at("execution"), (Json{{"api_cost_eur", 0},
                                      {"cost_status", "api_not_incurred_energy_not_measured"},
                                      {"latency_ms", sum},
                                      {"started", true}}));
  EXPECT_EQ(c->at("validation"), (Json{{"independent_run_verification", true}, {"source_contract_valid", true}}));
  EXPECT_EQ(c->at("human_decision"), (Json{{"status", "explicitly_confirmed_local_candidate"}}));
}

TEST(CandidateLedgerContract, RowChecksFollowTheRecordsOwn) {
  struct Case {
    const char* pointer;
    Json value;
    const char* message;
  };
  // The cases are a wsl runtime next to the native environment, "Native" written with a capital, a
  // path as candidate id, and a number as model_ref.
  const Case cases[] = {
      {"/candidate/runtime", "wsl", "Runtime du candidat Ollama invalide pour Evidence Ledger."},
      {"/candidate/runtime", "Native", "Runtime du candidat Ollama invalide pour Evidence Ledger."},
      {"/candidate/candidate_id", "/etc/x", "Identifiant de candidat Evidence Ledger invalide."},
      {"/candidate/model_ref", 7, "Identifiant de candidat Evidence Ledger invalide."},
  };
  // When the record's own validator refuses, the ledger must return that same sentence; otherwise
  // its row check must give the listed one.
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.pointer) + " = " + k.value.dump());
    // golden() is rebuilt for each case, and mutate re-signs it after the change.
    const Json d = mutate(golden(), k.pointer, k.value);
    auto c = ollama_candidate_contract(d);
    const std::string own = outcome(d);
    if (!own.empty()) {
      ASSERT_FALSE(c.ok());
      EXPECT_EQ(c.error(), own);  // the record's own sentence, unchanged
    } else if (std::string(k.pointer) == "/candidate/runtime" && k.value == "wsl") {
      EXPECT_TRUE(c.ok()) << c.error();
    } else {
      ASSERT_FALSE(c.ok());
      EXPECT_EQ(c.error(), k.message);
    }
  }
}

}  // namespace
}  // namespace torvane::brightfold_candidate
