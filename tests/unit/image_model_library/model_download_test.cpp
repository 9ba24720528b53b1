// The download run: its document and transitions, the confirmed start, the
// polling and cancel commands, and the single-run guard.
#include <gtest/gtest.h>

#include <latch>
#include <regex>

#include "image_model_library/model_download.hpp"
#include "support.hpp"

namespace torvane::image_model_library {
namespace {

using test::ComfyConfig;
using test::eventually;
using test::FakeHub;
using test::plenty_of_space;
using test::small_entry;
using test::write_file;
namespace fs = std::filesystem;

// A run in the state, as a successful start leaves it, without a worker.
struct StateFixture : ::testing::Test {
  ComfyConfig config;
  std::string body = "pinned bytes of a tiny model";
  PinnedCatalogEntry entry = small_entry(body);
  ImageModelLibraryState state;
  int spawned = 0;

  Replanner replan() {
    return [this] { return prepare_install_for(entry, config.models_root(), plenty_of_space()); };
  }
  WorkerSpawner count_spawns() {
    return [this](const std::string&, const PreparedInstall&, std::shared_ptr<std::atomic<bool>>) { ++spawned; };
  }
  Json start() {
    auto r = start_download_with(state, replan(), count_spawns());
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? r.value() : Json();
  }
};

// The run is built from a successful start, so every field here is the state a fresh run begins
// in, before any worker writes to it.
TEST_F(StateFixture, NewRunDocument) {
  // A partial file under the hidden ".<filename>.veltrano.part" name holds the first 7 bytes of
  // the body, so the new run must report a resume from 7 bytes rather than a download from zero.
  write_file(config.checkpoints() / ("." + entry.filename + ".veltrano.part"), body.substr(0, 7));
  Json run = start();
  EXPECT_EQ(spawned, 1);
  std::vector<std::string> keys;
  // The expected key list is not alphabetical, so comparing keys in iteration order also pins the
  // order in which the document's fields are written.
  for (auto it = run.begin(); it != run.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "run_id", "status", "headline", "summary",
                                            "started_at_ms", "completed_at_ms", "model", "progress", "integrity",
                                            "evidence", "failure_class"}));
  // A run id is "imgdl-" followed by exactly 24 lowercase hexadecimal characters; the tests below
  // rely on other ids of this shape matching no run.
  EXPECT_TRUE(std::regex_match(run["run_id"].get<std::string>(), std::regex("imgdl-[0-9a-f]{24}")));
  EXPECT_EQ(run["status"], "starting");
  EXPECT_EQ(run["headline"], "Téléchargement vérifié en préparation");
  EXPECT_EQ(run["summary"], "La source épinglée et la destination ComfyUI viennent d'être revérifiées.");
  EXPECT_GT(run["started_at_ms"].get<uint64_t>(), 0u);
  EXPECT_TRUE(run["completed_at_ms"].is_null());
  EXPECT_EQ(write_json(run["model"]),
            "{\"id\":\"tiny_model\",\"label\":\"Petit modèle de test\",\"filename\":\"tiny-model.safetensors\","
            "\"expected_size_bytes\":" + std::to_string(body.size()) + ",\"license_id\":\"test-license\",\"revision\":\"" +
                test::kTestRevision + "\"}");
  // The body is 28 bytes long, so 7 kept bytes give 7 * 1000 / 28 = 250 tenths, i.e. 25.0 %, with
  // integer division throughout.
  const uint64_t percent = 7 * 1000 / body.size();
  EXPECT_EQ(write_json(run["progress"]), "{\"bytes_downloaded\":7,\"bytes_total\":" + std::to_string(body.size()) +
                                             ",\"resumed_from_bytes\":7,\"percent_tenths\":" + std::to_string(percent) + "}");
  EXPECT_EQ(write_json(run["integrity"]),
            "{\"algorithm\":\"SHA-256\",\"expected_sha256\":\"" + entry.sha256 +
                "\",\"observed_sha256\":null,\"size_verified\":false,\"sha256_verified\":false,"
                "\"atomic_rename_completed\":false}");
  EXPECT_EQ(write_json(run["evidence"]),
            "{\"native_confirmation_recorded\":true,\"source\":\"pinned_hugging_face_revision\","
            "\"source_url_exposed\":false,\"trusted_redirect_policy\":true,\"proxy_used\":false,"
            "\"credentials_sent\":false,\"response_body_persisted\":false,\"partial_file_preserved\":true,"
            "\"existing_file_overwritten\":false,\"absolute_path_exposed\":false,\"cloud_inference_used\":false}");
  EXPECT_TRUE(run["failure_class"].is_null());
  const std::string text = write_json(run);
  // Neither the absolute ComfyUI root nor the source host may appear anywhere in the serialized
  // run, which is what absolute_path_exposed and source_url_exposed report as false.
  EXPECT_EQ(text.find(config.root().string()), std::string::npos);
  EXPECT_EQ(text.find("huggingface"), std::string::npos);
}

