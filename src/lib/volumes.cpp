/*
 * Finds how much room the volume holding a given path leaves to the user. The expected sequence
 * is: read the mount table text (system_mountinfo), extract its mount points
 * (parse_mountinfo_mount_points), pick the one whose components form the longest prefix of the
 * path (deepest_containing_mount, built on path_components), then ask statvfs about that mount
 * point (volume_available_bytes). Component views returned by path_components point into the
 * caller's string and are only valid while it lives.
 */
#include "lib/volumes.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace torvane {

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') out.push_back("/");
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view piece = path.substr(i, j - i);
    // ".." is not resolved; it is kept as an ordinary piece.
    if (!piece.empty() && piece != ".") out.push_back(piece);
    i = j + 1;
  }
  return out;
}

std::vector<std::string> parse_mountinfo_mount_points(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // id parent major:minor root mount-point options ...
    std::vector<std::string_view> fields;
    size_t i = 0;
    // Stops after five fields and skips runs of spaces; a line with fewer fields, such as the
    // empty piece after a final newline, is dropped at the next check.
    while (i < line.size() && fields.size() < 5) {
      while (i < line.size() && line[i] == ' ') ++i;
      size_t j = line.find(' ', i);
      if (j == std::string_view::npos) j = line.size();
      if (j > i) fields.push_back(line.substr(i, j - i));
      i = j;
    }
    if (fields.size() < 5) continue;
    std::string_view raw = fields[4];
    std::string mount;
    for (size_t k = 0; k < raw.size(); ++k) {
      // An escape needs three digits after the backslash, the first at most 3 so the value fits in
      // a byte: "\040" gives 32, a space. Anything else, including a backslash near the end, is
      // copied as is.
      if (raw[k] == '\\' && k + 3 < raw.size()) {
        const char a = raw[k + 1], b = raw[k + 2], c = raw[k + 3];
        if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
          mount.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
          k += 3;
          continue;
        }
      }
      mount.push_back(raw[k]);
    }
    out.push_back(std::move(mount));
  }
  return out;
}

std::optional<size_t> deepest_containing_mount(const std::vector<std::string>& mount_points, std::string_view path) {
  const auto target = path_components(path);
  std::optional<size_t> best;
  size_t best_depth = 0;
  for (size_t i = 0; i < mount_points.size(); ++i) {
    const auto mount = path_components(mount_points[i]);
    // A mount with more components than the path cannot be its prefix; an empty mount string
    // yields no components and is skipped.
    if (mount.empty() || mount.size() > target.size()) continue;
    if (!std::equal(mount.begin(), mount.end(), target.begin())) continue;
    // With mounts "/" and "/home" and path "/home/u/x", depths are 1 and 2, so "/home" wins; ">="
    // makes a later entry of equal depth replace an earlier one, as for a mount stacked over
    // another.
    if (!best || mount.size() >= best_depth) {
      best = i;
      best_depth = mount.size();
    }
  }
  return best;
}

std::optional<std::string> system_mountinfo() {
  std::ifstream in("/proc/self/mountinfo", std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  // A read error discards any text already gathered instead of returning a partial table.
  if (in.bad()) return std::nullopt;
  return ss.str();
}

std::optional<uint64_t> volume_available_bytes(const std::string& mount_point) {
  struct statvfs st {};
  if (::statvfs(mount_point.c_str(), &st) != 0) return std::nullopt;
  // f_bavail counts blocks open to unprivileged users; multiplying by the fragment size gives
  // bytes.
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

}  // namespace torvane
