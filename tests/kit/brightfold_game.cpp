/*
 * Reads the reference game from the source tree, derives candidates from it by exact single
 * replacements, writes them into a workspace and hashes that workspace. Problems are reported as
 * non-fatal gtest failures, so the test keeps running with empty or unchanged text.
 */
#include "kit/brightfold_game.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "lib/util.hpp"

namespace torvane::testkit {

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A missing file records a failure and yields an empty string instead of throwing.
  EXPECT_TRUE(in.good()) << p;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
  EXPECT_TRUE(out.good()) << p;
}

}  // namespace

GameFiles reference_game() {
  const fs::path dir = fs::path(TORVANE_SOURCE_DIR) / "contracts" / "brightfold" / "reference";
  return {read_file(dir / "index.html"), read_file(dir / "styles.css"), read_file(dir / "game.js")};
}

std::string replace_once(const std::string& text, const std::string& from, const std::string& to) {
  size_t count = 0;
  // Occurrences are counted without overlap, stepping past each match. "aaa" holds "aa" once,
  // while "abab" holds "ab" twice and is therefore returned unchanged.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + from.size())) ++count;
  EXPECT_EQ(count, 1u) << "expected once: " << from;
  if (count != 1) return text;
  std::string out = text;
  out.replace(out.find(from), from.size(), to);
  return out;
}

GameFiles candidate_game(const std::vector<GameEdit>& edits) {
  GameFiles game = reference_game();
  // Every candidate starts with this renaming, which itself requires exactly one
  // data-status="reference" in the reference page.
  game.index_html = replace_once(game.index_html, "data-status=\"reference\"", "data-status=\"candidate\"");
  for (const GameEdit& e : edits) {
    std::string* file = e.file == "index.html"   ? &game.index_html
                        : e.file == "styles.css" ? &game.styles_css
                        : e.file == "game.js"    ? &game.game_js
                                                 : nullptr;
    // An unknown file name fails the test and only that edit is skipped; later edits still apply.
    EXPECT_NE(file, nullptr) << e.file;
    if (file) *file = replace_once(*file, e.from, e.to);
  }
  return game;
}

void write_workspace(const fs::path& workspace, const GameFiles& game) {
  fs::create_directories(workspace);
  write_file(workspace / ".veltrano-run-contract.json",
             "{\"schema\":\"veltrano.brightfold_worker_run_contract.v1\",\"benchmark_id\":\"vorure-dizo-v1\"}\n");
  write_file(workspace / "index.html", game.index_html);
  write_file(workspace / "styles.css", game.styles_css);
  write_file(workspace / "game.js", game.game_js);
}

std::string workspace_digest(const fs::path& workspace) {
  std::string lines;
  // The names are listed in byte order ('.' sorts before letters). The final digest hashes these
  // lines, not the file bytes directly.
  for (const char* name : {".veltrano-run-contract.json", "game.js", "index.html", "styles.css"})
    lines += std::string(name) + ":" + sha256_hex(read_file(workspace / name)) + "\n";
  return sha256_hex(lines);
}

}  // namespace torvane::testkit
