/*
 * Turns loopback connections into checked HTTP requests and builds the JSON responses sent back.
 * The same head-plus-body size arithmetic is used twice: apply_request_limit installs it as the
 * server's body rule, and read_request repeats it before and after reading the body. The
 * Authorization, Host, Origin and peer checks are independent predicates that the caller combines.
 * build_raw_json_response writes the fixed header policy, and tiny_response parses such text back
 * into status, headers and body.
 */
#include "local_mcp_http/local_mcp_http.hpp"

#include <limits>

#include "lib/text.hpp"
#include "lib/util.hpp"

namespace torvane::local_mcp_http {

namespace {

// Clamps at the maximum instead of wrapping; for example, max - 1 plus 5 gives max, so a huge
// Content-Length cannot wrap into a small total.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// One or more decimal digits, optionally after one "+", worth 0..65535.
bool is_port_text(std::string_view s) {
  // "+8080" is accepted; the loop rejects as soon as the value passes 65535, so "65536" or a long
  // run of digits fails without overflowing.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  uint32_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 65535) return false;
  }
  return true;
}

// `text` is one of `bases`, or one of them followed by ":" and a port.
bool base_with_optional_port(std::string_view text, std::initializer_list<std::string_view> bases) {
  for (std::string_view base : bases) {
    if (text == base) return true;
    if (text.size() > base.size() && text.substr(0, base.size()) == base && text[base.size()] == ':' &&
        is_port_text(text.substr(base.size() + 1))) {
      return true;
    }
  }
  return false;
}

}  // namespace

// read_request stores the keys lowercased, so callers must pass a lowercase name.
const std::string* HttpRequest::header(std::string_view lower_name) const {
  auto it = headers.find(std::string(lower_name));
  return it == headers.end() ? nullptr : &it->second;
}

namespace {

// Method, target, and name + value + 4 per header line, saturating.
uint64_t counted_head_size(const IncomingRequest& incoming) {
  uint64_t head_size = saturating_add(incoming.method().size(), incoming.target().size());
  for (const RawHeader& h : incoming.headers())
    head_size = saturating_add(head_size, saturating_add(saturating_add(h.name.size(), h.value.size()), 4));
  return head_size;
}

bool has_transfer_encoding(const IncomingRequest& incoming) {
  for (const RawHeader& h : incoming.headers())
    if (ascii_lower(h.name) == "transfer-encoding") return true;
  return false;
}

}  // namespace

// Refuses any head fault, any Transfer-Encoding header, and any head plus declared length over the
// limit; these are the same conditions read_request rejects before reading a body.
bool body_within_limit(const IncomingRequest& incoming, size_t limit) {
  return incoming.head_fault() == HeadFault::None && !has_transfer_encoding(incoming) &&
         saturating_add(counted_head_size(incoming), incoming.content_length()) <= limit;
}

void apply_request_limit(LoopbackServer& server, size_t limit) {
  server.set_body_rule([limit](const IncomingRequest& incoming) { return body_within_limit(incoming, limit); });
}

Result<HttpRequest> read_request(IncomingRequest& incoming, size_t limit) {
  // The order decides which error is reported: an oversized head wins over a Transfer-Encoding
  // header, which in turn wins over any other head fault.
  if (incoming.head_fault() == HeadFault::TooLarge) return err(kRequestTooLarge);

  const uint64_t head_size = counted_head_size(incoming);
  HttpRequest request;
  // When a header name repeats, only its last value is kept.
  for (const RawHeader& h : incoming.headers()) request.headers[ascii_lower(h.name)] = h.value;
  if (request.headers.count("transfer-encoding")) return err(kTransferEncodingNotSupported);
  // A head that could not be parsed (a length that cannot be trusted among
  // them) frames no body we could read.
  if (incoming.head_fault() != HeadFault::None) return err(kRequestBodyUnreadable);

  const uint64_t declared = incoming.content_length();
  if (saturating_add(head_size, declared) > limit) return err(kRequestTooLarge);

  // The interim Continue is sent only after the declared size is accepted, so a client is never
  // invited to send a body that would then be refused.
  incoming.send_continue();
  // Reading one byte past the limit is what exposes a body longer than declared: with a limit of
  // 65536, 65537 bytes come back and are refused.
  auto body = incoming.read_body(limit + 1);
  if (!body.ok()) return err(kRequestBodyUnreadable);
  if (body->size() > limit) return err(kRequestTooLarge);

  request.method = incoming.method();
  request.url = incoming.target();
  request.body = std::move(body).value();
  return request;
}

