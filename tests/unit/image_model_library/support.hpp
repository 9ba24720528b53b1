#pragma once
// Shared fixtures of the image model library tests: environment variables
// set for one test, a ComfyUI Desktop configuration pointing at a temporary
// base folder, small generated catalogue entries, an injectable mount table
// and the model hub's HTTPS fake.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "image_model_library/catalog.hpp"
#include "image_model_library/download_client.hpp"
#include "image_model_library/install_plan.hpp"
#include "kit/fake_app.hpp"
#include "kit/fake_website.hpp"
#include "lib/util.hpp"
#include "kit/files.hpp"

namespace torvane::image_model_library::test {

namespace fs = std::filesystem;
using testkit::read_text;

// Sets (or unsets, with nullopt) environment variables, restoring them at
// destruction.
class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
  }
  void set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

inline void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// A sparse file of `size` bytes (never hashed by the tests that use it).
inline void sparse_file(const fs::path& path, uint64_t size) {
  fs::create_directories(path.parent_path());
  { std::ofstream(path, std::ios::binary | std::ios::trunc); }
  fs::resize_file(path, size);
}

// A temporary XDG_CONFIG_HOME whose ComfyUI/config.json names `base` (under
// the same temporary root) as basePath.
class ComfyConfig {
 public:
  ComfyConfig() : base_(dir_.path() / "ComfyUI-base") {
    env_.set("XDG_CONFIG_HOME", (dir_.path() / "config").string());
    set_config("{\"basePath\":" + Json(base_.string()).dump() + "}");
  }
  void set_config(const std::string& text) { write_file(config_file(), text); }
  fs::path config_file() const { return dir_.path() / "config" / "ComfyUI" / "config.json"; }
  const fs::path& base() const { return base_; }
  fs::path models_root() const { return base_ / "models"; }
  fs::path checkpoints() const { return models_root() / "checkpoints"; }
  const fs::path& root() const { return dir_.path(); }
  EnvGuard& env() { return env_; }

 private:
  testkit::TempDir dir_{"torvane-imglib"};
  fs::path base_;
  EnvGuard env_;
};

// Volumes: a fixed mount table with fixed free space.
inline VolumeProbes fixed_volumes(std::vector<std::pair<std::string, uint64_t>> table) {
  VolumeProbes p;
  p.mount_points = [table]() -> std::optional<std::vector<std::string>> {
    std::vector<std::string> out;
    for (const auto& [m, _] : table) out.push_back(m);
    return out;
  };
  p.available_bytes = [table](const std::string& mount) -> std::optional<uint64_t> {
    std::optional<uint64_t> found;
    for (const auto& [m, bytes] : table)
      if (m == mount) found = bytes;
    return found;
  };
  return p;
}
inline VolumeProbes plenty_of_space() { return fixed_volumes({{"/", uint64_t{1} << 50}}); }

inline constexpr const char* kTestRevision = "0123456789abcdef0123456789abcdef01234567";

// A small catalogue entry whose pinned file is `body`.
inline PinnedCatalogEntry small_entry(const std::string& body, const std::string& filename = "tiny-model.safetensors") {
  PinnedCatalogEntry e;
  e.id = "tiny_model";
  e.label = "Petit modèle de test";
  e.family = "test";
  e.filename = filename;
  e.sha256 = sha256_hex(body);
  e.license_id = "test-license";
  e.publisher = "Test Org";
  e.repository = "Test-Org/tiny-model";
  e.revision = kTestRevision;
  e.source_page = std::string(hub::kOrigin) + "/" + e.repository;
  e.download_url = pinned_download_url(e.repository, e.revision, e.filename);
  e.size_bytes = body.size();
  return e;
}
// The path the pinned address of small_entry asks for.
inline std::string pinned_path(const PinnedCatalogEntry& e) {
  return "/" + e.repository + "/resolve/" + e.revision + "/" + e.filename;
}

// The model hub over TLS: a certificate for the hub's names signed by a
// test authority; the client reaches it through connect-to entries.
class FakeHub {
 public:
  FakeHub() : site_(std::vector<std::string>{"huggingface.co", "cdn-lfs.hf.co", "cas-bridge.xethub.hf.co"}) {}
  testkit::FakeWebsite& site() { return site_; }
  DownloadClientSettings client() const {
    DownloadClientSettings s;
    s.ca_file = site_.ca_file();
    s.connect_to = {"::127.0.0.1:" + std::to_string(site_.tls_port())};
    s.connect_timeout = std::chrono::milliseconds(20000);
    return s;
  }

 private:
  testkit::FakeWebsite site_;
};

// Waits for `condition`, polling; false after `limit` (a generous bound on a
// failure, never a measure).
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

}  // namespace torvane::image_model_library::test
