// HTTP client on libcurl's multi interface. The easy interface only calls
// the progress callback about once a second while a connection is idle, so
// the transfer is driven here with a 40 ms poll and the cancel flag is
// checked on every turn, besides the progress and write callbacks.
#include "lib/http.hpp"

#include "lib/curl_library.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string_view>

#include "lib/text.hpp"

namespace torvane {

namespace {

constexpr long kPollMs = 40;

// Both http_prepare and http_send call this first, so whichever runs first in the process does
// libcurl's global setup, and std::call_once makes it happen a single time even when threads race.
void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Header field values are framed by optional spaces and tabs (and the line end).
std::string_view trim_ows_and_eol(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // The header callback hands over each line with its line end still attached, so CR and LF are
  // stripped only at the back; at the front, only spaces and tabs can occur.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// State shared by the three callbacks and http_send for one transfer. `request` points at the
// caller's request, which must outlive the transfer. The flags record why a callback stopped the
// transfer, because libcurl itself only reports a refused write or an aborting callback.
struct Transfer {
  const HttpRequest* request = nullptr;
  CURL* easy = nullptr;
  HttpResponse response;
  size_t received = 0;
  bool head_request = false;
  bool head_complete = false;
  bool too_large = false;
  bool cancelled = false;
  bool stopped_by_reader = false;

  // A relaxed load is enough here: the flag is only polled, and no other data is published through
  // it.
  bool cancel_requested() const {
    return request->cancel != nullptr && request->cancel->load(std::memory_order_relaxed);
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  // A line that starts with "HTTP/" opens a new response. After a "100 Continue", the final
  // response's status line clears the interim headers, so only the final response's headers are
  // kept.
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line: an interim (1xx) response's headers are dropped.
    t->response.headers.clear();
    return n;
  }
  std::string_view content = trim_ows_and_eol(line);
  if (content.empty()) {
    // End of a header block. Refuse a declared body over the cap before any
    // of it is read.
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    // head_complete is set only once a final (2xx or later) status has been read. Error reports
    // use it to decide whether the collected headers can be shown.
    if (status >= 200) t->head_complete = true;
    // A HEAD response may declare a Content-Length with no body behind it, so it is never checked.
    // An unknown length (-1) or a length of 0 lets the body through, and on_body then enforces the
    // cap as bytes arrive.
    if (status >= 200 && !t->head_request) {
      curl_off_t length = -1;
      curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      if (length > 0 && static_cast<unsigned long long>(length) > t->request->max_body_bytes) {
        t->too_large = true;
        // Returning fewer bytes than were given makes libcurl abort the transfer; too_large tells
        // http_send the reason.
        return 0;
      }
    }
    return n;
  }
  const size_t colon = content.find(':');
  // A line with no colon, or with nothing before the colon, is not a header field and is skipped.
  if (colon == std::string_view::npos || colon == 0) return n;
  // Names are stored in lower case so that HttpResponse::header can match them whatever case the
  // server used.
  t->response.headers.emplace_back(ascii_lower(trim_ows_and_eol(content.substr(0, colon))),
                                   std::string(trim_ows_and_eol(content.substr(colon + 1))));
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // The cancel flag is checked on every chunk, so a fast download stops without waiting for the
  // next poll or progress call.
  if (t->cancel_requested()) {
    t->cancelled = true;
    return 0;
  }
  // The room left is computed without underflow: with max_body_bytes 1000 and received 900, a
  // 200-byte chunk exceeds the 100 bytes left and stops the transfer. Because of the min, a
  // received count at or above the cap leaves no room rather than wrapping round.
  if (n > t->request->max_body_bytes - std::min(t->received, t->request->max_body_bytes)) {
    t->too_large = true;
    return 0;
  }
  t->received += n;
  std::string_view chunk(data, n);
  // The chunk is counted against the cap before the reader sees it. A reader that returns false
  // stops the transfer, and the bytes it refused are not kept.
  if (t->request->on_chunk && !t->request->on_chunk(chunk)) {
    t->stopped_by_reader = true;
    return 0;
  }
  if (t->request->keep_body) t->response.body.append(chunk);
  return n;
}

// Only the cancel flag matters here; the transfer counters are ignored. A nonzero return makes
// libcurl abort with CURLE_ABORTED_BY_CALLBACK.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->cancel_requested()) {
    t->cancelled = true;
    return 1;
  }
  return 0;
}

// Any code not listed falls to Other.
HttpFailure failure_kind(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpFailure::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpFailure::Timeout;
    case CURLE_FILESIZE_EXCEEDED:
      return HttpFailure::TooLarge;
    case CURLE_ABORTED_BY_CALLBACK:
      return HttpFailure::Cancelled;
    default:
      return HttpFailure::Other;
  }
}

struct EasyHandle {
  CURL* h = curl_easy_init();
  ~EasyHandle() {
    if (h) curl_easy_cleanup(h);
  }
};
struct MultiHandle {
  CURLM* h = curl_multi_init();
  ~MultiHandle() {
    if (h) curl_multi_cleanup(h);
  }
};
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  // When curl_slist_append fails it returns null and leaves the old list intact. `list` is
  // therefore kept, and the destructor still frees every line already added.
  bool add(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
  }
};

