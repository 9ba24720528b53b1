// The runtime probe against the fake ComfyUI (and misbehaving answers of the
// fake HTTP server): what it asks, what it keeps of each answer shape, and
// where it refuses instead of answering.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "image_runtime_probe/image_runtime_probe.hpp"
#include "kit/fake_app.hpp"
#include "kit/fake_comfyui.hpp"
#include "lib/curl_library.hpp"

namespace torvane {
namespace {

using namespace std::chrono_literals;
using image_runtime_probe::probe;
using testkit::FakeComfyUI;
using testkit::FakeResponse;

// Short limits for the failures that would otherwise wait out the real ones.
constexpr comfyui_loopback::ClientProfile kQuick{750ms, 600ms};

// Wraps the probe with a request that carries only the port. The default client is the module's
// own kProbeClient with its real limits, so only the tests that would otherwise wait out those
// limits pass kQuick.
Result<ImageRuntimeProbeResult> probe_port(uint16_t port,
                                           const comfyui_loopback::ClientProfile& client = image_runtime_probe::kProbeClient) {
  return probe(ImageRuntimeProbeRequest{port}, client);
}

// Builds a scripted answer with a status, a body and at most one header. An empty type leaves the
// header list empty; the redirect case relies on this before it sets only a Location header.
FakeResponse raw(int status, std::string body, std::string type = "application/json") {
  FakeResponse r;
  r.status = status;
  if (!type.empty()) r.headers = {{"Content-Type", type}};
  r.body = std::move(body);
  return r;
}

// A JSON "/system_stats" answer of exactly `size` bytes, sent in chunks.
FakeResponse padded_stats(size_t size) {
  // The head and tail make valid JSON with version 0.3.40 and no devices, and the run of 'x' in
  // the "pad" string makes up the difference. For example, size 131072 gives a body of exactly
  // 131072 bytes, the bytes_read the last BodyCap check expects. Callers pass sizes far above the
  // head and tail lengths.
  const std::string head = R"({"system":{"comfyui_version":"0.3.40"},"devices":[],"pad":")";
  const std::string tail = "\"}";
  std::string body = head + std::string(size - head.size() - tail.size(), 'x') + tail;
  FakeResponse r;
  // No declared length: a chunked body reveals its size only as it is read, so the cap must be
  // enforced while reading, not from the head.
  r.chunked = true;
  r.headers = {{"Content-Type", "application/json"}};
  // The body is split into 40000-byte chunks and r.body stays empty. For example, 131073 bytes
  // become chunks of 40000, 40000, 40000 and 11073.
  for (size_t at = 0; at < body.size(); at += 40000) r.chunks.push_back(body.substr(at, 40000));
  return r;
}

// Checks that every request the fake recorded is a bodyless GET of /system_stats whose header
// names are exactly host then accept, in that order, with accept set to application/json.
void expect_only_system_stats(const FakeComfyUI& fake) {
  for (const auto& req : fake.requests()) {
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.target, "/system_stats");
    EXPECT_EQ(req.body, "");
    std::vector<std::string> names;
    for (const auto& [name, value] : req.headers) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"host", "accept"}));
    EXPECT_EQ(req.header("accept"), "application/json");
  }
}

