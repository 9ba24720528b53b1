#include "lib/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "lib/util.hpp"

namespace torvane {
namespace fs = std::filesystem;

std::string os_error_text(int errnum) {
  char buf[256];
  // GNU strerror_r: returns the text, which may or may not live in `buf`.
  const char* text = ::strerror_r(errnum, buf, sizeof buf);
  return text ? std::string(text) : std::string("Unknown error ") + std::to_string(errnum);
}

int write_flush_close(int fd, std::string_view bytes) {
  size_t off = 0;
  int failure = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    if (n == 0) {
      failure = EIO;
      break;
    }
    off += static_cast<size_t>(n);
  }
  if (!failure && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && !failure) failure = errno;
  return failure;
}

// Makes a completed rename durable; a failure here loses nothing already written.
void sync_parent_dir(const fs::path& path) {
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

namespace {

Error os_error(int e) { return err(os_error_text(e)); }

Status write_all(int fd, std::string_view bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    off += static_cast<size_t>(n);
  }
  return {};
}

// Writes a whole new file at `tmp`, flushed to disk. A default file gets
// 0666 less the umask from the kernel; a private one is set to 0600 whatever
// the umask. The file must not exist yet (a link of that name is not followed).
Status write_temp(const fs::path& tmp, std::string_view bytes, FileAccess access) {
  const bool owner_only = access == FileAccess::Private;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, owner_only ? 0600 : 0666);
  if (fd < 0) return os_error(errno);
  Status s = {};
  if (owner_only && ::fchmod(fd, 0600) != 0) s = os_error(errno);
  if (s.ok()) s = write_all(fd, bytes);
  if (s.ok() && ::fsync(fd) != 0) s = os_error(errno);
  if (::close(fd) != 0 && s.ok()) s = os_error(errno);
  if (!s.ok()) ::unlink(tmp.c_str());
  return s;
}

fs::path sibling(const fs::path& path, const std::string& suffix) {
  fs::path p = path;
  p += suffix;
  return p;
}

// Random bytes in the name of an atomic_write temporary (twice as many hex digits).
constexpr size_t kTempRandomBytes = 6;

