// The reference pilot result's check: a golden document passes; every fixed
// claim, count, format and the member sets refuse a change even after the
// digest is recomputed, so the claims themselves are checked.
#include <gtest/gtest.h>

#include "brightfold_runner/brightfold_runner.hpp"
#include "kit/json_mutate.hpp"
#include "lib/text.hpp"

namespace torvane::brightfold_runner {
namespace {

using testkit::mutate;
using testkit::Resign;

// Checks the validator for the reference pilot result document. A signed golden document must pass
// and read back through the typed reader and writer unchanged, with its members in a fixed order.
// Single-member changes must be refused with one exact message each. mutate re-signs by default,
// so the integrity digest still matches and the refusal has to come from the claim itself. Cases
// with Resign::No keep the old digest to reach the digest check. kMisleading is the message
// expected whenever a fixed claim, count, limit or pairing is contradicted.
const std::string kMisleading = "Resultat du pilote Brightfold trompeur.";

// Builds a document every member of which the validator accepts, inserted in the order the
// round-trip test expects. The batch and submission digests are 64-character lowercase hex values,
// and the seed digest is the SHA-256 of the text "42". sign_document adds the integrity member,
// and a signing failure throws, so no test runs on an unsigned document.
Json golden() {
  Json d = Json::object();
  d["schema"] = "veltrano.brightfold_reference_pilot_result.v1";
  d["contract_version"] = "2026-07-13";
  d["pilot_id"] = "bfp-0123456789abcdef01234567";
  // The track is fixed: the table shows "full" refused with kMisleading, as are a changed schema,
  // contract version, worker kind and integrity scope.
  d["benchmark"] = {{"id", "vorure-dizo-v1"}, {"track", "transport_and_isolation_pilot"}};
  d["batch_ref"] = {{"batch_id", "bfsb-0123456789abcdef01234567"},
                    {"experiment_digest", std::string(64, 'a')},
                    {"protocol_digest", std::string(64, 'b')},
                    {"public_seed_sha256", sha256_bytes("42")}};
  // Host and backend must agree: linux goes with linux-bwrap-native and windows with wsl-bwrap.
  // The table shows both crossed pairs refused.
  d["host_environment"] = "linux";
  d["selected_backend"] = "linux-bwrap-native";
  // Consent must have exactly these five members, with confirmed a real boolean. An extra member
  // gives the consent-members message, and "true" as text gives the consent-too-wide message
  // rather than kMisleading.
  d["consent"] = {{"candidate_cli_allowed", false}, {"confirmed", true}, {"network_access", false},
                  {"paid_api_allowed", false}, {"scope", "reference_worker_pilot_v1"}};
  // Counts must be unsigned integers: 6.0 and -1 are refused. output_bytes must lie in 1..2097152,
  // so 0 and 2097153 fail while 2 MiB passes. duration_ms may be at most 15000, so 15001 fails.
  d["worker"] = {{"candidate_stack_executed", false}, {"command_executed", true}, {"duration_ms", 40u},
                 {"kind", "deterministic_reference_fixture"}, {"output_bytes", 1500u}, {"output_files_total", 6u},
                 {"started", true}, {"stdout_marker_verified", true}, {"succeeded", true}, {"timed_out", false}};
  // The evaluator shares the 15000 ms limit (15001 is refused). submission_digest must be exactly
  // 64 hex characters: 63 characters, or 63 plus a 'g', give the format message.
  d["evaluator"] = {{"command_executed", true}, {"duration_ms", 50u}, {"hidden_suite_used", false},
                    {"independent_process", true}, {"kind", "deterministic_visible_gate"}, {"started", true},
                    {"submission_digest", std::string(64, 'c')}, {"succeeded", true}, {"timed_out", false},
                    {"visible_checks_passed", 6u}, {"visible_checks_total", 6u}, {"workspace_read_only", true}};
  d["security"] = {{"credentials_read", false}, {"hidden_suite_mounted", false}, {"host_root_hidden", true},
                   {"host_sentinel_unchanged", true}, {"mount_namespace_enforced", true},
                   {"network_namespace_enforced", true}, {"paths_returned", false}, {"pid_namespace_enforced", true},
                   {"process_isolation_enforced", true}, {"raw_worker_output_returned", false},
                   {"source_repository_mounted", false}, {"temporary_workspace_removed", true}};
  // A zero cost must go with status not_incurred. Either -1 or "incurred" is a misleading claim.
  d["cost"] = {{"api_cost_eur", 0u}, {"status", "not_incurred"}};
  // The four blocker strings are checked as a set. A fifth string gives the incoherent-blockers
  // message, and an object in place of the array gives the absent-blockers message.
  d["readiness"] = {{"blockers", Json::array({"candidate_cli_not_executed", "hidden_suite_not_evaluated",
                                              "multi_stack_runs_not_completed", "cost_measurement_not_implemented"})},
                    {"candidate_worker_execution_ready", false}, {"independent_visible_evaluator_verified", true},
                    {"reference_runner_verified", true}, {"scientific_eligible", false}};
  if (!sign_document(d).ok()) throw std::runtime_error("sign");
  return d;
}

// Validates, reads into the typed form, writes it back and requires equality with the input. It
// then requires the key order below, with integrity, added by signing, last.
TEST(PilotResult, GoldenDocumentPassesAndReadsBackInOrder) {
  const Json d = golden();
  ASSERT_TRUE(validate_brightfold_reference_pilot_result(d).ok()) << validate_brightfold_reference_pilot_result(d).error();
  auto typed = read_reference_pilot_result(d);
  ASSERT_TRUE(typed.ok());
  const Json back = reference_pilot_result_json(typed.value());
  EXPECT_EQ(back, d);
  std::vector<std::string> keys;
  for (auto it = back.begin(); it != back.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "contract_version", "pilot_id", "benchmark", "batch_ref",
                                            "host_environment", "selected_backend", "consent", "worker", "evaluator",
                                            "security", "cost", "readiness", "integrity"}));
}

