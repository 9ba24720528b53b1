// The asset-table generator and the table compiled into the program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "embed_lib.hpp"
#include "embedded_assets.hpp"
#include "lib/json.hpp"
#include "shell/shell_internal.hpp"

namespace fs = std::filesystem;
using namespace torvane;

namespace {

// Reads back a literal written by cpp_literal: adjacent "..." pieces with
// \ooo, \" and \\ escapes.
std::string unliteral(const std::string& lit) {
  // Walks the text once, with `in` tracking whether the cursor is inside a quoted piece; anything
  // between pieces, such as the newlines joining them, is skipped, so adjacent pieces read back as
  // one string.
  std::string out;
  bool in = false;
  for (size_t i = 0; i < lit.size(); ++i) {
    char c = lit[i];
    if (!in) {
      if (c == '"') in = true;
      continue;
    }
    if (c == '"') {
      in = false;
    } else if (c == '\\') {
      char n = lit[++i];
      // Octal escapes are read as exactly three digits, so the two characters after the first are
      // taken without checking; for example \101 gives 1*64 + 0*8 + 1 = 65, the byte 'A'.
      if (n >= '0' && n <= '7') {
        out += static_cast<char>((n - '0') * 64 + (lit[i + 1] - '0') * 8 + (lit[i + 2] - '0'));
        i += 2;
      } else {
        // The other escapes, \" and \\, stand for the character after the backslash.
        out += n;
      }
    } else {
      out += c;
    }
  }
  return out;
}

TEST(EmbedTool, ContentTypesByExtension) {
  const std::pair<const char*, const char*> kCases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"styles.css", "text/css; charset=utf-8"},
      {"app.js", "text/javascript; charset=utf-8"},
      {"APP.JS", "text/javascript; charset=utf-8"},
      {"assets/bg.png", "image/png"},
      {"a/b.jpeg", "image/jpeg"},
      {"icon.svg", "image/svg+xml"},
      {"font.woff2", "font/woff2"},
      {"data.json", "application/json"},
      {"README", "application/octet-stream"},
      {".hidden", "application/octet-stream"},
      {"archive.tar.xz", "application/octet-stream"},
      {"dir.js/file", "application/octet-stream"},
  };
  // Streaming the name into the expectation labels which case failed.
  for (const auto& [name, type] : kCases) EXPECT_EQ(embed::content_type_for(name), type) << name;
}

