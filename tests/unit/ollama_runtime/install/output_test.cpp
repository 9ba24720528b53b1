// Pure pieces of the install: control-sequence stripping, progress-line
// cleaning, the bounded output buffer, one reader on a pipe, the request
// record and the records' JSON forms.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "fakes/ollama_cli/fake_ollama_cli.hpp"
#include "lib/files.hpp"
#include "lib/process.hpp"
#include "ollama_runtime/ollama_install.hpp"
#include "lib/text.hpp"

namespace torvane {
namespace {

using testkit::FakeApp;
using testkit::Progress;
using testkit::progress_list;

TEST(StripAnsiSequences, RemovesControlSequencesAndKeepsText) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\x1b[2K\x1b[1Gpulling manifest", "pulling manifest"},
      {"\x1b[?25lA\x1b[?25h", "A"},
      {"a\x1b" "Xb", "aXb"},                 // ESC before another character: only the ESC goes
      {"a\x1b\x1b[31mb", "ab"},              // ... and the next ESC is handled on its own
      {"end\x1b", "end"},                     // a trailing ESC goes
      {"a\x1b[12", "a"},                      // an unterminated CSI runs to the end
      {"x\x07y\tz\r\n", "xy\tz\r\n"},         // C0 controls except tab, CR, LF
      {"a\x7f" "b\u0085c\u009f" "d", "abcd"}, // DEL and C1 controls
      {"\u00e9\x1b[31m\u20ac", "\u00e9\u20ac"},
      // CSI runs whose ESC was lost
      {"[2K[1Gdone", "done"},
      {"[?25lhi", "hi"},
      {"[12]x", "x"},
      {"a[;5Hb", "ab"},
      {"[K", "[K"},
      {"[1/3]", "[1/3]"},
      {"[", "["},
      {"[1", "[1"},
      {"[x[2K", "[x"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_ansi_sequences(c.in), c.out) << c.in;
}

TEST(CleanInstallLine, KeepsFoldedProgressLinesOnly) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"pulling dde5aa3fc5ff...  45% \u2595\u2588\u2588  \u258f 2.1 GB/4.7 GB",
       "pulling dde5aa3fc5ff... 45% \u2588\u2588 2.1 GB/4.7 GB"},
      {"\x1b[?25l\x1b[2K\x1b[1Gpulling manifest \u280b \x1b[?25h", "pulling manifest \u280b"},
      {"\u280b", std::nullopt},  // a spinner frame alone
      {"   \t ", std::nullopt},
      {"", std::nullopt},
      {"SUCCESS", "SUCCESS"},  // keyword test ignores case, the text keeps it
      {"INSTALLING layer", "INSTALLING layer"},
      {"Error:\u00a0pull\u3000model", "Error: pull model"},  // Unicode white space folds
      {"\x1b[31merror\x1b[0m", "error"},
      {"\ufffdwriting manifest\ufffd", "writing manifest"},
      {"verifying sha256 digest", "verifying sha256 digest"},
      {"downloading", "downloading"},
      {"hello world", std::nullopt},
      {"Téléchargement", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_install_line(c.in), c.out) << c.in;
}

TEST(InstallOutputBuffer, KeepsBlankChunksBetweenTextAndTheLast4000Characters) {
  InstallOutputBuffer blank;
  blank.append("\r");
  blank.append(" \n\t\u3000");
  EXPECT_EQ(blank.text(), "");  // only white space so far: reads as empty
  blank.append("a");
  blank.append("\n");
  blank.append("b");
  EXPECT_EQ(blank.text(), "\r \n\t\u3000a\nb");

  InstallOutputBuffer raw;
  raw.append("  a \r");  // appended as it came, not trimmed
  EXPECT_EQ(raw.text(), "  a \r");

  InstallOutputBuffer bounded;
  std::string head;
  for (int i = 0; i < 10; ++i) head += "\u00e9";  // 2 bytes each
  bounded.append(head);
  bounded.append(std::string(3995, 'x'));
  const std::string kept = bounded.text();
  EXPECT_EQ(char_count(kept), 4000u);
  EXPECT_EQ(kept, "\u00e9\u00e9\u00e9\u00e9\u00e9" + std::string(3995, 'x'));

  bounded.append(std::string(4100, 'y'));
  EXPECT_EQ(bounded.text(), std::string(4000, 'y'));
}

// Feeds `input` through a pipe to one reader and returns what it produced.
struct ReaderRun {
  std::vector<Json> events;
  std::string buffer;
};
ReaderRun run_reader_on(const std::string& input) {
  int p[2];
  EXPECT_EQ(::pipe(p), 0);
  std::thread writer([&] {
    size_t done = 0;
    while (done < input.size()) {
      ssize_t n = ::write(p[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(p[1]);
  });
  FakeApp app;
  InstallOutputBuffer buffer;
  run_install_reader(app, "m:1", buffer, "ollama", p[0]);
  writer.join();
  return {testkit::install_events(app), buffer.text()};
}

TEST(InstallReader, EmitsEachNewCleanedLineOnce) {
  const std::string input =
      "pulling manifest\npulling manifest\n"                                                // same line twice: once
      "\r\x1b[2Kpulling abc... 10% \u2595\u2588 \u258f\r\x1b[2Kpulling abc... 11% \u2595\u2588 \u258f\n"  // two states
      "\u280b\n"                                                                            // nothing
      "success\nwriting manifest\nsuccess\n";  // not in a row: sent again
  ReaderRun run = run_reader_on(input);
  std::vector<std::string> messages;
  for (const auto& e : run.events) {
    EXPECT_EQ(e.at("model"), "m:1");
    EXPECT_EQ(e.at("stream"), "ollama");
    EXPECT_EQ(e.at("done"), false);
    EXPECT_EQ(e.at("success"), false);
    messages.push_back(e.at("message").get<std::string>());
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"pulling manifest", "pulling abc... 10% \u2588", "pulling abc... 11% \u2588",
                                                "success", "writing manifest", "success"}));
  EXPECT_EQ(run.buffer, input);  // raw chunks, control codes and all
}

TEST(InstallReader, ACharacterCutByTheReadSizeArrivesWhole) {
  // 511 ASCII bytes, then a two-byte character across the 512-byte boundary;
  // invalid bytes still read as replacement characters, a cut one at the end too.
  const std::string input = std::string(511, 'a') + "\u00e9" + "tail\xff\xe2\x96";
  ReaderRun run = run_reader_on(input);
  EXPECT_EQ(run.buffer, std::string(511, 'a') + "\u00e9" + "tail\ufffd\ufffd");
}

// What the fake command line prints for a successful pull on standard
// output, without pauses: cursor codes, spinner frames, bar characters of
// three bytes and carriage-return redraws.
std::string fake_pull_output_bytes() {
  FakeOllamaCli fake;
  fake.set("FAKE_OLLAMA_PULL_STREAM", "stdout");
  fake.set("FAKE_OLLAMA_DELAY", "0");
  Command pull;
  pull.program = "ollama";
  pull.args = {"pull", "sample-model:2b"};
  auto run = command_output_with_timeout(std::move(pull), std::chrono::seconds(30), "ollama");
  EXPECT_TRUE(run.ok() && run->status.success());
  return run.ok() ? run->stdout_bytes : std::string();
}

// Feeds `input` to one reader so that each piece between two cut positions
// is a read of its own (a piece is written only once the reader has taken
// all of the one before from the pipe), and returns its buffer.
std::string reader_buffer_for_pieces(const std::string& input, const std::vector<size_t>& cuts) {
  int p[2];
  EXPECT_EQ(::pipe(p), 0);
  const int watch = ::dup(p[0]);  // the reader closes its own end at the end of stream
  std::thread writer([&] {
    size_t from = 0;
    for (size_t i = 0; i <= cuts.size(); ++i) {
      const size_t to = i < cuts.size() ? cuts[i] : input.size();
      if (to > from) {
        EXPECT_EQ(::write(p[1], input.data() + from, to - from), static_cast<ssize_t>(to - from));
        int left = 1;
        while (::ioctl(watch, FIONREAD, &left) == 0 && left > 0) std::this_thread::yield();
      }
      from = to;
    }
    ::close(p[1]);
  });
  FakeApp app;
  InstallOutputBuffer buffer;
  run_install_reader(app, "m:1", buffer, "ollama", p[0]);
  writer.join();
  ::close(watch);
  return buffer.text();
}

TEST(InstallReader, KeepsTheSameTextHoweverTheReadsSplitIt) {
  const std::string output = fake_pull_output_bytes();
  ASSERT_NE(output.find("\u2588"), std::string::npos) << output;
  ASSERT_NE(output.find("1m40s\x1b[?25h\n\x1b[?25l"), std::string::npos) << output;
  ASSERT_LT(output.size(), 4000u);
  auto cuts_around = [&](const std::string& needle, bool after) {
    std::vector<size_t> cuts;
    for (size_t at = output.find(needle); at != std::string::npos; at = output.find(needle, at + 1)) {
      cuts.push_back(at);
      if (after) cuts.push_back(at + needle.size());
    }
    return cuts;
  };
  std::vector<size_t> every_byte, every_five;
  for (size_t i = 1; i < output.size(); ++i) every_byte.push_back(i);
  for (size_t i = 5; i < output.size(); i += 5) every_five.push_back(i);
  struct Case {
    const char* name;
    std::vector<size_t> cuts;
  } cases[] = {
      {"one piece", {}},
      {"each line feed alone", cuts_around("\n", true)},
      {"each carriage return alone", cuts_around("\r", true)},
      {"cut before each escape", cuts_around("\x1b", false)},
      {"cut inside characters", every_five},
      {"each byte alone", every_byte},
  };
  for (const auto& c : cases) EXPECT_EQ(reader_buffer_for_pieces(output, c.cuts), output) << c.name;
}

TEST(InstallReader, AFailedReadEndsTheReaderWithOneEvent) {
  FakeApp app;
  InstallOutputBuffer buffer;
  int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // read() fails with EISDIR
  ASSERT_GE(fd, 0);
  run_install_reader(app, "m", buffer, "ollama", fd);
  auto events = progress_list(app);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (Progress{"ollama", "Lecture sortie Ollama interrompue: " + os_error_text(EISDIR), false,
                                 false}));
}

TEST(InstallReader, StopsWhenToldOnceNothingIsLeftToRead) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  const std::string pending = "writing manifest\n";
  ASSERT_EQ(::write(p[1], pending.data(), pending.size()), static_cast<ssize_t>(pending.size()));
  FakeApp app;
  InstallOutputBuffer buffer;
  std::atomic<bool> stop{false};
  std::thread reader([&] { run_install_reader(app, "m", buffer, "ollama", p[0], [&] { return stop.load(); }); });
  ASSERT_TRUE(testkit::eventually([&] { return buffer.text() == pending; }));
  stop = true;  // the write end stays open: only the stop ends the reader
  reader.join();
  EXPECT_EQ(progress_list(app).size(), 1u);
  ::close(p[1]);
}

