// The models root from ComfyUI Desktop's configuration, the install plan and
// the destination guard.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "image_model_library/install_plan.hpp"
#include "lib/volumes.hpp"
#include "support.hpp"

namespace torvane::image_model_library {
namespace {

using test::ComfyConfig;
using test::EnvGuard;
using test::fixed_volumes;
using test::plenty_of_space;
using test::small_entry;
using test::sparse_file;
using test::write_file;
namespace fs = std::filesystem;

// Expected detail texts shared by several cases below.
const char* const kInstallFirst = "Installez puis lancez ComfyUI Desktop une première fois avant de gérer ses modèles.";
const char* const kBounded = "Le fichier de configuration local ne respecte pas le format borné attendu.";

// The JSON text {"basePath":"<base>","pad":"aaa…"} of exactly `size` bytes.
std::string padded_config(const std::string& base, size_t size) {
  // Json(base).dump() quotes and escapes the path so it stays valid JSON. The padding fills size
  // minus head and tail, so size must be at least head.size() + tail.size().
  std::string head = "{\"basePath\":" + Json(base).dump() + ",\"pad\":\"";
  std::string tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

// Table-driven test: each case alters a fresh configuration. An empty code means the root must
// resolve, and an empty detail means the detail text is not checked.
TEST(ModelsRoot, ConfigurationCases) {
  struct Case {
    std::string name;
    std::function<void(ComfyConfig&)> setup;
    std::string code;    // "" when the root resolves
    std::string detail;  // checked when not empty
  };
  // The cases cover the base_path alias and blank trimming, including a no-break space. At the
  // 131072-byte bound the file is read, and one byte more gives config_invalid. A non-string
  // basePath yields base_path_missing even when base_path is valid. Dot-dot components are
  // refused, while dots inside a name are accepted.
  const std::vector<Case> cases = {
      {"basePath", [](ComfyConfig&) {}, "", ""},
      {"base_path alone", [](ComfyConfig& c) { c.set_config("{\"base_path\":" + Json(c.base().string()).dump() + "}"); }, "", ""},
      {"blanks around an absolute path",
       [](ComfyConfig& c) { c.set_config("{\"basePath\":" + Json(" \t" + c.base().string() + "\u00a0 ").dump() + "}"); }, "", ""},
      {"131072 bytes is read", [](ComfyConfig& c) { c.set_config(padded_config(c.base().string(), 131072)); }, "", ""},
      {"131073 bytes", [](ComfyConfig& c) { c.set_config(padded_config(c.base().string(), 131073)); }, "config_invalid", kBounded},
      {"not JSON", [](ComfyConfig& c) { c.set_config("{basePath: oops"); }, "config_invalid",
       "Le fichier local n'est pas un document JSON valide."},
      {"a folder in place of the file",
       [](ComfyConfig& c) {
         // The configuration file is replaced by a directory of the same name, which is reported
         // with the bounded-format text.
         fs::remove(c.config_file());
         fs::create_directories(c.config_file());
       },
       "config_invalid", kBounded},
      {"no file", [](ComfyConfig& c) { fs::remove(c.config_file()); }, "config_not_found", kInstallFirst},
      {"a link to a valid file is followed",
       [](ComfyConfig& c) {
         const fs::path real = c.root() / "real-config.json";
         write_file(real, "{\"basePath\":" + Json(c.base().string()).dump() + "}");
         fs::remove(c.config_file());
         fs::create_symlink(real, c.config_file());
       },
       "", ""},
      {"basePath 5 beside a valid base_path",
       [](ComfyConfig& c) { c.set_config("{\"basePath\":5,\"base_path\":" + Json(c.base().string()).dump() + "}"); },
       "base_path_missing", "Ouvrez ComfyUI Desktop et terminez son initialisation avant de continuer."},
      {"blank basePath", [](ComfyConfig& c) { c.set_config("{\"basePath\":\"  \"}"); }, "base_path_missing", ""},
      {"no member", [](ComfyConfig& c) { c.set_config("{\"other\":1}"); }, "base_path_missing", ""},
      {"an array document", [](ComfyConfig& c) { c.set_config("[\"/x\"]"); }, "base_path_missing", ""},
      {"relative", [](ComfyConfig& c) { c.set_config("{\"basePath\":\"ComfyUI/base\"}"); }, "base_path_invalid",
       "La configuration doit désigner un dossier local absolu sans remontée de chemin."},
      {"dot-dot", [](ComfyConfig& c) { c.set_config("{\"basePath\":\"/srv/../etc\"}"); }, "base_path_invalid", ""},
      {"trailing dot-dot", [](ComfyConfig& c) { c.set_config("{\"basePath\":\"/srv/..\"}"); }, "base_path_invalid", ""},
      {"dots inside a name are fine",
       [](ComfyConfig& c) { c.set_config("{\"basePath\":\"/srv/..comfy\"}"); }, "", ""},
  };
  // A new ComfyConfig for each case keeps one case's setup from leaking into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ComfyConfig config;
    c.setup(config);
    ModelsRoot root = resolve_models_root();
    if (c.code.empty()) {
      ASSERT_TRUE(std::holds_alternative<fs::path>(root)) << std::get<ModelsRootError>(root).code;
      // This case names an absolute path outside the fixture, so the expected root is written by
      // hand as basePath followed by "/models".
      if (c.name == "dots inside a name are fine") {
        EXPECT_EQ(std::get<fs::path>(root), fs::path("/srv/..comfy/models"));
      } else {
        EXPECT_EQ(std::get<fs::path>(root), config.models_root());
      }
    } else {
      ASSERT_TRUE(std::holds_alternative<ModelsRootError>(root));
      const auto& e = std::get<ModelsRootError>(root);
      EXPECT_EQ(e.code, c.code);
      if (!c.detail.empty()) {
        EXPECT_EQ(e.detail, c.detail);
      }
    }
  }
}

// XDG_CONFIG_HOME takes precedence, but when it is set to an empty string HOME is used. The
// configuration is then read from HOME/.config/ComfyUI/config.json.
TEST(ModelsRoot, ConfigurationFolderComesFromXdgThenHome) {
  testkit::TempDir home;
  write_file(home.path() / ".config" / "ComfyUI" / "config.json", "{\"basePath\":\"/opt/comfy\"}");
  {
    EnvGuard env;
    env.set("XDG_CONFIG_HOME", std::string());  // set but empty: HOME decides
    env.set("HOME", home.path().string());
    auto root = resolve_models_root();
    ASSERT_TRUE(std::holds_alternative<fs::path>(root));
    // The models root is basePath with "/models" appended: "/opt/comfy" gives "/opt/comfy/models".
    EXPECT_EQ(std::get<fs::path>(root), fs::path("/opt/comfy/models"));
  }
  {
    EnvGuard env;
    // With both variables unset there is no configuration folder at all. This has its own detail
    // text, distinct from kInstallFirst.
    env.set("XDG_CONFIG_HOME", std::nullopt);
    env.set("HOME", std::nullopt);
    auto root = resolve_models_root();
    ASSERT_TRUE(std::holds_alternative<ModelsRootError>(root));
    EXPECT_EQ(std::get<ModelsRootError>(root).code, "config_not_found");
    EXPECT_EQ(std::get<ModelsRootError>(root).title, "Configuration ComfyUI Desktop non détectée");
    EXPECT_EQ(std::get<ModelsRootError>(root).detail, "Le profil Linux ne publie pas son dossier de configuration.");
  }
}

// ---- the plan ----

struct PlanFixture : ::testing::Test {
  // The fixture's members are initialised in declaration order: the body is built before entry,
  // because small_entry takes its size and hash from the body.
  ComfyConfig config;
  std::string body = "tiny model bytes: 0123456789";
  PinnedCatalogEntry entry = small_entry(body);
  fs::path final_path() const { return config.checkpoints() / entry.filename; }
  // The partial download lives beside the final file under a hidden name: a dot, then the file
  // name, then ".veltrano.part".
  fs::path temp_path() const { return config.checkpoints() / ("." + entry.filename + ".veltrano.part"); }
  PreparedInstall plan(const VolumeProbes& volumes = plenty_of_space()) {
    auto r = prepare_install_for(entry, config.models_root(), volumes);
    // A failure is reported without aborting, and a default PreparedInstall is returned so the
    // calling test can keep checking.
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? std::move(r).value() : PreparedInstall{};
  }
};

TEST_F(PlanFixture, FreshInstallIsReadyWithTheFullRequirement) {
  // A single "/" mount with 123456789012 free bytes, which must reappear unchanged as
  // available_bytes.
  PreparedInstall p = plan(fixed_volumes({{"/", 123456789012ULL}}));
  const Json& j = p.plan;
  std::vector<std::string> keys;
  // The expected key order is not alphabetical, so iterating here pins the insertion order of the
  // plan's members.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "catalog_version", "status", "headline", "summary",
                                            "action_available", "action_label", "model", "destination", "storage",
                                            "existing", "partial", "boundaries", "warnings"}));
  EXPECT_EQ(j["schema_version"], "veltrano.comfyui_model_install_plan.v1");
  EXPECT_EQ(j["status"], "ready");
  EXPECT_EQ(j["headline"], "Modèle prêt à télécharger");
  EXPECT_EQ(j["action_label"], "Télécharger et vérifier");
  EXPECT_TRUE(p.action_available);
  // required_bytes is the model size plus the reserve. The 28-byte body gives 28 + 2147483648 =
  // 2147483676.
  EXPECT_EQ(write_json(j["storage"]),
            "{\"available_bytes\":123456789012,\"model_size_bytes\":" + std::to_string(body.size()) +
                ",\"bytes_to_download\":" + std::to_string(body.size()) +
                ",\"reserve_bytes\":2147483648,\"required_bytes\":" + std::to_string(body.size() + 2147483648ULL) +
                ",\"sufficient\":true}");
  EXPECT_EQ(write_json(j["existing"]),
            "{\"status\":\"absent\",\"detected\":false,\"size_bytes\":null,\"size_matches\":false,\"sha256_verified\":false}");
  EXPECT_EQ(write_json(j["partial"]), "{\"detected\":false,\"bytes\":0,\"resumable\":false,\"managed_by_veltrano\":true}");
  EXPECT_EQ(write_json(j["destination"]), "{\"category\":\"checkpoints\",\"store_detected\":true,\"absolute_path_exposed\":false}");
  EXPECT_EQ(j["warnings"].size(), 3u);
  EXPECT_EQ(write_json(j["model"]),
            "{\"id\":\"tiny_model\",\"label\":\"Petit modèle de test\",\"filename\":\"tiny-model.safetensors\","
            "\"size_bytes\":" + std::to_string(body.size()) + ",\"sha256\":\"" + entry.sha256 +
                "\",\"license_id\":\"test-license\",\"publisher\":\"Test Org\",\"revision\":\"" +
                test::kTestRevision + "\"}");
  // Nothing was created, and no path reached the document.
  EXPECT_FALSE(fs::exists(config.checkpoints()));
  EXPECT_EQ(write_json(j).find(config.root().string()), std::string::npos);
  ASSERT_TRUE(p.resolved.has_value());
  EXPECT_EQ(p.resolved->final_path, final_path());
  EXPECT_EQ(p.resolved->temporary_path, temp_path());
}

