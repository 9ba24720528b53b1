#pragma once
// The Brightfold holdout: a frozen submission played in headless Chromium
// inside bubblewrap against the local hidden suite's seeds, which reach only
// a trusted controller written beside the page copy. The one output is a
// digest-only evidence record; no seed, check id, observation, screenshot or
// path leaves the evaluation.
//
// Its limit, stated by the evidence's own flags: the page runs with file
// access beside the controller, so it could read the nonce and token, and the
// content bans are substring tests; the holdout does not resist a game built
// to defeat it.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "brightfold_vault/brightfold_vault.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace torvane::brightfold_hidden {

inline constexpr const char* kHiddenLabel = "evaluateur holdout du candidat Ollama";
inline constexpr const char* kHiddenFolder = "hidden-evaluation";
inline constexpr const char* kWriteProbe = ".veltrano-hidden-write-test";

// The fixed shell script run under `sh -lc` in the run folder, and the
// controller with its four placeholders (embedded texts).
std::string_view hidden_script();
std::string_view controller_template();
// The page prelude: the visible gate's text, written as
// brightfold-hidden-prelude.js.
std::string_view prelude_text();

// The controller with "__BRIGHTFOLD_NONCE__", "__BRIGHTFOLD_ATTESTATION__",
// "__BRIGHTFOLD_VISIBLE_CONTRACT__" and "__BRIGHTFOLD_HIDDEN_SEEDS__"
// replaced in that order (the seeds as a compact JSON array).
std::string build_controller(std::string_view nonce, std::string_view token, const std::vector<uint64_t>& seeds);

// 32 lower-case hex digits of 16 random bytes; "Entropie <label> indisponible:
// <cause>" when the random source fails.
Result<std::string> random_hex(std::string_view label);
// Creates or truncates `path`, writes `bytes` whole, then sets mode 0600.
Status write_private_file(const std::filesystem::path& path, std::string_view bytes);
// The marker lines of the script's output, keys in byte order.
std::map<std::string, std::string> marker_values(std::string_view output);
// The sentence of a failed holdout run.
std::string run_failure(std::string_view stderr_bytes, bool timed_out);

// Removes `hidden-evaluation/` (recursively, errors ignored) when dropped.
class HiddenEvaluationGuard {
 public:
  explicit HiddenEvaluationGuard(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ~HiddenEvaluationGuard();
  HiddenEvaluationGuard(const HiddenEvaluationGuard&) = delete;
  HiddenEvaluationGuard& operator=(const HiddenEvaluationGuard&) = delete;

 private:
  std::filesystem::path folder_;
};

// Plays `<run_folder>/workspace` (already validated on the host, whose
// digest is `submission_digest`) against the material's hidden seeds and
// returns the validated 31-key evidence. Blocks up to 55 s.
Result<Json> evaluate_hidden_browser(const std::filesystem::path& run_folder, std::string_view submission_digest,
                                     const brightfold_vault::HiddenSuiteMaterial& material);

// A stored or fresh evidence record checked without the hidden suite.
Status validate_hidden_browser_evidence_claim(const Json& evidence, std::string_view submission_digest);
// The claim check, then the record against the material it was made with.
Status validate_hidden_browser_evidence(const Json& evidence, std::string_view submission_digest,
                                        const brightfold_vault::HiddenSuiteMaterial& material);

}  // namespace torvane::brightfold_hidden
