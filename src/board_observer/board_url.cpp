// The board address: a URL parse that follows the WHATWG URL Standard on the
// points the board observer relies on (scheme and host lower-cased, default
// port dropped, IPv4 shorthand normalised, IPv6 compressed, user
// information, bare query and fragment markers, dot segments and the path
// percent-encode set, internationalised host names in their ASCII form), then
// the observer's own checks.
#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <vector>

#include "board_observer/board_observer.hpp"
#include "board_observer/idna.hpp"
#include "lib/text.hpp"

namespace torvane::board_observer {

namespace {

// What build_board_url checks; of the query and fragment only their presence is kept, not their
// text.
struct ParsedUrl {
  std::string scheme;
  bool has_host = false;
  std::string host;  // serialised: lower-cased name, dotted IPv4, or [v6]
  std::string port;  // empty when default or absent
  std::string username, password;
  std::string path;  // serialised, starting with "/" for special schemes
  bool has_query = false, has_fragment = false;
  // Set only when the host parsed as an address; is_local_host tests these before the host text.
  std::optional<std::array<uint8_t, 4>> ipv4;
  std::optional<std::array<uint16_t, 8>> ipv6;
};

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// nullptr for file and every non-special scheme, so their ports are kept as written.
const char* default_port(const std::string& scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return nullptr;
}

bool is_special(const std::string& scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "ws" || scheme == "wss" ||
         scheme == "file";
}

// Each byte in the set becomes % and two upper-case hex digits: a space becomes %20, and the UTF-8
// bytes of "é" become %C3%A9.
std::string percent_encode(std::string_view s, bool (*in_set)(unsigned char)) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (in_set(c)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

bool in_path_set(unsigned char c) {
  // Controls, space, DEL and every non-ASCII byte, plus the listed punctuation.
  return c <= 0x20 || c >= 0x7F || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
         c == '{' || c == '}';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each % followed by two hex digits becomes one byte; other % signs are copied, so "%zz" stays
// "%zz".
std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// One IPv4 part: decimal, octal with a leading 0, hex with 0x.
std::optional<uint64_t> ipv4_number(std::string_view part) {
  // "0x7f" and "0177" both give 127, "0x" alone gives 0, and "08" fails because 8 is no octal
  // digit.
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  if (part.empty()) return 0;
  uint64_t value = 0;
  for (char c : part) {
    int d = hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * radix + d;
    // The capped value is still above any limit parse_ipv4 accepts, so the part fails there, and
    // the loop cannot overflow.
    if (value > 0xFFFFFFFFull * 256) return value;  // already out of range; stop growing
  }
  return value;
}

// Decides whether a host must be read as IPv4: after one empty trailing part is dropped, the last
// part is all digits or a valid IPv4 number, so "example.com" gives false and "host.0x1f" gives
// true.
bool ends_in_number(std::string_view host) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= host.size(); ++i)
    if (i == host.size() || host[i] == '.') {
      parts.push_back(host.substr(start, i - start));
      start = i + 1;
    }
  if (parts.back().empty()) {
    // An empty host has no number to end in.
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value();
}

// Fails (nullopt) when the host ends in a number but is no IPv4 address.
std::optional<std::array<uint8_t, 4>> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= host.size(); ++i)
    if (i == host.size() || host[i] == '.') {
      parts.push_back(host.substr(start, i - start));
      start = i + 1;
    }
  // One trailing dot is allowed, so "1.2.3.4." reads as four parts; an empty part elsewhere fails
  // in ipv4_number.
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  if (numbers.back() >= (1ull << (8 * (5 - numbers.size())))) return std::nullopt;
  uint64_t value = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) value += numbers[i] << (8 * (3 - i));
  return std::array<uint8_t, 4>{static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                                static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

// Parses the text between the brackets into eight 16-bit pieces; compress records the piece index
// where "::" stood.
std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view s) {
  std::array<uint16_t, 8> a{};
  int piece = 0;
  int compress = -1;
  size_t i = 0;
  if (s.size() >= 1 && s[0] == ':') {
    // A leading colon is valid only as "::".
    if (s.size() < 2 || s[1] != ':') return std::nullopt;
    i = 2;
    compress = 0;
  }
  while (i < s.size()) {
    if (piece == 8) return std::nullopt;
    if (s[i] == ':') {
      // A second "::" fails.
      if (compress >= 0) return std::nullopt;
      ++i;
      compress = piece;
      continue;
    }
    uint32_t value = 0;
    int length = 0;
    // At most four hex digits per piece; a fifth digit reaches the character check below and
    // fails.
    while (length < 4 && i < s.size() && hex_value(s[i]) >= 0) {
      value = value * 16 + hex_value(s[i]);
      ++i;
      ++length;
    }
    if (i < s.size() && s[i] == '.') {
      // Embedded IPv4 in the last two pieces.
      if (length == 0 || piece > 6) return std::nullopt;
      i -= length;
      auto v4 = parse_ipv4(s.substr(i));
      if (!v4 || std::count(s.begin() + i, s.end(), '.') != 3) return std::nullopt;
      for (char c : s.substr(i))
        if (!is_digit(c) && c != '.') return std::nullopt;
      a[piece++] = static_cast<uint16_t>((*v4)[0] << 8 | (*v4)[1]);
      a[piece++] = static_cast<uint16_t>((*v4)[2] << 8 | (*v4)[3]);
      i = s.size();
      break;
    }
    if (i < s.size() && s[i] == ':') {
      ++i;
      // A single trailing colon fails.
      if (i == s.size()) return std::nullopt;
    } else if (i < s.size()) {
      return std::nullopt;
    }
    if (length == 0) return std::nullopt;
    a[piece++] = static_cast<uint16_t>(value);
  }
  // Moves the pieces after "::" to the end and leaves zeros in the gap: "1::2" reads pieces 1 and
  // 2 with compress 1, and the swap puts 2 into the last slot.
  if (compress >= 0) {
    int swaps = piece - compress;
    int to = 7;
    while (to != 0 && swaps > 0) {
      std::swap(a[to], a[compress + swaps - 1]);
      --to;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return a;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& a) {
  // Finds the first longest run of zero pieces; best_len starts at 1, so a lone zero is never
  // compressed and an equal later run loses.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    // The run is written as "::" at the start or as one extra colon after the previous piece, and
    // its zeros are skipped: {1,0,0,0,0,0,0,2} gives "[1::2]".
    if (i == best) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    // Lower-case hex without leading zeros.
    std::snprintf(buf, sizeof buf, "%x", a[i]);
    out += buf;
    if (i != 7) out += ":";
  }
  return out + "]";
}

// Bytes a domain may not hold once in ASCII form; any one of them fails the parse.
bool forbidden_domain_char(unsigned char c) {
  return c <= 0x20 || c == '#' || c == '%' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' ||
         c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|' || c == 0x7F;
}

// The URL parse; nullopt on a validation failure that the standard treats as
// a parse failure.
std::optional<ParsedUrl> parse_url(std::string_view raw) {
  std::string input;
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);  // removed anywhere, as browsers do
  ParsedUrl url;
  size_t colon = input.find(':');
  // The scheme runs to the first colon, must start with a letter and may hold only letters,
  // digits, +, - and dots.
  if (colon == std::string::npos || colon == 0 || !is_alpha(input[0])) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    char c = input[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  url.scheme = ascii_lower(std::string_view(input).substr(0, colon));
  std::string_view rest = std::string_view(input).substr(colon + 1);
  const bool special = is_special(url.scheme);
  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };

  if (special && url.scheme != "file") {
    while (!rest.empty() && is_slash(rest[0])) rest.remove_prefix(1);
    url.has_host = true;
  } else if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    rest.remove_prefix(2);
    url.has_host = true;
  }

