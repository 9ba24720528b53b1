#pragma once
// Files under the application data directory: nothing half-written, private
// files owner-only.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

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

// Read a whole regular file (a link is followed); nothing when it does not
// exist. Anything else of that name (a directory, a FIFO, a device) is an
// error, and opening never blocks. No size limit.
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
