// The two-request synchronisation of a measured benchmark: the machine
// first, then the benchmark record with its sanitised proof.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "account_support.hpp"

namespace torvane::account_test {
namespace {

// The command is expected to post to kSyncPath first and kBenchPath second; each test scripts one
// answer per path on the fake website.
constexpr const char* kSyncPath = "/api/desktop/sync";
constexpr const char* kBenchPath = "/api/desktop/benchmarks";

// A successful run whose prompt, preview and full output each carry the marker SECRET, so one
// search of a request body shows whether any of them was sent. Its 2500 ms, 51.2 tokens per second
// and 128 estimated tokens reappear in expected_body as elapsed_ms, tokens_per_second and
// context_tokens.
BenchmarkResult measured() {
  BenchmarkResult b;
  b.model = "qwen3:0.6b";
  b.prompt = "Pourquoi la VRAM est importante pour un LLM local ? SECRET-PROMPT";
  b.elapsed_ms = 2500;
  b.output_chars = 180;
  b.estimated_tokens = 128;
  b.estimated_tokens_per_second = 51.2;
  b.measurement_source = "ollama_api";
  b.success = true;
  b.output_preview = "SECRET-OUTPUT apercu";
  b.output_text = "SECRET-OUTPUT texte complet";
  b.done_reason = "stop";
  b.execution_mode = "auto";
  b.runtime_processor = "gpu";
  b.runtime_evidence_source = "ollama_api_ps";
  b.created_at_ms = 1700000000000;
  return b;
}

// An envelope the command accepts, with its four nested schemas and no private key.
// FailuresAtEachStep builds the refused variants from it by adding a hostname to proof_card or by
// changing the top-level schema.
Json proof_envelope() {
  return parse_json(R"({"schema":"veltrano.benchmark_proof_envelope.v1",
    "protocol":{"schema":"veltrano.benchmark_protocol.v2","prompt_sha256":"ab12"},
    "bottleneck":{"schema":"veltrano.bottleneck_explainer.v1","cause_proven":false},
    "decision":{"schema":"veltrano.measured_decision.v1","automatic_purchase":false},
    "proof_card":{"schema":"veltrano.proof_card.v1","tokens_per_second":51.2}})")
      .value();
}

// The exact body of the benchmark request, keys sorted at both levels: nine keys under benchmark
// and machine_key beside it. proof and speed are spliced in as raw JSON text, so passing "null"
// yields a JSON null rather than a string. backend, notes and prompt_type are fixed text that
// holds no prompt or output.
std::string expected_body(const std::string& proof, const std::string& speed) {
  return R"({"benchmark":{"backend":"ollama","context_tokens":128,"elapsed_ms":2500,"model_name":"qwen3:0.6b",)"
         R"("notes":"Mesure locale Veltrano sans prompt ni sortie brute.","prompt_type":"short-local","proof":)" +
         proof + R"(,"success":true,"tokens_per_second":)" + speed + R"(},"machine_key":"local-0123456789abcdef"})";
}

// A missing proof leaves the key out of the arguments entirely. An explicit JSON null is a
// separate case, yet both end up as null in the body.
Json payload(std::optional<Json> proof) {
  Json p{{"scan", scan_json()}, {"benchmark", to_json(measured())}};
  if (proof) p["proof"] = *proof;
  return p;
}

// Each case builds a fresh Harness, so the log holds only that case's two requests. The result is
// the benchmark answer with its "machine":"stale" replaced by the machine object from the sync
// answer. An accepted proof is expected back re-serialised with its keys sorted.
TEST(BenchmarkSync, SendsTheMachineThenNineSortedKeysAndNothingRaw) {
  struct Case {
    const char* name;
    std::optional<Json> proof;
    std::string proof_text;
  };
  const std::vector<Case> cases = {
      {"no proof", std::nullopt, "null"},
      {"proof null", Json(nullptr), "null"},
      {"accepted proof", proof_envelope(), write_json(sorted_json(proof_envelope()))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    put_credential(h.app.app_data_dir(), Cred::Paired);
    h.site.script("POST", kSyncPath, json_answer(200, R"({"ok":true,"machine":{"id":12,"name":"PC de test"}})"));
    h.site.script("POST", kBenchPath, json_answer(201, R"({"ok":true,"benchmark":{"id":3},"machine":"stale"})"));
    EXPECT_EQ(outcome(h.call("sync_benchmark_with_token", payload(c.proof))),
              R"(OK {"ok":true,"benchmark":{"id":3},"machine":{"id":12,"name":"PC de test"}})");
    const auto log = h.site.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].target, kSyncPath) << "the machine first";
    // The machine request carries the scan byte for byte, which is why kScanText is kept in the
    // record's field order.
    EXPECT_EQ(log[0].body, kScanText);
    EXPECT_EQ(log[0].header("authorization"), kBearer);
    EXPECT_EQ(log[1].target, kBenchPath);
    EXPECT_EQ(log[1].header("authorization"), kBearer);
    EXPECT_EQ(log[1].header("content-type"), "application/json");
    EXPECT_EQ(log[1].body, expected_body(c.proof_text, "51.2"));
    // The prompt, preview and full output all contain SECRET, so its absence shows none of them
    // was copied into the body.
    EXPECT_EQ(log[1].body.find("SECRET"), std::string::npos) << "no prompt or output leaves";
  }
}