TEST_F(StateFixture, GetAndCancelFollowTheRunId) {
  // With no run, polling succeeds with null, but cancel is an error, even for a well-formed id.
  EXPECT_TRUE(current_download(state, std::nullopt).value().is_null());
  auto none = cancel_download(state, "imgdl-000000000000000000000000");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "Aucun téléchargement IA Image actif.");

  Json run = start();
  const std::string id = run["run_id"];
  EXPECT_EQ(current_download(state, std::nullopt).value(), run);
  EXPECT_EQ(current_download(state, id).value(), run);
  // An id that does not match the current run reads as null when polled, while cancelling it gives
  // a different error from the no-run case.
  EXPECT_TRUE(current_download(state, std::string("imgdl-stale")).value().is_null());
  auto stale = cancel_download(state, "imgdl-stale");
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error(), "Ce téléchargement IA Image n'est plus actif.");

  auto cancelled = cancel_download(state, id);
  ASSERT_TRUE(cancelled.ok());
  EXPECT_EQ(cancelled.value()["status"], "cancel_requested");
  EXPECT_EQ(cancelled.value()["headline"], "Arrêt demandé");
  EXPECT_EQ(cancelled.value()["summary"],
            "Le flux sera arrêté au prochain bloc ; le fichier partiel géré par Veltrano restera reprenable.");
  EXPECT_TRUE(state.slot->cancel->load());
  // Again: the flag stays set and the run still says cancel_requested.
  state.slot->cancel->store(false);
  EXPECT_EQ(cancel_download(state, id).value()["status"], "cancel_requested");
  EXPECT_TRUE(state.slot->cancel->load());

  // Still in progress until the worker records "cancelled".
  auto refused = start_download_with(state, replan(), count_spawns());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Un téléchargement IA Image est déjà en cours.");
  // Recording the cancellation for this id, as the worker does when it stops, moves the run to a
  // finished status with its own failure class and summary.
  ASSERT_TRUE(mark_cancelled(*state.slot, id, false).ok());
  const Json finished = current_download(state, std::nullopt).value();
  EXPECT_EQ(finished["status"], "cancelled");
  EXPECT_EQ(finished["failure_class"], "cancelled_by_user");
  EXPECT_EQ(finished["summary"], "Aucun fichier final n'a été créé.");
  // A finished run is returned unchanged by cancel, and replaced by the next start.
  EXPECT_EQ(cancel_download(state, id).value(), finished);
  Json next = start();
  EXPECT_NE(next["run_id"], finished["run_id"]);
  EXPECT_EQ(spawned, 2);
}

