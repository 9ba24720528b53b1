// The trusted-source rule of downloads and the resume range check.
#include <gtest/gtest.h>

#include "image_model_library/download_client.hpp"
#include "image_model_library/transfer_worker.hpp"

namespace torvane::image_model_library {
namespace {

TEST(TrustedSource, Table) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://huggingface.co/org/repo/resolve/abc/file?download=true", true},
      {"https://cdn-lfs.huggingface.co/repos/aa/bb/cc", true},
      {"https://cdn-lfs-us-1.huggingface.co/x", true},
      {"https://cdn-lfs.hf.co/repos/aa/bb", true},
      {"https://cas-bridge.xethub.hf.co/xet-bridge-us/abc", true},
      {"https://a.b.xethub.hf.co/x", true},
      {"https://HUGGINGFACE.CO/x", true},                      // host compared lower-cased
      {"HTTPS://HuggingFace.Co/x", true},
      {"https://huggingface.co:8443/x", true},                 // the port is not examined
      {"https://huggingface.co./x", false},                    // trailing dot
      {"http://huggingface.co/x", false},                      // plain http
      {"https://xethub.hf.co/x", false},                       // storage apex
      {"https://hf.co/x", false},                              // short domain itself
      {"https://other.hf.co/x", false},                        // not the CDN host
      {"https://cdn-lfs.hf.co.evil.example/x", false},
      {"https://huggingface.co.evil.example/x", false},        // hub domain inside another name
      {"https://evilhuggingface.co/x", false},                 // hub domain as the end of a label
      {"https://huggingface.com/x", false},                    // look-alike
      {"https://hugginface.co/x", false},                      // look-alike
      {"https://user@huggingface.co/x", false},                // user name
      {"https://user:secret@huggingface.co/x", false},         // user name and password
      {"https://:secret@huggingface.co/x", false},             // password alone
      {"https://@huggingface.co/x", false},                    // empty user information
      {"https://evil.example/huggingface.co/x", false},
      {"https://127.0.0.1/x", false},
      {"ftp://huggingface.co/x", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& [url, trusted] : cases) {
    SCOPED_TRACE(url);
    auto parsed = parse_download_url(url);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(trusted_download_url(*parsed), trusted);
  }
  EXPECT_FALSE(parse_download_url("not a url").has_value());
  EXPECT_FALSE(parse_download_url("https://huggingface.co:99999999/x").has_value());
}

TEST(ContentRange, Table) {
  const uint64_t kept = 100;
  const uint64_t size = 1000;
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {"bytes 100-999/1000", std::nullopt},
      {"bytes 100-199/1000", std::nullopt},  // the last position is not examined
      {"bytes +100-5/+1000", std::nullopt},
      {"bytes 100-x/1000", std::nullopt},
      {std::nullopt, "content_range_missing"},
      {std::string("bytes 100-999/1000\x01"), "content_range_missing"},
      {std::string("bytes 100-999/1000\xc3\xa9"), "content_range_missing"},
      {"bytes\t100-999/1000", "content_range_invalid"},
      {"items 100-999/1000", "content_range_invalid"},
      {"bytes 100-999", "content_range_invalid"},
      {"Bytes 100-999/1000", "content_range_invalid"},
      {"bytes 99-999/1000", "content_range_mismatch"},
      {"bytes 100-999/*", "content_range_mismatch"},
      {"bytes 100-999/1001", "content_range_mismatch"},
      {"bytes 100/1000", "content_range_mismatch"},
      {"bytes -999/1000", "content_range_mismatch"},
      {"bytes 100-999/", "content_range_mismatch"},
      {"bytes 100-999/99999999999999999999999", "content_range_mismatch"},
      {"bytes 0x64-999/1000", "content_range_mismatch"},
      {"bytes */1000", "content_range_mismatch"},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value.value_or("(none)"));
    ResponseHead head;
    head.status = 206;
    if (value) head.headers.emplace_back("content-range", *value);
    EXPECT_EQ(validate_content_range(head, kept, size), expected);
  }
}

TEST(FailureTexts, EveryClassHasItsSentence) {
  const std::vector<std::string> codes = {
      "destination_invalid", "destination_create_failed", "target_appeared", "partial_unreadable",
      "partial_conflict", "partial_size_invalid", "state_unavailable", "source_url_invalid", "source_untrusted",
      "https_client_unavailable", "source_unreachable", "source_http_status", "resume_rejected",
      "content_range_missing", "content_range_invalid", "content_range_mismatch", "declared_size_too_large",
      "partial_open_failed", "received_size_too_large", "partial_write_failed", "stream_interrupted",
      "partial_flush_failed", "partial_sync_failed", "received_size_incomplete", "hash_worker_interrupted",
      "hash_read_failed", "sha256_mismatch", "atomic_rename_failed"};
  for (const auto& code : codes) {
    SCOPED_TRACE(code);
    const std::string text = failure_text(code);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '.');
  }
  EXPECT_EQ(failure_text("sha256_mismatch"),
            "Le SHA-256 ne correspond pas au catalogue ; le fichier temporaire a été supprimé.");
}

}  // namespace
}  // namespace torvane::image_model_library
