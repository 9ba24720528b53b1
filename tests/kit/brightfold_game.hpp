#pragma once
// The embedded Vorure Dizo reference game as tests use it: read from
// contracts/, turned into candidates by exact single replacements (the same
// kind of step that derives the repair starter). No game is stored under
// tests/; write_candidate_workspace (brightfold_world.hpp) puts one on disk.
#include <filesystem>
#include <string>
#include <vector>

#include "kit/brightfold_world.hpp"

namespace torvane::testkit {

// One replacement in one file: "index.html", "styles.css" or "game.js".
struct GameEdit {
  std::string file;
  std::string from;
  std::string to;
};

// The three reference files byte for byte.
CandidateTexts reference_game();
// The text with its one occurrence of `from` replaced; a test failure (and
// the text unchanged) when `from` occurs zero or several times.
std::string replace_once(const std::string& text, const std::string& from, const std::string& to);
// The reference read as a candidate (data-status="candidate"), then `edits`
// applied in order, each as one exact replacement.
CandidateTexts candidate_game(const std::vector<GameEdit>& edits = {});
// The submission digest of the four files of `workspace` as a caller
// computes it on the host (the files are read as they are, whatever they hold).
std::string workspace_digest(const std::filesystem::path& workspace);

}  // namespace torvane::testkit
