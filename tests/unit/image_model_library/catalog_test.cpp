// The pinned catalogue: exact data, the public document, the lookup and the
// model-extension rule.
#include <gtest/gtest.h>

#include "image_model_library/catalog.hpp"
#include "image_model_library/download_client.hpp"
#include "support.hpp"

namespace torvane::image_model_library {
namespace {

// Every field of both pinned entries is compared exactly, so any change to the catalogue must
// update this test.
TEST(Catalog, EntriesHoldThePinnedDataExactly) {
  const auto& e = catalog_entries();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].id, "sd15_starter");
  EXPECT_EQ(e[0].label, "Stable Diffusion 1.5 · démarrage");
  EXPECT_EQ(e[0].family, "stable_diffusion_1_5");
  EXPECT_EQ(e[0].filename, "v1-5-pruned-emaonly.safetensors");
  EXPECT_EQ(e[0].size_bytes, 4265146304ULL);
  EXPECT_EQ(e[0].sha256, "6ce0161689b3853acaa03779ec93eafe75a02f4ced659bee03f50797806fa2fa");
  EXPECT_EQ(e[0].license_id, "creativeml-openrail-m");
  EXPECT_EQ(e[0].publisher, "Comfy Org archive");
  EXPECT_EQ(e[0].repository, "Comfy-Org/stable-diffusion-v1-5-archive");
  EXPECT_EQ(e[0].revision, "ce8e3e3657a9b767b33fc0171ff91fb04aed1b2f");
  EXPECT_EQ(e[0].source_page, "https://huggingface.co/Comfy-Org/stable-diffusion-v1-5-archive");
  // The download address is built from the source page, then /resolve/, the revision, the
  // filename, and ?download=true.
  EXPECT_EQ(e[0].download_url,
            "https://huggingface.co/Comfy-Org/stable-diffusion-v1-5-archive/resolve/"
            "ce8e3e3657a9b767b33fc0171ff91fb04aed1b2f/v1-5-pruned-emaonly.safetensors?download=true");
  EXPECT_EQ(e[0].minimum_vram_gb, 4);
  EXPECT_EQ(e[0].comfortable_vram_gb, 8);

  EXPECT_EQ(e[1].id, "sdxl_base");
  EXPECT_EQ(e[1].label, "Stable Diffusion XL · base 1.0");
  EXPECT_EQ(e[1].family, "stable_diffusion_xl");
  EXPECT_EQ(e[1].filename, "sd_xl_base_1.0.safetensors");
  EXPECT_EQ(e[1].size_bytes, 6938078334ULL);
  EXPECT_EQ(e[1].sha256, "31e35c80fc4829d14f90153f4c74cd59c90b779f6afe05a74cd6120b893f7e5b");
  EXPECT_EQ(e[1].license_id, "openrail++");
  EXPECT_EQ(e[1].publisher, "Stability AI");
  EXPECT_EQ(e[1].repository, "stabilityai/stable-diffusion-xl-base-1.0");
  EXPECT_EQ(e[1].revision, "462165984030d82259a11f4367a4eed129e94a7b");
  EXPECT_EQ(e[1].source_page, "https://huggingface.co/stabilityai/stable-diffusion-xl-base-1.0");
  EXPECT_EQ(e[1].download_url,
            "https://huggingface.co/stabilityai/stable-diffusion-xl-base-1.0/resolve/"
            "462165984030d82259a11f4367a4eed129e94a7b/sd_xl_base_1.0.safetensors?download=true");
  EXPECT_EQ(e[1].minimum_vram_gb, 8);
  EXPECT_EQ(e[1].comfortable_vram_gb, 12);
}

// Each pinned address must parse and be accepted by trusted_download_url, the same check downloads
// go through.
TEST(Catalog, EveryPinnedAddressPassesTheTrustedSourceRule) {
  for (const auto& e : catalog_entries()) {
    SCOPED_TRACE(e.id);
    auto parsed = parse_download_url(e.download_url);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_TRUE(trusted_download_url(*parsed));
  }
}

