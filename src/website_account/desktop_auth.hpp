#pragma once
// The website pairing credential: one desktop token with the account it
// belongs to, kept in `desktop-auth.json` in the application data directory.
// The file's presence is the only sign of pairing; the website alone decides
// whether the token is still valid.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace torvane {

using u128 = unsigned __int128;

inline constexpr const char* kDesktopAuthFileName = "desktop-auth.json";
// The largest credential file read or written. A real one is a few hundred
// bytes; the bound keeps a planted or damaged file from holding the window.
inline constexpr uint64_t kMaxDesktopAuthBytes = 64 * 1024;

struct DesktopAuth {
  std::string desktop_token;
  std::optional<std::string> account_url;
  std::optional<std::string> account_email;
  u128 saved_at_ms = 0;  // Unix milliseconds when the claim succeeded
  bool operator==(const DesktopAuth&) const = default;
};

// A value that may travel in an HTTP header: visible ASCII only (0x21..0x7E),
// so a pasted or received text can never add a header line or a field.
// The empty text passes.
bool is_header_safe_value(std::string_view value);

// The file's text: the four keys in field order, two-space indentation,
// absent values as null, saved_at_ms as a plain integer, no final newline.
std::string desktop_auth_file_text(const DesktopAuth& auth);
// Reading the text back: desktop_token (string, header-safe) and saved_at_ms
// (whole number up to 2^128-1) required, account_url and account_email
// optional (missing or null = none), other keys ignored. The error is the
// reader's reason, without any French prefix.
Result<DesktopAuth> parse_desktop_auth(std::string_view text);

// The record as the command answers it: the four keys in field order.
// (A saved_at_ms beyond 64 bits, which no clock produces, is answered as a
// floating-point number.)
Json to_json(const DesktopAuth& auth);

// `data_dir`/desktop-auth.json, creating the directory and its parents.
Result<std::filesystem::path> desktop_auth_path(const std::filesystem::path& data_dir);

// Not paired (nothing) when the file's metadata cannot be read; an error
// sentence when it cannot be read (not a regular file, more than
// kMaxDesktopAuthBytes) or is not a valid record.
Result<std::optional<DesktopAuth>> read_desktop_auth(const std::filesystem::path& data_dir);

// Replaces the file whole: an owner-only (0600) temporary file beside it,
// renamed over, so the token is never readable by others nor half-written.
// A record whose text is over kMaxDesktopAuthBytes is refused before writing.
Status write_desktop_auth(const std::filesystem::path& data_dir, const DesktopAuth& auth);

// Removes the file; nothing to do when it is absent.
Status clear_desktop_auth(const std::filesystem::path& data_dir);

// Decimal text of a 128-bit count.
std::string u128_to_string(u128 value);

}  // namespace torvane
