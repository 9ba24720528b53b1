// The transfer worker against the model hub's HTTPS fake: full and resumed
// transfers, redirects, range answers, size caps, stalls, cancels and the
// final verification, on small generated catalogue entries.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "image_model_library/model_download.hpp"
#include "image_model_library/transfer_worker.hpp"
#include "support.hpp"

namespace torvane::image_model_library {
namespace {

using test::ComfyConfig;
using test::eventually;
using test::FakeHub;
using test::plenty_of_space;
using test::read_text;
using test::small_entry;
using test::write_file;
using testkit::FakeResponse;
using testkit::FakeRequest;
namespace fs = std::filesystem;

// Builds `n` deterministic pseudo-random bytes with a xorshift32 generator and a fixed seed, so
// every run serves the same body and the hash pinned by small_entry matches it; the bytes vary
// from position to position, so a body shifted by one byte or resumed from the wrong offset hashes
// differently.
std::string pattern_bytes(size_t n) {
  std::string s(n, '\0');
  // The seed must be nonzero: a xorshift state of zero yields only zeros.
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < n; ++i) {
    // The 13, 17 and 5 shifts of xorshift32; uint32_t makes the left shifts wrap instead of
    // overflowing, and only the low byte of each state becomes a byte of the body.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x & 0xff);
  }
  return s;
}

FakeResponse ok_body(std::string body) {
  FakeResponse r;
  r.status = 200;
  r.body = std::move(body);
  return r;
}

// A 206 answer; a nullopt `content_range` leaves the header out, which the resume cases use to
// send a range answer with no Content-Range.
FakeResponse partial_body(std::string body, std::optional<std::string> content_range) {
  FakeResponse r;
  r.status = 206;
  if (content_range) r.headers.emplace_back("Content-Range", *content_range);
  r.body = std::move(body);
  return r;
}

FakeResponse redirect(const std::string& location) { return testkit::redirect_to(302, location); }

// Each test gets its own temporary ComfyUI base (through ComfyConfig's XDG_CONFIG_HOME), a TLS hub
// fake, an empty download state and a 300000-byte body whose hash is pinned in `entry`; `job`
// stays empty until start() fills it.
struct WorkerFixture : ::testing::Test {
  ComfyConfig config;
  FakeHub hub;
  ImageModelLibraryState state;
  std::string body = pattern_bytes(300000);
  // Must stay declared after `body`: members are initialised in declaration order, and small_entry
  // hashes and measures `body`.
  PinnedCatalogEntry entry = small_entry(body);
  std::optional<TransferJob> job;

  fs::path final_path() const { return config.checkpoints() / entry.filename; }
  // The hidden part file beside the final one, e.g. ".tiny-model.safetensors.veltrano.part"; tests
  // write it themselves to stand for bytes kept from an earlier run.
  fs::path temp_path() const { return config.checkpoints() / ("." + entry.filename + ".veltrano.part"); }
  // The path the pinned address asks for,
  // "/Test-Org/tiny-model/resolve/<revision>/tiny-model.safetensors", which each test scripts on
  // the fake.
  std::string route() const { return test::pinned_path(entry); }

