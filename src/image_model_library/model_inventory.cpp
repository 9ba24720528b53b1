/*
 * Lists the model files under the models root in five category folders, matches checkpoints to the
 * pinned catalogue, and verifies or deletes a catalogue model by size and SHA-256. inspect
 * resolves the root, and inventory_for walks each folder with collect_inventory_items, limited in
 * depth and item count, then builds one JSON document with totals per category and an install
 * state per catalogue entry. Deletion runs in two passes on the blocking pool, with the user's
 * confirmation between them. prepare_removal verifies the file and builds the dialog, then
 * remove_verified_model checks for an active download and hashes the file again before unlinking
 * it.
 */
#include "image_model_library/model_inventory.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>

#include "image_model_library/model_download.hpp"
#include "image_model_library/library_internal.hpp"
#include "lib/file_tools.hpp"
#include "lib/runtime.hpp"
#include "lib/text.hpp"

namespace torvane::image_model_library {

namespace fs = std::filesystem;

namespace {

// Folders are walked in this order, so when the item limit is reached the later folders are not
// read; the output is sorted again afterwards.
const char* const kScanOrder[] = {"checkpoints", "loras", "vae", "controlnet", "upscale_models"};

// Deleter for unique_ptr, so the directory is closed on each early return.
struct DirClose {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Rejects C0 bytes and DEL, and C1 controls in their two-byte UTF-8 form. Example: "a\x01b" and
// "C2 85" are rejected, while "é" (C3 A9) passes.
bool has_control_character(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return true;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (c == 0xc2 && i + 1 < s.size()) {
      const auto n = static_cast<unsigned char>(s[i + 1]);
      if (n >= 0x80 && n <= 0x9f) return true;
    }
  }
  return false;
}

// The cleaned name of an entry, or nothing when the entry is skipped.
std::optional<std::string> clean_name(std::string_view raw) {
  // The 160 limit applies to the cleaned bytes. The relative names reported are built from the
  // cleaned form while the path opened uses the raw name, so a name with edge spaces is listed
  // trimmed.
  std::string name = trim(utf8_lossy(raw));
  if (name.empty() || name == "." || name == ".." || name.size() > 160) return std::nullopt;
  if (has_control_character(name)) return std::nullopt;
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return std::nullopt;
  return name;
}

Json store_status(bool detected) {
  Json s = Json::object();
  s["source"] = "comfyui_desktop_config";
  s["detected"] = detected;
  s["platform_supported"] = true;
  s["absolute_path_exposed"] = false;
  return s;
}

Json inventory_boundaries() {
  Json b = Json::object();
  b["model_directories_only"] = true;
  b["symlinks_followed"] = false;
  b["personal_images_read"] = false;
  b["workflows_read"] = false;
  b["file_contents_read"] = false;
  b["absolute_paths_exposed"] = false;
  b["max_items"] = static_cast<uint64_t>(kMaxInventoryItems);
  b["max_depth"] = static_cast<uint64_t>(kMaxInventoryDepth);
  return b;
}

Json category_total(const std::string& id, uint64_t count, uint64_t total) {
  Json c = Json::object();
  c["id"] = id;
  c["count"] = count;
  c["total_size_bytes"] = total;
  return c;
}

// sha256_verified is always false here, because the inventory compares only names and sizes.
Json install_state(const std::string& id, const std::string& status, bool detected, bool size_matches) {
  Json s = Json::object();
  s["model_id"] = id;
  s["status"] = status;
  s["detected_by_filename"] = detected;
  s["size_matches"] = size_matches;
  s["sha256_verified"] = false;
  return s;
}

Json inventory_document(const std::string& status, const std::string& headline, const std::string& summary,
                        bool detected, Json categories, Json items, Json catalog_models, bool truncated) {
  Json doc = Json::object();
  doc["schema_version"] = kInventorySchema;
  doc["catalog_version"] = kCatalogVersion;
  doc["status"] = status;
  doc["headline"] = headline;
  doc["summary"] = summary;
  doc["store"] = store_status(detected);
  doc["categories"] = std::move(categories);
  doc["items"] = std::move(items);
  doc["catalog_models"] = std::move(catalog_models);
  doc["truncated"] = truncated;
  doc["boundaries"] = inventory_boundaries();
  return doc;
}

// Observed size and digest become null when not measured, as in the not_found case.
Json verification_document(const PinnedCatalogEntry& e, const std::string& status, std::optional<uint64_t> size,
                           std::optional<std::string> digest, bool size_verified, bool sha_verified) {
  Json r = Json::object();
  r["schema_version"] = kVerificationSchema;
  r["model_id"] = e.id;
  r["label"] = e.label;
  r["status"] = status;
  r["filename"] = e.filename;
  r["expected_size_bytes"] = e.size_bytes;
  r["observed_size_bytes"] = json_or_null(size);
  r["expected_sha256"] = e.sha256;
  r["observed_sha256"] = json_or_null(digest);
  r["size_verified"] = size_verified;
  r["sha256_verified"] = sha_verified;
  r["file_contents_exported"] = false;
  r["absolute_path_exposed"] = false;
  return r;
}

}  // namespace

// The category folder is depth 0, so folders down to kMaxInventoryDepth are listed, and a folder
// one level deeper is not opened but sets truncated.
void collect_inventory_items(const fs::path& folder, const std::string& category, const std::string& prefix,
                             size_t depth, std::vector<InventoryItem>& items, bool& truncated) {
  if (depth == kMaxInventoryDepth + 1 || items.size() >= kMaxInventoryItems) {
    truncated = true;
    return;
  }
  struct stat st {};
  // lstat does not follow links, so a linked folder, even the category folder itself, is not read.
  // A missing or non-directory path returns without marking truncation.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  std::unique_ptr<DIR, DirClose> dir(::opendir(folder.c_str()));
  if (!dir) return;

  struct Entry {
    std::string raw;
    std::string key;
  };
  std::vector<Entry> entries;
  for (;;) {
    // errno is reset before each readdir, but both the end and a read error leave the loop, so an
    // error ends the listing with the entries already read.
    errno = 0;
    dirent* d = ::readdir(dir.get());
    if (!d) break;
    std::string raw = d->d_name;
    if (raw == "." || raw == "..") continue;
    // A lowercased key gives a case-insensitive order; the stable sort keeps readdir order among
    // equal keys.
    entries.push_back(Entry{raw, ascii_lower(utf8_lossy(raw))});
  }
  // The directory is closed before recursing, so open handles do not pile up with depth.
  dir.reset();
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });

  for (const auto& e : entries) {
    if (items.size() >= kMaxInventoryItems) {
      truncated = true;
      return;
    }
    const fs::path path = folder / e.raw;
    struct stat est {};
    // An entry that vanished since the listing is skipped.
    if (::lstat(path.c_str(), &est) != 0) continue;
    if (S_ISLNK(est.st_mode)) continue;
    // An entry whose name is rejected is skipped with its whole subtree.
    auto cleaned = clean_name(e.raw);
    if (!cleaned) continue;
    const std::string relative = prefix.empty() ? *cleaned : prefix + "/" + *cleaned;
    if (S_ISDIR(est.st_mode)) {
      collect_inventory_items(path, category, relative, depth + 1, items, truncated);
    } else if (S_ISREG(est.st_mode)) {
      if (!allowed_model_extension(path)) continue;
      InventoryItem item;
      item.category = category;
      item.name = relative;
      item.size_bytes = static_cast<uint64_t>(est.st_size);
      // Catalogue ids are given only in checkpoints and only on an exact match of the relative
      // name, so "sub/x.safetensors" matches only a catalogue filename with that same prefix; the
      // first match wins.
      if (category == kCheckpointsCategory) {
        for (const auto& c : catalog_entries())
          if (c.filename == relative) {
            item.catalog_model_id = c.id;
            break;
          }
      }
      items.push_back(std::move(item));
    }
  }
}

