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

// A board observer result whose snapshot lists `cards` cards of about 500
// bytes each: 21,500 cards make about 9.9 MiB of compact JSON, near the largest
// source the ledger takes. The contract reads a handful of counts and the
// response digest, so its cost and size should not follow the snapshot's.
Json board_observation(size_t cards) {
  Json list = Json::array();
  for (size_t i = 0; i < cards; ++i)
    list.push_back(Json{{"source_key", "planka:card" + std::to_string(i)},
                        {"title", "Carte " + std::to_string(i) + " : corriger la connexion au service distant"},
                        {"lane", "Ready for agent"},
                        {"work_state", "ready_for_agent"},
                        {"labels", Json::array({"agent:codex", "read-only"})},
                        {"contract", {{"missing", Json::array({"acceptance_checks"})},
                                      {"context_present", true},
                                      {"acceptance_checks_total", 0},
                                      {"permission_boundaries", Json::array({"agent:read-only"})},
                                      {"human_approval_required", false}}},
                        {"blockers", Json::array({"acceptance_checks_missing", "due_date_passed"})},
                        {"due_at", "2026-12-01T10:00:00.000Z"},
                        {"position", 65536.0 * static_cast<double>(i)}});
  Json snapshot = {{"schema", "veltrano.board_snapshot.v1"},
                   {"permissions", {{"write_board", false}}},
                   {"privacy", {{"api_key_returned", false}, {"raw_descriptions_returned", false}}},
                   {"counts", {{"lanes", 5}, {"cards", cards}, {"incomplete_contracts", cards / 2}}},
                   {"states", {{"ready_for_agent", cards / 4}}},
                   {"warnings", Json::array({"w1", "w2"})},
                   {"cards", std::move(list)},
                   {"evidence", {{"source_response_sha256", std::string(64, 'a')}}}};
  return Json{{"schema", "veltrano.board_observer_result.v1"},
              {"read_only", true},
              {"credential_persisted", false},
              {"raw_payload_returned", false},
              {"snapshot", std::move(snapshot)}};
}

void BM_BoardObservedContract(benchmark::State& state) {
  const Json doc = board_observation(static_cast<size_t>(state.range(0)));
  size_t contract_bytes = 0;
  for (auto _ : state) {
    auto c = source_contract(kBoardObserved, doc);
    if (!c.ok()) {
      state.SkipWithError(c.error().c_str());
      break;
    }
    contract_bytes = write_json(*c).size();
    benchmark::DoNotOptimize(c);
  }
  state.counters["source_mib"] = static_cast<double>(write_json(doc).size()) / (1024.0 * 1024.0);
  state.counters["contract_bytes"] = static_cast<double>(contract_bytes);
}
BENCHMARK(BM_BoardObservedContract)->Arg(10)->Arg(21500)->Unit(benchmark::kMillisecond);

}  // namespace
