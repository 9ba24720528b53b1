// Redirects are followed here rather than by libcurl, one request per hop,
// so every next URL passes the trusted-source rule before anything is sent
// to it, and the final response's head reaches the caller before a single
// body byte, while nothing has been written yet.
#include "image_model_library/download_client.hpp"

#include "lib/curl_library.hpp"

#include <chrono>
#include <memory>
#include <mutex>

#include "image_model_library/catalog.hpp"
#include "lib/text.hpp"

namespace torvane::image_model_library {

namespace {

// Compared with Hop::urls_requested, which counts from 1 for the first URL of a stream_download
// call.
constexpr size_t kMaxUrlsPerRequest = 4;

// call_once makes libcurl's global initialisation run once per process, before any URL or easy
// handle is created here.
void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Frees a CURLU handle with curl_url_cleanup on every return path.
struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlFree>;

// Copies one URL part out of libcurl and frees libcurl's buffer. A missing part or any libcurl
// error gives nullopt.
std::optional<std::string> url_part(CURLU* u, CURLUPart part) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, 0) != CURLUE_OK || !out) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

// `reference` (absolute or relative) resolved against `base`.
std::optional<std::string> resolve_reference(const std::string& base, const std::string& reference) {
  ensure_curl_initialised();
  Url u(curl_url());
  if (!u) return std::nullopt;
  // With the base set first, setting the reference on the same handle makes libcurl resolve a
  // relative reference against it, while an absolute one replaces it. For example, path /a/b with
  // reference "c" gives /a/c.
  if (curl_url_set(u.get(), CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  return url_part(u.get(), CURLUPART_URL);
}

// "a.huggingface.co" against "huggingface.co" passes. "xhuggingface.co" fails the dot test.
// ".huggingface.co" is too short. "a..huggingface.co" fails the label test. The bare domain itself
// is never a sub-domain here.
bool is_sub_domain_of(std::string_view host, std::string_view domain) {
  if (host.size() <= domain.size() + 1) return false;
  if (host.substr(host.size() - domain.size()) != domain) return false;
  if (host[host.size() - domain.size() - 1] != '.') return false;
  std::string_view labels = host.substr(0, host.size() - domain.size() - 1);
  // Every label before the domain is non-empty.
  return !labels.empty() && labels.front() != '.' && labels.back() != '.' && labels.find("..") == std::string_view::npos;
}

// Leading spaces and tabs are removed. The trailing side also drops CR and LF, the line terminator
// included in each header line libcurl passes.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Only these five codes count as redirects. Any other 3xx, such as 300 or 304, ends the request as
// a final head.
bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// State for one hop, shared by the three callbacks through libcurl's user pointer. It lives on
// stream_download's stack only for one curl_easy_perform.
struct Hop {
  CURL* easy = nullptr;
  const StreamCallbacks* callbacks = nullptr;
  std::string url;
  size_t urls_requested = 0;  // this one included
  ResponseHead head;
  // Once set, later header lines are ignored, and a stall or failure is classified as a body
  // failure.
  bool head_delivered = false;
  // Body bytes reach on_block only after on_head has accepted the head, so bodies of 1xx or
  // redirect responses are discarded.
  bool in_body = false;
  bool stopped = false;
  bool cancelled = false;
  bool stalled = false;
  std::chrono::milliseconds stall_limit{0};
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
  // Set just before on_header ends the hop to follow a trusted Location; stream_download then
  // loops with this URL.
  std::optional<std::string> redirect_to;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const size_t n = size * count;
  // Every header byte counts as activity for the stall check in on_progress.
  hop->last_activity = std::chrono::steady_clock::now();
  // Trailer fields after a chunked body are ignored.
  if (hop->head_delivered) return n;
  std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    hop->head = ResponseHead{};  // a new status line: a 1xx block is forgotten
    return n;
  }
  std::string_view content = trim_ows(line);
  if (!content.empty()) {
    const size_t colon = content.find(':');
    // Lines with no colon, or an empty name, are dropped. Names are stored lowercased, which
    // ResponseHead::header relies on.
    if (colon != std::string_view::npos && colon > 0)
      hop->head.headers.emplace_back(ascii_lower(trim_ows(content.substr(0, colon))),
                                     std::string(trim_ows(content.substr(colon + 1))));
    return n;
  }
  // End of a header block.
  long status = 0;
  curl_easy_getinfo(hop->easy, CURLINFO_RESPONSE_CODE, &status);
  // A blank line with status below 200 ends an interim block. The next status line then resets the
  // head, so only the final block is kept.
  if (status < 200) return n;
  hop->head.status = status;
  // A redirect is followed only while this hop's count is at most the limit and its Location
  // resolves to a trusted URL. Otherwise the 3xx head is handed to on_head like any final
  // response.
  if (is_redirect_status(status) && hop->urls_requested <= kMaxUrlsPerRequest) {
    if (auto location = hop->head.header("location")) {
      if (auto next = resolve_reference(hop->url, *location)) {
        auto parsed = parse_download_url(*next);
        if (parsed && trusted_download_url(*parsed)) {
          hop->redirect_to = *next;
          return 0;  // end this hop; the next one goes to the trusted target
        }
      }
    }
  }
  curl_off_t length = -1;
  curl_easy_getinfo(hop->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  // libcurl reports -1 when the length is unknown, and content_length then stays unset.
  if (length >= 0) hop->head.content_length = static_cast<uint64_t>(length);
  hop->head_delivered = true;
  // Returning 0 makes libcurl abort the transfer; stream_download reads stopped and reports
  // Stopped.
  if (!hop->callbacks->on_head(hop->head)) {
    hop->stopped = true;
    return 0;
  }
  hop->in_body = true;
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const size_t n = size * count;
  hop->last_activity = std::chrono::steady_clock::now();
  // Bytes outside an accepted body and zero-length calls are acknowledged in full, so the transfer
  // continues without calling on_block.
  if (!hop->in_body || n == 0) return n;
  if (!hop->callbacks->on_block(std::string_view(data, n))) {
    hop->stopped = true;
    return 0;
  }
  return n;
}

// libcurl calls this periodically during the transfer. A nonzero return aborts it, and the flag
// set just before records which reason applied.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* hop = static_cast<Hop*>(user);
  const auto* cancel = hop->callbacks->cancel;
  if (cancel && cancel->load()) {
    hop->cancelled = true;
    return 1;
  }
  const auto now = std::chrono::steady_clock::now();
  // Until the TLS session stands, the connection time-out governs.
  curl_off_t connected_us = 0;
  curl_easy_getinfo(hop->easy, CURLINFO_APPCONNECT_TIME_T, &connected_us);
  // A zero connect time means the TLS session is not yet up, so activity is refreshed and only
  // libcurl's connection timeout can end the attempt.
  if (connected_us == 0) {
    hop->last_activity = now;
    return 0;
  }
  // No byte from the source for the whole read time-out. (libcurl's own
  // low-speed check averages over several seconds and would wait longer.)
  if (now - hop->last_activity > hop->stall_limit) {
    hop->stalled = true;
    return 1;
  }
  return 0;
}

struct EasyFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

// Linear search; when a name repeats, the first value received wins. The name must already be
// lowercase.
std::optional<std::string> ResponseHead::header(std::string_view lower_name) const {
  for (const auto& [k, v] : headers)
    if (k == lower_name) return v;
  return std::nullopt;
}

// The scheme is lowercased. User and password flags come from both a raw scan of the text and
// libcurl's parts, and the host may be absent.
std::optional<ParsedUrl> parse_download_url(std::string_view url) {
  ensure_curl_initialised();
  Url u(curl_url());
  if (!u) return std::nullopt;
  const std::string text(url);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  ParsedUrl out;
  auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  if (!scheme) return std::nullopt;
  out.scheme = ascii_lower(*scheme);
  // Any user information at all counts, even an empty one ("https://@host").
  const size_t authority = text.find("://");
  if (authority != std::string::npos) {
    const size_t end = text.find_first_of("/?#", authority + 3);
    const std::string_view auth = std::string_view(text).substr(authority + 3, end == std::string::npos ? std::string::npos : end - authority - 3);
    const size_t at = auth.rfind('@');
    if (at != std::string_view::npos) {
      const std::string_view info = auth.substr(0, at);
      const size_t colon = info.find(':');
      out.has_user = true;
      out.has_password = colon != std::string_view::npos;
    }
  }
  if (url_part(u.get(), CURLUPART_USER)) out.has_user = true;
  if (url_part(u.get(), CURLUPART_PASSWORD)) out.has_password = true;
  out.host = url_part(u.get(), CURLUPART_HOST);
  return out;
}

// Accepts only https with no user information and a non-empty host, compared in lowercase. The
// allowed hosts are the hub domain and its sub-domains, the short CDN host exactly, and
// sub-domains of the storage domain, but not that domain itself.
bool trusted_download_url(const ParsedUrl& url) {
  if (url.scheme != "https") return false;
  if (url.has_user || url.has_password) return false;
  if (!url.host || url.host->empty()) return false;
  const std::string host = ascii_lower(*url.host);
  if (host == hub::kDomain || is_sub_domain_of(host, hub::kDomain)) return true;
  if (host == hub::kShortCdnHost) return true;
  return is_sub_domain_of(host, hub::kStorageDomain);
}

// Each loop pass builds a fresh easy handle, header lists and Hop for one URL. A pass that ends
// with redirect_to set starts the next pass with that URL; any other end is classified and
// returned.
StreamOutcome stream_download(const std::string& url,
                              const std::vector<std::pair<std::string, std::string>>& extra_headers,
                              const DownloadClientSettings& settings, const StreamCallbacks& callbacks) {
  ensure_curl_initialised();
  StreamOutcome outcome;
  std::string current = url;
  for (size_t requested = 1;; ++requested) {
    std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
    // Early returns keep the count of redirects already followed.
    if (!easy) return StreamOutcome{StreamEnd::ClientUnavailable, "curl_easy_init failed", outcome.redirects_followed};
    CURL* h = easy.get();
    curl_slist* raw_headers = nullptr;
    for (const auto& [name, value] : extra_headers) {
      curl_slist* next = curl_slist_append(raw_headers, (name + ": " + value).c_str());
      if (!next) {
        curl_slist_free_all(raw_headers);
        return StreamOutcome{StreamEnd::ClientUnavailable, "out of memory", outcome.redirects_followed};
      }
      raw_headers = next;
    }
    // libcurl uses these lists during the perform without copying them, so they are owned here
    // until the pass ends.
    std::unique_ptr<curl_slist, ListFree> headers(raw_headers);
    curl_slist* raw_connect_to = nullptr;
    for (const auto& entry : settings.connect_to) {
      curl_slist* next = curl_slist_append(raw_connect_to, entry.c_str());
      if (!next) {
        curl_slist_free_all(raw_connect_to);
        return StreamOutcome{StreamEnd::ClientUnavailable, "out of memory", outcome.redirects_followed};
      }
      raw_connect_to = next;
    }
    std::unique_ptr<curl_slist, ListFree> connect_to(raw_connect_to);

    Hop hop;
    hop.easy = h;
    hop.callbacks = &callbacks;
    hop.url = current;
    hop.urls_requested = requested;
    hop.stall_limit = settings.stall_timeout;

    // libcurl writes a readable error here on failure; the fallback below uses it when it is not
    // empty.
    char error_text[CURL_ERROR_SIZE] = {0};
    bool ok = true;
    // Each setopt result is folded into ok, so one refused option stops the pass before anything
    // is sent.
    auto set = [&ok](CURLcode c) { ok = ok && c == CURLE_OK; };
    set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text));
    set(curl_easy_setopt(h, CURLOPT_URL, current.c_str()));
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https"));
    // System and environment proxies are never used.
    set(curl_easy_setopt(h, CURLOPT_PROXY, ""));
    set(curl_easy_setopt(h, CURLOPT_NOPROXY, "*"));
    set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
    set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
    set(curl_easy_setopt(h, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED)));
    set(curl_easy_setopt(h, CURLOPT_USERAGENT, settings.user_agent.c_str()));
    set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count())));
    set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.total_timeout.count())));
    set(curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024L));
    set(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
    // Optional settings are applied only when present; an empty list or an absent CA file leaves
    // libcurl's defaults.
    if (headers) set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
    if (settings.ca_file) set(curl_easy_setopt(h, CURLOPT_CAINFO, settings.ca_file->c_str()));
    if (connect_to) set(curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.get()));
    set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header));
    set(curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop));
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body));
    set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop));
    set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
    set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress));
    set(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &hop));
    if (!ok) return StreamOutcome{StreamEnd::ClientUnavailable, "client settings refused", outcome.redirects_followed};

    // When redirect_to is set, the result is a write error caused by on_header's 0 and is ignored.
    const CURLcode result = curl_easy_perform(h);
    if (hop.redirect_to) {
      current = *hop.redirect_to;
      ++outcome.redirects_followed;
      continue;
    }
    // The checks run in order: callback stop, then cancellation, then stall. For example, a stall
    // after the head gives BodyFailed, while a stall before it gives TransportFailed, both with
    // the stall text.
    if (hop.stopped) {
      outcome.end = StreamEnd::Stopped;
    } else if (hop.cancelled) {
      outcome.end = StreamEnd::Cancelled;
    } else if (hop.stalled) {
      outcome.end = hop.head_delivered ? StreamEnd::BodyFailed : StreamEnd::TransportFailed;
      outcome.description = "no data from the source for " + std::to_string(settings.stall_timeout.count()) + " ms";
    } else if (result == CURLE_OK && hop.head_delivered) {
      outcome.end = StreamEnd::Finished;
    } else {
      outcome.end = hop.head_delivered ? StreamEnd::BodyFailed : StreamEnd::TransportFailed;
      // libcurl's detailed text is preferred; the generic text for the result code is used only
      // when the buffer stayed empty.
      outcome.description = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(result));
    }
    return outcome;
  }
}

}  // namespace torvane::image_model_library