  if (url.has_host) {
    size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    // The last @ splits off user information, so an @ inside the password stays there; the
    // username ends at the first colon.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view info = authority.substr(0, at);
      size_t sep = info.find(':');
      url.username = std::string(info.substr(0, sep));
      if (sep != std::string_view::npos) url.password = std::string(info.substr(sep + 1));
      authority.remove_prefix(at + 1);
    }
    std::string_view host_part = authority, port_part;
    bool has_port = false;
    // A bracketed host keeps its brackets here and may be followed only by a colon and a port.
    if (!authority.empty() && authority[0] == '[') {
      size_t close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      host_part = authority.substr(0, close + 1);
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return std::nullopt;
        port_part = after.substr(1);
        has_port = true;
      }
    } else if (size_t c = authority.find(':'); c != std::string_view::npos) {
      host_part = authority.substr(0, c);
      port_part = authority.substr(c + 1);
      has_port = true;
    }
    // An empty port after the colon is accepted and leaves no port; otherwise only digits up to
    // 65535 pass.
    if (has_port && !port_part.empty()) {
      uint32_t port = 0;
      for (char c : port_part) {
        if (!is_digit(c)) return std::nullopt;
        port = port * 10 + (c - '0');
        if (port > 65535) return std::nullopt;
      }
      const char* def = default_port(url.scheme);
      if (!def || std::to_string(port) != def) url.port = std::to_string(port);
    }
    if (host_part.empty()) {
      // An empty host fails for special schemes; other schemes just have none.
      if (special) return std::nullopt;
      url.has_host = false;
    } else if (host_part[0] == '[') {
      auto v6 = parse_ipv6(host_part.substr(1, host_part.size() - 2));
      if (!v6) return std::nullopt;
      url.ipv6 = v6;
      url.host = serialize_ipv6(*v6);
    } else if (special) {
      // An internationalised name travels as its ASCII (Punycode) form.
      auto ascii = domain_to_ascii(percent_decode(host_part));
      if (!ascii || ascii->empty()) return std::nullopt;
      const std::string domain = std::move(*ascii);
      for (unsigned char c : domain)
        if (c >= 0x80 || forbidden_domain_char(c)) return std::nullopt;
      if (ends_in_number(domain)) {
        auto v4 = parse_ipv4(domain);
        if (!v4) return std::nullopt;
        url.ipv4 = v4;
        char buf[16];
        std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", (*v4)[0], (*v4)[1], (*v4)[2], (*v4)[3]);
        url.host = buf;
      } else {
        url.host = domain;
      }
    } else {
      url.host = std::string(host_part);  // opaque host of another scheme
    }
  }

  size_t end = rest.find_first_of(special ? "?#" : "?#");
  // The path runs to the first ? or #.
  std::string_view path = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  if (!rest.empty() && rest[0] == '?') {
    url.has_query = true;
    size_t hash = rest.find('#');
    rest.remove_prefix(hash == std::string_view::npos ? rest.size() : hash);
  }
  if (!rest.empty() && rest[0] == '#') url.has_fragment = true;

  // Special schemes and paths starting with a slash are split into segments; any other path is
  // kept as written.
  if (special || (!path.empty() && path[0] == '/')) {
    std::vector<std::string> segments;
    std::string_view p = path;
    if (!p.empty() && is_slash(p[0])) p.remove_prefix(1);
    size_t start = 0;
    bool any = !path.empty();
    for (size_t i = 0; any && i <= p.size(); ++i) {
      if (i < p.size() && !is_slash(p[i])) continue;
      std::string seg(p.substr(start, i - start));
      std::string lower = ascii_lower(seg);
      const bool last = i == p.size();
      // Dot segments, also in %2e forms and any case, are resolved: ".." drops the previous
      // segment and "." is dropped. When either is last an empty segment is added, so "/a/b/.."
      // gives "/a/" and "/a/b/../c" gives "/a/c".
      if (lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e") {
        if (!segments.empty()) segments.pop_back();
        if (last) segments.emplace_back();
      } else if (lower == "." || lower == "%2e") {
        if (last) segments.emplace_back();
      } else {
        // Existing escapes survive encoding because % is not in the path set.
        segments.push_back(percent_encode(seg, in_path_set));
      }
      start = i + 1;
    }
    url.path.clear();
    for (const auto& s : segments) url.path += "/" + s;
    // An empty special path becomes "/".
    if (url.path.empty() && special) url.path = "/";
  } else {
    url.path = std::string(path);
  }
  return url;
}

