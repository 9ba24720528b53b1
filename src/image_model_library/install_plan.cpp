/*
 * Finds the models folder that ComfyUI Desktop is configured to use and builds the install plan
 * for a pinned catalogue checkpoint. resolve_models_root reads Desktop's config.json under the XDG
 * configuration folder and returns either the models root or a refusal. prepare_install_for
 * combines that root, what lies under the final and temporary file names, and the free space
 * reported by the volume probes into a single status with headline, action label and plan
 * document, and it also returns the resolved paths for the later download.
 * ensure_safe_model_directory checks or creates the checkpoints folder. Absolute paths never
 * appear in the plan; it only says whether a destination was detected.
 */
#include "image_model_library/install_plan.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <limits>

#include "image_model_library/library_internal.hpp"
#include "lib/file_tools.hpp"
#include "lib/text.hpp"
#include "lib/volumes.hpp"

namespace torvane {

}  // namespace torvane

namespace torvane::image_model_library {

namespace fs = std::filesystem;

namespace {

const char* const kNoConfigFolder = "Le profil Linux ne publie pas son dossier de configuration.";
const char* const kNoConfigFile = "Installez puis lancez ComfyUI Desktop une première fois avant de gérer ses modèles.";
const char* const kBoundedFormat = "Le fichier de configuration local ne respecte pas le format borné attendu.";
const char* const kNotJson = "Le fichier local n'est pas un document JSON valide.";

// Maps a code to its French title. Any code not listed, such as base_path_invalid, gets the
// generic "refusé" title. The code itself is kept as given and becomes the plan's status.
ModelsRootError root_error(const char* code, const std::string& detail) {
  std::string title;
  std::string c = code;
  if (c == "config_not_found") title = "Configuration ComfyUI Desktop non détectée";
  else if (c == "config_invalid") title = "Configuration ComfyUI non exploitable";
  else if (c == "config_unreadable") title = "Configuration ComfyUI inaccessible";
  else if (c == "base_path_missing") title = "Dossier de modèles ComfyUI non configuré";
  else title = "Dossier de modèles ComfyUI refusé";
  return ModelsRootError{c, title, detail};
}

ModelsRootError config_unreadable() {
  return root_error("config_unreadable", "Local Torvane ne peut pas lire la configuration Desktop locale.");
}
ModelsRootError base_path_missing() {
  return root_error("base_path_missing", "Ouvrez ComfyUI Desktop et terminez son initialisation avant de continuer.");
}
ModelsRootError base_path_invalid() {
  return root_error("base_path_invalid",
                    "La configuration doit désigner un dossier local absolu sans remontée de chemin.");
}

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// Constant flags copied into every plan whatever its status; nothing here is measured.
Json fixed_boundaries() {
  Json b = Json::object();
  b["source_fixed_by_catalog"] = true;
  b["https_only"] = true;
  b["trusted_redirect_hosts_only"] = true;
  b["credentials_sent"] = false;
  b["proxy_used"] = false;
  b["temporary_file_used"] = true;
  b["final_name_created_before_hash"] = false;
  b["existing_file_overwritten"] = false;
  b["response_body_persisted"] = false;
  b["absolute_path_exposed"] = false;
  return b;
}

Json destination(bool detected) {
  Json d = Json::object();
  d["category"] = kCheckpointsCategory;
  d["store_detected"] = detected;
  d["absolute_path_exposed"] = false;
  return d;
}

// Worked example: size 1000 with 400 partial bytes gives 600 to download and a requirement of 600
// + kReserveBytes. A partial file at or past the full size needs 0 bytes. When the available space
// is unknown, sufficient is always false.
Json storage(std::optional<uint64_t> available, uint64_t size, uint64_t partial_bytes) {
  const uint64_t to_download = size > partial_bytes ? size - partial_bytes : 0;
  const uint64_t required = partial_bytes >= size ? 0 : saturating_add(to_download, kReserveBytes);
  Json s = Json::object();
  s["available_bytes"] = json_or_null(available);
  s["model_size_bytes"] = size;
  s["bytes_to_download"] = to_download;
  s["reserve_bytes"] = kReserveBytes;
  s["required_bytes"] = required;
  s["sufficient"] = available.has_value() && *available >= required;
  return s;
}

Json existing(const std::string& status, bool detected, std::optional<uint64_t> size, bool size_matches,
              bool verified) {
  Json e = Json::object();
  e["status"] = status;
  e["detected"] = detected;
  e["size_bytes"] = json_or_null(size);
  e["size_matches"] = size_matches;
  e["sha256_verified"] = verified;
  return e;
}

Json partial(uint64_t bytes, uint64_t size) {
  Json p = Json::object();
  p["detected"] = bytes > 0;
  p["bytes"] = bytes;
  // A partial file exactly as large as the model still counts as resumable; a larger one does not.
  p["resumable"] = bytes > 0 && bytes <= size;
  p["managed_by_veltrano"] = true;
  return p;
}

// Refusal plans pass with_warnings false, so their warnings array is empty.
Json plan_document(const std::string& status, const std::string& headline, const std::string& summary,
                   bool action_available, const std::string& action_label, const PinnedCatalogEntry& entry,
                   Json destination_block, Json storage_block, Json existing_block, Json partial_block,
                   bool with_warnings) {
  Json plan = Json::object();
  plan["schema_version"] = kInstallPlanSchema;
  plan["catalog_version"] = kCatalogVersion;
  plan["status"] = status;
  plan["headline"] = headline;
  plan["summary"] = summary;
  plan["action_available"] = action_available;
  plan["action_label"] = action_label;
  plan["model"] = install_plan_model(entry);
  plan["destination"] = std::move(destination_block);
  plan["storage"] = std::move(storage_block);
  plan["existing"] = std::move(existing_block);
  plan["partial"] = std::move(partial_block);
  plan["boundaries"] = fixed_boundaries();
  Json warnings = Json::array();
  if (with_warnings) {
    warnings.push_back("Le modèle occupe plusieurs Go et son téléchargement peut durer longtemps.");
    warnings.push_back("La licence du modèle reste distincte de celle de Local Torvane.");
    warnings.push_back("Une estimation VRAM ne garantit ni vitesse, ni qualité, ni compatibilité avec tous les workflows.");
  }
  plan["warnings"] = std::move(warnings);
  return plan;
}

// Splits on '/' and matches each segment against exactly "..". For example, "/a/../b" yields the
// segments "", "a", "..", so the result is true, while "/a/..b" is false. The bound i <= size lets
// the segment after the last slash be checked, and setting i to size + 1 then ends the loop.
bool has_dot_dot(std::string_view path) {
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (path.substr(i, j - i) == "..") return true;
    i = j + 1;
  }
  return false;
}

}  // namespace