Json inventory_for(const ModelsRoot& root) {
  // Without a root, the document carries the refusal's code as its status, zero totals in scan
  // order, no items, and "unknown" for every catalogue entry.
  if (const auto* refusal = std::get_if<ModelsRootError>(&root)) {
    Json categories = Json::array();
    for (const char* id : kScanOrder) categories.push_back(category_total(id, 0, 0));
    Json states = Json::array();
    for (const auto& e : catalog_entries()) states.push_back(install_state(e.id, "unknown", false, false));
    return inventory_document(refusal->code, refusal->title, refusal->detail, false, std::move(categories),
                              Json::array(), std::move(states), false);
  }
  const fs::path& models_root = std::get<fs::path>(root);
  std::vector<InventoryItem> items;
  bool truncated = false;
  for (const char* id : kScanOrder) {
    collect_inventory_items(models_root / id, id, "", 0, items, truncated);
    // The limit may be reached inside a folder; the remaining folders are then skipped.
    if (items.size() >= kMaxInventoryItems) {
      truncated = true;
      break;
    }
  }
  // Categories compare as plain strings, which is why the totals below list them alphabetically
  // rather than in scan order.
  std::stable_sort(items.begin(), items.end(), [](const InventoryItem& a, const InventoryItem& b) {
    if (a.category != b.category) return a.category < b.category;
    return ascii_lower(a.name) < ascii_lower(b.name);
  });

  std::vector<std::string> ids = {"checkpoints", "controlnet", "loras", "upscale_models", "vae"};
  std::vector<uint64_t> counts(ids.size(), 0), totals(ids.size(), 0);
  Json item_list = Json::array();
  for (const auto& item : items) {
    for (size_t i = 0; i < ids.size(); ++i)
      if (ids[i] == item.category) {
        ++counts[i];
        // A saturating sum, so a category total stays at the largest value instead of wrapping.
        totals[i] = saturating_add(totals[i], item.size_bytes);
      }
    Json j = Json::object();
    j["category"] = item.category;
    j["name"] = item.name;
    j["size_bytes"] = item.size_bytes;
    j["catalog_model_id"] = json_or_null(item.catalog_model_id);
    j["hash_verified"] = false;
    item_list.push_back(std::move(j));
  }
  Json categories = Json::array();
  for (size_t i = 0; i < ids.size(); ++i) categories.push_back(category_total(ids[i], counts[i], totals[i]));

  // An entry counts as present only as a checkpoint with its filename and id; sizes decide between
  // match and mismatch, and no hash is read.
  Json states = Json::array();
  for (const auto& e : catalog_entries()) {
    const InventoryItem* found = nullptr;
    for (const auto& item : items)
      if (item.category == kCheckpointsCategory && item.name == e.filename && item.catalog_model_id == e.id) {
        found = &item;
        break;
      }
    if (!found) states.push_back(install_state(e.id, "not_detected", false, false));
    else if (found->size_bytes == e.size_bytes) states.push_back(install_state(e.id, "detected_size_match", true, true));
    else states.push_back(install_state(e.id, "detected_size_mismatch", true, false));
  }

  const size_t n = items.size();
  // 0 and 1 stay singular. Example: 1 gives "1 fichier de modèle inventorié", 3 gives "3 fichiers
  // de modèle inventoriés".
  const std::string plural = n >= 2 ? "s" : "";
  const std::string summary = std::to_string(n) + " fichier" + plural + " de modèle inventorié" + plural +
                              " dans cinq catégories bornées.";
  return inventory_document("ready", "Bibliothèque ComfyUI détectée", summary, true, std::move(categories),
                            std::move(item_list), std::move(states), truncated);
}

