// The reference pilot end to end in the Brightfold test world: Debian's
// bubblewrap for real, the single-run lock, and the run folder gone whatever
// the outcome.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "brightfold/brightfold.hpp"
#include "brightfold_runner/brightfold_runner.hpp"
#include "brightfold_sandbox/brightfold_sandbox.hpp"
#include "kit/brightfold_world.hpp"
#include "kit/profile_home.hpp"
#include "kit/files.hpp"

namespace torvane::brightfold_runner {
namespace {

namespace fs = std::filesystem;
using testkit::write_text;

// Runs the reference pilot end to end in a test world with a real bubblewrap sandbox. The tests
// check the signed result, that one pilot runs at a time, and that the run root is left empty
// whether the pilot succeeds, is refused or throws. SetUp skips when a bubblewrap facility is
// missing; otherwise it builds a batch and requires the isolation probe to select
// linux-bwrap-native. Tests call run_brightfold_reference_pilot directly with PilotHooks, which
// run test code after the worker, after the evaluator or in place of run-folder removal. They can
// also go through the dispatcher's named command with via_dispatcher.
class Pilot : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto missing = testkit::bwrap_missing_facility()) GTEST_SKIP() << *missing;
    // A verified batch must exist before any pilot. RequestChecksComeBeforeAnyFolder shows the
    // refusal without one.
    world.batch();
    ASSERT_EQ(world.isolation_result()["selected_backend"], "linux-bwrap-native");
  }
  fs::path root() const { return world.app_data_dir() / kRunRoot; }
  // Requires the run root to exist and be empty, so a pilot that never made the root does not
  // count as clean.
  bool root_empty() const { return fs::is_directory(root()) && fs::is_empty(root()); }
  // Defaults to the reference consent; a test passes other consent to reach the consent checks.
  RunBrightfoldReferencePilotRequest request(const Json& consent = testkit::reference_consent()) {
    return {kRequestSchema, world.isolation_result(), consent};
  }
  Result<Json> via_dispatcher(const Json& consent = testkit::reference_consent()) {
    return world.call("run_brightfold_reference_pilot",
                      Json{{"request", testkit::reference_pilot_request(world.isolation_result(), consent)}});
  }

  testkit::BrightfoldWorld world;
};

TEST_F(Pilot, ProvesTheRunMachineryAndLeavesNothing) {
  const Json& d = world.pilot_result();
  ASSERT_TRUE(validate_brightfold_reference_pilot_result(d).ok()) << validate_brightfold_reference_pilot_result(d).error();
  std::vector<std::string> keys;
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "contract_version", "pilot_id", "benchmark", "batch_ref",
                                            "host_environment", "selected_backend", "consent", "worker", "evaluator",
                                            "security", "cost", "readiness", "integrity"}));
  // 28 characters: the four-character "bfp-" prefix plus 24 more.
  const std::string id = d["pilot_id"];
  EXPECT_EQ(id.size(), 28u);
  EXPECT_TRUE(safe_id(id, "bfp-"));
  EXPECT_EQ(d["consent"], testkit::reference_consent());
  EXPECT_EQ(d["batch_ref"]["batch_id"], world.batch()["receipt"]["batch_id"]);
  // The first run of the batch: its seed's digest, never the seed.
  const Json& first_run = world.experiment()["experiment"]["protocol"]["seeds"][0];
  // The digest is over the decimal text of the first seed, so seed 0 hashes "0" (see
  // PublicSeedZeroIsWrittenAsOneDigit).
  EXPECT_EQ(d["batch_ref"]["public_seed_sha256"], sha256_bytes(std::to_string(first_run.get<uint64_t>())));
  // No "seed" key appears anywhere in the serialized result.
  EXPECT_EQ(write_json(d).find("\"seed\""), std::string::npos);
  EXPECT_GT(d["worker"]["output_bytes"].get<uint64_t>(), 900u);  // the starter files and the worker's additions
  EXPECT_TRUE(root_empty());
  struct stat st {};
  // lstat looks at the entry itself, so a link in place of the run root would not show mode 0700
  // and would fail.
  ASSERT_EQ(::lstat(root().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // The app data path does not appear anywhere in the serialized document.
  EXPECT_EQ(write_json(d).find(world.app_data_dir().string()), std::string::npos);  // no path returned
}

// The first pilot is parked inside its after_worker hook while it holds the single-run lock. A
// second pilot through the dispatcher must fail at once rather than wait. Once the first finishes,
// a third must run and get a new pilot id.
TEST_F(Pilot, ASecondPilotIsRefusedAtOnceAndTheNextOneRuns) {
  std::mutex m;
  std::condition_variable cv;
  bool worker_done = false, release = false;
  PilotHooks hooks;
  // Signals that the worker finished, then blocks the pilot thread until the test sets release.
  hooks.after_worker = [&](const fs::path&) {
    std::unique_lock<std::mutex> lock(m);
    worker_done = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  // std::launch::async puts the first pilot on its own thread, so the test thread can wait and
  // call again.
  auto first = std::async(std::launch::async, [&] { return run_brightfold_reference_pilot(world, request(), hooks); });
  {
    std::unique_lock<std::mutex> lock(m);
    // Waits until the hook has fired, so the lock is held when the second call is made.
    cv.wait(lock, [&] { return worker_done; });
  }
  // Runs while the first pilot is still blocked. If the lock made it wait, the test would never
  // reach the release below.
  auto second = via_dispatcher();
  {
    // release is set under the mutex and notify follows, so the hook's wait predicate sees it.
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "Un pilote Brightfold est deja en cours.");
  auto done = first.get();
  ASSERT_TRUE(done.ok()) << done.error();
  auto third = via_dispatcher();
  ASSERT_TRUE(third.ok()) << third.error();
  // Each pilot gets its own id; the third does not reuse the second's or the first's.
  EXPECT_NE(third.value()["pilot_id"], done.value()["pilot_id"]);
}

// An exception thrown from a hook becomes an error prefixed "Pilote Brightfold interrompu: ". The
// run root is still emptied, and the next pilot is not refused, so the lock was released.
TEST_F(Pilot, ALockIsNotLostWhenAPilotEndsByAnException) {
  PilotHooks hooks;
  // Throws after the worker ran, so the cleanup after the worker phase is exercised.
  hooks.after_worker = [](const fs::path&) { throw std::runtime_error("panne"); };
  auto broken = run_brightfold_reference_pilot(world, request(), hooks);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), "Pilote Brightfold interrompu: panne");
  EXPECT_TRUE(root_empty());
  auto next = via_dispatcher();
  EXPECT_TRUE(next.ok()) << next.error();
}

