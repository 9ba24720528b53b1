// The embedded benchmark document and starter files, the document check, the
// protocol's hidden-suite section and the protocol check.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "brightfold/brightfold.hpp"
#include "lib/util.hpp"
#include "brightfold_vault/brightfold_vault.hpp"
#include "kit/json_mutate.hpp"

namespace torvane::brightfold {
namespace {

using testkit::mutate;

// Checks the benchmark document and the three starter files the library embeds against the bytes
// under the source tree's contracts directory, and pins their sizes and digests. The two
// validation tests then feed mutated copies of a valid document, made with testkit::mutate, to
// validate_benchmark_spec and validate_protocol, and expect either success or one exact refusal
// sentence. protocol_from assembles a protocol from the document's sections and a hidden-suite
// section; receipt() seals a small hidden suite through the vault so protocol_hidden_suite can
// give the locally sealed form tested beside the document's own. file_text reads a contract file
// in binary, so the comparisons are byte for byte.
std::string file_text(const std::string& rel) {
  std::ifstream in(std::string(TORVANE_SOURCE_DIR) + "/contracts/brightfold/" + rel, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Starter, EmbeddedFilesAreTheContractFilesAndTheDocumentPinsTheirBundle) {
  // The embedded copies must equal the contract files byte for byte, and their byte counts are
  // pinned as well.
  EXPECT_EQ(starter_game_js(), file_text("starter/game.js"));
  EXPECT_EQ(starter_index_html(), file_text("starter/index.html"));
  EXPECT_EQ(starter_styles_css(), file_text("starter/styles.css"));
  EXPECT_EQ(starter_game_js().size(), 135u);
  EXPECT_EQ(starter_index_html().size(), 634u);
  EXPECT_EQ(starter_styles_css().size(), 212u);
  // The bundle digest is computed from the three texts and must match the library's constant, a
  // written-out value and the document's own starter pin.
  const std::string bundle = starter_bundle_sha256(starter_game_js(), starter_index_html(), starter_styles_css());
  EXPECT_EQ(bundle, kStarterBundleSha256);
  EXPECT_EQ(bundle, "a8e552da498169707e0999c9117fad1f9746838756838d3b15432682ea6c99af");
  EXPECT_EQ(benchmark_document().value()["starter"]["bundle_sha256"], bundle);
  // The per-file pins are the digests of the embedded bytes, written out:
  // game.js and index.html give these, not the figures quoted beside their
  // listing (f4657278..., 58426bdf...), which their text cannot produce.
  EXPECT_EQ(sha256_hex(starter_game_js()), kStarterGameJsSha256);
  EXPECT_EQ(sha256_hex(starter_index_html()), kStarterIndexHtmlSha256);
  EXPECT_EQ(sha256_hex(starter_styles_css()), kStarterStylesCssSha256);
  EXPECT_EQ(sha256_hex(starter_game_js()), "a8d968dd1f40a3a956ee33e1659b0e19390df3963667a5a8eb3cf633afb0c151");
  EXPECT_EQ(sha256_hex(starter_index_html()), "01737491a74b8f6a21890774463135610e907f0612f787d3632ed5122370dfa8");
  EXPECT_EQ(sha256_hex(starter_styles_css()), "4bd5c943830754a6ad38f006ed0c2b39abc66936f4ca245bc560822e3602e57a");
  // The bundle is the SHA-256 of three lines, each a path, a colon and that file's digest ending
  // in a newline, in the order game.js, index.html, styles.css.
  EXPECT_EQ(starter_bundle_sha256(starter_game_js(), starter_index_html(), starter_styles_css()),
            sha256_hex("starter/game.js:" + sha256_hex(starter_game_js()) + "\nstarter/index.html:" +
                       sha256_hex(starter_index_html()) + "\nstarter/styles.css:" + sha256_hex(starter_styles_css()) +
                       "\n"));
  // One changed byte changes the bundle.
  std::string game(starter_game_js());
  // Replacing only the first character of game.js is enough to change the bundle.
  game[0] = '\'';
  EXPECT_NE(starter_bundle_sha256(game, starter_index_html(), starter_styles_css()), bundle);
}

TEST(BenchmarkSpec, DocumentPassesAndMutationsGiveTheirSentence) {
  auto doc_r = benchmark_document();
  ASSERT_TRUE(doc_r.ok()) << doc_r.error();
  const Json d = doc_r.value();
  // The document text handed out must be the contract file's bytes.
  EXPECT_EQ(benchmark_document_text(), file_text("vorure-dizo-v1.benchmark.json"));
  struct Case {
    const char* name;
    Json doc;
    std::string want;
  };
  // Rows with an empty sentence must pass. They show the limits: a 64-character digest in upper
  // case passes while 63 characters fail; three equal seeds pass while two seeds fail; a seed or
  // weight written as a float fails; an extra weight and pareto_frontier_required false both pass
  // here, though the protocol check refuses the latter.
  const std::vector<Case> cases = {
      {"as embedded", d, ""},
      {"schema", mutate(d, "/schema", Json("x")), "Contrat Vorure Dizo v1 non conforme."},
      {"starter not sealed", mutate(d, "/starter/status", Json("open")), "Contrat Vorure Dizo v1 non conforme."},
      {"contents embedded", mutate(d, "/hidden_suite/contents_embedded", Json(true)), "Contrat Vorure Dizo v1 non conforme."},
      {"bundle 63", mutate(d, "/starter/bundle_sha256", Json(std::string(63, 'a'))), "Starter Vorure Dizo non scelle."},
      {"bundle upper case", mutate(d, "/starter/bundle_sha256", Json(std::string(64, 'A'))), ""},
      {"seeds missing", mutate(d, "/determinism/default_seeds", std::nullopt), "Seeds Vorure Dizo absents."},
      {"repeated seeds pass", mutate(d, "/determinism/default_seeds", Json::array({17011, 17011, 17011})), ""},
      {"two seeds", mutate(d, "/determinism/default_seeds", Json::array({17011, 17029})), "Seeds Vorure Dizo invalides."},
      {"float seed", mutate(d, "/determinism/default_seeds/0", Json(17011.0)), "Seeds Vorure Dizo invalides."},
      {"checks object", mutate(d, "/visible_checks", Json::object()), "Checks visibles Vorure Dizo absents."},
      {"four checks", mutate(d, "/visible_checks", Json::array({1, 2, 3, 4})), "Couverture visible Vorure Dizo insuffisante."},
      {"weights missing", mutate(d, "/score_policy/weights_percent", std::nullopt), "Politique de score Brightfold absente."},
      {"weight 50.0", mutate(d, "/score_policy/weights_percent/result", Json(50.0)), "Politique de score Brightfold invalide."},
      {"extra weight", mutate(d, "/score_policy/weights_percent/quality", Json(0)), ""},
      {"unknown cost zero", mutate(d, "/score_policy/unknown_cost_is_zero", Json(true)), "Politique de score Brightfold invalide."},
      {"other flags ignored", mutate(d, "/score_policy/pareto_frontier_required", Json(false)), ""},
      {"merge missing", mutate(d, "/permissions/merge", std::nullopt), "Permissions Vorure Dizo trop larges."},
      {"publish true", mutate(d, "/permissions/publish", Json(true)), "Permissions Vorure Dizo trop larges."},
  };
  // A passing status on a refusal row ends the whole test at ASSERT_FALSE, so error() is never
  // read from a success.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = validate_benchmark_spec(c.doc);
    if (c.want.empty()) {
      EXPECT_TRUE(st.ok()) << st.error();
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error(), c.want);
    }
  }
}

Json receipt() {
  // 64 bytes, byte i being i*7+1 kept to its low eight bits: byte 40 is 281, stored as 25.
  std::vector<unsigned char> b(32 + 8 * 4);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i * 7 + 1);
  // The 4 and 5 come back in TwoForms as the sealed section's hidden_seeds_total and checks_total.
  auto suite = brightfold_vault::create_hidden_suite(b, 4, 5);
  return brightfold_vault::receipt_for_suite(suite.value()).value();
}