Json inspect() { return inventory_for(resolve_models_root()); }

// lstat does not follow links, so a link or other non-regular file at the final path reports
// not_found, and so does ENOENT; other lstat errors are failures. Hashing happens only when the
// size already matches, and the digest is compared to the catalogue text exactly.
Result<Json> verification_receipt(const PinnedCatalogEntry& entry, const fs::path& final_path) {
  struct stat st {};
  if (::lstat(final_path.c_str(), &st) != 0) {
    if (errno == ENOENT) return verification_document(entry, "not_found", std::nullopt, std::nullopt, false, false);
    return err("Impossible d'inspecter le modèle du catalogue.");
  }
  if (!S_ISREG(st.st_mode)) return verification_document(entry, "not_found", std::nullopt, std::nullopt, false, false);
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size != entry.size_bytes) return verification_document(entry, "mismatch", size, std::nullopt, false, false);
  auto digest = sha256_file(final_path);
  if (!digest.ok()) return err("Impossible de calculer le SHA-256 du modèle.");
  const bool verified = digest.value() == entry.sha256;
  return verification_document(entry, verified ? "verified" : "mismatch", size, digest.value(), true, verified);
}

// An unknown id fails in catalog_model, and a missing root fails with the refusal's detail.
Result<LocatedModel> locate_catalog_model(const ImageModelRequest& request) {
  TRY(auto entry, catalog_model(request.model_id));
  ModelsRoot root = resolve_models_root();
  if (const auto* refusal = std::get_if<ModelsRootError>(&root)) return err(refusal->detail);
  fs::path final_path = final_model_path(std::get<fs::path>(root), entry);
  return LocatedModel{std::move(entry), std::move(final_path)};
}

