// Workflow packs written as ComfyUI editor graphs into the Downloads folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "image_model_library/workflow_pack.hpp"
#include "lib/app_paths.hpp"
#include "support.hpp"

namespace torvane::image_model_library {
namespace {

using test::EnvGuard;
using test::read_text;
using test::write_file;
namespace fs = std::filesystem;

const ImageWorkflowPack& pack(const std::string& id) {
  for (const auto& p : workflow_packs())
    if (p.id == id) return p;
  throw std::logic_error("no pack " + id);
}

// Every object's keys, at every depth, in byte order.
void expect_sorted_keys(const Json& v, const std::string& where) {
  if (v.is_object()) {
    std::string previous;
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) {
        EXPECT_LT(previous, it.key()) << where;
      }
      previous = it.key();
      first = false;
      expect_sorted_keys(it.value(), where + "/" + it.key());
    }
  } else if (v.is_array()) {
    for (size_t i = 0; i < v.size(); ++i) expect_sorted_keys(v[i], where + "/" + std::to_string(i));
  }
}

TEST(WorkflowDocument, StarterGraphIsExact) {
  const Json doc = workflow_document(pack("starter_sd15_512"), catalog_entries()[0]);
  expect_sorted_keys(doc, "");
  std::vector<std::string> top;
  for (auto it = doc.begin(); it != doc.end(); ++it) top.push_back(it.key());
  EXPECT_EQ(top, (std::vector<std::string>{"config", "extra", "groups", "last_link_id", "last_node_id", "links",
                                           "nodes", "version"}));
  EXPECT_EQ(write_json(doc["links"]),
            "[[1,1,0,5,0,\"MODEL\"],[2,1,1,2,0,\"CLIP\"],[3,1,1,3,0,\"CLIP\"],[4,2,0,5,1,\"CONDITIONING\"],"
            "[5,3,0,5,2,\"CONDITIONING\"],[6,4,0,5,3,\"LATENT\"],[7,5,0,6,0,\"LATENT\"],[8,1,2,6,1,\"VAE\"],"
            "[9,6,0,7,0,\"IMAGE\"]]");
  ASSERT_EQ(doc["nodes"].size(), 7u);
  EXPECT_EQ(write_json(doc["nodes"][0]),
            "{\"flags\":{},\"id\":1,\"inputs\":[],\"mode\":0,\"order\":0,\"outputs\":[{\"links\":[1],\"name\":\"MODEL\","
            "\"slot_index\":0,\"type\":\"MODEL\"},{\"links\":[2,3],\"name\":\"CLIP\",\"slot_index\":1,\"type\":\"CLIP\"},"
            "{\"links\":[8],\"name\":\"VAE\",\"slot_index\":2,\"type\":\"VAE\"}],\"pos\":[20,250],\"properties\":"
            "{\"Node name for S&R\":\"CheckpointLoaderSimple\"},\"size\":[315,98],\"type\":\"CheckpointLoaderSimple\","
            "\"widgets_values\":[\"v1-5-pruned-emaonly.safetensors\"]}");
  EXPECT_EQ(write_json(doc["nodes"][1]["widgets_values"]),
            "[\"studio photograph of a small red robot beside a green plant, neutral background, soft light\"]");
  EXPECT_EQ(write_json(doc["nodes"][2]["widgets_values"]), "[\"text, watermark, logo, low quality, blurry\"]");
  EXPECT_EQ(write_json(doc["nodes"][3]["widgets_values"]), "[512,512,1]");
  EXPECT_EQ(write_json(doc["nodes"][4]),
            "{\"flags\":{},\"id\":5,\"inputs\":[{\"link\":1,\"name\":\"model\",\"type\":\"MODEL\"},{\"link\":4,\"name\":"
            "\"positive\",\"type\":\"CONDITIONING\"},{\"link\":5,\"name\":\"negative\",\"type\":\"CONDITIONING\"},"
            "{\"link\":6,\"name\":\"latent_image\",\"type\":\"LATENT\"}],\"mode\":0,\"order\":4,\"outputs\":[{\"links\":"
            "[7],\"name\":\"LATENT\",\"slot_index\":0,\"type\":\"LATENT\"}],\"pos\":[860,240],\"properties\":{\"Node name "
            "for S&R\":\"KSampler\"},\"size\":[315,262],\"type\":\"KSampler\",\"widgets_values\":[4242424242,\"fixed\","
            "20,7.0,\"euler\",\"normal\",1.0]}");
  EXPECT_EQ(write_json(doc["nodes"][5]["inputs"]),
            "[{\"link\":7,\"name\":\"samples\",\"type\":\"LATENT\"},{\"link\":8,\"name\":\"vae\",\"type\":\"VAE\"}]");
  EXPECT_EQ(write_json(doc["nodes"][6]),
            "{\"flags\":{},\"id\":7,\"inputs\":[{\"link\":9,\"name\":\"images\",\"type\":\"IMAGE\"}],\"mode\":0,"
            "\"order\":6,\"outputs\":[],\"pos\":[1490,220],\"properties\":{\"Node name for S&R\":\"PreviewImage\"},"
            "\"size\":[350,300],\"type\":\"PreviewImage\",\"widgets_values\":[]}");
  EXPECT_EQ(write_json(doc["extra"]),
            "{\"ds\":{\"offset\":[40,40],\"scale\":0.8},\"veltrano\":{\"catalog_version\":\"2026-08-08.1\","
            "\"cloud_required\":false,\"core_nodes_only\":true,\"pack_id\":\"starter_sd15_512\","
            "\"personal_data_included\":false,\"required_model_filename\":\"v1-5-pruned-emaonly.safetensors\","
            "\"required_model_id\":\"sd15_starter\",\"required_model_sha256\":"
            "\"6ce0161689b3853acaa03779ec93eafe75a02f4ced659bee03f50797806fa2fa\",\"schema\":"
            "\"veltrano.comfyui_workflow_pack.v1\"}}");
  EXPECT_EQ(write_json(doc["version"]), "0.4");
  EXPECT_EQ(doc["last_node_id"], 7u);
  EXPECT_EQ(doc["last_link_id"], 9u);

  const Json quality = workflow_document(pack("quality_sdxl_1024"), catalog_entries()[1]);
  EXPECT_EQ(write_json(quality["nodes"][0]["widgets_values"]), "[\"sd_xl_base_1.0.safetensors\"]");
  EXPECT_EQ(write_json(quality["nodes"][3]["widgets_values"]), "[1024,1024,1]");
  EXPECT_EQ(write_json(quality["nodes"][4]["widgets_values"]), "[4242424242,\"fixed\",25,7.0,\"euler\",\"normal\",1.0]");
}

