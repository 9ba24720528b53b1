// The prompt's road against a fake runtime: metadata, one chat request, the
// mapping and the placement evidence, with every failure of the exchange.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "kit/fake_app.hpp"
#include "kit/fake_ollama.hpp"
#include "kit/files.hpp"
#include "lib/curl_library.hpp"
#include "lib/http.hpp"
#include "ollama_runtime/ollama_http.hpp"
#include "ollama_model_policy/ollama_model_policy.hpp"

namespace torvane {
namespace {

using namespace std::chrono_literals;
using testkit::FakeOllama;
using testkit::FakeOllamaModel;
using testkit::FakeResponse;
namespace policy = ollama_model_policy;

// A fake model that sets only its name. The answer text, token counts and placement checked below
// come from FakeOllamaModel's defaults.
FakeOllamaModel llama() {
  FakeOllamaModel m;
  m.name = "llama3.2:3b";
  return m;
}

// Every road test asks the same prompt, with runtime "ollama", at the fake's address and with no
// explicit output cap. benchmark true gives the profile seen in ShowChatThenPlacement (context
// 2048, 96 tokens). false gives the profile with context 4096 and the cap left to the runtime.
Result<BenchmarkResult> run(FakeOllama& fake, const std::string& model = "llama3.2:3b", bool benchmark = true,
                            std::chrono::seconds timeout = 10s) {
  return run_ollama_api_local(model, "Pourquoi ?", timeout, std::nullopt, "ollama", benchmark, fake.base_url());
}

TEST(OllamaRoad, ShowChatThenPlacement) {
  FakeOllama fake;
  fake.add_model(llama());
  auto r = run(fake);
  ASSERT_TRUE(r.ok()) << r.error();

  const auto seen = fake.server().requests();
  // One successful call makes exactly three requests, in this order: model metadata, one
  // non-streaming chat, then the placement query.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method + " " + seen[0].path, "POST /api/show");
  EXPECT_EQ(seen[1].method + " " + seen[1].path, "POST /api/chat");
  EXPECT_EQ(seen[2].method + " " + seen[2].path, "GET /api/ps");
  EXPECT_EQ(seen[0].body, R"({"model":"llama3.2:3b","verbose":false})");
  EXPECT_EQ(seen[1].header("content-type"), "application/json");
  // The chat body is compared byte for byte: keys in sorted order, reasoning off, a fixed seed of
  // 42 and temperature 0.
  EXPECT_EQ(seen[1].body,
            R"({"keep_alive":"2m","messages":[{"content":"Pourquoi ?","role":"user"}],"model":"llama3.2:3b",)"
            R"("options":{"num_ctx":2048,"num_predict":96,"seed":42,"temperature":0},"stream":false,"think":false})");

  EXPECT_EQ(r->model, "llama3.2:3b");
  EXPECT_EQ(r->output_text, "La VRAM garde le modele entier pres du GPU.");
  EXPECT_EQ(r->estimated_tokens, 42u);
  EXPECT_EQ(r->estimated_tokens_per_second, 21.0);  // 42 tokens in 2 s
  EXPECT_EQ(r->prompt_tokens_per_second, 50.0);     // 20 tokens in 0.4 s
  EXPECT_EQ(r->measurement_source, "ollama_api");
  // The note records the requested reasoning, context and output cap in the French wording the
  // road writes.
  EXPECT_EQ(r->measurement_note,
            "Profil local v1 ; raisonnement demande : desactive ; contexte demande : 2048 ; sortie maximale : 96 "
            "tokens. Le debit inclut les tokens de raisonnement comptes par Ollama.");
  EXPECT_EQ(r->execution_mode, "auto");
  EXPECT_EQ(r->runtime_processor, "gpu");
  EXPECT_EQ(r->runtime_evidence_source, "ollama_api_ps");
  EXPECT_EQ(r->runtime_model_size_bytes, 3338801152ULL);
  EXPECT_EQ(r->runtime_gpu_offload_percent, 100.0);
}

// The fake runtime sharing its model store with the fake CLI: a model is
// unknown to the API until the store lists it (pulled), then answers.
TEST(OllamaRoad, AModelAnswersOnlyOnceTheSharedStoreListsIt) {
  // The store starts with another model only, so llama3.2:3b is unknown to the API even though it
  // was added to the fake.
  testkit::TempDir dir("torvane-road-store");
  const auto store = dir.path() / "models";
  testkit::write_text(store, "qwen2.5:7b\n");
  FakeOllama fake;
  fake.add_model(llama());
  fake.share_store_with_cli(store);
  auto before = run(fake);
  ASSERT_FALSE(before.ok());
  EXPECT_TRUE(fake.requests_to("/api/chat").empty()) << "an unknown model is never asked to generate";
  // qwen2.5:7b is listed in the store but was never added to the fake, and it does not appear in
  // the tags answer either.
  EXPECT_EQ(fake.tags_answer()["models"].size(), 0u);

  // Rewriting the store while the same fake runs makes the model answer on the next call.
  testkit::write_text(store, "qwen2.5:7b\nllama3.2:3b\n");
  auto after = run(fake);
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_EQ(after->runtime_evidence_source, "ollama_api_ps");
  EXPECT_EQ(fake.tags_answer()["models"].size(), 1u);
}

TEST(OllamaRoad, EstimateNoteComesBeforeTheProfileNote) {
  FakeOllama fake;
  FakeOllamaModel m = llama();
  // With eval_count 0 the source becomes ollama_api_estimate. kEstimateNote then comes first,
  // joined to the profile note by one space.
  m.eval_count = 0;
  fake.add_model(m);
  auto r = run(fake, "llama3.2:3b", false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->measurement_source, "ollama_api_estimate");
  EXPECT_EQ(r->measurement_note, std::string(kEstimateNote) +
                                     " Profil local v1 ; raisonnement demande : desactive ; contexte demande : 4096 ; "
                                     "sortie maximale : runtime tokens. Le debit inclut les tokens de raisonnement "
                                     "comptes par Ollama.");
}

// A model of family gptoss is sent think "low" instead of false and num_predict 512 instead of 96.
// The fake's thinking text must not reach output_text.
TEST(OllamaRoad, GptOssIsSentWithLowReasoningAndRoomToThink) {
  FakeOllama fake;
  FakeOllamaModel m;
  m.name = "gpt-oss:20b";
  m.family = "gptoss";
  m.thinking = "The user asks about VRAM.";
  fake.add_model(m);
  auto r = run(fake, "gpt-oss:20b");
  ASSERT_TRUE(r.ok()) << r.error();
  const Json sent = fake.bodies_to("/api/chat").at(0);
  EXPECT_EQ(sent["think"], "low");
  EXPECT_EQ(sent["options"]["num_predict"], 512);
  EXPECT_EQ(r->output_text, m.content);  // the reasoning never enters the answer
}

TEST(OllamaRoad, ForceCpuAndTuning) {
  FakeOllama fake;
  fake.add_model(llama());
  // The cap of 192 is sent as num_predict. None of the requested tuning values 100000, 4096 and 0
  // is sent as given: the options carry num_ctx 32768, num_batch 1024 and num_thread 1. num_gpu 0
  // and execution mode "cpu" mark the forced CPU run.
  auto r = run_ollama_api_prompt("llama3.2:3b", "p", 10s, 192u, OllamaTuningRequest{100000u, 4096u, 0u}, true, true,
                                 "ollama", fake.base_url());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->execution_mode, "cpu");
  EXPECT_EQ(canonical_json(fake.bodies_to("/api/chat").at(0)["options"]),
            R"({"num_batch":1024,"num_ctx":32768,"num_gpu":0,"num_predict":192,"num_thread":1,"seed":42,)"
            R"("temperature":0})");
}

TEST(OllamaRoad, RuntimeNotRunning) {
  // Nothing listens at unused_base_url, so the first step, the metadata request, fails with the
  // show-unavailable text.
  auto r = run_ollama_api_local("llama3.2:3b", "p", 10s, std::nullopt, "ollama", true, testkit::unused_base_url());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), policy::kShowUnavailableError);
}