Json protocol_from(const Json& d, const Json& hidden) {
  // Seeds come from determinism.default_seeds; every other section is copied under its own name,
  // and the hidden-suite section is whatever the caller passes.
  Json p = Json::object();
  p["schema"] = "veltrano.brightfold_protocol.v1";
  p["benchmark_id"] = "vorure-dizo-v1";
  p["starter"] = d["starter"];
  p["seeds"] = d["determinism"]["default_seeds"];
  p["visible_checks"] = d["visible_checks"];
  p["score_policy"] = d["score_policy"];
  p["permissions"] = d["permissions"];
  p["hidden_suite"] = hidden;
  return p;
}

TEST(ProtocolHiddenSuite, TwoForms) {
  const Json d = benchmark_document().value();
  // Without a receipt the document's hidden-suite section comes back unchanged, and a document
  // without one gives null rather than an error.
  EXPECT_EQ(protocol_hidden_suite(d, std::nullopt).value(), d["hidden_suite"]);
  EXPECT_TRUE(protocol_hidden_suite(Json::object(), std::nullopt).value().is_null());
  const Json r = receipt();
  // With a receipt the section has ten members, its id, totals and digests taken from the
  // receipt's suite_id, suite_digest and integrity.digest.
  const Json s = protocol_hidden_suite(d, r).value();
  EXPECT_EQ(s.size(), 10u);
  EXPECT_EQ(s["status"], "locally_sealed");
  EXPECT_EQ(s["suite_id"], r["suite_id"]);
  EXPECT_EQ(s["hidden_seeds_total"], 4);
  EXPECT_EQ(s["checks_total"], 5);
  EXPECT_EQ(s["digest"], r["suite_digest"]);
  EXPECT_EQ(s["receipt_digest"], r["integrity"]["digest"]);
  // A receipt not marked locally sealed is refused.
  EXPECT_EQ(protocol_hidden_suite(d, mutate(r, "/readiness/locally_sealed", Json(false))).error(),
            "Recu Hidden Suite non conforme.");
}

