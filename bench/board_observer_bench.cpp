// Board normalisation of a large synthetic Planka reply: at scale 4 the reply
// holds 5,000 lists, 20,000 cards and 50,000 tasks (with labels, card labels
// and acceptance task lists), about 11 MiB, above the 8 MiB the observer
// reads, so a worst case; scales 2 and 8 halve and double it, so the time
// per byte shows whether the work stays linear. Measured: what the observer
// does with a reply (heap room made resident, the strict parse of the raw
// bytes keeping only the members the snapshot reads, the normalisation), in
// steady state and as single runs from a trimmed heap; the counters give the
// reply size, the process's peak resident memory during the work and that
// peak less what it held before (the synthetic replies).
//
// Measured on the 8-core development VM (RelWithDebInfo), Dec 2026:
//   scale            2 (5.5 MiB)   4 (11.1 MiB)   8 (22.5 MiB)
//   steady state       93 ms         187 ms         407 ms
//   single run        161 ms         332 ms         702 ms
//   work peak          46 MB          91 MB         182 MB
// Scale 3 (8.3 MiB, just above the 8 MiB cap): single run 263 ms, work
// peak 68 MB.
// Before the filtered read and the heap room, scale 4 took 224 ms steady and
// 530 to 620 ms as a single run. Parts at scale 4: whole parse 99 ms,
// filtered parse 94 ms, normalisation of the filtered reply 96 ms. On this
// VM a first touch of a page costs about 17 us, so a single run is mostly
// set by how much fresh heap the work touches; the room turns some 21,000
// such faults into one prefault of about 45 ms.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>

#include <map>
#include <string>

#include "board_observer/board_observer.hpp"
#include "lib/heap_room.hpp"

namespace {

using namespace torvane;
using namespace torvane::board_observer;

const char* kLaneNames[] = {"Backlog", "Ready for agent", "En cours", "Relecture", "Termine"};
const char* kLabelNames[] = {"agent:codex", "read-only", "destructive", "public output", "bug", "docs"};

// A reply with 1,250 lists, 5,000 cards and 12,500 tasks per unit of scale.
std::string synthetic_reply(int scale) {
  const int lists = 1250 * scale, cards = 5000 * scale, tasks = 12500 * scale;
  Json lists_json = Json::array(), cards_json = Json::array(), labels = Json::array(), card_labels = Json::array(),
       task_lists = Json::array(), tasks_json = Json::array();
  for (int i = 0; i < 6; ++i)
    labels.push_back(Json{{"id", "lab" + std::to_string(i)}, {"name", kLabelNames[i]}, {"color", "berry-red"}});
  for (int i = 0; i < lists; ++i)
    lists_json.push_back(Json{{"id", "list" + std::to_string(i)},
                              {"boardId", "42"},
                              {"name", std::string(kLaneNames[i % 5]) + " " + std::to_string(i)},
                              {"position", 65536.0 * (lists - i)},
                              {"type", i % 97 == 0 ? "archive" : "active"}});
  for (int i = 0; i < cards; ++i) {
    const std::string id = "card" + std::to_string(i);
    cards_json.push_back(Json{{"id", id},
                              {"listId", "list" + std::to_string(i % lists)},
                              {"name", "Carte " + std::to_string(i) + " : corriger la connexion"},
                              {"description", "Critere: le test passe. " + std::to_string(i)},
                              {"position", i % 7 == 0 ? Json("x") : Json(1000.0 * ((i * 7919) % cards))},
                              {"dueDate", i % 3 == 0 ? Json("2026-12-01T10:00:00.000Z") : Json(nullptr)},
                              {"isClosed", false}});
    card_labels.push_back(Json{{"id", "cl" + std::to_string(i)}, {"cardId", id}, {"labelId", "lab" + std::to_string(i % 6)}});
    task_lists.push_back(Json{{"id", "tl" + std::to_string(i)},
                              {"cardId", id},
                              {"name", i % 2 == 0 ? "Criteres d'acceptation" : "Notes"}});
  }
  for (int i = 0; i < tasks; ++i)
    tasks_json.push_back(Json{{"id", "task" + std::to_string(i)},
                              {"taskListId", "tl" + std::to_string(i % cards)},
                              {"name", "Cas " + std::to_string(i)},
                              {"isCompleted", i % 4 == 0},
                              {"position", 65536.0 * i}});
  Json reply = {{"item", {{"id", "42"}, {"name", "Feuille de route"}, {"projectId", "p1"}}},
                {"included",
                 {{"lists", std::move(lists_json)},
                  {"cards", std::move(cards_json)},
                  {"labels", std::move(labels)},
                  {"cardLabels", std::move(card_labels)},
                  {"taskLists", std::move(task_lists)},
                  {"tasks", std::move(tasks_json)}}}};
  return write_json(reply);
}

const std::string& reply_of(int scale) {
  static std::map<int, std::string> cache;
  auto it = cache.find(scale);
  if (it == cache.end()) it = cache.emplace(scale, synthetic_reply(scale)).first;
  return it->second;
}

// The process's resident high-water mark, reset first so that building the
// synthetic replies does not count: "5" in clear_refs resets it (Linux).
void reset_peak_rss() {
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

double status_mib(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  double kib = 0;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, n) == 0) kib = std::atof(line + n);
  std::fclose(f);
  return kib / 1024.0;
}

