#pragma once
// Shared between the files of the Brightfold runner only.
#include <string>
#include <string_view>

namespace torvane::brightfold_runner {

// A message that ends with its cause ("... illisible: " + cause).
inline std::string with_cause(std::string_view prefix, const std::string& cause) { return std::string(prefix) + cause; }

}  // namespace torvane::brightfold_runner
