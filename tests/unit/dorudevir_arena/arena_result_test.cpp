// The arena result validator on re-signed mutations of a golden document:
// each of the fifty fixed-shape conditions, the output byte sum at its
// boundary, consent and budget, the static and browser evaluations, digests,
// the blocker set and the integrity digest; plus the consent and budget
// checks and the candidate id rule the pilot shares with it.
#include <gtest/gtest.h>

#include <set>

#include "dorudevir_arena/dorudevir_arena.hpp"
#include "kit/dorudevir_fixtures.hpp"
#include "kit/json_mutate.hpp"

namespace torvane::dorudevir_arena {
namespace {

using testkit::mutate;
using testkit::Resign;

// Every test builds its variants from this one shared fixture through mutate, which re-signs by
// default. The integrity digest therefore stays consistent, and only the rule aimed at can fail
// unless Resign::No is passed.
const Json& golden() { return testkit::arena_result_fixture(); }

// The status is folded into a single string, "ok" or the error sentence, so each expectation
// compares one value and a failure prints the sentence that actually came back.
std::string check(const Json& doc) {
  auto s = validate_dorudevir_arena_result(doc);
  return s.ok() ? "ok" : s.error();
}

// Every fixed-shape failure yields this same sentence, so these cases can only show that a
// mutation is rejected, not which member tripped the rule.
const char* kNonConforme = "Resultat Dorudevir Arena non conforme.";

TEST(ArenaResult, GoldenPassesAndSurvivesReorderingAndResigning) {
  EXPECT_EQ(check(golden()), "ok");
  // The count pins the top-level member set at 22, so adding or dropping a member in the fixture
  // fails here.
  EXPECT_EQ(golden().size(), 22u);
  Json reordered = Json::object();
  // Inserting the members in reverse order checks that neither the shape rules nor the digest
  // depend on member order.
  for (auto it = golden().rbegin(); it != golden().rend(); ++it) reordered[it.key()] = it.value();
  EXPECT_EQ(check(reordered), "ok");
  Json resigned = golden();
  ASSERT_TRUE(sign_document(resigned).ok());
  // Signing an already signed document gives the same canonical JSON, so signing is repeatable and
  // the digest does not feed into itself.
  EXPECT_EQ(canonical_json(resigned), canonical_json(golden()));
  Json not_object = Json::array();
  // Signing refuses anything that is not an object, with a sentence of its own; the validator
  // answers the same input with kNonConforme instead.
  EXPECT_EQ(sign_document(not_object).error(), "Resultat Dorudevir Arena invalide.");
}

// The member paths of every object in the document (array elements not entered).
void member_paths(const Json& v, const std::string& at, std::set<std::string>& out) {
  // Scalars and arrays add nothing, so the contents of arrays are never compared by the path test.
  if (!v.is_object()) return;
  for (auto it = v.begin(); it != v.end(); ++it) {
    // Paths are built by appending "/" and the key, and the top level starts from "", so the
    // results look like "/schema" or "/execution/stdout_bytes".
    out.insert(at + "/" + it.key());
    member_paths(it.value(), at + "/" + it.key(), out);
  }
}

// This compares only which member paths exist, not their values. A recorded fixture that has
// drifted from what assembly now emits fails here even while it still validates.
TEST(ArenaResult, TheRecordedGoldenHasTheShapeTheArenaAssembles) {
  const Json assembled = testkit::assembled_arena_result();
  EXPECT_EQ(check(assembled), "ok");
  std::set<std::string> recorded_paths, assembled_paths;
  member_paths(golden(), "", recorded_paths);
  member_paths(assembled, "", assembled_paths);
  EXPECT_EQ(recorded_paths, assembled_paths);
}

// Each case changes or removes exactly one member. Examples: a "wsb-" prefix or an 81-character
// run_id, attempts written as 1.0 or merged as the string "false" (types are strict), a negative
// stdout_bytes, and a stderr_bytes chosen so the byte sum passes the 524288 budget.
TEST(ArenaResult, EachFixedShapeConditionFailsAlone) {
  struct Case {
    const char* pointer;
    std::optional<Json> value;  // nothing: removed
  } cases[] = {
      {"/schema", "veltrano.dorudevir_arena_run_result.v2"},
      {"/contract_version", "2026-07-13"},
      {"/run_id", "wsb-0123456789abcdef01234567"},
      {"/run_id", std::string("wsa-") + std::string(77, 'a')},
      {"/benchmark/id", "vorure-dizo-v2"},
      {"/benchmark/track", "codex_cli"},
      {"/batch_ref/stack_key", "ollama-local"},
      {"/candidate/id", "codex-cli/linux"},
      {"/candidate/adapter_kind", "codex"},
      {"/candidate/sandbox_mode", "danger-full-access"},
      {"/candidate/cli_invoked", false},
      {"/candidate/subscription_or_vendor_quota_verified", true},
      {"/execution/started", false},
      {"/execution/succeeded", false},
      {"/execution/timed_out", true},
      {"/execution/attempts", 2},
      {"/execution/attempts", 1.0},
      {"/execution/output_budget_exceeded", true},
      {"/execution/raw_prompt_returned", true},
      {"/execution/raw_cli_output_returned", true},
      {"/submission/exact_topology_verified", false},
      {"/submission/run_contract_unchanged", false},
      {"/submission/files_total", 5},
      {"/submission/generated_code_executed", false},
      {"/evaluator/succeeded", false},
      {"/evaluator/independent_process", false},
      {"/security/original_repository_mounted", true},
      {"/security/public_benchmark_prompt_only", false},
      {"/security/original_repository_modified", true},
      {"/security/board_written", true},
      {"/security/merged", true},
      {"/security/published", true},
      {"/security/credentials_read_by_veltrano", true},
      {"/security/environment_allowlist_applied", false},
      {"/security/raw_cli_output_persisted", true},
      {"/security/raw_cli_output_returned", true},
      {"/security/hidden_suite_mounted", true},
      {"/security/hidden_suite_used", true},
      {"/security/host_read_scope_independently_verified", true},
      {"/security/evaluator_process_isolated", false},
      {"/security/temporary_workspace_removed", false},
      {"/security/paths_returned", true},
      {"/cost/status", "measured"},
      {"/cost/amount_eur", 0},
      {"/cost/amount_eur", std::nullopt},
      {"/cost/subscription_quota_inspected", true},
      {"/cost/direct_api_call_by_veltrano", true},
      {"/human_gate/status", "approved"},
      {"/human_gate/winner_approval_recorded", true},
      {"/human_gate/delivery_approval_recorded", true},
      {"/readiness/visible_gameplay_verified", false},
      {"/readiness/scientific_eligible", true},
      {"/readiness/winner_declared", true},
      {"/security/merged", "false"},
      {"/execution/stderr_bytes", std::nullopt},
      {"/execution/stderr_bytes", 524289 - 12000},
      {"/execution/stdout_bytes", -1},
  };
  for (const auto& c : cases) {
    // The trace names the pointer and the new value, so a failing case among the many can be told
    // apart.
    SCOPED_TRACE(std::string(c.pointer) + " = " + (c.value ? write_json(*c.value) : "(removed)"));
    Json doc = mutate(golden(), c.pointer, c.value);
    // Re-signed here, so a pass would mean the shape rule itself let the mutation through.
    EXPECT_EQ(check(doc), kNonConforme);
    // The shape is judged before the digest: unsigned, the sentence is the same.
    EXPECT_EQ(check(mutate(golden(), c.pointer, c.value, Resign::No)), kNonConforme);
  }
}

// 300000 + 224288 = 524288 is exactly max_output_bytes and passes; one more stderr byte is
// rejected.
TEST(ArenaResult, OutputBytesAddUpToTheBudgetAtMost) {
  Json at_budget = mutate(mutate(golden(), "/execution/stdout_bytes", 300000), "/execution/stderr_bytes", 224288);
  EXPECT_EQ(check(at_budget), "ok");
  EXPECT_EQ(check(mutate(at_budget, "/execution/stderr_bytes", 224289)), kNonConforme);
  // A wrapping sum would turn UINT64_MAX + 224288 into 224287, which is under budget. The
  // validator must reject it instead.
  EXPECT_EQ(check(mutate(at_budget, "/execution/stdout_bytes", UINT64_MAX)), kNonConforme);  // saturates
  // A float is rejected even when its value equals an accepted integer.
  EXPECT_EQ(check(mutate(at_budget, "/execution/stdout_bytes", 300000.0)), kNonConforme);
}

// The "wsa-" prefix is required, and an empty suffix is allowed. Suffixes up to 76 characters (80
// in all) pass, and 77 fail.
TEST(ArenaResult, RunIdLengthAndPrefix) {
  EXPECT_EQ(check(mutate(golden(), "/run_id", "wsa-")), "ok");
  EXPECT_EQ(check(mutate(golden(), "/run_id", "wsa-" + std::string(76, 'a'))), "ok");
  EXPECT_EQ(check(mutate(golden(), "/run_id", "wsa-" + std::string(77, 'a'))), kNonConforme);
}

// Unlike the fixed-shape cases, each mutation here has its own sentence, which shows which check
// catches it. A consent whose candidate_id is off by one character, merge_allowed set true, or
// confirmed given as a string all read as too broad. Any digest that is non-hex, 63 or 65
// characters long, empty, a number or absent reads as "absente".
TEST(ArenaResult, ConsentBudgetAndEvaluations) {
  struct Case {
    const char* pointer;
    std::optional<Json> value;
    const char* message;
  } cases[] = {
      {"/consent/candidate_id", "codex-cli:linux-nativf", "Consentement Dorudevir Arena absent ou trop large."},
      {"/consent/merge_allowed", true, "Consentement Dorudevir Arena absent ou trop large."},
      {"/consent/confirmed", "true", "Consentement Dorudevir Arena absent ou trop large."},
      {"/consent/note", "x", "Champs consentement Dorudevir Arena inattendus."},
      {"/consent", std::nullopt, "Objet consentement Dorudevir Arena absent."},
      {"/budget", std::nullopt, "Objet budget Dorudevir Arena absent."},
      {"/budget/max_duration_seconds", 240, "Duree Dorudevir Arena invalide."},
      {"/budget/max_attempts", 2, "Budget Dorudevir Arena trop large."},
      {"/evaluator/visible_checks_passed", 6, "Evaluation statique Dorudevir Arena incoherente."},
      {"/evaluator/visible_checks_total", 8, "Evaluation statique Dorudevir Arena incoherente."},
      {"/evaluator/submission_digest", std::string(64, 'b'), "Evaluation statique Dorudevir Arena incoherente."},
      {"/browser_evaluator/checks_passed", 38, "Preuve navigateur Brightfold incoherente."},
      {"/browser_evaluator", std::nullopt, "Preuve navigateur absente."},
      {"/browser_evaluator/screenshots", Json::object(), "Captures navigateur absentes."},
      {"/dorudevir_ref/integrity_digest", "abc", "Empreinte Dorudevir Arena absente."},
      {"/router_ref/integrity_digest", std::nullopt, "Empreinte Dorudevir Arena absente."},
      {"/batch_ref/experiment_digest", std::string(64, 'g'), "Empreinte Dorudevir Arena absente."},
      {"/batch_ref/protocol_digest", 5, "Empreinte Dorudevir Arena absente."},
      {"/reference_pilot_ref/integrity_digest", std::string(63, 'a'), "Empreinte Dorudevir Arena absente."},
      {"/execution/prompt_sha256", std::nullopt, "Empreinte Dorudevir Arena absente."},
      {"/execution/stdout_sha256", std::string(65, 'a'), "Empreinte Dorudevir Arena absente."},
      {"/execution/stderr_sha256", "", "Empreinte Dorudevir Arena absente."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pointer);
    EXPECT_EQ(check(mutate(golden(), c.pointer, c.value)), c.message);
  }
  // The consent must name the document's own candidate: both changed together pass.
  Json other = mutate(mutate(golden(), "/candidate/id", "codex-cli:other"), "/consent/candidate_id", "codex-cli:other");
  // Consent is compared with the document's own candidate id, not with a fixed id.
  EXPECT_EQ(check(other), "ok");
  // A digest in upper case is a digest.
  std::string upper = golden()["dorudevir_ref"]["integrity_digest"];
  // The cast to unsigned char keeps std::toupper defined for bytes above 127.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Reference digests are matched as hex regardless of case. The integrity digest below is not.
  EXPECT_EQ(check(mutate(golden(), "/dorudevir_ref/integrity_digest", upper)), "ok");
}

// The blockers form a set. Order, duplicates and even a non-string entry such as 7 are ignored. A
// missing blocker, an extra known string, or a non-array fails.
TEST(ArenaResult, BlockersAreASet) {
  const Json b = golden()["readiness"]["blockers"];
  struct Case {
    Json blockers;
    bool ok;
  } cases[] = {
      {Json::array({b[3], b[2], b[1], b[0]}), true},
      {Json::array({b[0], b[1], b[2], b[3], b[0]}), true},
      {Json::array({b[0], 7, b[1], b[2], b[3]}), true},
      {Json::array({b[0], b[1], b[2]}), false},
      {Json::array({b[0], b[1], b[2], b[3], "winner_declared"}), false},
      {Json::object(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(write_json(c.blockers));
    EXPECT_EQ(check(mutate(golden(), "/readiness/blockers", c.blockers)), c.ok ? "ok" : "Limites Dorudevir Arena trompeuses.");
  }
  // Removing the member gives the same sentence as a wrong set.
  EXPECT_EQ(check(mutate(golden(), "/readiness/blockers", std::nullopt)), "Limites Dorudevir Arena trompeuses.");
}

TEST(ArenaResult, IntegrityIsCheckedLast) {
  std::string upper = golden()["integrity"]["digest"];
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Left unsigned, only the letter case differs from the recomputed digest. The comparison is
  // case-sensitive, so this reads as "incoherente", not "absente".
  EXPECT_EQ(check(mutate(golden(), "/integrity/digest", upper, Resign::No)), "Empreinte Dorudevir Arena incoherente.");
  // A digest of the wrong type, or a missing integrity object, is reported as absent rather than
  // incoherent.
  EXPECT_EQ(check(mutate(golden(), "/integrity/digest", 5, Resign::No)), "Empreinte Dorudevir Arena absente.");
  EXPECT_EQ(check(mutate(golden(), "/integrity", std::nullopt, Resign::No)), "Empreinte Dorudevir Arena absente.");
  // Members that no rule looks at are still covered by the digest.
  for (const char* p : {"/candidate/label", "/execution/duration_ms", "/host_environment", "/submission/bytes_total"})
    EXPECT_EQ(check(mutate(golden(), p, "changed", Resign::No)), "Empreinte Dorudevir Arena incoherente.") << p;
  // Once re-signed, these members accept any value, even a string where a number stood, because no
  // shape rule inspects them.
  for (const char* p : {"/candidate/label", "/execution/duration_ms", "/host_environment", "/submission/bytes_total"})
    EXPECT_EQ(check(mutate(golden(), p, "changed")), "ok") << p;
  // A non-object fails validation with the generic sentence, unlike sign_document's "invalide".
  EXPECT_EQ(check(Json::array()), kNonConforme);
}

TEST(PilotRules, CandidateIdConsentAndBudget) {
  // The "codex-cli:" prefix is required, and the rest may be empty. The accepted sample shows
  // letters, digits, '.', '_', ':' and '-'.
  EXPECT_TRUE(safe_candidate_id("codex-cli:"));
  EXPECT_TRUE(safe_candidate_id("codex-cli:local-1.2_x:y"));
  EXPECT_TRUE(safe_candidate_id("codex-cli:" + std::string(150, 'a')));
  // The suffix is capped at 150 characters.
  EXPECT_FALSE(safe_candidate_id("codex-cli:" + std::string(151, 'a')));
  EXPECT_FALSE(safe_candidate_id("codex-cli"));
  EXPECT_FALSE(safe_candidate_id("codex-cli:a/b"));
  EXPECT_FALSE(safe_candidate_id(" codex-cli:a"));
  // Slashes, leading spaces and non-ASCII bytes are refused.
  EXPECT_FALSE(safe_candidate_id("codex-cli:\xc3\xa9"));

  // The duration must be the integer 180 or 600, as these cases accept. 240, the float 300.0 and
  // -300 fail. max_attempts must be 1, max_output_bytes at most 524288, and no other member is
  // allowed.
  struct Case {
    Json budget;
    std::string message;
  } budgets[] = {
      {{{"max_duration_seconds", 180}, {"max_attempts", 1}, {"max_output_bytes", 524288}}, "ok"},
      {{{"max_duration_seconds", 600}, {"max_attempts", 1}, {"max_output_bytes", 524288}}, "ok"},
      {{{"max_duration_seconds", 240}, {"max_attempts", 1}, {"max_output_bytes", 524288}}, "Duree Dorudevir Arena invalide."},
      {{{"max_duration_seconds", 300.0}, {"max_attempts", 1}, {"max_output_bytes", 524288}}, "Duree Dorudevir Arena invalide."},
      {{{"max_duration_seconds", -300}, {"max_attempts", 1}, {"max_output_bytes", 524288}}, "Duree Dorudevir Arena invalide."},
      {{{"max_duration_seconds", 600}, {"max_attempts", 2}, {"max_output_bytes", 524288}}, "Budget Dorudevir Arena trop large."},
      {{{"max_duration_seconds", 600}, {"max_attempts", 1}, {"max_output_bytes", 524289}}, "Budget Dorudevir Arena trop large."},
      {{{"max_duration_seconds", 600}, {"max_attempts", 1}, {"max_output_bytes", 524288}, {"x", 1}}, "Champs budget Dorudevir Arena inattendus."},
      {nullptr, "Objet budget Dorudevir Arena absent."},
  };
  for (const auto& c : budgets) {
    auto r = validate_budget(c.budget);
    EXPECT_EQ(r.ok() ? "ok" : r.error(), c.message) << write_json(c.budget);
  }
  // A valid budget yields the duration itself, whose count equals the max_duration_seconds given.
  EXPECT_EQ(validate_budget(budgets[1].budget)->count(), 600);
}

}  // namespace
}  // namespace torvane::dorudevir_arena