TEST_F(StateFixture, TransitionsWriteTheirTexts) {
  Json run = start();
  const std::string id = run["run_id"];
  const uint64_t size = body.size();
  // Each transition takes the slot and the run id, and returns the updated document, so the test
  // chains them in the order a worker would call them.
  Slot& slot = *state.slot;

  // The resume offset selects the texts. With 0, the headline is the plain download one and no
  // partial file is claimed; with 5, the headline says "Reprise" and partial_file_preserved turns
  // true.
  Json r = record_downloading(slot, id, 0).value();
  EXPECT_EQ(r["status"], "downloading");
  EXPECT_EQ(r["headline"], "Téléchargement du modèle");
  EXPECT_EQ(r["summary"], "Le flux HTTPS reste borné à la source épinglée et à ses hôtes de stockage approuvés.");
  EXPECT_EQ(r["evidence"]["partial_file_preserved"], false);
  r = record_downloading(slot, id, 5).value();
  EXPECT_EQ(r["headline"], "Reprise du téléchargement");
  EXPECT_EQ(r["progress"]["resumed_from_bytes"], 5u);
  EXPECT_EQ(r["evidence"]["partial_file_preserved"], true);
  // A restart drops any resumed bytes: downloaded, resumed and percent all go back to 0, and the
  // partial file is no longer reported as preserved.
  r = record_restart(slot, id).value();
  EXPECT_EQ(r["headline"], "Téléchargement repris depuis le début");
  EXPECT_EQ(r["progress"]["bytes_downloaded"], 0u);
  EXPECT_EQ(r["progress"]["resumed_from_bytes"], 0u);
  EXPECT_EQ(r["progress"]["percent_tenths"], 0u);
  EXPECT_EQ(r["evidence"]["partial_file_preserved"], false);
  // With 28 bytes, half is 14, and 14 * 1000 / 28 = 500 tenths.
  r = update_progress(slot, id, size / 2, size).value();
  EXPECT_EQ(r["progress"]["bytes_downloaded"], size / 2);
  EXPECT_EQ(r["progress"]["percent_tenths"], size / 2 * 1000 / size);
  // Entering verification sets the progress to the full size and 1000 tenths, whatever the last
  // progress update said (500 here).
  r = record_verifying(slot, id).value();
  EXPECT_EQ(r["status"], "verifying");
  EXPECT_EQ(r["headline"], "Vérification SHA-256");
  EXPECT_EQ(r["progress"]["bytes_downloaded"], size);
  EXPECT_EQ(r["progress"]["percent_tenths"], 1000u);
  // Completion stores the observed hash, sets all three integrity flags, and stamps
  // completed_at_ms.
  r = record_completed(slot, id, entry.sha256).value();
  EXPECT_EQ(r["status"], "completed");
  EXPECT_EQ(r["headline"], "Modèle installé et vérifié");
  EXPECT_EQ(r["integrity"]["observed_sha256"], entry.sha256);
  EXPECT_EQ(r["integrity"]["size_verified"], true);
  EXPECT_EQ(r["integrity"]["sha256_verified"], true);
  EXPECT_EQ(r["integrity"]["atomic_rename_completed"], true);
  EXPECT_GT(r["completed_at_ms"].get<uint64_t>(), 0u);

  // Updates of another run fail (the worker then stops).
  auto other = update_progress(slot, "imgdl-other", 1, size);
  EXPECT_FALSE(other.ok());
}

// percent_tenths rounds down and is capped at 1000: 1/3 gives 333, and 5/3 gives 1000 rather than
// 1666. A zero total yields 0 instead of dividing. The near-4 GiB case needs 64-bit products and
// gives 999, so 1000 appears only once every byte is in.
TEST(Percent, Rule) {
  const std::vector<std::tuple<uint64_t, uint64_t, uint64_t>> cases = {
      {0, 100, 0}, {1, 3, 333}, {2, 3, 666}, {3, 3, 1000}, {5, 3, 1000}, {7, 0, 0},
      {4265146303ULL, 4265146304ULL, 999}, {6938078334ULL, 6938078334ULL, 1000}};
  for (const auto& [done, total, expected] : cases) EXPECT_EQ(percent_tenths(done, total), expected) << done << "/" << total;
}

