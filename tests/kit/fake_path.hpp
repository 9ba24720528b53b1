#pragma once
// Fake executables first on PATH for the life of the object: a temporary
// directory of small scripts that stand in for tools the machine lacks
// (ollama, xdg-open, agent CLIs). PATH is restored and the directory removed
// at destruction. PATH is process-wide: keep one FakePath per test and create
// it before starting threads that spawn programs.
#include <filesystem>
#include <optional>
#include <string>

namespace torvane::testkit {

class FakePath {
 public:
  // `exclusive`: PATH holds only the fake directory (to test a missing tool).
  explicit FakePath(bool exclusive = false);
  ~FakePath();
  FakePath(const FakePath&) = delete;
  FakePath& operator=(const FakePath&) = delete;

  // Write an executable script `name` (mode 0755). A body not starting with
  // "#!" is run by /bin/sh. Returns its path.
  std::filesystem::path add(const std::string& name, const std::string& body);
  // A non-executable file of that name (to test a tool that cannot start).
  std::filesystem::path add_unexecutable(const std::string& name, const std::string& body = "");

  const std::filesystem::path& dir() const { return dir_; }
  // A scratch directory beside the scripts, e.g. for their recordings.
  std::filesystem::path scratch() const { return dir_.parent_path() / "scratch"; }

 private:
  std::filesystem::path root_;
  std::filesystem::path dir_;
  std::optional<std::string> saved_path_;
};

}  // namespace torvane::testkit
