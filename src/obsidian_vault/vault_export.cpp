#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "build_config.hpp"
#include "lib/files.hpp"
#include "lib/open_url.hpp"
#include "lib/text.hpp"
#include "lib/util.hpp"
#include "obsidian_vault/obsidian_vault.hpp"
#include "obsidian_vault/vault_notes.hpp"

namespace torvane {

namespace fs = std::filesystem;

namespace {

// How many following milliseconds an export tries when its folder name is
// already taken (two exports of one machine within the same millisecond).
constexpr int kVaultNameTries = 1000;

Result<fs::path> create_vault_folder(const fs::path& vaults, const std::string& slug, uint64_t ms) {
  int last_error = EEXIST;
  for (int i = 0; i < kVaultNameTries; ++i) {
    const fs::path folder = vaults / (slug + "-" + std::to_string(ms + static_cast<uint64_t>(i)));
    if (::mkdir(folder.c_str(), 0700) == 0) {
      ::chmod(folder.c_str(), 0700);  // whatever the umask
      return folder;
    }
    last_error = errno;
    if (last_error != EEXIST) break;
  }
  return err("Impossible de creer le vault Obsidian: " + os_error_text(last_error));
}

// A new note, owner-only, written whole. Not synced to disk one by one: the
// export runs on the window's thread, a vault is a copy that can be made
// again, and fifteen syncs would stall the window on a slow disk.
Status write_new_note(const fs::path& file, std::string_view text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return err(os_error_text(errno));
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      ::unlink(file.c_str());  // no half-written note
      return err(os_error_text(e));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(file.c_str());
    return err(os_error_text(e));
  }
  return {};
}

}  // namespace

Json to_json(const ObsidianVaultExport& result) {
  Json j = Json::object();
  j["path"] = result.path;
  j["files"] = result.files;
  return j;
}

Result<fs::path> obsidian_vaults_dir(const fs::path& data_dir) {
  if (data_dir.empty()) return err("Dossier app data indisponible: chemin inconnu");
  std::error_code ec;
  const fs::path absolute = fs::absolute(data_dir, ec);
  if (ec) return err("Dossier app data indisponible: " + ec.message());
  const fs::path vaults = absolute / kObsidianVaultsDirName;
  Status made = create_private_dir_all(vaults);
  if (!made.ok()) return err("Impossible de creer le dossier vaults: " + made.error());
  return vaults;
}

Result<ObsidianVaultExport> export_obsidian_vault(const fs::path& data_dir, const MachineScan& scan,
                                                  const std::optional<Json>& compatibility,
                                                  const std::optional<Json>& benchmark,
                                                  const std::optional<std::string>& memory_markdown,
                                                  const VaultExportOptions& options) {
  TRY(const fs::path vaults, obsidian_vaults_dir(data_dir));
  const uint64_t ms = options.clock ? options.clock() : now_ms();
  TRY(const fs::path folder, create_vault_folder(vaults, vault::vault_slug(scan.name), ms));

  const std::string origin = options.origin.empty() ? std::string(build::kWebsiteOrigin) : options.origin;
  const VaultNoteWriter& writer =
      options.write_note ? options.write_note : VaultNoteWriter(&write_new_note);
  const Json& verdict = vault::verdict_of(compatibility);

  ObsidianVaultExport result;
  result.path = utf8_lossy(folder.string());
  // A failed export (a full disk) leaves no partial vault behind: the notes
  // it wrote go, then its folder (which stays if anything else is in it).
  auto write = [&](const char* name, std::string_view text) -> Status {
    Status s = writer(folder / name, text);
    if (!s.ok()) {
      for (const auto& written : result.files) (void)::unlink((folder / written).c_str());
      (void)::rmdir(folder.c_str());
      return err(std::string("Impossible d'ecrire ") + name + ": " + s.error());
    }
    result.files.emplace_back(name);
    return {};
  };

  TRY_VOID(write("00-Machine.md", vault::machine_profile_markdown(scan)));
  TRY_VOID(write("01-Modeles-compatibles.md", vault::compatible_models_markdown(scan, verdict)));
  TRY_VOID(write("02-Modeles-installes.md", vault::installed_models_markdown(scan)));
  TRY_VOID(write("03-Benchmarks.md", vault::benchmark_markdown(benchmark)));
  TRY_VOID(write("04-Achats-guides.md", vault::buying_guides_markdown(verdict, origin)));
  TRY_VOID(write("05-Dialogues-locaux.md", vault::dialogue_memory_markdown(memory_markdown)));
  TRY_VOID(write("06-Dossier-configuration.md", vault::shopping_list_markdown(verdict, scan, origin)));
  TRY_VOID(write("07-Rapport-partageable.md", vault::share_ready_report_markdown(scan, verdict, benchmark, origin)));
  TRY_VOID(write("08-Fiches-modeles.md", vault::model_cards_markdown(scan, verdict)));
  TRY_VOID(write("09-Catalogues-Veltrano.md", vault::catalog_state_markdown(verdict)));

  // The generated note is built on every export, also when the page's own
  // memory text is then used.
  const std::string generated = vault::lorekiln_markdown(scan, compatibility, origin);
  const std::string& memory =
      memory_markdown && !is_blank(*memory_markdown) ? *memory_markdown : generated;

  TRY_VOID(write("10-Journal-torvane.md", vault::torvane_journal_markdown(scan, memory)));
  TRY_VOID(write("INDEX.md", vault::vault_index_markdown(scan)));
  TRY_VOID(write("MANIFESTE.md", vault::vault_manifest_markdown(scan.name)));
  TRY_VOID(write("MEMORY.md", memory));
  TRY_VOID(write("HERMES.md", vault::hermes_markdown(scan, verdict)));
  return result;
}

