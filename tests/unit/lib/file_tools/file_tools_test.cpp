// Whole-file SHA-256, the rename that never replaces, and the bounded reader
// of files somebody else wrote.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "kit/fake_app.hpp"
#include "lib/file_tools.hpp"
#include "lib/files.hpp"
#include "lib/util.hpp"

namespace torvane {
namespace {

namespace fs = std::filesystem;

// Writes the bytes in binary and truncates, so a rewrite of the same name leaves nothing of the
// previous content.
void write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
// Reads the whole file as raw bytes, to compare against what the reader returned.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Sha256File, MatchesTheDigestOfTheBytesAcrossBlockBoundaries) {
  testkit::TempDir dir;
  const size_t mib = 1 << 20;
  // Sizes cover empty input and sit one below, at and one above 1 MiB, then at 3 MiB plus 17.
  // Adding the size into each byte makes every file's content differ.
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
  // A fixed expected digest checks sha256_file independently of sha256_hex.
  EXPECT_EQ(sha256_file(dir.path() / "abc").value(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A link is refused even though its target is a readable file. A folder fails too.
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
  // Returns 0 on success and the error number otherwise.
  EXPECT_EQ(rename_no_replace(dir.path() / "a", dir.path() / "b"), 0);
  EXPECT_FALSE(fs::exists(dir.path() / "a"));
  EXPECT_EQ(read(dir.path() / "b"), "new");

  write(dir.path() / "c", "newer");
  // EEXIST leaves both the source and the existing destination untouched.
  EXPECT_EQ(rename_no_replace(dir.path() / "c", dir.path() / "b"), EEXIST);
  EXPECT_EQ(read(dir.path() / "b"), "new");
  EXPECT_EQ(read(dir.path() / "c"), "newer");

  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  // A dangling link counts as an occupied name, and its missing target is not created through it.
  EXPECT_EQ(rename_no_replace(dir.path() / "c", dir.path() / "dangling"), EEXIST);
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  EXPECT_EQ(rename_no_replace(dir.path() / "missing", dir.path() / "d"), ENOENT);
}

// Every case uses a limit of 100. A file exactly at the limit passes and one byte more is
// TooLarge, while links, fifos and folders are refused by kind before any content is read.
TEST(ReadBoundedNoFollow, ReadsOnlyARegularFileWithinItsLimit) {
  testkit::TempDir dir;
  const fs::path d = dir.path();
  write(d / "at-limit", std::string(100, 'a'));
  write(d / "over-limit", std::string(101, 'a'));
  write(d / "empty", "");
  // Sparse: 8 GiB on paper, nothing on disk; refused by its size alone.
  { std::ofstream(d / "sparse"); }
  // Truncating to 8 GiB makes the file report that size without writing data, so only its size
  // check can refuse it.
  ASSERT_EQ(::truncate((d / "sparse").c_str(), off_t{8} << 30), 0);
  fs::create_symlink(d / "at-limit", d / "link-to-small");
  fs::create_symlink(d / "sparse", d / "link-to-sparse");
  // The link is refused as a link, so the endless device behind it is never read.
  fs::create_symlink("/dev/zero", d / "link-to-device");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);  // opening it for reading must not wait for a writer
  fs::create_directory(d / "folder");
  struct Case {
    const char* name;
    BoundedReadFault fault;
    std::string cause;
  } cases[] = {
      {"at-limit", BoundedReadFault::None, ""},
      {"empty", BoundedReadFault::None, ""},
      {"over-limit", BoundedReadFault::TooLarge, "fichier de plus de 100 octets"},
      {"sparse", BoundedReadFault::TooLarge, "fichier de plus de 100 octets"},
      {"link-to-small", BoundedReadFault::Link, "lien symbolique refuse"},
      {"link-to-sparse", BoundedReadFault::Link, "lien symbolique refuse"},
      {"link-to-device", BoundedReadFault::Link, "lien symbolique refuse"},
      {"fifo", BoundedReadFault::NotRegular, "pas un fichier ordinaire"},
      {"folder", BoundedReadFault::NotRegular, "pas un fichier ordinaire"},
      {"missing", BoundedReadFault::Missing, os_error_text(ENOENT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BoundedRead r = read_bounded_no_follow(d / c.name, 100);
    EXPECT_EQ(r.fault, c.fault);
    EXPECT_EQ(r.cause(), c.cause);
    // ok() holds exactly when there is no fault.
    EXPECT_EQ(r.ok(), c.fault == BoundedReadFault::None);
    if (r.ok()) EXPECT_EQ(r.bytes, read(d / c.name));
    else EXPECT_TRUE(r.bytes.empty());
    // Capacity may exceed the limit by at most 15 bytes, so a huge reported size reserves no
    // memory.
    EXPECT_LE(r.bytes.capacity(), 100u + 15u) << "nothing is reserved past the limit";
  }
  // A limit of zero still reads an empty file.
  EXPECT_TRUE(read_bounded_no_follow(d / "empty", 0).ok());
  // A zero limit refuses any non-empty file.
  EXPECT_EQ(read_bounded_no_follow(d / "at-limit", 0).fault, BoundedReadFault::TooLarge);
}

TEST(ReadBoundedNoFollow, AFileThatIsNotWhatItsSizeSaysIsCutAtTheLimit) {
  // /proc files report a size of 0 and hold more: the read itself stops one
  // byte past the limit instead of trusting the size.
  BoundedRead r = read_bounded_no_follow("/proc/self/maps", 8);
  // On TooLarge the bytes read so far are discarded.
  EXPECT_EQ(r.fault, BoundedReadFault::TooLarge);
  EXPECT_TRUE(r.bytes.empty());
  // With a 1 MiB limit the same file is read whole.
  BoundedRead whole = read_bounded_no_follow("/proc/self/maps", 1 << 20);
  ASSERT_TRUE(whole.ok()) << whole.cause();
  EXPECT_GT(whole.bytes.size(), 8u);
}

}  // namespace
}  // namespace torvane
