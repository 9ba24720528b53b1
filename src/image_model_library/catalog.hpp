#pragma once
// The pinned catalogue: the two checkpoints the application may install, the
// two workflow packs tied to them, and the public catalogue document.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace torvane::image_model_library {

inline constexpr const char* kCatalogVersion = "2026-08-08.1";
inline constexpr const char* kCatalogSchema = "veltrano.comfyui_model_catalog.v1";
inline constexpr const char* kCheckpointsCategory = "checkpoints";
inline constexpr const char* kNotInCatalog = "Modèle IA Image absent du catalogue épinglé.";

// The public model hub. The catalogue builds its pages and pinned addresses
// from these, and the trusted-source rule of the download accepts exactly
// these hosts, so the two cannot drift apart.
namespace hub {
inline constexpr std::string_view kDomain = "huggingface.co";
inline constexpr std::string_view kOrigin = "https://huggingface.co";
// The hub's short domain, its large-file CDN host there, and its content
// storage domain (whose sub-domains serve the files).
inline constexpr std::string_view kShortDomain = "hf.co";
inline constexpr std::string_view kShortCdnHost = "cdn-lfs.hf.co";
inline constexpr std::string_view kStorageDomain = "xethub.hf.co";
}  // namespace hub

struct PinnedCatalogEntry {
  std::string id;
  std::string label;
  std::string family;
  std::string filename;
  std::string sha256;
  std::string license_id;
  std::string publisher;
  std::string repository;
  std::string revision;
  std::string source_page;
  std::string download_url;  // private: never in a document
  uint64_t size_bytes = 0;
  uint8_t minimum_vram_gb = 0;
  uint8_t comfortable_vram_gb = 0;
};

struct ImageWorkflowPack {
  std::string id;
  std::string label;
  std::string summary;
  std::string required_model_id;
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t steps = 0;
  double cfg = 0;
  uint64_t seed = 0;
  bool core_nodes_only = true;
  bool cloud_required = false;
};

// The fixed entries, in catalogue order (sd15_starter, sdxl_base).
const std::vector<PinnedCatalogEntry>& catalog_entries();
// The fixed packs, in order (starter_sd15_512, quality_sdxl_1024).
const std::vector<ImageWorkflowPack>& workflow_packs();

// "https://huggingface.co/{repository}/resolve/{revision}/{filename}?download=true"
std::string pinned_download_url(std::string_view repository, std::string_view revision, std::string_view filename);

// The entry of an identifier after trimming Unicode white space; exact,
// case-sensitive match, else kNotInCatalog.
Result<PinnedCatalogEntry> catalog_model(std::string_view model_id);

// ImageCatalogModel: every field but the download address, with the category
// and vram_guidance_is_estimate.
Json public_catalog_model(const PinnedCatalogEntry& entry);
Json workflow_pack_json(const ImageWorkflowPack& pack);
// The catalogue document, the same on every call.
Json catalog();

// Whether a file name carries a model extension (safetensors, ckpt, pt, pth,
// bin; ASCII case ignored). The name's bytes are taken as stored on disk.
bool allowed_model_extension(const std::filesystem::path& path);

}  // namespace torvane::image_model_library