// CurlLoadFailureForTests lets a given number of client handles be made before one fails. With 0,
// the metadata client fails and nothing reaches the fake. With 1, /api/show is sent and the
// generation client fails with its own prefix plus kHttpLibraryMissing.
TEST(OllamaRoad, EachClientThatCannotBeMadeHasItsOwnText) {
  struct Case {
    const char* name;
    unsigned handles_before_failure;
    std::string want;
    std::vector<std::string> reached;
  };
  const std::vector<Case> cases = {
      {"metadata client", 0, policy::kShowClientError, {}},
      {"generation client", 1, std::string(kGenerationClientError) + kHttpLibraryMissing, {"/api/show"}},
  };
  for (const auto& c : cases) {
    FakeOllama fake;
    fake.add_model(llama());
    // Declared outside the block so the result outlives the loader.
    Result<BenchmarkResult> r = err("not run");
    {
      // The loader is scoped to this block, so the injected failure does not reach the next case.
      CurlLoadFailureForTests loader(c.handles_before_failure);
      r = run(fake);
    }
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name;
    std::vector<std::string> reached;
    for (const auto& seen : fake.server().requests()) reached.push_back(seen.path);
    EXPECT_EQ(reached, c.reached) << c.name;
  }
}

// Each scripted /api/show answer must stop the road before /api/chat. A body padded with spaces to
// exactly kAnswerBodyLimit bytes is accepted, and one more byte fails whether the length is
// declared or chunked. A 404 whose body is over the limit still reports its status.
TEST(OllamaRoad, MetadataFailuresStopBeforeAnyGeneration) {
  const std::string at_limit = R"({"details":{"format":"gguf"},"capabilities":["completion"]})";
  FakeResponse exact;
  exact.body = at_limit + std::string(policy::kAnswerBodyLimit - at_limit.size(), ' ');
  FakeResponse over = exact;
  over.body += " ";
  FakeResponse over_chunked;
  over_chunked.chunked = true;
  over_chunked.chunks = {exact.body, " "};
  FakeResponse empty;
  FakeResponse html;
  html.body = "<html>Ollama is running</html>";
  FakeResponse cut;
  cut.body = at_limit;
  // Closes the connection after 10 of the body's bytes.
  cut.close_after_body_bytes = 10;
  FakeResponse lying;
  lying.body = at_limit;
  // Declares 100 bytes more than it sends; this counts as a read error, like a cut connection.
  lying.declared_length = at_limit.size() + 100;
  FakeResponse redirect;
  redirect.status = 302;
  redirect.headers = {{"Location", "/api/show-elsewhere"}};
  FakeResponse slow;
  slow.body = at_limit;
  // Seven seconds before the headers is past the six-second metadata wait, and it is reported as
  // unavailable rather than as a read error.
  slow.delay_before_headers = 7s;
  FakeResponse not_found_big;
  not_found_big.status = 404;
  not_found_big.body = std::string(policy::kAnswerBodyLimit + 10, 'x');
  // A show answer naming a remote_host is refused as not local, even though the model name is
  // plain.
  FakeResponse cloud = testkit::ollama_json_response(
      200, parse_json(R"({"remote_host":"https://ollama.com:443","details":{"format":""},"capabilities":["completion"]})")
               .value());

  struct Case {
    const char* label;
    std::optional<FakeResponse> show;  // nothing: the generated answer (404 for an unknown model)
    std::string model;
    std::optional<std::string> error;  // nothing: the road succeeds
  };
  const std::vector<Case> cases = {
      {"unknown model", std::nullopt, "mistral:7b", policy::http_status_error(404)},
      {"exactly the limit", exact, "llama3.2:3b", std::nullopt},
      {"one byte over", over, "llama3.2:3b", policy::kResponseLimitError},
      {"one byte over, chunked", over_chunked, "llama3.2:3b", policy::kResponseLimitError},
      {"empty 200", empty, "llama3.2:3b", policy::kResponseJsonError},
      {"not JSON", html, "llama3.2:3b", policy::kResponseJsonError},
      {"closed mid-body", cut, "llama3.2:3b", policy::kResponseReadError},
      {"lying length", lying, "llama3.2:3b", policy::kResponseReadError},
      {"redirect not followed", redirect, "llama3.2:3b", policy::http_status_error(302)},
      {"refusal with a large body", not_found_big, "llama3.2:3b", policy::http_status_error(404)},
      {"cloud model", cloud, "llama3.2:3b", policy::kLocalOnlyError},
      {"cloud reference", std::nullopt, "llama3.2:3b-CLOUD", policy::kLocalOnlyError},
      {"no answer in six seconds", slow, "llama3.2:3b", policy::kShowUnavailableError},
  };
  for (const auto& c : cases) {
    FakeOllama fake;
    fake.add_model(llama());
    // The -CLOUD name is registered, so its refusal comes from the local-only rule rather than
    // from a 404.
    FakeOllamaModel cloud_ref = llama();
    cloud_ref.name = "llama3.2:3b-CLOUD";
    fake.add_model(cloud_ref);
    // Unscripted, /api/show gives the fake's own answer, which is a 404 for mistral:7b because it
    // was never added.
    if (c.show) fake.script("/api/show", *c.show);
    auto r = run(fake, c.model);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.label;
      EXPECT_EQ(r.error(), *c.error) << c.label;
      EXPECT_TRUE(fake.requests_to("/api/chat").empty()) << c.label;
    } else {
      EXPECT_TRUE(r.ok()) << c.label << ": " << r.error();
    }
    // The redirect's target is never requested.
    EXPECT_TRUE(fake.requests_to("/api/show-elsewhere").empty()) << c.label;
  }
}