  // Start a run as the command does (plan, run in the state) and keep the
  // worker's job instead of spawning it.
  void start() {
    // Each plan is computed against the disk as it is at that moment, with 2^50 bytes free on "/",
    // so free space never decides a case.
    Replanner replan = [this] { return prepare_install_for(entry, config.models_root(), plenty_of_space()); };
    // Instead of spawning a thread, the spawner copies into `job` what the worker needs: the run
    // id, the shared slot, the resolved paths, the entry, and the cancel flag shared with the
    // state so cancel_download can reach the worker.
    WorkerSpawner keep = [this](const std::string& id, const PreparedInstall& prepared,
                                std::shared_ptr<std::atomic<bool>> cancel) {
      TransferJob j;
      j.run_id = id;
      j.slot = state.slot;
      j.final_path = prepared.resolved->final_path;
      j.temporary_path = prepared.resolved->temporary_path;
      j.entry = prepared.entry;
      j.cancel = std::move(cancel);
      // The fake's certificate authority and connect-to entry make requests for the hub's names
      // land on the local TLS port.
      j.client = hub.client();
      job = std::move(j);
    };
    // A failed ASSERT here only returns from start(); that is why the callers check `job`
    // themselves before using it.
    auto r = start_download_with(state, replan, keep);
    ASSERT_TRUE(r.ok()) << r.error();
  }
  Json run() { return current_download(state, std::nullopt).value(); }
  // The body served in `chunk`-byte pieces, `delay` apart.
  FakeResponse slow_body(size_t chunk, std::chrono::milliseconds delay) const {
    // Starts from an empty 200 answer and fills its chunks: with 300000 bytes and `chunk` 50000
    // that is six pieces `delay` apart; substr clips the last piece when `chunk` does not divide
    // the size.
    FakeResponse slow = ok_body("");
    for (size_t i = 0; i < body.size(); i += chunk) slow.chunks.push_back(body.substr(i, chunk));
    slow.chunk_delay = delay;
    return slow;
  }
  // The body served slowly, a run started and its worker on a thread of its
  // own (`worker`), back once the worker has written its first bytes.
  void start_slow_worker(size_t chunk, std::chrono::milliseconds delay) {
    // Scripted before start() so the worker's first request already finds the slow answer.
    hub.site().script("GET", route(), slow_body(chunk, delay));
    start();
    ASSERT_TRUE(job);
    // The worker runs on its own thread while the test acts on the disk or the state mid-transfer;
    // TearDown joins it if the test stops early.
    worker = std::thread([this] { run_transfer_worker(*job); });
    ASSERT_TRUE(eventually([&] {
      std::error_code ec;
      // The error_code form of file_size returns -1 cast to unsigned when the file is missing,
      // which is greater than 0, so the `!ec` check is what makes the wait end only once real
      // bytes are on disk.
      return fs::file_size(temp_path(), ec) > 0 && !ec;
    }));
  }
  std::thread worker;
  // A test that stopped early still waits for its worker.
  void TearDown() override {
    // Destroying a joinable std::thread calls std::terminate, so a test that failed before its own
    // join must still join here.
    if (worker.joinable()) worker.join();
  }
  // Start, then run the worker here to its end.
  Json start_and_run() {
    start();
    // A failed start() leaves no job; a null Json then makes the test's expectations fail instead
    // of dereferencing an empty optional.
    if (!job) return Json();
    run_transfer_worker(*job);
    return run();
  }
};

TEST_F(WorkerFixture, FullTransferIsVerifiedAndRenamed) {
  // No part file exists, so the worker is expected to send one request without a range and receive
  // the whole body.
  hub.site().script("GET", route(), ok_body(body));
  const Json r = start_and_run();
  EXPECT_EQ(r["status"], "completed") << r.dump();
  EXPECT_EQ(r["headline"], "Modèle installé et vérifié");
  EXPECT_EQ(r["progress"]["bytes_downloaded"], body.size());
  // Progress is counted in tenths of a percent: 1000 means 100.0 %.
  EXPECT_EQ(r["progress"]["percent_tenths"], 1000u);
  EXPECT_EQ(r["integrity"]["observed_sha256"], entry.sha256);
  EXPECT_EQ(r["integrity"]["atomic_rename_completed"], true);
  EXPECT_EQ(r["evidence"]["partial_file_preserved"], false);
  EXPECT_TRUE(r["failure_class"].is_null());
  EXPECT_EQ(read_text(final_path()), body);
  EXPECT_FALSE(fs::exists(temp_path()));

  const auto requests = hub.site().requests();
  ASSERT_EQ(requests.size(), 1u);
  const FakeRequest& q = requests[0];
  EXPECT_EQ(q.path, route());
  // Every request is expected to carry exactly these headers and no range or credential header.
  EXPECT_EQ(q.query, "download=true");
  EXPECT_EQ(q.header("user-agent"), std::optional<std::string>("Veltrano-Local-Torvane/Image-Model-Library-v1"));
  EXPECT_EQ(q.header("host"), std::optional<std::string>("huggingface.co"));
  for (const char* absent : {"range", "authorization", "cookie", "proxy-authorization"})
    EXPECT_FALSE(q.header(absent).has_value()) << absent;
}

// 120000 of the 300000 bytes are kept on disk before each case, so every case asks
// "bytes=120000-"; a 206 is expected to complete only when its start and its total match (a wrong
// last position still completes), a 200 restarts from zero, and refusals keep the 120000 bytes.
TEST_F(WorkerFixture, ResumeAnswers) {
  const size_t kept = 120000;
  const std::string range = "bytes 120000-299999/300000";
  struct Case {
    std::string name;
    FakeResponse answer;
    std::string status;
    std::optional<std::string> failure;
    uint64_t resumed_from;
    size_t temp_after;  // bytes left in the temporary file (0: none)
  };
  const std::vector<Case> cases = {
      {"206 with the expected range", partial_body(body.substr(kept), range), "completed", std::nullopt, kept, 0},
      {"206 whose last position is off", partial_body(body.substr(kept), "bytes 120000-1/300000"), "completed",
       std::nullopt, kept, 0},
      {"206 from another offset", partial_body(body.substr(kept), "bytes 119999-299999/300000"), "failed",
       "content_range_mismatch", kept, kept},
      {"206 over an unknown total", partial_body(body.substr(kept), "bytes 120000-299999/*"), "failed",
       "content_range_mismatch", kept, kept},
      {"206 without a slash", partial_body(body.substr(kept), "bytes 120000-299999"), "failed",
       "content_range_invalid", kept, kept},
      {"206 without Content-Range", partial_body(body.substr(kept), std::nullopt), "failed", "content_range_missing",
       kept, kept},
      {"200 ignoring the range", ok_body(body), "completed", std::nullopt, 0, 0},
      {"416", testkit::json_answer(416, "{}"), "failed", "resume_rejected", kept, kept},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Wipes the previous case's final and part files, so each case starts from only its own kept
    // bytes.
    fs::remove_all(config.base());
    // Cleared so the single-request check below counts this case alone.
    hub.site().clear_requests();
    write_file(temp_path(), body.substr(0, kept));
    hub.site().script("GET", route(), c.answer);
    const Json r = start_and_run();
    EXPECT_EQ(r["status"], c.status) << r.dump();
    // Json(nullptr) stands for a null failure_class on the cases that complete.
    EXPECT_EQ(r["failure_class"], c.failure ? Json(*c.failure) : Json(nullptr));
    EXPECT_EQ(r["progress"]["resumed_from_bytes"], c.resumed_from);
    if (c.status == "completed") {
      EXPECT_EQ(read_text(final_path()), body);
    } else {
      EXPECT_FALSE(fs::exists(final_path()));
      EXPECT_EQ(fs::file_size(temp_path()), c.temp_after);
      EXPECT_EQ(r["evidence"]["partial_file_preserved"], true);
      // failure_text gives the summary shown for each failure class, so the summary is checked
      // against that mapping.
      EXPECT_EQ(r["summary"], failure_text(*c.failure));
    }
    const auto requests = hub.site().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("range"), std::optional<std::string>("bytes=120000-"));
  }
}