// Happy path against the fake's default stats: detected, every section filled, one request.
TEST(ImageRuntimeProbe, DetectsTheFakeRuntime) {
  FakeComfyUI fake;
  auto r = probe_port(fake.port());
  ASSERT_TRUE(r.ok()) << r.error();
  const Json doc = to_json(*r);
  EXPECT_EQ(doc["status"], "detected");
  EXPECT_EQ(doc["headline"], "ComfyUI répond en local");
  EXPECT_EQ(doc["summary"],
            "Version 0.3.40 observée sur cuda:0 NVIDIA GeForce RTX 4070 : cudaMallocAsync. Aucun workflow, modèle ou "
            "fichier n'a été lu.");
  // Compared as serialized text, so the field order of the endpoint matters as well as its values.
  EXPECT_EQ(write_json(doc["endpoint"]),
            R"({"host_class":"loopback_ipv4","port":)" + std::to_string(fake.port()) +
                R"(,"path":"/system_stats","method":"GET","redirects_allowed":false})");
  // ComfyUI reports Python's own os.name: "posix" is not a family we name.
  EXPECT_EQ(write_json(doc["runtime"]),
            R"({"comfyui_version":"0.3.40","os_family":"other","python_version":"3.12.3",)"
            R"("pytorch_version":"2.7.1+cu128","embedded_python":false})");
  // The fake's default device reports no torch VRAM figures, so both come out as 0 rather than
  // null.
  EXPECT_EQ(write_json(doc["devices"]),
            R"([{"name":"cuda:0 NVIDIA GeForce RTX 4070 : cudaMallocAsync","device_type":"cuda","index":0,)"
            R"("vram_total_bytes":12878086144,"vram_free_bytes":11811160064,"torch_vram_total_bytes":0,)"
            R"("torch_vram_free_bytes":0}])");
  EXPECT_EQ(doc["response"]["http_status"], 200);
  // The byte count is expected to equal the length of the compact serialization of the fake's
  // default stats.
  EXPECT_EQ(doc["response"]["bytes_read"], write_json(FakeComfyUI::default_system_stats()).size());
  EXPECT_EQ(doc["response"]["content_type_json"], true);
  EXPECT_EQ(doc["response"]["failure_class"], nullptr);
  EXPECT_EQ(doc["evidence"]["runtime_observed"], true);
  EXPECT_EQ(doc["limits"].size(), 4u);
  // The top-level keys must come out in exactly this order, not merely all be present.
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "status", "title", "headline", "summary",
                                            "observed_at_ms", "endpoint", "runtime", "devices", "response",
                                            "evidence", "limits"}));
  // A detected result with at least one usable device yields a context taken from that device.
  auto context = r->benchmark_context();
  ASSERT_TRUE(context);
  EXPECT_EQ(context->comfyui_version, "0.3.40");
  EXPECT_EQ(context->device_name, "cuda:0 NVIDIA GeForce RTX 4070 : cudaMallocAsync");
  EXPECT_EQ(context->device_type, "cuda");
  ASSERT_EQ(fake.requests().size(), 1u);
  expect_only_system_stats(fake);
}