TEST(WorkflowDocument, FileLayout) {
  const std::string text = serialize_workflow(workflow_document(pack("starter_sd15_512"), catalog_entries()[0]));
  EXPECT_EQ(text.substr(0, 18), "{\n  \"config\": {},\n");
  EXPECT_EQ(text.back(), '}');
  EXPECT_NE(text.find("\n  \"groups\": [],\n"), std::string::npos);
  EXPECT_NE(text.find("\n  \"version\": 0.4\n}"), std::string::npos);
  EXPECT_NE(text.find("\"scale\": 0.8"), std::string::npos);
  EXPECT_NE(text.find("\n        7.0,\n"), std::string::npos);
  EXPECT_NE(text.find("\n        1.0\n"), std::string::npos);
  EXPECT_NE(text.find("\n        4242424242,\n"), std::string::npos);
  EXPECT_NE(text.substr(0, 3), "\xef\xbb\xbf");
  // The text reads back as the same graph.
  EXPECT_EQ(parse_json(text).value(), workflow_document(pack("starter_sd15_512"), catalog_entries()[0]));
}

TEST(WorkflowExport, WritesANewFileWithItsDigest) {
  testkit::TempDir downloads;
  auto a = export_workflow(downloads.path(), {" starter_sd15_512\t"});
  ASSERT_TRUE(a.ok()) << a.error();
  const Json& r = a.value();
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "pack_id", "label", "filename", "destination",
                                            "bytes_written", "content_sha256", "required_model_id",
                                            "required_model_filename", "core_nodes_only", "model_download_started",
                                            "workflow_executed", "personal_data_included", "absolute_path_exposed"}));
  const std::string name = r["filename"];
  EXPECT_EQ(name.rfind("veltrano-starter_sd15_512-", 0), 0u);
  EXPECT_EQ(name.substr(name.size() - 5), ".json");
  const fs::path file = downloads.path() / "Veltrano" / "ComfyUI-Workflows" / name;
  const std::string bytes = read_text(file);
  EXPECT_EQ(r["content_sha256"], sha256_hex(bytes));
  EXPECT_EQ(r["bytes_written"], bytes.size());
  EXPECT_EQ(r["destination"], "downloads/Veltrano/ComfyUI-Workflows");
  EXPECT_EQ(r["required_model_id"], "sd15_starter");
  EXPECT_EQ(r["model_download_started"], false);
  EXPECT_EQ(r["workflow_executed"], false);
  // Only the file itself is left in the folder.
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(file.parent_path())) entries += e.exists() ? 1 : 0;
  EXPECT_EQ(entries, 1u);

  // Again, the folder already there: a second file with the same content.
  const uint64_t stamp = std::stoull(name.substr(26, name.size() - 31));
  auto b = export_workflow(downloads.path(), {"starter_sd15_512"}, stamp + 1);
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(b.value()["filename"], "veltrano-starter_sd15_512-" + std::to_string(stamp + 1) + ".json");
  EXPECT_EQ(b.value()["content_sha256"], r["content_sha256"]);
  EXPECT_EQ(b.value()["bytes_written"], r["bytes_written"]);
}