// The state of the final file and of the temporary file decides the status, the action and the
// byte counts.
TEST_F(PlanFixture, WhatLiesUnderTheNamesDecidesTheStatus) {
  struct Case {
    std::string name;
    std::function<void(PlanFixture&)> setup;
    std::string status;
    bool action;
    std::string existing;     // existing.status
    bool size_matches;
    uint64_t bytes_to_download;
    uint64_t required;
    bool resumable;
  };
  const uint64_t size = body.size();
  const uint64_t reserve = 2147483648ULL;
  // The same size with other bytes gives size_matches true, so the file was hashed. A link to the
  // right bytes is a conflict without size_matches, so links are not followed. An empty temporary
  // file is not resumable. Keeping 10 of 28 bytes leaves 18 to download and 18 + reserve required.
  // A whole kept file needs 0 bytes and no reserve. One byte too many gives partial_conflict.
  const std::vector<Case> cases = {
      {"the verified file", [](PlanFixture& f) { write_file(f.final_path(), f.body); }, "installed_verified", false,
       "verified", true, size, size + reserve, false},
      {"same size, other bytes",
       [](PlanFixture& f) { write_file(f.final_path(), std::string(f.body.size(), 'x')); }, "existing_conflict",
       false, "conflict", true, size, size + reserve, false},
      {"another size", [](PlanFixture& f) { write_file(f.final_path(), "short"); }, "existing_conflict", false,
       "conflict", false, size, size + reserve, false},
      {"a link to the right file",
       [](PlanFixture& f) {
         write_file(f.config.root() / "elsewhere.safetensors", f.body);
         fs::create_directories(f.config.checkpoints());
         fs::create_symlink(f.config.root() / "elsewhere.safetensors", f.final_path());
       },
       "existing_conflict", false, "conflict", false, size, size + reserve, false},
      {"a folder", [](PlanFixture& f) { fs::create_directories(f.final_path()); }, "existing_conflict", false,
       "conflict", false, size, size + reserve, false},
      {"an empty temporary file", [](PlanFixture& f) { write_file(f.temp_path(), ""); }, "ready", true, "absent",
       false, size, size + reserve, false},
      {"half the file kept", [](PlanFixture& f) { write_file(f.temp_path(), f.body.substr(0, 10)); },
       "ready_to_resume", true, "absent", false, size - 10, size - 10 + reserve, true},
      {"the whole file kept", [](PlanFixture& f) { write_file(f.temp_path(), f.body); }, "ready_to_resume", true,
       "absent", false, 0, 0, true},
      {"one byte too many kept", [](PlanFixture& f) { write_file(f.temp_path(), f.body + "!"); }, "partial_conflict",
       false, "absent", false, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole base tree is cleared between cases so each setup starts from nothing.
    fs::remove_all(config.base());
    c.setup(*this);
    PreparedInstall p = plan();
    const Json& j = p.plan;
    EXPECT_EQ(j["status"], c.status);
    EXPECT_EQ(j["action_available"], c.action);
    EXPECT_EQ(p.action_available, c.action);
    EXPECT_EQ(j["existing"]["status"], c.existing);
    EXPECT_EQ(j["existing"]["size_matches"], c.size_matches);
    EXPECT_EQ(j["existing"]["sha256_verified"], c.existing == "verified");
    EXPECT_EQ(j["existing"]["detected"], c.existing != "absent");
    EXPECT_EQ(j["storage"]["bytes_to_download"], c.bytes_to_download);
    EXPECT_EQ(j["storage"]["required_bytes"], c.required);
    EXPECT_EQ(j["partial"]["resumable"], c.resumable);
    EXPECT_EQ(j["warnings"].size(), 3u);
  }
}

// A folder under the temporary name is not a status in the plan: preparing fails with an error
// instead.
TEST_F(PlanFixture, TemporaryNameHeldByAFolderIsAnError) {
  fs::create_directories(temp_path());
  auto r = prepare_install_for(entry, config.models_root(), plenty_of_space());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Le nom temporaire réservé est occupé par un élément non fiable.");
}

// Free space equal to required_bytes is already enough, so the comparison is >=. When no mount can
// be matched, available_bytes is null and the status is storage_unknown.
TEST_F(PlanFixture, FreeSpaceDecidesBetweenReadyInsufficientAndUnknown) {
  const uint64_t required = body.size() + 2147483648ULL;
  struct Case {
    std::string name;
    VolumeProbes volumes;
    std::string status;
    Json available;
  };
  VolumeProbes unreadable;
  // A mount_points probe that answers nullopt stands for an unreadable mount table.
  // available_bytes is never consulted then, even though it would answer 1.
  unreadable.mount_points = []() -> std::optional<std::vector<std::string>> { return std::nullopt; };
  unreadable.available_bytes = [](const std::string&) -> std::optional<uint64_t> { return 1; };
  const std::vector<Case> cases = {
      {"exactly enough", fixed_volumes({{"/", required}}), "ready", required},
      {"one byte short", fixed_volumes({{"/", required - 1}}), "storage_insufficient", required - 1},
      {"no volume matches", fixed_volumes({{"/nowhere", uint64_t{1} << 40}}), "storage_unknown", nullptr},
      {"a name prefix is not a path prefix",
       fixed_volumes({{config.root().string() + "x", uint64_t{1} << 40}}), "storage_unknown", nullptr},
      {"mount table unreadable", unreadable, "storage_unknown", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json& j = plan(c.volumes).plan;
    EXPECT_EQ(j["status"], c.status);
    EXPECT_EQ(j["storage"]["available_bytes"], c.available);
    EXPECT_EQ(j["storage"]["sufficient"], c.status == "ready");
  }
  // Unknown space wins over a resumable temporary file.
  write_file(temp_path(), body.substr(0, 4));
  // A 4-byte temporary file would otherwise give ready_to_resume; unknown space is checked first.
  EXPECT_EQ(plan(fixed_volumes({{"/nowhere", 1}})).plan["status"], "storage_unknown");
}

TEST(FreeSpace, DeepestMountOfTheNearestExistingAncestorLaterOneOnATie) {
  testkit::TempDir dir;
  // The mounts are compared against the resolved path, so the temporary folder is canonicalised to
  // match it even if it sits behind a link.
  const std::string d = fs::canonical(dir.path()).string();
  const fs::path missing = dir.path() / "not" / "yet" / "there";
  // d appears twice with 2 and then 4. On such a tie the later entry wins.
  auto volumes = fixed_volumes({{"/", 1}, {d, 2}, {d + "/not", 3}, {d, 4}});
  // d/not does not exist: the nearest existing ancestor is d itself.
  EXPECT_EQ(available_bytes_for(missing, volumes), std::optional<uint64_t>(4));
  fs::create_directories(dir.path() / "not");
  // Once d/not exists it becomes the nearest existing ancestor, so its deeper mount (3) applies.
  EXPECT_EQ(available_bytes_for(missing, volumes), std::optional<uint64_t>(3));
  // A folder reached through a link is measured on its target's volume.
  fs::create_symlink(dir.path() / "not", dir.path() / "link");
  // The link is resolved first, so d/link/x is measured on the d/not mount (7) rather than on "/".
  EXPECT_EQ(available_bytes_for(dir.path() / "link" / "x", fixed_volumes({{"/", 1}, {d + "/not", 7}})),
            std::optional<uint64_t>(7));
}

TEST(FreeSpace, AContainerOverlayRootMatchesEveryPath) {
  const std::string mountinfo =
      "589 501 0:52 / / rw,relatime master:251 - overlay overlay rw,lowerdir=/var/lib/x,upperdir=/u,workdir=/w\n"
      "590 589 0:55 / /proc rw,nosuid,nodev,noexec,relatime - proc proc rw\n"
      "591 589 0:56 / /dev rw,nosuid - tmpfs tmpfs rw,size=65536k,mode=755\n"
      "600 589 254:1 /volumes/models /srv/comfy\\040models rw,relatime - ext4 /dev/vdb rw\n";
  // The mount point is the fifth field of each mountinfo line. The \040 escape used in /proc
  // mountinfo decodes to a space.
  const auto mounts = parse_mountinfo_mount_points(mountinfo);
  ASSERT_EQ(mounts.size(), 4u);
  EXPECT_EQ(mounts[3], "/srv/comfy models");
  // The overlay root "/" is at index 0 and contains every absolute path. Only a deeper matching
  // mount replaces it.
  EXPECT_EQ(deepest_containing_mount(mounts, "/home/person/ComfyUI/models/checkpoints"), std::optional<size_t>(0));
  EXPECT_EQ(deepest_containing_mount(mounts, "/srv/comfy models/checkpoints"), std::optional<size_t>(3));
  // "/srv/comfy" is a text prefix of the index-3 mount, not a path inside it, so it falls back to
  // "/".
  EXPECT_EQ(deepest_containing_mount(mounts, "/srv/comfy"), std::optional<size_t>(0));
}

TEST(BlockedPlan, ARefusedModelsRootGivesABlockedPlanWithoutWarnings) {
  const auto entry = catalog_entries()[0];
  ModelsRootError refusal{"config_not_found", "Configuration ComfyUI Desktop non détectée", "détail"};
  // The refusal itself is passed as the models root. The plan then takes its headline and summary
  // from the error's title and detail.
  auto r = prepare_install_for(entry, refusal, plenty_of_space());
  ASSERT_TRUE(r.ok());
  const Json& j = r->plan;
  EXPECT_EQ(j["status"], "config_not_found");
  EXPECT_EQ(j["headline"], "Configuration ComfyUI Desktop non détectée");
  EXPECT_EQ(j["summary"], "détail");
  EXPECT_EQ(j["action_available"], false);
  EXPECT_EQ(j["action_label"], "Installation indisponible");
  EXPECT_EQ(j["destination"]["store_detected"], false);
  // With no root there is no volume to measure, so available_bytes is null. The sizes still come
  // from the first catalogue entry: 4265146304 + 2147483648 = 6412629952.
  EXPECT_EQ(write_json(j["storage"]),
            "{\"available_bytes\":null,\"model_size_bytes\":4265146304,\"bytes_to_download\":4265146304,"
            "\"reserve_bytes\":2147483648,\"required_bytes\":6412629952,\"sufficient\":false}");
  EXPECT_EQ(write_json(j["existing"]),
            "{\"status\":\"unknown\",\"detected\":false,\"size_bytes\":null,\"size_matches\":false,\"sha256_verified\":false}");
  EXPECT_TRUE(j["warnings"].empty());
  EXPECT_FALSE(r->resolved.has_value());
}

TEST(CataloguePlan, RealEntrySizesWithSparseFiles) {
  ComfyConfig config;
  // Fresh: the catalogue size plus the reserve.
  auto fresh = prepare_install_internal(" sd15_starter ", plenty_of_space());
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  EXPECT_EQ(fresh->plan["storage"]["required_bytes"], 6412629952ULL);
  EXPECT_EQ(fresh->plan["storage"]["bytes_to_download"], 4265146304ULL);
  // A temporary file one byte over the catalogue size (never hashed).
  sparse_file(config.checkpoints() / ".sd_xl_base_1.0.safetensors.veltrano.part", 6938078335ULL);
  auto over = prepare_install_internal("sdxl_base", plenty_of_space());
  ASSERT_TRUE(over.ok());
  EXPECT_EQ(over->plan["status"], "partial_conflict");
  EXPECT_EQ(over->plan["partial"]["resumable"], false);
  // A final file of another size: a conflict without hashing.
  sparse_file(config.checkpoints() / "v1-5-pruned-emaonly.safetensors", 4265146303ULL);
  auto conflict = prepare_install_internal("sd15_starter", plenty_of_space());
  ASSERT_TRUE(conflict.ok());
  EXPECT_EQ(conflict->plan["status"], "existing_conflict");
  EXPECT_EQ(conflict->plan["existing"]["size_bytes"], 4265146303ULL);

  // The lookup is exact after trimming: "sd15" is not a prefix match for "sd15_starter".
  auto unknown = prepare_install_internal("sd15", plenty_of_space());
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "Modèle IA Image absent du catalogue épinglé.");
}

// ensure_safe_model_directory returns nullopt when the models root and the category are real
// directories, creating them if missing. Otherwise it returns a refusal with a code and a text.
TEST(DestinationGuard, RefusesLinksAndFilesCreatesWhatIsMissing) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& base)> setup;
    std::optional<std::string> code;
    std::string text;
  };
  // A link and a regular file are refused with the same code at either level. Only the text tells
  // the models root apart from the category.
  const std::vector<Case> cases = {
      {"nothing yet: created", [](const fs::path&) {}, std::nullopt, ""},
      {"models root is a link",
       [](const fs::path& base) {
         fs::create_directories(base / "real-models" / "checkpoints");
         fs::create_symlink(base / "real-models", base / "models");
       },
       "destination_symlink_refused", "Le dossier des modèles ComfyUI est un lien ou n'est pas un dossier."},
      {"models root is a file", [](const fs::path& base) { write_file(base / "models", "x"); },
       "destination_symlink_refused", "Le dossier des modèles ComfyUI est un lien ou n'est pas un dossier."},
      {"category is a link",
       [](const fs::path& base) {
         fs::create_directories(base / "elsewhere");
         fs::create_directories(base / "models");
         fs::create_symlink(base / "elsewhere", base / "models" / "checkpoints");
       },
       "destination_symlink_refused", "La catégorie checkpoints est un lien ou n'est pas un dossier."},
      {"category is a file", [](const fs::path& base) { write_file(base / "models" / "checkpoints", "x"); },
       "destination_symlink_refused", "La catégorie checkpoints est un lien ou n'est pas un dossier."},
      {"cannot be created", [](const fs::path& base) { write_file(base / "blocker", "x"); },
       "destination_create_failed", "La catégorie checkpoints ne peut pas être créée."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    c.setup(dir.path());
    // Only the "cannot be created" case routes the destination through the blocker file. The
    // others use models/checkpoints under the temporary folder.
    const fs::path final_path = c.name == "cannot be created"
                                    ? dir.path() / "blocker" / "models" / "checkpoints" / "m.safetensors"
                                    : dir.path() / "models" / "checkpoints" / "m.safetensors";
    auto refusal = ensure_safe_model_directory(final_path);
    if (!c.code) {
      EXPECT_FALSE(refusal.has_value());
      EXPECT_TRUE(fs::is_directory(final_path.parent_path()));
    } else {
      ASSERT_TRUE(refusal.has_value());
      EXPECT_EQ(refusal->code, *c.code);
      EXPECT_EQ(refusal->text, c.text);
    }
  }
  // A bare file name has an empty parent path, which is refused as destination_invalid before any
  // folder is touched.
  auto no_parent = ensure_safe_model_directory("m.safetensors");
  ASSERT_TRUE(no_parent.has_value());
  EXPECT_EQ(no_parent->code, "destination_invalid");
  EXPECT_EQ(no_parent->text, "La destination ComfyUI n'est pas valide.");
}

}  // namespace
}  // namespace torvane::image_model_library
