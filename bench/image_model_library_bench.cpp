// The image model library's heavy paths: hashing a 1 GiB file against
// `openssl dgst`, a 1 GiB transfer through the loopback TLS fake of the hub
// against the `curl` command on the same URL (with the worker's memory and
// its state-lock takes per second), and the bounded inventory of a large
// models folder.
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <openssl/evp.h>

#include "image_model_library/model_download.hpp"
#include "image_model_library/model_inventory.hpp"
#include "image_model_library/transfer_worker.hpp"
#include "kit/fake_app.hpp"
#include "kit/fake_website.hpp"
#include "lib/file_tools.hpp"
#include "lib/util.hpp"

namespace torvane::image_model_library {
namespace {

namespace fs = std::filesystem;

// kPiece is 1 MiB (1,048,576 bytes), so kPieces pieces make 1,073,741,824 bytes. That is the size
// of the hashed file, of the transfer body and of every SetBytesProcessed figure below.
constexpr size_t kPiece = 1 << 20;
constexpr size_t kPieces = 1024;  // 1 GiB

// Fills one piece with xorshift steps from a fixed seed, so every call yields the same bytes. The
// file writer, the fake hub's body and the expected digest therefore all agree.
std::string piece() {
  std::string s(kPiece, '\0');
  uint32_t x = 88172645u;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Only the low 8 bits of each state value become the byte.
    c = static_cast<char>(x);
  }
  return s;
}

// SHA-256 of `piece` repeated kPieces times.
std::string repeated_digest(const std::string& p) {
  // Feeds the same piece into one OpenSSL digest context kPieces times, which gives the digest of
  // the 1 GiB body without ever holding 1 GiB in memory.
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  for (size_t i = 0; i < kPieces; ++i) EVP_DigestUpdate(ctx, p.data(), p.size());
  unsigned char md[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  return hex_lower(std::string_view(reinterpret_cast<const char*>(md), len));
}

// One 1 GiB file for the hashing benchmarks, written once.
const fs::path& big_file() {
  // Heap-allocated and never deleted, so the TempDir destructor does not run at exit. The lambda
  // below runs on the first call only, so both hashing benchmarks share one file written once.
  static testkit::TempDir* dir = new testkit::TempDir("torvane-bench-hash");
  static const fs::path file = [] {
    const fs::path f = dir->path() / "model.safetensors";
    const std::string p = piece();
    std::ofstream out(f, std::ios::binary);
    for (size_t i = 0; i < kPieces; ++i) out.write(p.data(), static_cast<std::streamsize>(p.size()));
    return f;
  }();
  return file;
}

void BM_Sha256File1GiB(benchmark::State& state) {
  const fs::path& f = big_file();
  (void)sha256_file(f);  // hot cache
  // Each timed pass reads a file already read once above, so the page cache serves most bytes and
  // the figure is mainly hashing cost.
  for (auto _ : state) {
    auto d = sha256_file(f);
    if (!d.ok()) state.SkipWithError(d.error().c_str());
    benchmark::DoNotOptimize(d);
  }
  // Iterations times 1,073,741,824 bytes lets the library print a rate directly comparable with
  // BM_OpensslDgst1GiB.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPiece * kPieces));
}
// MinTime(3) repeats passes until at least 3 s have been measured.
BENCHMARK(BM_Sha256File1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_OpensslDgst1GiB(benchmark::State& state) {
  const fs::path& f = big_file();
  const std::string cmd = "openssl dgst -sha256 '" + f.string() + "' > /dev/null";
  // The first run checks that openssl is callable and also warms the cache. A nonzero shell status
  // skips the whole benchmark.
  if (std::system(cmd.c_str()) != 0) {
    state.SkipWithError("openssl dgst unavailable");
    return;
  }
  // Each iteration also pays for starting the shell and openssl, not only for hashing.
  for (auto _ : state) benchmark::DoNotOptimize(std::system(cmd.c_str()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPiece * kPieces));
}
BENCHMARK(BM_OpensslDgst1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// ---- the transfer ----

struct HubFixture {
  testkit::FakeWebsite hub{std::vector<std::string>{"huggingface.co"}};
  testkit::TempDir dir{"torvane-bench-transfer"};
  std::string body_piece = piece();
  PinnedCatalogEntry entry;
  HubFixture() {
    entry.id = "bench_model";
    entry.label = "Bench";
    entry.filename = "bench.safetensors";
    entry.repository = "Bench-Org/bench";
    entry.revision = "0123456789abcdef0123456789abcdef01234567";
    entry.download_url = pinned_download_url(entry.repository, entry.revision, entry.filename);
    entry.size_bytes = kPiece * kPieces;
    // The expected digest is built from the same piece that the scripted response repeats kPieces
    // times. Verification can match only if all 1024 pieces arrive in order.
    entry.sha256 = repeated_digest(body_piece);
    testkit::FakeResponse r;
    r.repeat_piece = body_piece;
    r.repeat_count = kPieces;
    hub.script("GET", "/" + entry.repository + "/resolve/" + entry.revision + "/" + entry.filename, r);
  }
  DownloadClientSettings client() const {
    DownloadClientSettings s;
    s.ca_file = hub.ca_file();
    // In the HOST:PORT:HOST:PORT form that curl's --connect-to also takes, the empty source host
    // and port send every connection to the loopback TLS port. ca_file lets the client trust the
    // fake's certificate.
    s.connect_to = {"::127.0.0.1:" + std::to_string(hub.tls_port())};
    return s;
  }
  fs::path models() const { return dir.path() / "models"; }
};

HubFixture& hub_fixture() {
  // Never freed, so the hub server and its piece live through both transfer benchmarks and are
  // built only once.
  static HubFixture* f = new HubFixture();
  return *f;
}

// VmHWM is the peak resident set in kB and only rises. Growth over one iteration is therefore 0
// unless that run pushed the peak above every earlier one.
long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

void BM_WorkerTls1GiB(benchmark::State& state) {
  HubFixture& f = hub_fixture();
  uint64_t updates = 0;
  double seconds = 0;
  double transfer_seconds = 0;
  double verify_seconds = 0;
  long rss_growth = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Untimed: removes the previous run's folder so each iteration installs from nothing.
    fs::remove_all(f.models());
    ImageModelLibraryState library;
    std::optional<TransferJob> job;
    auto started = start_download_with(
        library,
        [&] {
          VolumeProbes v;
          v.mount_points = []() -> std::optional<std::vector<std::string>> { return std::vector<std::string>{"/"}; };
          // A single "/" mount with 2^50 bytes (1 PiB) free keeps free space from limiting the 1
          // GiB install.
          v.available_bytes = [](const std::string&) -> std::optional<uint64_t> { return uint64_t{1} << 50; };
          return prepare_install_for(f.entry, f.models(), v);
        },
        [&](const std::string& id, const PreparedInstall& p, std::shared_ptr<std::atomic<bool>> cancel) {
          // The start callback only records the job. The benchmark then calls run_transfer_worker
          // itself, on this thread, inside the timed region.
          job = TransferJob{id, library.slot, p.resolved->final_path, p.resolved->temporary_path, p.entry,
                            std::move(cancel), f.client()};
        });
    if (!started.ok() || !job) {
      state.SkipWithError("start refused");
      return;
    }
    // The change in download_run_update_count over the run, summed and divided by total seconds,
    // gives lock_takes_per_s.
    const uint64_t before = download_run_update_count();
    const long rss_before = peak_rss_kib();
    const auto t0 = std::chrono::steady_clock::now();
    // When the run reaches "verifying", the transfer, flush and sync are
    // done; what follows is the end of the digest taken as the bytes arrived
    // (verify_s) and the rename.
    std::atomic<bool> done{false};
    std::chrono::steady_clock::time_point verifying_at{};
    // Polls every 1 ms, so the moment "verifying" is first seen is late by up to about a
    // millisecond plus the poll's own cost.
    std::thread watcher([&] {
      while (!done.load()) {
        auto r = current_download(library, std::nullopt);
        if (r.ok() && r.value()["status"] == "verifying") {
          verifying_at = std::chrono::steady_clock::now();
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    state.ResumeTiming();
    run_transfer_worker(*job);
    state.PauseTiming();
    // Set before join so the watcher also stops when the run never reaches "verifying".
    done = true;
    watcher.join();
    const auto t1 = std::chrono::steady_clock::now();
    seconds += std::chrono::duration<double>(t1 - t0).count();
    // A zero time point means "verifying" was never seen. That run then adds nothing to
    // transfer_seconds or verify_seconds, yet its bytes still count in the totals.
    if (verifying_at.time_since_epoch().count() != 0) {
      transfer_seconds += std::chrono::duration<double>(verifying_at - t0).count();
      verify_seconds += std::chrono::duration<double>(t1 - verifying_at).count();
    }
    updates += download_run_update_count() - before;
    rss_growth = std::max(rss_growth, peak_rss_kib() - rss_before);
    auto run = current_download(library, std::nullopt);
    // Completion is checked with timing paused. Any other status skips, with the run document or
    // the error in the message.
    if (!run.ok() || run.value()["status"] != "completed") {
      state.SkipWithError(("transfer did not complete: " + (run.ok() ? run.value().dump() : run.error())).c_str());
      return;
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPiece * kPieces));
  state.counters["lock_takes_per_s"] = seconds > 0 ? static_cast<double>(updates) / seconds : 0;
  state.counters["peak_rss_growth_MiB"] = static_cast<double>(rss_growth) / 1024.0;
  // Pooled over all iterations: for example, 3 runs give 3 GiB divided by the summed transfer
  // seconds.
  const double bytes = static_cast<double>(state.iterations() * kPiece * kPieces);
  // Transfer, flush and sync alone, comparable with the curl command.
  state.counters["transfer_MiB_per_s"] = transfer_seconds > 0 ? bytes / transfer_seconds / 1048576.0 : 0;
  // Unlike the pooled rate, verify_s is a mean per iteration.
  state.counters["verify_s"] = verify_seconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WorkerTls1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CurlCommand1GiB(benchmark::State& state) {
  HubFixture& f = hub_fixture();
  const fs::path out = f.dir.path() / "curl-output";
  // --noproxy '*' ignores proxy variables so curl reaches the loopback hub. --fail turns HTTP
  // errors into a nonzero exit, which skips the benchmark.
  const std::string cmd = "curl -sS --fail --noproxy '*' --cacert '" + f.hub.ca_file() + "' --connect-to ::127.0.0.1:" +
                          std::to_string(f.hub.tls_port()) + " -o '" + out.string() + "' '" + f.entry.download_url + "'";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("curl failed");
      return;
    }
    // The output is removed untimed, so each run writes a fresh file.
    state.PauseTiming();
    fs::remove(out);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPiece * kPieces));
}
BENCHMARK(BM_CurlCommand1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ---- the inventory ----

void BM_Inventory600FilesAndADeepTree(benchmark::State& state) {
  // Built once: 600 empty checkpoint files, plus a 12-level chain under loras with 20 empty files
  // per level. That is 840 files in all.
  static testkit::TempDir* dir = new testkit::TempDir("torvane-bench-inventory");
  static const fs::path root = [] {
    const fs::path m = dir->path() / "models";
    fs::create_directories(m / "checkpoints");
    for (int i = 0; i < 600; ++i) std::ofstream(m / "checkpoints" / ("model-" + std::to_string(i) + ".safetensors"));
    fs::path deep = m / "loras";
    for (int d = 0; d < 12; ++d) {
      deep /= "level" + std::to_string(d);
      fs::create_directories(deep);
      for (int i = 0; i < 20; ++i) std::ofstream(deep / ("lora-" + std::to_string(i) + ".pt"));
    }
    return m;
  }();
  // Only inventory_for is timed. The tree is never changed after it is built.
  for (auto _ : state) benchmark::DoNotOptimize(inventory_for(root));
}
BENCHMARK(BM_Inventory600FilesAndADeepTree)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace torvane::image_model_library