Result<Json> verify_model(const ImageModelRequest& request) {
  TRY(auto located, locate_catalog_model(request));
  return verification_receipt(located.entry, located.final_path);
}

// Deletion is offered only when the receipt shows a verified SHA-256; a mismatch or a missing file
// is refused.
Result<RemovalPreparation> prepare_removal(ImageModelLibraryState& state, const ModelLocator& locate) {
  TRY_VOID(reject_if_download_active(state));
  TRY(auto located, locate());
  TRY(auto receipt, verification_receipt(located.entry, located.final_path));
  if (receipt["sha256_verified"] != true)
    return err("Seul un modèle du catalogue vérifié peut être supprimé par Veltrano.");
  RemovalPreparation out;
  out.prompt.title = "Supprimer un modèle ComfyUI";
  out.prompt.message = "Local Torvane va supprimer le modèle vérifié suivant de la catégorie checkpoints :\n\n" +
                       located.entry.label + "\n" + located.entry.filename +
                       "\n\nLe SHA-256 sera revérifié juste avant la suppression. Aucun autre fichier ne sera touché.";
  out.prompt.confirm_label = "Supprimer le modèle";
  out.prompt.cancel_label = "Conserver";
  out.receipt = std::move(receipt);
  return out;
}

Result<Json> remove_verified_model(ImageModelLibraryState& state, const ModelLocator& locate) {
  // A download started while the dialog was open, or a file changed since,
  // refuses the deletion.
  TRY_VOID(reject_if_download_active(state));
  TRY(auto located, locate());
  TRY(auto receipt, verification_receipt(located.entry, located.final_path));
  if (receipt["sha256_verified"] != true) return err("Le modèle a changé depuis la confirmation ; suppression refusée.");
  // Only the final path is unlinked; the temporary file is left where it is, as the receipt's
  // partial_removed records.
  if (::unlink(located.final_path.c_str()) != 0) return err("Impossible de supprimer le modèle vérifié.");
  Json r = Json::object();
  r["schema_version"] = kRemovalSchema;
  r["model_id"] = located.entry.id;
  r["label"] = located.entry.label;
  r["status"] = "removed";
  r["filename"] = located.entry.filename;
  r["removed_at_ms"] = now_ms();
  r["sha256_verified_before_removal"] = true;
  r["partial_removed"] = false;
  r["other_files_removed"] = false;
  r["absolute_path_exposed"] = false;
  return r;
}

// Three steps on the blocking pool: preparation, dialog, deletion. The locator is copied into each
// task so each pass locates the file again.
Result<Json> remove_located_model(AppHandle& app, ImageModelLibraryState& state, const ModelLocator& locate) {
  auto prepared = run_blocking<Result<RemovalPreparation>>([&state, locate] { return prepare_removal(state, locate); });
  if (!prepared.ok()) return err("Préflight suppression IA Image interrompu : " + prepared.error());
  if (!prepared.value().ok()) return std::move(prepared.value()).take_error();
  const MessageDialog prompt = prepared.value().value().prompt;

  if (!app.has_main_window()) return err("Fenêtre native Veltrano indisponible.");
  auto answered = run_blocking<Result<bool>>([&app, prompt] { return app.run_message_dialog(prompt); });
  if (!answered.ok()) return err("Dialogue système Veltrano interrompu : " + answered.error());
  if (!answered.value().ok()) return err("Dialogue système Veltrano interrompu : " + answered.value().error());
  if (!answered.value().value())
    return err("image_model_removal_cancelled_by_user: suppression annulée dans la boîte de dialogue système");

  auto removed = run_blocking<Result<Json>>([&state, locate] { return remove_verified_model(state, locate); });
  if (!removed.ok()) return err("Suppression modèle IA Image interrompue : " + removed.error());
  // An inner deletion error is returned unchanged, without the prefix given to a pool failure.
  return std::move(removed).value();
}

Result<Json> remove_comfyui_catalog_model(AppHandle& app, ImageModelLibraryState& state,
                                          const ImageModelRequest& request) {
  // The request is copied into the locator, which runs once in each of the two passes.
  return remove_located_model(app, state, [request] { return locate_catalog_model(request); });
}

}  // namespace torvane::image_model_library
