// The benchmark plan against the fake ComfyUI: checkpoint ids and the
// catalogue, the queue counter, the statuses, the bounded reads and what is
// (and is not) asked of ComfyUI.
#include <gtest/gtest.h>

#include "image_benchmark/image_benchmark.hpp"
#include "kit/fake_app.hpp"
#include "kit/fake_comfyui.hpp"
#include "lib/curl_library.hpp"
#include "lib/util.hpp"

namespace torvane {
namespace {

using namespace std::chrono_literals;
using image_benchmark::normalize_checkpoint_id;
using image_benchmark::prepare;
using image_benchmark::sanitize_checkpoint_catalog;
using testkit::FakeComfyUI;
using testkit::FakeResponse;

// Every refused checkpoint id gives this one sentence, whatever the reason; the normalisation
// table and the plan refusals both compare against it.
constexpr const char* kRefusedId = "Identifiant de checkpoint ComfyUI refusé.";
// One sentence covers every kind of bad queue counter: too large, negative, fractional, missing or
// text.
constexpr const char* kCounter = "ComfyUI n'a pas retourné un compteur de file borné.";
// A client profile of two short durations, so that silent or stalled answers from the fake fail
// within about a second instead of lasting as long as the fake's 20 s delays.
constexpr comfyui_loopback::ClientProfile kQuick{750ms, 600ms};

// Points a request at the given fake's port. A missing checkpoint means no choice has been made.
ImageBenchmarkRequest on(const FakeComfyUI& fake, std::optional<std::string> checkpoint = std::nullopt) {
  return ImageBenchmarkRequest{std::move(checkpoint), fake.port()};
}

// Keeps the catalogue order, so that comparing with an expected list checks the sorting, the
// removal of duplicates and the cut all at once.
std::vector<std::string> ids(const ImageCheckpointCatalog& c) {
  std::vector<std::string> out;
  for (const auto& item : c.items) out.push_back(item.id);
  return out;
}

// Lists every request as "METHOD target" in the order the fake received it, so a test fixes both
// which endpoints were read and in what order.
std::vector<std::string> paths_read(const FakeComfyUI& fake) {
  std::vector<std::string> out;
  for (const auto& r : fake.requests()) out.push_back(r.method + " " + r.target);
  return out;
}

// An empty `id` with `refused` false means a blank input that is accepted as "no checkpoint".
// Accepted ids are trimmed and have backslashes turned into slashes. Refused ids include absolute
// paths, a drive prefix, empty, "." or ".." segments, a trailing slash, tab or C1 control
// characters, and anything longer than 240.
TEST(CheckpointIds, Normalisation) {
  struct Case {
    std::string in;
    std::optional<std::string> id;  // nothing: blank
    bool refused = false;
  };
  const std::vector<Case> cases = {
      {"sd15.safetensors", "sd15.safetensors"},
      {"  SDXL\\base.safetensors \t", "SDXL/base.safetensors"},
      {"a/b/c.ckpt", "a/b/c.ckpt"},
      {".hidden/model.ckpt", ".hidden/model.ckpt"},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"/abs.ckpt", std::nullopt, true},
      {"\\abs.ckpt", std::nullopt, true},
      {"C:model.ckpt", std::nullopt, true},
      {"a//b.ckpt", std::nullopt, true},
      {"a/", std::nullopt, true},
      {"./a.ckpt", std::nullopt, true},
      {"a/../b.ckpt", std::nullopt, true},
      {"..", std::nullopt, true},
      {"a\\.\\b", std::nullopt, true},
      {"tab\tinside", std::nullopt, true},
      {"c1\xC2\x85inside", std::nullopt, true},
      {std::string(240, 'x'), std::string(240, 'x')},
      {std::string(241, 'x'), std::nullopt, true},
  };
  for (const auto& c : cases) {
    auto r = normalize_checkpoint_id(c.in);
    if (c.refused) {
      ASSERT_FALSE(r.ok()) << c.in;
      // A refusal must give the shared sentence, never a message specific to the case.
      EXPECT_EQ(r.error(), kRefusedId);
    } else {
      ASSERT_TRUE(r.ok()) << c.in << ": " << r.error();
      // Compares the optional itself, so a blank input must give an empty optional and not an
      // empty string.
      EXPECT_EQ(*r, c.id) << c.in;
    }
  }
  // 240 characters, not bytes.
  std::string accented;
  // Each "é" takes two bytes in UTF-8, so 240 of them make 480 bytes and are still accepted while
  // a 241st is refused: the limit counts characters.
  for (int i = 0; i < 240; ++i) accented += "é";
  EXPECT_TRUE(normalize_checkpoint_id(accented).ok());
  EXPECT_FALSE(normalize_checkpoint_id(accented + "é").ok());
}

TEST(CheckpointCatalog, SanitizedSortedAndCut) {
  struct Case {
    const char* label;
    Json list;
    std::vector<std::string> ids;
  };
  // Non-array lists and non-string entries give an empty catalogue. In the mixed case, null,
  // numbers, blanks, "..", drive-prefixed and over-long names are dropped, "SD\\x.ckpt" is kept as
  // "SD/x.ckpt", and the rest is sorted ignoring case.
  const std::vector<Case> cases = {
      {"object instead of a list", Json::parse(R"({"a.ckpt":1})"), {}},
      {"numbers only", Json::parse("[1,2,3]"), {}},
      {"mixed entries",
       Json::parse(R"(["b.ckpt",3,null,"  ","SD\\x.ckpt","../up.ckpt","C:\\m.ckpt",")" + std::string(241, 'y') +
                   R"(","a.ckpt"])"),
       {"a.ckpt", "b.ckpt", "SD/x.ckpt"}},
      {"case folded, stable, adjacent twins once",
       Json::parse(R"(["b.ckpt","B.ckpt","a.ckpt","a.ckpt","A.ckpt","b.ckpt"])"),
       {"a.ckpt", "A.ckpt", "b.ckpt", "B.ckpt", "b.ckpt"}},
      {"backslash and slash forms are one id", Json::parse(R"(["m/x.ckpt","m\\x.ckpt"])"), {"m/x.ckpt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto catalog = sanitize_checkpoint_catalog(c.list);
    EXPECT_EQ(ids(catalog), c.ids);
    // None of these lists comes near the cap, so none of them may report a cut.
    EXPECT_FALSE(catalog.truncated);
  }

  // There are 200 names pushed in descending order. Zero-padding makes the text order match the
  // number order, so after sorting the 128 entries kept are model-000 to model-127 and `truncated`
  // is set.
  Json many = Json::array();
  for (int i = 199; i >= 0; --i) many.push_back("model-" + std::string(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i) + ".safetensors");
  auto catalog = sanitize_checkpoint_catalog(many);
  ASSERT_EQ(catalog.items.size(), 128u);
  EXPECT_TRUE(catalog.truncated);
  EXPECT_EQ(catalog.items.front().id, "model-000.safetensors");
  EXPECT_EQ(catalog.items.back().id, "model-127.safetensors");
  // The first 72 pushed entries are model-199 down to model-128, so removing them leaves exactly
  // the cap. A list that is exactly 128 long is not reported as cut.
  many.erase(many.begin(), many.begin() + 72);  // exactly 128 left
  catalog = sanitize_checkpoint_catalog(many);
  EXPECT_EQ(catalog.items.size(), 128u);
  EXPECT_FALSE(catalog.truncated);

  // The digest is of the normalised id.
  catalog = sanitize_checkpoint_catalog(Json::parse(R"(["SD\\x.ckpt"])"));
  // The digest is taken from the normalised id and not from the text ComfyUI sent.
  EXPECT_EQ(catalog.items[0].id_sha256, sha256_hex("SD/x.ckpt"));
  // Pins both the key order and the fact that the label equals the id.
  EXPECT_EQ(write_json(to_json(catalog.items[0])),
            R"({"id":"SD/x.ckpt","label":"SD/x.ckpt","id_sha256":")" + sha256_hex("SD/x.ckpt") + R"("})");
}

TEST(BenchmarkPlan, StatusesAgainstTheFake) {
  struct Case {
    const char* label;
    Json checkpoints;
    Json queue;
    std::optional<std::string> requested;
    const char* status;
    std::optional<std::string> selected;
  };
  const Json one = Json::parse(R"(["sd15.safetensors"])");
  // The order of precedence shows here: an empty catalogue gives no_checkpoint even with five
  // prompts queued and a checkpoint requested. A busy queue still reports the selection. A count
  // of 10000 is busy but valid, while 10001 is refused in Refusals. A requested id that is not in
  // the catalogue gives checkpoint_not_available.
  const std::vector<Case> cases = {
      {"ready, nothing asked", one, 0, std::nullopt, "ready", std::nullopt},
      {"ready, chosen", one, 0, "sd15.safetensors", "ready", "sd15.safetensors"},
      {"blank choice is none", one, 0, "   ", "ready", std::nullopt},
      {"backslash choice", Json::parse(R"(["XL/base.safetensors"])"), 0, "XL\\base.safetensors", "ready",
       "XL/base.safetensors"},
      {"no checkpoint (object)", Json::parse(R"({"sd15.safetensors":1})"), 0, std::nullopt, "no_checkpoint",
       std::nullopt},
      {"no checkpoint outranks busy", Json::array(), 5, "x.ckpt", "no_checkpoint", std::nullopt},
      {"busy keeps the selection", one, 1, "sd15.safetensors", "queue_busy", "sd15.safetensors"},
      {"busy at the bound", one, 10000, std::nullopt, "queue_busy", std::nullopt},
      {"gone", one, 0, "other.safetensors", "checkpoint_not_available", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeComfyUI fake;
    fake.set_checkpoints(c.checkpoints);
    fake.set_queue_remaining(c.queue);
    auto plan = prepare(on(fake, c.requested));
    ASSERT_TRUE(plan.ok()) << plan.error();
    EXPECT_EQ(plan->status, c.status);
    // The action is offered only when the plan is ready.
    EXPECT_EQ(plan->action_available, plan->status == "ready");
    EXPECT_EQ(plan->selected_checkpoint ? std::optional<std::string>(plan->selected_checkpoint->id) : std::nullopt,
              c.selected);
    // Every status reached here took the same three GETs in this order; even no_checkpoint still
    // read the queue counter.
    EXPECT_EQ(paths_read(fake),
              (std::vector<std::string>{"GET /system_stats", "GET /models/checkpoints", "GET /prompt"}));
    for (const auto& r : fake.requests()) {
      // Each read sends exactly two headers, one of them accept: application/json.
      EXPECT_EQ(r.headers.size(), 2u);
      EXPECT_EQ(r.header("accept"), "application/json");
    }
  }
}

TEST(BenchmarkPlan, ReadyDocument) {
  FakeComfyUI fake;
  fake.set_checkpoints(Json::parse(R"(["sd15.safetensors"])"));
  auto plan = prepare(on(fake, "sd15.safetensors"));
  ASSERT_TRUE(plan.ok()) << plan.error();
  const Json doc = to_json(*plan);
  std::vector<std::string> keys;
  // The expected order is not alphabetical, so this fixes the order in which to_json writes the
  // plan's keys.
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "status", "headline", "summary", "action_available",
                                            "endpoint", "runtime", "queue", "checkpoints", "selected_checkpoint",
                                            "protocol", "boundaries", "limits"}));
  EXPECT_EQ(doc["schema_version"], "veltrano.comfyui_image_benchmark_plan.v1");
  EXPECT_EQ(doc["headline"], "Benchmark image prêt");
  EXPECT_EQ(doc["summary"],
            "Choisissez un checkpoint installé puis lancez un rendu standard 512 \u00d7 512 mesuré localement.");
  EXPECT_EQ(write_json(doc["endpoint"]), R"({"host_class":"loopback_ipv4","port":)" + std::to_string(fake.port()) +
                                             R"(,"redirects_allowed":false,"proxy_allowed":false})");
  // These values are the fake's default /system_stats answer, carried over without change.
  EXPECT_EQ(write_json(doc["runtime"]),
            R"({"comfyui_version":"0.3.40","device_name":"cuda:0 NVIDIA GeForce RTX 4070 : cudaMallocAsync",)"
            R"("device_type":"cuda"})");
  // Only the counter is read: details_read stays false and the queue is empty at 0.
  EXPECT_EQ(write_json(doc["queue"]), R"({"remaining":0,"empty":true,"details_read":false})");
  EXPECT_EQ(doc["checkpoints"]["returned_count"], 1);
  EXPECT_EQ(doc["checkpoints"]["raw_response_persisted"], false);
  // The selection is the same entry as the catalogue item, digest included.
  EXPECT_EQ(doc["selected_checkpoint"], doc["checkpoints"]["items"][0]);
  EXPECT_EQ(write_json(doc["protocol"]),
            R"({"id":"veltrano-comfyui-txt2img-512-v1","width":512,"height":512,"steps":20,"cfg":7.0,)"
            R"("sampler":"euler","scheduler":"normal","seed":4242424242,"batch_size":1,"output_node":"PreviewImage",)"
            R"("prompt_kind":"fixed_non_personal","performance_scope":"wall_clock_model_load_sample_decode",)"
            R"("quality_scored":false})");
  // Only the counts of boundaries and limits are fixed here, together with one boundary flag.
  EXPECT_EQ(doc["boundaries"].size(), 14u);
  EXPECT_EQ(doc["boundaries"]["preview_may_exist_in_comfyui_temp"], true);
  EXPECT_EQ(doc["limits"].size(), 5u);
}