// 1000 bytes are kept but the hub answers 200 with the full body in six 50000-byte pieces 100 ms
// apart, so the worker has to restart from zero and report it.
TEST_F(WorkerFixture, RestartWhenTheSourceIgnoresTheRangeShowsTheRestartTransition) {
  write_file(temp_path(), body.substr(0, 1000));
  // A slow full answer, so the restart can be seen before the end.
  hub.site().script("GET", route(), slow_body(50000, std::chrono::milliseconds(100)));
  start();
  ASSERT_TRUE(job);
  worker = std::thread([this] { run_transfer_worker(*job); });
  // Completion is also accepted because a quick worker may pass the restart headline before a poll
  // sees it.
  ASSERT_TRUE(eventually([&] { return run()["headline"] == "Téléchargement repris depuis le début" || run()["status"] == "completed"; }));
  worker.join();
  const Json r = run();
  EXPECT_EQ(r["status"], "completed");
  EXPECT_EQ(r["progress"]["resumed_from_bytes"], 0u);
  EXPECT_EQ(read_text(final_path()), body);
}

// Redirects among the three names in FakeHub's certificate are followed up to four hops; a fifth
// redirect, a host outside those names, plain http or the storage apex is recorded as the answer
// after as many requests as were made, and on a resume an untrusted redirect is a rejected resume.
TEST_F(WorkerFixture, Redirects) {
  const std::string base = "https://huggingface.co";
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, FakeResponse>> routes;  // path -> answer
    bool resume;
    std::string status;
    std::optional<std::string> failure;
    size_t requests;
  };
  auto hop = [](const std::string& to) { return redirect(to); };
  // Expected request counts: three for the CDN chain, five when the fifth redirect stops the
  // chain, one when the first hop is refused.
  const std::vector<Case> cases = {
      {"through the CDN and the storage host",
       {{route(), hop("https://cdn-lfs.hf.co/blob/1")},
        {"/blob/1", hop("https://cas-bridge.xethub.hf.co/blob/2")},
        {"/blob/2", ok_body(body)}},
       false, "completed", std::nullopt, 3},
      {"relative location", {{route(), hop("/blob/rel")}, {"/blob/rel", ok_body(body)}}, false, "completed",
       std::nullopt, 2},
      {"four redirects are followed",
       {{route(), hop(base + "/h1")}, {"/h1", hop(base + "/h2")}, {"/h2", hop(base + "/h3")},
        {"/h3", hop(base + "/h4")}, {"/h4", ok_body(body)}},
       false, "completed", std::nullopt, 5},
      {"a fifth is the answer",
       {{route(), hop(base + "/h1")}, {"/h1", hop(base + "/h2")}, {"/h2", hop(base + "/h3")},
        {"/h3", hop(base + "/h4")}, {"/h4", hop(base + "/h5")}, {"/h5", ok_body(body)}},
       false, "failed", "source_http_status", 5},
      {"an untrusted host is the answer",
       {{route(), hop("https://huggingface.co.evil.example/x")}, {"/x", ok_body(body)}}, false, "failed",
       "source_http_status", 1},
      {"plain http is the answer", {{route(), hop("http://huggingface.co/x")}, {"/x", ok_body(body)}}, false,
       "failed", "source_http_status", 1},
      {"the storage apex is the answer", {{route(), hop("https://xethub.hf.co/x")}, {"/x", ok_body(body)}}, false,
       "failed", "source_http_status", 1},
      {"an untrusted redirect on a resume",
       {{route(), hop("https://evil.example/x")}, {"/x", ok_body(body)}}, true, "failed", "resume_rejected", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config.base());
    testkit::FakeWebsite& site = hub.site();
    site.clear_requests();
    // A relative location like "/blob/rel" has to be resolved against the host that sent it, here
    // the hub itself.
    for (const auto& [path, answer] : c.routes) site.script("GET", path, answer);
    // Ten kept bytes make this case a resume, so its request must ask "bytes=10-".
    if (c.resume) write_file(temp_path(), body.substr(0, 10));
    const Json r = start_and_run();
    EXPECT_EQ(r["status"], c.status) << r.dump();
    EXPECT_EQ(r["failure_class"], c.failure ? Json(*c.failure) : Json(nullptr));
    EXPECT_EQ(site.request_count(), c.requests);
    if (c.status == "completed") {
      EXPECT_EQ(read_text(final_path()), body);
    }
    for (const auto& q : site.requests())
      if (c.resume) {
        EXPECT_EQ(q.header("range"), std::optional<std::string>("bytes=10-"));
      }
  }
}

