#pragma once
// Turning a folder of web assets into a C++ source that holds one Brotli
// stream per file, its content type and the CSP hash sources of the scripts.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace torvane::embed {

struct SourceFile {
  std::string key;           // "/" + path relative to the folder, '/'-separated
  std::string content_type;  // by extension
  std::string bytes;         // uncompressed content
};

// Every regular file under `root`, sorted by key (byte order). Throws
// std::runtime_error with a readable message when the folder can't be read.
std::vector<SourceFile> scan_folder(const std::filesystem::path& root);

// Content type for a file name, by its extension (case-insensitive);
// "application/octet-stream" when unknown.
std::string content_type_for(std::string_view file_name);

// "'sha256-<standard Base64 of the SHA-256 of bytes>'".
std::string hash_source(std::string_view bytes);

// One Brotli stream of `bytes` (throws on encoder failure).
std::string brotli_compress(std::string_view bytes, int quality);

// A C++ string literal (with surrounding quotes) holding exactly `bytes`,
// split over lines of moderate length.
std::string cpp_literal(std::string_view bytes);

// The generated source defining the functions of embedded_assets.hpp.
std::string generate_source(const std::vector<SourceFile>& files, int quality);

}  // namespace torvane::embed
