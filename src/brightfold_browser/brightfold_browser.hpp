#pragma once
// The Brightfold visible-browser gate: the one place where a headless
// Chromium opens a page, always inside a bubblewrap sandbox without network.
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "brightfold_candidate/brightfold_candidate.hpp"
#include "brightfold_runner/brightfold_runner.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace torvane::brightfold_browser {

inline constexpr const char* kPreflightLabel = "preflight du navigateur Brightfold";
inline constexpr const char* kPreflightPrefix = "Le preflight Brightfold";
inline constexpr const char* kEvaluationPrefix = "L'evaluateur navigateur Brightfold";

inline constexpr const char* kEvaluationLabel = "evaluateur navigateur du candidat Ollama";

// The fixed page the preflight renders (189 bytes).
std::string_view preflight_page();
// The fixed scripts run under `sh -lc` in the run folder (embedded texts).
std::string_view preflight_script();
std::string_view evaluation_script();
// The public visible gameplay contract, the page prelude (collects page
// errors from the first script on) and the controller template holding
// "__BRIGHTFOLD_NONCE__" and "__BRIGHTFOLD_VISIBLE_CONTRACT__" once each.
std::string_view visible_contract_text();
std::string_view prelude_text();
std::string_view controller_template();

struct Viewport {
  const char* label;
  unsigned width;
  unsigned height;
};
inline constexpr Viewport kViewports[3] = {
    {"desktop", 1440, 900}, {"android-portrait", 390, 844}, {"android-landscape", 844, 390}};

// The controller with both placeholders replaced.
std::string build_controller(std::string_view nonce);

// Marker lines of the run kit (the last duplicate wins).
using brightfold_candidate::marker_values;
// The sentence of a failed gate run.
std::string run_failure(std::string_view prefix, const std::string& stderr_bytes, bool timed_out);

// Proves that a headless Chromium renders a local page inside bubblewrap.
// `run_folder` holds a writable `evaluation/`. Blocks up to 18 s.
Result<Json> preflight_visible_browser(const std::filesystem::path& run_folder);

using brightfold_runner::sha256_bytes;
// The run kit's member-set check with the evidence's own sentences.
Status exact_keys(const Json& value, std::initializer_list<std::string_view> keys);
// The record of one screenshot: a regular file (links not followed) of
// 128..5,242,880 bytes, PNG, with the expected IHDR width and height.
Result<Json> screenshot_evidence(const std::filesystem::path& file, std::string_view label, unsigned width,
                                 unsigned height);
// Re-checks stored visible-browser evidence against the submission digest.
Status validate_visible_browser_evidence(const Json& evidence, std::string_view expected_digest);
// Plays the submission of `<run_folder>/workspace` on three viewports under a
// fresh nonce and returns the validated evidence. Blocks up to 55 s.
Result<Json> evaluate_visible_browser(const std::filesystem::path& run_folder, std::string_view expected_digest);

}  // namespace torvane::brightfold_browser
