#pragma once
// The Brightfold runs: for now the choice of the isolation back end that every
// run and probe requires of a verified isolation result.
#include <string>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace torvane::brightfold_runner {

// The verified back end of an isolation probe result: "linux-bwrap-native",
// or the validator's sentence, or why no native Linux back end is selected.
Result<std::string> selected_backend(const Json& isolation_result);

}  // namespace torvane::brightfold_runner
