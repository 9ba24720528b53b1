// The benchmark run against the fake ComfyUI: the start's refusals, the
// submission and its failures, the monitor's sequences (run on the test's
// own thread with short intervals), the targeted cancellation, and the cell.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "image_benchmark/image_benchmark.hpp"
#include "kit/fake_app.hpp"
#include "kit/fake_comfyui.hpp"
#include "lib/curl_library.hpp"
#include "lib/util.hpp"

namespace torvane {
namespace {

using namespace std::chrono_literals;
using namespace image_benchmark;
using testkit::FakeApp;
using testkit::FakeComfyUI;
using testkit::FakeResponse;
using testkit::HistoryStep;

// The checkpoint contains a directory, so both the dialog and the prompt length include the slash.
constexpr const char* kRunCheckpoint = "SDXL/sd_xl_base_1.0.safetensors";
// This is the same sentence the headless binary prints after "REJECT: ".
constexpr const char* kCancelled =
    "image_benchmark_cancelled_by_user: rendu standard annulé dans la boîte de dialogue système";
// Every operation on a poisoned cell answers with this sentence.
constexpr const char* kUnavailable = "État du benchmark IA Image indisponible.";
constexpr comfyui_loopback::ClientProfile kRunQuick{750ms, 600ms};

// A fake with one checkpoint and an empty queue.
struct Comfy : FakeComfyUI {
  // The queue is left at the fake's default, which the plan tests read as 0.
  Comfy() { set_checkpoints(Json::array({kRunCheckpoint})); }
  ImageBenchmarkRequest request() const { return ImageBenchmarkRequest{std::string(kRunCheckpoint), port()}; }
};

// Settings whose monitor is handed to the test instead of the pool.
struct Harness {
  // The monitor polls every 1 ms, the local client uses kRunQuick, and the deadline is 20 s unless
  // given.
  RunSettings settings;
  std::vector<std::function<void()>> monitors;
  explicit Harness(std::chrono::milliseconds deadline = 20s) {
    settings.monitor.poll_interval = 1ms;
    settings.monitor.deadline = deadline;
    settings.clients.local = [] { return Result<comfyui_loopback::ClientProfile>(kRunQuick); };
    // Monitors are stored and not started, so a test runs them itself on its own thread. The
    // lambda captures `this`, so a Harness must not be copied or moved while its settings are in
    // use.
    settings.spawn_monitor = [this](std::function<void()> task) { monitors.push_back(std::move(task)); };
  }
};

std::vector<std::string> requests_of(const FakeComfyUI& fake) {
  std::vector<std::string> out;
  for (const auto& r : fake.requests()) out.push_back(r.method + " " + r.target);
  return out;
}

// Gives null both when there is no run and when the cell cannot be read.
Json current_run(FakeApp& app) {
  auto run = current(*app.states().image_benchmark.slot, std::nullopt);
  return run.ok() && *run ? **run : Json(nullptr);
}

TEST(ImageBenchmarkRun, StartSubmitsTheFixedGraphAndTheMonitorMeasures) {
  Comfy fake;
  // The next POST /prompt receipt carries this id.
  fake.push_prompt_id("5f0e2c1a-9a44-4c7e-b0f7-0d1c2b3a4f55");
  // The first history read shows the prompt pending and the second shows it finished, so the
  // monitor polls twice.
  fake.script_history({HistoryStep::Pending, HistoryStep::Success});
  FakeApp app;
  app.push_dialog_answer(true);
  Harness h;
  auto slot = app.states().image_benchmark.slot;

  auto run = start(app, slot, fake.request(), h.settings);
  ASSERT_TRUE(run.ok()) << run.error();
  const Json& r = *run;
  EXPECT_EQ(r["status"], "running");
  EXPECT_EQ(r["headline"], "Rendu standard en cours");
  EXPECT_TRUE(std::regex_match(r["run_id"].get<std::string>(), std::regex("img-[0-9]{13}-[0-9a-f]{16}")));
  // The prompt id is only carried as a digest.
  EXPECT_EQ(r["prompt_id_sha256"], sha256_hex("5f0e2c1a-9a44-4c7e-b0f7-0d1c2b3a4f55"));
  // The run names its checkpoint by label and digest only, without the id field that catalogue
  // items have.
  EXPECT_EQ(write_json(r["checkpoint"]),
            R"({"label":")" + std::string(kRunCheckpoint) + R"(","id_sha256":")" + sha256_hex(kRunCheckpoint) + R"("})");
  EXPECT_EQ(r["protocol"], standard_protocol());
  // Timings and the failure class stay null until the monitor ends the run.
  EXPECT_EQ(r["metrics"]["total_elapsed_ms"], nullptr);
  EXPECT_EQ(r["completed_at_ms"], nullptr);
  EXPECT_EQ(r["failure_class"], nullptr);
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "run_id", "status", "headline", "summary",
                                            "started_at_ms", "completed_at_ms", "checkpoint", "protocol",
                                            "workflow_sha256", "prompt_id_sha256", "metrics", "evidence",
                                            "failure_class"}));

  // The dialog, then two preparations around it, then one submission.
  ASSERT_EQ(app.dialogs().size(), 1u);
  EXPECT_EQ(app.dialogs()[0].title, "Lancer le benchmark IA Image");
  EXPECT_EQ(app.dialogs()[0].confirm_label, "Lancer le rendu");
  EXPECT_EQ(app.dialogs()[0].cancel_label, "Annuler");
  EXPECT_EQ(app.dialogs()[0].message,
            "Local Torvane va envoyer un workflow fixe à ComfyUI sur ce PC.\n\nCheckpoint : " + std::string(kRunCheckpoint) +
                "\nProtocole : 512 \u00d7 512 \u00b7 20 étapes \u00b7 seed fixe \u00b7 batch 1\n"
                "Sortie : aperçu temporaire ComfyUI\n\n"
                "Veltrano chronomètre le rendu mais ne lit ni l'image ni son chemin. Aucun cloud, aucune clé API et "
                "aucun téléchargement de modèle ne seront utilisés.");
  // The start prepares a plan once before the dialog and once after it, each with the same three
  // reads, and only then posts once.
  const std::vector<std::string> plan_reads = {"GET /system_stats", "GET /models/checkpoints", "GET /prompt"};
  std::vector<std::string> expected = plan_reads;
  expected.insert(expected.end(), plan_reads.begin(), plan_reads.end());
  expected.push_back("POST /prompt");
  EXPECT_EQ(requests_of(fake), expected);

  // The body: client_id first, then the very graph whose digest the run carries.
  const auto posted = fake.requests_to("/prompt").back();
  EXPECT_EQ(posted.header("accept"), "application/json");
  // The exact posted bytes are client_id first, then the canonical prompt, then "}". The workflow
  // digest is therefore the digest of the very bytes sent.
  const std::string head = R"({"client_id":"veltrano-)" + r["run_id"].get<std::string>() + R"(","prompt":)";
  ASSERT_EQ(posted.body.rfind(head, 0), 0u) << posted.body;
  const Json body = Json::parse(posted.body);
  const std::string prompt_text = canonical_json(body["prompt"]);
  EXPECT_EQ(posted.body, head + prompt_text + "}");
  EXPECT_EQ(prompt_text.size(), 788 + std::string(kRunCheckpoint).size());
  EXPECT_EQ(sha256_hex(prompt_text), r["workflow_sha256"]);
  // The prompt is the standard workflow for this checkpoint, written as workflow_text writes it.
  EXPECT_EQ(prompt_text, workflow_text(standard_workflow(kRunCheckpoint)));

  // The monitor, run here: pending, then success.
  ASSERT_EQ(h.monitors.size(), 1u);
  // Cleared so that only the monitor's own requests are counted.
  fake.server().clear_requests();
  // Runs on this thread and returns once the history shows the prompt finished.
  h.monitors[0]();
  EXPECT_EQ(requests_of(fake), (std::vector<std::string>{"GET /history/5f0e2c1a-9a44-4c7e-b0f7-0d1c2b3a4f55",
                                                         "GET /history/5f0e2c1a-9a44-4c7e-b0f7-0d1c2b3a4f55"}));
  const Json done = current_run(app);
  EXPECT_EQ(done["status"], "completed");
  EXPECT_EQ(done["headline"], "Rendu standard mesuré");
  EXPECT_EQ(done["metrics"]["history_polls"], 2);
  EXPECT_EQ(done["metrics"]["completion_observed"], true);
  EXPECT_EQ(done["metrics"]["performance_measured"], true);
  EXPECT_EQ(done["metrics"]["quality_measured"], false);
  EXPECT_EQ(done["evidence"]["exact_prompt_history_read"], true);
  EXPECT_EQ(done["evidence"]["image_generated"], true);
  EXPECT_EQ(done["evidence"]["may_still_be_running"], false);
  const uint64_t started = done["started_at_ms"], completed = done["completed_at_ms"],
                 total = done["metrics"]["total_elapsed_ms"];
  EXPECT_GE(completed, started);
  // The total elapsed time is at least the gap between the two timestamps.
  EXPECT_GE(total, completed - started);
  EXPECT_EQ(done["failure_class"], nullptr);

  // A finished run is replaced by the next start; the old id then reads null.
  app.push_dialog_answer(true);
  auto next = start(app, slot, fake.request(), h.settings);
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_NE((*next)["run_id"], r["run_id"]);
  EXPECT_EQ(*current(*slot, r["run_id"].get<std::string>()), std::nullopt);
  EXPECT_EQ((**current(*slot, std::nullopt))["run_id"], (*next)["run_id"]);
}

