#include "embed_lib.hpp"

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace torvane::embed {

namespace fs = std::filesystem;

namespace {

std::string read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read " + p.string());
  return data;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::vector<SourceFile> scan_folder(const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) throw std::runtime_error("not a folder: " + root.string());
  std::vector<SourceFile> files;
  fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink, ec);
  if (ec) throw std::runtime_error("cannot list " + root.string() + ": " + ec.message());
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) throw std::runtime_error("cannot list " + root.string() + ": " + ec.message());
    if (!it->is_regular_file()) continue;
    std::string rel = fs::relative(it->path(), root).generic_string();
    SourceFile f;
    f.key = "/" + rel;
    f.content_type = content_type_for(rel);
    f.bytes = read_whole(it->path());
    files.push_back(std::move(f));
  }
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.key < b.key; });
  return files;
}

std::string content_type_for(std::string_view file_name) {
  auto slash = file_name.find_last_of('/');
  std::string_view base = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  auto dot = base.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  const std::string ext = lower(base.substr(dot + 1));
  static const std::pair<const char*, const char*> kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"txt", "text/plain; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
  };
  for (const auto& [e, type] : kTypes)
    if (ext == e) return type;
  return "application/octet-stream";
}

std::string hash_source(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n)) + "'";
}

std::string brotli_compress(std::string_view bytes, int quality) {
  size_t out_size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (out_size == 0) out_size = bytes.size() + 1024;  // only for absurd inputs
  std::string out(out_size, '\0');
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("Brotli compression failed");
  out.resize(out_size);
  return out;
}

std::string cpp_literal(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2 + 16);
  out += '"';
  size_t col = 0;
  for (unsigned char c : bytes) {
    if (col >= 100) {
      out += "\"\n    \"";
      col = 0;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      col += 2;
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      // '?' is escaped so no trigraph-like sequence can ever form.
      out += static_cast<char>(c);
      col += 1;
    } else {
      // Three octal digits always: the escape can't swallow the next character.
      static const char* kOct = "01234567";
      out += '\\';
      out += kOct[(c >> 6) & 7];
      out += kOct[(c >> 3) & 7];
      out += kOct[c & 7];
      col += 4;
    }
  }
  out += '"';
  return out;
}

std::string generate_source(const std::vector<SourceFile>& files, int quality) {
  std::ostringstream o;
  o << "// Generated by torvane_embed_assets: do not edit.\n"
       "#include \"embedded_assets.hpp\"\n\n"
       "#include <algorithm>\n#include <array>\n\n"
       "namespace torvane::assets {\n"
       "namespace {\n"
       "using namespace std::string_view_literals;\n\n";
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string compressed = brotli_compress(files[i].bytes, quality);
    std::string shown;
    for (char c : files[i].key) shown += (c >= 0x20 && c < 0x7f) ? c : '?';
    o << "// " << shown << ": " << files[i].bytes.size() << " bytes, " << compressed.size() << " compressed\n";
    o << "constexpr std::string_view kData" << i << " =\n    " << cpp_literal(compressed) << "sv;\n\n";
  }
  o << "constexpr std::array<Asset, " << files.size() << "> kAssets = {{\n";
  for (size_t i = 0; i < files.size(); ++i) {
    o << "    {" << cpp_literal(files[i].key) << "sv, " << cpp_literal(files[i].content_type) << "sv, kData" << i
      << ", " << files[i].bytes.size() << "u},\n";
  }
  o << "}};\n\n";
  std::vector<std::string> hashes;
  for (const auto& f : files)
    if (f.key.size() >= 3 && lower(std::string_view(f.key).substr(f.key.size() - 3)) == ".js")
      hashes.push_back(hash_source(f.bytes));
  o << "constexpr std::array<std::string_view, " << hashes.size() << "> kScriptHashes = {{\n";
  for (const auto& h : hashes) o << "    " << cpp_literal(h) << "sv,\n";
  o << "}};\n"
       "}  // namespace\n\n"
       "std::span<const Asset> all() { return {kAssets.data(), kAssets.size()}; }\n\n"
       "std::span<const std::string_view> script_hash_sources() { return {kScriptHashes.data(), kScriptHashes.size()}; }\n\n"
       "const Asset* find(std::string_view key) {\n"
       "  auto it = std::lower_bound(kAssets.begin(), kAssets.end(), key,\n"
       "                             [](const Asset& a, std::string_view k) { return a.key < k; });\n"
       "  return it != kAssets.end() && it->key == key ? &*it : nullptr;\n"
       "}\n\n"
       "}  // namespace torvane::assets\n";
  return o.str();
}

}  // namespace torvane::embed
