#pragma once
// The web UI compiled into the program: generated at build time from the
// bundled UI folder by torvane_embed_assets.
#include <cstddef>
#include <span>
#include <string_view>

namespace torvane::assets {

struct Asset {
  std::string_view key;           // "/index.html", "/assets/x.png", ...
  std::string_view content_type;  // "text/html; charset=utf-8", ...
  std::string_view brotli;        // the file as one Brotli stream
  std::size_t size;               // size of the decoded file
};

// Every embedded file, sorted by key.
std::span<const Asset> all();

// One "'sha256-...'" source per script (".js") file, in file-name order.
std::span<const std::string_view> script_hash_sources();

// The entry for a key, or nullptr.
const Asset* find(std::string_view key);

}  // namespace torvane::assets