// "<file>.<hex>.tmp", as atomic_write names its temporaries.
bool is_own_temporary(std::string_view name, std::string_view file) {
  const size_t digits = kTempRandomBytes * 2;
  if (name.size() != file.size() + 1 + digits + 4) return false;
  if (name.substr(0, file.size()) != file || name[file.size()] != '.') return false;
  if (name.substr(name.size() - 4) != ".tmp") return false;
  for (char c : name.substr(file.size() + 1, digits))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

namespace {

// Deeper than any tree the program writes: a planted tree deeper than this
// is left where it is rather than holding a descriptor per level.
constexpr int kMaxTreeDepth = 32;

// Empties the folder `name` of `parent` (opened without following a link)
// and removes it. False when something could not be removed.
bool remove_folder_at(int parent, const char* name, int depth) {
  if (depth > kMaxTreeDepth) return false;
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return false;
  }
  bool whole = true;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    struct stat sb;
    if (::fstatat(fd, e->d_name, &sb, AT_SYMLINK_NOFOLLOW) != 0) {
      whole = whole && errno == ENOENT;
      continue;
    }
    const bool removed = S_ISDIR(sb.st_mode) ? remove_folder_at(fd, e->d_name, depth + 1)
                                             : ::unlinkat(fd, e->d_name, 0) == 0 || errno == ENOENT;
    whole = whole && removed;
  }
  ::closedir(d);  // closes fd
  return whole && (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

}  // namespace

bool remove_tree_no_follow(const fs::path& path) {
  struct stat sb;
  if (::lstat(path.c_str(), &sb) != 0) return errno == ENOENT;
  if (!S_ISDIR(sb.st_mode)) return false;
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  const int parent = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return false;
  const bool removed = remove_folder_at(parent, path.filename().c_str(), 0);
  ::close(parent);
  return removed;
}

void remove_stale_temporaries(const fs::path& folder, const std::function<bool(std::string_view)>& is_own,
                              TemporaryKind kind) {
  const fs::path dir = folder.empty() ? fs::path(".") : folder;
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  DIR* d = ::fdopendir(dfd);
  if (!d) {
    ::close(dfd);
    return;
  }
  const time_t cutoff =
      ::time(nullptr) - static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(kStaleTemporaryAge).count());
  const bool folders = kind == TemporaryKind::Folder;
  while (const dirent* e = ::readdir(d)) {
    if (!is_own(e->d_name)) continue;
    struct stat sb;
    if (::fstatat(dfd, e->d_name, &sb, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if ((folders ? !S_ISDIR(sb.st_mode) : !S_ISREG(sb.st_mode)) || sb.st_mtime > cutoff) continue;
    if (folders)
      (void)remove_folder_at(dfd, e->d_name, 0);
    else
      ::unlinkat(dfd, e->d_name, 0);
  }
  ::closedir(d);  // closes dfd
}

namespace {

// Container nesting of `v` (a scalar is 0, [] is 1), counted only up to `limit + 1`.
int nesting_depth(const Json& v, int limit) {
  if (!v.is_structured()) return 0;
  if (limit < 0) return 1;
  int deepest = 0;
  for (const auto& item : v) {
    deepest = std::max(deepest, nesting_depth(item, limit - 1));
    if (deepest > limit - 1) break;
  }
  return 1 + deepest;
}

}  // namespace

Status check_json_readable(const Json& doc) {
  if (nesting_depth(doc, kMaxJsonDepth) > kMaxJsonDepth)
    return err("document trop imbrique (plus de " + std::to_string(kMaxJsonDepth) + " niveaux)");
  return {};
}

Status create_private_dir_all(const fs::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  fs::path current;
  for (const auto& part : dir) {
    current /= part;
    if (part == current.root_path() || part.empty()) continue;
    if (::mkdir(current.c_str(), 0700) == 0) {
      ::chmod(current.c_str(), 0700);  // whatever the umask
      continue;
    }
    int e = errno;
    if (e == EEXIST) {
      struct stat sb;
      if (::stat(current.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode)) continue;
      return os_error(ENOTDIR);
    }
    return os_error(e);
  }
  return {};
}

Status atomic_write(const fs::path& path, std::string_view bytes, FileAccess access) {
  // A unique temporary name so that two writers of the same file never share one.
  fs::path tmp = sibling(path, "." + random_hex(kTempRandomBytes) + ".tmp");
  TRY_VOID(write_temp(tmp, bytes, access));
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return os_error(e);
  }
  sync_parent_dir(path);
  const std::string file = path.filename().string();
  if (!file.empty())
    remove_stale_temporaries(path.parent_path(), [&file](std::string_view name) { return is_own_temporary(name, file); });
  return {};
}

Status write_new_private_file(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return os_error(errno);
  Status s = {};
  if (::fchmod(fd, 0600) != 0) s = os_error(errno);
  if (s.ok()) s = write_all(fd, bytes);
  if (s.ok() && ::fsync(fd) != 0) s = os_error(errno);
  if (::close(fd) != 0 && s.ok()) s = os_error(errno);
  if (!s.ok()) {
    ::unlink(path.c_str());  // never leave a half-written file behind
    return s;
  }
  sync_parent_dir(path);
  return {};
}

namespace {
// Only a regular file holds state: a FIFO would block the reader for ever, a
// device may never end.
Status expect_regular(const struct stat& sb) {
  if (S_ISREG(sb.st_mode)) return {};
  if (S_ISDIR(sb.st_mode)) return os_error(EISDIR);
  if (S_ISLNK(sb.st_mode)) return os_error(ELOOP);
  return err(kNotRegularFileCause);
}
}  // namespace

ReadableFile::~ReadableFile() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {
// What opening a file for reading found: the descriptor, or why there is none.
struct Opening {
  enum class Found { File, Missing, Link, NotRegular, Failed } found = Found::Failed;
  int fd = -1;
  int errnum = 0;
  struct stat sb {};
};

Opening::Found kind_of(const struct stat& sb) {
  if (S_ISREG(sb.st_mode)) return Opening::Found::File;
  if (S_ISLNK(sb.st_mode)) return Opening::Found::Link;
  return Opening::Found::NotRegular;
}

// The one open of every reader here: the entry is looked at before opening,
// so that no device or FIFO is even opened; the open itself does not wait
// (O_NONBLOCK) nor follow a final link when links are refused, in case the
// name was replaced in between; and the opened file is looked at again.
Opening open_without_blocking(const fs::path& path, bool follow) {
  Opening o;
  if ((follow ? ::stat(path.c_str(), &o.sb) : ::lstat(path.c_str(), &o.sb)) != 0) {
    o.errnum = errno;
    o.found = o.errnum == ENOENT ? Opening::Found::Missing : Opening::Found::Failed;
    return o;
  }
  if ((o.found = kind_of(o.sb)) != Opening::Found::File) return o;
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow ? 0 : O_NOFOLLOW);
  o.fd = ::open(path.c_str(), flags);
  if (o.fd < 0) {
    o.errnum = errno;
    o.found = o.errnum == ENOENT ? Opening::Found::Missing
              : o.errnum == ELOOP && !follow ? Opening::Found::Link
                                             : Opening::Found::Failed;
    return o;
  }
  if (::fstat(o.fd, &o.sb) != 0) {
    o.errnum = errno;
    o.found = Opening::Found::Failed;
  } else {
    o.found = kind_of(o.sb);
  }
  if (o.found != Opening::Found::File) {
    ::close(o.fd);
    o.fd = -1;
  }
  return o;
}
}  // namespace

