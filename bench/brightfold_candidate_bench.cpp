// The local-model candidate's bounded reading: a reply declaring 1 GiB is
// refused on its header without reading (target 5 ms), a streamed flood is
// stopped within one chunk past 1 MiB (counter `held_bytes`: at most the cap
// plus 64 KiB), and the content rules on a 512 KiB answer (target 10 ms).
#include <benchmark/benchmark.h>

#include "brightfold_candidate/brightfold_candidate.hpp"
#include "kit/brightfold_game.hpp"
#include "kit/fake_ollama.hpp"

namespace {

using namespace torvane;
using namespace std::chrono_literals;

std::variant<HttpResponse, HttpError> fetch(const std::string& url) {
  HttpRequest r;
  r.url = url + "/api/tags";
  return brightfold_candidate::native_send(r, 30s);
}

void BM_ReadNativeJson_Declared1GiB(benchmark::State& state) {
  testkit::FakeOllama ollama;
  testkit::FakeResponse lying;
  lying.declared_length = uint64_t{1} << 30;
  lying.body = "{";
  ollama.script("/api/tags", lying);
  for (auto _ : state) {
    auto r = brightfold_candidate::read_native_json(fetch(ollama.base_url()), "inventaire");
    if (r.ok()) state.SkipWithError("accepted");
  }
}
BENCHMARK(BM_ReadNativeJson_Declared1GiB)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ReadNativeJson_StreamedFlood(benchmark::State& state) {
  testkit::FakeOllama ollama;
  testkit::FakeResponse flood;
  flood.chunked = true;
  flood.chunks.assign(64, std::string(65536, ' '));  // 4 MiB, no declared length
  ollama.script("/api/tags", flood);
  size_t held = 0;
  for (auto _ : state) {
    HttpRequest r;
    r.url = ollama.base_url() + "/api/tags";
    r.on_chunk = [&held](std::string_view chunk) {
      held += chunk.size();
      return true;
    };
    held = 0;
    auto sent = brightfold_candidate::native_send(r, 30s);
    auto j = brightfold_candidate::read_native_json(sent, "inventaire");
    if (j.ok()) state.SkipWithError("accepted");
  }
  state.counters["held_bytes"] = static_cast<double>(held);
}
BENCHMARK(BM_ReadNativeJson_StreamedFlood)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ParseCandidateFiles_512KiB(benchmark::State& state) {
  auto game = testkit::candidate_game();
  const size_t room = 524288 - 200 - game.index_html.size() - game.styles_css.size() - game.game_js.size();
  game.game_js += "\n//" + std::string(room, 'x');
  Json a = Json::object();
  a["index_html"] = game.index_html;
  a["styles_css"] = game.styles_css;
  a["game_js"] = game.game_js;
  const std::string answer = write_json(a);
  for (auto _ : state) {
    auto r = brightfold_candidate::parse_candidate_files(answer);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ParseCandidateFiles_512KiB)->Unit(benchmark::kMillisecond);

}  // namespace