HttpError error(HttpFailure kind, std::string description) {
  HttpError e;
  e.kind = kind;
  e.description = std::move(description);
  return e;
}

// Why no handle came: the library itself, or libcurl refusing one.
HttpError preparation_failed() {
  return error(HttpFailure::Preparation, curl_library_loaded() ? kHttpHandleRefused : kHttpLibraryMissing);
}

}  // namespace

// The name is lowered to match the lower-case keys that on_header stores, so "Content-Type" finds
// "content-type". The first matching header wins.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
  const std::string wanted = ascii_lower(name);
  for (const auto& [key, value] : headers)
    if (key == wanted) return value;
  return std::nullopt;
}

// Tells a caller whether a transfer could start at all (library present, handle given) without
// sending anything. The trial handle is released on return.
std::optional<HttpError> http_prepare() {
  ensure_curl_initialised();
  EasyHandle easy;
  if (!easy.h) return preparation_failed();
  return std::nullopt;
}

std::variant<HttpResponse, HttpError> http_send(const HttpRequest& request) {
  ensure_curl_initialised();
  // A request cancelled before it starts costs no handle and no connection.
  if (request.cancel && request.cancel->load()) return error(HttpFailure::Cancelled, "transfert annulé");

  EasyHandle easy;
  MultiHandle multi;
  if (!easy.h || !multi.h) return preparation_failed();
  CURL* h = easy.h;

  Transfer t;
  t.request = &request;
  t.easy = h;
  // An empty method means GET. head_request then steers both the body-size check in on_header and
  // the body handling below.
  const std::string method = request.method.empty() ? std::string("GET") : request.method;
  t.head_request = method == "HEAD";

  // libcurl writes its own message for a failure here. The buffer must stay alive until the
  // transfer is over, and it is read at the end in preference to the generic text for the code.
  char error_text[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Never go through a proxy named in the environment (http_proxy, ...)
  // unless the caller asks for libcurl's default.
  if (!request.use_environment_proxy) {
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  }
  // Redirects are not followed; a 3xx response reaches the caller as it came.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (request.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file->c_str());
  // Both timeouts are clamped to at least 1 ms, because libcurl treats 0 as no timeout at all: a
  // request given 0 ms gets 1 ms instead.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, request.connect_timeout.count())));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, request.total_timeout.count())));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  // The xferinfo callback runs only once NOPROGRESS is turned off.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

  if (method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (t.head_request) {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  // Setting POSTFIELDS turns libcurl's request into a POST, so a GET carrying a body has its verb
  // set back explicitly.
  if (request.body && !t.head_request) {
    if (method == "GET") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET");
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
  } else if (method == "POST") {
    // A POST without a body still gets an explicit empty body of length 0.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
  }

  // The header list must stay alive until the transfer ends; it lives in this scope, which
  // outlasts the loop below.
  HeaderList headers;
  bool caller_sets_expect = false;
  bool caller_sets_type = false;
  for (const auto& [name, value] : request.headers) {
    if (ascii_lower(name) == "expect") caller_sets_expect = true;
    if (ascii_lower(name) == "content-type") caller_sets_type = true;
    // "Name;" is how libcurl is told to send a header with an empty value.
    if (!headers.add(value.empty() ? name + ";" : name + ": " + value))
      return error(HttpFailure::Other, "mémoire insuffisante");
  }
  // No "Expect: 100-continue" round trip before a large body.
  if (!caller_sets_expect && !headers.add("Expect:")) return error(HttpFailure::Other, "mémoire insuffisante");
  // A POST without a body has no content type; libcurl would announce a form.
  if (method == "POST" && !request.body && !caller_sets_type && !headers.add("Content-Type:"))
    return error(HttpFailure::Other, "mémoire insuffisante");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);

  if (curl_multi_add_handle(multi.h, h) != CURLM_OK)
    return error(HttpFailure::Other, "transfert impossible à démarrer");

  CURLcode result = CURLE_OK;
  bool finished = false;
  // Each turn advances the transfer, collects a completion message if one has arrived, checks the
  // cancel flag, then waits for socket activity or at most kPollMs.
  while (true) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi.h, &running);
    if (mc != CURLM_OK) {
      curl_multi_remove_handle(multi.h, h);
      return error(HttpFailure::Other, curl_multi_strerror(mc));
    }
    int pending = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.h, &pending)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
        result = msg->data.result;
        finished = true;
      }
    }
    // running reaching 0 without a DONE message for this handle leaves finished false, which is
    // reported below as a transfer that ended with no result.
    if (finished || running == 0) break;
    if (t.cancel_requested()) {
      t.cancelled = true;
      break;
    }
    mc = curl_multi_poll(multi.h, nullptr, 0, kPollMs, nullptr);
    if (mc != CURLM_OK) {
      curl_multi_remove_handle(multi.h, h);
      return error(HttpFailure::Other, curl_multi_strerror(mc));
    }
  }
  // The easy handle is detached before the two handle guards clean up.
  curl_multi_remove_handle(multi.h, h);

  // The status is read before the error checks, so even a failed transfer reports the status it
  // got.
  long status_seen = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status_seen);
  // Headers go into an error only once a final header block was complete, never as a partial set.
  auto failed = [status_seen, &t](HttpFailure kind, std::string description) {
    HttpError e = error(kind, std::move(description));
    e.status = status_seen;
    e.head_complete = t.head_complete;
    if (t.head_complete) e.headers = t.response.headers;
    return e;
  };

  // Our own reasons for stopping come first: libcurl only sees a refused
  // write or an aborting callback.
  if (t.cancelled) return failed(HttpFailure::Cancelled, "transfert annulé");
  if (t.too_large)
    return failed(HttpFailure::TooLarge,
                  "réponse de plus de " + std::to_string(request.max_body_bytes) + " octets");
  if (t.stopped_by_reader) return failed(HttpFailure::Cancelled, "transfert arrêté par son lecteur");
  // Reached when the loop ended without a completion message; the reasons checked above take
  // precedence over this one.
  if (!finished) return failed(HttpFailure::Other, "transfert terminé sans résultat");
  if (result != CURLE_OK) {
    // libcurl's own message, when it wrote one, is more specific than the generic text for the
    // code.
    std::string description = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(result));
    return failed(failure_kind(result), std::move(description));
  }

  // The final status is stored only on success; the headers and body were already filled in by the
  // callbacks.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.response.status);
  return std::move(t.response);
}