// Three ways of having no runtime: a closed port, a ComfyUI without devices, and one that stalls
// after its status line. Each gives a runtime_not_detected plan rather than an error, even with
// the invalid id "/bad". This shows that runtime detection comes before the checkpoint is checked.
TEST(BenchmarkPlan, RuntimeNotDetectedReadsNothingElse) {
  FakeComfyUI no_device;
  no_device.set_system_stats(Json::parse(R"({"system":{"comfyui_version":"0.3.40"},"devices":[]})"));
  no_device.set_checkpoints(Json::parse(R"(["sd15.safetensors"])"));
  // A port that sends a status line and then nothing more has not answered.
  FakeComfyUI stalled;
  FakeResponse stall = testkit::comfy_json_response(200, FakeComfyUI::default_system_stats());
  // The stall would outlast the probe's short timeouts; stopping the fake at the end of the test
  // is what ends it.
  stall.stall_after_status_line = std::chrono::seconds(20);  // ended by the fake's stop
  stalled.script("GET", "/system_stats", stall);
  std::vector<uint16_t> ports = {testkit::closed_loopback_port(), no_device.port(), stalled.port()};
  image_benchmark::Clients quick;
  // Only the probe profile is shortened, because no local client is made once detection fails.
  quick.probe = {std::chrono::milliseconds(750), std::chrono::milliseconds(600)};
  for (uint16_t port : ports) {
    SCOPED_TRACE(port);
    auto plan = prepare(ImageBenchmarkRequest{"/bad", port}, quick);
    ASSERT_TRUE(plan.ok()) << plan.error();
    const Json doc = to_json(*plan);
    EXPECT_EQ(doc["status"], "runtime_not_detected");
    EXPECT_EQ(doc["headline"], "Runtime ComfyUI requis");
    EXPECT_EQ(doc["summary"], "Lancez ComfyUI puis utilisez d'abord la détection locale.");
    EXPECT_EQ(doc["action_available"], false);
    EXPECT_EQ(doc["runtime"], nullptr);
    EXPECT_EQ(write_json(doc["queue"]), R"({"remaining":0,"empty":true,"details_read":false})");
    EXPECT_EQ(write_json(doc["checkpoints"]),
              R"({"items":[],"returned_count":0,"truncated":false,"raw_response_persisted":false})");
    EXPECT_EQ(doc["selected_checkpoint"], nullptr);
  }
  // After a failed detection, nothing but /system_stats is read.
  EXPECT_EQ(paths_read(no_device), std::vector<std::string>{"GET /system_stats"});
  EXPECT_EQ(paths_read(stalled), std::vector<std::string>{"GET /system_stats"});
  stalled.server().stop();
}

