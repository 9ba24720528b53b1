// The isolation result document: what assembly signs for a passing and a
// failing canary, the validator's steps on mutated documents, the typed
// record, the marker reader and the verdict table.
#include <gtest/gtest.h>

#include <functional>

#include "brightfold_isolation/brightfold_isolation.hpp"
#include "kit/json_mutate.hpp"

namespace torvane::brightfold_isolation {
namespace {

using testkit::mutate;
using testkit::Resign;

// Observations under which candidate_from yields a passing candidate: every check flag is true and
// a version is set. timed_out keeps its default, and the ready results below show that this
// default is not a timeout.
Observations all_passed() {
  Observations s;
  s.exit_success = s.marker_ok = s.user_ns = s.mnt_ns = s.net_ns = s.pid_ns = true;
  s.host_root_hidden = s.workspace_write = s.host_sentinel_unchanged = true;
  s.backend_version = "bubblewrap 0.8.0";
  return s;
}

// Assembly with one candidate and probed_at_ms 42. The same input is the base of the mutation
// table.
TEST(IsolationResult, AssemblesReadyAndNotReadyDocumentsThatValidate) {
  const Json ready = assemble_isolation_result({candidate_from(all_passed())}, 42);
  ASSERT_TRUE(validate_brightfold_isolation_result(ready).ok());
  EXPECT_EQ(ready["selected_backend"], "linux-bwrap-native");
  EXPECT_EQ(ready["readiness"]["blockers"], Json::array({"worker_runner_not_implemented", "worker_process_not_started",
                                                          "isolated_evaluator_not_implemented"}));
  // Every top-level capability is true except outbound_network_request_attempted, which a passing
  // result must report as false.
  for (auto& [k, v] : ready["capabilities"].items()) EXPECT_EQ(v, k != "outbound_network_request_attempted") << k;
  EXPECT_EQ(ready["security"]["canary_command_succeeded"], true);
  // The digest covers the canonical form of the document with the integrity member removed, so
  // signing never hashes its own output.
  EXPECT_EQ(ready["integrity"]["digest"], canonical_sha256_without(ready, {"integrity"}));
  EXPECT_EQ(ready.begin().key(), "candidates");  // held in key order

  // Failing only the pid namespace is enough to flip the whole result.
  Observations failed = all_passed();
  failed.pid_ns = false;
  const Json not_ready = assemble_isolation_result({candidate_from(failed)}, 42);
  ASSERT_TRUE(validate_brightfold_isolation_result(not_ready).ok());
  EXPECT_TRUE(not_ready["selected_backend"].is_null());
  // The unavailable-backend blocker is placed in front of the three worker blockers.
  EXPECT_EQ(not_ready["readiness"]["blockers"].size(), 4u);
  EXPECT_EQ(not_ready["readiness"]["blockers"][0], "verified_isolation_backend_unavailable");
  // Every top-level capability becomes false, not just the pid one that failed.
  for (auto& [k, v] : not_ready["capabilities"].items()) EXPECT_EQ(v, false) << k;
  EXPECT_EQ(not_ready["security"]["canary_command_succeeded"], false);
  EXPECT_EQ(not_ready["candidates"][0]["reason_code"], "isolation_canary_failed");
}

// Each case names the sentence the validator stops with, so the table also fixes the order of its
// checks. The order is: candidates present, candidate count, candidate ids, blockers type, then
// the consistency checks that share M, then the digest format, then the digest match.
TEST(IsolationResult, ValidatorStepsOnMutatedDocuments) {
  const Json ready = assemble_isolation_result({candidate_from(all_passed())}, 42);
  Observations f = all_passed();
  f.timed_out = true;
  // A timed-out candidate gives the not-ready base.
  const Json not_ready = assemble_isolation_result({candidate_from(f)}, 42);
  const Json cand = ready["candidates"][0];
  Json other = cand;
  // A copy of the passing candidate under the other known id, used to build the two- and
  // three-candidate lists.
  other["id"] = "wsl-bwrap";
  std::string upper = ready["integrity"]["digest"];
  // The cast to unsigned char keeps std::toupper defined for every byte. The upper-cased digest is
  // still 64 hex digits, so it passes the format check and fails only the comparison.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Shared sentence for every document whose members contradict each other or the rules.
  const char* M = "Résultat du préflight d'isolation trompeur.";
  struct Case {
    const char* name;
    Json doc;
    const char* want;  // nullptr: accepted
  };
  // mutate re-signs by default, so most cases reach the check they target; Resign::No keeps the
  // old digest. The credentials case is not re-signed yet gets M, so those checks run before the
  // digest. A ready result may list extra blockers of any type, and neither host_environment nor
  // the integrity algorithm is checked. A 63-digit or non-hex digest counts as absent, while a
  // well-formed but wrong one is inconsistent.
  const std::vector<Case> cases = {
      {"not an object", Json::array(), "Candidats d'isolation absents."},
      {"no candidates", mutate(ready, "/candidates", std::nullopt), "Candidats d'isolation absents."},
      {"empty candidates", mutate(ready, "/candidates", Json::array()), "Nombre de backends d'isolation incohérent."},
      {"three candidates", mutate(ready, "/candidates", Json::array({cand, other, other})),
       "Nombre de backends d'isolation incohérent."},
      {"two passing", mutate(ready, "/candidates", Json::array({cand, other})), "Identité de backend d'isolation invalide."},
      {"unknown id", mutate(ready, "/candidates/0/id", "linux-bwrap"), "Identité de backend d'isolation invalide."},
      {"id not a string", mutate(not_ready, "/candidates/0/id", 7), "Identité de backend d'isolation invalide."},
      {"blockers an object", mutate(ready, "/readiness/blockers", Json::object()), "Blocages du préflight d'isolation absents."},
      {"schema", mutate(ready, "/schema", "veltrano.brightfold_isolation_probe_result.v2"), M},
      {"selected wsl while linux passed", mutate(ready, "/selected_backend", "wsl-bwrap"), M},
      {"null while a candidate passed", mutate(ready, "/selected_backend", nullptr), M},
      {"selected while none passed", mutate(not_ready, "/selected_backend", "linux-bwrap-native"), M},
      {"capability flag", mutate(ready, "/capabilities/pid_namespace_available", false), M},
      {"capability missing", mutate(ready, "/capabilities/host_root_hidden_in_canary", std::nullopt), M},
      {"outbound attempted", mutate(ready, "/capabilities/outbound_network_request_attempted", true), M},
      {"credentials read", mutate(ready, "/security/credentials_read", true, Resign::No), M},
      {"probe not attempted", mutate(ready, "/security/probe_attempted", false), M},
      {"worker ready", mutate(ready, "/readiness/worker_execution_ready", true), M},
      {"not ready without its blocker", mutate(not_ready, "/readiness/blockers/0", "other"), M},
      {"ready lists the unavailable blocker",
       mutate(ready, "/readiness/blockers/3", "verified_isolation_backend_unavailable"), nullptr},
      {"extra blocker of another type", mutate(ready, "/readiness/blockers/3", 5), nullptr},
      {"63-digit digest", mutate(ready, "/integrity/digest", upper.substr(1), Resign::No), "Empreinte du préflight absente."},
      {"digest with a g", mutate(ready, "/integrity/digest", "g" + upper.substr(1), Resign::No), "Empreinte du préflight absente."},
      {"upper-case digest", mutate(ready, "/integrity/digest", upper, Resign::No), "Empreinte du préflight incohérente."},
      {"time changed after signing", mutate(ready, "/probed_at_ms", 43, Resign::No), "Empreinte du préflight incohérente."},
      {"host changed and signed again", mutate(ready, "/host_environment", "other"), nullptr},
      {"integrity without algorithm", mutate(ready, "/integrity/algorithm", std::nullopt, Resign::No), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = validate_brightfold_isolation_result(c.doc);
    // A null want means the document must be accepted.
    if (!c.want) {
      EXPECT_TRUE(r.ok()) << r.error();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.want);
    }
  }
}

// read_isolation_result treats a missing selected_backend, version or reason_code as empty.
// isolation_result_json writes members in the declared order, unlike the key order of the
// assembled document.
TEST(IsolationResult, TypedRecordReadsAbsentOptionalsAsNullAndWritesDeclaredOrder) {
  const Json ready = assemble_isolation_result({candidate_from(all_passed())}, 42);
  Json d = ready;
  d.erase("selected_backend");
  d["candidates"][0].erase("version");
  d["candidates"][0].erase("reason_code");
  auto r = read_isolation_result(d);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->selected_backend.has_value());
  EXPECT_FALSE(r->candidates[0].version.has_value());
  // A round trip of the ready document through the typed record.
  const Json out = isolation_result_json(read_isolation_result(ready).value());
  std::vector<std::string> keys, ckeys;
  for (auto it = out.begin(); it != out.end(); ++it) keys.push_back(it.key());
  for (auto it = out["candidates"][0].begin(); it != out["candidates"][0].end(); ++it) ckeys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "contract_version", "probed_at_ms", "host_environment",
                                            "selected_backend", "candidates", "capabilities", "security", "readiness",
                                            "integrity"}));
  EXPECT_EQ(ckeys, (std::vector<std::string>{"id", "label", "environment", "backend", "installed", "probe_executed",
                                             "timed_out", "canary_passed", "version", "reason_code", "capabilities"}));
  EXPECT_EQ(canonical_json(out), canonical_json(ready));  // same content, other order
  // A negative probed_at_ms is refused.
  EXPECT_FALSE(read_isolation_result(mutate(ready, "/probed_at_ms", -1)).ok());
  auto missing = read_isolation_result(mutate(ready, "/candidates/0/installed", std::nullopt));
  ASSERT_FALSE(missing.ok());
  // The error for a missing required member names that member.
  EXPECT_NE(missing.error().find("installed"), std::string::npos);
}

