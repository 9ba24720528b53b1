#pragma once
// ComfyUI's model folders seen from outside: a bounded, read-only listing of
// five categories, the verification of one installed catalogue model, and
// the confirmed removal of exactly that one verified file.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "image_model_library/catalog.hpp"
#include "image_model_library/install_plan.hpp"
#include "lib/app.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace torvane::image_model_library {

inline constexpr const char* kInventorySchema = "veltrano.comfyui_model_inventory.v1";
inline constexpr const char* kVerificationSchema = "veltrano.comfyui_model_verification.v1";
inline constexpr const char* kRemovalSchema = "veltrano.comfyui_model_removal.v1";
inline constexpr size_t kMaxInventoryItems = 512;
inline constexpr size_t kMaxInventoryDepth = 2;

struct InventoryItem {
  std::string category;
  std::string name;
  uint64_t size_bytes = 0;
  std::optional<std::string> catalog_model_id;
};

// Walks one folder (the category folder is depth 0), appending the model
// files found; sets `truncated` at a folder three levels down or at 512 items.
void collect_inventory_items(const std::filesystem::path& folder, const std::string& category,
                             const std::string& prefix, size_t depth, std::vector<InventoryItem>& items,
                             bool& truncated);

// The inventory document for a models root (or its refusal).
Json inventory_for(const ModelsRoot& root);
// The inventory of the configured ComfyUI.
Json inspect();

// ImageModelVerificationReceipt for an entry's final path.
Result<Json> verification_receipt(const PinnedCatalogEntry& entry, const std::filesystem::path& final_path);
Result<Json> verify_model(const ImageModelRequest& request);

// A catalogue entry and its final path under the models root.
struct LocatedModel {
  PinnedCatalogEntry entry;
  std::filesystem::path final_path;
};
using ModelLocator = std::function<Result<LocatedModel>()>;
// The request's entry and final path, or the catalogue's or the models
// root's refusal sentence.
Result<LocatedModel> locate_catalog_model(const ImageModelRequest& request);

struct RemovalPreparation {
  Json receipt;
  MessageDialog prompt;
};
Result<RemovalPreparation> prepare_removal(ImageModelLibraryState& state, const ModelLocator& locate);
Result<Json> remove_verified_model(ImageModelLibraryState& state, const ModelLocator& locate);

// The removal sequence: preparation, confirmation, deletion, each step on
// the blocking pool.
Result<Json> remove_located_model(AppHandle& app, ImageModelLibraryState& state, const ModelLocator& locate);
// The command: the same for a catalogue identifier.
Result<Json> remove_comfyui_catalog_model(AppHandle& app, ImageModelLibraryState& state,
                                          const ImageModelRequest& request);

}  // namespace torvane::image_model_library
