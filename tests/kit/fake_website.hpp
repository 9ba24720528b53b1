#pragma once
// A fake of the maker's website for tests, built on the fake HTTP server:
// scripted routes (any status, reason, headers and body; chunked, lying
// lengths, delays, close mid-body, redirects), answers that change from one
// call to the next ("pending" three times, then a token), and the request
// log with every header and the exact body bytes.
//
// With Tls::On the same routes are also served over TLS on a second port,
// with a certificate for 127.0.0.1 (and any host names given) signed by an
// authority made for this fake alone; ca_file() names that authority's PEM
// file.
//
//   FakeWebsite site;
//   site.script("POST", "/api/desktop/pair/claim",
//               Answers().then(json_answer(200, R"({"status":"pending"})"), 3)
//                        .then(json_answer(200, R"({"desktop_token":"t"})")));
//   claim_pairing(dir, site.endpoint(), request);
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kit/fake_http_server.hpp"
#include "website_account/website_client.hpp"

namespace torvane::testkit {

// A JSON answer (Content-Type: application/json) with the body as given.
FakeResponse json_answer(int status, std::string body, Headers extra_headers = {});
// A redirect with this Location.
FakeResponse redirect_to(int status, std::string location);

// A sequence of answers built in order.
class Answers {
 public:
  Answers& then(const FakeResponse& answer, size_t times = 1);
  const std::vector<FakeResponse>& list() const { return list_; }

 private:
  std::vector<FakeResponse> list_;
};

class FakeWebsite {
 public:
  enum class Tls { Off, On };
  explicit FakeWebsite(Tls tls = Tls::Off);
  // TLS on, with a certificate that also names these hosts (e.g. a public
  // service's names, reached through a client's connect-to mapping).
  explicit FakeWebsite(std::vector<std::string> tls_host_names);
  ~FakeWebsite();
  FakeWebsite(const FakeWebsite&) = delete;
  FakeWebsite& operator=(const FakeWebsite&) = delete;

  // "http://127.0.0.1:<port>"
  std::string origin() const;
  // "https://127.0.0.1:<tls port>" (Tls::On only).
  std::string tls_origin() const;
  // The TLS port on 127.0.0.1 (Tls::On only).
  uint16_t tls_port() const;
  // PEM file of the authority that signed the TLS certificate.
  std::string ca_file() const;

  // The plain origin with the product's limits; tests shrink them as needed.
  WebsiteEndpoint endpoint() const;
  // The TLS origin, trusting the fake's authority or only the system's roots.
  WebsiteEndpoint tls_endpoint(bool trust_fake_authority) const;

  // The answers in turn, one per request; the last keeps answering after.
  void script(const std::string& method, const std::string& path, const Answers& answers);
  void script(const std::string& method, const std::string& path, const FakeResponse& answer);
  void route(const std::string& method, const std::string& path, FakeHttpServer::Handler handler);

  std::vector<FakeRequest> requests() const { return server_.requests(); }
  std::vector<FakeRequest> requests_to(std::string_view path) const { return server_.requests_to(path); }
  size_t request_count() const { return server_.request_count(); }
  void clear_requests() { server_.clear_requests(); }
  FakeHttpServer& server() { return server_; }

 private:
  class TlsFront;
  FakeHttpServer server_;
  std::filesystem::path dir_;  // holds the authority's PEM file (Tls::On)
  std::unique_ptr<TlsFront> tls_;
};

}  // namespace torvane::testkit
