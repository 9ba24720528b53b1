/*
 * Answers a stored golden document or, with TORVANE_WRITE_GOLDENS set to 1, rewrites it from the
 * fresh text. Failures are recorded with ADD_FAILURE, so the calling test goes on and must stop
 * itself on nullopt.
 */
#include "kit/golden.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace torvane::testkit {

std::optional<std::string> golden_text(const std::string& relative_path, const std::string& fresh) {
  // The root is joined with no separator, so relative_path must begin with a slash.
  const std::string path = std::string(TORVANE_SOURCE_DIR) + relative_path;
  const char* write = std::getenv("TORVANE_WRITE_GOLDENS");
  if (write && std::string(write) == "1") {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << fresh;
    if (!out.good()) ADD_FAILURE() << "cannot write " << path;
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << path << " missing: run this test with TORVANE_WRITE_GOLDENS=1";
    return std::nullopt;
  }
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace torvane::testkit