// NaN and the infinities have no JSON form, so the record goes to sync_benchmark_with_token
// directly instead of through a dispatcher payload.
TEST(BenchmarkSync, NonFiniteSpeedIsSentAsNull) {
  for (double speed : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(speed);
    FakeApp app;
    FakeWebsite site;
    put_credential(app.app_data_dir(), Cred::Paired);
    site.script("POST", kSyncPath, json_answer(200, R"({"machine":{"id":1}})"));
    site.script("POST", kBenchPath, json_answer(200, R"({"ok":true})"));
    BenchmarkResult b = measured();
    b.estimated_tokens_per_second = speed;
    auto r = sync_benchmark_with_token(app.app_data_dir(), site.endpoint(), scan_record(), b, std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error();
    // Both the absent proof and the non-finite speed come out as JSON null.
    EXPECT_EQ(site.requests_to(kBenchPath).at(0).body, expected_body("null", "null"));
  }
}

// The machine member of the result comes from the sync answer and is null when that answer lacks
// it or is not an object. A benchmark answer that is not an object is returned as it stands, with
// no machine added.
TEST(BenchmarkSync, MachineMemberOfTheResult) {
  struct Case {
    const char* name;
    std::string sync_answer;
    std::string bench_answer;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"sync answer without machine", R"({"ok":true})", R"({"ok":true})", R"(OK {"ok":true,"machine":null})"},
      {"sync answer that is not an object", R"([1])", R"({"ok":true})", R"(OK {"ok":true,"machine":null})"},
      {"benchmark answer that is not an object", R"({"machine":{"id":1}})", R"(["done"])", R"(OK ["done"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    put_credential(h.app.app_data_dir(), Cred::Paired);
    h.site.script("POST", kSyncPath, json_answer(200, c.sync_answer));
    h.site.script("POST", kBenchPath, json_answer(200, c.bench_answer));
    EXPECT_EQ(outcome(h.call("sync_benchmark_with_token", payload(std::nullopt))), c.expected);
  }
}

TEST(BenchmarkSync, FailuresAtEachStep) {
  Json bad_proof = proof_envelope();
  bad_proof["proof_card"]["hostname"] = "atelier";
  Json wrong_schema = proof_envelope();
  wrong_schema["schema"] = "veltrano.benchmark_proof_envelope.v0";
  // The fake website closes the connection without answering. The transport reason then varies, so
  // those expectations end in ": " and only their prefix is checked.
  FakeResponse gone{.close_without_response = true};
  struct Case {
    const char* name;
    std::optional<Json> proof;
    FakeResponse sync_answer;
    FakeResponse bench_answer;
    std::string expected;
    size_t sync_requests;
    size_t bench_requests;
  };
  const FakeResponse ok_sync = json_answer(200, R"({"machine":{"id":1}})");
  const FakeResponse ok_bench = json_answer(200, R"({"ok":true})");
  // The request counts show where the chain stopped. A refused or unreachable machine sync never
  // reaches the benchmark endpoint. A refused proof also sends nothing there, yet the machine has
  // already been synced (one sync request).
  const std::vector<Case> cases = {
      {"machine refused", std::nullopt, json_answer(401, R"({"error":"invalid_token"})"), ok_bench,
       R"(ERR Veltrano a refuse la requete (401 Unauthorized): {"error":"invalid_token"})", 1, 0},
      {"machine not reached", std::nullopt, gone, ok_bench,
       "ERR Impossible de synchroniser la machine avant benchmark: ", 1, 0},
      {"private key in the proof", bad_proof, ok_sync, ok_bench,
       "ERR Enveloppe de preuve refusée : donnée privée ou contenu brut.", 1, 0},
      {"proof of another schema", wrong_schema, ok_sync, ok_bench,
       "ERR Schéma d'enveloppe de preuve benchmark refusé.", 1, 0},
      {"proof that is not an object", Json::array({proof_envelope()}), ok_sync, ok_bench,
       "ERR Enveloppe de preuve benchmark invalide.", 1, 0},
      {"benchmark not reached", std::nullopt, ok_sync, gone, "ERR Impossible de synchroniser le benchmark: ", 1, 1},
      {"benchmark refused", std::nullopt, ok_sync, json_answer(422, R"({"error":"bad_model"})"),
       R"(ERR Veltrano a refuse la requete (422 Unprocessable Entity): {"error":"bad_model"})", 1, 1},
      {"benchmark answer unreadable", std::nullopt, ok_sync, FakeResponse{.status = 200, .body = "<html>"},
       "ERR Reponse Veltrano illisible: ", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    put_credential(h.app.app_data_dir(), Cred::Paired);
    h.site.script("POST", kSyncPath, c.sync_answer);
    h.site.script("POST", kBenchPath, c.bench_answer);
    const std::string got = outcome(h.call("sync_benchmark_with_token", payload(c.proof)));
    // An expectation ending in ": " is the fixed sentence before a system-dependent reason. The
    // check requires that prefix plus at least one more character.
    if (c.expected.ends_with(": "))
      EXPECT_TRUE(got.starts_with(c.expected) && got.size() > c.expected.size()) << got;
    else
      EXPECT_EQ(got, c.expected);
    EXPECT_EQ(h.site.requests_to(kSyncPath).size(), c.sync_requests);
    EXPECT_EQ(h.site.requests_to(kBenchPath).size(), c.bench_requests);
  }
}

// Missing keys are refused while the dispatcher reads the arguments, with an error that names the
// missing key, and the request count staying at 0 shows no network call was made.
TEST(BenchmarkSync, ArgumentsAsTheCommandReadsThem) {
  Harness h;
  put_credential(h.app.app_data_dir(), Cred::Paired);
  EXPECT_EQ(outcome(h.call("sync_benchmark_with_token", Json{{"scan", scan_json()}})),
            "ERR invalid args `benchmark` for command `sync_benchmark_with_token`: command sync_benchmark_with_token "
            "missing required key benchmark");
  EXPECT_EQ(outcome(h.call("check_compatibility", Json::object())),
            "ERR invalid args `scan` for command `check_compatibility`: command check_compatibility missing required "
            "key scan");
  EXPECT_EQ(h.site.request_count(), 0u);
}

}  // namespace
}  // namespace torvane::account_test