bool bearer_authorized(const HttpRequest& request, std::string_view token) {
  // The header must be exactly "Bearer " followed by the token, with a case-sensitive prefix; the
  // length test rejects any other size before a single byte is compared.
  if (request.headers.empty()) return false;
  const std::string* value = request.header("authorization");
  if (!value) return false;
  if (value->size() <= 6 || value->size() != token.size() + 7) return false;
  if (value->compare(0, 7, "Bearer ") != 0) return false;
  // Differences are OR-ed together over every token byte instead of returning at the first
  // mismatch.
  unsigned char diff = 0;
  for (size_t i = 0; i < token.size(); ++i) {
    diff |= static_cast<unsigned char>((*value)[7 + i]) ^ static_cast<unsigned char>(token[i]);
  }
  return diff == 0;
}

bool allowed_loopback_host(std::string_view host) {
  // Host is trimmed and lowercased first, whereas allowed_loopback_origin compares the Origin
  // exactly as sent.
  const std::string text = ascii_lower(trim(host));
  return base_with_optional_port(text, {"127.0.0.1", "localhost"});
}

bool allowed_loopback_origin(std::string_view origin) {
  return base_with_optional_port(origin, {"http://127.0.0.1", "http://localhost"});
}

bool is_loopback_peer(const std::optional<PeerAddress>& peer) {
  if (!peer) return false;
  // IPv4 accepts any 127.x.x.x peer; IPv6 accepts only ::1, which is fifteen zero bytes followed
  // by 1.
  if (peer->family == PeerAddress::Family::V4) return peer->bytes[0] == 127;
  for (size_t i = 0; i < 15; ++i)
    if (peer->bytes[i] != 0) return false;
  return peer->bytes[15] == 1;
}

std::string build_json_response(uint16_t status, std::string_view reason, const Json& value,
                                const ResponseHeaderPolicy& policy) {
  // A 204 answer always has an empty body, whatever `value` holds.
  if (status == 204) return build_raw_json_response(status, reason, "", policy);
  // Large answers (a tool call on a 1 MiB snapshot) are written into one
  // buffer kept per thread, so each answer does not fault in fresh pages.
  constexpr size_t kKeepCapacity = 16u << 20;
  // One buffer is reused per thread; if an answer grew it past 16 MiB, it is released afterwards
  // so that memory is not held between answers.
  thread_local std::string body;
  body.clear();
  try {
    canonical_json(value, body);
  } catch (const std::exception&) {
    // A value that fails to serialize still gets the requested status, with this fixed body.
    body = R"({"error":"serialization"})";
  }
  std::string response = build_raw_json_response(status, reason, body, policy);
  if (body.capacity() > kKeepCapacity) std::string().swap(body);
  return response;
}

