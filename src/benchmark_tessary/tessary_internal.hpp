#pragma once
// Small value tests shared by the Tessary sources (not part of the module's
// public face).
#include <string_view>

#include "lib/json.hpp"

namespace torvane::tessary {

// `key` is a member of `object` with a value other than null.
inline bool present(const Json& object, std::string_view key) {
  const Json* v = object.is_object() ? jsonread::member(object, key) : nullptr;
  return v && !v->is_null();
}

}  // namespace torvane::tessary