// Each scripted answer still yields an ok result with status not_detected. Only the failure class
// and what was kept of the answer differ.
TEST(ImageRuntimeProbe, NotDetectedClasses) {
  struct Case {
    const char* label;
    FakeResponse answer;
    Json status;
    // In this table only the 200 answers whose body was read whole count their bytes. Non-success
    // statuses, redirects and connection failures report 0.
    bool bytes;  // bytes_read is the body's length (else 0)
    bool ct_json;
    const char* failure;
  };
  const std::string html = "<!doctype html><html><body>ComfyUI</body></html>";
  // No Content-Type at all; the header list is then replaced by a Location alone.
  FakeResponse redirect = raw(302, "", "");
  redirect.headers = {{"Location", "http://127.0.0.1:1/system_stats"}};
  FakeResponse closed;
  closed.close_without_response = true;
  // Answers whose body breaks or runs over the cap after a complete head:
  // the head's Content-Type still counts.
  FakeResponse cut_404 = raw(404, R"({"error":"not_found","detail":")" + std::string(400, 'x') + R"("})");
  // The connection drops after 20 of the 400-odd body bytes. The 404 and its JSON Content-Type are
  // still reported, because the head arrived whole.
  cut_404.close_after_body_bytes = 20;
  FakeResponse big_302 = raw(302, "{}");
  big_302.headers.emplace_back("Location", "http://127.0.0.1:1/system_stats");
  // 131073 is one byte over the 131072-byte cap. For a 302 the declared size does not change the
  // class: it stays redirect_refused.
  big_302.declared_length = 131073;
  // Same overflow, but chunked and found only while reading. For a 404 the result is still
  // http_status_not_success rather than a refusal.
  FakeResponse big_404 = padded_stats(131073);
  big_404.status = 404;
  const std::vector<Case> cases = {
      {"302", redirect, 302, false, false, "redirect_refused"},
      {"404 JSON", raw(404, R"({"error":"not_found"})"), 404, false, true, "http_status_not_success"},
      {"500", raw(500, "boom", "text/plain"), 500, false, false, "http_status_not_success"},
      {"HTML page", raw(200, html, "text/html; charset=utf-8"), 200, true, false, "invalid_json"},
      {"no system", raw(200, R"({"devices":[]})"), 200, true, true, "unrecognized_response"},
      {"devices not an array", raw(200, R"({"system":{"comfyui_version":"1"},"devices":{}})"), 200, true, true,
       "unrecognized_response"},
      {"no version", raw(200, R"({"system":{"os":"nt"},"devices":[]})"), 200, true, true, "unrecognized_response"},
      {"version with a slash", raw(200, R"({"system":{"comfyui_version":"v1/2"},"devices":[]})"), 200, true, true,
       "unrecognized_response"},
      {"array root", raw(200, "[]"), 200, true, true, "unrecognized_response"},
      {"closed without answer", closed, nullptr, false, false, "request_failed"},
      {"404 JSON cut short", cut_404, 404, false, true, "http_status_not_success"},
      {"302 JSON declared over the cap", big_302, 302, false, true, "redirect_refused"},
      {"404 JSON running over the cap", big_404, 404, false, true, "http_status_not_success"},
  };
  // A fresh fake for each case, so the request count below covers only that case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeComfyUI fake;
    fake.script("GET", "/system_stats", c.answer);
    auto r = probe_port(fake.port());
    ASSERT_TRUE(r.ok()) << r.error();
    const Json doc = to_json(*r);
    EXPECT_EQ(doc["status"], "not_detected");
    EXPECT_EQ(doc["headline"], "ComfyUI non détecté sur ce port");
    EXPECT_EQ(doc["runtime"], nullptr);
    EXPECT_EQ(doc["devices"], Json::array());
    EXPECT_EQ(doc["response"]["http_status"], c.status);
    // padded_stats leaves body empty, so the size expectation relies on the flag being false for
    // such cases.
    EXPECT_EQ(doc["response"]["bytes_read"], c.bytes ? c.answer.body.size() : 0u);
    EXPECT_EQ(doc["response"]["content_type_json"], c.ct_json);
    EXPECT_EQ(doc["response"]["failure_class"], c.failure);
    EXPECT_EQ(doc["evidence"]["runtime_observed"], false);
    // No context can come from a result that was not detected.
    EXPECT_FALSE(r->benchmark_context());
    // A redirect is not followed: the only request is ours.
    EXPECT_EQ(fake.requests().size(), 1u);
    expect_only_system_stats(fake);
  }
}

// A refused connection has no HTTP status at all. The summary says the runtime may still be
// installed.
TEST(ImageRuntimeProbe, NothingListening) {
  auto r = probe_port(testkit::closed_loopback_port());
  ASSERT_TRUE(r.ok()) << r.error();
  const Json doc = to_json(*r);
  EXPECT_EQ(doc["status"], "not_detected");
  EXPECT_EQ(doc["response"]["failure_class"], "connection_refused");
  EXPECT_EQ(doc["response"]["http_status"], nullptr);
  EXPECT_EQ(doc["summary"],
            "Ce résultat ne prouve pas que ComfyUI est absent ou non installé. Vérifiez qu'il est lancé et que le port "
            "est correct.");
}