TEST(WorkflowExport, UnknownPacks) {
  testkit::TempDir downloads;
  for (const std::string id : {"Starter_sd15_512", "", "starter", "quality_sdxl_1024x"}) {
    SCOPED_TRACE(id);
    auto r = export_workflow(downloads.path(), {id});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Pack de workflow IA Image inconnu.");
  }
  EXPECT_FALSE(fs::exists(downloads.path() / "Veltrano"));
}

TEST(WorkflowExport, NeverWritesThroughOrOverWhatIsThere) {
  testkit::TempDir downloads;
  const fs::path folder = downloads.path() / "Veltrano" / "ComfyUI-Workflows";
  fs::create_directories(folder);
  const fs::path victim = downloads.path() / "victim";
  const fs::path temporary = folder / ".veltrano-quality_sdxl_1024-42.json.tmp";
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::string error;  // empty: exported
  };
  const std::vector<Case> cases = {
      {"a file under the final name", [&] { write_file(folder / "veltrano-quality_sdxl_1024-42.json", "mine"); },
       "Un workflow portant ce nom existe déjà."},
      {"a dangling link under the final name",
       [&] { fs::create_symlink(victim, folder / "veltrano-quality_sdxl_1024-42.json"); },
       "Un workflow portant ce nom existe déjà."},
      // What an export killed midway leaves: removed, never written through.
      {"a link under the temporary name", [&] { fs::create_symlink(victim, temporary); }, ""},
      {"a file under the temporary name", [&] { write_file(temporary, "{\"half\": "); }, ""},
      {"a folder under the temporary name", [&] { fs::create_directory(temporary); },
       "Impossible d'écrire le workflow temporaire."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : fs::directory_iterator(folder)) fs::remove_all(e.path());
    c.plant();
    auto r = export_workflow(downloads.path(), {"quality_sdxl_1024"}, 42);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      const auto& p = pack("quality_sdxl_1024");
      EXPECT_EQ(read_text(folder / "veltrano-quality_sdxl_1024-42.json"),
                serialize_workflow(workflow_document(p, *catalog_model(p.required_model_id))));
      EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_FALSE(fs::exists(victim));
  }
  // A folder planted under the temporary name is left as it was.
  EXPECT_TRUE(fs::is_directory(temporary));
}

TEST(WorkflowExport, ExportFolderThatCannotBeCreated) {
  testkit::TempDir downloads;
  write_file(downloads.path() / "Veltrano", "a file, not a folder");
  auto r = export_workflow(downloads.path(), {"starter_sd15_512"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Impossible de créer le dossier d'export Veltrano.");
}

TEST(WorkflowCommand, ExportsIntoTheDownloadsFolderOfTheHome) {
  testkit::TempDir home;
  EnvGuard env;
  env.set("HOME", home.path().string());
  env.set("XDG_CONFIG_HOME", std::nullopt);
  testkit::FakeApp app;
  const Json request = Json::parse(R"({"request":{"pack_id":"starter_sd15_512"}})");

  auto none = app.call("export_comfyui_workflow_pack", request);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "Dossier Téléchargements indisponible.");

  write_file(home.path() / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
  auto r = app.call("export_comfyui_workflow_pack", request);
  ASSERT_TRUE(r.ok()) << r.error();
  const fs::path file = home.path() / "Téléchargements" / "Veltrano" / "ComfyUI-Workflows" / r.value()["filename"].get<std::string>();
  EXPECT_EQ(r.value()["content_sha256"], sha256_hex(read_text(file)));
  EXPECT_EQ(write_json(r.value()).find(home.path().string()), std::string::npos);

  auto unknown = app.call("export_comfyui_workflow_pack", Json::parse(R"({"request":{}})"));
  EXPECT_EQ(unknown.error(), "Pack de workflow IA Image inconnu.");
  auto wrong_type = app.call("export_comfyui_workflow_pack", Json::parse(R"({"request":{"pack_id":5}})"));
  ASSERT_FALSE(wrong_type.ok());
  EXPECT_NE(wrong_type.error().find("invalid args `request`"), std::string::npos) << wrong_type.error();
}

}  // namespace
}  // namespace torvane::image_model_library
