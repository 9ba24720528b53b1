#pragma once
// Whole-file digests, a rename that never replaces, and the bounded reader of
// files somebody else wrote, for commands that check large files, publish a
// finished file under a name nobody holds, or read back what an agent left.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "lib/result.hpp"

namespace torvane {

// SHA-256 of the whole file as 64 lower-case hex digits, read in 1 MiB
// blocks. A symbolic link at the final component is refused (ELOOP), so the
// bytes hashed are those of the entry the caller inspected. Error: the OS
// description.
Result<std::string> sha256_file(const std::filesystem::path& path);

// Rename `from` to `to` only when nothing holds `to` (renameat2 with
// RENAME_NOREPLACE; on a file system that refuses the flag, link then
// unlink). 0 on success, otherwise the errno: EEXIST when the name is taken.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// A file as a process last saw it (device, inode, size, modification and
// change times): a cache of what a read learned stays good only while all of
// these are unchanged.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity file_identity(const struct stat& sb);
// The identity of the entry at `path` (links followed); nothing when stat fails.
std::optional<FileIdentity> file_identity_at(const std::filesystem::path& path);

// What a bounded read found in place of a readable file.
enum class BoundedReadFault {
  None,
  Missing,     // nothing of that name
  Link,        // a symbolic link at the final component (never followed)
  NotRegular,  // a folder, a FIFO, a device, a socket
  TooLarge,    // more than the limit, by its size or by what was read
  Failed,      // the system refused: see `errnum`
};

struct BoundedRead {
  BoundedReadFault fault = BoundedReadFault::None;
  int errnum = 0;       // for Missing and Failed
  uint64_t limit = 0;   // the limit the read was made with
  std::string bytes;    // the whole file, when `fault` is None

  bool ok() const { return fault == BoundedReadFault::None; }
  // A French cause for the caller's sentence: the system's description, or
  // one that names the link, the kind of entry or the size limit.
  std::string cause() const;
};

// Read a file that a worker, an agent, a candidate or a browser wrote, which
// may be anything: only a regular file reached without following a link at
// its final component, opened without blocking, and never more than `limit`
// bytes reserved or kept. A file whose size is over the limit is refused
// before anything is read; one that grows past it while being read, as soon
// as it does.
BoundedRead read_bounded_no_follow(const std::filesystem::path& path, uint64_t limit);

}  // namespace torvane
