// The documents the page builds for one benchmark (tests/vectors/
// page-benchmark-documents.json, written by the page's own modules) as the
// native side receives them: every page digest recomputed with the native
// canonical form after the IPC number normalisation, the proof envelope
// through the sanitiser, and the history entry and the failed result through
// the benchmark record reader and the synchronisation command.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "benchmark_proof_sanitizer/benchmark_proof_sanitizer.hpp"
#include "kit/fake_app.hpp"
#include "lib/json.hpp"
#include "lib/util.hpp"
#include "ollama_runtime/benchmark.hpp"

namespace torvane {
namespace {

// Loads the vector file once, on first use, and keeps it for every test in this file; a missing or
// unparsable file gives a JSON null, so the first test's is_object assertion reports it rather
// than a later lookup.
const Json& fixture() {
  static const Json doc = [] {
    std::ifstream in(std::string(TORVANE_SOURCE_DIR) + "/tests/vectors/page-benchmark-documents.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = parse_json(text.str());
    return parsed.ok() ? parsed.value() : Json(nullptr);
  }();
  return doc;
}

// Gives the named page document from the fixture's "documents" object; callers that bind it to a
// Json value get their own copy to edit.
const Json& document(const char* name) { return fixture()["documents"][name]; }

// Takes the document by value because the IPC number normalisation edits its argument in place, so
// the fixture itself is never changed; the result is the canonical SHA-256 of the normalised copy,
// the digest the native side computes for a received document.
std::string native_digest(Json value) {
  normalize_json_numbers_for_ipc(value);
  return canonical_sha256(value);
}

TEST(PageBenchmarkDocuments, EveryPageDigestIsTheNativeCanonicalDigest) {
  ASSERT_TRUE(fixture().is_object()) << "fixture missing or unreadable";
  for (const char* name : {"protocol", "envelope", "entry", "failed_result"}) {
    EXPECT_EQ(native_digest(document(name)), fixture()["digests"][name].get<std::string>()) << name;
  }
  // The proof card carries its own integrity block, so its recorded digest covers the card without
  // that block: the block is erased from a copy, the rest is digested, and the result must equal
  // both the fixture's digest and the block's own "digest" field.
  Json card = document("proof_card");
  ASSERT_TRUE(card.contains("integrity"));
  const Json integrity = card["integrity"];
  card.erase("integrity");
  const std::string digest = native_digest(card);
  EXPECT_EQ(digest, fixture()["digests"]["proof_card"].get<std::string>());
  EXPECT_EQ(integrity["digest"], digest);
  EXPECT_EQ(integrity["algorithm"], "SHA-256");
  EXPECT_EQ(integrity["canonicalization"], "recursive-key-sort-json-v1");
  EXPECT_EQ(integrity["scope"], "canonical_document_without_integrity");
  EXPECT_EQ(integrity["identity_signature"], false);
  EXPECT_EQ(integrity["verification_semantics"], "coherence_not_provenance");
  // Exactly six members, so an extra field in the integrity block fails here even when the six
  // checked values match.
  EXPECT_EQ(integrity.size(), 6u);

  // The card's own seal holds under the native check too.
  Json sealed = document("proof_card");
  // The sealed card is checked whole, integrity block included; changing one measured value after
  // sealing must make the check fail.
  EXPECT_TRUE(integrity_matches(sealed, true));
  sealed["measurement"]["tokens_per_second"] = 1.5;
  EXPECT_FALSE(integrity_matches(sealed, true)) << "an edited value breaks the digest";
}

TEST(PageBenchmarkDocuments, TheProtocolBindsThePromptTheRunUsed) {
  const Json& entry = document("entry");
  // The protocol's binding holds the SHA-256 of the prompt text the history entry records, and the
  // entry repeats that digest, so a changed prompt breaks both comparisons.
  EXPECT_EQ(document("protocol")["binding"]["prompt_sha256"], sha256_hex(entry["prompt"].get<std::string>()));
  EXPECT_EQ(entry["prompt_sha256"], document("protocol")["binding"]["prompt_sha256"]);
  EXPECT_EQ(document("protocol")["eligibility"]["standard_comparison"], true);
}

TEST(PageBenchmarkDocuments, TheEnvelopePassesTheSanitiserUntilRawContentIsAdded) {
  const Json envelope = document("envelope");
  auto accepted = sanitize_benchmark_proof_envelope(envelope);
  ASSERT_TRUE(accepted.ok()) << accepted.error();
  // The written text is compared, not only JSON equality, so the sanitiser must hand back the
  // page's envelope with the same members in the same order.
  EXPECT_EQ(write_json(accepted.value()), write_json(envelope));

  const char* kRefused = "Enveloppe de preuve refusée : donnée privée ou contenu brut.";
  struct Where {
    const char* label;
    Json::json_pointer at;
  } places[] = {
      {"top level", Json::json_pointer("")},
      {"proof card", Json::json_pointer("/proof_card")},
      {"card measurement", Json::json_pointer("/proof_card/measurement")},
      {"protocol binding", Json::json_pointer("/protocol/binding")},
  };
  // The same raw-content key is planted at the top level and in three nested objects, one place
  // per copy; each placement alone must turn acceptance into the privacy refusal.
  for (const auto& place : places) {
    Json tampered = envelope;
    tampered[place.at]["output_preview"] = "La VRAM garde le modèle près du GPU.";
    auto refused = sanitize_benchmark_proof_envelope(tampered);
    ASSERT_FALSE(refused.ok()) << place.label;
    EXPECT_EQ(refused.error(), kRefused) << place.label;
  }
}

TEST(PageBenchmarkDocuments, BothRecordsReadAsBenchmarkResults) {
  auto entry = benchmark_result_from_json_value(document("entry"));
  ASSERT_TRUE(entry.ok()) << entry.error();
  EXPECT_TRUE(entry->success);
  // These values come from the entry as the page wrote it; reading it as a benchmark result must
  // keep them unchanged.
  EXPECT_EQ(entry->output_chars, 66u);
  EXPECT_EQ(entry->elapsed_ms, 1380u);
  EXPECT_EQ(entry->created_at_ms, document("entry")["created_at_ms"].get<uint64_t>());

  auto failed = benchmark_result_from_json_value(document("failed_result"));
  ASSERT_TRUE(failed.ok()) << failed.error();
  EXPECT_FALSE(failed->success);
  EXPECT_TRUE(failed->timed_out);
  EXPECT_EQ(failed->output_chars, 0u);
  EXPECT_EQ(failed->elapsed_ms, 45250u);
  // The failed result's creation time is only required to be set, not compared with a fixed value.
  EXPECT_GT(failed->created_at_ms, 0u);
  ASSERT_TRUE(failed->error.has_value());
  EXPECT_EQ(*failed->error, "OLLAMA_GENERATION_UNAVAILABLE : runtime inaccessible ou delai depasse.");
}

// Through the dispatcher, without a pairing: the records are read, then the
// command stops at the missing credential (never at the record).
TEST(PageBenchmarkDocuments, TheSynchronisationReadsBothRecordsBeforeAskingForTheToken) {
  // Four calls: each record once with the page's envelope and once with a null proof; all four
  // must end on the same missing-token message.
  testkit::FakeApp app;
  for (const char* name : {"entry", "failed_result"}) {
    for (const Json& proof : {document("envelope"), Json(nullptr)}) {
      Json payload = {{"scan", fixture()["scan"]}, {"benchmark", document(name)}, {"proof", proof}};
      auto r = app.call("sync_benchmark_with_token", payload);
      ASSERT_FALSE(r.ok()) << name;
      EXPECT_EQ(r.error(), "Token desktop absent. Lance le pairing Veltrano.") << name;
    }
  }
}

}  // namespace
}  // namespace torvane
