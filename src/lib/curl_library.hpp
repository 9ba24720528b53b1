#pragma once
// libcurl, loaded the first time a request is made rather than when the
// program starts: most commands never reach the network, and linking the
// library would make every start (the window, the headless runner) load
// its whole dependency tree — about thirty shared libraries.
//
// Include this header instead of <curl/curl.h>: the curl_* functions used by
// the HTTP clients then call through a table filled from libcurl.so.4. When
// the library cannot be loaded, every call fails the way libcurl reports a
// failed set-up (a null handle, CURLE_FAILED_INIT, CURLM_INTERNAL_ERROR,
// CURLUE_OUT_OF_MEMORY): http_send then fails with HttpFailure::Preparation,
// which each caller turns into its own "client unavailable" sentence.
#ifndef CURL_DISABLE_TYPECHECK
#define CURL_DISABLE_TYPECHECK  // the calls below go through pointers, not the checked macros
#endif
#include <curl/curl.h>

namespace torvane {

struct CurlFunctions {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_free) free;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_strerror) multi_strerror;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_set) url_set;
};

// The table, loaded once (thread-safe); the failing stand-ins when libcurl
// is missing or lacks one of these functions.
const CurlFunctions& curl_functions();
// True when the real library was loaded (loading it if needed).
bool curl_library_loaded();

// For tests only: while one of these lives, the loader lets `allowed_handles`
// more transfer handles be made (curl_easy_init), then behaves as when
// libcurl cannot be loaded: every later handle (easy, multi, URL) is refused
// and curl_library_loaded() answers false. Transfers already under way keep
// working. The real library is back when it goes; at most one at a time.
class CurlLoadFailureForTests {
 public:
  explicit CurlLoadFailureForTests(unsigned allowed_handles = 0);
  ~CurlLoadFailureForTests();
  CurlLoadFailureForTests(const CurlLoadFailureForTests&) = delete;
  CurlLoadFailureForTests& operator=(const CurlLoadFailureForTests&) = delete;
};

}  // namespace torvane

// <curl/curl.h> names these two as function-like macros of themselves.
#undef curl_easy_setopt
#undef curl_easy_getinfo
#define curl_global_init (::torvane::curl_functions().global_init)
#define curl_easy_init (::torvane::curl_functions().easy_init)
#define curl_easy_cleanup (::torvane::curl_functions().easy_cleanup)
#define curl_easy_setopt (::torvane::curl_functions().easy_setopt)
#define curl_easy_getinfo (::torvane::curl_functions().easy_getinfo)
#define curl_easy_perform (::torvane::curl_functions().easy_perform)
#define curl_easy_strerror (::torvane::curl_functions().easy_strerror)
#define curl_free (::torvane::curl_functions().free)
#define curl_slist_append (::torvane::curl_functions().slist_append)
#define curl_slist_free_all (::torvane::curl_functions().slist_free_all)
#define curl_multi_init (::torvane::curl_functions().multi_init)
#define curl_multi_cleanup (::torvane::curl_functions().multi_cleanup)
#define curl_multi_add_handle (::torvane::curl_functions().multi_add_handle)
#define curl_multi_remove_handle (::torvane::curl_functions().multi_remove_handle)
#define curl_multi_perform (::torvane::curl_functions().multi_perform)
#define curl_multi_poll (::torvane::curl_functions().multi_poll)
#define curl_multi_info_read (::torvane::curl_functions().multi_info_read)
#define curl_multi_strerror (::torvane::curl_functions().multi_strerror)
#define curl_url (::torvane::curl_functions().url)
#define curl_url_cleanup (::torvane::curl_functions().url_cleanup)
#define curl_url_get (::torvane::curl_functions().url_get)
#define curl_url_set (::torvane::curl_functions().url_set)