// With libcurl made unloadable, every port except 0 fails at client preparation. Port 0 fails
// earlier, on the range check, which therefore runs first.
TEST(ImageRuntimeProbe, NoClientIsARefusalAfterThePortCheck) {
  FakeComfyUI fake;
  struct Case {
    const char* name;
    uint16_t port;
    std::string error;
  };
  const Case cases[] = {
      {"port 0 is refused first", 0, "Le port ComfyUI doit être compris entre 1 et 65535."},
      {"a running ComfyUI", fake.port(), "Impossible de préparer la sonde ComfyUI locale."},
      {"nothing listening", testkit::closed_loopback_port(), "Impossible de préparer la sonde ComfyUI locale."},
  };
  for (const auto& c : cases) {
    // Result has no empty state, so it starts as an error that each case overwrites.
    Result<ImageRuntimeProbeResult> r = err("not run");
    {
      // The loader's scope ends right after the call, so later tests see a normally loadable
      // libcurl.
      CurlLoadFailureForTests loader;
      r = probe_port(c.port);
    }
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  // Neither failure reached the network.
  EXPECT_EQ(fake.requests().size(), 0u);
}

// Uses the default client: the head is held back 20 s, far past the 2.5 s limit, so the result
// carries timeout and no status.
TEST(ImageRuntimeProbe, AnswerHeadStalledPastTheLimitIsATimeout) {
  FakeComfyUI fake;
  FakeResponse slow = testkit::comfy_json_response(200, FakeComfyUI::default_system_stats());
  slow.delay_before_headers = 20s;  // ended by the fake's stop, long after the probe gave up
  fake.script("GET", "/system_stats", slow);
  auto r = probe_port(fake.port());  // the real 2.5 s limit
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->response.failure_class, "timeout");
  EXPECT_EQ(r->response.http_status, std::nullopt);
  // Stopped explicitly so the fake does not keep a connection waiting after the test.
  fake.server().stop();
}

// libcurl knows the status once the status line is in; a port that sends
// only that and stalls has still not answered.
TEST(ImageRuntimeProbe, AStatusLineThenAStallIsATimeout) {
  FakeComfyUI fake;
  FakeResponse stalled = testkit::comfy_json_response(200, FakeComfyUI::default_system_stats());
  stalled.stall_after_status_line = 20s;  // ended by the fake's stop, long after the probe gave up
  fake.script("GET", "/system_stats", stalled);
  // kQuick keeps this test well under a second instead of the real limits.
  auto r = probe_port(fake.port(), kQuick);
  ASSERT_TRUE(r.ok()) << r.error();
  const Json doc = to_json(*r);
  EXPECT_EQ(doc["status"], "not_detected");
  EXPECT_EQ(doc["response"]["failure_class"], "timeout");
  EXPECT_EQ(doc["response"]["http_status"], nullptr);
  // Although the status line arrived, the head never completed, so neither bytes nor the
  // Content-Type count.
  EXPECT_EQ(doc["response"]["bytes_read"], 0u);
  EXPECT_EQ(doc["response"]["content_type_json"], false);
  fake.server().stop();
}

// Unlike the non-success answers above, a 200 whose body is too large or breaks makes the probe
// fail with an error rather than return not_detected.
TEST(ImageRuntimeProbe, BodyCapAndBrokenBodiesAreRefusals) {
  constexpr const char* kTooLarge = "Réponse ComfyUI refusée : taille supérieure à 128 Kio.";
  constexpr const char* kBroken = "Lecture de la réponse ComfyUI interrompue.";
  FakeResponse declared = raw(200, "{}");
  declared.declared_length = 131073;
  // 60000 bytes go as chunks of 40000 and 20000, with a 20 s pause between them, so the read
  // stalls mid-body past kQuick.
  FakeResponse stalled = padded_stats(60000);
  stalled.chunk_delay = 20s;
  // 5000 spaces are promised, but only 100 are sent before the close.
  FakeResponse cut = raw(200, std::string(5000, ' '));
  cut.close_after_body_bytes = 100;
  struct Case {
    const char* label;
    FakeResponse answer;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"declared 131,073", declared, kTooLarge},
      {"chunked 131,073", padded_stats(131073), kTooLarge},
      {"stalled mid-body", stalled, kBroken},
      {"closed mid-body", cut, kBroken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeComfyUI fake;
    fake.script("GET", "/system_stats", c.answer);
    auto r = probe_port(fake.port(), kQuick);
    // The error text separates the two kinds: size over the cap, or an interrupted read.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    fake.server().stop();
  }

  // Exactly 131072 bytes passes, so the cap is inclusive. The empty device list gives no context
  // and falls back to the unnamed-device summary.
  FakeComfyUI exact;
  exact.script("GET", "/system_stats", padded_stats(131072));
  auto r = probe_port(exact.port());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->detected);
  EXPECT_EQ(r->response.bytes_read, 131072u);
  EXPECT_TRUE(r->devices.empty());
  EXPECT_FALSE(r->benchmark_context());
  EXPECT_EQ(to_json(*r)["summary"],
            "Version 0.3.40 observée sur périphérique non nommé. Aucun workflow, modèle ou fichier n'a été lu.");
}

