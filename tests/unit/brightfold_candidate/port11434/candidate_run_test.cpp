// The local-model candidate run against a fake runtime on the real port
// 11434: the runtime exchanges one by one, then whole runs with the test
// world, Debian's bubblewrap and chromium for real (few, they are slow).
#include <gtest/gtest.h>

#include <regex>

#include "brightfold_browser/brightfold_browser.hpp"
#include "brightfold_candidate/brightfold_candidate.hpp"
#include "brightfold_runner/brightfold_runner.hpp"
#include "brightfold_vault/brightfold_vault.hpp"
#include "kit/brightfold_game.hpp"
#include "kit/brightfold_world.hpp"
#include "kit/fake_ollama.hpp"
#include "ollama_runtime/ollama_http.hpp"

namespace torvane::brightfold_candidate {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds the fake model's reply text: the three candidate files as one JSON object under
// index_html, styles_css and game_js, serialized to a single string that parse_candidate_files is
// expected to accept.
std::string candidate_answer(const testkit::CandidateTexts& t) {
  Json a = Json::object();
  a["index_html"] = t.index_html;
  a["styles_css"] = t.styles_css;
  a["game_js"] = t.game_js;
  return write_json(a);
}

// The generation side's two requests as the run sends them, read as the run
// reads them; the budget is the inner functions' (a second here).
struct Exchange {
  // Empty when the exchange succeeded; otherwise the exact sentence the run itself would report,
  // which the tests compare verbatim.
  std::string error;
  // The parsed inventory for tags, or the generated response text wrapped as a JSON string for
  // chat; left null whenever error is set.
  Json value;
};
// Lists models with a GET on the tags endpoint. A failure with no HTTP status (status 0, as when
// nothing listens) gets the "inaccessible" sentence; refusals with a status and body problems are
// worded by read_native_json.
Exchange tags(std::chrono::seconds budget = 30s) {
  HttpRequest r;
  r.url = std::string(kOllamaBaseUrl) + "/api/tags";
  auto sent = native_send(r, budget);
  if (const auto* e = std::get_if<HttpError>(&sent); e && e->status == 0)
    return {"Inventaire Ollama local inaccessible: " + e->description, {}};
  // The label given here is inserted into the error sentences, e.g. "Ollama local a refuse
  // inventaire (404 Not Found)." in the test below.
  auto j = read_native_json(sent, "inventaire");
  return j.ok() ? Exchange{"", j.value()} : Exchange{j.error(), {}};
}
// Posts the payload chat_payload builds and checks the reply in two layers: read_native_json for
// status, size and JSON, then generation_from_payload for the runtime's own verdict (done flag,
// error member, content). The fixed prompt keeps the expected request body reproducible.
Exchange chat(const std::string& model, std::chrono::seconds budget = 30s) {
  HttpRequest r;
  r.method = "POST";
  r.url = std::string(kOllamaBaseUrl) + "/api/chat";
  r.headers = {{"Content-Type", "application/json"}};
  r.body = write_json(chat_payload(model, "prompt"));
  auto sent = native_send(r, budget);
  if (const auto* e = std::get_if<HttpError>(&sent); e && e->status == 0)
    return {"Generation Ollama locale impossible: " + e->description, {}};
  auto j = read_native_json(sent, "generation candidate");
  if (!j.ok()) return {j.error(), {}};
  // A 1 ms duration is passed so only the payload decides; the cases below that expect an empty
  // error show this duration is accepted.
  auto g = generation_from_payload(j.value(), 1ms);
  if (!g.ok()) return {g.error(), {}};
  // Only the response text is kept, so callers run parse_candidate_files on it themselves.
  return {"", Json(g->response)};
}

TEST(NativeExchange, MisbehavioursOfTheRuntime) {
  // The fake binds the runtime's real port; NoListener below expects that port to be free, which
  // holds only once this fake has been destroyed.
  testkit::FakeOllama ollama(11434);
  testkit::FakeOllamaModel m;
  m.name = "qwen3:8b";
  m.content = candidate_answer(testkit::candidate_game());
  ollama.add_model(m);

  auto listed = tags();
  ASSERT_EQ(listed.error, "");
  // A bare name matches the listed tagged model, while the same name with a different tag does
  // not.
  EXPECT_TRUE(model_is_listed(listed.value, "qwen3"));
  EXPECT_FALSE(model_is_listed(listed.value, "qwen3:14b"));
  auto answered = chat("qwen3:8b");
  ASSERT_EQ(answered.error, "");
  EXPECT_TRUE(parse_candidate_files(answered.value.get<std::string>()).ok());
  // The body the runtime received is the compact payload, sent as JSON.
  const auto sent = ollama.requests_to("/api/chat");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, write_json(chat_payload("qwen3:8b", "prompt")));