TEST_F(WorkerFixture, SizeCapsAndShortBodies) {
  struct Case {
    std::string name;
    size_t kept;
    FakeResponse answer;
    std::string failure;
    bool temp_remains;
  };
  // A chunked answer with no length: the body plus "!" is 300001 bytes, one past size_bytes, so
  // the overflow can only be caught while receiving, and the part file is removed.
  FakeResponse over_without_length = ok_body("");
  over_without_length.chunked = true;
  over_without_length.chunks = {body, "!"};
  FakeResponse declared_too_large = ok_body(body);
  // Declares 300001 bytes, so the answer is refused from its headers.
  declared_too_large.headers.emplace_back("Content-Length", std::to_string(body.size() + 1));
  // Resuming from byte 100 leaves 299900 bytes to fetch; the declared 300000 would end at 300100,
  // past the pinned size.
  FakeResponse declared_too_large_resume = partial_body(body.substr(100), "bytes 100-299999/300000");
  declared_too_large_resume.headers.emplace_back("Content-Length", std::to_string(body.size()));
  FakeResponse cut = ok_body(body);
  // The fake closes the connection after 100000 bytes: an interrupted stream whose bytes are kept.
  cut.close_after_body_bytes = 100000;
  const std::vector<Case> cases = {
      {"one byte too many without a length", 0, over_without_length, "received_size_too_large", false},
      {"a declared length too large", 0, declared_too_large, "declared_size_too_large", false},
      {"a declared length too large on a resume", 100, declared_too_large_resume, "declared_size_too_large", false},
      {"a short but complete answer", 0, ok_body(body.substr(0, 1000)), "received_size_incomplete", true},
      {"a body cut off", 0, cut, "stream_interrupted", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config.base());
    if (c.kept) write_file(temp_path(), body.substr(0, c.kept));
    hub.site().script("GET", route(), c.answer);
    const Json r = start_and_run();
    EXPECT_EQ(r["status"], "failed");
    EXPECT_EQ(r["failure_class"], c.failure);
    EXPECT_EQ(r["summary"], failure_text(c.failure));
    EXPECT_EQ(fs::exists(temp_path()), c.temp_remains);
    EXPECT_EQ(r["evidence"]["partial_file_preserved"], c.temp_remains);
    EXPECT_TRUE(r["integrity"]["observed_sha256"].is_null());
    EXPECT_FALSE(fs::exists(final_path()));
  }
  // What a short answer left is offered for a resume.
  auto plan = prepare_install_for(entry, config.models_root(), plenty_of_space());
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ(plan->plan["status"], "ready_to_resume");
}

