// The contribution document and its preview: what a standard benchmark turns
// into, every refusal in its order and at its exact bound, the privacy and
// forbidden-word checks, and the 15-minute preview with its approval.
#include "tessary_support.hpp"

namespace torvane::tessary_test {
namespace {

using namespace torvane::tessary;

const std::string kNotExact = "Seul un benchmark Ollama API reussi avec metriques exactes est exportable.";
const std::string kDate = "Date du benchmark incompatible avec Benchmark Tessary.";
const std::string kPseudo = "anon-0123456789abcdef01234567";

// Builds from a benchmark created 1000 ms before now, then checks each mapped field, how the three
// digests relate, and that the contribution id depends on the observation and the pseudonym but
// not on the build time.
TEST(TessaryContribution, StandardBenchmarkBuildsAnAnonymousDocument) {
  const uint64_t now = 1'780'000'000'000ULL;
  auto built = build_contribution(request_at(now - 1000), kPseudo, now + 5, now);
  ASSERT_TRUE(built.ok()) << built.error();
  const Json& d = built->document;
  EXPECT_EQ(d["schema"], kContributionSchema);
  EXPECT_EQ(d["observation"]["model"]["ollama_ref"], "llama3.2:3b");
  EXPECT_EQ(d["observation"]["hardware"]["cpu_name"], "AMD Ryzen 7");
  EXPECT_EQ(d["observation"]["hardware"]["os_family"], "linux");
  EXPECT_EQ(d["observation"]["runtime"]["ollama_version"], "0.5.1");
  // The protocol stores the canonical digest of the prompt as a JSON string value, not the digest
  // of its raw bytes; the next line proves the two differ, so using one in place of the other
  // would be caught.
  EXPECT_EQ(d["observation"]["protocol"]["standard_prompt_sha256"], canonical_sha256(Json(standard_prompt())));
  EXPECT_NE(canonical_sha256(Json(standard_prompt())), sha256_hex(standard_prompt()));
  EXPECT_EQ(d["proof"]["observation_sha256"], built->observation_sha256);
  // The observation digest is the canonical digest of the observation subtree alone, and the proof
  // block carries the same value.
  EXPECT_EQ(built->observation_sha256, canonical_sha256(d["observation"]));
  // The id is "bc-" followed by the first 24 hex characters of the canonical digest of
  // {observation_sha256, pseudonym}, so 3 + 24 = 27 characters in all.
  EXPECT_EQ(d["contribution_id"].get<std::string>(),
            "bc-" + canonical_sha256(Json{{"observation_sha256", built->observation_sha256}, {"pseudonym", kPseudo}})
                        .substr(0, 24));
  EXPECT_EQ(d["privacy"].size(), 10u);
  // The whole canonical text is searched, so any of these substrings appearing in any field,
  // nested or not, fails the test.
  const std::string text = canonical_json(d);
  for (const char* leak : {"cle-secrete", "secret output", "Poste", "Pourquoi"})
    EXPECT_EQ(text.find(leak), std::string::npos) << leak;
  // The builder's output must pass the validator, so the two cannot drift apart.
  EXPECT_TRUE(validate_contribution(d).ok());

  // Same request and pseudonym, one millisecond later in the last argument.
  auto again = build_contribution(request_at(now - 1000), kPseudo, now + 5, now + 1);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->observation_sha256, built->observation_sha256);
  EXPECT_EQ(again->document["contribution_id"], d["contribution_id"]);
  // Only the document digest moves; the observation digest and the id stay stable across rebuilds.
  EXPECT_NE(again->document_sha256, built->document_sha256);
  // Changing the pseudonym alone changes the id, because the pseudonym is one of the two hashed
  // members.
  auto other = build_contribution(request_at(now - 1000), "anon-ffffffffffffffffffffffff", now + 5, now);
  ASSERT_TRUE(other.ok());
  EXPECT_NE(other->document["contribution_id"], d["contribution_id"]);
}

// Each case edits one field of a fresh request and expects either acceptance or the exact message,
// with pairs placed on both sides of each bound so inclusive and exclusive edges are pinned.
TEST(TessaryContribution, RefusalsAtTheirBounds) {
  const uint64_t now = 1'780'000'000'000ULL;
  struct Case {
    const char* name;
    std::function<void(PrepareRequest&)> edit;
    std::string want;  // empty = accepted
  };
  // The runtime is trimmed and case-folded ("  OLLAMA-WSL " passes) but must match exactly
  // ("ollama_wsl" and "wsl2" fail). -0.0 passes because it is not below zero. 10000 tokens/s
  // passes and 10000.5 fails. A date 300,000 ms ahead passes and 300,001 ms fails. A date
  // 2,592,000,000 ms old passes and one more millisecond fails. The forbidden-word check also
  // reads values: a GPU named "path" is refused.
  const std::vector<Case> cases = {
      {"schema", [](PrepareRequest& r) { r.schema += "x"; }, "Contrat de preparation Benchmark Tessary invalide."},
      {"edited scan source", [](PrepareRequest& r) { r.scan.source = "import"; },
       "Un scan natif reel est requis pour Benchmark Tessary."},
      {"runtime OLLAMA-WSL spaced", [](PrepareRequest& r) { r.runtime = "  OLLAMA-WSL "; }, ""},
      {"runtime Linux", [](PrepareRequest& r) { r.runtime = "Linux"; }, ""},
      {"runtime wsl2", [](PrepareRequest& r) { r.runtime = "wsl2"; }, "Runtime Benchmark Tessary non autorise."},
      {"runtime ollama_wsl", [](PrepareRequest& r) { r.runtime = "ollama_wsl"; },
       "Runtime Benchmark Tessary non autorise."},
      {"runtime empty", [](PrepareRequest& r) { r.runtime = ""; }, "Runtime Benchmark Tessary non autorise."},
      {"model empty", [](PrepareRequest& r) { r.benchmark.model = "  "; }, "Modèle Ollama requis."},
      {"failed", [](PrepareRequest& r) { r.benchmark.success = false; }, kNotExact},
      {"timed out", [](PrepareRequest& r) { r.benchmark.timed_out = true; }, kNotExact},
      {"estimated source", [](PrepareRequest& r) { r.benchmark.measurement_source = "estimate"; }, kNotExact},
      {"eval_count 0", [](PrepareRequest& r) { r.benchmark.eval_count = 0; }, kNotExact},
      {"eval 199 ms", [](PrepareRequest& r) { r.benchmark.eval_duration_ms = 199; }, kNotExact},
      {"eval 200 ms", [](PrepareRequest& r) { r.benchmark.eval_duration_ms = 200; }, ""},
      {"tps 0.1", [](PrepareRequest& r) { r.benchmark.estimated_tokens_per_second = 0.1; }, ""},
      {"tps 0.099", [](PrepareRequest& r) { r.benchmark.estimated_tokens_per_second = 0.099; }, kNotExact},
      {"tps 10000", [](PrepareRequest& r) { r.benchmark.estimated_tokens_per_second = 10000.0; }, ""},
      {"tps 10000.5", [](PrepareRequest& r) { r.benchmark.estimated_tokens_per_second = 10000.5; }, kNotExact},
      {"tps NaN", [](PrepareRequest& r) { r.benchmark.estimated_tokens_per_second = NAN; }, kNotExact},
      {"offload 100.01", [](PrepareRequest& r) { r.benchmark.runtime_gpu_offload_percent = 100.01; }, kNotExact},
      {"prompt tps -0.0", [](PrepareRequest& r) { r.benchmark.prompt_tokens_per_second = -0.0; }, ""},
      {"prompt tps -1", [](PrepareRequest& r) { r.benchmark.prompt_tokens_per_second = -1.0; }, kNotExact},
      {"prompt tps inf", [](PrepareRequest& r) { r.benchmark.prompt_tokens_per_second = INFINITY; }, kNotExact},
      {"prompt trailing space", [](PrepareRequest& r) { r.benchmark.prompt += " "; },
       "Le benchmark utilise un prompt personnalise et ne peut pas rejoindre une cohorte comparable."},
      {"question alone", [](PrepareRequest& r) { r.benchmark.prompt = kBenchmarkStandardQuestion; },
       "Le benchmark utilise un prompt personnalise et ne peut pas rejoindre une cohorte comparable."},
      {"5 minutes ahead", [now](PrepareRequest& r) { r.benchmark.created_at_ms = now + 300'000; }, ""},
      {"5 minutes and 1 ms ahead", [now](PrepareRequest& r) { r.benchmark.created_at_ms = now + 300'001; }, kDate},
      {"30 days old", [now](PrepareRequest& r) { r.benchmark.created_at_ms = now - 2'592'000'000ULL; }, ""},
      {"30 days and 1 ms old", [now](PrepareRequest& r) { r.benchmark.created_at_ms = now - 2'592'000'001ULL; },
       kDate},
      {"GPU named path", [](PrepareRequest& r) { r.scan.gpu_name = "path"; },
       "Champ interdit dans la contribution: \"path\"."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh request for every case keeps one case's edit from leaking into the next.
    PrepareRequest r = request_at(now - 1000);
    c.edit(r);
    // Same `now` and pseudonym as the first test, so every date bound is measured from `now`.
    auto built = build_contribution(r, kPseudo, now + 5, now);
    if (c.want.empty()) {
      EXPECT_TRUE(built.ok()) << built.error();
    } else {
      // ASSERT rather than EXPECT, so error() is never read from a successful result.
      ASSERT_FALSE(built.ok());
      EXPECT_EQ(built.error(), c.want);
    }
  }
}

TEST(TessaryContribution, LabelsAndFamilies) {
  // Runs of spaces and tabs collapse to one space and the ends are trimmed.
  EXPECT_EQ(clean_label("  a \t b  ", "x", 10), "a b");
  // An absent label yields the fallback unchanged.
  EXPECT_EQ(clean_label(std::nullopt, "unknown", 10), "unknown");
  EXPECT_EQ(clean_label("abcdef", "x", 3), "abc");
  // Truncation comes after collapsing, so "ab cd" cut to 3 keeps its inner space and gives "ab ".
  EXPECT_EQ(clean_label("ab cd", "x", 3), "ab ");
  // 200 characters are cut to the 160 limit.
  EXPECT_EQ(clean_label(std::string(200, 'g'), "x", 160).size(), 160u);
  EXPECT_EQ(os_family("Ubuntu 24.04"), "linux");
  // Matching ignores case: "DaRwIn" maps to macos.
  EXPECT_EQ(os_family("DaRwIn"), "macos");
  EXPECT_EQ(os_family("Microsoft Windows 11"), "windows");
  // An absent name and an unrecognised one ("FreeBSD") both fall back to "other".
  EXPECT_EQ(os_family(std::nullopt), "other");
  EXPECT_EQ(os_family("FreeBSD"), "other");
  MachineScan s = native_scan();
  // The runtime key is matched with its case: "wsl" and "WSL" read different versions from the
  // same scan.
  EXPECT_EQ(ollama_version(s, "wsl"), "0.4.0");
  EXPECT_EQ(ollama_version(s, "WSL"), "0.5.1");
  // A version that is not a string is reported as "unknown" rather than converted.
  s.runtimes["ollama"]["version"] = 5;
  EXPECT_EQ(ollama_version(s, "native"), "unknown");
  // After "bc-", hex of either case is accepted, but any non-hex character is refused.
  EXPECT_TRUE(exact_prefixed_hex("bc-ABCDEF0123456789abcdef01"));
  EXPECT_FALSE(exact_prefixed_hex("bc-zzzzzzzzzzzzzzzzzzzzzzzz"));
  // The destination is trimmed but compared case-sensitively against exact words: " downloads "
  // passes, while "Downloads", "download" and "app-data" fail.
  for (const auto& [in, ok] : std::vector<std::pair<std::string, bool>>{
           {" downloads ", true}, {"Downloads", false}, {"download", false}, {"app-data", false}, {"app_data", true}}) {
    auto d = normalize_destination(in);
    EXPECT_EQ(d.ok(), ok) << in;
    if (!ok) {
      // Every refused destination gets this one message.
      EXPECT_EQ(d.error(), "Destination Benchmark Tessary non autorisee.");
    }
  }
}

TEST(TessaryContribution, PrivacyBlockChecks) {
  Json doc = {{"privacy", Json::object()}};
  // All flags false is the only accepted shape shown; a single true flag is reported by name.
  for (const char* flag : kPrivacyFlags) doc["privacy"][flag] = false;
  EXPECT_TRUE(validate_privacy(doc).ok());
  doc["privacy"]["network_sent"] = true;
  EXPECT_EQ(validate_privacy(doc).error(), "Garantie de confidentialite network_sent invalide.");
  // A block that is an array instead of an object is reported through the prompt_included flag.
  doc["privacy"] = Json::array();
  EXPECT_EQ(validate_privacy(doc).error(), "Garantie de confidentialite prompt_included invalide.");
  doc.erase("privacy");
  // A missing block has its own message, distinct from a bad flag.
  EXPECT_EQ(validate_privacy(doc).error(), "Bloc confidentialite Benchmark Tessary absent.");
}

// Prepare holds a preview awaiting approval for 900,000 ms from its creation; approval then opens
// a 120,000 ms window.
TEST_F(TessaryTest, PrepareHoldsAPreviewAndApprovalOpensTwoMinutes) {
  auto prepared = app.call("prepare_benchmark_contribution", prepare_payload(clock_ms - 1000));
  ASSERT_TRUE(prepared.ok()) << prepared.error();
  EXPECT_EQ((*prepared)["already_exported"], false);
  const Json view = (*prepared)["request"];
  EXPECT_EQ(view["state"], "awaiting_human");
  EXPECT_EQ(view["destination"], "app_data");
  // The request id is 28 characters long.
  EXPECT_EQ(view["request_id"].get<std::string>().size(), 28u);
  EXPECT_EQ(view["expires_at_ms"].get<uint64_t>(), clock_ms + 900'000);
  // The plan binds contribution id, destination and document digest but not the request id, which
  // is why the second preparation below shares the plan.
  EXPECT_EQ(view["plan_sha256"], canonical_sha256(Json{{"contribution_id", view["contribution_id"]},
                                                       {"destination", "app_data"},
                                                       {"document_sha256", view["document_sha256"]}}));

  // Preparing the same benchmark again gives a new request id but an identical plan digest.
  auto second = app.call("prepare_benchmark_contribution", prepare_payload(clock_ms - 1000));
  ASSERT_TRUE(second.ok());
  EXPECT_NE((*second)["request"]["request_id"], view["request_id"]);
  EXPECT_EQ((*second)["request"]["plan_sha256"], view["plan_sha256"]);

  // The two trailing flags make the consent incomplete, and that refusal comes before the
  // nonexistent request id is looked up.
  auto missing_ack = app.call("approve_benchmark_contribution", approve_payload(Json{{"request_id", "nope"},
                                                                                     {"plan_sha256", "x"}},
                                                                                true, false));
  ASSERT_FALSE(missing_ack.ok());
  EXPECT_EQ(missing_ack.error(), "Consentement Benchmark Tessary incomplet.");

  // The plan digest is compared exactly: upper-casing it is refused with the same message as an
  // expired or used preview.
  Json upper = view;
  std::string plan = upper["plan_sha256"];
  for (auto& c : plan) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upper["plan_sha256"] = plan;
  auto wrong_plan = app.call("approve_benchmark_contribution", approve_payload(upper));
  ASSERT_FALSE(wrong_plan.ok());
  EXPECT_EQ(wrong_plan.error(), "Apercu Benchmark Tessary expire, modifie ou deja utilise.");

  // Now 999,999 ms after creation, 1 ms before the preview expires.
  clock_ms += 899'999;
  Json spaced = view;
  // The request id is trimmed before lookup, so surrounding spaces still match.
  spaced["request_id"] = "  " + view["request_id"].get<std::string>() + " ";
  auto approved = app.call("approve_benchmark_contribution", approve_payload(spaced));
  ASSERT_TRUE(approved.ok()) << approved.error();
  EXPECT_EQ((*approved)["state"], "approved");
  // The approval window is measured from the approval time, not from the preview's creation.
  EXPECT_EQ((*approved)["approval_expires_at_ms"].get<uint64_t>(), clock_ms + 120'000);
  // An approved preview cannot be approved again.
  auto twice = app.call("approve_benchmark_contribution", approve_payload(view));
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error(), "Apercu Benchmark Tessary expire, modifie ou deja utilise.");

  clock_ms += 1;  // 900,000 ms after the second preparation's creation too
  // The second preview was created at the same clock value as the first, so at exactly +900,000 ms
  // it is refused: expiry is exclusive.
  auto late = app.call("approve_benchmark_contribution", approve_payload((*second)["request"]));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), "Apercu Benchmark Tessary expire, modifie ou deja utilise.");
}

TEST_F(TessaryTest, PrepareRefusesAnEditedScanButStillCreatesTheRegistry) {
  Json payload = prepare_payload(clock_ms);
  // A source with a trailing space is refused like any other edited source.
  payload["request"]["scan"]["source"] = "veltrano-local-torvane ";
  auto r = app.call("prepare_benchmark_contribution", payload);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Un scan natif reel est requis pour Benchmark Tessary.");
  // The registry file is created even though prepare refuses, and no preview is held.
  EXPECT_TRUE(fs::exists(registry_file()));
  EXPECT_TRUE(app.states().benchmark_tessary.runtime.prepared.empty());
}

// Seventeen previews with distinct creation times; the cap keeps sixteen and drops the oldest.
TEST_F(TessaryTest, PreviewCapKeepsTheSixteenNewest) {
  std::string first_id;
  for (int i = 0; i < 17; ++i) {
    auto r = app.call("prepare_benchmark_contribution", prepare_payload(clock_ms - 10'000));
    ASSERT_TRUE(r.ok()) << r.error();
    if (i == 0) first_id = (*r)["request"]["request_id"];
    clock_ms += 1;
  }
  const auto& prepared = app.states().benchmark_tessary.runtime.prepared;
  EXPECT_EQ(prepared.size(), 16u);
  EXPECT_EQ(prepared.count(first_id), 0u);
}

TEST_F(TessaryTest, FailingNonceHoldsNothing) {
  // A status call first, so state exists before entropy starts failing.
  ASSERT_TRUE(app.call("get_benchmark_tessary_status", Json::object()).ok());
  random_fails = true;
  auto r = app.call("prepare_benchmark_contribution", prepare_payload(clock_ms));
  // When the nonce cannot be drawn, prepare fails and holds no preview.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Entropie locale Benchmark Tessary indisponible.");
  EXPECT_TRUE(app.states().benchmark_tessary.runtime.prepared.empty());
}

TEST_F(TessaryTest, RotationDropsPreviewsSoApprovalFindsNothing) {
  auto prepared = app.call("prepare_benchmark_contribution", prepare_payload(clock_ms));
  ASSERT_TRUE(prepared.ok()) << prepared.error();
  // Rotating the pseudonym discards held previews, so approval reports the preview as not found
  // rather than as expired.
  ASSERT_TRUE(app.call("rotate_benchmark_tessary_pseudonym",
                       Json{{"request",
                             {{"schema", "veltrano.benchmark_tessary.rotate_request.v1"},
                              {"confirmed_in_native_ui", true}}}})
                  .ok());
  auto r = app.call("approve_benchmark_contribution", approve_payload((*prepared)["request"]));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Apercu Benchmark Tessary introuvable.");
}

}  // namespace
}  // namespace torvane::tessary_test