ModelsRoot resolve_models_root() {
  fs::path config_dir;
  // A non-empty XDG_CONFIG_HOME takes precedence over $HOME/.config. When neither variable gives a
  // folder, the result is config_not_found.
  if (auto xdg = env_value("XDG_CONFIG_HOME"); xdg && !xdg->empty()) {
    config_dir = *xdg;
  } else if (auto home = env_value("HOME"); home && !home->empty()) {
    config_dir = fs::path(*home) / ".config";
  } else {
    return root_error("config_not_found", kNoConfigFolder);
  }
  const fs::path file = config_dir / "ComfyUI" / "config.json";

  struct stat st {};
  // Any stat failure, not only a missing file, is reported as not found. stat follows links, so a
  // link to a regular file is accepted.
  if (::stat(file.c_str(), &st) != 0) return root_error("config_not_found", kNoConfigFile);
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxConfigBytes)
    return root_error("config_invalid", kBoundedFormat);

  // Read at most one byte past the bound: a file that grew since it was
  // looked at is refused the same way rather than read whole.
  std::ifstream in(file, std::ios::binary);
  if (!in) return config_unreadable();
  // gcount gives the bytes actually read. A short read only sets eof and fail, so only bad() is
  // treated as unreadable.
  std::string text(kMaxConfigBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return config_unreadable();
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kMaxConfigBytes) return root_error("config_invalid", kBoundedFormat);

  auto parsed = parse_json(text);
  if (!parsed.ok()) return root_error("config_invalid", kNotJson);
  const Json& doc = parsed.value();
  // Valid JSON that is not an object is reported as a missing base path, not as invalid.
  if (!doc.is_object()) return base_path_missing();
  const Json* value = jsonread::member(doc, "basePath");
  // base_path is consulted only when basePath is absent. A basePath that is present but not a
  // string leads to base_path_missing with no fallback.
  if (!value) value = jsonread::member(doc, "base_path");
  if (!value || !value->is_string()) return base_path_missing();
  const std::string base = trim(value->get_ref<const std::string&>());
  if (base.empty()) return base_path_missing();
  // The trimmed value must be absolute and free of ".." segments. For example, "/home/u/ComfyUI"
  // resolves to "/home/u/ComfyUI/models".
  if (base.front() != '/' || has_dot_dot(base)) return base_path_invalid();
  return fs::path(base) / "models";
}

fs::path category_folder(const fs::path& models_root) { return models_root / kCheckpointsCategory; }

fs::path final_model_path(const fs::path& models_root, const PinnedCatalogEntry& entry) {
  return category_folder(models_root) / entry.filename;
}