// Returns nullptr for any code not listed, for example 299 or 599, so callers must be ready for a
// null result.
const char* http_reason_phrase(long status) {
  const char* phrase = nullptr;
  switch (status) {
    case 100: phrase = "Continue"; break;
    case 101: phrase = "Switching Protocols"; break;
    case 102: phrase = "Processing"; break;
    case 103: phrase = "Early Hints"; break;
    case 200: phrase = "OK"; break;
    case 201: phrase = "Created"; break;
    case 202: phrase = "Accepted"; break;
    case 203: phrase = "Non-Authoritative Information"; break;
    case 204: phrase = "No Content"; break;
    case 205: phrase = "Reset Content"; break;
    case 206: phrase = "Partial Content"; break;
    case 207: phrase = "Multi-Status"; break;
    case 208: phrase = "Already Reported"; break;
    case 226: phrase = "IM Used"; break;
    case 300: phrase = "Multiple Choices"; break;
    case 301: phrase = "Moved Permanently"; break;
    case 302: phrase = "Found"; break;
    case 303: phrase = "See Other"; break;
    case 304: phrase = "Not Modified"; break;
    case 305: phrase = "Use Proxy"; break;
    case 307: phrase = "Temporary Redirect"; break;
    case 308: phrase = "Permanent Redirect"; break;
    case 400: phrase = "Bad Request"; break;
    case 401: phrase = "Unauthorized"; break;
    case 402: phrase = "Payment Required"; break;
    case 403: phrase = "Forbidden"; break;
    case 404: phrase = "Not Found"; break;
    case 405: phrase = "Method Not Allowed"; break;
    case 406: phrase = "Not Acceptable"; break;
    case 407: phrase = "Proxy Authentication Required"; break;
    case 408: phrase = "Request Timeout"; break;
    case 409: phrase = "Conflict"; break;
    case 410: phrase = "Gone"; break;
    case 411: phrase = "Length Required"; break;
    case 412: phrase = "Precondition Failed"; break;
    case 413: phrase = "Payload Too Large"; break;
    case 414: phrase = "URI Too Long"; break;
    case 415: phrase = "Unsupported Media Type"; break;
    case 416: phrase = "Range Not Satisfiable"; break;
    case 417: phrase = "Expectation Failed"; break;
    case 418: phrase = "I'm a teapot"; break;
    case 421: phrase = "Misdirected Request"; break;
    case 422: phrase = "Unprocessable Entity"; break;
    case 423: phrase = "Locked"; break;
    case 424: phrase = "Failed Dependency"; break;
    case 425: phrase = "Too Early"; break;
    case 426: phrase = "Upgrade Required"; break;
    case 428: phrase = "Precondition Required"; break;
    case 429: phrase = "Too Many Requests"; break;
    case 431: phrase = "Request Header Fields Too Large"; break;
    case 451: phrase = "Unavailable For Legal Reasons"; break;
    case 500: phrase = "Internal Server Error"; break;
    case 501: phrase = "Not Implemented"; break;
    case 502: phrase = "Bad Gateway"; break;
    case 503: phrase = "Service Unavailable"; break;
    case 504: phrase = "Gateway Timeout"; break;
    case 505: phrase = "HTTP Version Not Supported"; break;
    case 506: phrase = "Variant Also Negotiates"; break;
    case 507: phrase = "Insufficient Storage"; break;
    case 508: phrase = "Loop Detected"; break;
    case 510: phrase = "Not Extended"; break;
    case 511: phrase = "Network Authentication Required"; break;
    default: break;
  }
  return phrase;
}

}  // namespace torvane
