// The content rules of a candidate game and the host's check of a candidate
// workspace: the same rules for a model's answer and for files on disk.
#include <algorithm>
#include <array>

#include "brightfold_candidate/brightfold_candidate.hpp"
#include "lib/text.hpp"
#include "lib/util.hpp"

namespace torvane::brightfold_candidate {

namespace fs = std::filesystem;

// marker_lines yields pairs in output order. The stable sort by key keeps pairs with the same key
// in their original order, so the map assignment leaves the last one. For example, a=1, b=2, a=3
// sorts to a=1, a=3, b=2 and gives {a:3, b:2}.
std::map<std::string, std::string> marker_values(std::string_view output) {
  auto pairs = brightfold_runner::marker_lines(output);
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::map<std::string, std::string> out;
  for (auto& [key, value] : pairs) out[key] = std::move(value);
  return out;
}

// The names are built once and listed in byte order, which is the order used for the submission
// digest. '.' sorts before lowercase letters, so the run contract comes first.
const std::vector<std::string>& candidate_submission_files() {
  static const std::vector<std::string> files = {".veltrano-run-contract.json", "game.js", "index.html", "styles.css"};
  return files;
}

// Both bounds are inclusive and count bytes, not characters. A single NUL anywhere fails, whatever
// the length. Empty text fails whenever the minimum is above zero.
Status bounded_text(std::string_view text, size_t minimum, size_t maximum, std::string_view label) {
  if (text.size() < minimum || text.size() > maximum || text.find('\0') != std::string_view::npos)
    return err("Fichier candidat " + std::string(label) + " hors limites.");
  return {};
}

bool contains_forbidden_runtime_reference(std::string_view text) {
  static constexpr std::array<std::string_view, 14> kTokens = {
      "http://", "https://", "@import", "url(", "fetch(", "xmlhttprequest", "websocket",
      "eventsource", "sendbeacon", "<iframe", "<object", "<embed", "<base", "<form"};
  const std::string lowered = ascii_lower(text);
  return std::any_of(kTokens.begin(), kTokens.end(),
                     [&](std::string_view t) { return lowered.find(t) != std::string::npos; });
}

// Checks run in this order: JSON parse, exactly three keys, string types, per-file byte bounds,
// total size and forbidden tokens, then page and script markers. The first failure returns its
// message.
Result<CandidateFiles> parse_candidate_files(std::string_view answer) {
  // Surrounding whitespace is trimmed before parsing, so a padded answer is still accepted.
  auto parsed = parse_json(trim_view(answer));
  if (!parsed.ok()) return err("Reponse structuree Ollama invalide.");
  const Json& value = parsed.value();
  TRY_VOID(brightfold_runner::exact_keys(value, {"index_html", "styles_css", "game_js"}, "soumission Ollama"));
  CandidateFiles files;
  for (auto [key, target] : {std::pair{"index_html", &files.index_html}, std::pair{"styles_css", &files.styles_css},
                             std::pair{"game_js", &files.game_js}}) {
    const Json& member = value[key];
    // A member that is present but not a string, such as a number or null, is reported the same as
    // a missing one.
    if (!member.is_string()) return err(std::string(key) + " candidat absent.");
    *target = member.get<std::string>();
  }
  TRY_VOID(bounded_text(files.index_html, 400, 65536, "index.html"));
  TRY_VOID(bounded_text(files.styles_css, 500, 131072, "styles.css"));
  TRY_VOID(bounded_text(files.game_js, 1200, 327680, "game.js"));
  // The total is measured against the 512 KiB submission limit, the same limit that
  // validate_submission applies to the workspace listing.
  const uint64_t total = files.index_html.size() + files.styles_css.size() + files.game_js.size();
  if (total > kCandidateSubmissionLimit || contains_forbidden_runtime_reference(files.index_html) ||
      contains_forbidden_runtime_reference(files.styles_css) || contains_forbidden_runtime_reference(files.game_js))
    return err("La soumission candidate elargit les ressources autorisees.");
  // Only presence is tested, not order or context. For example, "data-state=" is satisfied by the
  // attribute prefix with any value, and "game.js" by any occurrence.
  static constexpr std::array<std::string_view, 10> kPageMarkers = {
      "data-brightfold=\"vorure-dizo-v1\"", "data-status=\"candidate\"", "id=\"gameRoot\"",
      "id=\"signalMazeBoard\"",             "id=\"newGameBtn\"",        "id=\"resetBtn\"",
      "id=\"gameStatus\"",                  "data-state=",              "styles.css",
      "game.js"};
  for (std::string_view m : kPageMarkers)
    if (files.index_html.find(m) == std::string::npos) return err("Marqueur candidat absent: " + std::string(m) + ".");
  static constexpr std::array<std::string_view, 8> kScriptMarkers = {
      "__VORURE_DIZO_CANDIDATE__", "implementation_started", "__VORURE_DIZO_VISIBLE_API__",
      "vorure-dizo-visible-snapshot.v1", "newGame", "snapshot", "applyPath", "reset"};
  // Unlike the page markers, a missing script marker gives one generic message that does not name
  // it.
  for (std::string_view m : kScriptMarkers)
    if (files.game_js.find(m) == std::string::npos) return err("Marqueur d'implementation candidate absent.");
  return files;
}

// list_submission checks the workspace topology and size and returns the total. The three content
// files are then read and run through parse_candidate_files. Finally, each of the four files,
// including the run contract, is hashed for the submission digest.
Result<SubmissionCheck> validate_submission(const fs::path& workspace) {
  static const brightfold_runner::SubmissionMessages m{"Soumission candidate illisible: ",
                                                       "Entree candidate illisible: ",
                                                       "Type candidat illisible: ",
                                                       "La soumission candidate contient une entree non autorisee.",
                                                       "Nom de fichier candidat non UTF-8.",
                                                       "Taille candidate illisible: ",
                                                       "Topologie ou taille de soumission candidate invalide."};
  const auto& files = candidate_submission_files();
  TRY(uint64_t total, brightfold_runner::list_submission(workspace, files, kCandidateSubmissionLimit, m));
  using brightfold_runner::read_submission_file;
  TRY(std::string index, read_submission_file(workspace, "index.html", kCandidateSubmissionLimit, m,
                                              "index.html candidat illisible: ", true));
  TRY(std::string styles, read_submission_file(workspace, "styles.css", kCandidateSubmissionLimit, m,
                                               "styles.css candidat illisible: ", true));
  TRY(std::string game, read_submission_file(workspace, "game.js", kCandidateSubmissionLimit, m,
                                             "game.js candidat illisible: ", true));
  // The files on disk pass exactly the rules of a model's answer.
  Json answer = Json::object();
  answer["index_html"] = std::move(index);
  answer["styles_css"] = std::move(styles);
  answer["game_js"] = std::move(game);
  // Serializing and then reparsing sends files on disk through exactly the rules for a model
  // answer. The first rule error is returned unchanged.
  if (auto parsed = parse_candidate_files(write_json(answer)); !parsed.ok()) return std::move(parsed).take_error();
  std::vector<std::pair<std::string, std::string>> digests;
  // The files are read again, in candidate_submission_files order, so the digest pairs follow the
  // fixed digest order. The run contract file is hashed here but has no content rules.
  for (const std::string& name : files) {
    TRY(std::string bytes, read_submission_file(workspace, name, kCandidateSubmissionLimit, m,
                                                "Fichier candidat illisible: ", false));
    digests.emplace_back(name, sha256_hex(bytes));
  }
  // The size reported is the listing's total, not a sum of the bytes read here.
  return SubmissionCheck{brightfold_runner::submission_digest(digests), total};
}

}  // namespace torvane::brightfold_candidate