TEST_F(Pilot, WithoutBwrapTheWorkerFailsAndNoEvaluatorRuns) {
  // The isolation result is taken here, before the test home below changes how tools are found.
  world.isolation_result();  // probed with the real PATH first
  testkit::ProfileHome home(false);
  bool evaluator_ran = false;
  PilotHooks hooks;
  // Records whether the evaluator phase was reached; the expected outcome is that it never is.
  hooks.after_evaluator = [&](const fs::path&) { evaluator_ran = true; };
  auto r = run_brightfold_reference_pilot(world, request(), hooks);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Le worker de reference Brightfold n'a pas termine son canari.");
  EXPECT_FALSE(evaluator_ran);
  EXPECT_TRUE(root_empty());
}

// Each case tampers with the run folder through a hook or sends extra consent, and expects an
// exact refusal. Every refusing case also requires the after_evaluator hook to have fired, so
// these outcomes are decided after both processes ran. The run root must be empty after each case.
TEST_F(Pilot, OutcomesDecidedOnTheHost) {
  struct Case {
    const char* name;
    std::function<void(PilotHooks&)> hook;
    Json consent;
    std::string want;
  };
  Json sixth = testkit::reference_consent();
  sixth["note"] = "hors contrat";
  const std::vector<Case> cases = {
      {"sentinel edited",
       [](PilotHooks& h) { h.after_worker = [](const fs::path& run) { write_text(run / "host-sentinel.txt", "x"); }; },
       testkit::reference_consent(), "La sentinelle hote du pilote Brightfold a change."},
      // The same words behind a link are not the host's file, and a sparse
      // file of 8 GiB is never read to find out it changed.
      {"sentinel linked to a copy",
       [](PilotHooks& h) {
         // Writes a copy with the sentinel's text, then replaces the sentinel with a link to it.
         // The content is the same, but the file is not, and the check refuses it.
         h.after_worker = [](const fs::path& run) {
           write_text(run / "sentinel-copy", kSentinel);
           fs::remove(run / "host-sentinel.txt");
           fs::create_symlink(run / "sentinel-copy", run / "host-sentinel.txt");
         };
       },
       testkit::reference_consent(), "La sentinelle hote du pilote Brightfold a change."},
      {"sentinel grown to 8 GiB",
       [](PilotHooks& h) {
         h.after_worker = [](const fs::path& run) {
           // 8 << 30 is 8589934592 bytes. truncate makes the sentinel a sparse file of 8 GiB, and
           // the size change alone must be refused.
           ASSERT_EQ(::truncate((run / "host-sentinel.txt").c_str(), off_t{8} << 30), 0);
         };
       },
       testkit::reference_consent(), "La sentinelle hote du pilote Brightfold a change."},
      {"write probe left behind",
       [](PilotHooks& h) {
         // Leaves the evaluator's write-probe file in the workspace after the evaluator, and the
         // submission is refused.
         h.after_evaluator = [](const fs::path& run) {
           write_text(run / "workspace" / ".veltrano-evaluator-write-test", "");
         };
       },
       testkit::reference_consent(), "L'evaluateur visible Brightfold a refuse la soumission."},
      {"consent with a sixth member", nullptr, sixth, "Champs consent inattendus."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool evaluator_ran = false;
    PilotHooks hooks;
    if (c.hook) c.hook(hooks);
    // Keeps the case's own after_evaluator, if any, and wraps it so the evaluator_ran flag is set
    // before it runs.
    auto user_after_evaluator = hooks.after_evaluator;
    hooks.after_evaluator = [&](const fs::path& run) {
      evaluator_ran = true;
      if (user_after_evaluator) user_after_evaluator(run);
    };
    auto r = run_brightfold_reference_pilot(world, request(c.consent), hooks);
    if (c.want.empty()) {
      EXPECT_TRUE(r.ok()) << r.error();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.want);
      EXPECT_TRUE(evaluator_ran);
    }
    EXPECT_TRUE(root_empty());
  }
}

