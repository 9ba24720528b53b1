/*
 * Unit tests of the file and util helpers. Each file test gets a fresh, randomly named folder
 * under the temp directory, made in SetUp and removed in TearDown. Results are checked through the
 * folder's permission bits (mode_of), raw bytes (slurp) and entry names (names). Tests that change
 * the process umask put it back before any assertion, so a failed ASSERT cannot leave later tests
 * running under a changed umask.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <thread>

#include "kit/fake_app.hpp"
#include "kit/files.hpp"
#include "kit/hostile_files.hpp"
#include "lib/files.hpp"
#include "lib/util.hpp"

namespace torvane {
namespace {

namespace fs = std::filesystem;

class FilesTest : public testing::Test {
 protected:
  void SetUp() override {
    // random_hex(6) gives 12 hex characters (16 gives 32 below), so concurrent runs get distinct
    // folders.
    dir_ = fs::temp_directory_path() / ("torvane-files-" + random_hex(6));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(dir_, ec);
  }
  static mode_t mode_of(const fs::path& p) {
    struct stat sb;
    EXPECT_EQ(::stat(p.c_str(), &sb), 0) << p;
    // Keeps permission, setuid, setgid and sticky bits and drops the file-type bits, so the result
    // compares directly with values like 0700.
    return sb.st_mode & 07777;
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // Binary mode with stream iterators returns every byte, NULs included.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::set<std::string> names() const {
    std::set<std::string> out;
    // Only direct entries are listed, which is enough to prove no temporary or backup sibling was
    // left.
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }
  fs::path dir_;
};

TEST_F(FilesTest, PrivateDirectoriesAreOwnerOnly) {
  // Under umask 0 nothing masks the requested mode, so the 0700 seen below must come from the
  // function itself.
  mode_t old = ::umask(0);
  fs::path deep = dir_ / "a" / "b" / "c";
  Status s = create_private_dir_all(deep);
  ::umask(old);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(mode_of(dir_ / "a"), 0700u);
  EXPECT_EQ(mode_of(deep), 0700u);
  EXPECT_TRUE(create_private_dir_all(deep).ok());  // already there

  std::ofstream(dir_ / "file") << "x";
  // A regular file in the middle of the path makes creation fail with the system's ENOTDIR text.
  Status blocked = create_private_dir_all(dir_ / "file" / "sub");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(), "Not a directory");
}

TEST_F(FilesTest, AtomicWriteReplacesWholeAndSetsTheMode) {
  fs::path p = dir_ / "state.txt";
  // The bool form is the older signature: false means default access, true means private.
  ASSERT_TRUE(atomic_write(p, "first", false).ok());
  EXPECT_EQ(slurp(p), "first");
  EXPECT_EQ(mode_of(p), 0644u);
  ASSERT_TRUE(atomic_write(p, "second, longer", true).ok());
  EXPECT_EQ(slurp(p), "second, longer");
  EXPECT_EQ(mode_of(p), 0600u);
  // The temporary is renamed over the target, so only the target remains.
  EXPECT_EQ(names(), std::set<std::string>{"state.txt"});  // no temporary left behind

  // Missing parent folders are not created; the error is the system's ENOENT text.
  Status missing_dir = atomic_write(dir_ / "nope" / "x", "y", false);
  ASSERT_FALSE(missing_dir.ok());
  EXPECT_EQ(missing_dir.error(), "No such file or directory");
}

// A file of default permissions gets what any new file of the process gets
// (0666 less the umask); a private one is owner-only whatever the umask.
TEST_F(FilesTest, DefaultFilesFollowTheUmaskPrivateOnesAreOwnerOnly) {
  // Each row gives a umask, an access and the expected mode. For example, 0666 with umask 027
  // removed is 0640, while Private gives 0600 even under umask 0.
  struct Case {
    mode_t umask;
    FileAccess access;
    mode_t mode;
  } cases[] = {
      {022, FileAccess::Default, 0644}, {077, FileAccess::Default, 0600}, {027, FileAccess::Default, 0640},
      {0, FileAccess::Default, 0666},   {022, FileAccess::Private, 0600}, {0, FileAccess::Private, 0600},
      {0177, FileAccess::Private, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "umask " << std::oct << c.umask << ", private "
                                    << (c.access == FileAccess::Private));
    const fs::path p = dir_ / "state.json";
    const fs::path q = dir_ / "other.json";
    const mode_t old = ::umask(c.umask);
    Status written = atomic_write(p, "{}", c.access);
    // The same rule must hold for write_json_state as for atomic_write.
    Status state = write_json_state(q, Json::object(), nullptr, c.access);
    ::umask(old);
    ASSERT_TRUE(written.ok()) << written.error();
    ASSERT_TRUE(state.ok()) << state.error();
    EXPECT_EQ(mode_of(p), c.mode);
    EXPECT_EQ(mode_of(q), c.mode);
  }
  // The former signature still works and means the same.
  const mode_t old = ::umask(077);
  // false behaves as FileAccess::Default: 0666 under umask 077 gives 0600.
  ASSERT_TRUE(atomic_write(dir_ / "legacy", "x", false).ok());
  ::umask(old);
  EXPECT_EQ(mode_of(dir_ / "legacy"), 0600u);
  // A state file is owner-only unless said otherwise.
  ASSERT_TRUE(write_json_state(dir_ / "settings.json", Json::object(), nullptr).ok());
  // With no access argument, write_json_state makes a private file.
  EXPECT_EQ(mode_of(dir_ / "settings.json"), 0600u);
}

// Nested `depth` arrays around 1.
Json nested(int depth) {
  Json v = 1;
  // Each pass wraps the value in one more array, so nested(2) is [[1]] and the depth equals the
  // number of arrays.
  for (int i = 0; i < depth; ++i) v = Json::array({std::move(v)});
  return v;
}

TEST_F(FilesTest, ADocumentTheReaderWouldRefuseIsNeverWritten) {
  // readable tells whether parse_json accepts the text write_json produces. An enclosing object
  // counts as one level, so an object around nested(kMaxJsonDepth - 1) is at the limit and an
  // object around nested(kMaxJsonDepth) is over it.
  struct Case {
    Json doc;
    bool readable;
  } cases[] = {
      {Json(5), true},
      {nested(kMaxJsonDepth), true},
      {Json::object({{"a", nested(kMaxJsonDepth - 1)}}), true},
      {nested(kMaxJsonDepth + 1), false},
      {Json::object({{"a", 1}, {"b", nested(kMaxJsonDepth)}}), false},
      {Json::array({1, Json::array(), nested(300)}), false},
  };
  for (const auto& c : cases) {
    // The check agrees with the reader on the written text.
    EXPECT_EQ(parse_json(write_json(c.doc)).ok(), c.readable);
    // check_json_readable must agree with the parser, so a write can be refused before anything
    // reaches the disk.
    Status s = check_json_readable(c.doc);
    EXPECT_EQ(s.ok(), c.readable);
    if (!s.ok()) {
      EXPECT_EQ(s.error(), "document trop imbrique (plus de 128 niveaux)");
    }
  }

  // The state file keeps its previous content and no side file is left.
  const fs::path p = dir_ / "settings.json";
  const Json good = Json::object({{"version", 1}});
  ASSERT_TRUE(write_json_state(p, good, nullptr).ok());
  // The refused document is one level too deep only because of the wrapping object.
  Status deep = write_json_state(p, Json::object({{"v", nested(kMaxJsonDepth)}}), nullptr);
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), "document trop imbrique (plus de 128 niveaux)");
  EXPECT_EQ(names(), std::set<std::string>{"settings.json"});
  EXPECT_EQ(**read_json_state(p), good);
}


TEST_F(FilesTest, ASuccessfulWriteRemovesItsOwnStaleTemporariesOnly) {
  // Entries are aged one minute past kStaleTemporaryAge. The cast to seconds is the unit age_entry
  // is given.
  const auto stale = std::chrono::duration_cast<std::chrono::seconds>(kStaleTemporaryAge) + std::chrono::seconds(60);
  // old means aged past the threshold; removed means expected to be gone after a successful write.
  // Only "<target>.<12 lowercase hex>.tmp" files old enough are removed. Uppercase hex, 11 or 13
  // digits, other targets, prefixes and fresh files all stay.
  struct Entry {
    const char* name;
    bool old;
    bool removed;
  } entries[] = {
      {"snapshots.json.0123456789ab.tmp", true, true},
      {"snapshots.json.ffffffffffff.tmp", true, true},
      {"snapshots.json.aaaaaaaaaaaa.tmp", false, false},   // a write running now
      {"other.json.0123456789ab.tmp", true, false},        // another file's
      {"snapshots.json.tmp", true, false},                  // not of this writer's pattern
      {"snapshots.json.0123456789AB.tmp", true, false},
      {"snapshots.json.0123456789a.tmp", true, false},
      {"snapshots.json.0123456789abc.tmp", true, false},
      {"snapshots.json.bak", true, false},
      {"xsnapshots.json.0123456789ab.tmp", true, false},
  };
  for (const auto& e : entries) {
    std::ofstream(dir_ / e.name) << "left over";
    if (e.old) {
      ASSERT_TRUE(testkit::age_entry(dir_ / e.name, stale));
    }
  }
  // A directory of that pattern is not removed either.
  fs::create_directory(dir_ / "snapshots.json.bbbbbbbbbbbb.tmp");
  // A matching name that is a directory is kept even when it is old.
  ASSERT_TRUE(testkit::age_entry(dir_ / "snapshots.json.bbbbbbbbbbbb.tmp", stale));

  // A failed write (here: a directory where the file goes) removes nothing.
  fs::create_directory(dir_ / "snapshots.json");
  // Cleanup happens only after a successful write, so the stale entries survive this failure.
  EXPECT_FALSE(atomic_write(dir_ / "snapshots.json", "[]", FileAccess::Default).ok());
  EXPECT_TRUE(fs::exists(dir_ / entries[0].name));
  fs::remove(dir_ / "snapshots.json");

  ASSERT_TRUE(atomic_write(dir_ / "snapshots.json", "[]", FileAccess::Default).ok());
  std::set<std::string> expected = {"snapshots.json", "snapshots.json.bbbbbbbbbbbb.tmp"};
  for (const auto& e : entries)
    if (!e.removed) expected.insert(e.name);
  EXPECT_EQ(names(), expected);
}

// A tree goes whole, links inside it as links; a link in the tree's place is
// not a tree and what it points to is never reached.
TEST_F(FilesTest, RemovingATreeNeverFollowsALink) {
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside / "sub");
  { std::ofstream(outside / "sub" / "keep.txt") << "keep"; }
  const fs::path tree = dir_ / "tree";
  fs::create_directories(tree / "a" / "b");
  { std::ofstream(tree / "a" / "b" / "f.txt") << "x"; }
  // Links inside the tree point outside it. Removing the tree must delete the links, not what they
  // point to.
  fs::create_directory_symlink(outside, tree / "a" / "to-folder");
  fs::create_symlink(outside / "sub" / "keep.txt", tree / "to-file");
  fs::create_directory_symlink(outside, dir_ / "link");

  // A link standing in the tree's place returns false and is left in place along with its target.
  EXPECT_FALSE(remove_tree_no_follow(dir_ / "link"));
  EXPECT_TRUE(remove_tree_no_follow(tree));
  // An absent path counts as already removed.
  EXPECT_TRUE(remove_tree_no_follow(dir_ / "absent"));
  EXPECT_EQ(names(), (std::set<std::string>{"outside", "link"}));
  EXPECT_EQ(slurp(outside / "sub" / "keep.txt"), "keep");
}

TEST_F(FilesTest, NewPrivateFileIsCreatedOnlyOnce) {
  fs::path p = dir_ / "key.pem";
  ASSERT_TRUE(write_new_private_file(p, "secret").ok());
  EXPECT_EQ(mode_of(p), 0600u);
  EXPECT_EQ(slurp(p), "secret");
  // Creation is exclusive. A second call fails with the EEXIST text and leaves the first content
  // untouched.
  Status again = write_new_private_file(p, "other");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "File exists");
  EXPECT_EQ(slurp(p), "secret");
}

TEST_F(FilesTest, ReadFileIfExists) {
  // Absence is success with an empty optional. Only a present but unreadable entry is an error.
  auto none = read_file_if_exists(dir_ / "absent");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  // The explicit length keeps the NUL and the 0xFF byte, so the read is checked as bytes, not
  // text.
  std::string bytes("a\0b\xFF", 4);
  std::ofstream(dir_ / "f", std::ios::binary) << bytes;
  auto some = read_file_if_exists(dir_ / "f");
  ASSERT_TRUE(some.ok());
  EXPECT_EQ(**some, bytes);
  auto dir = read_file_if_exists(dir_);
  ASSERT_FALSE(dir.ok());
  // A directory gets the system's EISDIR text, not the not-regular cause used for FIFOs and
  // devices.
  EXPECT_EQ(dir.error(), "Is a directory");
}

// Only a regular file is read (through a link as well); a FIFO, a device or a
// directory of that name is refused at once, never waited on or read for ever.
TEST_F(FilesTest, ReadingAcceptsRegularFilesOnlyAndNeverBlocks) {
  std::ofstream(dir_ / "regular") << "[1]";
  fs::create_symlink(dir_ / "regular", dir_ / "link-to-regular");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir_ / "fifo", dir_ / "link-to-fifo");
  fs::create_symlink("/dev/zero", dir_ / "link-to-zero");
  fs::create_symlink("/dev/null", dir_ / "link-to-null");
  fs::create_directory(dir_ / "directory");
  // A dangling link reads as absent, not as an error.
  fs::create_symlink(dir_ / "absent", dir_ / "dangling");
  struct Case {
    const char* name;
    std::optional<std::string> error;  // nothing: read
    std::optional<std::string> content;
  } cases[] = {
      {"regular", std::nullopt, "[1]"},
      {"link-to-regular", std::nullopt, "[1]"},
      {"dangling", std::nullopt, std::nullopt},
      {"fifo", "pas un fichier ordinaire", std::nullopt},
      {"link-to-fifo", "pas un fichier ordinaire", std::nullopt},
      {"link-to-zero", "pas un fichier ordinaire", std::nullopt},
      {"link-to-null", "pas un fichier ordinaire", std::nullopt},
      {"directory", "Is a directory", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = dir_ / c.name;
    // The read runs on its own thread, so a read that blocks on a FIFO shows up as a timeout
    // instead of hanging the test.
    auto reading = std::async(std::launch::async, [p] { return read_file_if_exists(p); });
    if (reading.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      // Release a reader stuck on the FIFO before failing.
      int fd = ::open((dir_ / "fifo").c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      ADD_FAILURE() << "the read did not come back";
      continue;
    }
    auto r = reading.get();
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), *c.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.content);
  }
  // The same through the state reader.
  auto state = read_json_state(dir_ / "link-to-fifo");
  ASSERT_FALSE(state.ok());
  EXPECT_EQ(state.error(), "pas un fichier ordinaire");
}

// The bounded read: at most the limit (one byte more tells "longer"), the
// same refusals as above, and a link at the last component refused when the
// caller says so. A huge sparse file is never read, let alone held, whole.
TEST_F(FilesTest, BoundedReadsStopAtTheLimit) {
  std::ofstream(dir_ / "ten") << "0123456789";
  fs::create_symlink(dir_ / "ten", dir_ / "link-to-ten");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "link-to-zero");
  {
    const int fd = ::open((dir_ / "sparse").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // ftruncate to 8 << 30 bytes makes an 8 GiB file of holes without writing any data.
    ASSERT_EQ(::ftruncate(fd, off_t{8} << 30), 0);  // 8 GiB of holes
    ::close(fd);
  }
  struct Case {
    const char* name;
    // When the file is longer than limit, over is true and bytes is empty. A 10-byte file is over
    // a limit of 9 or 0.
    size_t limit;
    // Refuse applies only to the last path component. A link there fails with the ELOOP text, as
    // an open with O_NOFOLLOW would.
    FinalLink links;
    std::optional<std::string> error;
    std::optional<std::string> content;  // nothing: absent
    bool over = false;
  } cases[] = {
      {"ten", 10, FinalLink::Follow, std::nullopt, "0123456789"},
      {"ten", 9, FinalLink::Follow, std::nullopt, "", true},
      {"ten", 0, FinalLink::Follow, std::nullopt, "", true},
      {"link-to-ten", 64, FinalLink::Follow, std::nullopt, "0123456789"},
      {"link-to-ten", 64, FinalLink::Refuse, "Too many levels of symbolic links", std::nullopt},
      {"absent", 64, FinalLink::Refuse, std::nullopt, std::nullopt},
      {"fifo", 64, FinalLink::Follow, "pas un fichier ordinaire", std::nullopt},
      {"link-to-zero", 64, FinalLink::Follow, "pas un fichier ordinaire", std::nullopt},
      {"link-to-zero", 64, FinalLink::Refuse, "Too many levels of symbolic links", std::nullopt},
      {"sparse", 65536, FinalLink::Follow, std::nullopt, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + std::to_string(c.limit));
    auto r = read_file_bounded_if_exists(dir_ / c.name, c.limit, c.links);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), *c.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    // An absent file is ok with no value, even under Refuse.
    ASSERT_EQ(r->has_value(), c.content.has_value());
    if (!c.content) continue;
    EXPECT_EQ((*r)->over_limit, c.over);
    EXPECT_EQ((*r)->bytes, *c.content);
  }
  // The opened file says what it is and how large it was.
  auto opened = open_regular_file(dir_ / "sparse");
  ASSERT_TRUE(opened.ok() && opened->has_value());
  // The reported size comes from the opened file, 8 GiB, without reading any of it.
  EXPECT_EQ((*opened)->size(), uint64_t{8} << 30);
}

TEST_F(FilesTest, JsonStateWriteValidatesAndLeavesNoSideFiles) {
  fs::path p = dir_ / "settings.json";
  Json v1 = Json::object({{"version", 1}, {"name", "a"}});
  ASSERT_TRUE(write_json_state(p, v1, nullptr).ok());
  EXPECT_EQ(mode_of(p), 0600u);
  Json v2 = Json::object({{"version", 2}});
  int validated = 0;
  // The validator is called exactly once, with the document about to be written.
  ASSERT_TRUE(write_json_state(p, v2, [&](const Json& j) -> Status {
                ++validated;
                EXPECT_EQ(j, v2);
                return {};
              }).ok());
  EXPECT_EQ(validated, 1);
  EXPECT_EQ(names(), std::set<std::string>{"settings.json"});
  auto back = read_json_state(p);
  ASSERT_TRUE(back.ok());
  ASSERT_TRUE(back->has_value());
  EXPECT_EQ(**back, v2);
}

TEST_F(FilesTest, JsonStateRefusedByValidationKeepsThePreviousFile) {
  fs::path p = dir_ / "settings.json";
  Json good = Json::object({{"version", 1}});
  ASSERT_TRUE(write_json_state(p, good, nullptr).ok());
  Status s = write_json_state(p, Json::object({{"version", "bad"}}),
                              [](const Json& j) -> Status {
                                // The validator's error text is returned unchanged, and the
                                // previous file stays in place.
                                if (!j["version"].is_number()) return err("Fichier invalide.");
                                return {};
                              });
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Fichier invalide.");
  EXPECT_EQ(names(), std::set<std::string>{"settings.json"});
  EXPECT_EQ(**read_json_state(p), good);

  // Refused first write: nothing is left at all.
  fs::path fresh = dir_ / "fresh.json";
  // When the very first write is refused, no file is created at the target.
  EXPECT_FALSE(write_json_state(fresh, good, [](const Json&) -> Status { return err("non"); }).ok());
  EXPECT_FALSE(fs::exists(fresh));
}

TEST_F(FilesTest, ReadingRestoresAMissingFileFromItsBackup) {
  fs::path p = dir_ / "ledger.json";
  // As left by a write interrupted between moving the current file aside and
  // renaming the new one over it.
  std::ofstream(dir_ / "ledger.json.bak") << R"({"entries":[1]})";
  // The .bak holds the last complete document and the .tmp is cut off mid-text, as after an
  // interrupted write.
  std::ofstream(dir_ / "ledger.json.tmp") << R"({"entr)";
  // The read recovers from the .bak: it is moved back into place and the partial .tmp is ignored.
  auto r = read_json_state(p);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->has_value());
  // The compact writer reproduces the backed-up text exactly.
  EXPECT_EQ(write_json(**r), R"({"entries":[1]})");
  EXPECT_TRUE(fs::exists(p));
  EXPECT_FALSE(fs::exists(dir_ / "ledger.json.bak"));

  // A later write replaces the stale temporary.
  ASSERT_TRUE(write_json_state(p, Json::object({{"entries", Json::array()}}), nullptr).ok());
  EXPECT_EQ(names(), std::set<std::string>{"ledger.json"});

  auto none = read_json_state(dir_ / "absent.json");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  std::ofstream(dir_ / "broken.json") << "{";
  auto broken = read_json_state(dir_ / "broken.json");
  ASSERT_FALSE(broken.ok());
  // A parse failure surfaces with the parser's position text, not as an absent file.
  EXPECT_EQ(broken.error(), "EOF while parsing an object at line 1 column 1");
}

TEST(OsErrorText, IsTheSystemDescription) {
  // These match the system's descriptions, which is why other tests compare against ENOENT and
  // EACCES texts directly.
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied");
}

// ---------------------------------------------------------------- util

TEST(Util, DigestsAndEncodings) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // sha256_hex gives 64 lowercase hex characters; sha256_raw gives the 32 digest bytes.
  EXPECT_EQ(sha256_raw("abc").size(), 32u);
  // Each byte becomes two lowercase hex digits, including NUL.
  EXPECT_EQ(hex_lower(std::string("\x00\xAB\xFF", 3)), "00abff");

  // Padding follows the input length: 1 byte gives 2 characters and "==", 2 gives 3 and "=", 3
  // gives 4. Decoding also overwrites whatever out held before.
  struct Case {
    std::string raw, b64;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
               {std::string("\x00\xFF\xFE", 3), "AP/+"}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.raw), c.b64);
    std::string out = "junk";
    ASSERT_TRUE(base64_decode(c.b64, out)) << c.b64;
    EXPECT_EQ(out, c.raw);
  }
  // The decoder is strict. It rejects missing or misplaced padding, whitespace, '-', a second
  // group after padding, and "Zh==", whose leftover bits are not zero.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v\n", "Zm 9", "Zh==", "Zm-v", "=Zg=", "Zg==Zg=="}) {
    std::string out;
    EXPECT_FALSE(base64_decode(bad, out)) << bad;
  }
}

TEST(Util, RandomHexAndClock) {
  // 16 bytes give 32 lowercase hex characters. Two calls are expected to differ.
  std::string a = random_hex(16), b = random_hex(16);
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{32}")));
  EXPECT_NE(a, b);
  EXPECT_EQ(random_hex(0), "");
  // now_ms is system_clock milliseconds since the epoch, so it must not be earlier than this
  // reading and should be within a minute of it.
  uint64_t before = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
  uint64_t t = now_ms();
  EXPECT_GE(t, before);
  EXPECT_LT(t - before, 60000u);
}

// The reader of every bounded state file: each planted kind refused at once
// with its cause; a file of exactly the bound read whole; nothing of that
// name is not an error.
TEST(ReadFileWithin, RefusesWhatCannotServeAndReadsUpToTheBound) {
  testkit::TempDir dir;
  const fs::path path = dir.path() / "state.json";
  constexpr uint64_t kBound = 4096;
  // Each planted kind is sized against the bound, and read_file_within must refuse it with exactly
  // the cause that kind describes.
  for (const auto& kind : testkit::planted_files()) {
    SCOPED_TRACE(kind.label);
    kind.plant(path, kBound);
    auto read = read_file_within(path, kBound);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), kind.cause(kBound));
    // remove_all clears the name whatever kind was planted, so the next kind starts from an absent
    // path.
    fs::remove_all(path);
  }
  auto missing = read_file_within(path, kBound);
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_FALSE(missing->has_value());
  const std::string whole(kBound, 'x');
  std::ofstream(path, std::ios::binary) << whole;
  auto read = read_file_within(path, kBound);
  ASSERT_TRUE(read.ok() && read->has_value());
  EXPECT_EQ(**read, whole);
  // A file one byte over the bound is refused with size_limit_cause. A bound of 4095 yields the
  // text with 4095.
  EXPECT_EQ(read_file_within(path, kBound - 1).error(), size_limit_cause(kBound - 1));
  EXPECT_EQ(size_limit_cause(kBound - 1), "fichier de plus de 4095 octets");
}

}  // namespace
}  // namespace torvane