TEST_F(WorkerFixture, WrongBytesAreDeletedAfterHashing) {
  std::string wrong = body;
  // One flipped bit at offset 12345: the length is right, so only the hash can catch it, and both
  // files are gone afterwards.
  wrong[12345] ^= 1;
  hub.site().script("GET", route(), ok_body(wrong));
  const Json r = start_and_run();
  EXPECT_EQ(r["failure_class"], "sha256_mismatch");
  EXPECT_TRUE(r["integrity"]["observed_sha256"].is_null());
  EXPECT_FALSE(fs::exists(temp_path()));
  EXPECT_FALSE(fs::exists(final_path()));
  EXPECT_EQ(r["evidence"]["partial_file_preserved"], false);
}

TEST_F(WorkerFixture, TheDigestCoversTheKeptBytesAndTheNewOnes) {
  // The digest is taken while the bytes arrive, a resume starting from the
  // kept bytes read back: a wrong byte on either side never takes the final
  // name.
  const size_t kept = 120000;
  const std::string range = "bytes 120000-299999/300000";
  std::string wrong_early = body;
  // Offset 17 lies in the kept bytes; `wrong_late` flips offset 120017, in the bytes a resume
  // fetches.
  wrong_early[17] ^= 1;
  std::string wrong_late = body;
  wrong_late[kept + 17] ^= 1;
  struct Case {
    std::string name;
    std::string on_disk;  // kept bytes (empty: none)
    FakeResponse answer;
    std::optional<std::string> failure;
  };
  // The last case gets a 200 answer that rewrites the part file from zero, so the wrong kept byte
  // no longer counts and the run completes.
  const std::vector<Case> cases = {
      {"fresh and right", "", ok_body(body), std::nullopt},
      {"fresh with a wrong byte", "", ok_body(wrong_late), "sha256_mismatch"},
      {"resumed and right", body.substr(0, kept), partial_body(body.substr(kept), range), std::nullopt},
      {"resumed over a wrong kept byte", wrong_early.substr(0, kept), partial_body(body.substr(kept), range),
       "sha256_mismatch"},
      {"resumed with a wrong new byte", body.substr(0, kept), partial_body(wrong_late.substr(kept), range),
       "sha256_mismatch"},
      {"restarted over a wrong kept byte", wrong_early.substr(0, kept), ok_body(body), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config.base());
    if (!c.on_disk.empty()) write_file(temp_path(), c.on_disk);
    hub.site().script("GET", route(), c.answer);
    const Json r = start_and_run();
    if (!c.failure) {
      EXPECT_EQ(r["status"], "completed") << r.dump();
      EXPECT_EQ(r["integrity"]["observed_sha256"], entry.sha256);
      EXPECT_EQ(read_text(final_path()), body);
      EXPECT_FALSE(fs::exists(temp_path()));
    } else {
      EXPECT_EQ(r["status"], "failed") << r.dump();
      EXPECT_EQ(r["failure_class"], *c.failure);
      EXPECT_EQ(r["summary"], failure_text(*c.failure));
      EXPECT_TRUE(r["integrity"]["observed_sha256"].is_null());
      EXPECT_EQ(r["evidence"]["partial_file_preserved"], false);
      EXPECT_FALSE(fs::exists(temp_path()));
      EXPECT_FALSE(fs::exists(final_path()));
    }
  }
}

