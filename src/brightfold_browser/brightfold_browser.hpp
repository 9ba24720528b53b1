#pragma once
// The Brightfold visible-browser gate: the one place where a headless
// Chromium opens a page, always inside a bubblewrap sandbox without network.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace torvane::brightfold_browser {

inline constexpr const char* kPreflightLabel = "preflight du navigateur Brightfold";
inline constexpr const char* kPreflightPrefix = "Le preflight Brightfold";
inline constexpr const char* kEvaluationPrefix = "L'evaluateur navigateur Brightfold";

// The fixed page the preflight renders (189 bytes).
std::string_view preflight_page();
// The fixed script run under `sh -lc` in the run folder.
std::string_view preflight_script();

// key=value lines (keys kept as written up to the first "=", values
// trimmed); the last duplicate wins.
std::map<std::string, std::string> marker_values(std::string_view text);
// The sentence of a failed gate run.
std::string run_failure(std::string_view prefix, const std::string& stderr_bytes, bool timed_out);

// Proves that a headless Chromium renders a local page inside bubblewrap.
// `run_folder` holds a writable `evaluation/`. Blocks up to 18 s.
Result<Json> preflight_visible_browser(const std::filesystem::path& run_folder);

}  // namespace torvane::brightfold_browser
