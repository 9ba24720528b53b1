#pragma once
// Small helpers shared by the vault's sources (not part of the module's
// public face).
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>

#include "lib/json.hpp"

namespace torvane::brightfold_vault {

// The value at a JSON pointer; nullptr when the pointer is malformed or
// nothing is there.
inline const Json* at(const Json& doc, const char* pointer) {
  try {
    return &doc.at(Json::json_pointer(pointer));
  } catch (...) {
    return nullptr;
  }
}

// A non-negative integer written without fraction or exponent.
inline bool is_plain_unsigned(const Json& v) {
  if (v.is_number_unsigned()) return true;
  return v.is_number_integer() && !v.is_number_float() && v.get<int64_t>() >= 0;
}

// Whether the path's metadata can be read (links followed).
inline bool metadata_readable(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace torvane::brightfold_vault
