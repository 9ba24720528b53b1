#pragma once
// Pins the values a run draws at random (ids, tokens, keys) and every digest
// computed over them, so that a document a test keeps as a golden is the
// same from run to run: each run of at least 24 lower-case hex digits inside
// a string is replaced by a fixed run of the same length, the same run by the
// same replacement, in the order the runs first appear in the document.
// Only what is hex changes: prefixes ("als-", "ev-"), lengths and every other
// value stay as the producer wrote them.
#include <map>
#include <string>

#include "lib/json.hpp"
#include "lib/util.hpp"

namespace torvane::testkit {

class HexPinner {
 public:
  Json pin(const Json& v) {
    if (v.is_object()) {
      Json out = Json::object();
      for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = pin(it.value());
      return out;
    }
    if (v.is_array()) {
      Json out = Json::array();
      for (const auto& item : v) out.push_back(pin(item));
      return out;
    }
    if (v.is_string()) return pin_text(v.get<std::string>());
    return v;
  }

  std::string pin_text(const std::string& s) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
      size_t j = i;
      while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || (s[j] >= 'a' && s[j] <= 'f'))) ++j;
      if (j - i >= 24) {
        out += replacement(s.substr(i, j - i));
        i = j;
      } else if (j > i) {
        out.append(s, i, j - i);
        i = j;
      } else {
        out.push_back(s[i++]);
      }
    }
    return out;
  }

 private:
  std::string replacement(const std::string& run) {
    auto it = pinned_.find(run);
    if (it != pinned_.end()) return it->second;
    std::string fixed;
    for (size_t round = 0; fixed.size() < run.size(); ++round)
      fixed += sha256_hex("pinned " + std::to_string(pinned_.size()) + " " + std::to_string(round));
    fixed.resize(run.size());
    pinned_.emplace(run, fixed);
    return fixed;
  }
  std::map<std::string, std::string> pinned_;
};

}  // namespace torvane::testkit