Result<std::optional<ReadableFile>> open_regular_file(const fs::path& path, FinalLink links) {
  Opening o = open_without_blocking(path, links == FinalLink::Follow);
  switch (o.found) {
    case Opening::Found::File: {
      ReadableFile file(o.fd, o.sb.st_size > 0 ? static_cast<uint64_t>(o.sb.st_size) : 0);
      return std::optional<ReadableFile>(std::move(file));
    }
    case Opening::Found::Missing:
      return std::optional<ReadableFile>();
    case Opening::Found::Link:
      return os_error(ELOOP);
    case Opening::Found::NotRegular:
      return err(expect_regular(o.sb).error());
    case Opening::Found::Failed:
      break;
  }
  return os_error(o.errnum ? o.errnum : EIO);
}

std::string BoundedRead::cause() const {
  switch (fault) {
    case BoundedReadFault::None:
      return {};
    case BoundedReadFault::Missing:
      return os_error_text(errnum ? errnum : ENOENT);
    case BoundedReadFault::Link:
      return "lien symbolique refuse";
    case BoundedReadFault::NotRegular:
      return kNotRegularFileCause;
    case BoundedReadFault::TooLarge:
      return size_limit_cause(limit);
    case BoundedReadFault::Failed:
      break;
  }
  return os_error_text(errnum ? errnum : EIO);
}

BoundedRead read_bounded_no_follow(const fs::path& path, uint64_t limit) {
  BoundedRead out;
  out.limit = limit;
  auto fail = [&out](BoundedReadFault fault, int errnum = 0) {
    out.fault = fault;
    out.errnum = errnum;
    out.bytes.clear();
    out.bytes.shrink_to_fit();
    return std::move(out);
  };
  Opening o = open_without_blocking(path, false);
  switch (o.found) {
    case Opening::Found::File:
      break;
    case Opening::Found::Missing:
      return fail(BoundedReadFault::Missing, o.errnum);
    case Opening::Found::Link:
      return fail(BoundedReadFault::Link);
    case Opening::Found::NotRegular:
      return fail(BoundedReadFault::NotRegular);
    case Opening::Found::Failed:
      return fail(BoundedReadFault::Failed, o.errnum);
  }
  ReadableFile file(o.fd, o.sb.st_size > 0 ? static_cast<uint64_t>(o.sb.st_size) : 0);
  // A file whose size is over the limit is refused before anything is read.
  if (o.sb.st_size < 0 || file.size() > limit) return fail(BoundedReadFault::TooLarge);
  const size_t cap = static_cast<size_t>(std::min<uint64_t>(limit, SIZE_MAX - 1));
  Result<BoundedBytes> read = read_bounded(file, cap);
  const int read_errno = errno;  // set by the read that failed, if one did
  if (!read.ok()) return fail(BoundedReadFault::Failed, read_errno ? read_errno : EIO);
  if (read->over_limit) return fail(BoundedReadFault::TooLarge);
  out.bytes = std::move(read->bytes);
  return out;
}

Result<BoundedBytes> read_bounded(ReadableFile& file, size_t max_bytes) {
  BoundedBytes out;
  const size_t wanted = max_bytes == SIZE_MAX ? max_bytes : max_bytes + 1;
  // Read straight into the result (no copy of the bytes elsewhere: keys are
  // read this way), growing with what arrives.
  auto wipe = [&out] {
    std::fill(out.bytes.begin(), out.bytes.end(), '\0');
    out.bytes.clear();
  };
  size_t got = 0;
  while (got < wanted) {
    if (got == out.bytes.size())
      out.bytes.resize(std::min(wanted, std::max<size_t>(got * 2, std::min<size_t>(wanted, 65536))));
    ssize_t n = ::read(file.fd(), out.bytes.data() + got, out.bytes.size() - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      wipe();
      return os_error(e);
    }
    got += static_cast<size_t>(n);
  }
  out.bytes.resize(got);
  if (got > max_bytes) {
    wipe();
    out.bytes.shrink_to_fit();
    out.over_limit = true;
  }
  return out;
}