TEST_F(StateFixture, AnUnusableLockRefusesEveryOperation) {
  Json run = start();
  // Once the lock is unusable, every entry point returns the same unavailable message, and a
  // worker's progress update fails so that the worker stops.
  state.slot->mutex.poison_for_test();
  const std::string unavailable = "État de téléchargement IA Image indisponible.";
  EXPECT_EQ(current_download(state, std::nullopt).error(), unavailable);
  EXPECT_EQ(cancel_download(state, run["run_id"]).error(), unavailable);
  EXPECT_EQ(reject_if_download_active(state).error(), unavailable);
  EXPECT_EQ(start_download_with(state, replan(), count_spawns()).error(), unavailable);
  EXPECT_FALSE(update_progress(*state.slot, run["run_id"], 1, 2).ok());
}

TEST_F(StateFixture, TwoConfirmedStartsGiveOneRunAndOneWorker) {
  // Both starts pass the first check, then recompute their plans together;
  // only one may install its run.
  std::latch both_planning(2);
  Replanner slow = [this, &both_planning] {
    both_planning.arrive_and_wait();
    return prepare_install_for(entry, config.models_root(), plenty_of_space());
  };
  std::atomic<int> workers{0};
  // The counter is atomic because both start threads may reach the spawner.
  WorkerSpawner spawn = [&workers](const std::string&, const PreparedInstall&, std::shared_ptr<std::atomic<bool>>) {
    ++workers;
  };
  std::optional<Result<Json>> a, b;
  std::thread ta([&] { a.emplace(start_download_with(state, slow, spawn)); });
  std::thread tb([&] { b.emplace(start_download_with(state, slow, spawn)); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a && b);
  // Exactly one start succeeds; the other is refused with the in-progress message, and only the
  // winner's worker is spawned.
  EXPECT_EQ(a->ok() + b->ok(), 1);
  const Result<Json>& loser = a->ok() ? *b : *a;
  const Result<Json>& winner = a->ok() ? *a : *b;
  EXPECT_EQ(loser.error(), "Un téléchargement IA Image est déjà en cours.");
  EXPECT_EQ(workers.load(), 1);
  // The run left in the slot is the one the successful start returned.
  EXPECT_EQ(current_download(state, std::nullopt).value()["run_id"], winner.value()["run_id"]);
}

TEST_F(StateFixture, ChangedPlanRefusesTheStart) {
  // A different file already sitting at the final name changes the recomputed plan, so the start
  // is refused before any run is installed or worker spawned.
  write_file(config.checkpoints() / entry.filename, "something else");
  auto r = start_download_with(state, replan(), count_spawns());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Le préflight a changé ; préparez de nouveau l'installation.");
  EXPECT_EQ(spawned, 0);
  EXPECT_TRUE(current_download(state, std::nullopt).value().is_null());
}

// ---- the confirmation ----

Json plan_with(bool available, bool resumable, uint64_t kept, uint64_t size) {
  Json plan = Json::object();
  plan["schema_version"] = "veltrano.comfyui_model_install_plan.v1";
  plan["action_available"] = available;
  plan["model"] = Json::object();
  plan["model"]["label"] = "Stable Diffusion 1.5 · démarrage";
  plan["model"]["size_bytes"] = size;
  plan["model"]["publisher"] = "Comfy Org archive";
  plan["model"]["license_id"] = "creativeml-openrail-m";
  plan["partial"] = Json::object();
  plan["partial"]["resumable"] = resumable;
  plan["partial"]["bytes"] = kept;
  return plan;
}

TEST(Confirmation, MessageLinesAndSizes) {
  // Sizes use binary units: 4265146304 / 1073741824 ≈ 3.972, shown as "3.97 Go".
  auto d = native_install_confirmation_prompt(plan_with(true, false, 0, 4265146304ULL));
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->title, "Installer un modèle ComfyUI");
  EXPECT_EQ(d->confirm_label, "Télécharger et vérifier");
  EXPECT_EQ(d->cancel_label, "Annuler");
  EXPECT_EQ(d->message,
            "Local Torvane va télécharger un modèle public épinglé vers la catégorie checkpoints de ComfyUI.\n"
            "\n"
            "Modèle : Stable Diffusion 1.5 · démarrage\n"
            "Taille exacte : 3.97 Go\n"
            "Éditeur : Comfy Org archive\n"
            "Licence : creativeml-openrail-m\n"
            "\n"
            "Le fichier final ne sera créé qu'après vérification de la taille et du SHA-256. Aucun fichier existant "
            "ne sera écrasé.");
  // A resumable plan with 536870912 kept bytes (512 × 1048576) adds a "Reprise" line of "512 Mo".
  auto resumed = native_install_confirmation_prompt(plan_with(true, true, 536870912ULL, 6938078334ULL));
  ASSERT_TRUE(resumed.ok());
  EXPECT_NE(resumed->message.find("\nTaille exacte : 6.46 Go\n"), std::string::npos);
  EXPECT_NE(resumed->message.find("\nReprise : 512 Mo déjà reçus par Veltrano\n"), std::string::npos);

  // A plan that forbids the action, a plan with no fields, and null all give the same preflight
  // refusal. A plan with another schema version is refused as well.
  for (const Json& refused : {plan_with(false, false, 0, 1), Json::object(), Json(nullptr)}) {
    auto r = native_install_confirmation_prompt(refused);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Le préflight n'autorise pas cette installation de modèle.");
  }
  Json other_schema = plan_with(true, false, 0, 1);
  other_schema["schema_version"] = "veltrano.other.v1";
  EXPECT_FALSE(native_install_confirmation_prompt(other_schema).ok());

  // Exactly 1073741824 bytes switches to gigabytes with two decimals. One byte fewer stays in
  // megabytes and rounds 1023.99… up to "1024 Mo". Zero is shown as "0 Mo".
  const std::vector<std::pair<uint64_t, std::string>> sizes = {
      {4265146304ULL, "3.97 Go"}, {6938078334ULL, "6.46 Go"}, {1073741824ULL, "1.00 Go"},
      {1073741823ULL, "1024 Mo"}, {1048576ULL, "1 Mo"},        {0, "0 Mo"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(format_dialog_size(bytes), text) << bytes;
}

// ---- the start command through the dispatcher ----

struct StartCommand : ::testing::Test {
  ComfyConfig config;
  FakeHub hub;
  testkit::FakeApp app;
  // The constructor installs a download environment with plenty of space and the fake hub's
  // client, and the destructor removes it so later tests start without it.
  StartCommand() { set_download_environment_for_testing(DownloadEnvironment{plenty_of_space(), hub.client()}); }
  ~StartCommand() override { set_download_environment_for_testing(std::nullopt); }
  Result<Json> start(const std::string& model_id) {
    Json payload = Json::object();
    payload["request"] = Json::object();
    payload["request"]["model_id"] = model_id;
    // The start command expects model_id nested under "request", while polling and cancelling read
    // a top-level "runId".
    return app.call("start_comfyui_model_install", payload);
  }
  Json poll(const std::optional<std::string>& run_id = std::nullopt) {
    Json payload = Json::object();
    if (run_id) payload["runId"] = *run_id;
    auto r = app.call("get_comfyui_model_download", payload);
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.value() : Json();
  }
};

TEST_F(StartCommand, BlockedPlanIsRefusedWithoutADialog) {
  fs::create_directories(config.checkpoints());
  // A symlink at the model's final name blocks the plan. The refusal is the preflight one rather
  // than the catalogue one, so the padded " sd15_starter " was still found in the catalogue, and
  // no dialog was opened.
  fs::create_symlink(config.root() / "anything", config.checkpoints() / "v1-5-pruned-emaonly.safetensors");
  auto r = start(" sd15_starter ");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Le préflight n'autorise pas cette installation de modèle.");
  EXPECT_TRUE(app.dialogs().empty());
  EXPECT_TRUE(poll().is_null());

  // An id absent from the pinned catalogue gets its own error.
  auto unknown = start("sd15");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "Modèle IA Image absent du catalogue épinglé.");
}

TEST_F(StartCommand, RefusalAndDialogFailuresCreateNoRun) {
  // With no main window, the command fails before a dialog is shown.
  app.set_main_window(false);
  auto no_window = start("sd15_starter");
  ASSERT_FALSE(no_window.ok());
  EXPECT_EQ(no_window.error(), "Fenêtre native Veltrano indisponible.");
  EXPECT_TRUE(app.dialogs().empty());

  app.set_main_window(true);
  // A declined dialog yields the "cancelled by user" error, and the recorded dialog carries the
  // title and the exact size line.
  app.push_dialog_answer(false);
  auto refused = start("sd15_starter");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "image_model_install_cancelled_by_user: téléchargement annulé dans la boîte de dialogue système");
  ASSERT_EQ(app.dialogs().size(), 1u);
  EXPECT_EQ(app.dialogs()[0].title, "Installer un modèle ComfyUI");
  EXPECT_NE(app.dialogs()[0].message.find("Taille exacte : 3.97 Go"), std::string::npos);

  // A dialog that fails has its error text appended to the interruption message. As with a
  // refusal, no run is created.
  app.push_dialog_answer(err("GTK a disparu"));
  auto broken = start("sd15_starter");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), "Dialogue système Veltrano interrompu : GTK a disparu");
  EXPECT_TRUE(poll().is_null());
}

