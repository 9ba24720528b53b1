#pragma once
// Shared between the files of the hidden-suite evaluation only.
#include <string_view>

namespace torvane::brightfold_hidden {

// 64 hex digits (either case).
inline bool is_hex64_text(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace torvane::brightfold_hidden