TEST(ImageBenchmarkRun, RefusalsBeforeTheRunIsRegistered) {
  struct Case {
    const char* label;
    std::function<void(Comfy&, ImageBenchmarkRequest&)> setup;
    // An empty `dialog` means the start must fail before any dialog is shown; a value is the
    // scripted answer or the dialog's own error.
    std::optional<Result<bool>> dialog;
    bool window;
    std::string error;
  };
  // The queue, the runtime, the choice and the port are refused before the dialog. A refusal, a
  // missing window or a broken dialog are refused at the dialog. The last case passes the first
  // plan and fails the second one.
  const std::vector<Case> cases = {
      {"queue busy", [](auto& f, auto&) { f.set_queue_remaining(1); }, std::nullopt, true,
       "Le préflight IA Image n'autorise pas ce rendu."},
      {"no runtime", [](auto& f, auto&) { f.set_system_stats(Json::parse(R"({"system":{},"devices":[]})")); },
       std::nullopt, true, "Le préflight IA Image n'autorise pas ce rendu."},
      {"nothing chosen", [](auto&, auto& r) { r.checkpoint.reset(); }, std::nullopt, true,
       "Sélectionnez un checkpoint installé avant de continuer."},
      {"port 0", [](auto&, auto& r) { r.port = 0; }, std::nullopt, true,
       "Le port ComfyUI doit être compris entre 1 et 65535."},
      {"refused", [](auto&, auto&) {}, Result<bool>(false), true, kCancelled},
      {"no window", [](auto&, auto&) {}, std::nullopt, false, "Fenêtre native Veltrano indisponible."},
      {"dialog broken", [](auto&, auto&) {}, Result<bool>(err("plus de GTK")), true,
       "Dialogue système Veltrano interrompu : plus de GTK"},
      {"queue filled during the dialog",
       [](auto& f, auto&) {
         // The handler is copied by the route, so the read count lives in a shared int. The first
         // counter read answers 0 (ready) and every later one answers 2, so the plan made after
         // the dialog has changed.
         auto reads = std::make_shared<int>(0);
         f.server().route("GET", "/prompt", [reads](const testkit::FakeRequest&) {
           Json body = {{"exec_info", {{"queue_remaining", (*reads)++ == 0 ? 0 : 2}}}};
           return testkit::comfy_json_response(200, body);
         });
       },
       Result<bool>(true), true, "Le préflight IA Image a changé ; préparez de nouveau le benchmark."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Comfy fake;
    ImageBenchmarkRequest request = fake.request();
    c.setup(fake, request);
    FakeApp app;
    app.set_main_window(c.window);
    if (c.dialog) app.push_dialog_answer(*c.dialog);
    Harness h;
    auto r = start(app, app.states().image_benchmark.slot, request, h.settings);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(app.dialogs().size(), c.dialog ? 1u : 0u);
    // Whatever the failure, nothing is posted to /prompt: only GETs, if anything, reach it.
    EXPECT_TRUE(fake.requests_to("/prompt").empty() || fake.requests_to("/prompt").back().method == "GET");
    // None of these refusals registers a run or schedules a monitor.
    EXPECT_EQ(current_run(app), nullptr);
    EXPECT_TRUE(h.monitors.empty());
  }
}

TEST(ImageBenchmarkRun, ASecondStartIsRefusedAfterItsDialogAndAFinishedOneKeepsItsRun) {
  Comfy fake;
  fake.script_history({HistoryStep::Pending});
  FakeApp app;
  Harness h;
  auto slot = app.states().image_benchmark.slot;
  app.push_dialog_answer(true);
  auto first = start(app, slot, fake.request(), h.settings);
  ASSERT_TRUE(first.ok()) << first.error();

  // Its prompt waits in ComfyUI's queue, so a new plan is not ready.
  auto busy = start(app, slot, fake.request(), h.settings);
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error(), "Le préflight IA Image n'autorise pas ce rendu.");

  // Withdrawn from the queue, the run is still active: the second start is
  // refused once its dialog has been confirmed.
  ASSERT_TRUE(request_pending_cancellation(*slot, (*first)["run_id"], h.settings.clients).ok());
  app.push_dialog_answer(true);
  auto second = start(app, slot, fake.request(), h.settings);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "Un benchmark IA Image est déjà actif.");
  EXPECT_EQ(app.dialogs().size(), 2u);
  EXPECT_EQ(fake.bodies_to("/prompt").size(), 1u);  // one submission only

  // Refusing a later dialog leaves the finished run as it was.
  ASSERT_TRUE(fail_active(*slot, (*first)["run_id"], "workflow_failed", "x").ok());
  const Json before = current_run(app);
  app.push_dialog_answer(false);
  auto refused = start(app, slot, fake.request(), h.settings);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kCancelled);
  EXPECT_EQ(current_run(app), before);
}

