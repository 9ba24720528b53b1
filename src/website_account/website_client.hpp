#pragma once
// The one recipe of every call to the maker's website: a fresh HTTP client
// per call, the compiled origin followed by a fixed path, an optional bearer
// token or session cookie, an optional JSON body, and one way of turning the
// answer into JSON or a French sentence.
//
// Every call has a connect time-out, a total time-out and a body cap that is
// enforced while the body streams in. Redirects are followed by hand (at most
// ten) unless the call asks for none: credentials never go to another host
// or port, and an HTTPS address never leads to a plain HTTP one.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lib/http.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace torvane {

inline constexpr std::chrono::milliseconds kWebsiteConnectTimeout{15000};
inline constexpr std::chrono::milliseconds kWebsiteTotalTimeout{120000};
inline constexpr size_t kWebsiteBodyCap = size_t{32} * 1024 * 1024;
inline constexpr int kWebsiteMaxRedirects = 10;

// Where the calls go. The product always uses compiled_website(); tests point
// the same code at a fake on 127.0.0.1 (plain, or TLS with their own CA).
struct WebsiteEndpoint {
  std::string origin{};                // scheme and host[:port], no trailing slash
  std::optional<std::string> ca_file{};  // PEM authorities; none = the system's roots
  std::chrono::milliseconds connect_timeout = kWebsiteConnectTimeout;
  std::chrono::milliseconds total_timeout = kWebsiteTotalTimeout;  // all hops together
  size_t body_cap = kWebsiteBodyCap;
};

// The compiled HTTPS origin of the maker's website with the default limits.
WebsiteEndpoint compiled_website();

struct WebsiteCall {
  std::string method = "GET";
  std::string path{};                   // appended to the origin as it is
  std::optional<std::string> bearer{};  // "Authorization: Bearer <token>"
  std::optional<std::string> cookie{};  // whole value of the Cookie header
  std::optional<std::string> json_body{};  // sent with "Content-Type: application/json"
  // False: a redirect answer is handed back as it is, never followed.
  bool follow_redirects = true;
};

// Where a call failed: before any answer (Send: connection, TLS, time-out
// before the status line, refused redirect) or while its body came in (Read:
// cut short, over the cap, out of time).
enum class WebsiteFailureStage { Send, Read };
struct WebsiteFailure {
  WebsiteFailureStage stage = WebsiteFailureStage::Send;
  std::string reason;
};
using WebsiteExchange = std::variant<HttpResponse, WebsiteFailure>;

WebsiteExchange website_send(const WebsiteEndpoint& endpoint, const WebsiteCall& call);

// "404 Not Found": the number and the standard reason phrase of the code
// (the number alone for a code without one). The server's own phrase is
// never shown.
std::string http_status_text(long status);

// Parse first, status second, with the caller's texts:
//   send failure  -> "{send_failure}: {reason}"
//   body or parse -> "{unreadable}: {reason}"
//   non-2xx       -> "{refused} ({status text}): {compact body}"
Result<Json> read_website_json(const WebsiteExchange& exchange, std::string_view send_failure,
                               std::string_view unreadable, std::string_view refused);

// The shared reader: "Reponse Veltrano illisible" / "Veltrano a refuse la requete".
Result<Json> response_json(const WebsiteExchange& exchange, std::string_view send_failure);

// The cookie value from a pasted text: a bare value, a name=value list or a
// whole "Cookie:" line. Blank gives "Session Veltrano manquante."; a value
// that could not travel in a header line is refused.
Result<std::string> normalize_session_cookie(std::string_view pasted);

}  // namespace torvane
