// The compatibility check and the synchronisation of the machine, and of a
// measured benchmark with its proof, with the website account.
#include "website_account/account_client.hpp"
#include "benchmark_proof_sanitizer/benchmark_proof_sanitizer.hpp"

namespace torvane {

namespace {

// Builds a POST whose body is the scan serialised as JSON; callers attach a bearer or a cookie to
// the returned call afterwards.
WebsiteCall scan_post(std::string path, const MachineScan& scan) {
  return WebsiteCall{.method = "POST", .path = std::move(path), .json_body = write_json(to_json(scan))};
}

}  // namespace

// No credential is sent. The three messages passed here replace response_json's default wording,
// so failures name the compatibility check.
Result<Json> check_compatibility(const WebsiteEndpoint& site, const MachineScan& scan) {
  return read_website_json(website_send(site, scan_post("/api/compatibility/check", scan)),
                           "Impossible de contacter Veltrano", "Reponse Veltrano illisible",
                           "Veltrano a refuse le diagnostic");
}

Result<Json> sync_desktop_with_token(const std::filesystem::path& data_dir, const WebsiteEndpoint& site,
                                     const MachineScan& scan) {
  // A missing credential stops with kTokenAbsent before any request is sent.
  TRY(std::string token, require_desktop_token(data_dir, kTokenAbsent));
  WebsiteCall call = scan_post("/api/desktop/sync", scan);
  call.bearer = std::move(token);
  return response_json(website_send(site, call), "Impossible de synchroniser Veltrano");
}

// Makes two requests in order: the machine sync, then the benchmark record. The machine entry from
// the first answer is copied into the second.
Result<Json> sync_benchmark_with_token(const std::filesystem::path& data_dir, const WebsiteEndpoint& site,
                                       const MachineScan& scan, const BenchmarkResult& benchmark,
                                       std::optional<Json> proof) {
  TRY(std::string token, require_desktop_token(data_dir, kTokenAbsent));
  WebsiteCall machine = scan_post("/api/desktop/sync", scan);
  // The token is copied, not moved, because the benchmark request needs it again.
  machine.bearer = token;
  TRY(Json synced, response_json(website_send(site, machine), "Impossible de synchroniser la machine avant benchmark"));

  // The machine is recorded by now; a refused proof stops before anything
  // of the benchmark leaves.
  TRY(Json clean_proof, sanitize_benchmark_proof_envelope(std::move(proof)));
  // The body is built by benchmark_sync_body from the sanitised proof, never from the proof as it
  // was passed in.
  WebsiteCall record{.method = "POST",
                     .path = "/api/desktop/benchmarks",
                     .bearer = std::move(token),
                     .json_body = write_json(benchmark_sync_body(scan, benchmark, clean_proof))};
  TRY(Json answer, response_json(website_send(site, record), "Impossible de synchroniser le benchmark"));

  // The merge happens only when the benchmark answer is an object. A sync answer without a
  // "machine" member yields null there rather than an error.
  if (answer.is_object()) {
    const Json* m = synced.is_object() ? jsonread::member(synced, "machine") : nullptr;
    answer["machine"] = m ? *m : Json(nullptr);
  }
  return answer;
}

Result<Json> sync_desktop(const WebsiteEndpoint& site, const SyncRequest& request) {
  // A pasted text that is empty, or whose value is not header-safe, fails here before any request.
  TRY(std::string session, normalize_session_cookie(request.session_cookie));
  // The session stands for the account: no bearer, even when paired.
  WebsiteCall call = scan_post("/api/desktop/sync", request.scan);
  // The cookie name is added back, because normalize_session_cookie returns only the value.
  call.cookie = "veltrano_session=" + session;
  return read_website_json(website_send(site, call), "Impossible de synchroniser Veltrano", "Reponse sync illisible",
                           "Sync refusee");
}

}  // namespace torvane
