// The readers of files the program keeps, each faced with the same entries
// planted in place of its file: a link to /proc/self/pagemap (a regular file
// whose size says 0 and that never ends), a FIFO, a link to /dev/zero and a
// link to a file outside the data folder. The ledger and the benchmark
// history are called through the dispatcher, their appends and the
// workspace digest directly. Every call runs in a child process bounded in
// time and memory, so a reader that blocks or reads for ever fails its row
// instead of holding the binary; afterwards the planted entry and the file a
// link names are exactly as they were (bytes and mode).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "kit/fake_app.hpp"
#include "kit/files.hpp"
#include "kit/hostile_files.hpp"
#include "lib/file_tools.hpp"
#include "lib/files.hpp"
#include "unit/evidence_ledger/ledger_support.hpp"
#include "unit/sorvel_benchmark_history/history_support.hpp"

namespace torvane {
namespace {

namespace fs = std::filesystem;

enum PlantedReaderKind { kPlantedPagemap, kPlantedFifo, kPlantedZero, kPlantedOutsideLink, kPlantedKindCount };

constexpr const char* kPlantedKindLabels[kPlantedKindCount] = {
    "a link to /proc/self/pagemap", "a FIFO", "a link to /dev/zero", "a link to a file outside the data folder"};

// What the outside file holds: JSON every reader can parse, that none accepts.
constexpr const char* kPlantedOutsideBytes = "{}\n";
constexpr mode_t kPlantedMode = 0644;

void plant_reader_entry(PlantedReaderKind kind, const fs::path& at, const fs::path& outside) {
  std::error_code ec;
  fs::remove_all(at, ec);
  switch (kind) {
    case kPlantedPagemap: fs::create_symlink("/proc/self/pagemap", at); break;
    case kPlantedFifo:
      ASSERT_EQ(::mkfifo(at.c_str(), kPlantedMode), 0) << at;
      ASSERT_EQ(::chmod(at.c_str(), kPlantedMode), 0) << at;
      break;
    case kPlantedZero: fs::create_symlink("/dev/zero", at); break;
    case kPlantedOutsideLink:
      testkit::write_text(outside, kPlantedOutsideBytes);
      ASSERT_EQ(::chmod(outside.c_str(), kPlantedMode), 0) << outside;
      fs::create_symlink(outside, at);
      break;
    case kPlantedKindCount: break;
  }
}

// The entry itself (never followed) and, for the outside link, its target.
std::string planted_reader_state(const fs::path& at, const fs::path& outside) {
  struct stat sb;
  if (::lstat(at.c_str(), &sb) != 0) return "missing";
  std::string state = "mode " + std::to_string(sb.st_mode & 07777);
  if (S_ISLNK(sb.st_mode)) state += " link to " + fs::read_symlink(at).string();
  if (S_ISFIFO(sb.st_mode)) state += " fifo";
  if (fs::exists(fs::symlink_status(outside)) && ::stat(outside.c_str(), &sb) == 0)
    state += "; outside mode " + std::to_string(sb.st_mode & 07777) + " bytes " + testkit::read_text(outside);
  return state;
}

std::string planted_answer_text(const Result<Json>& r, const std::function<std::string(const Json&)>& summary) {
  return r.ok() ? summary(*r) : "REJECT: " + r.error();
}

std::string planted_history_page(const Json& page) {
  return "page total " + page["total"].dump() + " invalid " + page["invalid_entries"].dump();
}

std::string planted_ledger_answer(const Json& ledger) { return "ledger of " + ledger["entries"].dump(); }

struct PlantedReaderRow {
  const char* reader;
  std::string file;  // the name planted in the data folder
  std::function<std::string(testkit::FakeApp&, const fs::path& planted)> call;
  std::array<std::string, kPlantedKindCount> expected;  // by PlantedReaderKind
};

TEST(PlantedReaders, EveryReaderAnswersAtOnceAndChangesNothingItDoesNotOwn) {
  using evidence_ledger::kLedgerFileName;
  using sorvel_benchmark_history::kHistoryFileName;
  const std::string loop = os_error_text(ELOOP);
  const std::string not_regular = kNotRegularFileCause;

  const std::string ledger_unreadable = "REJECT: Impossible de lire Evidence Ledger: " + not_regular;
  // pagemap serves whole 8-byte entries only: the read one byte past the
  // ledger's bound is refused by the kernel, after 2 MiB and at once.
  const std::array<std::string, kPlantedKindCount> ledger_answers = {
      "REJECT: Impossible de lire Evidence Ledger: " + os_error_text(EINVAL), ledger_unreadable, ledger_unreadable,
      "REJECT: Version Evidence Ledger absente. Le fichier local est conserve sans modification."};
  const auto get_ledger = [](testkit::FakeApp& app, const fs::path&) {
    return planted_answer_text(app.call("get_evidence_ledger", Json::object()), planted_ledger_answer);
  };
  const auto append_ledger = [](testkit::FakeApp& app, const fs::path&) {
    const Json request = {{"request",
                           {{"schema", "veltrano.evidence_append_request.v1"},
                            {"event_type", "local_action_decision_recorded"},
                            {"source_document", ledger_test::rejected_receipt(1)}}}};
    return planted_answer_text(app.call("append_evidence_entry", request), [](const Json& result) {
      return planted_ledger_answer(result["ledger"]);
    });
  };

  const std::string history_unreadable = "REJECT: Lecture de l'historique benchmark impossible: " + not_regular;
  const std::string history_not_opened = "REJECT: Ouverture de l'historique benchmark impossible: ";
  const auto import_status = [](const Json& status) {
    return "imported " + status["imported"].dump() + " invalid " + status["invalid_entries"].dump();
  };

  const std::vector<PlantedReaderRow> rows = {
      {"get_evidence_ledger", kLedgerFileName, get_ledger, ledger_answers},
      {"get_evidence_ledger, from the backup", std::string(kLedgerFileName) + ".bak", get_ledger, ledger_answers},
      {"append_evidence_entry", kLedgerFileName, append_ledger, ledger_answers},
      {"list_sorvel_benchmark_history",
       kHistoryFileName,
       [](testkit::FakeApp& app, const fs::path&) {
         return planted_answer_text(app.call("list_sorvel_benchmark_history", Json::object()), planted_history_page);
       },
       // Read up to the size the file had when opened: 0 for pagemap.
       {"page total 0 invalid 0", history_unreadable, history_unreadable, "page total 0 invalid 1"}},
      {"import_sorvel_benchmark_history",
       kHistoryFileName,
       [import_status](testkit::FakeApp& app, const fs::path&) {
         const Json args = {{"entries", Json::array({history_test::entry_json("bench-planted-0001")})}};
         return planted_answer_text(app.call("import_sorvel_benchmark_history", args), import_status);
       },
       {history_not_opened + loop, history_unreadable, history_unreadable, history_not_opened + loop}},
      {"the history's append, the file swapped after its read",
       kHistoryFileName,
       [](testkit::FakeApp&, const fs::path& planted) {
         const Status s = sorvel_benchmark_history::append_entries_to_path(
             planted, {history_test::entry("bench-planted-0002")});
         return s.ok() ? std::string("appended") : "REJECT: " + s.error();
       },
       {history_not_opened + loop, history_not_opened + not_regular, history_not_opened + loop,
        history_not_opened + loop}},
      {"sha256_file, the entry swapped after its lstat",
       "workspace-file",
       [](testkit::FakeApp&, const fs::path& planted) {
         auto digest = sha256_file(planted);
         return digest.ok() ? *digest : "REJECT: " + digest.error();
       },
       {"REJECT: " + loop, "REJECT: " + not_regular, "REJECT: " + loop, "REJECT: " + loop}},
  };

  for (const auto& row : rows) {
    for (int k = 0; k < kPlantedKindCount; ++k) {
      const auto kind = static_cast<PlantedReaderKind>(k);
      SCOPED_TRACE(std::string(row.reader) + " with " + kPlantedKindLabels[k]);
      testkit::FakeApp app;
      fs::create_directories(app.app_data_dir());
      const fs::path planted = app.app_data_dir() / row.file;
      const fs::path outside = app.root() / "outside.json";
      plant_reader_entry(kind, planted, outside);
      const std::string before = planted_reader_state(planted, outside);
      const auto answer = testkit::answer_in_child([&] { return row.call(app, planted); }, std::chrono::seconds(10));
      EXPECT_EQ(answer, std::optional<std::string>(row.expected[k]));
      EXPECT_EQ(planted_reader_state(planted, outside), before);
    }
  }
}

}  // namespace
}  // namespace torvane
