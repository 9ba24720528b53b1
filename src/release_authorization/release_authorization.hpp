#pragma once
// Release authorization: the public release manifest is believed only when
// its publication receipt carries a valid RSA signature, by the publisher's
// compiled-in release key, over the exact manifest bytes downloaded.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

#include "lib/json.hpp"
#include "lib/registry.hpp"
#include "lib/result.hpp"
#include "website_account/website_client.hpp"

namespace torvane {

inline constexpr size_t kReleaseManifestCap = size_t{2} * 1024 * 1024;
inline constexpr size_t kReleaseReceiptCap = size_t{64} * 1024;
inline constexpr std::chrono::milliseconds kReleaseRequestTimeout{20000};
inline constexpr std::string_view kReleaseManifestPath = "/static/downloads/local-torvane/release.json";

// The trust anchor: a ReleaseTrust JSON document and the key id and
// SubjectPublicKeyInfo digest that it must repeat.
struct ReleaseAnchor {
  std::string_view document;
  std::string_view key_id;
  std::string_view spki_sha256;
};

// The publisher's key as compiled into the program.
const ReleaseAnchor& compiled_release_anchor();

// The manifest object with its `release_authorization` record, or the French
// sentence of the first check that fails. Digest and signature are over the
// bytes as received; the manifest is parsed only once its signature holds.
Result<Json> verify_release_manifest(std::string_view manifest, std::string_view receipt,
                                     const ReleaseAnchor& anchor = compiled_release_anchor());

// Downloads the manifest and then its ".sig" receipt from the website origin
// (no redirect followed, `per_request` for each request, bodies capped while
// they stream) and verifies them.
Result<Json> fetch_release_metadata(const WebsiteEndpoint& site,
                                    std::chrono::milliseconds per_request = kReleaseRequestTimeout,
                                    const ReleaseAnchor& anchor = compiled_release_anchor());

// Where fetch_release_metadata goes; tests point it at a fake website.
struct ReleaseFetchSetup {
  WebsiteEndpoint site;
  std::chrono::milliseconds per_request = kReleaseRequestTimeout;
  ReleaseAnchor anchor = compiled_release_anchor();
};
void add_release_authorization_commands(Registry& r, std::function<ReleaseFetchSetup()> setup);

// fetch_release_metadata against the compiled website origin.
void register_release_authorization_commands(Registry& r);

}  // namespace torvane
