// The history read as a stream: lines cut by the read buffer, characters cut
// by it, a last line without its line feed, CR LF endings, lines too long to
// be an entry (counted invalid, never held), and a sparse file of one long
// line read under an address-space limit far below its size.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

#include "history_support.hpp"

namespace torvane::history_test {
namespace {

constexpr size_t kBuffer = 8192;  // the reader's buffer

// `text` padded with spaces after the JSON to exactly `size` bytes (spaces
// around the JSON are allowed on a line).
std::string padded(const std::string& text, size_t size) {
  EXPECT_LE(text.size(), size);
  return text + std::string(size - text.size(), ' ');
}

// Lines of `filler` bytes so that the next line starts `before` bytes ahead
// of the buffer boundary `boundary`.
std::string lead_to(size_t boundary, size_t before) {
  const size_t want = boundary - before;
  std::string out;
  while (out.size() + 200 < want) out += std::string(99, ' ') + "\n";  // blank lines: counted nowhere
  out += std::string(want - out.size() - 1, ' ') + "\n";
  EXPECT_EQ(out.size(), want);
  return out;
}

// An entry whose model holds "é" (C3 A9), the line placed so that the two
// bytes of that character fall on either side of the first buffer boundary.
std::string entry_with_split_character(const std::string& id) {
  auto e = entry(id);
  e.model = "mod\xC3\xA9le";
  const std::string text = write_history_entry(e);
  const size_t at = text.find("\xC3\xA9");
  return lead_to(kBuffer, at + 1) + text + "\n";
}

struct StreamCase {
  const char* name;
  std::string bytes;
  // The expected answer: accepted ids newest first and the invalid count, or
  // the error sentence.
  std::vector<std::string> ids;
  uint64_t invalid = 0;
  std::string error;
};

std::vector<StreamCase> stream_cases() {
  const std::string a = line("stream-a1"), b = line("stream-b2"), c = line("stream-c3");
  std::vector<StreamCase> cases;
  cases.push_back({"a line cut by the buffer boundary", lead_to(kBuffer, 100) + a + "\n" + b + "\n", {"stream-b2", "stream-a1"}, 0, ""});
  cases.push_back({"a line feed last in the first buffer", lead_to(kBuffer, a.size() + 1) + a + "\n" + b + "\n",
                   {"stream-b2", "stream-a1"}, 0, ""});
  cases.push_back({"a line feed first in the second buffer", lead_to(kBuffer, a.size()) + a + "\n", {"stream-a1"}, 0, ""});
  cases.push_back({"a two-byte character cut by the boundary", entry_with_split_character("stream-e5"), {"stream-e5"}, 0, ""});
  cases.push_back({"a last line without its line feed", a + "\n" + b, {"stream-b2", "stream-a1"}, 0, ""});
  cases.push_back({"CR LF endings", a + "\r\n" + b + "\r\n", {"stream-b2", "stream-a1"}, 0, ""});
  cases.push_back({"a last line ending in CR alone", a + "\r\n" + b + "\r", {"stream-b2", "stream-a1"}, 0, ""});
  cases.push_back({"garbage, blank, repeated id, trailing text", a + "\nnot json\n \t \n" + a + "\n" + b + " x\n" + c + "\n",
                   {"stream-c3", "stream-a1"}, 3, ""});
  cases.push_back({"a padded entry of exactly the longest line", padded(a, kMaxLineBytes) + "\n" + b + "\n",
                   {"stream-b2", "stream-a1"}, 0, ""});
  cases.push_back({"the same with CR LF, the CR counted", padded(a, kMaxLineBytes - 1) + "\r\n" + b + "\n",
                   {"stream-b2", "stream-a1"}, 0, ""});
  cases.push_back({"a padded entry one byte longer: invalid", padded(a, kMaxLineBytes + 1) + "\n" + b + "\n", {"stream-b2"}, 1, ""});
  cases.push_back({"an overlong last line without its line feed", a + "\n" + padded(b, 3 * kMaxLineBytes), {"stream-a1"}, 1, ""});
  cases.push_back({"overlong lines between entries", a + "\n" + std::string(5 * kMaxLineBytes, 'x') + "\n" + b + "\n" +
                                                         std::string(kMaxLineBytes + 1, '{') + "\n" + c + "\n",
                   {"stream-c3", "stream-b2", "stream-a1"}, 2, ""});
  cases.push_back({"a line of line feeds only", std::string(3 * kBuffer, '\n'), {}, 0, ""});
  // Skipped lines are still checked: a file that is not UTF-8 is unreadable.
  cases.push_back({"bytes that are not UTF-8 inside an overlong line",
                   a + "\n" + std::string(2 * kMaxLineBytes, 'x') + "\xFF" + std::string(kMaxLineBytes, 'x') + "\n", {}, 0,
                   "Historique benchmark illisible: stream did not contain valid UTF-8"});
  cases.push_back({"a character cut by the end of the file", a + "\nmod\xC3", {}, 0,
                   "Historique benchmark illisible: stream did not contain valid UTF-8"});
  cases.push_back({"a surrogate written in UTF-8", a + "\n\xED\xA0\x80\n", {}, 0,
                   "Historique benchmark illisible: stream did not contain valid UTF-8"});
  return cases;
}

TEST(HistoryStream, EdgeCasesOfTheStreamedRead) {
  for (const auto& tc : stream_cases()) {
    testkit::TempDir dir("torvane-history-stream");
    const fs::path path = dir.path() / kHistoryFileName;
    write_text(path, tc.bytes);
    HistoryReader lister, importer;
    auto page = lister.list(path, kMaxPageSize);
    auto status = importer.import(path, {});
    if (!tc.error.empty()) {
      ASSERT_FALSE(page.ok()) << tc.name;
      EXPECT_EQ(page.error(), tc.error) << tc.name;
      ASSERT_FALSE(status.ok()) << tc.name;
      EXPECT_EQ(status.error(), tc.error) << tc.name;
      continue;
    }
    ASSERT_TRUE(page.ok()) << tc.name << ": " << page.error();
    EXPECT_EQ(ids_of(to_json(*page)), tc.ids) << tc.name;
    EXPECT_EQ(page->total, tc.ids.size()) << tc.name;
    EXPECT_EQ(page->invalid_entries, tc.invalid) << tc.name;
    ASSERT_TRUE(status.ok()) << tc.name << ": " << status.error();
    EXPECT_EQ(status->total, tc.ids.size()) << tc.name;
    EXPECT_EQ(status->invalid_entries, tc.invalid) << tc.name;
  }
}

// After an overlong last line, an import ends it with its line feed first:
// the overlong line stays one invalid line, the new entry is accepted, and
// the reader that goes on from its own import agrees with a fresh read.
TEST(HistoryStream, ImportAfterAnOverlongLastLine) {
  testkit::TempDir dir("torvane-history-stream");
  const fs::path path = dir.path() / kHistoryFileName;
  write_text(path, line("stream-a1") + "\n" + std::string(kMaxLineBytes + 10, 'x'));
  HistoryReader kept;
  auto status = kept.import(path, {entry("stream-b2")});
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status->total, 2u);
  EXPECT_EQ(status->invalid_entries, 1u);
  auto page = kept.list(path, kMaxPageSize);
  HistoryReader fresh;
  auto again = fresh.list(path, kMaxPageSize);
  ASSERT_TRUE(page.ok() && again.ok());
  EXPECT_EQ(to_json(*page), to_json(*again));
  EXPECT_EQ(ids_of(to_json(*page)), (std::vector<std::string>{"stream-b2", "stream-a1"}));
  EXPECT_EQ(page->invalid_entries, 1u);
}

// Whole kilobytes of the process's address space now (VmSize).
uint64_t address_space_bytes() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == "VmSize:") {
      uint64_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
  }
  return 0;
}