// Four proxy variables point at a fake proxy, and no_proxy is removed so nothing in the
// environment exempts loopback. The probe must still go straight to the port.
TEST(ImageRuntimeProbe, ProxiesFromTheEnvironmentAreIgnored) {
  testkit::FakeHttpServer proxy;
  const std::string proxy_url = proxy.url();
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::setenv(name, proxy_url.c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  FakeComfyUI fake;
  auto r = probe_port(fake.port());
  // Unset before any assertion, so a failing ASSERT cannot leave proxies set for the tests that
  // follow.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->detected);
  EXPECT_EQ(proxy.request_count(), 0u);
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST(ImageRuntimeProbe, SystemStatsVariants) {
  // Builds a stats document from raw JSON fragments for the system object and the devices array.
  auto stats = [](const char* system, const char* devices) {
    return Json::parse(std::string(R"({"system":)") + system + R"(,"devices":)" + devices + "}");
  };
  FakeComfyUI fake;
  // Odd versions: first word only, cut, or nothing.
  fake.set_system_stats(stats(R"x({"comfyui_version":"  0.3.41 (git 1a2b)","os":"Windows_NT",)x"
                              R"("python_version":"3.11.9/embedded","pytorch_version":"   ",)"
                              R"("embedded_python":"yes"})",
                              "[]"));
  // Traced from the input: "  0.3.41 (git 1a2b)" keeps its first word; Windows_NT maps to windows;
  // the slash empties the python version; a blank pytorch version becomes absent; the string "yes"
  // is not a boolean.
  auto r = probe_port(fake.port());
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->runtime);
  EXPECT_EQ(r->runtime->comfyui_version, "0.3.41");
  EXPECT_EQ(r->runtime->os_family, "windows");
  EXPECT_EQ(r->runtime->python_version, std::nullopt);
  EXPECT_EQ(r->runtime->pytorch_version, std::nullopt);
  EXPECT_EQ(r->runtime->embedded_python, std::nullopt);

  // VRAM above 2^50, negative, fractional; indexes; types; names.
  fake.set_system_stats(stats(R"({"comfyui_version":"0.3.40","os":"posix","embedded_python":true})",
                              R"([{"name":"GPU A","type":"CUDA","index":-1,"vram_total":18446744073709551615,)"
                              R"("vram_free":-5,"torch_vram_total":2.5,"torch_vram_free":1125899906842625},)"
                              R"({"name":"","type":"hip","index":1.5,"vram_total":1125899906842624},)"
                              R"({"type":"   "},)"
                              R"({"name":"cuda/0","type":"privateuseone","index":9223372036854775808},)"
                              R"("not an object",)"
                              R"({"name":"\u0007 Apple\u0085 M2 ","type":"mps","index":0}])"));
  // Traced: 2^64-1 and 2^50+1 are capped to 2^50 (1125899906842624), while -5 and 2.5 become null.
  // CUDA is lowercased and hip maps to other. Indexes 1.5 and 2^63 become null. The blank-type
  // device and the non-object are dropped, and "cuda/0" loses its name to the slash.
  r = probe_port(fake.port());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->runtime->embedded_python, true);
  EXPECT_EQ(write_json(to_json(*r)["devices"]),
            R"([{"name":"GPU A","device_type":"cuda","index":-1,"vram_total_bytes":1125899906842624,)"
            R"("vram_free_bytes":null,"torch_vram_total_bytes":null,"torch_vram_free_bytes":1125899906842624},)"
            R"({"name":"Périphérique non nommé","device_type":"other","index":null,)"
            R"("vram_total_bytes":1125899906842624,"vram_free_bytes":null,"torch_vram_total_bytes":null,)"
            R"("torch_vram_free_bytes":null},)"
            R"({"name":"Périphérique non nommé","device_type":"privateuseone","index":null,"vram_total_bytes":null,)"
            R"("vram_free_bytes":null,"torch_vram_total_bytes":null,"torch_vram_free_bytes":null},)"
            R"({"name":"Apple M2","device_type":"mps","index":0,"vram_total_bytes":null,"vram_free_bytes":null,)"
            R"("torch_vram_total_bytes":null,"torch_vram_free_bytes":null}])");
  // The context names the first listed device exactly as listed.
  EXPECT_EQ(r->benchmark_context()->device_name, "GPU A");
  // The type is the normalized one from the list, not the raw CUDA.
  EXPECT_EQ(r->benchmark_context()->device_type, "cuda");

  // A device with neither name nor type is dropped, so nothing usable: no context.
  fake.set_system_stats(stats(R"({"comfyui_version":"0.3.40"})", R"([{"index":0}])"));
  r = probe_port(fake.port());
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->detected);
  EXPECT_TRUE(r->devices.empty());
  EXPECT_FALSE(r->benchmark_context());
  expect_only_system_stats(fake);
}

