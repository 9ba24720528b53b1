// The release manifest check on a manifest at its 2 MiB cap and on a usual
// 5 KB one, with a key made for the run (targets: 15 ms and 1 ms).
#include <benchmark/benchmark.h>

#include "release_authorization/release_authorization.hpp"
#include "unit/release_authorization/release_keys.hpp"

namespace {

using namespace torvane;
using namespace torvane::release_test;

// A manifest of nearly `bytes` bytes (never more) shaped like a release
// feed: pretty-printed, with many small notes.
std::string manifest_of(size_t bytes) {
  Json m = Json::object();
  m["ok"] = true;
  m["product"] = "Veltrano Local Torvane";
  m["version"] = "0.2.0";
  const Json note = Json{{"id", 100000}, {"text", "Correction du rapport de benchmark et du vault"}, {"size_mb", 41.5}};
  auto text_with = [&](size_t n) {
    Json doc = m;
    doc["notes"] = Json::array();
    for (size_t i = 0; i < n; ++i) doc["notes"].push_back(note);
    return write_json_pretty(doc) + "\n";
  };
  const size_t base = text_with(1).size();
  const size_t per_note = text_with(2).size() - base;
  return text_with(1 + (bytes - base) / per_note);
}

void run_verify(benchmark::State& state, size_t bytes) {
  const std::string manifest = manifest_of(bytes);
  const std::string anchor_text = write_json(anchor_json(signer()));
  const ReleaseAnchor anchor{anchor_text, signer().key_id, signer().spki_sha256};
  const std::string receipt = write_json(receipt_json(signer(), signer().key_id, manifest));
  for (auto _ : state) {
    auto r = verify_release_manifest(manifest, receipt, anchor);
    if (!r.ok()) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(manifest.size()));
  state.counters["manifest_bytes"] = static_cast<double>(manifest.size());
}

void BM_VerifyReleaseManifest2MiB(benchmark::State& state) { run_verify(state, kReleaseManifestCap); }
BENCHMARK(BM_VerifyReleaseManifest2MiB)->Unit(benchmark::kMillisecond);

void BM_VerifyReleaseManifest5KB(benchmark::State& state) { run_verify(state, 5000); }
BENCHMARK(BM_VerifyReleaseManifest5KB)->Unit(benchmark::kMicrosecond);

}  // namespace
