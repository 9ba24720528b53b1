// The candidate content rules on a model's answer and on a workspace on
// disk, and the marker map of the candidate runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "brightfold_candidate/brightfold_candidate.hpp"
#include "kit/brightfold_world.hpp"
#include "kit/files.hpp"

namespace torvane::brightfold_candidate {
namespace {

namespace fs = std::filesystem;
using testkit::write_text;

// Exercises the candidate content rules in two places. parse_candidate_files runs on a model
// answer, which answer builds as a JSON object of index_html, styles_css and game_js strings.
// validate_submission runs on a workspace written to disk by the test kit. sized and without
// reshape one base text per case so that a single rule is crossed, and each table lists either
// acceptance or the exact refusal sentence. A marker test shows that marker_values returns its
// keys in byte order.
std::string answer(const testkit::CandidateTexts& t, const Json& extra = Json()) {
  Json a = {{"index_html", t.index_html}, {"styles_css", t.styles_css}, {"game_js", t.game_js}};
  if (!extra.is_null()) a["extra"] = extra;
  return write_json(a);
}
// Truncates the text, or pads it with spaces, to exactly size bytes. Markers survive only if they
// lie before the cut.
std::string sized(std::string text, size_t size) {
  text.resize(size, ' ');
  return text;
}
// Removes every occurrence, searching again from the start after each erase.
std::string without(std::string text, const std::string& part) {
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part)) text.erase(at, part.size());
  return text;
}

TEST(MarkerValues, LastOccurrenceWinsKeysInByteOrder) {
  // The empty key sorts first and "b " keeps its blank. " a=3 \r" is trimmed to a=3 and replaces
  // a=1, and the last line has no '=' and is dropped.
  const auto m = marker_values("a=1\nb = 2\n a=3 \r\n=x\nno equals sign");
  const std::vector<std::pair<std::string, std::string>> want = {{"", "x"}, {"a", "3"}, {"b ", "2"}};
  const std::vector<std::pair<std::string, std::string>> have(m.begin(), m.end());
  EXPECT_EQ(have, want);
}

TEST(CandidateFiles, ContentRulesTable) {
  const auto base = testkit::candidate_texts();
  const std::string wider = "La soumission candidate elargit les ressources autorisees.";
  struct Case {
    const char* name;
    std::string text;
    std::string want;  // "" : accepted
  };
  // Copies the base texts, applies one change and serializes them, so each case differs from the
  // clean answer in one file only.
  auto with = [&](auto change) {
    auto t = base;
    change(t);
    return answer(t);
  };
  const std::vector<Case> cases = {
      {"clean", answer(base), ""},
      {"white space around", "\n\t  " + answer(base) + " \r\n", ""},
      {"markdown fence", "```json\n" + answer(base) + "\n```", "Reponse structuree Ollama invalide."},
      {"fourth member", answer(base, "x"), "Champs soumission Ollama inattendus."},
      {"not an object", "[1]", "Objet soumission Ollama absent."},
      {"index not a string", "{\"index_html\":1,\"styles_css\":\"\",\"game_js\":\"\"}", "index_html candidat absent."},
      {"page 399", with([](auto& t) { t.index_html = t.index_html.substr(0, 399); }),
       "Fichier candidat index.html hors limites."},
      {"page 400 then markers", with([&](auto& t) { t.index_html = sized(base.index_html, 400); }), ""},
      {"page 65,536", with([&](auto& t) { t.index_html = sized(base.index_html, 65536); }), ""},
      {"page 65,537", with([&](auto& t) { t.index_html = sized(base.index_html, 65537); }),
       "Fichier candidat index.html hors limites."},
      {"NUL in the script", with([](auto& t) { t.game_js += std::string(1, '\0'); }),
       "Fichier candidat game.js hors limites."},
      {"three maxima", with([&](auto& t) {
         // The three per-file maxima together come to 65536 + 131072 + 327680 = 524288 bytes, and
         // all three at once are accepted.
         t.index_html = sized(base.index_html, 65536);
         t.styles_css = sized(base.styles_css, 131072);
         t.game_js = sized(base.game_js, 327680);
       }),
       ""},
      {"URL( in capitals", with([](auto& t) { t.styles_css += "a{background:URL(x.png)}"; }), wider},
      {"WebSocket", with([](auto& t) { t.game_js += "new WebSocket(1);"; }), wider},
      {"<base prefix", with([](auto& t) { t.index_html += "<basefont>"; }), wider},
      {"resetBtn missing", with([](auto& t) { t.index_html = without(t.index_html, "id=\"resetBtn\""); }),
       "Marqueur candidat absent: id=\"resetBtn\"."},
      {"first missing page marker wins",
       with([](auto& t) {
         // Both page markers are removed, and data-status is the one reported. This shows the
         // markers are checked in a fixed order and only the first missing one is named.
         t.index_html = without(without(t.index_html, "id=\"gameStatus\""), "data-status=\"candidate\"");
       }),
       "Marqueur candidat absent: data-status=\"candidate\"."},
      {"applyPath missing", with([](auto& t) { t.game_js = sized(without(t.game_js, "applyPath"), 1300); }),
       "Marqueur d'implementation candidate absent."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_candidate_files(c.text);
    if (c.want.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.want);
    }
  }
  // The files are kept as they stood in the JSON, not trimmed.
  auto t = base;
  // Leading blanks added to game.js must survive parsing, unlike the whitespace around the JSON
  // answer, which is ignored.
  t.game_js = "  \n" + t.game_js;
  auto kept = parse_candidate_files(answer(t));
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(kept->game_js, t.game_js);
}

