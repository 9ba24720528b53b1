#include "kit/profile_home.hpp"

#include "kit/files.hpp"

#include <stdlib.h>

#include <fstream>

namespace torvane::testkit {

namespace fs = std::filesystem;

ProfileHome::ProfileHome(bool with_system_tools) {
  fs::create_directories(tmp_.path() / "home");
  fs::create_directories(bin());
  const std::string path = bin().string() + (with_system_tools ? ":/usr/bin:/bin" : "");
  write_text(tmp_.path() / "home" / ".profile", "PATH='" + path + "'\nexport PATH\n");
  // HOME is saved only when set, so the destructor either restores or unsets it.
  if (const char* h = std::getenv("HOME")) saved_ = h;
  ::setenv("HOME", (tmp_.path() / "home").c_str(), 1);
}

ProfileHome::~ProfileHome() {
  if (saved_) ::setenv("HOME", saved_->c_str(), 1);
  else ::unsetenv("HOME");
}

void ProfileHome::bwrap(const std::string& body) const {
  const fs::path p = bin() / "bwrap";
  write_text(p, "#!/bin/sh\nif [ \"${1:-}\" = \"--version\" ]; then echo 'bubblewrap 0.0-stand-in'; echo second; exit 0; fi\n" +
                    body);
  fs::permissions(p, fs::perms(0755));
}

}  // namespace torvane::testkit
