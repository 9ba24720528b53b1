#pragma once
// One mutation helper for the tables of the signed-document validators: set
// (or, with no value, remove) the member at a JSON pointer, then optionally
// re-sign the document so that only the changed rule can fail.
#include <optional>
#include <string>

#include "lib/json.hpp"

namespace torvane::testkit {

enum class Resign { No, Yes };

inline Json mutate(Json document, const std::string& pointer, const std::optional<Json>& value,
                   Resign resign = Resign::Yes) {
  const Json::json_pointer p(pointer);
  if (value) {
    document[p] = *value;
  } else {
    document[p.parent_pointer()].erase(p.back());
  }
  if (resign == Resign::Yes && document.is_object() && document.contains("integrity") &&
      document["integrity"].is_object())
    document["integrity"]["digest"] = canonical_sha256_without(document, {"integrity"});
  return document;
}

}  // namespace torvane::testkit
