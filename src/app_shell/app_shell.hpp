#pragma once
// Application shell commands (no GTK here): the build identity, opening
// outside pages from the allow-list, and the recipe result file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "lib/registry.hpp"
#include "lib/result.hpp"

namespace torvane {

// The identity of this build, fixed at build time.
struct AppBuildInfo {
  std::string app_version;
  std::string channel;
  std::string build_id;
  std::string source_commit;
  std::string target_os;
  std::string target_arch;
};
AppBuildInfo get_app_build_info();
Json to_json(const AppBuildInfo& info);  // six keys, in field order

// Whether `url` (already trimmed) is one of the outside pages the page may
// open. Exact, case-sensitive prefix rules per site; an address holding a
// control character, or a dot segment ("..", "%2e%2e", ...) in its path, is
// never one of them.
bool external_url_allowed(std::string_view url);
// The same rules with `maker_origin` in place of the build's website origin
// (the page bundled for another origin is checked against it).
bool external_url_allowed(std::string_view url, std::string_view maker_origin);

// Trim, check against the allow-list ("URL externe refusee." otherwise) and
// hand the trimmed address to open_system_url.
Status open_external_url(std::string_view url);

inline constexpr const char* kRecipeFileName = "RECETTE-RESULTAT.json";

// Check that `content` is one JSON value and save it unchanged as
// RECETTE-RESULTAT.json beside the running executable; returns the file's
// path. `executable` replaces the running executable's path (tests only).
Result<std::string> write_windows_recipe_file(const std::string& content,
                                              const std::optional<std::filesystem::path>& executable = std::nullopt);

void register_app_shell_commands(Registry& r);

}  // namespace torvane