TEST(InstallModelRequest, DecodesWithTheReadersOwnErrors) {
  struct Case {
    const char* json;
    const char* error;  // nullptr: decodes
  } cases[] = {
      {R"({"model":"x"})", nullptr},
      {R"({"model":"x","timeout_seconds":null,"runtime":null,"other":[1]})", nullptr},
      {R"({"model":"x","timeout_seconds":61,"runtime":"wsl"})", nullptr},
      {R"({})", "missing field `model`"},
      {R"({"model":5})", "invalid type: integer `5`, expected a string"},
      {R"({"model":"x","timeout_seconds":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"model":"x","timeout_seconds":"5"})", "invalid type: string \"5\", expected u64"},
      {R"({"model":"x","runtime":true})", "invalid type: boolean `true`, expected a string"},
      {R"("x")", "invalid type: string \"x\", expected struct InstallModelRequest"},
  };
  for (const auto& c : cases) {
    auto v = parse_json(c.json);
    ASSERT_TRUE(v.ok()) << c.json;
    auto r = JsonDecode<InstallModelRequest>::decode(*v);
    if (!c.error) {
      EXPECT_TRUE(r.ok()) << c.json << ": " << (r.ok() ? "" : r.error());
    } else {
      ASSERT_FALSE(r.ok()) << c.json;
      EXPECT_EQ(r.error(), c.error) << c.json;
    }
  }
  auto full = JsonDecode<InstallModelRequest>::decode(*parse_json(R"({"model":" a ","timeout_seconds":61,"runtime":"wsl"})"));
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->model, " a ");
  EXPECT_EQ(full->timeout_seconds, std::optional<uint64_t>(61));
  EXPECT_EQ(full->runtime, std::optional<std::string>("wsl"));
}