  // script replaces the endpoint's reply for later calls; reset is called so later tags calls see
  // the default reply again.
  ollama.script("/api/tags", testkit::ollama_json_response(404, {{"error", "not found"}}));
  EXPECT_EQ(tags().error, "Ollama local a refuse inventaire (404 Not Found).");
  ollama.reset("/api/tags");

  const std::string too_big = "Reponse generation candidate trop volumineuse.";
  struct Case {
    const char* name;
    testkit::FakeResponse response;
    std::string want;
  };
  testkit::FakeResponse stalling;
  // One byte over the 1048576 bytes the exact case fills; the body holds only "{" and the server
  // then keeps the connection open for 20 s, so the declared length alone must cause the refusal.
  stalling.declared_length = 1048577;
  stalling.body = "{";
  stalling.hold_open_after = 20s;  // refused on the header, not after the stall
  testkit::FakeResponse exact;
  // Spaces repeated so that, per the check after the loop, the reply reaches exactly the cap: the
  // size is accepted and the content is then rejected as non-JSON.
  exact.repeat_piece = " ";
  exact.repeat_count = 1048576 - 30;
  exact.body = "";
  testkit::FakeResponse flood;
  flood.chunked = true;
  // Two 600000-byte chunks, each under the cap but 1200000 bytes together, so the limit has to be
  // counted across chunks since no length is declared.
  flood.chunks = {std::string(600000, ' '), std::string(600000, ' ')};
  testkit::FakeResponse not_json;
  not_json.body = "<html>oops</html>";
  // An empty expected error means chat succeeds: a numeric message.content next to a string
  // response is accepted, and the fenced answer passes the exchange but fails structured parsing
  // afterwards.
  const std::vector<Case> cases = {
      {"500 with a JSON body", testkit::ollama_json_response(500, {{"error", "boom"}}),
       "Ollama local a refuse generation candidate (500 Internal Server Error)."},
      {"not JSON", not_json, "Reponse generation candidate non JSON."},
      {"declared over the cap", stalling, too_big},
      {"chunked over the cap", flood, too_big},
      {"done false with content",
       testkit::ollama_json_response(200, {{"done", false}, {"message", {{"content", "x"}}}}),
       "La generation candidate Ollama est incomplete."},
      {"error string", testkit::ollama_json_response(200, {{"error", "model crashed"}}),
       "Ollama a refuse la generation candidate."},
      {"number content, string response",
       testkit::ollama_json_response(200, {{"message", {{"content", 5}}}, {"response", "{}"}}), ""},
      {"fenced answer",
       testkit::ollama_json_response(200, {{"message", {{"content", "```json\n" + m.content + "\n```"}}}}), ""},
  };
  // Each script call replaces the previous scripted reply, so the cases need no reset between
  // them.
  for (const auto& c : cases) {
    ollama.script("/api/chat", c.response);
    const auto start = std::chrono::steady_clock::now();
    auto r = chat("qwen3:8b");
    EXPECT_EQ(r.error, c.want) << c.name;
    // With a 20 s hold-open, finishing under 15 s shows the refusal came from the declared length
    // before the body was awaited.
    if (std::string(c.name) == "declared over the cap") {
      EXPECT_LT(std::chrono::steady_clock::now() - start, 15s) << "read the stalled body";
    }
    // The fences reach the caller untouched; only parse_candidate_files refuses them, as invalid
    // structured output.
    if (std::string(c.name) == "fenced answer") {
      EXPECT_EQ(parse_candidate_files(r.value.get<std::string>()).error(), "Reponse structuree Ollama invalide.");
    }
  }
  // Exactly the cap is read (then judged as JSON: white space alone is not).
  ollama.script("/api/chat", exact);
  EXPECT_EQ(chat("qwen3:8b").error, "Reponse generation candidate non JSON.");