std::string build_raw_json_response(uint16_t status, std::string_view reason, std::string_view body,
                                    const ResponseHeaderPolicy& policy) {
  std::string out;
  out.reserve(640 + body.size());
  auto line = [&out](std::string_view a, std::string_view b = {}) {
    out.append(a).append(b).append("\r\n");
  };
  out.append("HTTP/1.1 ").append(std::to_string(status)).append(" ").append(reason).append("\r\n");
  line("Content-Type: application/json; charset=utf-8");
  line("Content-Length: ", std::to_string(body.size()));
  line("Connection: close");
  line("Cache-Control: no-store, max-age=0");
  line("Pragma: no-cache");
  line("X-Content-Type-Options: nosniff");
  line("Content-Security-Policy: default-src 'none'; frame-ancestors 'none'");
  line("Referrer-Policy: no-referrer");
  line("Access-Control-Allow-Methods: ", policy.allow_methods);
  line("Access-Control-Allow-Headers: ", policy.allow_headers);
  line("Access-Control-Max-Age: 60");
  line("Vary: Origin");
  // A null origin takes precedence; otherwise the origin is echoed only when it is an allowed
  // loopback origin, and the private-network header is sent only together with that echo.
  if (policy.null_origin) {
    line("Access-Control-Allow-Origin: null");
  } else if (policy.origin && allowed_loopback_origin(*policy.origin)) {
    line("Access-Control-Allow-Origin: ", *policy.origin);
    if (policy.private_network) line("Access-Control-Allow-Private-Network: true");
  }
  if (policy.protocol_version) {
    line("MCP-Protocol-Version: ", *policy.protocol_version);
    line("Access-Control-Expose-Headers: MCP-Protocol-Version");
  }
  if (policy.realm) {
    out.append("WWW-Authenticate: Bearer realm=\"").append(*policy.realm).append("\"\r\n");
  }
  out.append("\r\n");
  out.append(body);
  return out;
}

// Splits a complete response text at the first blank line; text without a blank line is treated as
// all head and leaves the body empty.
LoopbackResponse tiny_response(std::string response_text) {
  LoopbackResponse response;
  size_t split = response_text.find("\r\n\r\n");
  std::string_view raw_head = split == std::string::npos ? std::string_view(response_text)
                                                          : std::string_view(response_text).substr(0, split);
  // Invalid UTF-8 in the head is replaced rather than rejected.
  const std::string head = utf8_lossy(raw_head);
  if (split != std::string::npos) {
    // The body keeps the text's own buffer: no second copy of a large answer.
    response_text.erase(0, split + 4);
    response.body = std::move(response_text);
  }

  std::vector<std::string_view> lines;
  {
    std::string_view rest = head;
    for (;;) {
      size_t end = rest.find("\r\n");
      lines.push_back(rest.substr(0, end));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 2);
    }
  }

  // Status: the second word of the first line, a 16-bit number.
  response.status = 500;
  {
    std::string_view first = lines.front();
    auto skip_space = [&first] {
      while (!first.empty() && (first.front() == ' ' || first.front() == '\t')) first.remove_prefix(1);
    };
    skip_space();
    while (!first.empty() && first.front() != ' ' && first.front() != '\t') first.remove_prefix(1);
    skip_space();
    std::string_view word = first.substr(0, first.find_first_of(" \t"));
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    // Allowing at most five digits keeps the accumulated value within uint32_t before the 65535
    // check.
    if (!word.empty() && word.size() <= 5) {
      uint32_t value = 0;
      bool digits = true;
      for (char c : word) {
        if (c < '0' || c > '9') {
          digits = false;
          break;
        }
        value = value * 10 + static_cast<uint32_t>(c - '0');
      }
      if (digits && value <= 65535) response.status = static_cast<uint16_t>(value);
    }
  }

  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view l = lines[i];
    size_t colon = l.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = trim(l.substr(0, colon));
    std::string value = trim(l.substr(colon + 1));
    const std::string lower = ascii_lower(name);
    // Connection and Content-Length from the text are dropped, as are lines without a colon and
    // any header that valid_response_header rejects.
    if (lower == "connection" || lower == "content-length") continue;
    if (!valid_response_header(name, value)) continue;
    response.headers.emplace_back(std::move(name), std::move(value));
  }
  return response;
}

std::string sha256_bytes(std::string_view bytes) { return sha256_hex(bytes); }

}  // namespace torvane::local_mcp_http
