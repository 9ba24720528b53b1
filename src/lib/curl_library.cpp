#include "lib/curl_library.hpp"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace torvane {

namespace {

// What every call does without the library: the failure libcurl itself
// reports when it cannot set something up.
CURLcode no_global_init(long) { return CURLE_FAILED_INIT; }
CURL* no_easy_init() { return nullptr; }
void no_easy_cleanup(CURL*) {}
CURLcode no_easy_setopt(CURL*, CURLoption, ...) { return CURLE_FAILED_INIT; }
CURLcode no_easy_getinfo(CURL*, CURLINFO, ...) { return CURLE_FAILED_INIT; }
CURLcode no_easy_perform(CURL*) { return CURLE_FAILED_INIT; }
const char* no_easy_strerror(CURLcode) { return "libcurl indisponible"; }
void no_free(void*) {}
curl_slist* no_slist_append(curl_slist*, const char*) { return nullptr; }
void no_slist_free_all(curl_slist*) {}
CURLM* no_multi_init() { return nullptr; }
// Cleanup and removal report success, since there is nothing to undo without a handle.
CURLMcode no_multi_cleanup(CURLM*) { return CURLM_OK; }
CURLMcode no_multi_add_handle(CURLM*, CURL*) { return CURLM_INTERNAL_ERROR; }
CURLMcode no_multi_remove_handle(CURLM*, CURL*) { return CURLM_OK; }
CURLMcode no_multi_perform(CURLM*, int*) { return CURLM_INTERNAL_ERROR; }
CURLMcode no_multi_poll(CURLM*, curl_waitfd[], unsigned int, int, int*) { return CURLM_INTERNAL_ERROR; }
CURLMsg* no_multi_info_read(CURLM*, int*) { return nullptr; }
const char* no_multi_strerror(CURLMcode) { return "libcurl indisponible"; }
CURLU* no_url() { return nullptr; }
void no_url_cleanup(CURLU*) {}
CURLUcode no_url_get(CURLU*, CURLUPart, char**, unsigned int) { return CURLUE_OUT_OF_MEMORY; }
CURLUcode no_url_set(CURLU*, CURLUPart, const char*, unsigned int) { return CURLUE_OUT_OF_MEMORY; }

// Positional aggregate initialisation: the entries must follow the member order of CurlFunctions.
constexpr CurlFunctions kMissing = {
    no_global_init,     no_easy_init,       no_easy_cleanup,      no_easy_setopt,        no_easy_getinfo,
    no_easy_perform,    no_easy_strerror,   no_free,              no_slist_append,       no_slist_free_all,
    no_multi_init,      no_multi_cleanup,   no_multi_add_handle,  no_multi_remove_handle, no_multi_perform,
    no_multi_poll,      no_multi_info_read, no_multi_strerror,    no_url,                no_url_cleanup,
    no_url_get,         no_url_set,
};

// real is true only when every symbol was found, and functions then holds the library's own
// addresses.
struct Loaded {
  CurlFunctions functions = kMissing;
  bool real = false;
};

template <class F>
bool load(void* library, const char* name, F& slot) {
  void* symbol = ::dlsym(library, name);
  if (!symbol) return false;
  slot = reinterpret_cast<F>(symbol);
  return true;
}

Loaded load_library() {
  Loaded out;
  // The library stays loaded for the life of the process.
  void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!library) return out;
  CurlFunctions f = kMissing;
  const bool all = load(library, "curl_global_init", f.global_init) && load(library, "curl_easy_init", f.easy_init) &&
                   load(library, "curl_easy_cleanup", f.easy_cleanup) &&
                   load(library, "curl_easy_setopt", f.easy_setopt) &&
                   load(library, "curl_easy_getinfo", f.easy_getinfo) &&
                   load(library, "curl_easy_perform", f.easy_perform) &&
                   load(library, "curl_easy_strerror", f.easy_strerror) && load(library, "curl_free", f.free) &&
                   load(library, "curl_slist_append", f.slist_append) &&
                   load(library, "curl_slist_free_all", f.slist_free_all) &&
                   load(library, "curl_multi_init", f.multi_init) &&
                   load(library, "curl_multi_cleanup", f.multi_cleanup) &&
                   load(library, "curl_multi_add_handle", f.multi_add_handle) &&
                   load(library, "curl_multi_remove_handle", f.multi_remove_handle) &&
                   load(library, "curl_multi_perform", f.multi_perform) &&
                   load(library, "curl_multi_poll", f.multi_poll) &&
                   load(library, "curl_multi_info_read", f.multi_info_read) &&
                   load(library, "curl_multi_strerror", f.multi_strerror) && load(library, "curl_url", f.url) &&
                   load(library, "curl_url_cleanup", f.url_cleanup) && load(library, "curl_url_get", f.url_get) &&
                   load(library, "curl_url_set", f.url_set);
  if (!all) return out;  // an incomplete library is not used at all
  out.functions = f;
  out.real = true;
  return out;
}

