#pragma once
// Internationalised host names: a UTF-8 domain turned into the ASCII form
// that DNS and HTTP carry ("bücher.de" -> "xn--bcher-kva.de").
#include <optional>
#include <string>
#include <string_view>

namespace torvane::board_observer {

// UTS #46 non-transitional processing (case mapping, NFC, full-width and
// ideographic dots as label separators; "ß" kept, as browsers do) with each
// non-ASCII label Punycode-encoded behind "xn--". Nothing when the text is
// not UTF-8 or holds a label IDNA refuses (a disallowed code point, a bad
// hyphen placement, a bidirectional or joiner rule broken, a label over 63
// bytes once encoded). An ASCII name is only lower-cased.
std::optional<std::string> domain_to_ascii(std::string_view utf8_domain);

}  // namespace torvane::board_observer