TEST(ImageBenchmarkRun, SubmissionFailuresAnswerAFailedRun) {
  auto answer = [](int status, std::string body) {
    FakeResponse r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = std::move(body);
    return r;
  };
  // The dialog is accepted and the run is registered before posting, so every submission failure
  // still returns a run, one whose status is failed.
  FakeResponse redirect = answer(307, "");
  redirect.headers.push_back({"Location", "/prompt2"});
  FakeResponse closed;
  closed.close_without_response = true;
  FakeResponse silent;
  silent.delay_before_headers = 20s;
  FakeResponse huge = answer(200, "{}");
  // 524289 is one byte over 512 Kio, the limit for the receipt.
  huge.declared_length = 524289;
  FakeResponse cut = answer(200, std::string(100, ' '));
  cut.close_after_body_bytes = 5;
  constexpr const char* kRejected = "ComfyUI a refusé le workflow standard ou n'a pas retourné de reçu borné.";
  struct Case {
    const char* label;
    FakeResponse posted;
    const char* failure_class;
    const char* summary;
  };
  // Transport, size and JSON failures give submission_failed, with their own sentence. A receipt
  // that parses but carries no valid prompt id gives workflow_rejected and one shared sentence.
  const std::vector<Case> cases = {
      {"400", answer(400, R"({"error":{"type":"prompt_outputs_failed_validation"},"node_errors":{}})"),
       "submission_failed", "ComfyUI a refusé le workflow standard."},
      {"redirect", redirect, "submission_failed", "Redirection ComfyUI refusée."},
      {"closed", closed, "submission_failed", "Impossible d'envoyer le workflow au runtime ComfyUI local."},
      {"silent", silent, "submission_failed", "ComfyUI n'a pas accusé réception du workflow à temps."},
      {"receipt over 512 Kio", huge, "submission_failed", "Réponse ComfyUI refusée : taille excessive."},
      {"receipt cut", cut, "submission_failed", "Lecture de la réponse ComfyUI interrompue."},
      {"receipt not JSON", answer(200, "ok"), "submission_failed", "Reçu JSON ComfyUI invalide."},
      {"id with a dot", answer(200, R"({"prompt_id":"a.b"})"), "workflow_rejected", kRejected},
      {"id with an underscore", answer(200, R"({"prompt_id":"a_b"})"), "workflow_rejected", kRejected},
      {"id of 97 bytes", answer(200, R"({"prompt_id":")" + std::string(97, 'a') + R"("})"), "workflow_rejected",
       kRejected},
      {"empty id", answer(200, R"({"prompt_id":"  "})"), "workflow_rejected", kRejected},
      {"number id", answer(200, R"({"prompt_id":7})"), "workflow_rejected", kRejected},
      {"array receipt", answer(200, R"(["x"])"), "workflow_rejected", kRejected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Comfy fake;
    fake.script("POST", "/prompt", c.posted);
    FakeApp app;
    app.push_dialog_answer(true);
    Harness h;
    auto run = start(app, app.states().image_benchmark.slot, fake.request(), h.settings);
    ASSERT_TRUE(run.ok()) << run.error();
    const Json& r = *run;
    EXPECT_EQ(r["status"], "failed");
    EXPECT_EQ(r["headline"], "Rendu standard non mesuré");
    EXPECT_EQ(r["summary"], c.summary);
    EXPECT_EQ(r["failure_class"], c.failure_class);
    // No prompt id is recorded for a failed submission, but the end time and the elapsed time are
    // set and the body counts as sent.
    EXPECT_EQ(r["prompt_id_sha256"], nullptr);
    EXPECT_TRUE(r["completed_at_ms"].is_number_unsigned());
    EXPECT_TRUE(r["metrics"]["total_elapsed_ms"].is_number_unsigned());
    EXPECT_EQ(r["evidence"]["request_body_sent"], true);
    EXPECT_EQ(r["evidence"]["may_still_be_running"], false);
    EXPECT_EQ(current_run(app), r);
    // A run that ended at submission has no monitor.
    EXPECT_TRUE(h.monitors.empty());
    fake.server().stop();
  }

  // Surrounding blanks are trimmed and accepted.
  Comfy fake;
  // The id is trimmed before it is checked and hashed, so the digest is the digest of "abc-123".
  fake.script("POST", "/prompt", answer(200, R"({"prompt_id":"  abc-123  ","number":0})"));
  FakeApp app;
  app.push_dialog_answer(true);
  Harness h;
  auto run = start(app, app.states().image_benchmark.slot, fake.request(), h.settings);
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ((*run)["status"], "running");
  EXPECT_EQ((*run)["prompt_id_sha256"], sha256_hex("abc-123"));
}

TEST(ImageBenchmarkRun, ClientFailureAfterRegistrationEndsTheRunAsFailed) {
  Comfy fake;
  FakeApp app;
  Harness h;
  auto calls = std::make_shared<int>(0);
  // Both preparations get their client; the submission's is refused.
  h.settings.clients.local = [calls]() -> Result<comfyui_loopback::ClientProfile> {
    // Calls 1 and 2 are the two preparations; the third, for the submission, fails after the run
    // has been registered.
    if (++*calls == 3) return err("Impossible de préparer le client ComfyUI local.");
    return kRunQuick;
  };
  app.push_dialog_answer(true);
  auto run = start(app, app.states().image_benchmark.slot, fake.request(), h.settings);
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ((*run)["status"], "failed");
  EXPECT_EQ((*run)["failure_class"], "submission_failed");
  EXPECT_EQ((*run)["summary"], "Impossible de préparer le client ComfyUI local.");
  // Only the two counter reads reached /prompt; there was no POST.
  EXPECT_TRUE(fake.requests_to("/prompt").size() == 2u);  // the two counter reads, no submission
  // Nothing is left "submitting": the next start is allowed.
  app.push_dialog_answer(true);
  auto next = start(app, app.states().image_benchmark.slot, fake.request(), h.settings);
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_EQ((*next)["status"], "running");
}

TEST(ImageBenchmarkRun, NoClientForTheSubmissionEndsTheRunAndFreesTheCell) {
  struct Case {
    const char* name;
    // Each preparation takes four handles (probe, local client, list, counter). With 8, the
    // submission's client is the ninth handle and fails; with 9, the client is made and its
    // request handle fails.
    unsigned handles_before_failure;  // two preparations take four each
  };
  const Case cases[] = {
      {"the submission's client", 8},
      {"the submission's request", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Comfy fake;
    FakeApp app;
    Harness h;
    h.settings.clients.local = local_client;  // the product's own
    auto slot = app.states().image_benchmark.slot;
    app.push_dialog_answer(true);
    Result<Json> run = err("not run");
    {
      CurlLoadFailureForTests loader(c.handles_before_failure);
      run = start(app, slot, fake.request(), h.settings);
    }
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ((*run)["status"], "failed");
    EXPECT_EQ((*run)["failure_class"], "submission_failed");
    EXPECT_EQ((*run)["summary"], "Impossible de préparer le client ComfyUI local.");
    EXPECT_NE((*run)["completed_at_ms"], nullptr);
    // Six reads and no POST: the failure happens after both preparations.
    EXPECT_EQ(requests_of(fake), (std::vector<std::string>{"GET /system_stats", "GET /models/checkpoints",
                                                            "GET /prompt", "GET /system_stats",
                                                            "GET /models/checkpoints", "GET /prompt"}));
    EXPECT_TRUE(h.monitors.empty());
    // The failed run does not hold the cell: the next start goes through.
    app.push_dialog_answer(true);
    auto next = start(app, slot, fake.request(), h.settings);
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ((*next)["status"], "running");
  }
}

// ---- the monitor ----

struct MonitorCase {
  const char* label;
  std::vector<HistoryStep> steps;
  // The scripted object replaces the status of the history entry and overrides the step script; it
  // is set after the start, so only the monitor reads it.
  std::optional<Json> entry_status;  // a scripted history "status" object instead of the fake's
  std::chrono::milliseconds deadline;
  const char* status;
  Json failure_class;
  // A value of 0 means the exact count is checked only for runs that did not time out, because a
  // timeout gives a count that depends on timing.
  uint32_t polls;
};

TEST(ImageBenchmarkMonitor, Sequences) {
  using S = HistoryStep;
  const auto U = S::Unreachable;
  // An unreachable read counts towards the failure limit but not as a poll. Three failures in a
  // row are tolerated and a fourth ends the run as history_unreachable. A readable pending answer
  // resets the count, so 3+3 failures with one pending read in between still finish. A completed
  // entry whose status_str is not "success" has failed.
  const std::vector<MonitorCase> cases = {
      {"success at once", {S::Success}, std::nullopt, 20s, "completed", nullptr, 1},
      {"error as ComfyUI reports it", {S::Pending, S::Error}, std::nullopt, 20s, "failed", "workflow_failed", 2},
      {"completed with an error", {}, Json::parse(R"({"status_str":"error","completed":true})"), 20s, "failed",
       "workflow_failed", 1},
      {"completed without status_str", {}, Json::parse(R"({"completed":true})"), 20s, "failed", "workflow_failed", 1},
      {"three failures then success", {U, U, U, S::Success}, std::nullopt, 20s, "completed", nullptr, 1},
      {"failures counted afresh", {U, U, U, S::Pending, U, U, U, S::Success}, std::nullopt, 20s, "completed", nullptr,
       2},
      {"four failures", {U, U, U, U}, std::nullopt, 20s, "failed", "history_unreachable", 0},
      {"never finishes", {S::Pending}, std::nullopt, 60ms, "timed_out", "history_timeout", 0},
      {"completed false, still going", {}, Json::parse(R"({"status_str":"success","completed":false})"), 60ms,
       "timed_out", "history_timeout", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Comfy fake;
    const std::string id = "0b6d9c2e-1111-4222-8333-944455556666";
    fake.push_prompt_id(id);
    if (!c.steps.empty()) fake.script_history(c.steps);
    FakeApp app;
    app.push_dialog_answer(true);
    Harness h(c.deadline);
    auto run = start(app, app.states().image_benchmark.slot, fake.request(), h.settings);
    ASSERT_TRUE(run.ok()) << run.error();
    if (c.entry_status) {
      Json body = {{id, {{"prompt", Json::array()}, {"outputs", Json::object()}, {"status", *c.entry_status}}}};
      fake.script("GET", "/history/" + id, testkit::comfy_json_response(200, body));
    }
    fake.server().clear_requests();
    ASSERT_EQ(h.monitors.size(), 1u);
    h.monitors[0]();
    const Json r = current_run(app);
    EXPECT_EQ(r["status"], c.status);
    EXPECT_EQ(r["failure_class"], c.failure_class);
    if (c.polls > 0) {
      EXPECT_GE(r["metrics"]["history_polls"].get<uint32_t>(), c.polls);
    } else if (std::string(c.status) != "timed_out") {
      EXPECT_EQ(r["metrics"]["history_polls"], 0);
    }
    // The evidence flag for an exact history read is set exactly when at least one poll succeeded.
    EXPECT_EQ(r["evidence"]["exact_prompt_history_read"], r["metrics"]["history_polls"].get<uint32_t>() > 0);
    EXPECT_TRUE(r["completed_at_ms"].is_number_unsigned());
    EXPECT_TRUE(r["metrics"]["total_elapsed_ms"].is_number_unsigned());
    // Only a timeout leaves the prompt possibly still running, and only a completed run has
    // produced an image.
    EXPECT_EQ(r["evidence"]["may_still_be_running"], std::string(c.status) == "timed_out");
    EXPECT_EQ(r["evidence"]["image_generated"], std::string(c.status) == "completed");
    if (std::string(c.status) == "failed" && c.failure_class == "workflow_failed") {
      EXPECT_EQ(r["summary"], "ComfyUI a terminé le workflow avec une erreur. Aucun résultat brut n'est exporté.");
    }
    if (c.failure_class == "history_unreachable") {
      EXPECT_EQ(r["summary"], "Le runtime ComfyUI ne répond plus pendant la mesure.");
    }
    if (std::string(c.status) == "timed_out") {
      EXPECT_EQ(r["headline"], "Délai de mesure dépassé");
    }
    // Only this prompt's history is asked for.
    for (const auto& req : fake.requests()) {
      EXPECT_EQ(req.method + " " + req.target, "GET /history/" + id);
      EXPECT_EQ(req.headers.size(), 2u);
    }
  }
}

TEST(ImageBenchmarkMonitor, StopsForAFinishedOrReplacedRunAndWithoutAClient) {
  Comfy fake;
  FakeApp app;
  auto slot = app.states().image_benchmark.slot;
  app.push_dialog_answer(true);
  Harness h;
  auto run = start(app, slot, fake.request(), h.settings);
  ASSERT_TRUE(run.ok()) << run.error();
  const std::string run_id = (*run)["run_id"];
  // The run is ended before its monitor runs, so the monitor must send nothing and keep this
  // summary.
  ASSERT_TRUE(fail_active(*slot, run_id, "workflow_failed", "fini ailleurs").ok());
  // The first prompt is still queued in the fake; a counter of 0 lets the later start in this test
  // pass its preflight.
  fake.script("GET", "/prompt", testkit::comfy_json_response(200, {{"exec_info", {{"queue_remaining", 0}}}}));
  fake.server().clear_requests();
  h.monitors[0]();
  EXPECT_EQ(fake.server().request_count(), 0u);
  EXPECT_EQ(current_run(app)["summary"], "fini ailleurs");

  // A monitor whose run was replaced changes nothing.
  monitor_run(slot, "img-1-0000000000000000", "abc", fake.port(), 1, h.settings);
  EXPECT_EQ(fake.server().request_count(), 0u);

  // Without a client of its own, the run fails at once.
  app.push_dialog_answer(true);
  auto second = start(app, slot, fake.request(), h.settings);
  ASSERT_TRUE(second.ok()) << second.error();
  // A copy of the settings whose local client always fails; run directly, the monitor fails the
  // run as monitor_unavailable with the client's sentence.
  RunSettings broken = h.settings;
  broken.clients.local = [] {
    return Result<comfyui_loopback::ClientProfile>(err("Impossible de préparer le client ComfyUI local."));
  };
  monitor_run(slot, (*second)["run_id"], "abc", fake.port(), (*second)["started_at_ms"], broken);
  EXPECT_EQ(current_run(app)["status"], "failed");
  EXPECT_EQ(current_run(app)["failure_class"], "monitor_unavailable");
  EXPECT_EQ(current_run(app)["summary"], "Impossible de préparer le client ComfyUI local.");
}

// ---- cancellation ----

TEST(ImageBenchmarkCancel, TargetedRemovalOfAWaitingPrompt) {
  Comfy fake;
  const std::string id = "77777777-aaaa-4bbb-8ccc-dddddddddddd";
  fake.push_prompt_id(id);
  fake.script_history({HistoryStep::Pending});
  FakeApp app;
  auto slot = app.states().image_benchmark.slot;
  app.push_dialog_answer(true);
  // A 60 ms deadline lets the monitor end once the removed prompt never finishes.
  Harness h(60ms);
  auto run = start(app, slot, fake.request(), h.settings);
  ASSERT_TRUE(run.ok()) << run.error();
  const std::string run_id = (*run)["run_id"];
  EXPECT_EQ(fake.queued(), std::set<std::string>{id});

  // Cancelling twice sends the targeted removal both times and answers cancel_requested each time,
  // with no end time yet.
  for (int round = 0; round < 2; ++round) {
    auto cancelled = request_pending_cancellation(*slot, run_id, h.settings.clients);
    ASSERT_TRUE(cancelled.ok()) << cancelled.error();
    EXPECT_EQ((*cancelled)["status"], "cancel_requested");
    EXPECT_EQ((*cancelled)["headline"], "Retrait de file demandé");
    EXPECT_EQ((*cancelled)["evidence"]["may_still_be_running"], true);
    EXPECT_EQ((*cancelled)["completed_at_ms"], nullptr);
  }
  const auto removals = fake.requests_to("/queue");
  ASSERT_EQ(removals.size(), 2u);
  for (const auto& req : removals) {
    EXPECT_EQ(req.method, "POST");
    // The removal names only this prompt id, in a "delete" list.
    EXPECT_EQ(req.body, R"({"delete":[")" + id + R"("]})");
    EXPECT_EQ(req.header("accept"), "application/json");
  }
  EXPECT_TRUE(fake.queued().empty());

  // The monitor keeps following it; removed, it never finishes.
  h.monitors[0]();
  const Json r = current_run(app);
  EXPECT_EQ(r["status"], "timed_out");
  EXPECT_EQ(r["evidence"]["may_still_be_running"], true);

  // A finished run is answered unchanged and nothing is sent.
  auto again = request_pending_cancellation(*slot, run_id, h.settings.clients);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, r);
  EXPECT_EQ(fake.requests_to("/queue").size(), 2u);
}

TEST(ImageBenchmarkCancel, Refusals) {
  Comfy fake;
  FakeApp app;
  auto slot = app.states().image_benchmark.slot;
  Harness h;
  // A run still being submitted has no prompt id yet.
  Active submitting;
  submitting.run = Json{{"run_id", "img-1-00"}, {"status", "submitting"}};
  submitting.port = fake.port();
  ASSERT_TRUE(replace_active(*slot, submitting).ok());
  auto r = request_pending_cancellation(*slot, "img-1-00", h.settings.clients);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Le rendu n'a pas encore reçu son identifiant ComfyUI.");
  r = request_pending_cancellation(*slot, "img-2-00", h.settings.clients);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Benchmark IA Image introuvable.");

  // Gives the run a prompt id, so the cancellation cases below can reach ComfyUI.
  ASSERT_TRUE(mark_running(*slot, "img-1-00", "abc-1").ok());
  FakeResponse refused;
  refused.status = 500;
  FakeResponse closed;
  closed.close_without_response = true;
  // The answer's status is accepted and its 2 MiB body is not read, so its size is not refused.
  FakeResponse long_body;  // accepted; its body is never read
  long_body.body = std::string(2 * 1024 * 1024, 'x');
  struct Case {
    FakeResponse answer;
    std::optional<std::string> error;
  };
  for (const auto& c : std::vector<Case>{{refused, "ComfyUI a refusé la demande ciblée."},
                                         {closed, "ComfyUI n'a pas reçu la demande ciblée."},
                                         {long_body, std::nullopt}}) {
    fake.script("POST", "/queue", c.answer);
    r = request_pending_cancellation(*slot, "img-1-00", h.settings.clients);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), *c.error);
      // A failed removal leaves the run running rather than cancel_requested.
      EXPECT_EQ(current_run(app)["status"], "running");
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ((*r)["status"], "cancel_requested");
    }
  }
}

