#pragma once
// Small helpers shared by the sandbox's sources (not part of the module's
// public face).
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>

#include "lib/json.hpp"

namespace torvane::brightfold_sandbox {

inline const Json* at(const Json& doc, const char* pointer) { return json_pointer_get(doc, pointer); }

// A string of 64 hex digits (either case).
inline bool is_hex64(const Json* v) {
  if (!v || !v->is_string()) return false;
  const auto& s = v->get_ref<const std::string&>();
  return s.size() == 64 &&
         std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

inline bool exists_following_links(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace torvane::brightfold_sandbox