TEST(ValidateProtocol, MutationsGiveTheirSentence) {
  const Json d = benchmark_document().value();
  const Json p = protocol_from(d, d["hidden_suite"]);
  const Json local = protocol_from(d, protocol_hidden_suite(d, receipt()).value());
  struct Case {
    const char* name;
    Json doc;
    std::string want;
  };
  // Unlike the document check, the protocol takes one seed but refuses repeated seeds, an empty
  // list, four seeds, negatives and floats, and refuses pareto_frontier_required false. An empty
  // hidden-suite digest is refused while a missing one passes; a sealed digest passes with 64
  // upper-case characters but not 63. In the local form a suite id of just "hs-" passes while 65
  // characters fail, and totals other than the receipt's 4 seeds and 5 checks fail.
  const std::vector<Case> cases = {
      {"built from the document", p, ""},
      {"one seed", mutate(p, "/seeds", Json::array({17029})), ""},
      {"locally sealed", local, ""},
      {"schema", mutate(p, "/schema", Json("x")), "Protocole Brightfold non conforme."},
      {"bundle", mutate(p, "/starter/bundle_sha256", Json("x")), "Empreinte du starter Brightfold invalide."},
      {"seeds missing", mutate(p, "/seeds", std::nullopt), "Seeds Brightfold absents."},
      {"seeds string", mutate(p, "/seeds", Json("17011")), "Seeds Brightfold absents."},
      {"repeated", mutate(p, "/seeds", Json::array({17011, 17011})), "Seeds Brightfold non deterministes."},
      {"empty", mutate(p, "/seeds", Json::array()), "Seeds Brightfold non deterministes."},
      {"four", mutate(p, "/seeds", Json::array({1, 2, 3, 4})), "Seeds Brightfold non deterministes."},
      {"negative", mutate(p, "/seeds/0", Json(-1)), "Seeds Brightfold non deterministes."},
      {"float", mutate(p, "/seeds/0", Json(17011.0)), "Seeds Brightfold non deterministes."},
      {"checks object", mutate(p, "/visible_checks", Json::object()), "Checks visibles Brightfold absents."},
      {"four checks", mutate(p, "/visible_checks", Json::array({1, 2, 3, 4})), "Checks visibles Brightfold insuffisants."},
      {"policy missing", mutate(p, "/score_policy", std::nullopt), "Politique de score Brightfold absente."},
      {"weights missing", mutate(p, "/score_policy/weights_percent", std::nullopt), "Poids Brightfold absents."},
      {"pareto false", mutate(p, "/score_policy/pareto_frontier_required", Json(false)),
       "Politique de score Brightfold non conforme."},
      {"merge missing", mutate(p, "/permissions/merge", std::nullopt), "Permissions du protocole Brightfold trop larges."},
      {"not provisioned, empty digest", mutate(p, "/hidden_suite/digest", Json("")), "Suite cachee Brightfold incoherente."},
      {"not provisioned, no digest", mutate(p, "/hidden_suite/digest", std::nullopt), ""},
      {"sealed upper case", mutate(mutate(p, "/hidden_suite/status", Json("sealed")), "/hidden_suite/digest", Json(std::string(64, 'F'))), ""},
      {"sealed 63", mutate(mutate(p, "/hidden_suite/status", Json("sealed")), "/hidden_suite/digest", Json(std::string(63, 'f'))),
       "Suite cachee Brightfold non scellee."},
      {"local id hs-", mutate(local, "/hidden_suite/suite_id", Json("hs-")), ""},
      {"local id 65", mutate(local, "/hidden_suite/suite_id", Json("hs-" + std::string(62, 'a'))),
       "Suite cachee locale Brightfold incoherente."},
      {"local seeds 2", mutate(local, "/hidden_suite/hidden_seeds_total", Json(2)), "Suite cachee locale Brightfold incoherente."},
      {"local seeds 17", mutate(local, "/hidden_suite/hidden_seeds_total", Json(17)), "Suite cachee locale Brightfold incoherente."},
      {"local checks 4", mutate(local, "/hidden_suite/checks_total", Json(4)), "Suite cachee locale Brightfold incoherente."},
      {"local worker access", mutate(local, "/hidden_suite/worker_access_blocked", Json(true)),
       "Suite cachee locale Brightfold incoherente."},
      {"status capitals", mutate(p, "/hidden_suite/status", Json("SEALED")), "Statut de suite cachee Brightfold invalide."},
      {"status empty", mutate(p, "/hidden_suite/status", Json("")), "Statut de suite cachee Brightfold invalide."},
      {"status number", mutate(p, "/hidden_suite/status", Json(1)), "Statut de suite cachee Brightfold invalide."},
      {"status missing", mutate(p, "/hidden_suite/status", std::nullopt), "Statut de suite cachee Brightfold invalide."},
  };
  // The status rows show the status must be an exact lower-case word: capitals, empty text, a
  // number and absence all give one sentence.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = validate_protocol(c.doc);
    if (c.want.empty()) {
      EXPECT_TRUE(st.ok()) << st.error();
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error(), c.want);
    }
  }
}

}  // namespace
}  // namespace torvane::brightfold