  // A reply slower than the budget.
  ollama.reset("/api/chat");
  // tweak edits the default model-backed reply instead of replacing it, here delaying headers by 3
  // s against a 1 s budget; only the prefix is compared, the rest being the transport's own
  // description.
  ollama.tweak("/api/chat", [](testkit::FakeResponse& r) { r.delay_before_headers = 3s; });
  EXPECT_EQ(chat("qwen3:8b", 1s).error.rfind("Generation Ollama locale impossible: ", 0), 0u);
}

// Nothing answers on the port, so the failure has no HTTP status and takes the "inaccessible"
// wording; the full message is printed on failure.
TEST(NativeExchange, NoListener) {
  const auto r = tags();
  EXPECT_EQ(r.error.rfind("Inventaire Ollama local inaccessible: ", 0), 0u) << r.error;
}

// The sandbox facilities and a browser preflight are probed once per process, on the first call,
// through the static lambda; every call then only copies the cached reason into why when something
// is missing.
bool browser_available(std::string* why) {
  static const std::optional<std::string> missing = []() -> std::optional<std::string> {
    if (auto m = testkit::bwrap_missing_facility()) return *m;
    // The process id keeps the scratch folder apart between test processes running at once; the
    // evaluation subfolder gives the preflight a run-shaped folder.
    const fs::path tmp = fs::temp_directory_path() / ("bfo-preflight-" + std::to_string(::getpid()));
    fs::create_directories(tmp / "evaluation");
    auto r = brightfold_browser::preflight_visible_browser(tmp);
    // The scratch folder is removed before the result is inspected, so it goes whether the
    // preflight passed or not.
    fs::remove_all(tmp);
    if (r.ok()) return std::nullopt;
    return r.error();
  }();
  if (missing) *why = *missing;
  return !missing;
}

// Every permission the run needs is true and paid API and external network are false; the run
// record must echo this object unchanged, as compared with canonical_json.
Json consent() {
  return Json::parse(R"({"confirmed":true,"scope":"ollama_local_hidden_holdout_candidate_v3",
    "candidate_model_allowed":true,"external_network_access":false,"loopback_ollama_allowed":true,
    "paid_api_allowed":false,"hidden_suite_allowed":true,"generated_code_execution_allowed":true})");
}

// The request is built only from the test world's own documents; the budget allows 60 s, one
// attempt, zero cost and 524288 output bytes, and the malformed case later changes only
// max_duration_seconds.
RunBrightfoldOllamaCandidateRequest request_of(testkit::BrightfoldWorld& world) {
  RunBrightfoldOllamaCandidateRequest r;
  r.schema = kOllamaRequestSchema;
  r.brightfold_result = world.experiment();
  r.reference_pilot_result = world.pilot_result();
  r.isolation_result = world.isolation_result();
  r.consent = consent();
  r.budget = Json::parse(R"({"max_duration_seconds":60,"max_attempts":1,"max_api_cost_eur":0,"max_output_bytes":524288})");
  return r;
}

