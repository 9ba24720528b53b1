// Fetching the release manifest and its receipt from the fake website: the
// request headers, no redirect followed, size caps before and while the body
// streams, each request's own failure sentences, and the command through the
// dispatcher.
#include <gtest/gtest.h>

#include <chrono>

#include "kit/fake_app.hpp"
#include "kit/fake_website.hpp"
#include "lib/curl_library.hpp"
#include "release_keys.hpp"

namespace torvane::release_test {
namespace {

using namespace std::chrono_literals;
using testkit::FakeResponse;
using testkit::FakeWebsite;
using testkit::json_answer;

// The manifest's path on the fake site. The receipt lives at this same path plus ".sig", so
// `serve` and every request-target assertion derive both URLs from this one string.
const std::string kPath = "/static/downloads/local-torvane/release.json";
// These are the exact bytes the site serves and the receipt signs. The check hashes the bytes as
// received, so this text must stay the one `SignedRelease::receipt` is built from.
const std::string kServedManifest = R"({"ok":true,"product":"Veltrano Local Torvane","version":"0.2.0"})";

// Members are initialised in declaration order. `anchor` is built from `anchor_text`, so
// `anchor_text` must stay declared above it, or `anchor` would read a string not yet constructed.
struct SignedRelease {
  std::string anchor_text = write_json(anchor_json(signer()));
  ReleaseAnchor anchor{anchor_text, signer().key_id, signer().spki_sha256};
  // The receipt names the signer's own key id and signs `kServedManifest`, so a site left at its
  // defaults passes every check against `anchor`.
  std::string receipt = write_json(receipt_json(signer(), signer().key_id, kServedManifest));
};

// A site that serves the signed manifest and receipt unless a case replaces one.
void serve(FakeWebsite& site, const SignedRelease& release, std::optional<FakeResponse> manifest = std::nullopt,
           std::optional<FakeResponse> receipt = std::nullopt) {
  // Each path answers 200 with JSON unless the case passes a replacement. Manifest and receipt are
  // scripted independently, so one case can break just one of the two requests.
  site.script("GET", kPath, manifest.value_or(json_answer(200, kServedManifest)));
  site.script("GET", kPath + ".sig", receipt.value_or(json_answer(200, release.receipt)));
}

// This is the success path: exactly two requests, manifest first and then receipt, with the
// returned manifest carrying a `release_authorization` record.
TEST(FetchReleaseMetadata, TwoPlainGetsWithTheirHeadersThenTheCheck) {
  FakeWebsite site;
  SignedRelease release;
  serve(site, release);
  auto r = fetch_release_metadata(site.endpoint(), 20s, release.anchor);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->at("version"), "0.2.0");
  // The record's digest equals SHA-256 over the served text itself, not over a re-serialised copy
  // of the parsed JSON.
  EXPECT_EQ(r->at("release_authorization").at("manifest_sha256"), sha256_hex(kServedManifest));