TEST_F(StartCommand, ConfirmedStartRunsTheWorkerToItsEnd) {
  // The hub refuses the file: the run ends "failed" and the page sees it by polling.
  hub.site().script("GET", "/Comfy-Org/stable-diffusion-v1-5-archive/resolve/ce8e3e3657a9b767b33fc0171ff91fb04aed1b2f/"
                           "v1-5-pruned-emaonly.safetensors",
                    testkit::json_answer(404, "{\"error\":\"not found\"}"));
  app.push_dialog_answer(true);
  auto r = start("sd15_starter");
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string id = r.value()["run_id"];
  EXPECT_EQ(r.value()["status"], "starting");
  // The start returns while the run is still "starting"; eventually keeps polling until the status
  // counts as finished.
  ASSERT_TRUE(eventually([&] { return download_status_finished(poll(id)["status"].get<std::string>()); }));
  const Json run = poll(id);
  EXPECT_EQ(run["status"], "failed");
  EXPECT_EQ(run["failure_class"], "source_http_status");
  EXPECT_EQ(run["summary"], "La source officielle a refusé le téléchargement ; aucun fichier final n'a été créé.");
  EXPECT_EQ(run["headline"], "Installation du modèle interrompue");
  // After an HTTP refusal with nothing received, no partial file is claimed and no final file
  // exists on disk.
  EXPECT_EQ(run["evidence"]["partial_file_preserved"], false);
  EXPECT_TRUE(poll(std::string("imgdl-000000000000000000000000")).is_null());
  const auto requests = hub.site().requests();
  // Exactly one request was sent, with download=true, the fixed user agent, and no Range header,
  // since there was no partial file to resume.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query, "download=true");
  EXPECT_EQ(requests[0].header("user-agent"), std::optional<std::string>("Veltrano-Local-Torvane/Image-Model-Library-v1"));
  EXPECT_FALSE(requests[0].header("range").has_value());
  EXPECT_FALSE(fs::exists(config.checkpoints() / "v1-5-pruned-emaonly.safetensors"));

  // The failed run stays visible after a refused dialog.
  app.push_dialog_answer(false);
  EXPECT_FALSE(start("sd15_starter").ok());
  EXPECT_EQ(poll()["run_id"], id);

  // Cancel through the dispatcher on the finished run: returned unchanged.
  auto cancelled = app.call("cancel_comfyui_model_download", Json::parse("{\"runId\":\"" + id + "\"}"));
  ASSERT_TRUE(cancelled.ok());
  EXPECT_EQ(cancelled.value(), run);
}

}  // namespace
}  // namespace torvane::image_model_library
