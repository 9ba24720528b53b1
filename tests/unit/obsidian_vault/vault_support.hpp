#pragma once
// Shared by the vault tests: scans and JSON values from literal text, and
// notes written as their lines.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "hardware_scan/machine_scan.hpp"
#include "lib/json.hpp"

namespace torvane::vault_test {

inline constexpr const char* kOrigin = "https://veltrano.example";

inline Json json(std::string_view text) {
  auto parsed = parse_json(text);
  EXPECT_TRUE(parsed.ok()) << parsed.error() << "\n" << text;
  return parsed.ok() ? std::move(parsed).value() : Json();
}

inline MachineScan scan_from(std::string_view text) {
  auto decoded = JsonDecode<MachineScan>::decode(json(text));
  EXPECT_TRUE(decoded.ok()) << decoded.error();
  return decoded.ok() ? std::move(decoded).value() : MachineScan{};
}

// A scan with only the seven required members.
inline std::string minimal_scan_json(std::string_view name) {
  return R"({"name":)" + write_json(Json(std::string(name))) +
         R"(,"machine_key":"local-0","source":"veltrano-local-torvane","unified_memory":false,)"
         R"("runtimes":{},"installed_models":[],"raw_scan":{}})";
}

// The lines joined by one line feed, nothing after the last: how the notes
// are written down in these tests.
inline std::string lines(std::initializer_list<std::string> l) {
  std::string out;
  bool first = true;
  for (const auto& s : l) {
    if (!first) out += "\n";
    first = false;
    out += s;
  }
  return out;
}
inline std::string lines(const std::vector<std::string>& l) {
  std::string out;
  for (size_t i = 0; i < l.size(); ++i) out += (i ? "\n" : "") + l[i];
  return out;
}

}  // namespace torvane::vault_test