TEST_F(WorkerFixture, ATemporaryFileReplacedDuringTheTransferIsHashedAsItIsOnDisk) {
  // Another program puts a file of the right size but wrong bytes under the
  // temporary name while the worker writes: what would be renamed is that
  // file, so its own bytes are checked, not those the worker wrote.
  ASSERT_NO_FATAL_FAILURE(start_slow_worker(10000, std::chrono::milliseconds(20)));
  std::string impostor = body;
  impostor[body.size() - 1] ^= 1;
  const fs::path side = config.checkpoints() / "impostor";
  // Written beside the part file and then renamed over it, so the swap happens in one step and the
  // worker never sees a half-written impostor.
  write_file(side, impostor);
  fs::rename(side, temp_path());
  worker.join();
  const Json r = run();
  EXPECT_EQ(r["failure_class"], "sha256_mismatch") << r.dump();
  EXPECT_FALSE(fs::exists(final_path()));
  EXPECT_FALSE(fs::exists(temp_path()));
}

TEST_F(WorkerFixture, ACompleteTemporaryFileSkipsTheNetwork) {
  // A part file already holding all 300000 bytes is expected to be hashed and renamed with no
  // request at all.
  write_file(temp_path(), body);
  const Json done = start_and_run();
  EXPECT_EQ(done["status"], "completed");
  EXPECT_EQ(hub.site().request_count(), 0u);
  EXPECT_EQ(read_text(final_path()), body);

  fs::remove_all(config.base());
  std::string wrong = body;
  wrong[0] ^= 1;
  // Same size with a flipped first byte: expected to be hashed, found wrong and deleted, still
  // with no request.
  write_file(temp_path(), wrong);
  const Json bad = start_and_run();
  EXPECT_EQ(bad["failure_class"], "sha256_mismatch");
  EXPECT_FALSE(fs::exists(temp_path()));
  EXPECT_EQ(hub.site().request_count(), 0u);
}

