#pragma once
// The answers native commands give the page, kept as golden files under
// tests/vectors/native-answers/<command>.json: the page's type tests
// (tests/ui/types/native-answers.ts) check each one against the answer type
// the page reads it through. The file holds the answer exactly as the
// dispatcher hands it to the page, with the values that depend on the moment,
// the machine or chance already pinned by the test.
#include <gtest/gtest.h>

#include <string>

#include "kit/golden.hpp"
#include "lib/json.hpp"

namespace torvane::testkit {

inline std::string native_answer_golden_path(const std::string& command) {
  return "/tests/vectors/native-answers/" + command + ".json";
}

// Compares `answer` with the golden stored at `path` (from the source root),
// or rewrites it with TORVANE_WRITE_GOLDENS=1; a difference fails the test
// and says how to rewrite it.
inline void expect_native_answer_golden_at(const std::string& path, const Json& answer) {
  const std::string fresh = answer.dump(2) + "\n";
  const auto stored = golden_text(path, fresh);
  if (!stored) return;
  EXPECT_EQ(*stored, fresh) << path.substr(1)
                            << " is stale: run this test with TORVANE_WRITE_GOLDENS=1 and check the answer types "
                               "in ui/src/types/native.d.ts";
}

// The golden of `command`, named after it in the answers folder.
inline void expect_native_answer_golden(const std::string& command, const Json& answer) {
  expect_native_answer_golden_at(native_answer_golden_path(command), answer);
}

}  // namespace torvane::testkit