fs::path temporary_model_path(const fs::path& models_root, const PinnedCatalogEntry& entry) {
  // For example, "m.safetensors" becomes ".m.safetensors.veltrano.part". The leading dot hides the
  // file, and it sits in the same checkpoints folder as the final name.
  return category_folder(models_root) / ("." + entry.filename + ".veltrano.part");
}

VolumeProbes system_volume_probes() {
  VolumeProbes p;
  // The mount list is reread each time the probe is called, and it is nothing when mountinfo
  // cannot be read.
  p.mount_points = []() -> std::optional<std::vector<std::string>> {
    auto text = system_mountinfo();
    if (!text) return std::nullopt;
    return parse_mountinfo_mount_points(*text);
  };
  p.available_bytes = volume_available_bytes;
  return p;
}

// The checkpoints folder may not exist yet, so the walk climbs to the nearest existing ancestor.
// For example, if /data/models/checkpoints is missing but /data/models exists, the probe starts
// from /data/models. The answer is nothing when the walk reaches "/" or an empty relative path
// without finding anything that exists.
std::optional<uint64_t> available_bytes_for(const fs::path& folder, const VolumeProbes& probes) {
  fs::path at = folder;
  for (;;) {
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0) break;
    if (!at.has_relative_path()) return std::nullopt;
    fs::path parent = at.parent_path();
    if (parent == at) return std::nullopt;
    at = parent;
  }
  // A folder reached through a symbolic link lies on the volume of its
  // target, not of the link.
  std::error_code ec;
  // If canonical fails, the path as walked is kept.
  fs::path real = fs::canonical(at, ec);
  if (!ec) at = real;
  auto mounts = probes.mount_points();
  if (!mounts) return std::nullopt;
  // The deepest mount point that contains the path decides which volume's free bytes are reported.
  auto index = deepest_containing_mount(*mounts, at.string());
  if (!index) return std::nullopt;
  return probes.available_bytes((*mounts)[*index]);
}

Json install_plan_model(const PinnedCatalogEntry& e) {
  Json m = Json::object();
  m["id"] = e.id;
  m["label"] = e.label;
  m["filename"] = e.filename;
  m["size_bytes"] = e.size_bytes;
  m["sha256"] = e.sha256;
  m["license_id"] = e.license_id;
  m["publisher"] = e.publisher;
  m["revision"] = e.revision;
  return m;
}

// The same as the overload below, but using the live system probes.
Result<PreparedInstall> prepare_install_internal(std::string_view model_id) {
  return prepare_install_internal(model_id, system_volume_probes());
}

Result<PreparedInstall> prepare_install_internal(std::string_view model_id, const VolumeProbes& probes) {
  TRY(auto entry, catalog_model(model_id));
  return prepare_install_for(entry, resolve_models_root(), probes);
}