const Loaded& loaded() {
  // A function-local static is initialised exactly once, even with concurrent first callers, so
  // dlopen runs once per process.
  static const Loaded once = load_library();
  return once;
}

// The test seam: a count of handles still allowed, then refusal.
struct Seam {
  std::mutex mutex;
  // How many more easy handles may be made before refusal starts.
  unsigned allowed = 0;
  // Once set, stays set until the next guard's constructor clears it; multi and URL handles are
  // refused only from then on.
  bool refusing = false;
};
// Checked before the seam's mutex is ever touched, so no lock is taken while no guard lives.
std::atomic<bool> seam_active{false};

Seam& seam() {
  static Seam s;
  return s;
}

bool seam_refuses() {
  Seam& s = seam();
  std::lock_guard lock(s.mutex);
  return s.refusing;
}

// With allowed 2, the first two calls lower the count to 1 and then 0 and return real handles. The
// third call sees 0, sets refusing and returns null, as does every call after it. Only the
// bookkeeping is under the lock; the real easy_init runs outside it.
CURL* seam_easy_init() {
  {
    Seam& s = seam();
    std::lock_guard lock(s.mutex);
    if (!s.refusing && s.allowed == 0) s.refusing = true;
    if (s.refusing) return nullptr;
    --s.allowed;
  }
  return loaded().functions.easy_init();
}
CURLM* seam_multi_init() { return seam_refuses() ? nullptr : loaded().functions.multi_init(); }
CURLU* seam_url() { return seam_refuses() ? nullptr : loaded().functions.url(); }

// Built once, on the first call made while a guard lives, from the loaded table.
const CurlFunctions& seamed() {
  static const CurlFunctions table = [] {
    CurlFunctions f = loaded().functions;
    if (!loaded().real) return f;  // already refusing everything
    f.easy_init = seam_easy_init;
    f.multi_init = seam_multi_init;
    f.url = seam_url;
    return f;
  }();
  return table;
}

}  // namespace

// Only the three constructors differ between the two tables, so handles made before or during a
// guard keep working with either table.
const CurlFunctions& curl_functions() {
  if (seam_active.load(std::memory_order_acquire)) return seamed();
  return loaded().functions;
}

bool curl_library_loaded() {
  // Refusal starts only once the allowance is spent, so a guard with handles left still reports
  // the library as loaded.
  if (seam_active.load(std::memory_order_acquire) && seam_refuses()) return false;
  return loaded().real;
}

// Resets the count and clears refusal under the lock before raising the flag, so the first call
// that sees the flag finds the new allowance.
CurlLoadFailureForTests::CurlLoadFailureForTests(unsigned allowed_handles) {
  Seam& s = seam();
  {
    std::lock_guard lock(s.mutex);
    s.allowed = allowed_handles;
    s.refusing = false;
  }
  seam_active.store(true, std::memory_order_release);
}

// Only lowers the flag; the count and refusal stay as they are until the next guard resets them.
CurlLoadFailureForTests::~CurlLoadFailureForTests() { seam_active.store(false, std::memory_order_release); }

}  // namespace torvane
