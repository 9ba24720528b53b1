#pragma once
// Small value tests shared by the Stack Arena sources (not part of the
// module's public face).
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.hpp"

namespace torvane::brightfold_stack_arena {

inline const Json* find(const Json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

inline const Json* at(const Json& v, std::string_view pointer) { return json_pointer_get(v, pointer); }

// A JSON integer that is not negative (never a float: 3.0 is not one).
inline std::optional<uint64_t> non_negative_integer(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  if (v->is_number_integer() && v->get<int64_t>() >= 0) return static_cast<uint64_t>(v->get<int64_t>());
  return std::nullopt;
}

inline bool is_text(const Json* v, std::string_view want) {
  return v && v->is_string() && v->get_ref<const std::string&>() == want;
}

inline bool is_bool(const Json* v, bool want) { return v && v->is_boolean() && v->get<bool>() == want; }

inline bool is_hex64_any_case(const Json* v) {
  if (!v || !v->is_string()) return false;
  const std::string& s = v->get_ref<const std::string&>();
  if (s.size() != 64) return false;
  for (unsigned char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// Structural equality: key order is free, number kinds are not (4 and 4.0
// differ), an extra or missing member differs.
inline bool same_value(const Json& a, const Json& b) { return canonical_json(a) == canonical_json(b); }

inline Json copy_at(const Json& v, std::string_view pointer) {
  const Json* m = at(v, pointer);
  return m ? *m : Json(nullptr);
}

// `plan_ref` of a run result or failure receipt: plan_id, plan_digest, label,
// lane and target_runs copied from the plan, null when absent.
Json plan_ref_of(const Json& plan);

}  // namespace torvane::brightfold_stack_arena
