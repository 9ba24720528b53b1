#pragma once
// A fake of the local Ollama runtime's HTTP API for tests, on the in-process
// fake HTTP server: "/api/show" (model metadata), "/api/chat" (one answer,
// non-streamed when "stream" is false, newline-delimited JSON otherwise, as
// the runtime does), "/api/ps" (loaded models) and "/api/tags" (installed
// models), with the runtime's member
// names and error bodies. A model becomes loaded when it answers a chat.
// Any route can be tweaked (delays, lying lengths, abrupt closes, ...) or
// replaced by a scripted response (404, non-JSON, oversized bodies,
// redirects).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kit/fake_http_server.hpp"
#include "lib/json.hpp"

namespace torvane::testkit {

class FakePath;

struct FakeOllamaModel {
  std::string name;  // "llama3.2:3b"
  // What "/api/show" reports.
  std::string format = "gguf";
  std::string family = "llama";                // details.family
  std::optional<std::string> architecture;     // model_info["general.architecture"]; family when absent
  std::vector<std::string> capabilities = {"completion"};
  std::optional<std::string> remote_host;      // a cloud model names its host
  std::optional<std::string> remote_model;
  // What "/api/chat" answers.
  std::string content = "La VRAM garde le modele entier pres du GPU.";
  std::string thinking;                        // sent as message.thinking when not empty
  bool done = true;
  std::string done_reason = "stop";
  uint64_t total_duration_ns = 2600000000;
  uint64_t load_duration_ns = 150000000;
  uint64_t prompt_eval_count = 20;
  uint64_t prompt_eval_duration_ns = 400000000;
  uint64_t eval_count = 42;
  uint64_t eval_duration_ns = 2000000000;
  // How "/api/tags" lists it: "name" and "model", or only one of them.
  enum class TagsEntry { NameAndModel, NameOnly, ModelOnly };
  TagsEntry tags_entry = TagsEntry::NameAndModel;
  // What "/api/ps" reports once loaded.
  bool loaded = false;
  uint64_t size = 3338801152;
  uint64_t size_vram = 3338801152;
};

class FakeOllama {
 public:
  using Tweak = std::function<void(FakeResponse&)>;

  FakeOllama();                        // OS-chosen port
  explicit FakeOllama(uint16_t port);  // a fixed port (the runtime's 11434)
  // Stops the server first: its thread reads the members below.
  ~FakeOllama();
  FakeOllama(const FakeOllama&) = delete;
  FakeOllama& operator=(const FakeOllama&) = delete;

  std::string base_url() const { return server_.url(); }
  FakeHttpServer& server() { return server_; }

  void add_model(FakeOllamaModel model);
  // Edit a known model in place (e.g. mark it loaded).
  void update_model(const std::string& name, const std::function<void(FakeOllamaModel&)>& edit);

  // One model store with the fake CLI (tests/fakes/ollama_cli, whose
  // FAKE_OLLAMA_MODELS_FILE is `models_file`), as the real runtime's command
  // line and API share one: a known model answers (show, chat, tags, ps)
  // only while that file lists it, so a model the CLI pulls appears in the
  // API once pulled, and one it removes is gone.
  void share_store_with_cli(std::filesystem::path models_file);

  // Applied to every generated answer of that path (e.g. a delay).
  void tweak(const std::string& path, Tweak tweak);
  // A fixed answer for that path instead of the generated one.
  void script(const std::string& path, FakeResponse response);
  // Back to the generated answers, no tweaks.
  void reset(const std::string& path);

  std::vector<FakeRequest> requests_to(const std::string& path) const { return server_.requests_to(path); }
  // The JSON bodies received on that path, parsed (null for a body that is not JSON).
  std::vector<Json> bodies_to(const std::string& path) const;

  // The generated answers, for tests that build bodies around them.
  Json show_answer(const FakeOllamaModel& m) const;
  Json chat_answer(const FakeOllamaModel& m) const;
  Json ps_answer() const;
  Json tags_answer() const;

 private:
  void install_routes();
  FakeResponse respond(const std::string& path, const FakeRequest& request);
  FakeResponse generate(const std::string& path, const FakeRequest& request);

  FakeHttpServer server_;
  mutable std::mutex mutex_;
  // A known model the shared store does not list (the mutex held).
  bool outside_store(const std::string& name) const;

  std::vector<FakeOllamaModel> models_;
  std::optional<std::filesystem::path> store_;
  std::map<std::string, Tweak> tweaks_;
  std::map<std::string, FakeResponse> scripted_;
};

// A JSON answer of the runtime.
FakeResponse ollama_json_response(int status, const Json& body);

// "http://127.0.0.1:<port>" where nothing listens (a port the OS handed out,
// then released): the runtime not running.
std::string unused_base_url();

// Puts the fake `ollama` command line (tests/fakes/ollama_http/ollama) on the
// fake PATH; FAKE_OLLAMA_MODELS then names the listed models.
void add_fake_ollama_cli(FakePath& path);

}  // namespace torvane::testkit
