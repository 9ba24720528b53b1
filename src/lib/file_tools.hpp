#pragma once
// Whole-file digests (at once or as the bytes pass), a rename that never
// replaces and a file's identity, for commands that check large files,
// publish a finished file under a name nobody holds, or keep what a read of a
// file learned. (The bounded reader of files somebody else wrote lives with
// the other readers in lib/files.hpp.)
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/files.hpp"
#include "lib/result.hpp"

namespace torvane {

// A SHA-256 fed piece by piece, for bytes hashed as they pass (a download
// written and digested in one pass) rather than read back afterwards.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(Sha256Stream&&) noexcept;
  Sha256Stream& operator=(Sha256Stream&&) noexcept;

  // False once the digest could not be set up or updated.
  bool ok() const { return ok_; }
  void update(std::string_view bytes);
  // Feeds the first `length` bytes of the open file `fd`, read from offset 0
  // in 1 MiB blocks (the file offset is left alone). Error: the OS
  // description, or "fin de fichier prematuree" when the file is shorter.
  Status update_from_file(int fd, uint64_t length);
  // The digest as 64 lower-case hex digits; the stream is spent afterwards.
  Result<std::string> finish();

 private:
  struct Context;
  std::unique_ptr<Context> ctx_;
  bool ok_ = true;
};

// SHA-256 of the whole file as 64 lower-case hex digits, read in 1 MiB
// blocks. A symbolic link at the final component is refused (ELOOP), so the
// bytes hashed are those of the entry the caller inspected; only a regular
// file is read, opened without waiting (open_regular_file), so a FIFO put in
// its place since is refused at once. Error: the OS description, or
// kNotRegularFileCause.
Result<std::string> sha256_file(const std::filesystem::path& path);

// Rename `from` to `to` only when nothing holds `to` (renameat2 with
// RENAME_NOREPLACE; on a file system that refuses the flag, link then
// unlink, or for a folder a plain rename, which may take the place of an
// empty folder only). 0 on success, otherwise the errno: EEXIST when the name
// is taken (a folder's plain rename may say ENOTEMPTY or ENOTDIR instead).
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

}  // namespace torvane