TEST(InstallTimeout, IsClampedToOneMinuteThroughTwoHours) {
  EXPECT_EQ(effective_install_timeout_seconds(std::nullopt), 1800u);
  const std::pair<uint64_t, uint64_t> cases[] = {{0, 60}, {59, 60}, {60, 60}, {61, 61}, {7200, 7200}, {10000, 7200}};
  for (auto [in, out] : cases) EXPECT_EQ(effective_install_timeout_seconds(in), out) << in;
  EXPECT_EQ(install_registry_key("sample-model:2b"), "ollama::sample-model:2b");
}

TEST(InstallRecords, WriteTheirKeysInOrder) {
  InstallModelResult r{"m", false, 12, "p", std::nullopt, 34};
  EXPECT_EQ(write_json(to_json(r)),
            R"({"model":"m","success":false,"elapsed_ms":12,"output_preview":"p","error":null,"created_at_ms":34})");
  r.error = "";
  EXPECT_EQ(to_json(r).at("error"), "");
  EXPECT_EQ(write_json(to_json(InstallProgressEvent{"m", "cmd", "ollama pull m", false, false})),
            R"({"model":"m","stream":"cmd","message":"ollama pull m","done":false,"success":false})");
  EXPECT_EQ(write_json(to_json(CancelInstallResult{"m", true, "x", 5})),
            R"({"model":"m","cancelled":true,"message":"x","created_at_ms":5})");
}

}  // namespace
}  // namespace torvane
