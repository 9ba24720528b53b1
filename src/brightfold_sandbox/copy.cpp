// A run's private copy of one pristine workspace of the active batch, proved
// equal to what the batch recorded.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "brightfold/brightfold.hpp"
#include "brightfold_sandbox/brightfold_sandbox.hpp"
#include "lib/files.hpp"

namespace torvane::brightfold_sandbox {

namespace fs = std::filesystem;

Result<VerifiedPilotWorkspace> copy_verified_workspace_for_stack(AppHandle& app, const fs::path& target,
                                                                 const std::optional<std::string>& stack) {
  TRY(auto guard, sandbox_lock().lock_or(kLockUnavailable));
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) return err("Le workspace pilote doit etre neuf.");
  TRY(fs::path root, sandbox_root(app));
  TRY_VOID(create_private_directory(root));
  TRY(std::optional<Json> manifest, read_active_manifest(root));
  if (!manifest) return err("Aucun batch Brightfold verifie n'est disponible.");
  TRY(Json receipt, validate_manifest(root, *manifest));
  const auto& keys = brightfold::stack_keys();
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
  TRY(fs::path rel, relative_workspace_path((*chosen)["workspace_relative"].get<std::string>()));
  const fs::path source = root / batch_id / rel;

  TRY_VOID(create_private_directory(target));
  auto discard = [&target] {
    std::error_code ec;
    fs::remove_all(target, ec);
  };
  for (const char* name : {"game.js", "index.html", "styles.css", kRunContractFile}) {
    const fs::path from = source / name;
    if (::lstat(from.c_str(), &st) != 0) return err("Fichier pilote source illisible: " + os_error_text(errno));
    if (!S_ISREG(st.st_mode)) {
      discard();
      return err("Le starter pilote contient une entree non fiable.");
    }
    auto bytes = read_file_if_exists(from);
    if (!bytes.ok()) return err("Lecture du starter pilote impossible: " + bytes.error());
    if (!bytes.value()) return err("Lecture du starter pilote impossible: " + os_error_text(ENOENT));
    if (auto w = write_private_file(target / name, *bytes.value()); !w.ok()) {
      discard();
      return std::move(w).take_error();
    }
  }
  TRY(std::string digest, workspace_digest(target));
  const Json& recorded = (*chosen)["workspace_digest"];
  if (!recorded.is_string() || recorded.get<std::string>() != digest) {
    discard();
    return err("La copie du workspace pilote est incoherente.");
  }
  VerifiedPilotWorkspace out;
  out.batch_id = batch_id;
  out.experiment_digest = receipt["experiment_digest"].get<std::string>();
  out.protocol_digest = receipt["protocol_digest"].get<std::string>();
  out.stack_key = (*chosen)["stack_key"].get<std::string>();
  const Json& seed = (*chosen)["public_seed"];
  out.public_seed = seed.is_number_unsigned() ? seed.get<uint64_t>() : static_cast<uint64_t>(seed.get<int64_t>());
  return out;
}

}  // namespace torvane::brightfold_sandbox
