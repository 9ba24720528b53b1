#pragma once
// Files under the application data directory: nothing half-written, private
// files owner-only.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace torvane {

// Create a directory tree with owner-only permissions (0700) for the parts it creates.
Status create_private_dir_all(const std::filesystem::path& dir);

// Who may read a file once written.
enum class FileAccess {
  Default,  // as any new file of the process: 0666 minus the umask
  Private,  // owner-only (0600), whatever the umask: credentials, keys
};

// A document the strict reader would refuse to read back (nesting deeper than
// kMaxJsonDepth) is refused before anything is written, so that a state file
// can always be read again. Error: a French cause for the caller's sentence.
Status check_json_readable(const Json& doc);

// Temporaries of atomic_write that are at least this old belong to a write
// that was interrupted (a write takes far less): the next successful write of
// the same file removes them.
inline constexpr std::chrono::minutes kStaleTemporaryAge{10};

// What a writer's temporaries are: files written then renamed, or folders
// filled then renamed.
enum class TemporaryKind { File, Folder };

// Removes from `folder` the program's own temporaries left by interrupted
// writes: entries whose name `is_own` recognises, that are of `kind` as lstat
// sees them (a link is neither followed nor removed) and were last changed
// kStaleTemporaryAge ago or more. A fresher one may belong to a write running
// right now and stays. A folder goes with everything in it
// (remove_tree_no_follow). Best effort: failures are ignored.
void remove_stale_temporaries(const std::filesystem::path& folder,
                              const std::function<bool(std::string_view)>& is_own,
                              TemporaryKind kind = TemporaryKind::File);

// Removes the folder `path` and everything in it, never following a link: a
// link met inside is removed itself, what it points to stays; a link at
// `path` itself is not a folder and is left alone. True when nothing remains
// at `path`.
bool remove_tree_no_follow(const std::filesystem::path& path);

// Write `bytes` to `path` atomically: a new temporary file beside it
// ("<file>.<12 hex digits>.tmp", mode by `access`), flushed, renamed over.
// After the rename, that file's own temporaries older than
// kStaleTemporaryAge are removed. Errors are the OS description (strerror),
// without any French prefix; callers add theirs.
Status atomic_write(const std::filesystem::path& path, std::string_view bytes, FileAccess access);
inline Status atomic_write(const std::filesystem::path& path, std::string_view bytes, bool private_file) {
  return atomic_write(path, bytes, private_file ? FileAccess::Private : FileAccess::Default);
}

// Create a new file (fails if it exists), write it whole, flush, mode 0600.
Status write_new_private_file(const std::filesystem::path& path, std::string_view bytes);

// ---- reading state files ----
// Every reader of a file the program keeps (state, credentials, keys) opens
// it through open_regular_file: a FIFO planted in its place would block the
// reader for ever, and a device (/dev/zero behind a link) never ends.

enum class FinalLink {
  Follow,  // a link at the last component is followed (to a regular file only)
  Refuse,  // a link at the last component is an error (ELOOP), never followed
};

// The cause given for a FIFO, a device or a socket where a file is expected.
inline constexpr const char* kNotRegularFileCause = "pas un fichier ordinaire";

struct BoundedRead;

// A file opened for reading by open_regular_file; closed with it.
class ReadableFile {
 public:
  ReadableFile(ReadableFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }
  ReadableFile& operator=(ReadableFile&&) = delete;
  ReadableFile(const ReadableFile&) = delete;
  ~ReadableFile();
  int fd() const { return fd_; }
  // The size the file had when it was opened.
  uint64_t size() const { return size_; }

 private:
  friend Result<std::optional<ReadableFile>> open_regular_file(const std::filesystem::path&, FinalLink);
  friend BoundedRead read_bounded_no_follow(const std::filesystem::path&, uint64_t);
  ReadableFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  uint64_t size_;
};

// Opens `path` for reading only when it names a regular file, never blocking:
// the kind is looked at before the open (a FIFO, device, socket or folder is
// never even opened), the open itself does not wait (O_NONBLOCK), and the
// opened file is looked at again. Nothing when no entry has that name (with
// FinalLink::Follow, a dangling link too). Error: the OS description, or "pas
// un fichier ordinaire" for a FIFO, a device or a socket.
Result<std::optional<ReadableFile>> open_regular_file(const std::filesystem::path& path,
                                                      FinalLink links = FinalLink::Follow);

// At most `max_bytes` of an opened file; one byte more is read to tell that
// the file is longer (`over_limit`, and then `bytes` is empty). Memory is
// reserved by what arrives, never by the size the file claims.
struct BoundedBytes {
  std::string bytes;
  bool over_limit = false;
};
Result<BoundedBytes> read_bounded(ReadableFile& file, size_t max_bytes);

// open_regular_file, then read_bounded.
Result<std::optional<BoundedBytes>> read_file_bounded_if_exists(const std::filesystem::path& path, size_t max_bytes,
                                                                FinalLink links = FinalLink::Follow);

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
// its final component, opened without blocking (open_regular_file's own
// open), and never more than `limit`
// bytes reserved or kept. A file whose size is over the limit is refused
// before anything is read; one that grows past it while being read, as soon
// as it does.
BoundedRead read_bounded_no_follow(const std::filesystem::path& path, uint64_t limit);

// The cause a bounded reader gives for a file over its limit, and a writer
// for a document its reader would refuse: "fichier de plus de N octets".
std::string size_limit_cause(uint64_t limit);

// Read a whole file the program keeps (state, credentials, settings) of at
// most `limit` bytes: a regular file only (a link is followed unless `links`
// refuses it), opened without blocking (open_regular_file). A file whose
// size is over the limit is refused before anything is read; one that grows
// past it while being read, as soon as it does; memory follows what arrives,
// never the size the file claims. Nothing when no entry has that name.
// Error: the OS description, "pas un fichier ordinaire", or
// size_limit_cause(limit).
Result<std::optional<std::string>> read_file_within(const std::filesystem::path& path, uint64_t limit,
                                                    FinalLink links = FinalLink::Follow);

// Read a whole regular file (a link is followed); nothing when it does not
// exist. Anything else of that name (a directory, a FIFO, a device) is an
// error, and opening never blocks (open_regular_file). No size limit.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

// Atomic JSON state file: `doc` checked with check_json_readable, temp
// "<name>.tmp" beside it (a leftover one replaced), owner-only unless
// `access` says otherwise, current moved to "<name>.bak", temp renamed over,
// re-read and validated with `validate`, backup deleted. Reading restores a
// missing file from its backup.
using JsonValidator = std::function<Status(const Json&)>;
Status write_json_state(const std::filesystem::path& path, const Json& doc, const JsonValidator& validate,
                        FileAccess access = FileAccess::Private);
Result<std::optional<Json>> read_json_state(const std::filesystem::path& path);

std::string os_error_text(int errnum);

// Writes all of `bytes` to `fd`, flushes it to stable storage and closes it
// (always). Returns 0, or the errno of the first failure; a write that makes
// no progress counts as EIO.
int write_flush_close(int fd, std::string_view bytes);

// Flushes the folder holding `path`, so that a completed rename or creation
// there survives a power loss; a failure here loses nothing already written.
void sync_parent_dir(const std::filesystem::path& path);

}  // namespace torvane
