#pragma once
// The fake runtime that real-window tests put on the local runtime's own
// port (11434, hence their port lock) and, when asked, the fake runtime CLI
// first on PATH listing the same models, both for the test's lifetime.
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/fake_ollama.hpp"
#include "kit/fake_path.hpp"

namespace torvane::e2e {

using testkit::FakeOllama;
using testkit::FakeOllamaModel;

// A small model held whole in VRAM: what the tests' runtime reports.
inline testkit::FakeOllamaModel vram_model(std::string name) {
  testkit::FakeOllamaModel model;
  model.name = std::move(name);
  model.size = 523000000;
  model.size_vram = 523000000;
  return model;
}

class LocalRuntime {
 public:
  LocalRuntime(const std::vector<testkit::FakeOllamaModel>& models, bool with_cli) {
    try {
      runtime_ = std::make_unique<testkit::FakeOllama>(11434);
    } catch (const std::exception& e) {
      error_ = std::string("port 11434 is taken (another runtime or test holds it): ") + e.what();
      return;
    }
    std::string names;
    for (const auto& model : models) {
      runtime_->add_model(model);
      names += (names.empty() ? "" : " ") + model.name;
    }
    if (with_cli) {
      path_.emplace();
      testkit::add_fake_ollama_cli(*path_);
      ::setenv("FAKE_OLLAMA_MODELS", names.c_str(), 1);
    }
  }
  ~LocalRuntime() {
    if (path_) ::unsetenv("FAKE_OLLAMA_MODELS");
  }
  LocalRuntime(const LocalRuntime&) = delete;
  LocalRuntime& operator=(const LocalRuntime&) = delete;

  // Empty when the runtime listens; else why it could not.
  const std::string& error() const { return error_; }
  testkit::FakeOllama* operator->() { return runtime_.get(); }

 private:
  std::unique_ptr<testkit::FakeOllama> runtime_;
  std::optional<testkit::FakePath> path_;
  std::string error_;
};

}  // namespace torvane::e2e
