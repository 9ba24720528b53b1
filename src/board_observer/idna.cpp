/*
 * Converts a domain to lower-case ASCII: input that is already ASCII is only lower-cased, other
 * input goes through libidn2, and any failure yields nothing.
 */
#include "board_observer/idna.hpp"

#include <idn2.h>

#include <cstdlib>
#include <memory>

#include "lib/text.hpp"

namespace torvane::board_observer {

std::optional<std::string> domain_to_ascii(std::string_view utf8_domain) {
  bool ascii = true;
  for (unsigned char c : utf8_domain) ascii = ascii && c < 0x80;
  if (ascii) return ascii_lower(utf8_domain);
  const std::string input(utf8_domain);
  // An embedded NUL would cut the C string libidn2 reads, so such input is refused.
  if (input.find('\0') != std::string::npos) return std::nullopt;
  char* out = nullptr;
  const int rc = idn2_to_ascii_8z(input.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  std::unique_ptr<char, decltype(&std::free)> owned(out, &std::free);
  if (rc != IDN2_OK || !out) return std::nullopt;
  return ascii_lower(out);
}

}  // namespace torvane::board_observer
