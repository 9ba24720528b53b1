// Evidence ledger costs against one canonical_sha256 pass over the same
// ledger: an append (verify, sign, re-verify) at 0, 250 and 499 entries, and
// the full verification of a ledger near its 2 MiB file limit. The entries
// carry about 2.6 KiB of claims each, so 499 entries make a ledger of about
// 2 MiB, as the file limit allows.
#include <benchmark/benchmark.h>

#include <map>

#include "evidence_ledger/evidence_ledger.hpp"
#include "evidence_ledger/source_contract.hpp"

namespace {

using namespace torvane;
using namespace torvane::evidence_ledger;

constexpr const char* kBenchType = "bench_ledger_observation";

void register_bench_contract() {
  static const bool once = [] {
    register_source_contract(kBenchType, [](const Json& source) -> Result<Json> {
      Json c = Json::object();
      c["claims"] = Json{{"observation", source["n"]}, {"note", source["note"]}};
      c["proof_level"] = "bench";
      return c;
    });
    return true;
  }();
  (void)once;
}

Json source(int n) { return Json{{"n", n}, {"note", std::string(2600, 'a' + n % 26)}}; }

const Json& ledger_of(size_t entries) {
  static std::map<size_t, Json> cache;
  register_bench_contract();
  auto it = cache.find(entries);
  if (it != cache.end()) return it->second;
  Json l = empty_ledger();
  for (size_t i = 0; i < entries; ++i) l = std::move(append_to_ledger(std::move(l), kBenchType, source(int(i)), 1000 + i)->ledger);
  return cache.emplace(entries, std::move(l)).first->second;
}

void BM_CanonicalSha256Pass(benchmark::State& state) {
  const Json& l = ledger_of(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(canonical_sha256(l));
  state.counters["ledger_bytes"] = static_cast<double>(write_json_pretty_sorted(l).size());
}
BENCHMARK(BM_CanonicalSha256Pass)->Arg(0)->Arg(250)->Arg(499)->Unit(benchmark::kMillisecond);

void BM_Append(benchmark::State& state) {
  const Json& l = ledger_of(static_cast<size_t>(state.range(0)));
  const Json next = source(100000);
  for (auto _ : state) {
    state.PauseTiming();
    Json copy = l;
    state.ResumeTiming();
    auto r = append_to_ledger(std::move(copy), kBenchType, next, 999999);
    if (!r.ok() || !r->appended) state.SkipWithError("append failed");
    benchmark::DoNotOptimize(r);
    state.PauseTiming();
    { auto drop = std::move(r); }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Append)->Arg(0)->Arg(250)->Arg(499)->Unit(benchmark::kMillisecond);

void BM_VerifyLedger(benchmark::State& state) {
  const Json& l = ledger_of(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto r = verify_ledger(l);
    if (!r.ok()) state.SkipWithError(r.error().c_str());
  }
}
BENCHMARK(BM_VerifyLedger)->Arg(499)->Unit(benchmark::kMillisecond);

}  // namespace
