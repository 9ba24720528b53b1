// One diagnostic against a fake runtime: the exchange, its failures, the
// one-permit rule and the cancel flag.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "gpu_diagnostic/gpu_diagnostic.hpp"
#include "kit/fake_ollama.hpp"
#include "lib/curl_library.hpp"

namespace torvane::gpu_diagnostic {
namespace {

using namespace std::chrono_literals;
using testkit::FakeOllama;
using testkit::FakeOllamaModel;
using testkit::FakeResponse;

FakeOllamaModel loaded(std::string name, uint64_t size, uint64_t vram) {
  FakeOllamaModel m;
  m.name = std::move(name);
  m.loaded = true;
  m.size = size;
  m.size_vram = vram;
  return m;
}

std::string status_of(const Result<Json>& r) {
  if (!r.ok()) return "rejected: " + r.error();
  return r.value()["status"].get<std::string>();
}

TEST(GpuDiagnosticProbe, ReadsTheLoadedModelsOnce) {
  FakeOllama fake;
  fake.add_model(loaded("llama3.1:8b", 4920000000ULL, 4920000000ULL));
  auto r = probe(Request{Runtime::Native, "llama3.1:8b"}, fake.base_url());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value()["status"], "gpu");
  EXPECT_EQ(r.value()["gpu_placement_percent"], 100.0);
  EXPECT_EQ(r.value()["source"], "ollama_api_ps");
  EXPECT_EQ(r.value()["model_selection"], "exact_name");
  const auto seen = fake.server().requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/api/ps");
}

TEST(GpuDiagnosticProbe, WslIsUnsupportedWithoutTraffic) {
  FakeOllama fake;
  auto r = probe(Request{Runtime::Wsl, ""}, fake.base_url());
  EXPECT_EQ(status_of(r), "unsupported");
  EXPECT_EQ(r.value()["runtime"], "wsl");
  EXPECT_EQ(fake.server().request_count(), 0u);
}

TEST(GpuDiagnosticProbe, RuntimeFailuresAreVerdictsNotRejections) {
  const std::string padded_ok = R"({"models":[]})";
  struct Case {
    const char* label;
    FakeResponse response;
    std::string status;
  };
  FakeResponse not_found;
  not_found.status = 404;
  not_found.body = R"({"error":"not found"})";
  FakeResponse redirect;
  redirect.status = 307;
  redirect.headers = {{"Location", "/elsewhere"}};
  FakeResponse html;
  html.body = "<html>runtime</html>";
  FakeResponse declared_too_big;
  declared_too_big.body = padded_ok + std::string(kMaxBodyBytes + 1 - padded_ok.size(), ' ');
  FakeResponse chunked_too_big;
  chunked_too_big.chunked = true;
  chunked_too_big.chunks = {padded_ok, std::string(kMaxBodyBytes, ' ')};
  FakeResponse exact;
  exact.body = padded_ok + std::string(kMaxBodyBytes - padded_ok.size(), ' ');
  FakeResponse cut;
  cut.body = R"({"models":[{"name":"m","size":10,"size_vram":10}]})";
  cut.close_after_body_bytes = 12;
  FakeResponse lying;
  lying.body = R"({"models":[]})";
  lying.declared_length = 400;
  const std::vector<Case> cases = {
      {"404", not_found, "unavailable"},
      {"redirect not followed", redirect, "unavailable"},
      {"not JSON", html, "invalid_response"},
      {"declared length over the cap", declared_too_big, "invalid_response"},
      {"chunked body over the cap", chunked_too_big, "invalid_response"},
      {"exactly the cap", exact, "empty"},
      {"closed mid-body", cut, "unavailable"},
      {"lying length", lying, "unavailable"},
  };
  for (const auto& c : cases) {
    FakeOllama fake;
    fake.script("/api/ps", c.response);
    EXPECT_EQ(status_of(probe(Request{Runtime::Native, ""}, fake.base_url())), c.status) << c.label;
    EXPECT_TRUE(fake.server().requests_to("/elsewhere").empty()) << c.label;
  }
}

TEST(GpuDiagnosticProbe, NothingListening) {
  EXPECT_EQ(status_of(probe(Request{Runtime::Native, ""}, testkit::unused_base_url())), "unavailable");
}

// Without an HTTP client there is no verdict: the diagnostic is refused, no
// request reaches the runtime, and the permit is back for the next one.
TEST(GpuDiagnosticProbe, NoClientIsARefusalThatGivesThePermitBack) {
  struct Case {
    const char* name;
    unsigned handles_before_failure;
  };
  const Case cases[] = {
      {"the library cannot be loaded", 0},
      {"the library refuses the exchange's handle", 1},
  };
  for (const auto& c : cases) {
    FakeOllama fake;
    fake.add_model(loaded("m:1", 10, 10));
    Result<Json> r = err("not run");
    {
      CurlLoadFailureForTests loader(c.handles_before_failure);
      r = probe(Request{Runtime::Native, ""}, fake.base_url());
    }
    EXPECT_EQ(status_of(r), "rejected: SOS_GPU_CLIENT") << c.name;
    EXPECT_EQ(fake.server().request_count(), 0u) << c.name;
    EXPECT_EQ(status_of(probe(Request{Runtime::Native, ""}, fake.base_url())), "gpu") << c.name;
  }
}

TEST(GpuDiagnosticProbe, InvalidModelNameIsRejectedBeforeAnything) {
  FakeOllama fake;
  for (const std::string& bad : {std::string(129, 'a'), std::string("llama 3"), std::string(" llama3"),
                                std::string("llama3;rm"), std::string("modèle")}) {
    auto r = probe(Request{Runtime::Native, bad}, fake.base_url());
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "SOS_GPU_INVALID_MODEL");
  }
  EXPECT_EQ(fake.server().request_count(), 0u);
  // 128 bytes of allowed characters pass the check.
  EXPECT_EQ(status_of(probe(Request{Runtime::Native, std::string(128, 'a')}, fake.base_url())), "empty");
}

