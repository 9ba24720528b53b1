/*
 * Checks the benchmark proof envelope sanitiser and its helpers. An absent or null envelope passes
 * as JSON null, and an accepted envelope comes back unchanged, unknown members included. Refusals
 * follow a fixed precedence: a non-object first, then the envelope schema, then a required
 * document that is missing or has the wrong schema (protocol reported before the proof card), and
 * only then a forbidden key anywhere in the tree. A size cap is measured on the compact canonical
 * form. Each case edits a copy of valid_envelope and compares the exact error text through
 * refusal.
 */
#include "benchmark_proof_sanitizer/benchmark_proof_sanitizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace torvane {
namespace {

// The smallest envelope these tests treat as valid: the envelope schema plus four documents, each
// an object carrying its expected schema, with an array of objects in the proof card so the key
// walk has nested items to enter.
Json valid_envelope() {
  return parse_json(R"({
    "schema": "veltrano.benchmark_proof_envelope.v1",
    "protocol": {"schema": "veltrano.benchmark_protocol.v2", "prompt_sha256": "ab", "runs": [1, 2]},
    "bottleneck": {"schema": "veltrano.bottleneck_explainer.v1", "cause_proven": false},
    "decision": {"schema": "veltrano.measured_decision.v1", "automatic_purchase": false},
    "proof_card": {"schema": "veltrano.proof_card.v1", "tokens_per_second": 41.5,
                   "items": [{"label": "a"}, {"label": "b"}]}
  })")
      .value();
}

Result<Json> sanitize(const Json& v) { return sanitize_benchmark_proof_envelope(v); }

// Turns acceptance into the marker "<accepted>", so one string comparison covers both outcomes.
std::string refusal(const Json& v) {
  auto r = sanitize(v);
  return r.ok() ? std::string("<accepted>") : r.error();
}

TEST(ProofSanitizer, NoEnvelopeGivesNull) {
  // An absent optional and an explicit JSON null both mean no proof and pass as null rather than
  // being refused.
  auto absent = sanitize_benchmark_proof_envelope(std::nullopt);
  ASSERT_TRUE(absent.ok());
  EXPECT_TRUE(absent->is_null());
  auto null = sanitize(Json(nullptr));
  ASSERT_TRUE(null.ok());
  EXPECT_TRUE(null->is_null());
}

TEST(ProofSanitizer, AcceptedEnvelopeComesBackUnchangedWithExtraMembers) {
  Json env = valid_envelope();
  env["extra_note"] = "kept";
  env["zz"] = Json::array({1, 2.5, "x"});
  auto r = sanitize(env);
  ASSERT_TRUE(r.ok()) << r.error();
  // Comparing written text shows the sanitiser neither drops unknown members such as extra_note
  // nor reorders them.
  EXPECT_EQ(write_json(*r), write_json(env)) << "same members, same order";

  Json no_decision = valid_envelope();
  no_decision.erase("decision");
  EXPECT_EQ(refusal(no_decision), "<accepted>") << "the decision is optional";
}