// Generation failures with a 1 s time-out; each must leave /api/ps unasked. A 500 reports its
// status, while a 200 carrying an error member gets kGenerationRefusedError.
TEST(OllamaRoad, GenerationFailures) {
  // The fake's own chat answer as text, used as the base for the size-limit and streaming cases.
  const std::string good = write_json(FakeOllama().chat_answer(llama()));
  FakeResponse exact;
  exact.body = good + std::string(policy::kAnswerBodyLimit - good.size(), ' ');
  FakeResponse over = exact;
  over.body += "\n";
  FakeResponse refused = testkit::ollama_json_response(500, parse_json(R"({"error":"llama runner process has terminated"})").value());
  FakeResponse error_member = testkit::ollama_json_response(200, parse_json(R"({"error":"unexpected EOF"})").value());
  FakeResponse slow_headers;
  slow_headers.body = good;
  // The headers come 3 s late against a 1 s time-out; nothing has arrived, so the text is the
  // generation-unavailable one.
  slow_headers.delay_before_headers = 3s;
  FakeResponse slow_body;
  slow_body.chunks = {good.substr(0, 20), good.substr(20)};
  // Here the headers come at once and the second chunk is 3 s late, so the same time-out becomes a
  // read error instead.
  slow_body.chunk_delay = 3s;
  FakeResponse cut;
  cut.body = good;
  cut.close_after_body_bytes = good.size() / 2;
  FakeResponse redirect;
  redirect.status = 301;
  // A redirect to another address is not followed either; the 301 status is the error.
  redirect.headers = {{"Location", "http://127.0.0.1:9/api/chat"}};

  struct Case {
    const char* label;
    FakeResponse chat;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"exactly the limit", exact, std::nullopt},
      {"one byte over", over, policy::kResponseLimitError},
      {"refused", refused, policy::http_status_error(500)},
      {"error member", error_member, kGenerationRefusedError},
      {"no answer within the time-out", slow_headers, kGenerationUnavailableError},
      {"time-out while the body streams", slow_body, policy::kResponseReadError},
      {"closed mid-body", cut, policy::kResponseReadError},
      {"redirect", redirect, policy::http_status_error(301)},
  };
  for (const auto& c : cases) {
    FakeOllama fake;
    fake.add_model(llama());
    fake.script("/api/chat", c.chat);
    auto r = run(fake, "llama3.2:3b", true, 1s);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.label;
      EXPECT_EQ(r.error(), *c.error) << c.label;
      EXPECT_TRUE(fake.requests_to("/api/ps").empty()) << c.label;
    } else {
      EXPECT_TRUE(r.ok()) << c.label << ": " << r.error();
    }
  }
}

