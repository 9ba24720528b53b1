#pragma once
// The hardened HTTP routines both loopback MCP servers share: reading a
// request under a byte limit, the Host / Origin / bearer rules, the JSON
// responses with their fixed security headers, and the digests they use.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "lib/loopback_server.hpp"
#include "lib/result.hpp"

namespace torvane::local_mcp_http {

// One request as a server handles it once it has been read.
struct HttpRequest {
  std::string method;  // standard methods upper-cased, others as received
  std::string url;     // the request target exactly as received
  std::string body;    // at most the caller's byte limit
  // Lower-cased names; when a name occurs more than once the last one wins.
  std::map<std::string, std::string> headers;

  const std::string* header(std::string_view lower_name) const;
};

// The per-server values that decide the variable response headers.
struct ResponseHeaderPolicy {
  std::optional<std::string_view> origin;            // echoed only when allowed_loopback_origin accepts it
  std::optional<std::string_view> protocol_version;  // MCP-Protocol-Version and its exposure
  std::optional<std::string_view> realm;             // WWW-Authenticate: Bearer realm="..."
  std::string_view allow_methods;
  std::string_view allow_headers;
  bool null_origin = false;      // "Access-Control-Allow-Origin: null", origin ignored
  bool private_network = false;  // an echoed origin gets "Access-Control-Allow-Private-Network: true"
};

// The reader's failure codes.
inline constexpr const char* kTransferEncodingNotSupported = "transfer_encoding_not_supported";
inline constexpr const char* kRequestTooLarge = "request_too_large";
inline constexpr const char* kRequestBodyUnreadable = "request_body_unreadable";

// Read the pending request under `limit` bytes (head counted as method +
// target + name, value and 4 per header line, plus the declared body). Any
// Transfer-Encoding is refused before the size is looked at; an oversized
// request is refused before any body byte is read and before "100 Continue"
// is sent. A head the server could not read whole is refused as too large,
// and one it could not parse (a conflicting Content-Length among them) as
// unreadable. Error: one of the three codes above.
Result<HttpRequest> read_request(IncomingRequest& incoming, size_t limit);

// Whether read_request would go on to read this request's body under `limit`
// (a parsed head, no Transfer-Encoding, head plus declared length within the
// limit).
bool body_within_limit(const IncomingRequest& incoming, size_t limit);
// Make the server read, before handing a request over, exactly the bodies
// read_request would read under `limit`: an oversized upload is still refused
// before any of its body is transferred and before "100 Continue" is sent.
void apply_request_limit(LoopbackServer& server, size_t limit);

// Exactly "Bearer " followed by the token, compared in constant time.
bool bearer_authorized(const HttpRequest& request, std::string_view token);

// 127.0.0.1 or localhost, optionally with any port 0..65535 (a leading "+"
// and leading zeros allowed); white space around it and letter case ignored.
bool allowed_loopback_host(std::string_view host);
// http://127.0.0.1 or http://localhost, optionally with a port as above,
// compared exactly as received.
bool allowed_loopback_origin(std::string_view origin);

// Whether the peer is a loopback address: IPv4 127.0.0.0/8 or IPv6 ::1 (an
// IPv4-mapped IPv6 address is not). No peer is not loopback.
bool is_loopback_peer(const std::optional<PeerAddress>& peer);

// A complete HTTP/1.1 response text: status line, the security and CORS
// header lines in their fixed order, an empty line, the body. For 204 the
// body is empty whatever `value` holds; otherwise the compact JSON of
// `value` with its object keys in ascending order.
std::string build_json_response(uint16_t status, std::string_view reason, const Json& value,
                                const ResponseHeaderPolicy& policy);
std::string build_raw_json_response(uint16_t status, std::string_view reason, std::string_view body,
                                    const ResponseHeaderPolicy& policy);

// The server's response for a response text: its status (500 when the status
// line is unreadable), its header lines except the framing ones, its body.
LoopbackResponse tiny_response(std::string response_text);

// Digests: lower-case hexadecimal SHA-256 of bytes, and of a value's
// canonical JSON (the program's one canonical writer).
std::string sha256_bytes(std::string_view bytes);
using ::torvane::canonical_json;
using ::torvane::canonical_sha256;

}  // namespace torvane::local_mcp_http