TEST(ProofSanitizer, RefusalsInTheirOrder) {
  // Copies a fresh valid envelope and applies one edit, so each case differs from a valid envelope
  // only where its name says.
  auto with = [](auto edit) {
    Json e = valid_envelope();
    edit(e);
    return e;
  };
  const std::string invalid = "Enveloppe de preuve benchmark invalide.";
  const std::string bad_schema = "Schéma d'enveloppe de preuve benchmark refusé.";
  const std::string privacy = "Enveloppe de preuve refusée : donnée privée ou contenu brut.";
  struct Case {
    const char* name;
    Json envelope;
    std::string expected;
  };
  // Non-objects get the generic message, even an array wrapping a valid envelope; a missing
  // schema, another version or a non-string schema all give the same schema refusal; a required
  // document that is absent is "incomplète", while one that is present but not an object with the
  // right schema is "refusé", and a null decision counts as present.
  const std::vector<Case> cases = {
      {"array holding a valid envelope", Json::array({valid_envelope()}), invalid},
      {"string", Json("veltrano.benchmark_proof_envelope.v1"), invalid},
      {"number", Json(3), invalid},
      {"boolean", Json(true), invalid},
      {"schema missing", with([](Json& e) { e.erase("schema"); }), bad_schema},
      {"schema of another version", with([](Json& e) { e["schema"] = "veltrano.benchmark_proof_envelope.v2"; }),
       bad_schema},
      {"schema as a number", with([](Json& e) { e["schema"] = 1; }), bad_schema},
      {"protocol missing", with([](Json& e) { e.erase("protocol"); }),
       "Preuve benchmark incomplète : protocol absent."},
      {"protocol of another version",
       with([](Json& e) { e["protocol"]["schema"] = "veltrano.benchmark_protocol.v1"; }),
       "Schéma de preuve benchmark refusé : protocol."},
      {"protocol as a string", with([](Json& e) { e["protocol"] = "veltrano.benchmark_protocol.v2"; }),
       "Schéma de preuve benchmark refusé : protocol."},
      {"protocol without schema", with([](Json& e) { e["protocol"].erase("schema"); }),
       "Schéma de preuve benchmark refusé : protocol."},
      {"bottleneck missing", with([](Json& e) { e.erase("bottleneck"); }),
       "Preuve benchmark incomplète : bottleneck absent."},
      {"decision null", with([](Json& e) { e["decision"] = nullptr; }),
       "Schéma de preuve benchmark refusé : decision."},
      {"decision of the wrong kind", with([](Json& e) { e["decision"]["schema"] = "veltrano.proof_card.v1"; }),
       "Schéma de preuve benchmark refusé : decision."},
      {"proof card missing", with([](Json& e) { e.erase("proof_card"); }),
       "Preuve benchmark incomplète : proof_card absent."},
      {"protocol and proof card both wrong: the first is named", with([](Json& e) {
         e["protocol"] = 1;
         e["proof_card"] = 2;
       }),
       "Schéma de preuve benchmark refusé : protocol."},
      {"missing member wins over a forbidden key", with([](Json& e) {
         e.erase("proof_card");
         e["token"] = "x";
       }),
       "Preuve benchmark incomplète : proof_card absent."},
      {"forbidden key at the top", with([](Json& e) { e["hostname"] = "pc"; }), privacy},
      {"Token inside an array of objects of the proof card",
       with([](Json& e) { e["proof_card"]["items"][1]["Token"] = "x"; }), privacy},
      {"PATH in the protocol", with([](Json& e) { e["protocol"]["PATH"] = "/x"; }), privacy},
      {"Output_Text deep down",
       with([](Json& e) { e["bottleneck"]["a"] = Json::array({Json::array({{{"Output_Text", 1}}})}); }), privacy},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.envelope), c.expected) << c.name;
}

TEST(ProofSanitizer, EveryForbiddenWordInAnyAsciiCaseIsRefused) {
  // Each word is tried in lower case and in all upper case as a key of an object nested under
  // decision; both the sanitiser and the key walk on the decision alone must reject it.
  for (const char* word : {"machine_key", "hostname", "host_name", "account", "email", "token", "authorization",
                           "cookie", "path", "file_path", "ip", "user_agent", "prompt", "output", "output_preview",
                           "output_text"}) {
    for (bool upper : {false, true}) {
      std::string key = word;
      if (upper)
        for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      Json e = valid_envelope();
      e["decision"]["details"] = Json::object({{key, "v"}});
      EXPECT_EQ(refusal(e), "Enveloppe de preuve refusée : donnée privée ou contenu brut.") << key;
      EXPECT_TRUE(benchmark_proof_has_forbidden_key(e["decision"])) << key;
    }
  }
}