TEST(BenchmarkPlan, Refusals) {
  struct Case {
    const char* label;
    std::function<void(FakeComfyUI&)> setup;
    std::optional<std::string> requested;
    std::string error;
  };
  auto answer = [](int status, std::string body) {
    FakeResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
  };
  // 262145 is one byte over 256 Kio (262144), announced in the headers and refused before the body
  // is read.
  FakeResponse big = answer(200, "[]");
  big.declared_length = 262145;
  FakeResponse over;
  over.chunked = true;
  // The opening bracket and quote (2), 200000 + 62141 letters, and the closing quote and bracket
  // (2) add up to 262145 bytes, sent in chunks without any declared length.
  over.chunks = {"[\"" + std::string(200000, 'a'), std::string(62141, 'a') + "\"]"};  // 262,145 bytes
  FakeResponse exact = over;
  // One letter fewer gives 262144 bytes, exactly the limit, which must be accepted.
  exact.chunks = {"[\"" + std::string(200000, 'a'), std::string(62140, 'a') + "\"]"};  // 262,144 bytes
  FakeResponse stalled = over;
  // The second chunk comes 20 s later, far beyond kQuick, so the read is reported as interrupted.
  stalled.chunk_delay = 20s;
  FakeResponse cut = answer(200, std::string(1000, ' '));
  // The connection closes after 10 of the 1000 announced bytes.
  cut.close_after_body_bytes = 10;
  FakeResponse redirect = answer(302, "");
  redirect.headers = {{"Location", "/elsewhere"}};
  // `silent` never sends headers, which gives "did not answer in time". `closed` drops the
  // connection without answering, which gives "does not respond"; the two are different errors.
  FakeResponse silent;
  silent.delay_before_headers = 20s;
  FakeResponse closed;
  closed.close_without_response = true;
  const std::vector<Case> cases = {
      {"port 0", [](auto&) {}, std::nullopt, "Le port ComfyUI doit être compris entre 1 et 65535."},
      {"counter 10,001", [](auto& f) { f.set_queue_remaining(10001); }, std::nullopt, kCounter},
      {"counter -1", [](auto& f) { f.set_queue_remaining(-1); }, std::nullopt, kCounter},
      {"counter 2.0", [](auto& f) { f.set_queue_remaining(2.0); }, std::nullopt, kCounter},
      {"counter missing", [](auto& f) { f.set_queue_remaining(nullptr); }, std::nullopt, kCounter},
      {"counter text", [](auto& f) { f.set_queue_remaining("0"); }, std::nullopt, kCounter},
      {"leading slash even with an empty list", [](auto& f) { f.set_checkpoints(Json::array()); }, "/x.ckpt",
       kRefusedId},
      {"declared list over 256 Kio", [&](auto& f) { f.script("GET", "/models/checkpoints", big); }, std::nullopt,
       "Réponse ComfyUI refusée : taille excessive."},
      {"list over 256 Kio", [&](auto& f) { f.script("GET", "/models/checkpoints", over); }, std::nullopt,
       "Réponse ComfyUI refusée : taille excessive."},
      {"list stalls", [&](auto& f) { f.script("GET", "/models/checkpoints", stalled); }, std::nullopt,
       "Lecture de la réponse ComfyUI interrompue."},
      {"list cut", [&](auto& f) { f.script("GET", "/models/checkpoints", cut); }, std::nullopt,
       "Lecture de la réponse ComfyUI interrompue."},
      {"list redirect", [&](auto& f) { f.script("GET", "/models/checkpoints", redirect); }, std::nullopt,
       "Redirection ComfyUI refusée."},
      {"list 404", [&](auto& f) { f.script("GET", "/models/checkpoints", answer(404, "{}")); }, std::nullopt,
       "ComfyUI a refusé une lecture locale bornée."},
      {"list not JSON", [&](auto& f) { f.script("GET", "/models/checkpoints", answer(200, "<html>")); },
       std::nullopt, "Réponse JSON ComfyUI invalide."},
      {"queue silent", [&](auto& f) { f.script("GET", "/prompt", silent); }, std::nullopt,
       "Le runtime ComfyUI n'a pas répondu à temps."},
      {"queue closes", [&](auto& f) { f.script("GET", "/prompt", closed); }, std::nullopt,
       "Le runtime ComfyUI local ne répond pas."},
  };
  image_benchmark::Clients quick;
  // kQuick goes to the local client, which is the one that reads the list and the counter; the
  // probe keeps its own profile.
  quick.local = [] { return Result<comfyui_loopback::ClientProfile>(kQuick); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeComfyUI fake;
    fake.set_checkpoints(Json::parse(R"(["sd15.safetensors"])"));
    c.setup(fake);
    ImageBenchmarkRequest request = on(fake, c.requested);
    // The request is built from the fake first, so port 0 is set afterwards for this one case.
    if (std::string(c.label) == "port 0") request.port = 0;
    auto plan = prepare(request, quick);
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error(), c.error);
    if (std::string(c.label) == "port 0") {
      // A port outside 1–65535 is refused before any connection is made.
      EXPECT_TRUE(fake.requests().empty());
    }
    // Stopping each fake ends its delayed responses, so no case keeps the next one waiting.
    fake.server().stop();
  }

  FakeComfyUI fits;
  fits.script("GET", "/models/checkpoints", exact);
  auto plan = prepare(on(fits));
  ASSERT_TRUE(plan.ok()) << plan.error();
  // A body of exactly 262144 bytes is read. Its single name of 262140 characters is over the 240
  // limit, so it is dropped and the plan has no checkpoint.
  EXPECT_EQ(plan->status, "no_checkpoint");  // one name of 262,140 characters: read, then left out

  FakeComfyUI broken_client;
  image_benchmark::Clients failing;
  // When the local client factory fails, its own error becomes the plan's error.
  failing.local = [] { return Result<comfyui_loopback::ClientProfile>(err("Impossible de préparer le client ComfyUI local.")); };
  plan = prepare(on(broken_client), failing);
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error(), "Impossible de préparer le client ComfyUI local.");
}