TEST(CandidateSubmission, HostCheckTable) {
  const std::string topology = "Topologie ou taille de soumission candidate invalide.";
  const std::string forbidden = "La soumission candidate contient une entree non autorisee.";
  // Returns a change that pads styles.css with spaces until the four files total exactly total
  // bytes. total must be at least the other three files plus the base styles, since the
  // subtraction is unsigned.
  auto pad_to = [](uint64_t total) {
    return [total](const fs::path& w) {
      uint64_t others = 0;
      for (const char* n : {".veltrano-run-contract.json", "index.html", "game.js"}) others += fs::file_size(w / n);
      write_text(w / "styles.css", testkit::candidate_texts().styles_css +
                                       std::string(total - others - testkit::candidate_texts().styles_css.size(), ' '));
    };
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    std::string want;
  };
  // At 524288 bytes in total, the topology check passes and styles.css runs into its own
  // 131072-byte limit. One byte more is refused for the total before any per-file rule.
  const std::vector<Case> cases = {
      {"clean", nullptr, ""},
      {"fifth dot-file", [](const fs::path& w) { write_text(w / ".veltrano-evaluator-write-test", ""); }, topology},
      {"sub-folder", [](const fs::path& w) { fs::create_directory(w / "img"); }, forbidden},
      {"link named game.js",
       [](const fs::path& w) {
         // The real script is moved beside the workspace and a link takes its name, so the
         // workspace entry is a link to a file outside it.
         fs::rename(w / "game.js", w.parent_path() / "game.js");
         fs::create_symlink(w.parent_path() / "game.js", w / "game.js");
       },
       forbidden},
      {"non UTF-8 name", [](const fs::path& w) { write_text(w / std::string("x\xfe"), "1"); },
       "Nom de fichier candidat non UTF-8."},
      {"exactly 512 KiB", pad_to(524288), "Fichier candidat styles.css hors limites."},  // passes the topology
      {"one byte more", pad_to(524289), topology},
      {"content rule", [](const fs::path& w) { write_text(w / "index.html", std::string(450, 'a')); },
       "Marqueur candidat absent: data-brightfold=\"vorure-dizo-v1\"."},
      {"page not UTF-8", [](const fs::path& w) { write_text(w / "index.html", "\xff"); },
       "index.html candidat illisible: contenu non UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    const fs::path w = dir.path() / "workspace";
    testkit::write_candidate_workspace(w);
    // A null change leaves the kit's workspace as written, which is the accepted case.
    if (c.change) c.change(w);
    auto r = validate_submission(w);
    if (c.want.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      const auto t = testkit::candidate_texts();
      std::ifstream in(w / ".veltrano-run-contract.json", std::ios::binary);
      const std::string contract((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // total_bytes counts all four files, the contract file included.
      EXPECT_EQ(r->total_bytes, contract.size() + t.index_html.size() + t.styles_css.size() + t.game_js.size());
      // The expected digest pairs each file name with the SHA-256 of its bytes, the contract file
      // among them.
      EXPECT_EQ(r->submission_digest,
                brightfold_runner::submission_digest({{"game.js", sha256_bytes(t.game_js)},
                                                      {"index.html", sha256_bytes(t.index_html)},
                                                      {"styles.css", sha256_bytes(t.styles_css)},
                                                      {".veltrano-run-contract.json", sha256_bytes(contract)}}));
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.want);
    }
  }
}

}  // namespace
}  // namespace torvane::brightfold_candidate
