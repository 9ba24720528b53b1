#pragma once
// Shared fixture of the contribution tests: a fake application, a settable
// clock and random source, and readers of the registry files.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "benchmark_tessary/benchmark_tessary.hpp"
#include "kit/fake_app.hpp"
#include "lib/util.hpp"

namespace torvane::tessary_test {

namespace fs = std::filesystem;
using testkit::FakeApp;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void spit(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class TessaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tessary::seams().clock = [this] { return clock_ms; };
    tessary::seams().random_bytes = [this](size_t n) -> std::optional<std::string> {
      if (random_fails) return std::nullopt;
      std::string out(n, '\0');
      for (auto& c : out) c = static_cast<char>(++counter);
      return out;
    };
  }
  void TearDown() override { tessary::seams() = {}; }

  fs::path dir() const { return app.app_data_dir() / "benchmark-tessary"; }
  fs::path registry_file() const { return dir() / "registry-v1.json"; }
  Json registry_json() const { return Json::parse(slurp(registry_file())); }

  FakeApp app;
  uint64_t clock_ms = 1'780'000'000'000ULL;
  bool random_fails = false;
  unsigned char counter = 0;
};

}  // namespace torvane::tessary_test
