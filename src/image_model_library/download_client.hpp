#pragma once
// The HTTPS client of model downloads: one GET streamed block by block,
// redirects followed only to trusted hosts (at most four), no proxy, no
// credentials, connection, stall and total time-outs.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torvane::image_model_library {

struct DownloadClientSettings {
  std::chrono::milliseconds connect_timeout{15000};
  // Longest wait for data from the source (checked about once a second).
  std::chrono::milliseconds stall_timeout{90000};
  std::chrono::milliseconds total_timeout{21600000};
  std::string user_agent = "Veltrano-Local-Torvane/Image-Model-Library-v1";
  // Tests only: the one authority trusted instead of the system's roots, and
  // libcurl connect-to entries ("HOST:PORT:CONNECT-HOST:CONNECT-PORT") that
  // send the hub's names to a loopback fake while the URL, the TLS name
  // check and the trusted-source rule still see the real names.
  std::optional<std::string> ca_file;
  std::vector<std::string> connect_to;
};

struct ParsedUrl {
  std::string scheme;  // lower case
  bool has_user = false;
  bool has_password = false;
  std::optional<std::string> host;
};
// Nothing when the text is not an absolute URL.
std::optional<ParsedUrl> parse_download_url(std::string_view url);

// The trusted-source rule: https, no user name or password, and a host that
// (ASCII lower-cased) is the hub's domain or one of its sub-domains, exactly
// the hub's CDN host under its short domain, or a sub-domain (not the apex)
// of its storage domain. The port is not examined.
bool trusted_download_url(const ParsedUrl& url);

struct ResponseHead {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order
  std::optional<uint64_t> content_length;
  std::optional<std::string> header(std::string_view lower_name) const;  // the first one
};

enum class StreamEnd {
  Finished,         // the body was read to its end
  Stopped,          // a callback asked to stop
  Cancelled,        // the cancel flag was seen while waiting for data
  TransportFailed,  // no response: name, connection, TLS, time-out before the headers
  BodyFailed,       // the body broke off, stalled or ran out of time
  ClientUnavailable,
};

struct StreamCallbacks {
  // The final response's head, before any of its body; false stops there.
  std::function<bool(const ResponseHead&)> on_head;
  // Each data block in order; false stops the transfer.
  std::function<bool(std::string_view)> on_block;
  const std::atomic<bool>* cancel = nullptr;
};

struct StreamOutcome {
  StreamEnd end = StreamEnd::Finished;
  std::string description;  // libcurl's, for failures
  size_t redirects_followed = 0;
};

// GET `url` with `extra_headers`. A redirect is followed when fewer than
// five URLs have been requested and its target passes the trusted-source
// rule; otherwise the redirect itself is the final response.
StreamOutcome stream_download(const std::string& url,
                              const std::vector<std::pair<std::string, std::string>>& extra_headers,
                              const DownloadClientSettings& settings, const StreamCallbacks& callbacks);

}  // namespace torvane::image_model_library