TEST(Catalog, DocumentIsStableOrderedAndCarriesNoDownloadAddress) {
  // Two writes of the document are byte-identical, so its output does not vary from call to call.
  const std::string text = write_json(catalog());
  EXPECT_EQ(text, write_json(catalog()));
  // The public document omits download addresses; only the source page and revision are exposed.
  EXPECT_EQ(text.find("resolve"), std::string::npos);
  EXPECT_EQ(text.find("download=true"), std::string::npos);
  // cfg keeps its decimal point as 7.0. The seed 4242424242 is above 2^31, so it must be written
  // as a full unsigned number.
  EXPECT_NE(text.find("\"cfg\":7.0,\"seed\":4242424242"), std::string::npos) << text;
  // 6938078334 is above 2^32 (4294967296), so sizes must keep 64-bit integers and not be written
  // as floating point.
  EXPECT_NE(text.find("\"size_bytes\":4265146304,"), std::string::npos);
  EXPECT_NE(text.find("\"size_bytes\":6938078334,"), std::string::npos);

  const Json doc = catalog();
  std::vector<std::string> keys;
  // Top-level keys are checked in order, which pins the document layout.
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "catalog_version", "models", "workflow_packs",
                                            "boundaries"}));
  EXPECT_EQ(doc["schema_version"], "veltrano.comfyui_model_catalog.v1");
  EXPECT_EQ(doc["catalog_version"], "2026-08-08.1");
  ASSERT_EQ(doc["models"].size(), 2u);
  EXPECT_EQ(doc["models"][0]["id"], "sd15_starter");
  EXPECT_EQ(doc["models"][1]["id"], "sdxl_base");
  std::vector<std::string> model_keys;
  for (auto it = doc["models"][0].begin(); it != doc["models"][0].end(); ++it) model_keys.push_back(it.key());
  // Every model carries the category and the VRAM estimate flag in addition to the entry fields.
  EXPECT_EQ(model_keys, (std::vector<std::string>{"id", "label", "family", "category", "filename", "size_bytes",
                                                  "sha256", "license_id", "publisher", "repository", "revision",
                                                  "source_page", "minimum_vram_gb", "comfortable_vram_gb",
                                                  "vram_guidance_is_estimate"}));
  EXPECT_EQ(doc["models"][0]["category"], "checkpoints");
  EXPECT_EQ(doc["models"][0]["vram_guidance_is_estimate"], true);

  ASSERT_EQ(doc["workflow_packs"].size(), 2u);
  const Json& starter = doc["workflow_packs"][0];
  // Each pack names its required model by catalogue id and fixes size, steps, cfg and seed.
  EXPECT_EQ(write_json(starter),
            "{\"id\":\"starter_sd15_512\",\"label\":\"Premier rendu SD 1.5 · 512\",\"summary\":\"Un graphe txt2img "
            "Core léger pour vérifier rapidement une installation locale.\",\"required_model_id\":\"sd15_starter\","
            "\"width\":512,\"height\":512,\"steps\":20,\"cfg\":7.0,\"seed\":4242424242,\"core_nodes_only\":true,"
            "\"cloud_required\":false}");
  const Json& quality = doc["workflow_packs"][1];
  EXPECT_EQ(write_json(quality),
            "{\"id\":\"quality_sdxl_1024\",\"label\":\"Premier rendu SDXL · 1024\",\"summary\":\"Un graphe txt2img "
            "Core plus exigeant pour exploiter un GPU disposant de davantage de VRAM.\",\"required_model_id\":"
            "\"sdxl_base\",\"width\":1024,\"height\":1024,\"steps\":25,\"cfg\":7.0,\"seed\":4242424242,"
            "\"core_nodes_only\":true,\"cloud_required\":false}");
  // The boundary flags are checked as one compact string, so their order and values are both
  // fixed.
  EXPECT_EQ(write_json(doc["boundaries"]),
            "{\"user_supplied_url_allowed\":false,\"user_supplied_path_allowed\":false,\"pinned_revisions\":true,"
            "\"exact_size_and_sha256_required\":true,\"atomic_install\":true,\"cloud_api_used\":false}");
}

TEST(Catalog, LookupTrimsUnicodeWhiteSpaceThenMatchesExactly) {
  struct Case {
    std::string id;
    std::optional<std::string> found;
  };
  // Lookup trims white space at both ends, including Unicode spaces, then needs a case-sensitive
  // exact id. A zero-width space, an inner space, a prefix or an empty id all miss.
  const std::vector<Case> cases = {
      {"sd15_starter", "sd15_starter"},
      {"  sd15_starter\t", "sd15_starter"},
      {"\u00a0sdxl_base\u3000", "sdxl_base"},  // no-break and ideographic spaces
      {"\nsdxl_base\r\n", "sdxl_base"},
      {"SD15_STARTER", std::nullopt},
      {"sd15", std::nullopt},
      {"", std::nullopt},
      {"sd15_starter\u200b", std::nullopt},  // zero-width space is not white space
      {"sd15_starter x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto r = catalog_model(c.id);
    if (c.found) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->id, *c.found);
    } else {
      // Every miss returns the same message, whatever the reason.
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "Modèle IA Image absent du catalogue épinglé.");
    }
  }
}

TEST(Catalog, ModelExtensionRule) {
  // Only the text after the last dot counts, compared case-insensitively against safetensors,
  // ckpt, pt, pth and bin. A trailing dot, trailing space, .part suffix or raw bytes are refused.
  // A name that is only a dot and an extension has none.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"model.safetensors", true},  {"model.SafeTensors", true}, {"model.CKPT", true},
      {"model.pt", true},           {"model.pth", true},         {"model.bin", true},
      {"a.b.ckpt", true},           {"model.gguf", false},       {"model", false},
      {"model.", false},            {".safetensors", false},     {".hidden.ckpt", true},
      {"model.safetensors ", false}, {"model.txt", false},       {"model.veltrano.part", false},
      {std::string("model.\xff\xfe"), false},
  };
  for (const auto& [name, allowed] : cases) {
    SCOPED_TRACE(name);
    // The rule takes full paths, so each name is joined under a checkpoints folder.
    EXPECT_EQ(allowed_model_extension(std::filesystem::path("/models/checkpoints") / name), allowed);
  }
}

}  // namespace
}  // namespace torvane::image_model_library
