#pragma once
// The fake `ollama` command line first on PATH, its scenario switches and its
// run log, plus small helpers over captured progress events.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "kit/fake_app.hpp"
#include "kit/fake_opener.hpp"
#include "kit/fake_path.hpp"
#include "kit/files.hpp"
#include "lib/json.hpp"

namespace torvane::testkit {

class FakeOllamaCli {
 public:
  // `installed`: put the fake on PATH; otherwise PATH holds only an empty
  // directory (no ollama, no kill) when `exclusive` is set.
  explicit FakeOllamaCli(bool installed = true, bool exclusive = false) : path_(exclusive) {
    clear_env();
    if (installed) path_.add("ollama", read_text(std::filesystem::path(TORVANE_FAKES_DIR) / "ollama_cli/ollama"));
    log_ = path_.scratch() / "ollama.log";
    ::setenv("FAKE_OLLAMA_LOG", log_.c_str(), 1);
    ::setenv("FAKE_OLLAMA_STATE_DIR", path_.scratch().c_str(), 1);
  }
  ~FakeOllamaCli() { clear_env(); }

  FakePath& path() { return path_; }
  void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

  // Every run of the fake: pid, then its arguments.
  std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(read_text(log_));
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> fields;
      size_t start = 0;
      for (;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
      }
      out.push_back(std::move(fields));
    }
    return out;
  }

 private:
  static void clear_env() {
    for (const char* name : {"FAKE_OLLAMA_PULL", "FAKE_OLLAMA_DELAY", "FAKE_OLLAMA_PULL_STREAM", "FAKE_OLLAMA_PULL_EXIT",
                             "FAKE_OLLAMA_LINES", "FAKE_OLLAMA_RM", "FAKE_OLLAMA_VERSION", "FAKE_OLLAMA_LIST",
                             "FAKE_OLLAMA_LIST_OUTPUT", "FAKE_OLLAMA_LOG", "FAKE_OLLAMA_STATE_DIR", "FAKE_OLLAMA_MODELS_FILE"})
      ::unsetenv(name);
  }

  FakePath path_;
  std::filesystem::path log_;
};

// (stream, message, done, success) of one progress event.
using Progress = std::tuple<std::string, std::string, bool, bool>;

inline Progress progress_of(const Json& e) {
  return {e.at("stream").get<std::string>(), e.at("message").get<std::string>(), e.at("done").get<bool>(),
          e.at("success").get<bool>()};
}

inline std::vector<Json> install_events(const FakeApp& app) { return app.events_named("ollama-install-progress"); }

// The pulls the app has registered as cancellable: a cancel finds a pull only
// once its child is registered, which is after the pull's first event.
inline size_t registry_size(FakeApp& app) {
  auto& installs = app.states().active_installs;
  std::lock_guard<std::mutex> lock(installs.mutex);
  return installs.pids.size();
}

inline bool registered(FakeApp& app, const std::string& key) {
  auto& installs = app.states().active_installs;
  std::lock_guard<std::mutex> lock(installs.mutex);
  return installs.pids.count(key) > 0;
}

inline std::vector<Progress> progress_list(const FakeApp& app) {
  std::vector<Progress> out;
  for (const auto& e : install_events(app)) out.push_back(progress_of(e));
  return out;
}


// True when no process with this id exists any more (not even a zombie).
inline bool process_gone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace torvane::testkit