// ---- the cell ----

TEST(ImageBenchmarkCell, TransitionsNameTheirRunAndABrokenCellAnswersItsSentence) {
  auto slot = std::make_shared<Slot>();
  Active a;
  // history_polls starts at the uint32 maximum, to check that the next poll does not wrap around.
  a.run = Json{{"run_id", "img-1-aa"}, {"status", "running"}, {"started_at_ms", 1},
               {"metrics", {{"history_polls", 4294967295u}, {"total_elapsed_ms", nullptr}}},
               {"evidence", {{"may_still_be_running", false}, {"exact_prompt_history_read", false}}}};
  a.prompt_id = "p-1";
  ASSERT_TRUE(replace_active(*slot, a).ok());
  // While a run is active, both the check and any replacement are refused.
  EXPECT_EQ(reject_if_active(*slot).error(), "Un benchmark IA Image est déjà actif.");
  EXPECT_EQ(replace_active(*slot, a).error(), "Un benchmark IA Image est déjà actif.");
  // An unknown run id is reported as not found by every operation that takes one.
  EXPECT_EQ(record_history_poll(*slot, "img-9-zz").error(), "Benchmark IA Image introuvable.");
  EXPECT_EQ(active_clone(*slot, "img-9-zz").error(), "Benchmark IA Image introuvable.");
  auto polled = record_history_poll(*slot, "img-1-aa");
  ASSERT_TRUE(polled.ok());
  EXPECT_EQ((*polled)["metrics"]["history_polls"], 4294967295u);  // saturates
  EXPECT_EQ((*polled)["evidence"]["exact_prompt_history_read"], true);
  EXPECT_EQ(active_clone(*slot, "img-1-aa")->prompt_id, "p-1");

  // A cancellation arriving after the measurement leaves the result alone.
  ASSERT_TRUE(mark_completed(*slot, "img-1-aa", 1).ok());
  auto late = mark_cancel_requested(*slot, "img-1-aa");
  ASSERT_TRUE(late.ok());
  EXPECT_EQ((*late)["status"], "completed");
  EXPECT_TRUE(reject_if_active(*slot).ok());

  // After the cell's mutex is poisoned, every operation answers kUnavailable instead of reading
  // the run.
  slot->mutex.poison_for_test();
  EXPECT_EQ(reject_if_active(*slot).error(), kUnavailable);
  EXPECT_EQ(replace_active(*slot, a).error(), kUnavailable);
  EXPECT_EQ(active_clone(*slot, "img-1-aa").error(), kUnavailable);
  EXPECT_EQ(current(*slot, std::nullopt).error(), kUnavailable);
  EXPECT_EQ(fail_active(*slot, "img-1-aa", "x", "y").error(), kUnavailable);
  EXPECT_EQ(mark_cancel_requested(*slot, "img-1-aa").error(), kUnavailable);
}

