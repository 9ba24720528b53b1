#pragma once
// Whole files for tests, byte for byte as they are on disk.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace torvane::testkit {

// The file's bytes; empty when it cannot be opened.
inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces the file with `text`, creating its folder first.
inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// A folder that rename and unlink cannot remove, because it is not empty.
inline void make_blocking_dir(const std::filesystem::path& p) {
  std::filesystem::create_directories(p / "inside");
  write_text(p / "inside" / "file", "x");
}

// Ages an entry (a link itself, never what it points to) as if it had last
// been changed `age` ago, like the leftover of a write interrupted then.
// False when the system refuses.
inline bool age_entry(const std::filesystem::path& p, std::chrono::seconds age) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - age.count();
  times[0].tv_nsec = times[1].tv_nsec = 0;
  return ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace torvane::testkit