// version_token keeps the first blank-separated word, cut to the limit before its characters are
// checked. Any slash, backslash, parenthesis or non-ASCII character within the kept part refuses
// it. safe_text drops C0 and C1 controls and DEL, blanks a value containing a path separator,
// counts the limit in characters, then trims.
TEST(ImageRuntimeProbe, VersionTokenAndSafeText) {
  const std::string hundred(100, '7');
  struct Case {
    Json value;
    size_t limit;
    std::optional<std::string> token;
  };
  const std::vector<Case> tokens = {
      {"0.3.40", 64, "0.3.40"},
      {" \t0.3.40 (main)", 64, "0.3.40"},
      {"\u00a00.3.40\u20032", 64, "0.3.40"},  // Unicode blanks around and after
      {"2.7.1+cu128", 32, "2.7.1+cu128"},
      {"1_0-rc", 32, "1_0-rc"},
      {"v1/2", 64, std::nullopt},
      {"v1\\2", 64, std::nullopt},
      {"(0.3)", 64, std::nullopt},
      {"0.3é", 64, std::nullopt},
      {"   ", 64, std::nullopt},
      {"", 64, std::nullopt},
      {3, 64, std::nullopt},
      {nullptr, 64, std::nullopt},
      {hundred, 64, std::string(64, '7')},
      {hundred, 32, std::string(32, '7')},
      {std::string(40, '7') + "é", 32, std::string(32, '7')},  // cut before the refused character
  };
  // Given the address of the JSON value; anything other than a string yields nothing.
  for (const auto& c : tokens)
    EXPECT_EQ(image_runtime_probe::version_token(&c.value, c.limit), c.token) << c.value.dump();
  // A missing value (null pointer) is also nothing.
  EXPECT_EQ(image_runtime_probe::version_token(nullptr, 64), std::nullopt);

  struct Text {
    Json value;
    size_t limit;
    std::string text;
  };
  const std::vector<Text> texts = {
      {"  NVIDIA RTX  ", 160, "NVIDIA RTX"},
      {std::string("a\0b\x1f" "c\x7f" "d\xC2\x9F" "e", 10), 160, "abcde"},
      {"C:\\GPU", 160, ""},
      {"gpu/0", 160, ""},
      {"éééé", 2, "éé"},
      {"\n\nabc", 3, "abc"},  // controls dropped before the cut
      {" ab", 2, "a"},        // cut, then trimmed
      {42, 160, ""},
  };
  // Non-string values come back as an empty text rather than nothing.
  for (const auto& c : texts)
    EXPECT_EQ(image_runtime_probe::safe_text(&c.value, c.limit), c.text) << c.value.dump();
}