TEST(BenchmarkPlan, EachClientThatCannotBeMadeEndsThePreparationInItsPlace) {
  const std::string probe_client = "Impossible de préparer la sonde ComfyUI locale.";
  const std::string local_client = "Impossible de préparer le client ComfyUI local.";
  struct Case {
    const char* name;
    // CurlLoadFailureForTests lets this many handles be made and fails the next one. In order, the
    // handles are the probe's, the local client's, the checkpoint list request's and the queue
    // counter request's.
    unsigned handles_before_failure;  // the probe's, the local client's, then one per read
    bool with_device;
    std::optional<std::string> error;  // nothing: a plan
    std::vector<std::string> read;
  };
  // With 0 the probe fails before any read. With 1 the probe reads /system_stats and then the
  // local client fails. With 2 and 3 the failing request handle stops the read it was meant for,
  // and the error is still the local client's sentence. Without a device, 1 handle is enough
  // because no local client is made.
  const std::vector<Case> cases = {
      {"the probe's client", 0, true, probe_client, {}},
      {"the local client", 1, true, local_client, {"GET /system_stats"}},
      {"the checkpoint list's request", 2, true, local_client, {"GET /system_stats"}},
      {"the queue counter's request", 3, true, local_client, {"GET /system_stats", "GET /models/checkpoints"}},
      {"no runtime detected: no local client is made", 1, false, std::nullopt, {"GET /system_stats"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeComfyUI fake;
    if (!c.with_device) fake.set_system_stats(Json::parse(R"({"system":{"comfyui_version":"0.3.40"},"devices":[]})"));
    // Starts as an error so that the assignment inside the braces is the only way to get a plan.
    Result<ImageBenchmarkPlan> plan = err("not run");
    {
      // The braces end the loader right after prepare, so the injected failure covers only that
      // call.
      CurlLoadFailureForTests loader(c.handles_before_failure);
      plan = prepare(on(fake));  // the product's own clients
    }
    if (c.error) {
      ASSERT_FALSE(plan.ok());
      EXPECT_EQ(plan.error(), *c.error);
    } else {
      ASSERT_TRUE(plan.ok()) << plan.error();
      EXPECT_EQ(plan->status, "runtime_not_detected");
    }
    EXPECT_EQ(paths_read(fake), c.read);
  }
}

TEST(BenchmarkPlan, ProbeRefusalIsThePlanRefusal) {
  FakeComfyUI fake;
  FakeResponse big;
  big.body = "{}";
  // 131073 is one byte over 128 Kio. The probe has a smaller limit than the list's 256 Kio, and
  // its refusal becomes the plan's error, with its own wording.
  big.declared_length = 131073;
  fake.script("GET", "/system_stats", big);
  auto plan = prepare(on(fake));
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error(), "Réponse ComfyUI refusée : taille supérieure à 128 Kio.");
}

TEST(BenchmarkPlan, CheckpointAfterTheCutIsNotAvailable) {
  FakeComfyUI fake;
  Json names = Json::array();
  // Zero-padded names m000 to m199, so the sorted cut keeps m000 to m127.
  for (int i = 0; i < 200; ++i) names.push_back("m" + std::string(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i) + ".ckpt");
  fake.set_checkpoints(names);
  auto plan = prepare(on(fake, "m150.ckpt"));
  ASSERT_TRUE(plan.ok());
  // m150 is installed but falls beyond the 128 kept entries, so it cannot be chosen.
  EXPECT_EQ(plan->status, "checkpoint_not_available");
  EXPECT_EQ(to_json(*plan)["checkpoints"]["returned_count"], 128);
  EXPECT_EQ(to_json(*plan)["checkpoints"]["truncated"], true);
  // m127 is the last entry kept, so it is still ready.
  plan = prepare(on(fake, "m127.ckpt"));
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ(plan->status, "ready");
}

TEST(BenchmarkPlan, CommandThroughTheDispatcher) {
  testkit::FakeApp app;
  FakeComfyUI fake;
  fake.set_checkpoints(Json::parse(R"(["sd15.safetensors"])"));
  auto doc = app.call("prepare_comfyui_image_benchmark",
                      Json{{"request", {{"checkpoint", "sd15.safetensors"}, {"port", fake.port()}}}});
  ASSERT_TRUE(doc.ok()) << doc.error();
  EXPECT_EQ((*doc)["status"], "ready");
  EXPECT_EQ((*doc)["selected_checkpoint"]["id"], "sd15.safetensors");
  // A checkpoint that is not a string and a port over 65535 are refused while the arguments are
  // decoded, with the dispatcher's "invalid args" prefix.
  for (const char* bad : {R"({"request":{"checkpoint":5}})", R"({"request":{"port":70000}})"}) {
    auto r = app.call("prepare_comfyui_image_benchmark", Json::parse(bad));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("invalid args `request` for command `prepare_comfyui_image_benchmark`: ", 0), 0u)
        << r.error();
  }
}

}  // namespace
}  // namespace torvane