// Starts a probe on another thread and waits until the fake has seen it.
std::future<Result<Json>> start_probe(FakeOllama& fake, Request request) {
  const size_t before = fake.server().request_count();
  auto running = std::async(std::launch::async, [&fake, request] { return probe(request, fake.base_url()); });
  EXPECT_TRUE(fake.server().wait_for_requests(before + 1, 30s));
  return running;
}

// What the exchange yielded, as a line a failure can show.
std::string outcome_of(const std::variant<std::string, Status, NoClient>& outcome) {
  if (const auto* status = std::get_if<Status>(&outcome)) return std::string(status_text(*status));
  if (std::holds_alternative<NoClient>(outcome)) return "no client";
  return "body: " + std::get<std::string>(outcome);
}

// The cancel has to reach the exchange itself: the runtime never answers (its
// hold outlasts the exchange's own limit and ends once the client closes), so
// an exchange that does not watch the flag runs into that limit and says
// "timeout". Through `probe` both would end "cancelled", which is why the
// exchange is asked here.
TEST(GpuDiagnosticReadNative, CancelStopsAnExchangeTheRuntimeNeverAnswers) {
  FakeOllama fake;
  fake.tweak("/api/ps", [](FakeResponse& r) { r.delay_before_headers = 10min; });
  // A cancel left by an earlier test would stop the exchange before it is sent.
  CANCEL.exchange(false);
  auto running = std::async(std::launch::async, [&fake] { return read_native(fake.base_url()); });
  ASSERT_TRUE(fake.server().wait_for_requests(1, 30s)) << "the request never reached the runtime";
  cancel();
  ASSERT_EQ(running.wait_for(30s), std::future_status::ready) << "no answer";
  EXPECT_EQ(outcome_of(running.get()), "cancelled");
}

TEST(GpuDiagnosticProbe, CancelWithNothingRunningIsForgotten) {
  FakeOllama fake;
  fake.add_model(loaded("m:1", 10, 0));
  cancel();
  EXPECT_EQ(status_of(probe(Request{Runtime::Native, ""}, fake.base_url())), "cpu");
  cancel();
  EXPECT_EQ(status_of(probe(Request{Runtime::Wsl, ""}, fake.base_url())), "unsupported");
}

TEST(GpuDiagnosticProbe, SecondProbeIsRefusedWhileOneRuns) {
  FakeOllama fake;
  fake.add_model(loaded("m:1", 10, 5));
  // The runtime holds its answer until both refusals are in, however slowly
  // this machine runs (bounded, so a failure here cannot hang the fake).
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  fake.tweak("/api/ps", [released](FakeResponse&) { released.wait_for(30s); });
  auto running = start_probe(fake, Request{Runtime::Native, "m:1"});

  auto second = probe(Request{Runtime::Native, "m:1"}, fake.base_url());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "SOS_GPU_BUSY");
  // A bad name is still refused as such, and neither disturbs the first.
  auto bad = probe(Request{Runtime::Native, "bad name"}, fake.base_url());
  EXPECT_EQ(bad.error(), "SOS_GPU_INVALID_MODEL");

  release.set_value();
  EXPECT_EQ(status_of(running.get()), "hybrid");
  // The permit came back.
  fake.reset("/api/ps");
  EXPECT_EQ(status_of(probe(Request{Runtime::Native, "m:1"}, fake.base_url())), "hybrid");
}

TEST(GpuDiagnosticProbe, SlowRuntimeTimesOutAfterSixSeconds) {
  FakeOllama fake;
  fake.tweak("/api/ps", [](FakeResponse& r) { r.delay_before_headers = 8s; });
  EXPECT_EQ(status_of(probe(Request{Runtime::Native, ""}, fake.base_url())), "timeout");
}

}  // namespace
}  // namespace torvane::gpu_diagnostic
