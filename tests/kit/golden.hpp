#pragma once
// Golden files under the source tree: a producer's test keeps its documents
// there for the tests of their consumers, and fails when they are stale.
#include <optional>
#include <string>

namespace torvane::testkit {

// With TORVANE_WRITE_GOLDENS=1 the file at `relative_path` (from the source
// tree's root, e.g. "/tests/vectors/x.json") is rewritten from `fresh` and
// nothing is answered: the test stops there. Otherwise the stored text is
// answered; a missing file fails the test, saying how to write it, and
// answers nothing.
std::optional<std::string> golden_text(const std::string& relative_path, const std::string& fresh);

}  // namespace torvane::testkit