// Each change is applied after start() has planned and before the worker runs, so only the
// worker's own checks can see it; an empty expected summary means it is not checked.
TEST_F(WorkerFixture, WhatChangedOnDiskSinceThePlan) {
  struct Case {
    std::string name;
    std::function<void(WorkerFixture&)> change;
    std::string failure;
    std::string summary;
  };
  const std::vector<Case> cases = {
      {"a final file appeared", [](WorkerFixture& f) { write_file(f.final_path(), "x"); }, "target_appeared",
       "Un fichier final est apparu après le préflight ; aucun écrasement n'a été tenté."},
      {"the temporary file grew past the size",
       [](WorkerFixture& f) { write_file(f.temp_path(), f.body + "xx"); }, "partial_size_invalid", ""},
      {"a folder under the temporary name", [](WorkerFixture& f) { fs::create_directories(f.temp_path()); },
       "partial_conflict", ""},
      {"the category became a link",
       [](WorkerFixture& f) {
         fs::remove_all(f.config.checkpoints());
         fs::create_directories(f.config.root() / "elsewhere");
         fs::create_symlink(f.config.root() / "elsewhere", f.config.checkpoints());
       },
       "destination_symlink_refused", "La catégorie checkpoints est un lien ou n'est pas un dossier."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config.base());
    // Removes the symlink target left by the previous case.
    fs::remove_all(config.root() / "elsewhere");
    // Each case plans against an existing checkpoints folder, so only the case's change differs
    // from a normal start.
    fs::create_directories(config.checkpoints());
    start();
    ASSERT_TRUE(job);
    c.change(*this);
    run_transfer_worker(*job);
    const Json r = run();
    EXPECT_EQ(r["failure_class"], c.failure);
    if (!c.summary.empty()) {
      EXPECT_EQ(r["summary"], c.summary);
    }
    // None of these cases may reach the network.
    EXPECT_EQ(hub.site().request_count(), 0u);
  }
}

// Each setup edits the job after planning, so the worker itself meets a closed port, a certificate
// it cannot check, an untrusted or plain-http pinned address, or text that is not a URL.
TEST_F(WorkerFixture, SourceProblems) {
  struct Case {
    std::string name;
    std::function<void(WorkerFixture&)> setup;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"nobody listens", [](WorkerFixture& f) {
         f.job->client.connect_to = {"::127.0.0.1:" + std::to_string(testkit::closed_loopback_port())};
       }, "source_unreachable"},
      {"an authority the client does not trust", [](WorkerFixture& f) { f.job->client.ca_file.reset(); },
       "source_unreachable"},
      {"an untrusted pinned address",
       [](WorkerFixture& f) { f.job->entry.download_url = "https://evil.example/Test-Org/tiny-model"; },
       "source_untrusted"},
      {"plain http pinned address",
       [](WorkerFixture& f) { f.job->entry.download_url = "http://huggingface.co/Test-Org/tiny-model"; },
       "source_untrusted"},
      {"not a URL", [](WorkerFixture& f) { f.job->entry.download_url = "huggingface.co without scheme"; },
       "source_url_invalid"},
  };
  // The route is scripted once for all cases; no case is expected to reach it successfully.
  hub.site().script("GET", route(), ok_body(body));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config.base());
    start();
    ASSERT_TRUE(job);
    c.setup(*this);
    run_transfer_worker(*job);
    const Json r = run();
    EXPECT_EQ(r["failure_class"], c.failure);
    EXPECT_EQ(r["summary"], failure_text(c.failure));
    EXPECT_FALSE(fs::exists(final_path()));
  }
}

TEST_F(WorkerFixture, AStalledStreamIsInterrupted) {
  FakeResponse stall = ok_body("");
  stall.chunks = {body.substr(0, 1000), body.substr(1000)};
  // The second piece would come after 60 s; the 2000 ms stall timeout is what ends the transfer,
  // leaving exactly the first 1000 bytes on disk.
  stall.chunk_delay = std::chrono::seconds(60);  // ended by the fake's destructor
  hub.site().script("GET", route(), stall);
  start();
  ASSERT_TRUE(job);
  job->client.stall_timeout = std::chrono::milliseconds(2000);
  run_transfer_worker(*job);
  const Json r = run();
  EXPECT_EQ(r["failure_class"], "stream_interrupted");
  EXPECT_EQ(fs::file_size(temp_path()), 1000u);
  EXPECT_EQ(r["evidence"]["partial_file_preserved"], true);
}