Result<std::optional<BoundedBytes>> read_file_bounded_if_exists(const fs::path& path, size_t max_bytes,
                                                                FinalLink links) {
  TRY(std::optional<ReadableFile> file, open_regular_file(path, links));
  if (!file) return std::optional<BoundedBytes>();
  TRY(BoundedBytes bytes, read_bounded(*file, max_bytes));
  return std::optional<BoundedBytes>(std::move(bytes));
}

std::string size_limit_cause(uint64_t limit) { return "fichier de plus de " + std::to_string(limit) + " octets"; }

Result<std::optional<std::string>> read_file_within(const fs::path& path, uint64_t limit, FinalLink links) {
  TRY(std::optional<ReadableFile> file, open_regular_file(path, links));
  if (!file) return std::optional<std::string>();
  if (file->size() > limit) return err(size_limit_cause(limit));
  const size_t cap = static_cast<size_t>(std::min<uint64_t>(limit, SIZE_MAX - 1));
  TRY(BoundedBytes read, read_bounded(*file, cap));
  if (read.over_limit) return err(size_limit_cause(limit));
  return std::optional<std::string>(std::move(read.bytes));
}

Result<std::optional<std::string>> read_file_if_exists(const fs::path& path) {
  TRY(std::optional<ReadableFile> file, open_regular_file(path));
  if (!file) return std::optional<std::string>();
  std::string out;
  // The claimed size only guides the first reservation, within reason.
  out.reserve(static_cast<size_t>(std::min<uint64_t>(file->size(), 1u << 20)));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(file->fd(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    out.append(buf, static_cast<size_t>(n));
  }
  return std::optional<std::string>(std::move(out));
}

Status write_json_state(const fs::path& path, const Json& doc, const JsonValidator& validate, FileAccess access) {
  TRY_VOID(check_json_readable(doc));
  const fs::path tmp = sibling(path, ".tmp");
  const fs::path bak = sibling(path, ".bak");
  // A temporary left by an interrupted write is replaced, never written into.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return os_error(errno);
  TRY_VOID(write_temp(tmp, write_json(doc), access));

  bool had_current = false;
  if (::rename(path.c_str(), bak.c_str()) == 0) {
    had_current = true;
  } else if (errno != ENOENT) {
    int e = errno;
    ::unlink(tmp.c_str());
    return os_error(e);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    if (had_current) ::rename(bak.c_str(), path.c_str());
    return os_error(e);
  }
  sync_parent_dir(path);

  // Read back what landed on disk and check it before dropping the backup.
  auto restore = [&](Error e) -> Status {
    if (had_current) {
      ::rename(bak.c_str(), path.c_str());
    } else {
      ::unlink(path.c_str());
    }
    sync_parent_dir(path);
    return e;
  };
  auto back = read_file_if_exists(path);
  if (!back.ok()) return restore(std::move(back).take_error());
  if (!back->has_value()) return restore(os_error(ENOENT));
  auto parsed = parse_json(**back);
  if (!parsed.ok()) return restore(std::move(parsed).take_error());
  if (validate) {
    Status v = validate(*parsed);
    if (!v.ok()) return restore(std::move(v).take_error());
  }
  if (had_current) ::unlink(bak.c_str());
  return {};
}

Result<std::optional<Json>> read_json_state(const fs::path& path) {
  TRY(auto bytes, read_file_if_exists(path));
  if (!bytes) {
    // An interrupted write may have left only the backup: put it back.
    const fs::path bak = sibling(path, ".bak");
    if (::rename(bak.c_str(), path.c_str()) != 0) {
      if (errno == ENOENT) return std::optional<Json>();
      return os_error(errno);
    }
    sync_parent_dir(path);
    TRY(auto restored, read_file_if_exists(path));
    if (!restored) return std::optional<Json>();
    bytes = std::move(restored);
  }
  TRY(Json doc, parse_json(*bytes));
  return std::optional<Json>(std::move(doc));
}

}  // namespace torvane