// Flips every boolean in worker, evaluator, security and readiness, re-signing each time, and
// expects kMisleading for each. This means no boolean there may take another value.
TEST(PilotResult, EveryFixedFlagIsAClaim) {
  const Json d = golden();
  int flags = 0;
  for (const char* object : {"worker", "evaluator", "security", "readiness"}) {
    for (auto it = d[object].begin(); it != d[object].end(); ++it) {
      // Numbers, strings and the blocker array are skipped here; the table checks them. Consent
      // booleans are not in this loop, and they fail with the consent message instead.
      if (!it->is_boolean()) continue;
      ++flags;
      const std::string pointer = std::string("/") + object + "/" + it.key();
      EXPECT_EQ(validate_brightfold_reference_pilot_result(mutate(d, pointer, Json(!it->get<bool>()))).error(),
                kMisleading)
          << pointer;
    }
  }
  // 6 worker, 7 evaluator, 12 security and 4 readiness booleans make 29. A flag added to or
  // dropped from golden() without updating the count fails here.
  EXPECT_EQ(flags, 29);
}

TEST(PilotResult, MutationTable) {
  const Json d = golden();
  const std::string format = "Empreinte du pilote Brightfold invalide.";
  const std::string upper(64, 'A');
  // Not re-signed, yet the expected error is about unexpected members, so the top-level member set
  // is checked before the digest.
  Json extra = d;
  extra["note"] = "x";
  // The four golden blockers plus one more string.
  Json five = d["readiness"]["blockers"];
  five.push_back("another_blocker");
  // The four golden blockers plus a number. The case below expects this to pass.
  Json with_number = d["readiness"]["blockers"];
  with_number.push_back(7);
  struct Case {
    const char* name;
    Json doc;
    std::string want;  // "" : passes
  };
  // The cases cover structure (wrong type, missing or extra member), numeric form and limits at
  // both edges, host and backend pairs, fixed strings, id prefixes, digest formats and the
  // integrity digest. The seed digest accepts upper-case hex. The integrity digest gives "absent"
  // when malformed and "incoherent" when it is well formed but does not match, including an
  // upper-case copy of the right value.
  const std::vector<Case> cases = {
      {"extra top-level member", extra, "Champs du resultat pilote inattendus."},
      {"not an object", Json::array(), "Objet du resultat pilote absent."},
      {"worker not an object", mutate(d, "/worker", Json("x")), "Objet worker absent."},
      {"worker member missing", mutate(d, "/worker/kind", std::nullopt), "Champs worker inattendus."},
      {"integrity digest removed", mutate(d, "/integrity/digest", std::nullopt, Resign::No),
       "Champs integrity inattendus."},
      {"consent extra member", mutate(d, "/consent/note", Json("x")), "Champs consent inattendus."},
      {"consent confirmed as text", mutate(d, "/consent/confirmed", Json("true")),
       "Consentement du pilote Brightfold absent ou trop large."},
      {"files 6.0", mutate(d, "/worker/output_files_total", Json(6.0)), kMisleading},
      {"files -1", mutate(d, "/worker/output_files_total", Json(-1)), kMisleading},
      {"checks 6.0", mutate(d, "/evaluator/visible_checks_passed", Json(6.0)), kMisleading},
      {"cost -1", mutate(d, "/cost/api_cost_eur", Json(-1)), kMisleading},
      {"cost status", mutate(d, "/cost/status", Json("incurred")), kMisleading},
      {"output 0 bytes", mutate(d, "/worker/output_bytes", Json(0u)), kMisleading},
      {"output 2 MiB", mutate(d, "/worker/output_bytes", Json(2097152u)), ""},
      {"output 2 MiB + 1", mutate(d, "/worker/output_bytes", Json(2097153u)), kMisleading},
      {"worker 15,000 ms", mutate(d, "/worker/duration_ms", Json(15000u)), ""},
      {"worker 15,001 ms", mutate(d, "/worker/duration_ms", Json(15001u)), kMisleading},
      {"evaluator 15,001 ms", mutate(d, "/evaluator/duration_ms", Json(15001u)), kMisleading},
      {"windows with wsl", mutate(mutate(d, "/host_environment", Json("windows")), "/selected_backend", Json("wsl-bwrap")),
       ""},
      {"windows with native", mutate(d, "/host_environment", Json("windows")), kMisleading},
      {"linux with wsl", mutate(d, "/selected_backend", Json("wsl-bwrap")), kMisleading},
      {"schema", mutate(d, "/schema", Json("veltrano.brightfold_reference_pilot_result.v2")), kMisleading},
      {"contract version", mutate(d, "/contract_version", Json("2026-07-14")), kMisleading},
      {"track", mutate(d, "/benchmark/track", Json("full")), kMisleading},
      {"worker kind", mutate(d, "/worker/kind", Json("agent")), kMisleading},
      {"pilot id prefix", mutate(d, "/pilot_id", Json("bfo-0123456789abcdef01234567")), kMisleading},
      {"integrity scope", mutate(d, "/integrity/scope", Json("document")), kMisleading},
      {"upper-case seed digest", mutate(d, "/batch_ref/public_seed_sha256", Json(upper)), ""},
      {"short submission digest", mutate(d, "/evaluator/submission_digest", Json(std::string(63, 'c'))), format},
      {"submission digest not hex", mutate(d, "/evaluator/submission_digest", Json(std::string(63, 'c') + "g")),
       format},
      {"bfp- batch id", mutate(d, "/batch_ref/batch_id", Json("bfp-0123456789abcdef01234567")),
       "Reference de batch du pilote invalide."},
      {"five blockers", mutate(d, "/readiness/blockers", five), "Blocages du pilote Brightfold incoherents."},
      {"a number among blockers is passed over", mutate(d, "/readiness/blockers", with_number), ""},
      {"blockers as an object", mutate(d, "/readiness/blockers", Json{{"a", "b"}}),
       "Blocages du pilote Brightfold absents."},
      {"integrity digest malformed", mutate(d, "/integrity/digest", Json("abc"), Resign::No),
       "Empreinte du resultat pilote absente."},
      {"upper-case integrity digest",
       mutate(d, "/integrity/digest", Json(ascii_upper(d["integrity"]["digest"].get<std::string>())), Resign::No),
       "Empreinte du resultat pilote incoherente."},
      {"changed without re-signing", mutate(d, "/worker/duration_ms", Json(41u), Resign::No),
       "Empreinte du resultat pilote incoherente."},
  };
  // Each case runs under its name. An empty want requires success; otherwise the exact message is
  // required. ASSERT_FALSE returns from the whole test, so a case that wrongly passes stops the
  // cases after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = validate_brightfold_reference_pilot_result(c.doc);
    if (c.want.empty()) {
      EXPECT_TRUE(r.ok()) << r.error();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.want);
    }
  }
}

}  // namespace
}  // namespace torvane::brightfold_runner
