#pragma once
// Files under the application data directory: nothing half-written, private
// files owner-only.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace torvane {

// Create a directory tree with owner-only permissions (0700) for the parts it creates.
Status create_private_dir_all(const std::filesystem::path& dir);

// Write `bytes` to `path` atomically: temporary file beside it (mode 0600 when
// `private_file`, else 0644), flushed, renamed over. Errors are the OS
// description (strerror), without any French prefix; callers add theirs.
Status atomic_write(const std::filesystem::path& path, std::string_view bytes, bool private_file);

// Create a new file (fails if it exists), write it whole, flush, mode 0600.
Status write_new_private_file(const std::filesystem::path& path, std::string_view bytes);

// Read a whole file; nothing when it does not exist.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

// Atomic JSON state file: temp "<name>.tmp" beside it, owner-only, current
// moved to "<name>.bak", temp renamed over, re-read and validated with
// `validate`, backup deleted. Reading restores a missing file from its backup.
using JsonValidator = std::function<Status(const Json&)>;
Status write_json_state(const std::filesystem::path& path, const Json& doc, const JsonValidator& validate);
Result<std::optional<Json>> read_json_state(const std::filesystem::path& path);

std::string os_error_text(int errnum);

}  // namespace torvane
