// Whole-file SHA-256 and the rename that never replaces.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "kit/fake_app.hpp"
#include "lib/file_tools.hpp"
#include "lib/util.hpp"

namespace torvane {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Sha256File, MatchesTheDigestOfTheBytesAcrossBlockBoundaries) {
  testkit::TempDir dir;
  const size_t mib = 1 << 20;
  for (size_t size : {size_t{0}, size_t{3}, mib - 1, mib, mib + 1, 3 * mib + 17}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + size) & 0xff);
    write(dir.path() / "f", bytes);
    auto digest = sha256_file(dir.path() / "f");
    ASSERT_TRUE(digest.ok()) << digest.error();
    EXPECT_EQ(digest.value(), sha256_hex(bytes));
  }
  write(dir.path() / "abc", "abc");
  EXPECT_EQ(sha256_file(dir.path() / "abc").value(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256File, RefusesALinkAndAMissingFile) {
  testkit::TempDir dir;
  write(dir.path() / "real", "abc");
  fs::create_symlink(dir.path() / "real", dir.path() / "link");
  EXPECT_FALSE(sha256_file(dir.path() / "link").ok());
  EXPECT_FALSE(sha256_file(dir.path() / "missing").ok());
  EXPECT_FALSE(sha256_file(dir.path()).ok());  // a folder cannot be read as a file
}

TEST(RenameNoReplace, MovesOnlyOntoAFreeName) {
  testkit::TempDir dir;
  write(dir.path() / "a", "new");
  EXPECT_EQ(rename_no_replace(dir.path() / "a", dir.path() / "b"), 0);
  EXPECT_FALSE(fs::exists(dir.path() / "a"));
  EXPECT_EQ(read(dir.path() / "b"), "new");

  write(dir.path() / "c", "newer");
  EXPECT_EQ(rename_no_replace(dir.path() / "c", dir.path() / "b"), EEXIST);
  EXPECT_EQ(read(dir.path() / "b"), "new");
  EXPECT_EQ(read(dir.path() / "c"), "newer");

  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  EXPECT_EQ(rename_no_replace(dir.path() / "c", dir.path() / "dangling"), EEXIST);
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  EXPECT_EQ(rename_no_replace(dir.path() / "missing", dir.path() / "d"), ENOENT);
}

}  // namespace
}  // namespace torvane
