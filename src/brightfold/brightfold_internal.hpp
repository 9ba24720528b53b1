#pragma once
// Small value tests shared by the Brightfold sources (not part of the
// module's public face).
#include <algorithm>
#include <cctype>
#include <string>

#include "lib/json.hpp"

namespace torvane::brightfold {

// The value at a JSON pointer; nullptr when the pointer is malformed or
// nothing is there.
inline const Json* at(const Json& doc, const std::string& pointer) {
  try {
    return &doc.at(Json::json_pointer(pointer));
  } catch (...) {
    return nullptr;
  }
}
inline bool is_str(const Json& d, const std::string& p, const char* want) {
  const Json* v = at(d, p);
  return v && v->is_string() && *v == want;
}
inline bool is_bool(const Json& d, const std::string& p, bool want) {
  const Json* v = at(d, p);
  return v && v->is_boolean() && v->get<bool>() == want;
}
// A string of 64 hex digits (either case).
inline bool is_hex64(const Json* v) {
  if (!v || !v->is_string()) return false;
  const auto& s = v->get_ref<const std::string&>();
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

}  // namespace torvane::brightfold