// A hash source is the quoted form that a Content-Security-Policy script-src accepts: the sha256-
// prefix followed by the base64 digest. The expected strings are fixed digests of the two inputs.
TEST(EmbedTool, HashSourceIsBase64OfSha256) {
  EXPECT_EQ(embed::hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(embed::hash_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

TEST(EmbedTool, LiteralHoldsEveryByteExactly) {
  std::string all;
  // Every byte value from 0 to 255, so the literal must escape each control, quote, backslash and
  // high byte.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // The split literal appends the byte 1 followed by the characters '2' and '3'; the generated
  // escape must not absorb those digits, which is why unliteral reads fixed three-digit escapes.
  all += "\1""23?\?=\"\\end";  // an escape followed by digits, a trigraph-like run
  const std::string lit = embed::cpp_literal(all);
  // Every character of the generated source is printable ASCII or a newline, so no raw control or
  // high byte reaches the compiler.
  for (char c : lit) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << int(c);
  // Decoding the literal must give back the exact input, including the NUL and 0xFF bytes.
  EXPECT_EQ(unliteral(lit), all);
}

TEST(EmbedTool, ScansAFolderIntoSortedKeysAndScriptHashes) {
  // mkdtemp fills in the XXXXXX in place and creates a fresh directory, so parallel runs do not
  // collide.
  char tmpl[] = "/tmp/torvane-embed-XXXXXX";
  fs::path root = mkdtemp(tmpl);
  fs::create_directories(root / "assets" / "deep");
  // Binary mode keeps bytes such as \0 and \x89 unchanged on disk.
  auto write = [&](const fs::path& rel, const std::string& bytes) { std::ofstream(root / rel, std::ios::binary) << bytes; };
  write("index.html", "<!doctype html>");
  write("b.js", "console.log('b')");
  write("a.js", "console.log('a')");
  // The explicit length of 6 keeps the embedded NUL, which a plain C string would cut off.
  write("assets/deep/x.png", std::string("\x89PNG\0\1", 6));
  write("assets/z.js", "z");

  // Keys are paths relative to the root with a leading '/', sorted byte-wise. "/a.js" sorts before
  // "/assets/..." because '.' (0x2E) is less than 's', and "/assets/deep/x.png" sorts before
  // "/assets/z.js" because 'd' is less than 'z'.
  auto files = embed::scan_folder(root);
  std::vector<std::string> keys;
  for (const auto& f : files) keys.push_back(f.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"/a.js", "/assets/deep/x.png", "/assets/z.js", "/b.js", "/index.html"}));
  // After sorting, index 1 is the PNG, whose bytes must come back intact, NUL included.
  EXPECT_EQ(files[1].bytes, std::string("\x89PNG\0\1", 6));
  EXPECT_EQ(files[1].content_type, "image/png");

  const std::string src = embed::generate_source(files, 5);
  // Hash sources of the three scripts only, in key order.
  auto pa = src.find(embed::hash_source("console.log('a')"));
  auto pz = src.find(embed::hash_source("z"));
  auto pb = src.find(embed::hash_source("console.log('b')"));
  ASSERT_NE(pa, std::string::npos);
  ASSERT_NE(pz, std::string::npos);
  ASSERT_NE(pb, std::string::npos);
  // The hashes appear in key order (a.js, assets/z.js, b.js), not in the order the files were
  // written.
  EXPECT_LT(pa, pz);
  EXPECT_LT(pz, pb);
  // The array is sized to the number of .js files, three here.
  EXPECT_NE(src.find("std::array<std::string_view, 3> kScriptHashes"), std::string::npos);
  // Only scripts are hashed; the HTML page gets no entry.
  EXPECT_EQ(src.find(embed::hash_source("<!doctype html>")), std::string::npos);
  fs::remove_all(root);

  // A missing folder is reported with an exception, not an empty list.
  EXPECT_THROW(embed::scan_folder("/nonexistent/folder"), std::runtime_error);
}

// The table compiled into this build holds exactly the files of ui-dist,
// byte for byte once decoded.
TEST(AssetTable, MatchesTheBundledFolder) {
  auto files = embed::scan_folder(TORVANE_UI_DIST);
  auto table = assets::all();
  // The table and the scan must have the same length and order, so that index i pairs one embedded
  // entry with one file.
  ASSERT_EQ(table.size(), files.size());
  std::vector<std::string> hashes;
  for (size_t i = 0; i < files.size(); ++i) {
    const assets::Asset& a = table[i];
    EXPECT_EQ(a.key, files[i].key);
    EXPECT_EQ(a.content_type, files[i].content_type);
    // size records the decoded length, not the stored one.
    EXPECT_EQ(a.size, files[i].bytes.size());
    // decode_asset returns a result that carries either the bytes or an error text.
    auto decoded = shell::decode_asset(a);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_TRUE(*decoded == files[i].bytes) << a.key;
    // find returns a pointer into the same table, so the address of the entry must match.
    EXPECT_EQ(assets::find(a.key), &a);
    // Script hashes are collected in key order, the same rule generate_source follows.
    if (files[i].key.ends_with(".js")) hashes.push_back(embed::hash_source(files[i].bytes));
  }
  std::vector<std::string> embedded(assets::script_hash_sources().begin(), assets::script_hash_sources().end());
  EXPECT_EQ(embedded, hashes);
  EXPECT_EQ(assets::find("/nope.js"), nullptr);
  // Lookups need the leading '/': a bare file name finds nothing.
  EXPECT_EQ(assets::find("index.html"), nullptr);
  // The page and the seven bundled scripts are all there.
  for (const char* key : {"/index.html", "/styles.css", "/app.js", "/runtime-driver-matrix.js",
                          "/private-workload-packs.js", "/release-update-policy.js", "/benchmark-proof-engine.js",
                          "/gpu-diagnostic-ui.js", "/agent-adapter-policy.js"})
    EXPECT_NE(assets::find(key), nullptr) << key;
  // Seven .js files in all: the listed scripts other than the page and the stylesheet.
  EXPECT_EQ(hashes.size(), 7u);
}

TEST(AssetTable, CorruptStreamIsAnErrorNotGarbage) {
  // Fields are key, content type, stored data and decoded size. The data here is not a valid
  // stream, so decoding must fail rather than return bytes.
  assets::Asset bad{"/x.js", "text/javascript; charset=utf-8", "\x01\x02\x03garbage", 10};
  EXPECT_FALSE(shell::decode_asset(bad).ok());
  // A stream that decodes to another length than recorded.
  const assets::Asset* real = assets::find("/index.html");
  ASSERT_NE(real, nullptr);
  // A copy of a real entry with a recorded size one byte too large; the decoder must compare the
  // decoded length against size and reject the mismatch.
  assets::Asset shorter = *real;
  shorter.size = real->size + 1;
  EXPECT_FALSE(shell::decode_asset(shorter).ok());
}

}  // namespace
