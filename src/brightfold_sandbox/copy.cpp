// A run's private copy of one pristine workspace of the active batch, proved
// equal to what the batch recorded.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "brightfold/brightfold.hpp"
#include "brightfold_sandbox/brightfold_sandbox.hpp"
#include "lib/files.hpp"

namespace torvane::brightfold_sandbox {

namespace fs = std::filesystem;

Result<VerifiedPilotWorkspace> copy_verified_workspace_for_stack(AppHandle& app, const fs::path& target,
                                                                 const std::optional<std::string>& stack) {
  // The sandbox lock is waited for, not tried, so the batch cannot be cleared or replaced during
  // the copy. An existing target is refused before any work is done.
  TRY(auto guard, sandbox_lock().lock_or(kLockUnavailable));
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) return err("Le workspace pilote doit etre neuf.");
  TRY(fs::path root, sandbox_root(app));
  TRY_VOID(create_private_directory(root));
  TRY(std::optional<Json> manifest, read_active_manifest(root));
  if (!manifest) return err("Aucun batch Brightfold verifie n'est disponible.");
  TRY(Json receipt, validate_manifest(root, *manifest));
  const auto& keys = brightfold::stack_keys();
  // An unknown stack key is refused. Without a stack, the first run of the manifest is taken; with
  // one, the first run whose stack_key matches, in manifest order.
  if (stack && std::find(keys.begin(), keys.end(), *stack) == keys.end())
    return err("Stack du workspace Brightfold invalide.");
  const Json* chosen = nullptr;
  for (const Json& run : (*manifest)["runs"]) {
    if (!stack || run["stack_key"] == *stack) {
      chosen = &run;
      break;
    }
  }
  if (!chosen) return err("Aucun workspace Brightfold n'est disponible pour le pilote.");
  const std::string batch_id = receipt["batch_id"].get<std::string>();
  // The recorded relative path is checked by relative_workspace_path before it is joined under
  // root/batch_id.
  TRY(fs::path rel, relative_workspace_path((*chosen)["workspace_relative"].get<std::string>()));
  const fs::path source = root / batch_id / rel;

  TRY_VOID(create_private_directory(target));
  // The private workspace is whole and proved equal to the recorded one, or
  // it is gone: a run never starts from a partial copy.
  auto copied = [&]() -> Status {
    // Each starter file is read no further than its pinned size, and the run contract no further
    // than kMaxRunContractBytes. lstat refuses a source that is a link or not a regular file.
    const std::pair<const char*, uint64_t> files[] = {{"game.js", brightfold::starter_game_js().size()},
                                                      {"index.html", brightfold::starter_index_html().size()},
                                                      {"styles.css", brightfold::starter_styles_css().size()},
                                                      {kRunContractFile, kMaxRunContractBytes}};
    for (const auto& [name, limit] : files) {
      const fs::path from = source / name;
      if (::lstat(from.c_str(), &st) != 0) return err("Fichier pilote source illisible: " + os_error_text(errno));
      if (!S_ISREG(st.st_mode)) return err("Le starter pilote contient une entree non fiable.");
      auto bytes = read_file_within(from, limit);
      if (!bytes.ok()) return err("Lecture du starter pilote impossible: " + bytes.error());
      // A read that returns no bytes is reported as a missing file (ENOENT).
      if (!bytes.value()) return err("Lecture du starter pilote impossible: " + os_error_text(ENOENT));
      TRY_VOID(write_private_file(target / name, *bytes.value()));
    }
    // The digest is recomputed over the private copy and compared with the string the batch
    // recorded. A non-string record fails the comparison as well.
    TRY(std::string digest, workspace_digest(target));
    const Json& recorded = (*chosen)["workspace_digest"];
    if (!recorded.is_string() || recorded.get<std::string>() != digest)
      return err("La copie du workspace pilote est incoherente.");
    return {};
  }();
  // On any failure the target is removed whole, including files already written.
  if (!copied.ok()) {
    std::error_code ec;
    fs::remove_all(target, ec);
    return std::move(copied).take_error();
  }
  VerifiedPilotWorkspace out;
  out.batch_id = batch_id;
  out.experiment_digest = receipt["experiment_digest"].get<std::string>();
  out.protocol_digest = receipt["protocol_digest"].get<std::string>();
  out.stack_key = (*chosen)["stack_key"].get<std::string>();
  const Json& seed = (*chosen)["public_seed"];
  // The seed may be stored as an unsigned or a signed number. A signed value is cast to uint64_t.
  out.public_seed = seed.is_number_unsigned() ? seed.get<uint64_t>() : static_cast<uint64_t>(seed.get<int64_t>());
  return out;
}

}  // namespace torvane::brightfold_sandbox