// marker_map trims blanks around key and value, including tabs, the carriage return and the
// multi-byte blanks of one case. It splits at the first "=", lets a later duplicate replace an
// earlier one, and skips blank lines and lines with no "=". A lone "=" still gives an empty key
// with an empty value.
TEST(Markers, ReadingTheCanaryOutput) {
  struct Case {
    const char* name;
    std::string text;
    std::map<std::string, std::string> want;
  };
  const std::vector<Case> cases = {
      {"plain", "a=1\nb=2\n", {{"a", "1"}, {"b", "2"}}},
      {"blanks around key, = and value", "  a \t=  1 2  \r\n", {{"a", "1 2"}}},
      {"first = splits", "k=v=w\n", {{"k", "v=w"}}},
      {"last duplicate wins", "k=1\nk=2\n", {{"k", "2"}}},
      {"no = and empty lines skipped", "\n\nnoise\n=\nx=\n", {{"", ""}, {"x", ""}}},
      {"unicode blanks trimmed", "\xC2\xA0k=v\xE2\x80\x83\n", {{"k", "v"}}},
      {"no final line feed", "k=v", {{"k", "v"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(marker_map(c.text), c.want);
  }
  // namespace_changed is true only when both the host_ and inside_ lines exist for a namespace and
  // their values differ. A missing side counts as unchanged.
  const auto m = marker_map("host_user=a\ninside_user=b\nhost_mnt=a\ninside_mnt=a\nhost_net=x\n");
  EXPECT_TRUE(namespace_changed(m, "user"));
  EXPECT_FALSE(namespace_changed(m, "mnt"));
  EXPECT_FALSE(namespace_changed(m, "net"));  // no inside_ line
  EXPECT_FALSE(namespace_changed(m, "pid"));
}

// read_markers fills the marker-derived fields, and candidate_from turns them into the verdict.
// exit_success, workspace_write and host_sentinel_unchanged come from the test, not from the
// output.
TEST(Markers, ObservationsAndVerdict) {
  struct Case {
    const char* name;
    std::string output;
    std::function<void(Observations&)> flags;
    bool passed;
    std::optional<std::string> reason;
    std::optional<std::string> version;
  };
  const std::string good =
      "backend_version=bubblewrap 0.8.0\nhost_user=u1\nhost_mnt=m1\nhost_net=n1\nhost_pid=p1\n"
      "marker=brightfold-isolation-ok\ninside_user=u2\ninside_mnt=m2\ninside_net=n2\ninside_pid=p2\nhost_root_hidden=true\n";
  // Sets the three flags that no marker line provides.
  auto ok = [](Observations& s) { s.exit_success = s.workspace_write = s.host_sentinel_unchanged = true; };
  // A timeout wins over every marker. An appended inside_pid equal to host_pid replaces the
  // earlier line, since the last duplicate wins. host_root_hidden must be exactly lower-case
  // "true". A well-formed probe_error code is trimmed and becomes the reason. A code with a dot,
  // an inner blank or 81 bytes falls back to isolation_canary_failed. An empty or 81-byte version
  // is dropped, which also makes installed false.
  const std::vector<Case> cases = {
      {"everything passed", good, ok, true, std::nullopt, "bubblewrap 0.8.0"},
      {"timed out after every marker", good, [&](Observations& s) { ok(s); s.timed_out = true; }, false,
       "probe_timed_out", "bubblewrap 0.8.0"},
      {"exit failure", good, [](Observations& s) { s.workspace_write = s.host_sentinel_unchanged = true; }, false,
       "isolation_canary_failed", "bubblewrap 0.8.0"},
      {"sentinel changed", good, [](Observations& s) { s.exit_success = s.workspace_write = true; }, false,
       "isolation_canary_failed", "bubblewrap 0.8.0"},
      {"same pid namespace", good + "inside_pid=p1\n", ok, false, "isolation_canary_failed", "bubblewrap 0.8.0"},
      {"root not hidden", good + "host_root_hidden=TRUE\n", ok, false, "isolation_canary_failed", "bubblewrap 0.8.0"},
      {"canary failed code", "backend_version=bwrap 1\nprobe_error=  bubblewrap_canary_failed \n", {}, false,
       "bubblewrap_canary_failed", "bwrap 1"},
      {"code with a dot", "probe_error=bad.code\n", {}, false, "isolation_canary_failed", std::nullopt},
      {"code with an inner blank", "probe_error=bad code\n", {}, false, "isolation_canary_failed", std::nullopt},
      {"code of 81 bytes", "probe_error=" + std::string(81, 'a') + "\n", {}, false, "isolation_canary_failed", std::nullopt},
      {"empty version", "backend_version=\nprobe_error=x\n", {}, false, "x", std::nullopt},
      {"81-byte version", "backend_version=" + std::string(81, 'v') + "\n", {}, false, "isolation_canary_failed", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Observations s;
    // An empty std::function leaves every flag at its default.
    if (c.flags) c.flags(s);
    read_markers(marker_map(c.output), s);
    const IsolationCandidate cand = candidate_from(s);
    EXPECT_EQ(cand.canary_passed, c.passed);
    EXPECT_EQ(cand.reason_code, c.reason);
    EXPECT_EQ(cand.version, c.version);
    EXPECT_EQ(cand.installed, c.version.has_value());
    EXPECT_TRUE(cand.probe_executed);
    // The sentinel capability mirrors the flag directly.
    EXPECT_EQ(cand.capabilities["host_sentinel_unchanged"], s.host_sentinel_unchanged);
  }
}

}  // namespace
}  // namespace torvane::brightfold_isolation
