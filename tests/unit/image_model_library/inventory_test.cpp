// The bounded inventory of ComfyUI's model folders, the verification receipt
// and the confirmed removal of one verified catalogue file.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "image_model_library/model_download.hpp"
#include "image_model_library/model_inventory.hpp"
#include "support.hpp"

namespace torvane::image_model_library {
namespace {

using test::ComfyConfig;
using test::plenty_of_space;
using test::small_entry;
using test::sparse_file;
using test::write_file;
namespace fs = std::filesystem;

// Builds "category:name" labels in the order the inventory lists its items, so a whole listing can
// be compared at once.
std::vector<std::string> item_names(const Json& inventory) {
  std::vector<std::string> out;
  for (const auto& item : inventory["items"]) out.push_back(item["category"].get<std::string>() + ":" + item["name"].get<std::string>());
  return out;
}

TEST(Inventory, UnresolvedRootGivesTheRefusalWithFiveEmptyCategoriesInScanOrder) {
  // With an unresolved root, the categories come in a fixed scan order (checkpoints, loras, vae,
  // controlnet, upscale_models), not in the sorted order of a ready inventory. Every catalogue
  // model is "unknown". The bounds 512 and 2 appear in the boundaries member.
  const Json inv = inventory_for(ModelsRootError{"config_not_found", "Configuration ComfyUI Desktop non détectée",
                                                 "Installez puis lancez ComfyUI Desktop une première fois avant de gérer ses modèles."});
  EXPECT_EQ(write_json(inv),
            "{\"schema_version\":\"veltrano.comfyui_model_inventory.v1\",\"catalog_version\":\"2026-08-08.1\","
            "\"status\":\"config_not_found\",\"headline\":\"Configuration ComfyUI Desktop non détectée\","
            "\"summary\":\"Installez puis lancez ComfyUI Desktop une première fois avant de gérer ses modèles.\","
            "\"store\":{\"source\":\"comfyui_desktop_config\",\"detected\":false,\"platform_supported\":true,"
            "\"absolute_path_exposed\":false},\"categories\":[{\"id\":\"checkpoints\",\"count\":0,\"total_size_bytes\":0},"
            "{\"id\":\"loras\",\"count\":0,\"total_size_bytes\":0},{\"id\":\"vae\",\"count\":0,\"total_size_bytes\":0},"
            "{\"id\":\"controlnet\",\"count\":0,\"total_size_bytes\":0},{\"id\":\"upscale_models\",\"count\":0,"
            "\"total_size_bytes\":0}],\"items\":[],\"catalog_models\":[{\"model_id\":\"sd15_starter\",\"status\":"
            "\"unknown\",\"detected_by_filename\":false,\"size_matches\":false,\"sha256_verified\":false},"
            "{\"model_id\":\"sdxl_base\",\"status\":\"unknown\",\"detected_by_filename\":false,\"size_matches\":false,"
            "\"sha256_verified\":false}],\"truncated\":false,\"boundaries\":{\"model_directories_only\":true,"
            "\"symlinks_followed\":false,\"personal_images_read\":false,\"workflows_read\":false,"
            "\"file_contents_read\":false,\"absolute_paths_exposed\":false,\"max_items\":512,\"max_depth\":2}}");
}

TEST(Inventory, EmptyRootCountsAndThePluralRule) {
  ComfyConfig config;
  const Json none = inspect();
  EXPECT_EQ(none["status"], "ready");
  EXPECT_EQ(none["headline"], "Bibliothèque ComfyUI détectée");
  // Zero takes the singular form, like one. Only two or more switch to "fichiers … inventoriés".
  EXPECT_EQ(none["summary"], "0 fichier de modèle inventorié dans cinq catégories bornées.");
  std::vector<std::string> ids;
  for (const auto& c : none["categories"]) ids.push_back(c["id"]);
  // A ready inventory lists the five categories sorted by id.
  EXPECT_EQ(ids, (std::vector<std::string>{"checkpoints", "controlnet", "loras", "upscale_models", "vae"}));
  EXPECT_EQ(none["catalog_models"][0]["status"], "not_detected");
  EXPECT_EQ(none["catalog_models"][1]["status"], "not_detected");
  EXPECT_EQ(none["store"]["detected"], true);

  write_file(config.models_root() / "vae" / "one.pt", "1");
  EXPECT_EQ(inspect()["summary"], "1 fichier de modèle inventorié dans cinq catégories bornées.");
  write_file(config.models_root() / "loras" / "two.bin", "22");
  const Json two = inspect();
  EXPECT_EQ(two["summary"], "2 fichiers de modèle inventoriés dans cinq catégories bornées.");
  // Each category counts its files and sums their sizes: "22" gives loras a total of 2 bytes and
  // "1" gives vae 1.
  EXPECT_EQ(write_json(two["categories"]),
            "[{\"id\":\"checkpoints\",\"count\":0,\"total_size_bytes\":0},{\"id\":\"controlnet\",\"count\":0,"
            "\"total_size_bytes\":0},{\"id\":\"loras\",\"count\":1,\"total_size_bytes\":2},{\"id\":\"upscale_models\","
            "\"count\":0,\"total_size_bytes\":0},{\"id\":\"vae\",\"count\":1,\"total_size_bytes\":1}]");
  // loras sorts before vae, so its file is the first item. A name outside the catalogue gets a
  // null catalog_model_id.
  EXPECT_EQ(write_json(two["items"][0]),
            "{\"category\":\"loras\",\"name\":\"two.bin\",\"size_bytes\":2,\"catalog_model_id\":null,\"hash_verified\":false}");
}

// Extensions are matched case-insensitively; .txt and .gguf are not model files. A leading blank
// is trimmed. Names with a backslash or a control character are left out, and so is any name over
// 160 bytes. Links, a category that is a link, the hidden partial file and a FIFO are skipped.
TEST(Inventory, WhatIsListedAndHow) {
  ComfyConfig config;
  const fs::path m = config.models_root();
  write_file(m / "vae" / "B.ckpt", "b");
  write_file(m / "vae" / "a.SAFETENSORS", "a");
  write_file(m / "vae" / "notes.txt", "n");
  write_file(m / "vae" / "model.gguf", "g");
  write_file(m / "vae" / " model.pt", "p");                 // listed as model.pt
  write_file(m / "vae" / "trailing.pt ", "t");              // extension is "pt ": not listed
  write_file(m / "vae" / "back\\slash.pt", "s");
  write_file(m / "vae" / "control\x01.pt", "c");
  // 158 + 3 = 161 bytes is over the bound, while 157 + 3 = 160 bytes below is still listed.
  write_file(m / "vae" / (std::string(158, 'l') + ".pt"), "l");  // 161 bytes
  write_file(m / "vae" / (std::string(157, 'k') + ".pt"), "k");  // 160 bytes
  write_file(m / "vae" / "\xff\xfe.pt", "i");               // invalid UTF-8: U+FFFD in the name
  write_file(m / "checkpoints" / "a" / "b" / "deep.safetensors", "d");
  // a/b is opened at the second level, but a/b/c would be a third level and is never opened.
  fs::create_directories(m / "checkpoints" / "a" / "b" / "c");  // three levels down: not opened
  write_file(m / "checkpoints" / "real.safetensors", "r");
  fs::create_symlink(m / "checkpoints" / "real.safetensors", m / "checkpoints" / "link.safetensors");
  fs::create_directories(config.root() / "outside");
  write_file(config.root() / "outside" / "o.ckpt", "o");
  fs::create_symlink(config.root() / "outside", m / "controlnet");  // a category that is a link
  write_file(m / "checkpoints" / ".v1-5-pruned-emaonly.safetensors.veltrano.part", "partial");
  ::mkfifo((m / "loras" / "pipe.pt").c_str(), 0600);

  const Json inv = inspect();
  // Within a category, names sort without regard to case: a.SAFETENSORS, then B.ckpt, then the k
  // name, then model.pt.
  EXPECT_EQ(item_names(inv), (std::vector<std::string>{
                                 "checkpoints:a/b/deep.safetensors",
                                 "checkpoints:real.safetensors",
                                 "vae:a.SAFETENSORS",
                                 "vae:B.ckpt",
                                 "vae:" + std::string(157, 'k') + ".pt",
                                 "vae:model.pt",
                                 "vae:\xef\xbf\xbd\xef\xbf\xbd.pt",
                             }));
  // truncated is true here although only seven items are listed, so the 512-item bound is not the
  // only thing that sets it.
  EXPECT_EQ(inv["truncated"], true);
  for (const auto& item : inv["items"]) EXPECT_EQ(item["hash_verified"], false);
  // The whole dump is searched to check that no absolute path appears in it.
  EXPECT_EQ(write_json(inv).find(config.root().string()), std::string::npos);
}

// A catalogue id is given only to the exact file name placed directly in checkpoints. A subfolder,
// another category or a different letter case gets null.
TEST(Inventory, CatalogueFilesAreRecognisedOnlyDirectlyInCheckpoints) {
  ComfyConfig config;
  const fs::path m = config.models_root();
  const auto& sd15 = catalog_entries()[0];
  const auto& sdxl = catalog_entries()[1];
  sparse_file(m / "checkpoints" / sd15.filename, sd15.size_bytes);
  sparse_file(m / "checkpoints" / sdxl.filename, sdxl.size_bytes - 1);
  sparse_file(m / "checkpoints" / "sub" / sd15.filename, 1);
  sparse_file(m / "loras" / sdxl.filename, 1);
  sparse_file(m / "checkpoints" / "V1-5-PRUNED-EMAONLY.safetensors", 1);
  const Json inv = inspect();
  std::map<std::string, Json> ids;
  for (const auto& item : inv["items"]) ids[item["category"].get<std::string>() + ":" + item["name"].get<std::string>()] = item["catalog_model_id"];
  EXPECT_EQ(ids["checkpoints:" + sd15.filename], "sd15_starter");
  EXPECT_EQ(ids["checkpoints:" + sdxl.filename], "sdxl_base");
  EXPECT_TRUE(ids["checkpoints:sub/" + sd15.filename].is_null());
  EXPECT_TRUE(ids["loras:" + sdxl.filename].is_null());
  EXPECT_TRUE(ids["checkpoints:V1-5-PRUNED-EMAONLY.safetensors"].is_null());
  // Recognition is by file name alone. The sdxl file, one byte short, is still matched but
  // reported as detected_size_mismatch, and nothing is hashed.
  EXPECT_EQ(write_json(inv["catalog_models"]),
            "[{\"model_id\":\"sd15_starter\",\"status\":\"detected_size_match\",\"detected_by_filename\":true,"
            "\"size_matches\":true,\"sha256_verified\":false},{\"model_id\":\"sdxl_base\",\"status\":"
            "\"detected_size_mismatch\",\"detected_by_filename\":true,\"size_matches\":false,\"sha256_verified\":false}]");
  // The sum covers the checkpoints tree only: sd15 + (sdxl − 1) + 1 for sub/ + 1 for the
  // upper-case name. The loras file is not included.
  EXPECT_EQ(inv["categories"][0]["total_size_bytes"], sd15.size_bytes + sdxl.size_bytes - 1 + 2);
}

TEST(Inventory, SixHundredFilesStopAt512InNameOrder) {
  ComfyConfig config;
  const fs::path m = config.models_root();
  for (int i = 0; i < 600; ++i) {
    char name[32];
    // Even i gives a lower-case "m" and odd i an upper-case "M", so only a case-insensitive sort
    // yields m000, M001, M002 and so on.
    std::snprintf(name, sizeof name, "%s%03d.safetensors", i % 2 ? "M" : "m", i);
    write_file(m / "checkpoints" / name, "");
  }
  write_file(m / "vae" / "never.pt", "");
  const Json inv = inspect();
  // Checkpoints sorts first and fills all 512 places, so never.pt in vae is never reached and
  // every other category counts 0.
  ASSERT_EQ(inv["items"].size(), 512u);
  EXPECT_EQ(inv["truncated"], true);
  EXPECT_EQ(inv["items"][0]["name"], "m000.safetensors");
  EXPECT_EQ(inv["items"][1]["name"], "M001.safetensors");
  EXPECT_EQ(inv["items"][511]["name"], "M511.safetensors");
  for (const auto& c : inv["categories"]) EXPECT_EQ(c["count"], c["id"] == "checkpoints" ? 512u : 0u);
}

// Exactly 512 files already reports truncated: reaching the bound is enough, not only going past
// it.
TEST(Inventory, ExactlyTheBoundIsTruncated) {
  ComfyConfig config;
  for (int i = 0; i < 512; ++i) write_file(config.models_root() / "checkpoints" / ("f" + std::to_string(i) + ".pt"), "");
  const Json inv = inspect();
  EXPECT_EQ(inv["items"].size(), 512u);
  EXPECT_EQ(inv["truncated"], true);
}

// ---- verification and removal ----

struct CatalogueFile : ::testing::Test {
  ComfyConfig config;
  std::string body = "the exact bytes of a tiny checkpoint";
  PinnedCatalogEntry entry = small_entry(body);
  // The expected catalogue file's location: the entry's file name directly inside checkpoints.
  fs::path final_path() const { return config.checkpoints() / entry.filename; }
};

TEST_F(CatalogueFile, VerificationReceipts) {
  struct Case {
    std::string name;
    std::function<void(CatalogueFile&)> setup;
    std::string status;
    Json observed_size;
    bool hashed;
    bool verified;
  };
  // A folder and a link both count as not_found. A size mismatch stops before hashing, so there is
  // no observed hash and size_verified is false. Equal sizes are hashed, and only the pinned bytes
  // are verified.
  const std::vector<Case> cases = {
      {"absent", [](CatalogueFile&) {}, "not_found", nullptr, false, false},
      {"a folder", [](CatalogueFile& f) { fs::create_directories(f.final_path()); }, "not_found", nullptr, false, false},
      {"a link to the right file",
       [](CatalogueFile& f) {
         write_file(f.config.root() / "real", f.body);
         fs::create_directories(f.config.checkpoints());
         fs::create_symlink(f.config.root() / "real", f.final_path());
       },
       "not_found", nullptr, false, false},
      {"another size", [](CatalogueFile& f) { write_file(f.final_path(), "short"); }, "mismatch", 5, false, false},
      {"same size, other bytes", [](CatalogueFile& f) { write_file(f.final_path(), std::string(f.body.size(), 'z')); },
       "mismatch", body.size(), true, false},
      {"the pinned bytes", [](CatalogueFile& f) { write_file(f.final_path(), f.body); }, "verified", body.size(), true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config.base());
    c.setup(*this);
    auto r = verification_receipt(entry, final_path());
    ASSERT_TRUE(r.ok()) << r.error();
    const Json& j = r.value();
    EXPECT_EQ(j["status"], c.status);
    EXPECT_EQ(j["observed_size_bytes"], c.observed_size);
    EXPECT_EQ(j["observed_sha256"].is_null(), !c.hashed);
    // size_verified is true exactly when the file was hashed, which happens only once the size
    // matched.
    EXPECT_EQ(j["size_verified"], c.hashed);
    EXPECT_EQ(j["sha256_verified"], c.verified);
    EXPECT_EQ(j["expected_sha256"], entry.sha256);
    EXPECT_EQ(j["file_contents_exported"], false);
    EXPECT_EQ(j["absolute_path_exposed"], false);
  }
  std::vector<std::string> keys;
  // Reads one receipt back for its key order, which is fixed and not alphabetical.
  const Json j = verification_receipt(entry, final_path()).value();
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "model_id", "label", "status", "filename",
                                            "expected_size_bytes", "observed_size_bytes", "expected_sha256",
                                            "observed_sha256", "size_verified", "sha256_verified",
                                            "file_contents_exported", "absolute_path_exposed"}));
}

