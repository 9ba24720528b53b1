/*
 * Sends each website call through the HTTP layer and follows redirects by hand, so every hop is
 * checked. URLs are normalised with libcurl's URL API, and one total time budget is shared by all
 * hops. HTTPS never moves to HTTP, and the bearer and cookie are dropped for the rest of the chain
 * once a hop leaves the first host and port. The outcome is a response or a WebsiteFailure tagged
 * Send or Read. read_website_json turns that into a Result in the caller's wording, and
 * response_json supplies default wording.
 */
#include "website_account/website_client.hpp"

#include "lib/curl_library.hpp"

#include <algorithm>
#include <memory>

#include "build_config.hpp"
#include "website_account/desktop_auth.hpp"
#include "lib/text.hpp"

namespace torvane {

namespace {

using Clock = std::chrono::steady_clock;

// Filled from libcurl's normalised parts, so two hops can be compared by scheme, host and port as
// plain strings.
struct UrlParts {
  std::string url;     // normalised absolute URL
  std::string scheme;  // lower case
  std::string host;    // lower case
  std::string port;    // explicit or the scheme's default
};

// Owns one libcurl URL handle; h is null if allocation failed, and every user checks for that
// first.
struct CurlUrl {
  CURLU* h = curl_url();
  ~CurlUrl() {
    if (h) curl_url_cleanup(h);
  }
};

// Copies the part out and frees libcurl's string. Any error, including an absent part, gives
// nullopt.
std::optional<std::string> url_part(CURLU* h, CURLUPart part, unsigned flags) {
  char* out = nullptr;
  if (curl_url_get(h, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

std::optional<UrlParts> read_parts(CURLU* h) {
  auto url = url_part(h, CURLUPART_URL, 0);
  auto scheme = url_part(h, CURLUPART_SCHEME, 0);
  auto host = url_part(h, CURLUPART_HOST, 0);
  auto port = url_part(h, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!url || !scheme || !host || !port) return std::nullopt;
  return UrlParts{*url, ascii_lower(*scheme), ascii_lower(*host), *port};
}

std::optional<UrlParts> parse_url(const std::string& url) {
  CurlUrl u;
  if (!u.h || curl_url_set(u.h, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return read_parts(u.h);
}

// `location` resolved against `base` (relative references included).
std::optional<UrlParts> resolve_location(const std::string& base, const std::string& location) {
  // Setting a second URL on a handle that already holds a base makes libcurl resolve it against
  // that base, so "/x" and "../x" both work.
  CurlUrl u;
  if (!u.h || curl_url_set(u.h, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(u.h, CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return read_parts(u.h);
}

// Only these five statuses are followed; 300, 304 and the rest are returned to the caller as they
// are.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

WebsiteFailure send_failure(std::string reason) { return WebsiteFailure{WebsiteFailureStage::Send, std::move(reason)}; }

}  // namespace

WebsiteEndpoint compiled_website() { return WebsiteEndpoint{std::string(build::kWebsiteOrigin)}; }

WebsiteExchange website_send(const WebsiteEndpoint& endpoint, const WebsiteCall& call) {
  std::string method = call.method.empty() ? std::string("GET") : call.method;
  // A local copy, because a 301, 302 or 303 hop drops the body.
  std::optional<std::string> body = call.json_body;
  auto current = parse_url(endpoint.origin + call.path);
  if (!current) return send_failure("adresse invalide: " + endpoint.origin + call.path);
  // Credentials stay with the origin they were meant for.
  bool carry_credentials = true;
  // One deadline covers the whole redirect chain, not each hop.
  const Clock::time_point deadline = Clock::now() + endpoint.total_timeout;

  for (int redirects = 0;; ++redirects) {
    // Each hop gets only what is left. If total_timeout were 10000 ms and the first hop took 4000
    // ms, the second would get 6000 ms, with its connect timeout capped at the same figure.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
      return send_failure("delai depasse apres " + std::to_string(endpoint.total_timeout.count()) + " ms");

    HttpRequest request;
    request.method = method;
    request.url = current->url;
    // Once carry_credentials is false it stays false, even if a later hop returns to the first
    // host.
    if (carry_credentials && call.bearer) request.headers.emplace_back("Authorization", "Bearer " + *call.bearer);
    if (carry_credentials && call.cookie) request.headers.emplace_back("Cookie", *call.cookie);
    if (body) {
      request.headers.emplace_back("Content-Type", "application/json");
      request.body = body;
    }
    request.connect_timeout = std::min(endpoint.connect_timeout, left);
    request.total_timeout = left;
    request.max_body_bytes = endpoint.body_cap;
    request.ca_file = endpoint.ca_file;

    auto exchange = http_send(request);
    // A nonzero status means headers had arrived, so the failure is tagged Read, which
    // read_website_json reports as an unreadable answer.
    if (auto* failed = std::get_if<HttpError>(&exchange)) {
      // An answer that had begun is a body that could not be read.
      const auto stage = failed->status != 0 ? WebsiteFailureStage::Read : WebsiteFailureStage::Send;
      return WebsiteFailure{stage, failed->description};
    }
    HttpResponse response = std::move(std::get<HttpResponse>(exchange));
    const auto location = response.header("location");
    // A redirect status without a Location header is returned as a normal response.
    if (!call.follow_redirects || !is_redirect(response.status) || !location) return response;

    // Counting starts at 0, so kWebsiteMaxRedirects hops are followed and the next redirect fails.
    if (redirects >= kWebsiteMaxRedirects)
      return send_failure("trop de redirections (plus de " + std::to_string(kWebsiteMaxRedirects) + ")");
    auto next = resolve_location(current->url, *location);
    // Only http and https targets are followed; other schemes and unparseable locations stop here.
    if (!next || (next->scheme != "http" && next->scheme != "https"))
      return send_failure("redirection vers une adresse invalide: " + *location);
    if (current->scheme == "https" && next->scheme != "https")
      return send_failure("redirection refusee: une adresse HTTPS ne mene pas vers HTTP (" + next->url + ")");
    // Host and port are compared after lower-casing and default ports, so only a real change of
    // origin drops the credentials.
    if (next->host != current->host || next->port != current->port) carry_credentials = false;

    // 301, 302 and 303 continue as a GET without a body; 307 and 308 repeat
    // the request as it was.
    if (response.status == 301 || response.status == 302 || response.status == 303) {
      // HEAD stays HEAD; every other method becomes GET.
      if (method != "GET" && method != "HEAD") method = "GET";
      body.reset();
    }
    current = std::move(next);
  }
}

// Gives "404 Not Found" when a reason phrase is known, and the bare number otherwise.
std::string http_status_text(long status) {
  const char* phrase = http_reason_phrase(status);
  std::string out = std::to_string(status);
  if (phrase) out.append(" ").append(phrase);
  return out;
}

Result<Json> read_website_json(const WebsiteExchange& exchange, std::string_view send_failure_text,
                               std::string_view unreadable, std::string_view refused) {
  if (const auto* failed = std::get_if<WebsiteFailure>(&exchange)) {
    // Send failures use the caller's send wording; Read failures share the unreadable wording.
    const std::string_view prefix = failed->stage == WebsiteFailureStage::Send ? send_failure_text : unreadable;
    return err(std::string(prefix) + ": " + failed->reason);
  }
  const auto& response = std::get<HttpResponse>(exchange);
  // The body is parsed before the status is checked, so an error answer whose body is not JSON is
  // reported as unreadable rather than refused.
  auto parsed = parse_json(response.body);
  if (!parsed.ok()) return err(std::string(unreadable) + ": " + parsed.error());
  if (!is_http_success(response.status))
    return err(std::string(refused) + " (" + http_status_text(response.status) + "): " + write_json(*parsed));
  return std::move(parsed).value();
}

Result<Json> response_json(const WebsiteExchange& exchange, std::string_view send_failure_text) {
  // Default wording for the unreadable and refused cases; only the send failure text differs
  // between callers.
  return read_website_json(exchange, send_failure_text, "Reponse Veltrano illisible", "Veltrano a refuse la requete");
}

// Accepts either a bare value or cookie text. The ";"-separated pieces are scanned and the first
// one containing "veltrano_session=" supplies the value. For example, "a=1; veltrano_session=abc ;
// b=2" gives "abc". If no piece matches, the whole trimmed text is taken as the value.
Result<std::string> normalize_session_cookie(std::string_view pasted) {
  static constexpr std::string_view kName = "veltrano_session=";
  const std::string trimmed = trim(pasted);
  if (trimmed.empty()) return err("Session Veltrano manquante.");
  std::string value = trimmed;
  size_t start = 0;
  // The loop ends when start passes the end, which happens after the last piece sets start to size
  // + 1.
  while (start <= trimmed.size()) {
    size_t end = trimmed.find(';', start);
    if (end == std::string::npos) end = trimmed.size();
    const std::string piece = trim(std::string_view(trimmed).substr(start, end - start));
    const size_t at = piece.find(kName);
    if (at != std::string::npos) {
      value = trim(std::string_view(piece).substr(at + kName.size()));
      break;
    }
    start = end + 1;
  }
  // The value goes into a header line as it is: nothing that could end the
  // line, start another field or smuggle bytes past the server.
  if (!is_header_safe_value(value))
    return err("Session Veltrano invalide: caracteres de controle, espaces ou caracteres non ASCII refuses.");
  return value;
}

}  // namespace torvane
