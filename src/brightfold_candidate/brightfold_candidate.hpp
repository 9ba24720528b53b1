#pragma once
// Brightfold candidates (a game written by a local model or an agent): the
// content rules every candidate passes, the host's check of a candidate
// workspace, marker maps, and the static evaluator that checks a submission
// inside bubblewrap for every caller.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brightfold_runner/brightfold_runner.hpp"
#include "lib/json.hpp"
#include "lib/process.hpp"
#include "lib/result.hpp"

namespace torvane::brightfold_candidate {

using brightfold_runner::sha256_bytes;
using brightfold_runner::SubmissionCheck;

// Marker lines (the runner's reading rule) as a map: keys in byte order, the
// last occurrence of a key wins.
std::map<std::string, std::string> marker_values(std::string_view output);

// The three files of a candidate that passed every content rule.
struct CandidateFiles {
  std::string index_html;
  std::string styles_css;
  std::string game_js;
};

inline constexpr uint64_t kCandidateSubmissionLimit = 524288;
// The four files of a candidate submission, in digest order.
const std::vector<std::string>& candidate_submission_files();

// minimum <= byte length <= maximum and no NUL byte; else
// "Fichier candidat <label> hors limites.".
Status bounded_text(std::string_view text, size_t minimum, size_t maximum, std::string_view label);
// Any of the 14 network or embedding tokens in an ASCII-lowered copy.
bool contains_forbidden_runtime_reference(std::string_view text);
// The candidate content rules on an answer: one JSON object with exactly
// index_html, styles_css and game_js, sizes, forbidden references, markers.
Result<CandidateFiles> parse_candidate_files(std::string_view answer);

// The host's check of a candidate workspace: the four files, at most
// 512 KiB, the content rules of parse_candidate_files; the submission digest
// over the four files and their total size.
Result<SubmissionCheck> validate_submission(const std::filesystem::path& workspace);

// ---- static evaluator ----

inline constexpr std::chrono::seconds kStaticEvaluatorLimit{12};
inline constexpr const char* kStaticEvaluatorMarker = "brightfold-ollama-static-evaluator-ok";
inline constexpr const char* kStaticEvaluatorProbe = ".veltrano-evaluator-write-test";

// The fixed script, run under `sh -lc` in a run folder holding `workspace/`
// (the four files) and a writable `evaluation/` (embedded text).
std::string_view static_evaluator_script();

enum class StaticVerdict {
  Passed,       // exit 0, markers agree with the host's digest
  Refused,      // the script refused the submission (exit 1 or 91)
  Unavailable,  // a runner error, time-out, signal, other exit, or exit 0 with wrong markers
};
// The judgement all callers apply to one run (or the runner's error).
StaticVerdict judge_static_evaluation(const Result<TimedCommandOutput>& run, std::string_view host_digest);
// Runs the script in `run_folder` under the 12 s limit with the caller's label.
Result<TimedCommandOutput> run_static_evaluator(const std::filesystem::path& run_folder, const std::string& label);

}  // namespace torvane::brightfold_candidate
