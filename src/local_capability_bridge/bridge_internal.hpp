#pragma once
// Shared between the files of the capability bridge only.
#include "lib/json.hpp"
#include "local_capability_bridge/local_capability_bridge.hpp"

namespace torvane::local_capability_bridge {

// The bridge's tool names as a JSON array, in their declared order.
inline Json tool_names_json() {
  Json names = Json::array();
  for (const char* n : kToolNames) names.push_back(n);
  return names;
}

}  // namespace torvane::local_capability_bridge
