// The library's commands as the page calls them, through the dispatcher.
#include <gtest/gtest.h>

#include "image_model_library/model_download.hpp"
#include "support.hpp"

namespace torvane::image_model_library {
namespace {

using test::ComfyConfig;
using test::plenty_of_space;
namespace fs = std::filesystem;

// Each test gets a fresh fake application, and for its whole lifetime a download environment that
// reports plenty of free space. The destructor passes nullopt to clear that override so it does
// not carry into the next test.
struct Commands : ::testing::Test {
  testkit::FakeApp app;
  Commands() { set_download_environment_for_testing(DownloadEnvironment{plenty_of_space(), DownloadClientSettings{}}); }
  ~Commands() override { set_download_environment_for_testing(std::nullopt); }
  // The dispatcher expects the prepare arguments nested under a "request" member, so this helper
  // wraps the bare request before calling.
  Result<Json> prepare(const Json& request) {
    Json payload = Json::object();
    payload["request"] = request;
    return app.call("prepare_comfyui_model_install", payload);
  }
};

// Two calls are compared byte for byte with each other and with catalog(). This shows the command
// returns the fixed catalogue unchanged, with no state or probing in between.
TEST_F(Commands, CatalogueIsAnsweredAtOnceAndIdentically) {
  auto a = app.call("get_comfyui_model_catalog", Json::object());
  auto b = app.call("get_comfyui_model_catalog", Json::object());
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(write_json(a.value()), write_json(b.value()));
  EXPECT_EQ(write_json(a.value()), write_json(catalog()));
}

TEST_F(Commands, PrepareFollowsTheConfiguration) {
  ComfyConfig config;
  // The id is padded with blanks and comes with an unknown member. Getting "ready" back shows that
  // ids are trimmed and extra members are ignored.
  auto fresh = prepare(Json::parse(R"({"model_id":" sd15_starter ","ignored":true})"));
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  EXPECT_EQ(fresh.value()["status"], "ready");
  // This is the catalogue size 4265146304 plus the 2147483648 reserve, which is the same figure
  // the blocked plan in install_plan_test pins.
  EXPECT_EQ(fresh.value()["storage"]["required_bytes"], 6412629952ULL);

  fs::create_directories(config.checkpoints());
  // Even a dangling link under the final file name is enough to make a conflict. The dump is then
  // searched for the root path to check that no absolute path reaches the page.
  fs::create_symlink(config.root() / "x", config.checkpoints() / "v1-5-pruned-emaonly.safetensors");
  auto conflict = prepare(Json::parse(R"({"model_id":"sd15_starter"})"));
  ASSERT_TRUE(conflict.ok());
  EXPECT_EQ(conflict.value()["status"], "existing_conflict");
  EXPECT_EQ(write_json(conflict.value()).find(config.root().string()), std::string::npos);

  // A relative basePath leaves the root unresolved, so the plan is blocked and carries an empty
  // warnings array.
  config.set_config("{\"basePath\":\"relative\"}");
  auto invalid = prepare(Json::parse(R"({"model_id":"sdxl_base"})"));
  ASSERT_TRUE(invalid.ok());
  EXPECT_EQ(invalid.value()["status"], "base_path_invalid");
  EXPECT_EQ(invalid.value()["warnings"], Json::array());

  // A request with no model_id fails as an error rather than coming back as a plan with a status.
  auto missing_id = prepare(Json::object());
  ASSERT_FALSE(missing_id.ok());
  EXPECT_EQ(missing_id.error(), "Modèle IA Image absent du catalogue épinglé.");
}

TEST_F(Commands, ArgumentsOfTheWrongTypeAreRefusedBeforeTheHandler) {
  // Each payload has a member of the wrong JSON type: a number, a string in place of an object,
  // null, an array, or a number as runId.
  const std::vector<std::pair<std::string, Json>> calls = {
      {"prepare_comfyui_model_install", Json::parse(R"({"request":{"model_id":5}})")},
      {"prepare_comfyui_model_install", Json::parse(R"({"request":"sd15_starter"})")},
      {"verify_comfyui_catalog_model", Json::parse(R"({"request":{"model_id":null}})")},
      {"start_comfyui_model_install", Json::parse(R"({"request":{"model_id":["sd15_starter"]}})")},
      {"get_comfyui_model_download", Json::parse(R"({"runId":7})")},
      {"cancel_comfyui_model_download", Json::parse(R"({"runId":null})")},
  };
  for (const auto& [name, payload] : calls) {
    SCOPED_TRACE(name + " " + payload.dump());
    auto r = app.call(name, payload);
    ASSERT_FALSE(r.ok());
    // rfind with start position 0 is a starts-with test on the dispatcher's argument-error prefix.
    EXPECT_EQ(r.error().rfind("invalid args `", 0), 0u) << r.error();
  }
  // No dialog was opened, so none of the six calls reached a handler that could have shown one.
  EXPECT_TRUE(app.dialogs().empty());
}

// With no run in progress, polling answers null rather than an error. Cancelling a well-formed run
// id is still an error.
TEST_F(Commands, PollingWithoutARunAnswersNull) {
  auto r = app.call("get_comfyui_model_download", Json::object());
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value().is_null());
  auto c = app.call("cancel_comfyui_model_download", Json::parse(R"({"runId":"imgdl-000000000000000000000000"})"));
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), "Aucun téléchargement IA Image actif.");
}

TEST_F(Commands, InventoryOfTheConfiguredFolders) {
  ComfyConfig config;
  test::write_file(config.models_root() / "upscale_models" / "x4.pth", "1234");
  auto r = app.call("inspect_comfyui_model_library", Json::object());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value()["status"], "ready");
  ASSERT_EQ(r.value()["items"].size(), 1u);
  EXPECT_EQ(r.value()["items"][0]["name"], "x4.pth");
  // Index 3 is upscale_models because a ready inventory sorts its categories by id. The 4 is the
  // size of the "1234" file.
  EXPECT_EQ(r.value()["categories"][3]["total_size_bytes"], 4u);
}

}  // namespace
}  // namespace torvane::image_model_library
