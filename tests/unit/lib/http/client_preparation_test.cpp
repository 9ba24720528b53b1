// A client that cannot be made (libcurl missing, or refusing a handle) is a
// failure of its own kind: nothing is sent, and the caller can tell it from
// a transfer that failed. The loader's test seam stands in for a missing
// library.
#include <gtest/gtest.h>

#include "kit/fake_http_server.hpp"
#include "lib/curl_library.hpp"
#include "lib/http.hpp"

namespace torvane {
namespace {

using namespace std::chrono_literals;

HttpRequest get_request(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  r.total_timeout = 10s;
  return r;
}

TEST(HttpPreparation, AMissingLibraryIsAPreparationFailureAndSendsNothing) {
  testkit::FakeHttpServer server;
  server.route("GET", "/a", testkit::FakeResponse{});
  {
    CurlLoadFailureForTests missing;
    auto prepared = http_prepare();
    ASSERT_TRUE(prepared.has_value());
    EXPECT_EQ(prepared->kind, HttpFailure::Preparation);
    EXPECT_EQ(prepared->description, kHttpLibraryMissing);
    EXPECT_EQ(prepared->status, 0);

    auto sent = http_send(get_request(server.url("/a")));
    ASSERT_TRUE(std::holds_alternative<HttpError>(sent));
    EXPECT_EQ(std::get<HttpError>(sent).kind, HttpFailure::Preparation);
    EXPECT_EQ(std::get<HttpError>(sent).description, kHttpLibraryMissing);
    EXPECT_FALSE(curl_library_loaded());
  }
  EXPECT_EQ(server.request_count(), 0u);
  // The real library again once the seam is gone.
  EXPECT_TRUE(curl_library_loaded());
  EXPECT_EQ(http_prepare(), std::nullopt);
  auto sent = http_send(get_request(server.url("/a")));
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(sent));
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(HttpPreparation, TheSeamLetsTheGivenNumberOfHandlesThrough) {
  testkit::FakeHttpServer server;
  server.route("GET", "/a", testkit::FakeResponse{});
  CurlLoadFailureForTests after_two(2);
  EXPECT_EQ(http_prepare(), std::nullopt);                            // one
  EXPECT_TRUE(std::holds_alternative<HttpResponse>(http_send(get_request(server.url("/a")))));  // two
  auto third = http_send(get_request(server.url("/a")));
  ASSERT_TRUE(std::holds_alternative<HttpError>(third));
  EXPECT_EQ(std::get<HttpError>(third).kind, HttpFailure::Preparation);
  EXPECT_EQ(http_prepare()->kind, HttpFailure::Preparation);  // and every one after
  EXPECT_EQ(server.request_count(), 1u);
}

}  // namespace
}  // namespace torvane
