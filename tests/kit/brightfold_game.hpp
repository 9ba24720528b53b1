#pragma once
// The embedded Vorure Dizo reference game as tests use it: read from
// contracts/, turned into candidates by exact single replacements (the same
// kind of step that derives the repair starter), written into a workspace.
// No game is stored under tests/.
#include <filesystem>
#include <string>
#include <vector>

namespace torvane::testkit {

struct GameFiles {
  std::string index_html;
  std::string styles_css;
  std::string game_js;
};

// One replacement in one file: "index.html", "styles.css" or "game.js".
struct GameEdit {
  std::string file;
  std::string from;
  std::string to;
};

// The three reference files byte for byte.
GameFiles reference_game();
// The text with its one occurrence of `from` replaced; a test failure (and
// the text unchanged) when `from` occurs zero or several times.
std::string replace_once(const std::string& text, const std::string& from, const std::string& to);
// The reference read as a candidate (data-status="candidate"), then `edits`
// applied in order, each as one exact replacement.
GameFiles candidate_game(const std::vector<GameEdit>& edits = {});
// Writes the three files and a run contract into `workspace` (created).
void write_workspace(const std::filesystem::path& workspace, const GameFiles& game);
// The submission digest of a four-file workspace, as a caller computes it on
// the host: "name:sha256\n" per file in byte order of the names, hashed.
std::string workspace_digest(const std::filesystem::path& workspace);

}  // namespace torvane::testkit