namespace {

// True when `inner` is `outer` or lies below it, component by component
// (so ".../obsidian-vaults2" is not inside ".../obsidian-vaults").
bool within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace

Status open_obsidian_vault(const fs::path& data_dir, const std::string& path) {
  TRY(const fs::path vaults, obsidian_vaults_dir(data_dir));
  std::error_code ec;
  const fs::path root = fs::canonical(vaults, ec);
  if (ec) return err("Dossier vaults indisponible: " + ec.message());
  const fs::path target = fs::canonical(fs::path(path), ec);
  if (ec) return err("Vault introuvable: " + ec.message());
  if (!within(target, root)) return err("Ouverture refusee hors dossier Obsidian Veltrano.");
  // Only a folder is handed to the opener: a file left in the vaults folder
  // (a desktop launcher, a script) would otherwise be run.
  if (!fs::is_directory(target, ec)) return err("Vault introuvable: " + os_error_text(ec ? ec.value() : ENOTDIR));
  return start_desktop_opener(target.string(), "Impossible d'ouvrir le dossier: ");
}

std::string generate_lorekiln(const MachineScan& scan, const std::optional<Json>& compatibility) {
  return vault::lorekiln_markdown(scan, compatibility, build::kWebsiteOrigin);
}

void register_obsidian_vault_commands(Registry& r) {
  r.add(
      Mode::Sync, "generate_lorekiln", {},
      [](AppHandle&, MachineScan scan, std::optional<Json> compatibility) -> Result<Json> {
        return Json(generate_lorekiln(scan, compatibility));
      },
      Arg<MachineScan>{"scan"}, OptArg<Json>{"compatibility"});

  r.add(
      Mode::Sync, "export_obsidian_vault", {Injected::App},
      [](AppHandle& app, MachineScan scan, std::optional<Json> compatibility, std::optional<Json> benchmark,
         std::optional<std::string> memory_markdown) -> Result<Json> {
        TRY(ObsidianVaultExport done,
            export_obsidian_vault(app.app_data_dir(), scan, compatibility, benchmark, memory_markdown));
        return to_json(done);
      },
      Arg<MachineScan>{"scan"}, OptArg<Json>{"compatibility"}, OptArg<Json>{"benchmark"},
      OptArg<std::string>{"memoryMarkdown"});

  r.add(
      Mode::Sync, "open_obsidian_vault", {Injected::App},
      [](AppHandle& app, std::string path) -> Result<Json> {
        TRY_VOID(open_obsidian_vault(app.app_data_dir(), path));
        return Json(nullptr);
      },
      Arg<std::string>{"path"});
}

}  // namespace torvane