// Matching is on the whole key with ASCII case folding only: keys that merely contain a forbidden
// word (user_email, ip_address, paths, output_tokens), a capital with a non-ASCII letter, and
// forbidden words used as values all pass.
TEST(ProofSanitizer, KeysThatOnlyContainAWordOrValuesThatAreOnePass) {
  Json e = valid_envelope();
  e["proof_card"]["more"] = {{"prompt_sha256", "ab"}, {"tokens_per_second", 3},   {"user_email", "x"},
                             {"ip_address", "x"},     {"label", "token"},         {"T\xC3\x96KEN", "non-ASCII capital"},
                             {"paths", 1},            {"output_tokens", Json::array({"prompt", "output"})}};
  EXPECT_EQ(refusal(e), "<accepted>");
  // Only object keys are matched, so forbidden words as array strings or object values give false.
  EXPECT_FALSE(benchmark_proof_has_forbidden_key(Json::array({"token", "path", Json::object({{"x", "email"}})})));
}

TEST(ProofSanitizer, TheWalkSurvivesDeepNesting) {
  Json deep = Json::object({{"token", 1}});
  // Wraps one forbidden key in 20000 levels of array and object; the walk must still reach the key
  // at the bottom and return true.
  for (int i = 0; i < 20000; ++i) deep = Json::array({Json::object({{"level", std::move(deep)}})});
  EXPECT_TRUE(benchmark_proof_has_forbidden_key(deep));
}

// The cap counts the compact form this program writes (keys sorted, no
// white space), not the text the page sent.
TEST(ProofSanitizer, SizeCapIsInclusiveOnTheCompactForm) {
  Json e = valid_envelope();
  e["padding"] = "";
  // base is the compact size with an empty padding string, so padding of cap minus base characters
  // brings the compact form exactly to the cap, which the next assertion fixes at 49152 bytes; a
  // base of 400 would mean 48752 'p's.
  const size_t base = canonical_json(e).size();
  ASSERT_LT(base, kBenchmarkProofMaxBytes);
  e["padding"] = std::string(kBenchmarkProofMaxBytes - base, 'p');
  ASSERT_EQ(canonical_json(e).size(), 49152u);
  EXPECT_EQ(refusal(e), "<accepted>");

  // One character more than the cap is refused, so the cap is inclusive.
  e["padding"] = std::string(kBenchmarkProofMaxBytes - base + 1, 'p');
  EXPECT_EQ(refusal(e), "Enveloppe de preuve benchmark trop volumineuse.");

  // Exactly at the cap once written compactly, though the text received
  // was far longer with its spaces.
  Json at_cap = valid_envelope();
  at_cap["padding"] = std::string(kBenchmarkProofMaxBytes - base, 'p');
  std::string spaced = write_json(at_cap);
  std::string wide;
  // Inserts four spaces after every comma and colon; no string value here contains either
  // character, so only separators widen and the parsed value stays the same while the text grows
  // past the cap.
  for (char c : spaced) {
    wide += c;
    if (c == ',' || c == ':') wide += "    ";
  }
  auto reparsed = parse_json(wide);
  ASSERT_TRUE(reparsed.ok());
  ASSERT_GT(wide.size(), kBenchmarkProofMaxBytes);
  // Accepted because the limit applies to the compact form of the parsed value, not to the length
  // of the text received.
  EXPECT_EQ(refusal(*reparsed), "<accepted>");
}

TEST(ProofSanitizer, DocumentLookupNamesTheKeyAsWritten) {
  const Json e = valid_envelope();
  // The lookup returns a pointer into the given envelope, so the test compares addresses rather
  // than contents.
  auto found = benchmark_proof_document(e, "protocol", "veltrano.benchmark_protocol.v2");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, &e["protocol"]);
  // Key lookup is case-sensitive, and the error names the key exactly as the caller spelt it.
  auto missing = benchmark_proof_document(e, "Protocol", "veltrano.benchmark_protocol.v2");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Preuve benchmark incomplète : Protocol absent.");
  // A present document with another schema gets the schema refusal naming the key, not the
  // missing-member message.
  auto wrong = benchmark_proof_document(e, "bottleneck", "veltrano.benchmark_protocol.v2");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "Schéma de preuve benchmark refusé : bottleneck.");
}

}  // namespace
}  // namespace torvane