  const auto requests = site.requests();
  // Exactly two requests means no retry and no extra probe before or between the two GETs.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, kPath);
  EXPECT_EQ(requests[1].target, kPath + ".sig");
  // Both requests must be bodiless GETs asking for JSON with no-cache, and must carry neither an
  // authorization header nor a cookie.
  for (const auto& q : requests) {
    SCOPED_TRACE(q.target);
    EXPECT_EQ(q.method, "GET");
    EXPECT_EQ(q.header("accept"), "application/json");
    EXPECT_EQ(q.header("cache-control"), "no-cache");
    EXPECT_FALSE(q.header("authorization").has_value());
    EXPECT_FALSE(q.header("cookie").has_value());
    EXPECT_TRUE(q.body.empty());
  }
}

// Each case replaces the manifest or the receipt and names the error sentence expected. It also
// gives the count of requests that reached the site, which shows where fetching stopped: manifest
// failures stop at 1, receipt failures at 2.
TEST(FetchReleaseMetadata, FailuresOfEachRequest) {
  // A 302 to another path: with redirects not followed only this one request reaches the site, and
  // the status line appears in the error.
  FakeResponse redirect = testkit::redirect_to(302, kPath + ".moved");
  FakeResponse declared_large = json_answer(200, "{}");
  // The announced length is above the manifest cap, and the server then holds the connection
  // without sending the body. The refusal has to come from the announced length, not from reading.
  declared_large.declared_length = 3 * 1024 * 1024;
  declared_large.hold_open_after = 5s;  // the body it announced never comes
  FakeResponse chunked_large;
  chunked_large.chunked = true;
  // Three 1 MiB chunks with no length header: the cap can only be enforced on the running total
  // while the body streams.
  chunked_large.chunks = std::vector<std::string>(3, std::string(1024 * 1024, ' '));
  FakeResponse refused_large = json_answer(404, "{}");
  // A refusal status with an oversized length still yields the unavailable sentence, so the status
  // is judged before the size.
  refused_large.declared_length = 3 * 1024 * 1024;
  FakeResponse cut = json_answer(200, kServedManifest);
  // Closing after 10 body bytes must give the interrupted-read sentence, not a JSON or digest
  // failure.
  cut.close_after_body_bytes = 10;
  FakeResponse receipt_large = json_answer(200, "{}");
  // 65537 bytes, one more than 64 KiB, announced in the header for the receipt.
  receipt_large.declared_length = 64 * 1024 + 1;
  FakeResponse receipt_chunked_large;
  receipt_chunked_large.chunked = true;
  // Two chunks of 40 KiB: neither alone passes 64 KiB but together they do (80 KiB), so the
  // receipt cap applies to the accumulated body.
  receipt_chunked_large.chunks = {std::string(40 * 1024, ' '), std::string(40 * 1024, ' ')};
  // The content is a real receipt, but it is cut after 10 bytes, so only the interrupted read
  // matters.
  FakeResponse receipt_cut = json_answer(200, SignedRelease().receipt);
  receipt_cut.close_after_body_bytes = 10;

  struct Case {
    const char* name;
    std::optional<FakeResponse> manifest;
    std::optional<FakeResponse> receipt;
    std::string error;
    size_t requests;  // how many reached the site
  };
  // "empty receipt" is a 200 with no body: the fetch succeeds and the verification's size check
  // answers. "manifest changed after signing" also counts 2 requests, because the digest
  // comparison runs only once the receipt has arrived.
  const std::vector<Case> cases = {
      {"redirect not followed", redirect, {}, "Manifeste public Veltrano indisponible (302 Found).", 1},
      {"manifest missing", json_answer(404, "{}"), {}, "Manifeste public Veltrano indisponible (404 Not Found).", 1},
      {"refusal with a large declared body", refused_large, {},
       "Manifeste public Veltrano indisponible (404 Not Found).", 1},
      {"declared 3 MiB refused unread", declared_large, {}, "Manifeste public Veltrano trop volumineux.", 1},
      {"chunked body past the cap", chunked_large, {}, "Manifeste public Veltrano trop volumineux.", 1},
      {"manifest cut short", cut, {}, "Lecture du manifeste public Veltrano interrompue.", 1},
      {"receipt missing", {}, json_answer(404, "{}"), "Recu de publication Veltrano indisponible (404 Not Found).", 2},
      {"receipt declared too large", {}, receipt_large, "Recu de publication Veltrano trop volumineux.", 2},
      {"chunked receipt past the cap", {}, receipt_chunked_large, "Recu de publication Veltrano trop volumineux.", 2},
      {"receipt cut short", {}, receipt_cut, "Lecture du recu de publication Veltrano interrompue.", 2},
      {"empty receipt", {}, FakeResponse{.status = 200}, "Recu de publication absent ou trop volumineux.", 2},
      {"manifest changed after signing", json_answer(200, kServedManifest + " "), {},
       "Le manifeste public a change apres son autorisation.", 2},
  };
  // Each case gets a fresh site and release, so scripted answers and request counts never carry
  // over between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWebsite site;
    SignedRelease release;
    serve(site, release, c.manifest, c.receipt);
    auto r = fetch_release_metadata(site.endpoint(), 20s, release.anchor);
    ASSERT_FALSE(r.ok()) << write_json(*r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(site.request_count(), c.requests);
  }
}

// A server that never sends headers must be cut off by the per-request time limit. The sentence
// must name whichever request hung.
TEST(FetchReleaseMetadata, SilentServer) {
  FakeResponse silent;
  // 60 s is far beyond the 2 s limit passed below, so the limit, not the server, ends the wait.
  silent.delay_before_headers = 60s;
  struct Case {
    const char* name;
    bool manifest_silent;
    std::string error;
  };
  const Case cases[] = {
      {"manifest", true, "Impossible de charger le manifeste public Veltrano."},
      {"receipt", false, "Impossible de charger le recu de publication Veltrano."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWebsite site;
    SignedRelease release;
    // Only the chosen request is silent; the other keeps its default signed answer.
    if (c.manifest_silent)
      serve(site, release, silent);
    else
      serve(site, release, std::nullopt, silent);
    // A short per-request limit stands for the product's twenty seconds.
    auto r = fetch_release_metadata(site.endpoint(), 2s, release.anchor);
    // A timeout gives the "cannot load" sentence for that request, not the interrupted-read one.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
}

// The loader's argument is how many handles a case may create before creation fails. With 0
// nothing reaches the site; with 1 the manifest request is sent and the receipt's handle fails.
TEST(FetchReleaseMetadata, NoClientCanBeMade) {
  struct Case {
    const char* name;
    unsigned handles_before_failure;
    size_t requests;  // how many reached the site
  };
  const Case cases[] = {
      {"before the manifest", 0, 0},
      {"before the receipt", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWebsite site;
    SignedRelease release;
    serve(site, release);
    // Starts as an error so the result can be assigned inside the block and read after the loader
    // is gone.
    Result<Json> r = err("not run");
    {
      // The loader's scope covers only the fetch call; the assertions below run after it.
      CurlLoadFailureForTests loader(c.handles_before_failure);
      r = fetch_release_metadata(site.endpoint(), 20s, release.anchor);
    }
    ASSERT_FALSE(r.ok());
    // The same setup sentence comes back whichever request lacked its handle, unlike the
    // per-request load sentences.
    EXPECT_EQ(r.error(), "Impossible de preparer la verification de release.");
    EXPECT_EQ(site.request_count(), c.requests);
  }
}

// With no listener on the port, the connection fails at the manifest, the first request.
TEST(FetchReleaseMetadata, NothingListening) {
  SignedRelease release;
  // The origin is plain HTTP on loopback at a port with nothing listening.
  WebsiteEndpoint nowhere{.origin = "http://127.0.0.1:" + std::to_string(testkit::closed_loopback_port())};
  auto r = fetch_release_metadata(nowhere, 20s, release.anchor);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Impossible de charger le manifeste public Veltrano.");
}

// The same TLS site is reached through an endpoint that trusts its certificate and through one
// that does not. The refusal shows the certificate is checked before the manifest is read.
TEST(FetchReleaseMetadata, OverTls) {
  FakeWebsite site(FakeWebsite::Tls::On);
  SignedRelease release;
  serve(site, release);
  auto trusted = fetch_release_metadata(site.tls_endpoint(true), 20s, release.anchor);
  ASSERT_TRUE(trusted.ok()) << trusted.error();
  auto untrusted = fetch_release_metadata(site.tls_endpoint(false), 20s, release.anchor);
  ASSERT_FALSE(untrusted.ok());
  EXPECT_EQ(untrusted.error(), "Impossible de charger le manifeste public Veltrano.");
}

// The command is registered with a setup callback and invoked by name through the fake app with an
// empty payload.
TEST(FetchReleaseMetadata, ThroughTheDispatcher) {
  FakeWebsite site;
  SignedRelease release;
  serve(site, release);
  Registry registry;
  // The callback captures `site` and `release` by reference, so both must outlive every call
  // through `registry`.
  add_release_authorization_commands(registry, [&] { return ReleaseFetchSetup{site.endpoint(), 20s, release.anchor}; });
  testkit::FakeApp app;
  auto r = app.call(registry, "fetch_release_metadata", Payload{});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->at("release_authorization").at("valid"), true);

  // The program's own registration checks against the compiled key: the
  // receipt signed here is refused.
  Registry product;
  // Only the endpoint is given here, and the comment above says registration then checks against
  // the compiled key. The receipt still names the test signer's key id, so it is refused at the
  // receipt's identity step, the sentence the "receipt key id" case also meets.
  add_release_authorization_commands(product, [&] { return ReleaseFetchSetup{site.endpoint()}; });
  auto refused = app.call(product, "fetch_release_metadata", Payload{});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Recu de publication Veltrano invalide.");
}

}  // namespace
}  // namespace torvane::release_test