// Loopback means any 127.x.x.x address, ::1 only, or a host text of exactly "localhost".
bool is_local_host(const ParsedUrl& url) {
  if (url.ipv4) return (*url.ipv4)[0] == 127;
  if (url.ipv6) return *url.ipv6 == std::array<uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1};
  return url.host == "localhost";
}

// Rebuilds scheme, host and any kept port before the given path; user information, query and
// fragment never appear.
std::string origin_with_path(const ParsedUrl& url, const std::string& path) {
  std::string out = url.scheme + "://" + url.host;
  if (!url.port.empty()) out += ":" + url.port;
  return out + path;
}

}  // namespace

// The trimmed id must be 1 to 128 ASCII letters, digits, _ or -, so it goes into the URL path
// unescaped; the trimmed form is returned.
Result<std::string> validate_board_id(std::string_view board_id) {
  std::string id = trim(board_id);
  const Error bad = err("Identifiant de board Planka invalide.");
  if (id.empty() || id.size() > 128) return bad;
  for (char c : id)
    if (!is_alpha(c) && !is_digit(c) && c != '_' && c != '-') return bad;
  return id;
}

// The trimmed key must be 1 to 1024 bytes with no CR or LF, so it cannot span more than one line.
Result<std::string> validate_api_key(std::string_view api_key) {
  std::string key = trim(api_key);
  if (key.empty() || key.size() > 1024 || key.find_first_of("\r\n") != std::string::npos)
    return err("Cle API Planka invalide.");
  return key;
}

Result<BoardAddress> build_board_url(std::string_view instance_url, std::string_view board_id) {
  // The id is checked before the URL, so a bad id is reported first.
  TRY(std::string id, validate_board_id(board_id));
  auto parsed = parse_url(trim(instance_url));
  if (!parsed) return err("Adresse de l'instance Planka invalide.");
  const ParsedUrl& url = *parsed;
  if (!url.has_host || url.host.empty()) return err("Hote Planka manquant.");
  // HTTPS anywhere; HTTP only when is_local_host holds.
  if (!(url.scheme == "https" || (url.scheme == "http" && is_local_host(url))))
    return err("Planka exige HTTPS; HTTP est accepte uniquement sur la machine locale.");
  if (!url.username.empty() || !url.password.empty()) return err("Les credentials sont interdits dans l'URL Planka.");
  if (url.has_query || url.has_fragment) return err("Query et fragment sont interdits dans l'URL Planka.");

  std::string base = url.path;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const bool ends_api = ends_with(base, "/api");
  std::string api = ends_api ? base : base + "/api";
  std::string instance_path = ends_api ? base.substr(0, base.size() - 4) : base;

  BoardAddress address;
  address.board_url = origin_with_path(url, api + "/boards/" + id);
  address.instance_base = origin_with_path(url, instance_path.empty() ? "/" : instance_path);
  while (!address.instance_base.empty() && address.instance_base.back() == '/') address.instance_base.pop_back();
  // Records whether the address is loopback, the only case in which HTTP passes.
  address.loopback = is_local_host(url);
  return address;
}

}  // namespace torvane::board_observer
