/*
 * Holds the pinned model catalogue and the workflow packs that depend on it. Both tables are built
 * once in function-local statics and returned by reference, so every lookup and every catalogue
 * document sees the same entries. Each entry's source page and download address are derived from
 * the hub origin and its repository, revision and file name. The public JSON forms copy every
 * field except the private download address. A separate helper judges whether a file name carries
 * an accepted model extension.
 */
#include "image_model_library/catalog.hpp"

#include "lib/text.hpp"

namespace torvane::image_model_library {

// The URL is assembled as origin, "/", repository, "/resolve/", revision, "/", file name, then
// "?download=true". Nothing is escaped, so callers pass values that are already valid path text.
std::string pinned_download_url(std::string_view repository, std::string_view revision, std::string_view filename) {
  std::string url(hub::kOrigin);
  url.append("/").append(repository).append("/resolve/").append(revision).append("/").append(filename);
  url.append("?download=true");
  return url;
}

namespace {

// The source page and download address are computed from repository, revision and file name, so
// they cannot disagree with those fields.
PinnedCatalogEntry entry(std::string id, std::string label, std::string family, std::string filename, uint64_t size,
                         std::string sha256, std::string license_id, std::string publisher, std::string repository,
                         std::string revision, uint8_t min_vram, uint8_t comfortable_vram) {
  PinnedCatalogEntry e;
  e.id = std::move(id);
  e.label = std::move(label);
  e.family = std::move(family);
  e.filename = std::move(filename);
  e.sha256 = std::move(sha256);
  e.license_id = std::move(license_id);
  e.publisher = std::move(publisher);
  e.repository = std::move(repository);
  e.revision = std::move(revision);
  e.source_page = std::string(hub::kOrigin) + "/" + e.repository;
  e.download_url = pinned_download_url(e.repository, e.revision, e.filename);
  e.size_bytes = size;
  e.minimum_vram_gb = min_vram;
  e.comfortable_vram_gb = comfortable_vram;
  return e;
}

}  // namespace

const std::vector<PinnedCatalogEntry>& catalog_entries() {
  // Built on the first call, with the thread-safe initialisation of a local static. The returned
  // reference stays valid for the whole process.
  static const std::vector<PinnedCatalogEntry> entries = {
      entry("sd15_starter", "Stable Diffusion 1.5 · démarrage", "stable_diffusion_1_5",
            "v1-5-pruned-emaonly.safetensors", 4265146304ULL,
            "6ce0161689b3853acaa03779ec93eafe75a02f4ced659bee03f50797806fa2fa", "creativeml-openrail-m",
            "Comfy Org archive", "Comfy-Org/stable-diffusion-v1-5-archive", "ce8e3e3657a9b767b33fc0171ff91fb04aed1b2f",
            4, 8),
      entry("sdxl_base", "Stable Diffusion XL · base 1.0", "stable_diffusion_xl", "sd_xl_base_1.0.safetensors",
            6938078334ULL, "31e35c80fc4829d14f90153f4c74cd59c90b779f6afe05a74cd6120b893f7e5b", "openrail++",
            "Stability AI", "stabilityai/stable-diffusion-xl-base-1.0", "462165984030d82259a11f4367a4eed129e94a7b", 8,
            12),
  };
  return entries;
}

const std::vector<ImageWorkflowPack>& workflow_packs() {
  // Positional fields: id, label, summary, required model id, width, height, steps, cfg, seed,
  // core-nodes-only, cloud-required. Each required model id matches an entry id above.
  static const std::vector<ImageWorkflowPack> packs = {
      {"starter_sd15_512", "Premier rendu SD 1.5 · 512",
       "Un graphe txt2img Core léger pour vérifier rapidement une installation locale.", "sd15_starter", 512, 512, 20,
       7.0, 4242424242ULL, true, false},
      {"quality_sdxl_1024", "Premier rendu SDXL · 1024",
       "Un graphe txt2img Core plus exigeant pour exploiter un GPU disposant de davantage de VRAM.", "sdxl_base", 1024,
       1024, 25, 7.0, 4242424242ULL, true, false},
  };
  return packs;
}

Result<PinnedCatalogEntry> catalog_model(std::string_view model_id) {
  // The identifier is trimmed first, so " sdxl_base " finds sdxl_base. The match after trimming is
  // exact, and the entry is returned by value.
  const std::string wanted = trim(model_id);
  for (const auto& e : catalog_entries())
    if (e.id == wanted) return e;
  return err(kNotInCatalog);
}

// download_url is deliberately never written; category and the estimate flag are fixed values.
Json public_catalog_model(const PinnedCatalogEntry& e) {
  Json j = Json::object();
  j["id"] = e.id;
  j["label"] = e.label;
  j["family"] = e.family;
  j["category"] = kCheckpointsCategory;
  j["filename"] = e.filename;
  j["size_bytes"] = e.size_bytes;
  j["sha256"] = e.sha256;
  j["license_id"] = e.license_id;
  j["publisher"] = e.publisher;
  j["repository"] = e.repository;
  j["revision"] = e.revision;
  j["source_page"] = e.source_page;
  j["minimum_vram_gb"] = static_cast<uint64_t>(e.minimum_vram_gb);
  j["comfortable_vram_gb"] = static_cast<uint64_t>(e.comfortable_vram_gb);
  j["vram_guidance_is_estimate"] = true;
  return j;
}

Json workflow_pack_json(const ImageWorkflowPack& p) {
  Json j = Json::object();
  j["id"] = p.id;
  j["label"] = p.label;
  j["summary"] = p.summary;
  j["required_model_id"] = p.required_model_id;
  j["width"] = static_cast<uint64_t>(p.width);
  j["height"] = static_cast<uint64_t>(p.height);
  j["steps"] = static_cast<uint64_t>(p.steps);
  j["cfg"] = p.cfg;
  j["seed"] = p.seed;
  j["core_nodes_only"] = p.core_nodes_only;
  j["cloud_required"] = p.cloud_required;
  return j;
}

// Built entirely from the static tables and constants, so repeated calls give equal documents.
Json catalog() {
  Json doc = Json::object();
  doc["schema_version"] = kCatalogSchema;
  doc["catalog_version"] = kCatalogVersion;
  Json models = Json::array();
  for (const auto& e : catalog_entries()) models.push_back(public_catalog_model(e));
  doc["models"] = std::move(models);
  Json packs = Json::array();
  for (const auto& p : workflow_packs()) packs.push_back(workflow_pack_json(p));
  doc["workflow_packs"] = std::move(packs);
  Json boundaries = Json::object();
  boundaries["user_supplied_url_allowed"] = false;
  boundaries["user_supplied_path_allowed"] = false;
  boundaries["pinned_revisions"] = true;
  boundaries["exact_size_and_sha256_required"] = true;
  boundaries["atomic_install"] = true;
  boundaries["cloud_api_used"] = false;
  doc["boundaries"] = std::move(boundaries);
  return doc;
}

// The extension is the text after the last dot. For example, "m.SafeTensors" passes after ASCII
// lowering, and "a.tar.bin" passes on "bin".
bool allowed_model_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  // No dot, or a hidden name whose only dot is the leading one: no extension.
  if (dot == std::string::npos || dot == 0) return false;
  const std::string ext = name.substr(dot + 1);
  // "model." yields an empty extension and is refused. Invalid UTF-8 is refused before any
  // lowering.
  if (ext.empty() || !is_valid_utf8(ext)) return false;
  const std::string lower = ascii_lower(ext);
  return lower == "safetensors" || lower == "ckpt" || lower == "pt" || lower == "pth" || lower == "bin";
}

}  // namespace torvane::image_model_library