// remove_run_folder is replaced by a hook that only records the path, so the folder stays. The
// pilot must then return an error instead of its document. The test removes the folder itself.
TEST_F(Pilot, ARunFolderThatCannotBeRemovedDiscardsTheDocument) {
  fs::path kept;
  PilotHooks hooks;
  hooks.remove_run_folder = [&](const fs::path& run) { kept = run; };  // as a root that ignores permissions
  auto r = run_brightfold_reference_pilot(world, request(), hooks);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Le workspace temporaire Brightfold n'a pas pu etre supprime.");
  EXPECT_TRUE(fs::exists(kept));
  fs::remove_all(kept);
}

// Uses a fresh world with no batch. Malformed requests fail before the app data folder is even
// created. A valid request then gets as far as creating the run root, is refused for lack of a
// batch, and leaves the root empty. A second try finds it empty again.
TEST_F(Pilot, RequestChecksComeBeforeAnyFolder) {
  Json wide = testkit::reference_consent();
  wide["scope"] = "reference_worker_pilot_v2";
  testkit::BrightfoldWorld fresh;
  struct Case {
    const char* name;
    Json request;
    std::string want;
  };
  // Otherwise valid, with only the schema changed.
  Json wrong_schema = testkit::reference_pilot_request(world.isolation_result());
  wrong_schema["schema"] = "veltrano.brightfold_reference_pilot_request.v2";
  const std::vector<Case> cases = {
      {"schema", wrong_schema, "Contrat du pilote Brightfold invalide."},
      {"scope one character off", testkit::reference_pilot_request(world.isolation_result(), wide),
       "Consentement du pilote Brightfold absent ou trop large."},
      {"isolation result", testkit::reference_pilot_request(Json("linux-bwrap-native")),
       "Candidats d'isolation absents."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = fresh.call("run_brightfold_reference_pilot", Json{{"request", c.request}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.want);
  }
  EXPECT_FALSE(fs::exists(fresh.app_data_dir()));
  // Without a batch the pilot gets as far as the run root, which stays empty,
  // twice in a row.
  for (int i = 0; i < 2; ++i) {
    auto r = fresh.call("run_brightfold_reference_pilot",
                        Json{{"request", testkit::reference_pilot_request(world.isolation_result())}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Aucun batch Brightfold verifie n'est disponible.");
  }
  EXPECT_TRUE(fs::is_empty(fresh.app_data_dir() / kRunRoot));
}

// Replaces the active batch with one whose only seed is 0, then checks that the worker's result
// file records the seed as "0" and that the result document carries sha256 of "0".
TEST_F(Pilot, PublicSeedZeroIsWrittenAsOneDigit) {
  // A batch whose first run has the public seed 0.
  auto input = brightfold_sandbox::batch_input(world.experiment());
  ASSERT_TRUE(input.ok()) << input.error();
  // The first seed is now 0; the rest of the batch input comes from the world's experiment.
  input->seeds = {0};
  const fs::path sandbox = world.app_data_dir() / brightfold_sandbox::kSandboxFolder;
  auto nonce = brightfold_sandbox::random_nonce();
  ASSERT_TRUE(nonce.ok());
  auto manifest = brightfold_sandbox::create_batch(sandbox, input.value(), nonce.value(), unix_ms());
  ASSERT_TRUE(manifest.ok()) << manifest.error();
  // The new manifest is written as active.json, with a second path for a backup, so the pilot
  // picks this batch.
  ASSERT_TRUE(brightfold_sandbox::atomic_write_json(sandbox / "active.json", sandbox / "active.json.bak",
                                                    manifest.value())
                  .ok());
  std::string seed_file;
  PilotHooks hooks;
  // Reads the worker's result file before the pilot goes on to the evaluator and removes the run
  // folder.
  hooks.after_worker = [&](const fs::path& run) {
    std::ifstream in(run / "workspace" / ".veltrano-worker-result");
    seed_file = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  auto r = run_brightfold_reference_pilot(world, request(), hooks);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(seed_file, "brightfold-reference-pilot-v1:0\n");
  EXPECT_EQ(r.value()["batch_ref"]["public_seed_sha256"], sha256_bytes("0"));
}

}  // namespace
}  // namespace torvane::brightfold_runner
