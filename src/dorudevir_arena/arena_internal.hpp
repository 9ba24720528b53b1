#pragma once
// Small value tests shared by the arena's sources (not part of the module's
// public face).
#include <string>
#include <string_view>

#include "lib/json.hpp"

namespace torvane::dorudevir_arena {

inline const Json* at(const Json& doc, std::string_view pointer) { return json_pointer_get(doc, pointer); }

inline bool text_is(const Json* v, std::string_view want) {
  return v && v->is_string() && v->get_ref<const std::string&>() == want;
}

}  // namespace torvane::dorudevir_arena
