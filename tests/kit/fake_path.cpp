/*
 * Builds a temporary directory of scripts and puts it first on PATH, saving the old value so the
 * destructor can restore it. Each script is written under a .partial name and then renamed into
 * place. A program looked up on PATH therefore finds either no script or a complete one with its
 * final mode.
 */
#include "kit/fake_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace torvane::testkit {

namespace {

void write_file(const std::filesystem::path& path, const std::string& bytes, mode_t mode) {
  // Close-on-exec so a child forked meanwhile by another thread does not keep
  // the script open for writing (its exec would then fail with ETXTBSY).
  std::string tmp = path.string() + ".partial";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + tmp);
  size_t done = 0;
  // write may store fewer bytes than asked, so the loop resumes from the offset it reached, and a
  // signal (EINTR) only retries the call.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      throw std::system_error(e, std::generic_category(), "write " + tmp);
    }
    done += static_cast<size_t>(n);
  }
  ::fchmod(fd, mode);
  ::close(fd);
  std::filesystem::rename(tmp, path);
}

}  // namespace

FakePath::FakePath(bool exclusive) {
  std::string pattern = (std::filesystem::temp_directory_path() / "torvane-fakepath-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern becomes the directory it created.
  if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  root_ = pattern;
  dir_ = root_ / "bin";
  std::filesystem::create_directories(dir_);
  std::filesystem::create_directories(scratch());
  if (const char* old = ::getenv("PATH")) saved_path_ = old;
  std::string path = dir_.string();
  // An empty saved PATH adds no ':', because an empty PATH entry would mean the current directory.
  if (!exclusive && saved_path_ && !saved_path_->empty()) path += ":" + *saved_path_;
  ::setenv("PATH", path.c_str(), 1);
}

FakePath::~FakePath() {
  // When there was no PATH at construction, the destructor unsets it rather than leaving it empty.
  if (saved_path_)
    ::setenv("PATH", saved_path_->c_str(), 1);
  else
    ::unsetenv("PATH");
  std::error_code ec;
  // Uses the error_code form so that a failed removal cannot throw out of the destructor.
  std::filesystem::remove_all(root_, ec);
}

std::filesystem::path FakePath::add(const std::string& name, const std::string& body) {
  auto path = dir_ / name;
  // A body that already starts with a shebang keeps it; any other body gets /bin/sh.
  std::string text = body.rfind("#!", 0) == 0 ? body : "#!/bin/sh\n" + body;
  write_file(path, text, 0755);
  return path;
}

std::filesystem::path FakePath::add_unexecutable(const std::string& name, const std::string& body) {
  auto path = dir_ / name;
  write_file(path, body, 0644);
  return path;
}

}  // namespace torvane::testkit
