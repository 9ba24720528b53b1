#pragma once
// Mounted volumes: the system's mount table and the space each volume
// leaves to the user, for the commands that check room before writing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvane {

// Components of an absolute path: the root, then each non-empty piece other
// than "." ("a//b/./c" is /, a, b, c). A relative path has no root piece.
std::vector<std::string_view> path_components(std::string_view path);

// Mount points of a mountinfo text, in listed order, with their octal
// escapes (\040 for a space...) decoded.
std::vector<std::string> parse_mountinfo_mount_points(std::string_view mountinfo);

// Index of the deepest mount point containing `path`, compared component by
// component (the root counts as one component); the later one wins a tie.
std::optional<size_t> deepest_containing_mount(const std::vector<std::string>& mount_points, std::string_view path);

// Text of /proc/self/mountinfo, or nothing when it cannot be read.
std::optional<std::string> system_mountinfo();

// Bytes available to unprivileged users on the volume mounted there
// (statvfs), or nothing.
std::optional<uint64_t> volume_available_bytes(const std::string& mount_point);

}  // namespace torvane
