// Account client costs: the proof sanitiser on an envelope at its size cap,
// and one account call (fresh client, JSON body, shared reader) against an
// instant fake website on loopback.
#include <benchmark/benchmark.h>

#include "kit/fake_website.hpp"
#include "website_account/account_client.hpp"
#include "benchmark_proof_sanitizer/benchmark_proof_sanitizer.hpp"

namespace {

using namespace torvane;

Json envelope_at_cap() {
  Json e = parse_json(R"({"schema":"veltrano.benchmark_proof_envelope.v1",
    "protocol":{"schema":"veltrano.benchmark_protocol.v2"},
    "bottleneck":{"schema":"veltrano.bottleneck_explainer.v1"},
    "decision":{"schema":"veltrano.measured_decision.v1"},
    "proof_card":{"schema":"veltrano.proof_card.v1","rows":[]}})")
               .value();
  // Many small objects: the walk has keys to look at, not one long string.
  Json& rows = e["proof_card"]["rows"];
  while (canonical_json(e).size() < kBenchmarkProofMaxBytes - 64)
    rows.push_back(Json{{"label", "debit"}, {"value", 41.5}, {"unit", "tok/s"}});
  return e;
}

void BM_SanitizeEnvelopeAtCap(benchmark::State& state) {
  const Json e = envelope_at_cap();
  for (auto _ : state) {
    auto r = sanitize_benchmark_proof_envelope(e);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(canonical_json(e).size()));
}
BENCHMARK(BM_SanitizeEnvelopeAtCap);

void BM_PublicCallAgainstInstantFake(benchmark::State& state) {
  testkit::FakeWebsite site;
  site.script("GET", "/api/desktop/manifest", testkit::json_answer(200, R"({"ok":true,"catalog_version":"2026.09"})"));
  const WebsiteEndpoint endpoint = site.endpoint();
  for (auto _ : state) {
    auto r = fetch_desktop_manifest(endpoint);
    if (!r.ok()) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_PublicCallAgainstInstantFake)->Unit(benchmark::kMicrosecond);

}  // namespace
