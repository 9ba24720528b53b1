/*
 * Puts a fake codex executable first on PATH through FakePath. For the object's lifetime it also
 * points CODEX_HOME at a scratch folder that holds a candidate subfolder, and on destruction
 * restores the previous value or unsets it. Tests write the scenario and candidate files there and
 * read back files recorded in that home.
 */
#pragma once
// The fake Codex CLI (tests/fakes/codex/codex) first on PATH, with its own
// CODEX_HOME where a test writes the scenario and reads what Codex received.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "kit/fake_path.hpp"
#include "kit/files.hpp"

namespace torvane::testkit {

class FakeCodex {
 public:
  FakeCodex() {
    path_.add("codex", read_text(std::filesystem::path(TORVANE_FAKES_DIR) / "codex/codex"));
    home_ = path_.scratch() / "codex-home";
    std::filesystem::create_directories(home_ / "candidate");
    const char* old = ::getenv("CODEX_HOME");
    // The optional tells "unset" apart from "set to an empty string", so the destructor can
    // restore exactly the earlier state.
    if (old) saved_ = old;
    ::setenv("CODEX_HOME", home_.c_str(), 1);
  }
  ~FakeCodex() {
    if (saved_) ::setenv("CODEX_HOME", saved_->c_str(), 1);
    else ::unsetenv("CODEX_HOME");
  }
  void scenario(const std::string& line) { write(home_ / "scenario", line + "\n"); }
  void candidate_file(const std::string& name, const std::string& bytes) { write(home_ / "candidate" / name, bytes); }
  std::string recorded(const std::string& name) const { return read_text(home_ / name); }
  const std::filesystem::path& home() const { return home_; }

 private:
  // trunc replaces any earlier content; write errors are not checked.
  static void write(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  FakePath path_;
  std::filesystem::path home_;
  std::optional<std::string> saved_;
};

}  // namespace torvane::testkit