TEST(ImageBenchmarkPieces, PromptIdsHistoryOutcomesAndRunIds) {
  // Ids are trimmed of blanks, tabs and newlines and must be 1 to 96 characters long. Dots,
  // underscores, inner spaces, slashes and non-ASCII letters are refused.
  const std::vector<std::pair<std::string, std::optional<std::string>>> ids = {
      {"5f0e2c1a-9a44-4c7e-b0f7-0d1c2b3a4f55", "5f0e2c1a-9a44-4c7e-b0f7-0d1c2b3a4f55"},
      {" \tABC-123\n", "ABC-123"},
      {std::string(96, 'a'), std::string(96, 'a')},
      {std::string(97, 'a'), std::nullopt},
      {"", std::nullopt},
      {"a.b", std::nullopt},
      {"a_b", std::nullopt},
      {"a b", std::nullopt},
      {"../x", std::nullopt},
      {"é", std::nullopt},
  };
  for (const auto& [in, out] : ids) EXPECT_EQ(sanitize_prompt_id(in), out) << in;

  using O = HistoryOutcome;
  // A missing entry, an entry for another id, or a status that is not an object or whose completed
  // is not a boolean stays Pending. Completed true succeeds only with status_str exactly "success"
  // (the check is case-sensitive), otherwise it fails. status_str "error" fails even when
  // completed is false.
  const std::vector<std::pair<const char*, O>> outcomes = {
      {R"({})", O::Pending},
      {R"([])", O::Pending},
      {R"({"other":{"status":{"completed":true,"status_str":"success"}}})", O::Pending},
      {R"({"p":{"outputs":{}}})", O::Pending},
      {R"({"p":{"status":"done"}})", O::Pending},
      {R"({"p":{"status":{"completed":"true","status_str":"success"}}})", O::Pending},
      {R"({"p":{"status":{"completed":false,"status_str":"success"}}})", O::Pending},
      {R"({"p":{"status":{"completed":true,"status_str":"success"}}})", O::Succeeded},
      {R"({"p":{"status":{"completed":true,"status_str":"Success"}}})", O::Failed},
      {R"({"p":{"status":{"completed":true}}})", O::Failed},
      {R"({"p":{"status":{"completed":true,"status_str":"error"}}})", O::Failed},
      {R"({"p":{"status":{"completed":false,"status_str":"error"}}})", O::Failed},
  };
  for (const auto& [answer, outcome] : outcomes)
    EXPECT_EQ(history_outcome(Json::parse(answer), "p"), outcome) << answer;

  // Two ids taken one after the other must differ and match the "img-<13 digits>-<16 hex>" form.
  auto a = random_run_id();
  auto b = random_run_id();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_TRUE(std::regex_match(*a, std::regex("img-[0-9]{13}-[0-9a-f]{16}"))) << *a;
  EXPECT_NE(*a, *b);
}

