// The contribution commands on a full registry: 200 export records, each with
// its export receipt and a website submission and revocation receipt, and 200
// revocation documents (under the 2 MiB cap on disk).
// Every command reads and verifies the whole registry on the main thread, so
// the status and the preparation are measured end to end against that file,
// next to the verification alone and one parse of the same bytes.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "benchmark_tessary/benchmark_tessary.hpp"
#include "kit/fake_app.hpp"

namespace {

using namespace torvane;
using namespace torvane::tessary;

// Fixed "now" in milliseconds: the clock seam returns it, and every timestamp in the registry is
// placed around it, so each run builds and reads the same bytes.
constexpr uint64_t kNow = 1'780'000'000'000ULL;

// One machine scan shared by every record and by the fresh request, so the requests differ only in
// their benchmark fields.
MachineScan scan() {
  MachineScan s;
  s.source = kMachineScanSource;
  s.os_name = "Debian GNU/Linux 12";
  s.cpu_name = "AMD Ryzen 7 7700";
  s.cpu_cores = 8;
  s.ram_gb = 32;
  s.gpu_name = "NVIDIA GeForce RTX 4070";
  s.gpu_vendor = "NVIDIA";
  s.vram_gb = 12;
  s.runtimes = Json{{"ollama", {{"version", "0.5.1"}}}};
  return s;
}

// Only created_at_ms and eval_count vary: the records pass kNow - 5000 with eval_count 40 + i, and
// the fresh request passes 7.
PrepareRequest prepare_request(uint64_t created, uint32_t eval_count) {
  BenchmarkResult b;
  b.model = "llama3.2:3b";
  b.prompt = standard_prompt();
  b.measurement_source = "ollama_api";
  b.success = true;
  b.eval_count = eval_count;
  b.eval_duration_ms = 800;
  b.estimated_tokens_per_second = 50.0;
  b.prompt_tokens_per_second = 300.0;
  b.runtime_gpu_offload_percent = 100.0;
  b.created_at_ms = created;
  return PrepareRequest{kPrepareRequestSchema, scan(), "native", b, "app_data"};
}

Json flags(std::initializer_list<const char*> names, bool value) {
  Json o = Json::object();
  for (const char* n : names) o[n] = value;
  return o;
}

// The digest is 64 copies of 'd', the length and alphabet of a hex SHA-256 digest, and it is the
// same in every receipt.
Json declaration() {
  return Json{{"algorithm", "SHA-256"},
              {"digest", std::string(64, 'd')},
              {"scope", "opaque_server_receipt_correlation"},
              {"verification", "format_and_binding_only_not_cryptographic"}};
}

// One export record in its fullest admitted state.
Json full_record(size_t i) {
  // Export time per record: i = 0 gives kNow - 1000 and i = 199 gives kNow - 801; the submission
  // follows at t + 1 and the server revocation at t + 2, all before kNow.
  const uint64_t t = kNow - 1000 + i;
  auto built = build_contribution(prepare_request(kNow - 5000, 40 + static_cast<uint32_t>(i)),
                                  "anon-0123456789abcdef01234567", kNow + 1000, t);
  // The id and both digests come from the built document, and the submission, the revocation and
  // the export receipt each repeat them, so every receipt names this one contribution.
  const std::string id = built->document["contribution_id"];
  const std::string& obs = built->observation_sha256;
  const std::string& doc = built->document_sha256;
  // The file name is formed from the id and is given both to the record and to its export receipt.
  const std::string file = "veltrano-benchmark-contribution-" + id + ".json";
  Json submission = {{"accepted_at_ms", t + 1},
                     {"contract_version", kContractVersion},
                     {"contribution_id", id},
                     {"document_sha256", doc},
                     {"network", {{"received", true}, {"transport", "authenticated_https_candidate"}}},
                     {"observation_sha256", obs},
                     {"privacy", flags({"account_identifier_returned", "machine_identifier_returned",
                                        "subject_key_returned", "ip_stored_in_tessary_record",
                                        "user_agent_stored_in_tessary_record", "raw_prompt_stored",
                                        "model_output_stored"},
                                       false)},
                     {"proof", flags({"field_test_proof", "community_verified", "leaderboard_eligible"}, false)},
                     {"retention", {{"maximum_days", 180}, {"revocation_supported", true}}},
                     {"revocation", {{"available_to_authenticated_owner", true}}},
                     {"schema", "veltrano.benchmark_tessary.server_receipt.v1"},
                     {"server_digest_declaration", declaration()},
                     {"status", "accepted"},
                     {"verification",
                      {{"benchmark_account_match", true},
                       {"cohort_key", std::string(64, 'c')},
                       {"document_integrity", true},
                       {"machine_account_match", true},
                       {"server_deduplicated", true}}}};
  // Its revoked_at_ms, t + 2, is the value the record also stores as server_revoked_at_ms.
  Json revocation = {{"contract_version", kContractVersion},
                     {"contribution_id", id},
                     {"document_sha256", doc},
                     {"observation_sha256", obs},
                     {"privacy", flags({"account_identifier_returned", "machine_identifier_returned",
                                        "subject_key_returned"},
                                       false)},
                     {"proof", flags({"field_test_proof", "community_verified", "leaderboard_eligible"}, false)},
                     {"reason", "authenticated_owner_request"},
                     {"revoked_at_ms", t + 2},
                     {"schema", "veltrano.benchmark_tessary.server_revocation.v1"},
                     {"server_digest_declaration", declaration()},
                     {"status", "revoked"}};
  // The local revoked_at_ms stays null and file_deleted false, while both server receipts are
  // present, with their times repeated at the record's top level.
  return Json{{"contribution", built->document},
              {"contribution_id", id},
              {"destination", "app_data"},
              {"document_sha256", doc},
              {"export_receipt", *build_receipt("export", id, obs, doc, "app_data", file, t, false)},
              {"exported_at_ms", t},
              {"file_deleted", false},
              {"filename", file},
              {"observation_sha256", obs},
              {"revoked_at_ms", nullptr},
              {"server_revocation_receipt", std::move(revocation)},
              {"server_revoked_at_ms", t + 2},
              {"server_submission_receipt", std::move(submission)},
              {"server_submitted_at_ms", t + 1}};
}

// A data directory holding the full registry, made once.
struct FullRegistry {
  // Owns the data directory that the registry file is written to and that the status and prepare
  // commands read from.
  testkit::FakeApp app;
  std::string bytes;
  // The same registry kept as JSON, so verification can be timed without a file read.
  Json document;
  FullRegistry() {
    // Sets the shared clock seam before any read or write; nothing here resets it, so the later
    // benchmarks also see kNow.
    seams().clock = [] { return kNow; };
    auto path = registry_path(app);
    // Starts from the document that the read returns for this new data directory, then appends to
    // its exports and revocations arrays.
    auto read = read_registry_path(*path, kNow);
    Json doc = std::move(read->document);
    // Fills the registry to kRegistryMaxEntries records, each paired with one revocation document
    // dated kNow + i.
    for (size_t i = 0; i < kRegistryMaxEntries; ++i) {
      Json record = full_record(i);
      doc["revocations"].push_back(*revocation_document(record["contribution_id"], record["observation_sha256"],
                                                         record["document_sha256"], kNow + i));
      // The record is moved in only after its id and digests have been passed to
      // revocation_document.
      doc["exports"].push_back(std::move(record));
    }
    auto written = write_registry_path(*path, doc);
    // A failed write throws out of the constructor, and so out of the first call to full().
    if (!written.ok()) throw std::runtime_error(written.error());
    // Read back in binary mode so that bytes matches the file exactly; the parse benchmark and the
    // registry_bytes counters use it.
    std::ifstream in(*path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    bytes = ss.str();
    document = std::move(doc);
  }
};

// Function-local static: built on the first call, then shared by the four benchmarks below.
FullRegistry& full() {
  static FullRegistry f;
  return f;
}

void BM_ParseRegistryBytes(benchmark::State& state) {
  auto& f = full();
  for (auto _ : state) benchmark::DoNotOptimize(parse_json(f.bytes));
  state.counters["registry_bytes"] = static_cast<double>(f.bytes.size());
}
BENCHMARK(BM_ParseRegistryBytes)->Unit(benchmark::kMillisecond);

// Verification alone, on the in-memory document, with no file read and no parse.
void BM_VerifyRegistry(benchmark::State& state) {
  auto& f = full();
  for (auto _ : state) {
    auto r = verify_registry(f.document);
    if (!r.ok()) state.SkipWithError(r.error().c_str());
  }
}
BENCHMARK(BM_VerifyRegistry)->Unit(benchmark::kMillisecond);

// Goes through the app's data directory on each iteration, so the time includes reading the file
// as well as the verification.
void BM_StatusOnFullRegistry(benchmark::State& state) {
  auto& f = full();
  for (auto _ : state) {
    auto r = get_status(f.app, f.app.states().benchmark_tessary);
    if (!r.ok()) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.counters["registry_bytes"] = static_cast<double>(f.bytes.size());
}
BENCHMARK(BM_StatusOnFullRegistry)->Unit(benchmark::kMillisecond);

void BM_PrepareOnFullRegistry(benchmark::State& state) {
  auto& f = full();
  const PrepareRequest fresh = prepare_request(kNow - 5000, 7);  // an observation not in the registry
  for (auto _ : state) {
    auto r = prepare_contribution(f.app, f.app.states().benchmark_tessary, fresh);
    // An iteration is marked as an error if the command fails or finds the request already
    // exported; fresh differs from every record in eval_count, 7 against 40 to 239.
    if (!r.ok() || (*r)["already_exported"] != false) state.SkipWithError("prepare failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_PrepareOnFullRegistry)->Unit(benchmark::kMillisecond);

}  // namespace
