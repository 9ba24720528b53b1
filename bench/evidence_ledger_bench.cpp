// Evidence ledger costs against one canonical_sha256 pass over the same
// ledger: an append (verify, sign, re-verify) at 0, 250 and 499 entries, and
// the full verification of a ledger near its 2 MiB file limit. The entries
// carry about 2.6 KiB of claims each, so 499 entries make a ledger of about
// 2 MiB, as the file limit allows. Also the source contracts whose
// validators rebuild the most: a Stack Arena scoreboard and a compass of 100
// arrangements (target 50 ms each).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "brightfold_stack_compass/brightfold_stack_compass.hpp"
#include "evidence_ledger/evidence_ledger.hpp"
#include "evidence_ledger/source_contract.hpp"
#include "kit/fake_app.hpp"
#include "kit/files.hpp"
#include "lib/files.hpp"
#include "lib/registry.hpp"
#include "lib/util.hpp"
#include "unit/brightfold_stack_arena/stack_fixtures.hpp"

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

// The ledger commands on the file, at 100 and 499 entries, beside their
// floors in this binary: one SHA-256 pass over the file's bytes
// (BM_LedgerFileSha256Pass) and one parse plus one verification of it
// (BM_LedgerParseAndVerify). Goals: an append on the file this process last
// wrote within 4 SHA-256 passes; a cold get or append within 1.3 parse+verify.
struct LedgerOnDisk {
  testkit::FakeApp app;
  std::filesystem::path path;
  size_t entries;
  int next = 200000;
  explicit LedgerOnDisk(size_t n) : entries(n) {
    register_bench_contract();
    path = ledger_path(app).value();
  }
  // The ledger of `entries` entries, written as another process would.
  void reset(size_t n) {
    if (!write_ledger_path(path, ledger_of(n)).ok()) std::abort();
  }
  Result<Json> append() {
    return append_evidence_entry(app, {kAppendRequestSchema, kBenchType, source(next++)});
  }
};

void BM_LedgerFileSha256Pass(benchmark::State& state) {
  LedgerOnDisk l(static_cast<size_t>(state.range(0)));
  l.reset(l.entries);
  const std::string bytes = testkit::read_text(l.path);
  for (auto _ : state) benchmark::DoNotOptimize(sha256_hex(bytes));
  state.counters["file_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_LedgerFileSha256Pass)->Arg(100)->Arg(499)->Unit(benchmark::kMillisecond);

// What any write of the file costs on this disk: the same bytes written to
// a temporary file, flushed and renamed over (the append does this too).
void BM_LedgerFileFlushedWrite(benchmark::State& state) {
  LedgerOnDisk l(static_cast<size_t>(state.range(0)));
  l.reset(l.entries);
  const std::string bytes = testkit::read_text(l.path);
  const std::filesystem::path copy = l.path.parent_path() / "flushed-copy.json";
  for (auto _ : state) {
    const std::filesystem::path tmp = l.path.parent_path() / "flushed-copy.json.tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || write_flush_close(fd, bytes) != 0 || ::rename(tmp.c_str(), copy.c_str()) != 0)
      state.SkipWithError("write failed");
    sync_parent_dir(copy);
  }
}
BENCHMARK(BM_LedgerFileFlushedWrite)->Arg(100)->Arg(499)->Unit(benchmark::kMillisecond);

void BM_LedgerParseAndVerify(benchmark::State& state) {
  LedgerOnDisk l(static_cast<size_t>(state.range(0)));
  l.reset(l.entries);
  const std::string bytes = testkit::read_text(l.path);
  for (auto _ : state) {
    auto doc = parse_json(bytes);
    if (!doc.ok() || !verify_ledger(*doc).ok()) state.SkipWithError("parse or verify failed");
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_LedgerParseAndVerify)->Arg(100)->Arg(499)->Unit(benchmark::kMillisecond);

// Append onto the file this process wrote last (its own previous append).
void BM_LedgerAppendAfterOwnWrite(benchmark::State& state) {
  LedgerOnDisk l(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    l.reset(l.entries - 1);
    if (!l.append().ok()) state.SkipWithError("append failed");
    state.ResumeTiming();
    auto r = l.append();
    if (!r.ok() || !(*r)["appended"].get<bool>()) state.SkipWithError("append failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_LedgerAppendAfterOwnWrite)->Arg(100)->Arg(499)->Unit(benchmark::kMillisecond);

// Append onto a file another process wrote: read and verified in full.
void BM_LedgerAppendCold(benchmark::State& state) {
  LedgerOnDisk l(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    l.reset(l.entries);
    state.ResumeTiming();
    auto r = l.append();
    if (!r.ok() || !(*r)["appended"].get<bool>()) state.SkipWithError("append failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_LedgerAppendCold)->Arg(100)->Arg(499)->Unit(benchmark::kMillisecond);

void BM_LedgerGetCold(benchmark::State& state) {
  LedgerOnDisk l(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    l.reset(l.entries);
    state.ResumeTiming();
    auto r = get_evidence_ledger(l.app);
    if (!r.ok()) state.SkipWithError("get failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_LedgerGetCold)->Arg(100)->Arg(499)->Unit(benchmark::kMillisecond);

// Get on the file this process read last.
void BM_LedgerGetAgain(benchmark::State& state) {
  LedgerOnDisk l(static_cast<size_t>(state.range(0)));
  l.reset(l.entries);
  if (!get_evidence_ledger(l.app).ok()) std::abort();
  for (auto _ : state) {
    auto r = get_evidence_ledger(l.app);
    if (!r.ok()) state.SkipWithError("get failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_LedgerGetAgain)->Arg(100)->Arg(499)->Unit(benchmark::kMillisecond);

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

// The largest scoreboard: 100 attempts, one per arrangement.
const Json& scoreboard_of_100() {
  static const Json board = [] {
    using namespace stack_test;
    std::vector<Json> attempts;
    for (int g = 0; g < 100; ++g)
      attempts.push_back(accepted_run(plan_for("Stack " + std::to_string(g), 10.0 + g % 7), "g" + std::to_string(g),
                                      AttemptSpec{.elapsed_ms = 60'000u + 997u * static_cast<uint64_t>(g % 5)}));
    return scoreboard_of(attempts);
  }();
  return board;
}

const Json& compass_of_100() {
  static const Json compass = brightfold_stack_compass::compile_brightfold_stack_compass(
                                  {brightfold_stack_compass::kCompassRequestSchema, scoreboard_of_100()},
                                  1'800'000'000'000ull)
                                  .value();
  return compass;
}

void run_contract(benchmark::State& state, const char* event_type, const Json& document) {
  (void)command_registry();  // the producers register their contracts with their commands
  for (auto _ : state) {
    auto c = source_contract(event_type, document);
    if (!c.ok()) state.SkipWithError(c.error().c_str());
    benchmark::DoNotOptimize(c);
  }
  state.counters["source_bytes"] = static_cast<double>(canonical_json(document).size());
}

void BM_SourceContractScoreboard100(benchmark::State& state) {
  run_contract(state, "brightfold_stack_scoreboard_compiled", scoreboard_of_100());
}
void BM_SourceContractCompass100(benchmark::State& state) {
  run_contract(state, "brightfold_stack_compass_compiled", compass_of_100());
}
BENCHMARK(BM_SourceContractScoreboard100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SourceContractCompass100)->Unit(benchmark::kMillisecond);

}  // namespace