// ---- the commands, through the dispatcher ----

TEST(ImageBenchmarkCommands, StartGetAndCancelAsThePageCallsThem) {
  Comfy fake;
  fake.script_history({HistoryStep::Success});
  FakeApp app;
  // Before any start, getting the current run gives null, not an error.
  EXPECT_EQ(*app.call("get_comfyui_image_benchmark", Json::object()), nullptr);

  app.push_dialog_answer(true);
  auto run = app.call("start_comfyui_image_benchmark",
                      Json{{"request", {{"checkpoint", kRunCheckpoint}, {"port", fake.port()}}}});
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ((*run)["status"], "running");
  const std::string run_id = (*run)["run_id"];

  // The monitor runs on the pool at the real pace: wait for its result.
  Json seen;
  // The monitor runs on the pool with the default pace, so the test waits at most 2000 × 10 ms =
  // 20 s for the status to leave running.
  for (int i = 0; i < 2000; ++i) {
    seen = *app.call("get_comfyui_image_benchmark", Json{{"runId", run_id}});
    if (seen["status"] != "running") break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(seen["status"], "completed");
  // An unknown runId gives null, while a null runId gives the current run.
  EXPECT_EQ(*app.call("get_comfyui_image_benchmark", Json{{"runId", "img-0-0000000000000000"}}), nullptr);
  EXPECT_EQ(*app.call("get_comfyui_image_benchmark", Json{{"runId", nullptr}}), seen);

  auto cancelled = app.call("cancel_pending_comfyui_image_benchmark", Json{{"runId", run_id}});
  ASSERT_TRUE(cancelled.ok());
  // Cancelling a completed run returns it unchanged without any removal request.
  EXPECT_EQ(*cancelled, seen);
  EXPECT_TRUE(fake.requests_to("/queue").empty());

  // Through the dispatcher, a poisoned cell comes back as a command error carrying kUnavailable.
  app.states().image_benchmark.slot->mutex.poison_for_test();
  auto broken = app.call("get_comfyui_image_benchmark", Json::object());
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), kUnavailable);
}

}  // namespace
}  // namespace torvane
