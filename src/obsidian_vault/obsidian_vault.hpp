#pragma once
// Obsidian vault: exports what the program knows about the machine as fifteen
// Markdown notes in a new owner-only folder under the application data
// directory, opens an exported vault in the file manager, and builds the local
// Lorekiln memory note.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hardware_scan/machine_scan.hpp"
#include "lib/json.hpp"
#include "lib/registry.hpp"
#include "lib/result.hpp"

namespace torvane {

inline constexpr const char* kObsidianVaultsDirName = "obsidian-vaults";

// The answer of export_obsidian_vault: {path, files}, in that order.
struct ObsidianVaultExport {
  std::string path;                // absolute vault folder (lossy UTF-8)
  std::vector<std::string> files;  // note names in the order written
};
Json to_json(const ObsidianVaultExport& result);

// Writes one note that must not exist yet; the error is the system's text.
using VaultNoteWriter = std::function<Status(const std::filesystem::path& file, std::string_view text)>;

struct VaultExportOptions {
  std::string origin;              // website origin for the links; empty = the compiled one
  VaultNoteWriter write_note;      // empty = a new owner-only file (0600), written whole
  std::function<uint64_t()> clock; // empty = now_ms()
};

// `<data_dir>/obsidian-vaults`, created (owner-only) with its missing parents.
Result<std::filesystem::path> obsidian_vaults_dir(const std::filesystem::path& data_dir);

// A new vault `<slug>-<unix ms>` holding the fifteen notes. The folder is
// created exclusively: when the name is taken, the next millisecond is tried,
// so an existing vault is never written into. A failed note ends the export
// with "Impossible d'ecrire {file}: {error}", and the notes this export had
// already written are removed, then its folder (kept only if something else
// was put in it): a half-written vault must not pass for a vault.
Result<ObsidianVaultExport> export_obsidian_vault(const std::filesystem::path& data_dir, const MachineScan& scan,
                                                  const std::optional<Json>& compatibility,
                                                  const std::optional<Json>& benchmark,
                                                  const std::optional<std::string>& memory_markdown,
                                                  const VaultExportOptions& options = {});

// Opens `path` with the desktop opener when it is a directory inside the
// vaults folder (the folder itself included), comparing canonical paths by
// whole components; the opener is started, not waited for.
Status open_obsidian_vault(const std::filesystem::path& data_dir, const std::string& path);

// The Lorekiln memory note with the compiled website origin.
std::string generate_lorekiln(const MachineScan& scan, const std::optional<Json>& compatibility);

// generate_lorekiln, export_obsidian_vault, open_obsidian_vault.
void register_obsidian_vault_commands(Registry& r);

}  // namespace torvane
