// libcurl is loaded on the first request, not when the program starts: a
// process that never reaches the network does not map it (nor its
// dependency tree).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "lib/curl_library.hpp"

namespace torvane {
namespace {

bool libcurl_mapped() {
  std::ifstream in("/proc/self/maps");
  std::stringstream text;
  text << in.rdbuf();
  return text.str().find("libcurl") != std::string::npos;
}

TEST(CurlLibrary, IsMappedOnlyOnceAClientAsksForIt) {
  EXPECT_FALSE(libcurl_mapped()) << "libcurl was loaded at start";
  ASSERT_TRUE(curl_library_loaded());
  EXPECT_TRUE(libcurl_mapped());
  CURL* h = curl_easy_init();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_URL, "https://example.invalid/"), CURLE_OK);
  curl_easy_cleanup(h);
}

}  // namespace
}  // namespace torvane
