// Proof bundle costs: verifying a bundle near its 4 MiB limit (a passport of
// about 2 MiB and a ledger of about 1.9 MiB; the goal is at most 100 ms), and
// building and signing one.
#include <benchmark/benchmark.h>

#include "evidence_ledger/evidence_ledger.hpp"
#include "evidence_ledger/source_contract.hpp"
#include "lib/util.hpp"
#include "sorvel_proof_export/sorvel_proof_export.hpp"

namespace {

using namespace torvane;
using namespace torvane::sorvel_proof_export;

// Parses a fixed passport header, then appends identical model records until the canonical form is
// within 4096 bytes of kMaxPassportBytes. The digest is computed last, so it covers the filled
// model list.
Json big_passport() {
  Json p = parse_json(R"({"schema":"veltrano.ai_capability_passport.v1","document_kind":"capability_snapshot",
    "passport_version":"1.6.0",
    "assurance":{"native_rederived":false,"os_key_attested":false,"machine_identity_proven":false,
                 "owner_identity_proven":false,"provenance_verified":false},
    "privacy":{"local_generation":true,"excludes_account_tokens":true,"excludes_prompt_and_model_outputs":true,
               "excludes_personal_files":true,"excludes_ollama_storage_path":true,
               "machine_key_is_local_pseudonymous_identifier":true},
    "integrity":{"algorithm":"SHA-256","canonicalization":"recursive-key-sort-json-v1",
                 "verification_semantics":"coherence_not_provenance","identity_signature":false}})").value();
  // Many small records, as a real capability list: keys to walk, not one long string.
  Json& models = p["models"] = Json::array();
  // The whole document is re-canonicalised before each push. The loop stops at the first size of
  // at least kMaxPassportBytes - 4096, so the final size is under that threshold plus one record's
  // size.
  while (canonical_json(p).size() < kMaxPassportBytes - 4096)
    models.push_back(Json{{"name", "llama3.2:3b-instruct-q4_K_M"}, {"size_gb", 2.02}, {"fits_vram", true},
                          {"quantization", "Q4_K_M"}, {"context", 131072}});
  // The integrity block is left out of the hash because the digest is stored inside it.
  p["integrity"]["digest"] = canonical_sha256_without(p, {"integrity"});
  return p;
}

Json big_ledger() {
  // The source contract must be registered under this name before append_to_ledger uses it. It
  // maps a source's n and note into the observation and note claims.
  evidence_ledger::register_source_contract("bench_bundle_observation", [](const Json& s) -> Result<Json> {
    return Json{{"claims", {{"observation", s["n"]}, {"note", s["note"]}}}};
  });
  Json l = evidence_ledger::empty_ledger();
  // The loop appends 499 entries, each carrying a 2400-character note whose letter cycles with i %
  // 26 (i = 27 gives 'b'). Timestamps rise from 1000 to 1498.
  for (int i = 0; i < 499; ++i) {
    Json src = {{"n", i}, {"note", std::string(2400, 'a' + i % 26)}};
    // The ledger is moved into each append and replaced by the ledger the append returns.
    l = std::move(evidence_ledger::append_to_ledger(std::move(l), "bench_bundle_observation", src, 1000 + i)->ledger);
  }
  return l;
}

// The bundle is built once, on first use, and shared by both benchmarks. A build failure is stored
// as a JSON string, which callers detect with is_string and report through SkipWithError.
const Json& near_max_bundle() {
  static const Json b = [] {
    // A fixed 32-byte seed makes the signing key the same on every run; the build benchmark
    // derives the same key.
    auto key = SigningKey::from_seed(std::string(32, '\x11'));
    auto built = build_signed_bundle(big_passport(), big_ledger(), *key, 1700000000000u);
    if (!built.ok()) return Json(built.error());
    return std::move(built).value();
  }();
  return b;
}

void BM_VerifyNearMaxBundle(benchmark::State& state) {
  const Json& b = near_max_bundle();
  if (b.is_string()) {
    state.SkipWithError(b.get<std::string>().c_str());
    return;
  }
  for (auto _ : state) {
    auto r = verify_bundle(b);
    if (!r.ok()) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  // The counter records the canonical byte size of the verified bundle.
  state.counters["bundle_bytes"] = static_cast<double>(canonical_json(b).size());
}
BENCHMARK(BM_VerifyNearMaxBundle)->Unit(benchmark::kMillisecond);

void BM_BuildSignedNearMaxBundle(benchmark::State& state) {
  const Json& b = near_max_bundle();
  if (b.is_string()) {
    state.SkipWithError(b.get<std::string>().c_str());
    return;
  }
  // The passport and ledger are taken back out of the built bundle, so each iteration signs the
  // same inputs as the cached bundle, with a timestamp 1 ms later.
  const Json& passport = b["documents"]["passport"];
  const Json& ledger = b["documents"]["evidence_ledger"];
  auto key = SigningKey::from_seed(std::string(32, '\x11'));
  for (auto _ : state) {
    auto r = build_signed_bundle(passport, ledger, *key, 1700000000001u);
    if (!r.ok()) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_BuildSignedNearMaxBundle)->Unit(benchmark::kMillisecond);

}  // namespace