// A bad /api/ps answer only empties the placement evidence: processor "unknown", an empty source
// and size 0. The call still succeeds after exactly one /api/ps request, so there is no retry.
TEST(OllamaRoad, PlacementFailuresNeverFailTheCall) {
  std::string big = R"({"models":[{"name":"llama3.2:3b","size":10,"size_vram":10}]})";
  // A valid answer followed by kEvidenceBodyLimit spaces, so it exceeds the cap by the JSON's own
  // length.
  big += std::string(kEvidenceBodyLimit, ' ');
  FakeResponse oversized;
  oversized.body = big;
  FakeResponse oversized_chunked;
  oversized_chunked.chunked = true;
  oversized_chunked.chunks = {big.substr(0, 1000), big.substr(1000)};
  FakeResponse refused;
  refused.status = 404;
  FakeResponse html;
  html.body = "<html>";
  FakeResponse cut;
  cut.body = R"({"models":[{"name":"llama3.2:3b","size":10,"size_vram":10}]})";
  cut.close_after_body_bytes = 20;
  // size_vram 50 above size 10 is treated as no evidence at all.
  FakeResponse mismatched = testkit::ollama_json_response(
      200, parse_json(R"({"models":[{"name":"llama3.2:3b","size":10,"size_vram":50}]})").value());
  for (const auto& [label, ps] : std::vector<std::pair<const char*, FakeResponse>>{
           {"over the cap", oversized},
           {"over the cap, chunked", oversized_chunked},
           {"refused", refused},
           {"not JSON", html},
           {"closed mid-body", cut},
           {"inconsistent sizes", mismatched}}) {
    FakeOllama fake;
    fake.add_model(llama());
    fake.script("/api/ps", ps);
    auto r = run(fake);
    ASSERT_TRUE(r.ok()) << label << ": " << r.error();
    EXPECT_EQ(r->runtime_processor, "unknown") << label;
    EXPECT_EQ(r->runtime_evidence_source, "") << label;
    EXPECT_EQ(r->runtime_model_size_bytes, 0u) << label;
    EXPECT_EQ(fake.requests_to("/api/ps").size(), 1u) << label;
  }
}

TEST(OllamaRoad, ProxiesFromTheEnvironmentAreIgnored) {
  // A proxy that does not exist: a client that used it could not reach the fake.
  const std::string dead = testkit::unused_base_url();
  // Absence is kept distinct from an empty value, so each variable is later restored or removed
  // exactly as found.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    const char* v = ::getenv(name);
    saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::setenv(name, dead.c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");

  FakeOllama fake;
  fake.add_model(llama());
  auto r = run(fake);

  // Restoring comes before the ASSERT below, because a failed ASSERT returns from the test and
  // would leave the environment changed for later tests.
  for (const auto& [name, value] : saved) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(fake.server().request_count(), 3u);
}

}  // namespace
}  // namespace torvane