// The removal command through the dispatcher, on the real catalogue: the
// paths that stop before any hashing of a multi-GB file.
TEST(Removal, CommandRefusesAnUnverifiedModelBeforeAnyDialog) {
  ComfyConfig config;
  testkit::FakeApp app;
  const auto& sd15 = catalog_entries()[0];
  // A 10-byte file fails the size check, so the command refuses without hashing or asking, and the
  // file stays.
  sparse_file(config.checkpoints() / sd15.filename, 10);
  auto r = app.call("remove_comfyui_catalog_model", Json::parse(R"({"request":{"model_id":"sd15_starter"}})"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Seul un modèle du catalogue vérifié peut être supprimé par Veltrano.");
  EXPECT_TRUE(app.dialogs().empty());
  EXPECT_TRUE(fs::exists(config.checkpoints() / sd15.filename));

  auto unknown = app.call("remove_comfyui_catalog_model", Json::parse(R"({"request":{"model_id":"nope"}})"));
  EXPECT_EQ(unknown.error(), "Modèle IA Image absent du catalogue épinglé.");
  // verify trims the id, and reports the observed size of the mismatched file.
  auto verify = app.call("verify_comfyui_catalog_model", Json::parse(R"({"request":{"model_id":" sd15_starter"}})"));
  ASSERT_TRUE(verify.ok());
  EXPECT_EQ(verify.value()["status"], "mismatch");
  EXPECT_EQ(verify.value()["observed_size_bytes"], 10u);
}

TEST(Removal, NoConfigurationGivesTheRefusalDetail) {
  test::EnvGuard env;
  testkit::TempDir empty;
  // XDG_CONFIG_HOME points at an empty folder, so no configuration file is found.
  env.set("XDG_CONFIG_HOME", empty.path().string());
  testkit::FakeApp app;
  const std::string detail = "Installez puis lancez ComfyUI Desktop une première fois avant de gérer ses modèles.";
  // verify and remove fail with the refusal's detail text, while inspect still answers with a
  // document whose status is the code.
  EXPECT_EQ(app.call("verify_comfyui_catalog_model", Json::parse(R"({"request":{"model_id":"sdxl_base"}})")).error(), detail);
  EXPECT_EQ(app.call("remove_comfyui_catalog_model", Json::parse(R"({"request":{"model_id":"sdxl_base"}})")).error(), detail);
  auto inv = app.call("inspect_comfyui_model_library", Json::object());
  ASSERT_TRUE(inv.ok());
  EXPECT_EQ(inv.value()["status"], "config_not_found");
}

TEST(Removal, ARemovalDuringADownloadIsRefused) {
  ComfyConfig config;
  testkit::FakeApp app;
  ImageModelLibraryState& state = app.states().image_model_library;
  // A run in progress in the state (no worker needed for the guard).
  Json run = Json::object();
  run["run_id"] = "imgdl-0123456789abcdef01234567";
  run["status"] = "downloading";
  // Putting a run into the shared slot is enough for the guard, which reads the state before any
  // dialog.
  state.slot->run = run;
  auto r = app.call("remove_comfyui_catalog_model", Json::parse(R"({"request":{"model_id":"sd15_starter"}})"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Un téléchargement IA Image est déjà en cours.");
  EXPECT_TRUE(app.dialogs().empty());
  // Once the slot's mutex is poisoned, the state cannot be read, and a different refusal is
  // returned.
  state.slot->mutex.poison_for_test();
  EXPECT_EQ(app.call("remove_comfyui_catalog_model", Json::parse(R"({"request":{"model_id":"sd15_starter"}})")).error(),
            "État de téléchargement IA Image indisponible.");
}

// A scripted application whose dialog also runs `during_dialog` before it
// answers, as if the person took their time.
class SlowDialogApp : public testkit::FakeApp {
 public:
  // Runs between the dialog opening and its scripted answer, so a test can change files or state
  // after the person looked but before they confirmed.
  std::function<void()> during_dialog;
  Result<bool> run_message_dialog(const MessageDialog& dialog) override {
    if (during_dialog) during_dialog();
    return FakeApp::run_message_dialog(dialog);
  }
};

// state binds to the app's state, so app must be declared before state. Members initialise in
// declaration order, and reordering them would bind to an object not yet built.
struct RemovalFlow {
  ComfyConfig config;
  std::string body = "the exact bytes of a tiny checkpoint";
  PinnedCatalogEntry entry = small_entry(body);
  fs::path final_path() const { return config.checkpoints() / entry.filename; }
  SlowDialogApp app;
  ImageModelLibraryState& state = app.states().image_model_library;
  // The locator always answers the fixture's entry and path. This skips the catalogue and the
  // configuration lookup, so the small test entry can be removed.
  ModelLocator locate() {
    return [this]() -> Result<LocatedModel> { return LocatedModel{entry, final_path()}; };
  }
  fs::path temp_path() const { return config.checkpoints() / ("." + entry.filename + ".veltrano.part"); }
};

TEST(RemovalFlowTest, ConfirmedRemovalDeletesOnlyThatFile) {
  RemovalFlow f;
  write_file(f.final_path(), f.body);
  write_file(f.temp_path(), "partial download of the same model");
  write_file(f.config.checkpoints() / "other.safetensors", "other");
  // The scripted dialog answers yes, so the flow reaches the deletion.
  f.app.push_dialog_answer(true);
  auto r = remove_located_model(f.app, f.state, f.locate());
  ASSERT_TRUE(r.ok()) << r.error();
  std::vector<std::string> keys;
  for (auto it = r.value().begin(); it != r.value().end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "model_id", "label", "status", "filename",
                                            "removed_at_ms", "sha256_verified_before_removal", "partial_removed",
                                            "other_files_removed", "absolute_path_exposed"}));
  EXPECT_EQ(r.value()["schema_version"], "veltrano.comfyui_model_removal.v1");
  EXPECT_EQ(r.value()["status"], "removed");
  EXPECT_GT(r.value()["removed_at_ms"].get<uint64_t>(), 0u);
  EXPECT_FALSE(fs::exists(f.final_path()));
  // The partial download of the same model and the unrelated file both survive: only the verified
  // final file is removed.
  EXPECT_TRUE(fs::exists(f.temp_path()));
  EXPECT_TRUE(fs::exists(f.config.checkpoints() / "other.safetensors"));
  ASSERT_EQ(f.app.dialogs().size(), 1u);
  const MessageDialog d = f.app.dialogs()[0];
  EXPECT_EQ(d.title, "Supprimer un modèle ComfyUI");
  EXPECT_EQ(d.message,
            "Local Torvane va supprimer le modèle vérifié suivant de la catégorie checkpoints :\n\nPetit modèle de "
            "test\ntiny-model.safetensors\n\nLe SHA-256 sera revérifié juste avant la suppression. Aucun autre "
            "fichier ne sera touché.");
  EXPECT_EQ(d.confirm_label, "Supprimer le modèle");
  EXPECT_EQ(d.cancel_label, "Conserver");
}

TEST(RemovalFlowTest, EveryRefusalLeavesTheFile) {
  struct Case {
    std::string name;
    std::function<void(RemovalFlow&)> setup;
    std::string error;
    size_t dialogs;
  };
  // The no-window case fails before any dialog is shown. The last three cases confirm, then change
  // the world during the dialog. So the download state and the file's hash are checked again after
  // the answer, not only before it.
  const std::vector<Case> cases = {
      {"refused in the dialog", [](RemovalFlow& f) { f.app.push_dialog_answer(false); },
       "image_model_removal_cancelled_by_user: suppression annulée dans la boîte de dialogue système", 1},
      {"no main window", [](RemovalFlow& f) { f.app.set_main_window(false); },
       "Fenêtre native Veltrano indisponible.", 0},
      {"a broken dialog", [](RemovalFlow& f) { f.app.push_dialog_answer(err("plus de fenêtre")); },
       "Dialogue système Veltrano interrompu : plus de fenêtre", 1},
      {"a download started while the dialog was open",
       [](RemovalFlow& f) {
         f.app.push_dialog_answer(true);
         f.app.during_dialog = [&f] {
           // The run is written under the slot's mutex, as a starting download would write it.
           auto guard = f.state.slot->mutex.lock();
           Json run = Json::object();
           run["run_id"] = "imgdl-0123456789abcdef01234567";
           run["status"] = "starting";
           f.state.slot->run = run;
         };
       },
       "Un téléchargement IA Image est déjà en cours.", 1},
      {"the file changed after the confirmation",
       [](RemovalFlow& f) {
         f.app.push_dialog_answer(true);
         f.app.during_dialog = [&f] { write_file(f.final_path(), std::string(f.body.size(), '#')); };
       },
       "Le modèle a changé depuis la confirmation ; suppression refusée.", 1},
      {"the file vanished after the confirmation",
       [](RemovalFlow& f) {
         f.app.push_dialog_answer(true);
         f.app.during_dialog = [&f] { fs::rename(f.final_path(), f.config.root() / "moved"); };
       },
       "Le modèle a changé depuis la confirmation ; suppression refusée.", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RemovalFlow f;
    write_file(f.final_path(), f.body);
    c.setup(f);
    auto r = remove_located_model(f.app, f.state, f.locate());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(f.app.dialogs().size(), c.dialogs);
    // In the vanished case the file was moved away, so its absence is expected and not checked.
    if (c.name != "the file vanished after the confirmation") {
      EXPECT_TRUE(fs::exists(f.final_path()));
    }
  }
}

}  // namespace
}  // namespace torvane::image_model_library