// What the observer does with a reply: heap room made resident for the
// work, the strict read of the raw bytes keeping only the members the
// snapshot reads, then the normalisation.
Result<Json> observe_reply(const std::string& bytes, const std::string& digest) {
  HeapRoom room(kBoardWorkBytesPerReplyByte * bytes.size());
  auto parsed = parse_json_filtered(bytes, planka_reply_filter());
  if (!parsed.ok()) return std::move(parsed).take_error();
  return normalize_planka_board(*parsed, "42", "https://planka.example", digest, 1);
}

// `warm`: one untimed run first, so the timed ones find the heap grown and
// its pages resident; otherwise every run starts from a trimmed heap.
void parse_and_normalize(benchmark::State& state, bool warm) {
  const std::string& bytes = reply_of(static_cast<int>(state.range(0)));
  const std::string digest = response_digest(bytes);
  ::malloc_trim(0);  // what building the reply and earlier runs freed goes back first
  const double resident_before = status_mib("VmRSS:");
  reset_peak_rss();
  if (warm) benchmark::DoNotOptimize(observe_reply(bytes, digest));
  for (auto _ : state) {
    auto snapshot = observe_reply(bytes, digest);
    if (!snapshot.ok()) {
      state.SkipWithError(snapshot.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(snapshot);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
  state.counters["reply_mib"] = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);
  // The peak while parsing and normalising, with what the process already
  // held (the replies), and that peak less what it held before.
  state.counters["peak_rss_mib"] = status_mib("VmHWM:");
  state.counters["work_peak_mib"] = status_mib("VmHWM:") - resident_before;
}

// Steady state: the heap already grown by an earlier run.
void BM_ParseAndNormalizeBoard(benchmark::State& state) { parse_and_normalize(state, true); }
BENCHMARK(BM_ParseAndNormalizeBoard)->Arg(2)->Arg(4)->Arg(8)->MinTime(2.0)->Unit(benchmark::kMillisecond);

// One run from a trimmed heap, as one observation is: the room made
// resident, then the work.
void BM_ParseAndNormalizeBoardOnce(benchmark::State& state) { parse_and_normalize(state, false); }
BENCHMARK(BM_ParseAndNormalizeBoardOnce)
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

// The parts apart: the whole strict parse, the filtered one, and the
// normalisation of an already (filtered) parsed reply.
void BM_ParseBoardReply(benchmark::State& state) {
  const std::string& bytes = reply_of(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(parse_json(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_ParseBoardReply)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_ParseBoardReplyFiltered(benchmark::State& state) {
  const std::string& bytes = reply_of(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(parse_json_filtered(bytes, planka_reply_filter()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_ParseBoardReplyFiltered)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_NormalizeParsedBoard(benchmark::State& state) {
  const std::string& bytes = reply_of(static_cast<int>(state.range(0)));
  const Json parsed = *parse_json_filtered(bytes, planka_reply_filter());
  for (auto _ : state) benchmark::DoNotOptimize(normalize_planka_board(parsed, "42", "https://planka.example", "d", 1));
}
BENCHMARK(BM_NormalizeParsedBoard)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
