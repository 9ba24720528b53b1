// The static evaluator: one fixed script for every caller (the local-model
// candidate run, the Codex pilot and Stack Arena) and one judgement of its
// run; each caller words the outcome itself.
#include "brightfold_candidate/brightfold_candidate.hpp"

namespace torvane::brightfold_candidate {

namespace fs = std::filesystem;

Result<TimedCommandOutput> run_static_evaluator(const fs::path& run_folder, const std::string& label) {
  return command_output_with_timeout(brightfold_runner::isolated_command(run_folder, static_evaluator_script()),
                                     kStaticEvaluatorLimit, label);
}

StaticVerdict judge_static_evaluation(const Result<TimedCommandOutput>& run, std::string_view host_digest) {
  if (!run.ok() || run->timed_out || !run->status.exited) return StaticVerdict::Unavailable;
  if (run->status.code == 1 || run->status.code == 91) return StaticVerdict::Refused;
  if (run->status.code != 0) return StaticVerdict::Unavailable;
  const auto markers = marker_values(decode_command_stdout(run->stdout_bytes).value_or(""));
  auto is = [&markers](const char* key, std::string_view want) {
    const auto it = markers.find(key);
    return it != markers.end() && it->second == want;
  };
  // The script's word alone proves nothing: its digest must be the host's.
  if (!is("evaluator_marker", kStaticEvaluatorMarker) || !is("submission_digest", host_digest) ||
      !is("files_total", "4") || !is("checks_passed", "7") || !is("readonly_verified", "true"))
    return StaticVerdict::Unavailable;
  return StaticVerdict::Passed;
}

}  // namespace torvane::brightfold_candidate