TEST(CandidateRun, EndToEndWithTheTestWorld) {
  std::string why;
  // A missing browser is a skip locally but a hard failure when CI is "true", so the slow
  // end-to-end path cannot disappear from CI unnoticed.
  if (!browser_available(&why)) {
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true") FAIL() << why;
    GTEST_SKIP() << "no headless Chromium inside bubblewrap here: " << why;
  }
  testkit::BrightfoldWorld world;
  testkit::FakeOllama ollama(11434);
  testkit::FakeOllamaModel m;
  m.name = "qwen3:8b";
  m.content = candidate_answer(testkit::candidate_game());
  ollama.add_model(m);
  // A model takes its time: a record of a generation under a millisecond is refused.
  ollama.tweak("/api/chat", [](testkit::FakeResponse& r) { r.delay_before_headers = 30ms; });
  const auto request = request_of(world);

  auto r = run_brightfold_ollama_candidate(world, request);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(validate_brightfold_ollama_candidate_result(r.value()).ok());
  // The run id is "bfo-" followed by exactly 24 lowercase hex digits, anchored at both ends.
  EXPECT_TRUE(std::regex_match(r->at("run_id").get<std::string>(), std::regex("^bfo-[0-9a-f]{24}$")));
  // Copied as given (the record keeps every object's members in key order).
  EXPECT_EQ(canonical_json(r->at("consent")), canonical_json(request.consent));
  EXPECT_EQ(canonical_json(r->at("budget")), canonical_json(request.budget));
  EXPECT_EQ(r->at("selected_backend"), "linux-bwrap-native");
  EXPECT_EQ(r->at("host_environment"), "linux");
  // The run root must still exist and be empty after a successful run, so the run removes its own
  // working folders.
  const fs::path root = world.app_data_dir() / kOllamaRunRoot;
  EXPECT_TRUE(fs::is_directory(root));
  EXPECT_TRUE(fs::is_empty(root));
  // Exactly one chat request, consistent with max_attempts of 1, and its model field shows the
  // world's candidate model was asked.
  ASSERT_EQ(ollama.requests_to("/api/chat").size(), 1u);
  EXPECT_EQ(ollama.bodies_to("/api/chat")[0].at("model"), "qwen3:8b");

  {
    // While a run holds the flag: a second is refused at once, a malformed
    // one and a pilot on another backend get their own sentences.
    auto held = acquire_candidate_guard();
    // The duration and backend sentences come even while the flag is held, which shows those
    // checks run before the guard is taken.
    ASSERT_TRUE(held.ok());
    EXPECT_EQ(run_brightfold_ollama_candidate(world, request).error(),
              "Un candidat Ollama Brightfold est deja en cours.");
    auto malformed = request;
    malformed.budget["max_duration_seconds"] = 300.0;
    EXPECT_EQ(run_brightfold_ollama_candidate(world, malformed).error(), "Duree du candidat Ollama invalide.");
    auto other = request;
    other.reference_pilot_result["selected_backend"] = "wsl-bwrap";
    other.reference_pilot_result["host_environment"] = "windows";
    // The edited pilot result is signed again so that its integrity still holds and the refusal
    // can come only from the differing backends.
    ASSERT_TRUE(brightfold_runner::sign_document(other.reference_pilot_result).ok());
    EXPECT_EQ(run_brightfold_ollama_candidate(world, other).error(),
              "Le pilote de reference et le candidat utilisent des backends differents.");
  }

  // A suite cleared after compiling is found missing only once the visible
  // evaluation has passed.
  bool visible_passed = false;
  // after_visible is called once the visible evaluation has passed; the flag it sets proves the
  // run got that far before it noticed the cleared suite.
  CandidateRunOptions options;
  options.after_visible = [&] { visible_passed = true; };
  ASSERT_TRUE(brightfold_vault::clear_brightfold_hidden_suite(world).ok());
  auto cleared = run_brightfold_ollama_candidate(world, request, options);
  EXPECT_EQ(cleared.ok() ? std::string() : cleared.error(), "La Hidden Suite locale requise a ete effacee.");
  EXPECT_TRUE(visible_passed);
  // A run that fails late still leaves the run root empty.
  EXPECT_TRUE(fs::is_empty(root));
}

TEST(CandidateRun, WslBoundCandidateStopsBeforeTheRuntime) {
  std::string why;
  if (!browser_available(&why)) {
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true") FAIL() << why;
    GTEST_SKIP() << "no headless Chromium inside bubblewrap here: " << why;
  }
  testkit::BrightfoldWorld world;
  // A candidate id naming the WSL runtime makes candidate_from_brightfold label the environment
  // "wsl", which is checked just below.
  world.ollama_candidate_id = "local-model:ollama_wsl:qwen3:8b";
  testkit::FakeOllama ollama(11434);
  testkit::FakeOllamaModel m;
  m.name = "qwen3:8b";
  m.content = candidate_answer(testkit::candidate_game());
  ollama.add_model(m);
  const auto request = request_of(world);
  ASSERT_EQ(candidate_from_brightfold(request.brightfold_result).value().environment_label, "wsl");

  // The refusal happens before any runtime contact: neither endpoint sees a request and no run
  // folder is left.
  auto r = run_brightfold_ollama_candidate(world, request);
  EXPECT_EQ(r.ok() ? std::string() : r.error(), "Le runtime Ollama candidat n'est pas disponible sur cet hote.");
  EXPECT_TRUE(ollama.requests_to("/api/tags").empty());
  EXPECT_TRUE(ollama.requests_to("/api/chat").empty());
  EXPECT_TRUE(fs::is_empty(world.app_data_dir() / kOllamaRunRoot));
  // The flag went with the failed run.
  EXPECT_TRUE(acquire_candidate_guard().ok());
}

}  // namespace
}  // namespace torvane::brightfold_candidate