TEST_F(WorkerFixture, CancelDuringTheTransferKeepsThePartialFile) {
  // 1000-byte pieces every 50 ms, about 300 pieces over 15 s, so the cancel lands with most of the
  // body still to come and the kept part file is smaller than the body.
  ASSERT_NO_FATAL_FAILURE(start_slow_worker(1000, std::chrono::milliseconds(50)));
  // The cancel is addressed by the run id read back from the state.
  auto cancelled = cancel_download(state, run()["run_id"]);
  ASSERT_TRUE(cancelled.ok());
  worker.join();
  const Json r = run();
  EXPECT_EQ(r["status"], "cancelled");
  EXPECT_EQ(r["headline"], "Téléchargement arrêté");
  EXPECT_EQ(r["failure_class"], "cancelled_by_user");
  EXPECT_EQ(r["summary"], "Le fichier partiel géré par Veltrano est conservé pour une reprise ultérieure.");
  EXPECT_EQ(r["evidence"]["partial_file_preserved"], true);
  EXPECT_GT(r["completed_at_ms"].get<uint64_t>(), 0u);
  EXPECT_TRUE(fs::exists(temp_path()));
  EXPECT_LT(fs::file_size(temp_path()), body.size());
  EXPECT_FALSE(fs::exists(final_path()));
}

TEST_F(WorkerFixture, CancelBeforeTheWorkerStartsSendsNothing) {
  hub.site().script("GET", route(), ok_body(body));
  start();
  ASSERT_TRUE(job);
  // The cancel flag is set before the worker starts, so it is expected to stop without a request
  // and without creating a part file.
  ASSERT_TRUE(cancel_download(state, run()["run_id"]).ok());
  run_transfer_worker(*job);
  const Json r = run();
  EXPECT_EQ(r["status"], "cancelled");
  EXPECT_EQ(r["summary"], "Aucun fichier final n'a été créé.");
  EXPECT_EQ(r["evidence"]["partial_file_preserved"], false);
  EXPECT_EQ(hub.site().request_count(), 0u);
}

TEST_F(WorkerFixture, AFinalFileAppearingDuringTheTransferIsNeverOverwritten) {
  // Pieces of 10000 bytes every 100 ms, about 3 s in all; the final file is written while the
  // worker is still receiving.
  ASSERT_NO_FATAL_FAILURE(start_slow_worker(10000, std::chrono::milliseconds(100)));
  write_file(final_path(), "the person's own file");
  worker.join();
  const Json r = run();
  EXPECT_EQ(r["failure_class"], "target_appeared");
  EXPECT_EQ(r["summary"], "Un fichier final est apparu pendant la vérification ; aucun écrasement n'a été tenté.");
  EXPECT_EQ(read_text(final_path()), "the person's own file");
  // The worker is expected to leave its verified bytes under the temporary name rather than
  // overwrite the file that appeared.
  EXPECT_EQ(read_text(temp_path()), body);
}

TEST_F(WorkerFixture, ALostRunStopsTheWorker) {
  hub.site().script("GET", route(), ok_body(body));
  start();
  ASSERT_TRUE(job);
  // Another run took the cell: every update of this one fails.
  {
    // The slot's run is changed under its mutex, the lock this test takes before touching it.
    auto guard = state.slot->mutex.lock();
    (*state.slot->run)["run_id"] = "imgdl-someoneelse";
  }
  run_transfer_worker(*job);
  // The record still shows "starting", and nothing was requested or written.
  EXPECT_EQ(run()["status"], "starting");
  EXPECT_EQ(hub.site().request_count(), 0u);
  EXPECT_FALSE(fs::exists(final_path()));
}

}  // namespace
}  // namespace torvane::image_model_library
