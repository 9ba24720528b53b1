#pragma once
// Cleaning raw console text of the runtime's command line (and of a model run
// through it) into one short readable line.
#include <string>
#include <string_view>

namespace torvane {

// Terminal control sequences removed, replacement characters dropped, a
// leading reasoning trace skipped, white space folded to single spaces, at
// most 700 characters. Never fails; may be empty.
std::string clean_benchmark_output(std::string_view text);

}  // namespace torvane
