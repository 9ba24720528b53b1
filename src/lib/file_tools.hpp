#pragma once
// Whole-file digests and a rename that never replaces, for commands that
// check large files or publish a finished file under a name nobody holds.
#include <filesystem>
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

}  // namespace torvane