// Matching ignores case. "nt" must be the whole value ("nt4" is other), and "wi" is too short to
// count as Windows.
TEST(ImageRuntimeProbe, OperatingSystemFamilies) {
  struct Case {
    const char* os;
    const char* family;
  };
  // "nt" is Python's os.name on Windows, as ComfyUI up to 0.3.x reports it.
  const std::vector<Case> cases = {{"nt", "windows"},    {"NT", "windows"},     {"posix", "other"},
                                   {"nt4", "other"},     {"WINDOWS", "windows"},
                                   {"win32", "windows"}, {"wi", "other"},       {"Linux-6.1", "linux"},
                                   {"Darwin", "macos"},  {"macOS 14", "macos"}, {"", "other"}};
  // One fake is reused, and its stats are replaced before each probe.
  FakeComfyUI fake;
  for (const auto& c : cases) {
    Json stats = FakeComfyUI::default_system_stats();
    stats["system"]["os"] = c.os;
    fake.set_system_stats(stats);
    auto r = probe_port(fake.port());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->runtime->os_family, c.family) << c.os;
  }
}

// A JSON type is named directly or by a +json suffix, in any case, with parameters after a
// semicolon. A control byte or a non-ASCII byte anywhere refuses it, and an absent header is not
// JSON.
TEST(ImageRuntimeProbe, ContentTypeNamesJson) {
  struct Case {
    std::optional<std::string> value;
    bool json;
  };
  const std::vector<Case> cases = {
      {"application/json", true},
      {"Application/JSON; charset=utf-8", true},
      {"application/problem+json", true},
      {"text/html", false},
      {std::nullopt, false},
      {"application/json\x01", false},
      {"application/json; name=\xC3\xA9", false},
      {"application/json;\tq=1", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(image_runtime_probe::content_type_json(c.value), c.json) << c.value.value_or("(absent)");
}

// Through the dispatcher: port 0 passes argument decoding and is refused by the probe's own range
// check. A missing or null port defaults to 8188, while wrong types or ranges fail in decoding.
TEST(ImageRuntimeProbe, CommandPortRules) {
  testkit::FakeApp app;
  auto zero = app.call("probe_comfyui_runtime", Json::parse(R"({"request":{"port":0}})"));
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error(), "Le port ComfyUI doit être compris entre 1 et 65535.");

  for (const char* payload : {R"({"request":{}})", R"({"request":{"port":null}})"}) {
    auto r = app.call("probe_comfyui_runtime", Json::parse(payload));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)["endpoint"]["port"], 8188) << payload;
  }
  for (const char* bad : {R"({"request":{"port":-1}})", R"({"request":{"port":80.5}})",
                          R"({"request":{"port":65536}})", R"({"request":{"port":"8188"}})", R"({"request":null})"}) {
    auto r = app.call("probe_comfyui_runtime", Json::parse(bad));
    ASSERT_FALSE(r.ok()) << bad;
    // rfind at position 0 equal to 0 is a starts-with test on the decoding error.
    EXPECT_EQ(r.error().rfind("invalid args `request` for command `probe_comfyui_runtime`: ", 0), 0u) << r.error();
  }

  FakeComfyUI fake;
  auto found = app.call("probe_comfyui_runtime", Json{{"request", {{"port", fake.port()}}}});
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ((*found)["status"], "detected");
}

}  // namespace
}  // namespace torvane
