#pragma once
// A HOME whose .profile sets PATH to a folder of stand-ins, alone (so no
// bwrap is found) or followed by the usual tools, for the life of the object.
// Sandbox scripts run as login shells (`sh -lc`), which reset PATH from the
// profile: this is how a test chooses what they find. HOME is process-wide:
// one per test, created before threads that spawn programs.
#include <filesystem>
#include <optional>
#include <string>

#include "kit/fake_app.hpp"

namespace torvane::testkit {

class ProfileHome {
 public:
  explicit ProfileHome(bool with_system_tools);
  ~ProfileHome();
  ProfileHome(const ProfileHome&) = delete;
  ProfileHome& operator=(const ProfileHome&) = delete;

  std::filesystem::path bin() const { return tmp_.path() / "bin"; }
  // A stand-in bwrap: `--version` prints two lines, anything else runs `body`.
  void bwrap(const std::string& body) const;

 private:
  TempDir tmp_;
  std::optional<std::string> saved_;
};

}  // namespace torvane::testkit