Result<PreparedInstall> prepare_install_for(const PinnedCatalogEntry& entry, const ModelsRoot& root,
                                            const VolumeProbes& probes) {
  PreparedInstall out;
  out.entry = entry;
  const uint64_t size = entry.size_bytes;

  if (const auto* refusal = std::get_if<ModelsRootError>(&root)) {
    // A refusal plan uses the refusal code as its status, offers no action, reports space as
    // unknown and an absent partial file, and leaves resolved unset.
    out.plan = plan_document(refusal->code, refusal->title, refusal->detail, false, "Installation indisponible", entry,
                             destination(false), storage(std::nullopt, size, 0),
                             existing("unknown", false, std::nullopt, false, false), partial(0, size), false);
    return out;
  }
  const fs::path& models_root = std::get<fs::path>(root);
  const fs::path final_path = final_model_path(models_root, entry);
  const fs::path temp_path = temporary_model_path(models_root, entry);

  // What lies under the final name, never following a link.
  std::string existing_status = "absent";
  std::optional<uint64_t> existing_size;
  bool size_matches = false;
  bool verified = false;
  struct stat st {};
  // lstat means a link under the final name is judged as itself, so it becomes a conflict. Errors
  // other than ENOENT fail the whole preparation instead of producing a plan.
  if (::lstat(final_path.c_str(), &st) != 0) {
    if (errno != ENOENT) return err("Impossible d'inspecter le nom final du modèle.");
  } else {
    existing_size = static_cast<uint64_t>(st.st_size);
    existing_status = "conflict";
    // The hash is computed only for a regular file of the exact size. A hash failure or mismatch,
    // a directory, or a link all remain "conflict".
    if (S_ISREG(st.st_mode) && *existing_size == size) {
      size_matches = true;
      auto digest = sha256_file(final_path);
      if (digest.ok() && digest.value() == entry.sha256) {
        existing_status = "verified";
        verified = true;
      }
    }
  }

  // The temporary name.
  uint64_t partial_bytes = 0;
  struct stat pt {};
  if (::lstat(temp_path.c_str(), &pt) != 0) {
    if (errno != ENOENT) return err("Le fichier temporaire ne peut pas être inspecté.");
  } else {
    // A link, folder or other non-regular entry under the temporary name fails the preparation
    // outright.
    if (!S_ISREG(pt.st_mode)) return err("Le nom temporaire réservé est occupé par un élément non fiable.");
    partial_bytes = static_cast<uint64_t>(pt.st_size);
  }

  const std::optional<uint64_t> available = available_bytes_for(category_folder(models_root), probes);
  Json storage_block = storage(available, size, partial_bytes);
  // The required figure is read back from the block so that the decision below and the number
  // shown in the plan cannot disagree.
  const uint64_t required = storage_block["required_bytes"].get<uint64_t>();

  // The order of these checks is the order of precedence. For example, a verified final file
  // reports installed_verified even when an oversized partial file sits beside it.
  std::string status, headline, summary, label;
  if (existing_status == "verified") {
    status = "installed_verified";
    headline = "Modèle déjà installé et vérifié";
    summary = "Le fichier final correspond exactement à la taille et au SHA-256 du catalogue.";
    label = "Déjà installé";
  } else if (existing_status == "conflict") {
    status = "existing_conflict";
    headline = "Fichier existant différent";
    summary = "Veltrano refuse de remplacer un fichier portant déjà ce nom.";
    label = "Installation bloquée";
  } else if (partial_bytes > size) {
    status = "partial_conflict";
    headline = "Fichier partiel incohérent";
    summary = "Le temporaire géré par Veltrano dépasse la taille officielle et ne sera pas repris.";
    label = "Reprise bloquée";
  } else if (!available) {
    status = "storage_unknown";
    headline = "Espace disque non confirmé";
    summary = "Veltrano ne peut pas garantir la place nécessaire sur le volume ComfyUI.";
    label = "Installation bloquée";
  } else if (*available < required) {
    status = "storage_insufficient";
    headline = "Espace disque insuffisant";
    summary = "Libérez de l'espace sur le volume des modèles ComfyUI avant de continuer.";
    label = "Installation bloquée";
  } else if (partial_bytes == 0) {
    status = "ready";
    headline = "Modèle prêt à télécharger";
    summary = "La destination, l'espace disque et la source épinglée ont été vérifiés.";
    label = "Télécharger et vérifier";
  } else {
    status = "ready_to_resume";
    headline = "Reprise vérifiée disponible";
    summary = "Le fichier partiel géré par Veltrano peut reprendre depuis son dernier octet.";
    label = "Reprendre et vérifier";
  }
  // Only the two ready statuses enable the action, but resolved is set for every plan with a
  // detected root, blocked ones included.
  out.action_available = status == "ready" || status == "ready_to_resume";
  out.plan = plan_document(status, headline, summary, out.action_available, label, entry, destination(true),
                           std::move(storage_block),
                           existing(existing_status, existing_size.has_value(), existing_size, size_matches, verified),
                           partial(partial_bytes, size), true);
  out.resolved = ResolvedPaths{final_path, temp_path};
  return out;
}

// A final path with no parent is refused as invalid.
std::optional<DirectoryRefusal> ensure_safe_model_directory(const fs::path& final_path) {
  if (!final_path.has_parent_path() || final_path.parent_path() == final_path)
    return DirectoryRefusal{"destination_invalid", "La destination ComfyUI n'est pas valide."};
  const fs::path category = final_path.parent_path();
  // The models folder above checkpoints is checked with lstat: if it exists and is not a real
  // folder (a link included), it is refused. If it is missing, it is left to create_directories.
  if (category.has_parent_path() && category.parent_path() != category) {
    struct stat st {};
    if (::lstat(category.parent_path().c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
      return DirectoryRefusal{"destination_symlink_refused",
                              "Le dossier des modèles ComfyUI est un lien ou n'est pas un dossier."};
  }
  struct stat st {};
  // An existing checkpoints entry is accepted only as a real folder. A missing one is created
  // together with any missing parents, and a creation error is refused.
  if (::lstat(category.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    return DirectoryRefusal{"destination_symlink_refused",
                            "La catégorie checkpoints est un lien ou n'est pas un dossier."};
  }
  std::error_code ec;
  fs::create_directories(category, ec);
  if (ec) return DirectoryRefusal{"destination_create_failed", "La catégorie checkpoints ne peut pas être créée."};
  return std::nullopt;
}

}  // namespace torvane::image_model_library