// A 256 MiB sparse file of one line (NUL bytes, valid UTF-8, no line feed)
// is listed and imported into by a child whose address space may grow by
// only 64 MiB: the line is skipped as it streams past, counted invalid.
void list_and_import_a_sparse_line_under_a_small_address_space(const fs::path& path) {
  const uint64_t now = address_space_bytes();
  if (now == 0) std::_Exit(3);
  rlimit small{now + (64u << 20), now + (64u << 20)};
  if (::setrlimit(RLIMIT_AS, &small) != 0) std::_Exit(4);
  HistoryReader lister, importer;
  auto page = lister.list(path, kMaxPageSize);
  if (!page.ok() || page->total != 0 || page->invalid_entries != 1) std::_Exit(5);
  auto status = importer.import(path, {entry("stream-a1")});
  if (!status.ok() || status->imported != 1 || status->invalid_entries != 1) std::_Exit(6);
  std::_Exit(0);
}

TEST(HistoryStream, ASparseLineFourTimesTheMemoryAllowedIsSkippedWithoutBeingHeld) {
  testkit::TempDir dir("torvane-history-stream");
  const fs::path path = dir.path() / kHistoryFileName;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t{256} << 20), 0);
  ::close(fd);
  EXPECT_EXIT(list_and_import_a_sparse_line_under_a_small_address_space(path), ::testing::ExitedWithCode(0), "");
  // The import in the child ended the line and appended one entry.
  HistoryReader reader;
  auto page = reader.list(path, kMaxPageSize);
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_EQ(page->total, 1u);
  EXPECT_EQ(page->invalid_entries, 1u);
}

}  // namespace
}  // namespace torvane::history_test
