// The pairing credential file and its two synchronous commands.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>

#include "account_support.hpp"
#include "kit/hostile_files.hpp"

namespace torvane::account_test {
namespace {

// The data directory does not exist beforehand. Reading an absent credential answers null and
// clearing it succeeds. Afterwards the directory exists and holds nothing.
TEST(DesktopAuthFile, UnpairedReadsNullAndClearCreatesOnlyTheDataDirectory) {
  Harness h;
  ASSERT_FALSE(fs::exists(h.app.app_data_dir()));
  EXPECT_EQ(outcome(h.call("get_desktop_auth", Json::object())), "OK null");
  EXPECT_EQ(outcome(h.call("clear_desktop_auth", Json::object())), "OK null");
  ASSERT_TRUE(fs::is_directory(h.app.app_data_dir()));
  EXPECT_TRUE(fs::is_empty(h.app.app_data_dir()));
}

TEST(DesktopAuthFile, ReadOutcomesByFileContent) {
  struct Case {
    const char* name;
    std::string content;
    std::string expected;  // outcome() of get_desktop_auth
  };
  // Only desktop_token and saved_at_ms are required: missing optional keys read back as null,
  // extra keys are dropped, and an empty token is accepted. saved_at_ms must be a non-negative
  // integer below 2^128. Invalid UTF-8 is a read error, not corruption. The explicit length of 40
  // keeps the NUL and the "{}" after it. The record fills columns 1 to 37, so the trailing
  // characters start at column 38, at the NUL.
  const std::vector<Case> cases = {
      {"complete record", kPairedFile,
       R"(OK {"desktop_token":"tok-123","account_url":"https://veltrano.example/compte","account_email":"ana@example.org","saved_at_ms":1700000000000})"},
      {"only the two required keys", R"({"saved_at_ms":5,"desktop_token":"t"})",
       R"(OK {"desktop_token":"t","account_url":null,"account_email":null,"saved_at_ms":5})"},
      {"nulls and extra keys", R"({"desktop_token":"t","account_url":null,"account_email":null,"saved_at_ms":0,"x":[1]})",
       R"(OK {"desktop_token":"t","account_url":null,"account_email":null,"saved_at_ms":0})"},
      {"empty token counts", R"({"desktop_token":"","saved_at_ms":1})",
       R"(OK {"desktop_token":"","account_url":null,"account_email":null,"saved_at_ms":1})"},
      {"empty object", "{}", "ERR Token desktop local corrompu: missing field `desktop_token`"},
      {"empty file", "", "ERR Token desktop local corrompu: "},
      {"no saved_at_ms", R"({"desktop_token":"t"})", "ERR Token desktop local corrompu: missing field `saved_at_ms`"},
      {"token as a number", R"({"desktop_token":5,"saved_at_ms":1})",
       "ERR Token desktop local corrompu: invalid type: integer `5`, expected a string"},
      {"negative time", R"({"desktop_token":"t","saved_at_ms":-1})", "ERR Token desktop local corrompu: "},
      {"fractional time", R"({"desktop_token":"t","saved_at_ms":1.5})", "ERR Token desktop local corrompu: "},
      {"time beyond 128 bits", R"({"desktop_token":"t","saved_at_ms":340282366920938463463374607431768211456})",
       "ERR Token desktop local corrompu: number out of range"},
      {"e-mail as a number", R"({"desktop_token":"t","account_email":1,"saved_at_ms":1})",
       "ERR Token desktop local corrompu: "},
      {"array", "[]", "ERR Token desktop local corrompu: "},
      {"duplicate key", R"({"desktop_token":"a","desktop_token":"b","saved_at_ms":1})",
       "ERR Token desktop local corrompu: duplicate field `desktop_token`"},
      {"token with a line feed", R"({"desktop_token":"a\nb","saved_at_ms":1})", "ERR Token desktop local corrompu: "},
      {"token with a space", R"({"desktop_token":"a b","saved_at_ms":1})", "ERR Token desktop local corrompu: "},
      {"token with a NUL", R"({"desktop_token":"a\u0000b","saved_at_ms":1})", "ERR Token desktop local corrompu: "},
      {"token with non-ASCII", R"({"desktop_token":"jeton-é","saved_at_ms":1})",
       "ERR Token desktop local corrompu: "},
      {"not UTF-8", std::string("{\"desktop_token\":\"\xff\",\"saved_at_ms\":1}"),
       "ERR Impossible de lire le token desktop: contenu UTF-8 invalide"},
      {"a NUL after the record", std::string("{\"desktop_token\":\"t\",\"saved_at_ms\":1}\0{}", 40),
       "ERR Token desktop local corrompu: trailing characters at line 1 column 38"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    write_text(h.auth_file(), c.content);
    const std::string got = outcome(h.call("get_desktop_auth", Json::object()));
    // An expectation ending in ": " is the sentence before the reader's reason.
    if (c.expected.ends_with(": "))
      EXPECT_TRUE(got.starts_with(c.expected) && got.size() > c.expected.size()) << got;
    else
      EXPECT_EQ(got, c.expected);
  }
}

// Both commands fail with the system's reason, and clearing leaves the directory in place.
TEST(DesktopAuthFile, ADirectoryInPlaceOfTheFileFailsReadingAndClearing) {
  Harness h;
  put_credential(h.app.app_data_dir(), Cred::Directory);
  EXPECT_EQ(outcome(h.call("get_desktop_auth", Json::object())),
            "ERR Impossible de lire le token desktop: Is a directory");
  EXPECT_EQ(outcome(h.call("clear_desktop_auth", Json::object())),
            "ERR Impossible de supprimer le token desktop: Is a directory");
  EXPECT_TRUE(fs::is_directory(h.auth_file())) << "the directory is left as it was";
}

// Something that is not a file under the credential's name is reported at
// once: never waited on (a FIFO), never read for ever (a device).
TEST(DesktopAuthFile, ACredentialThatIsNotAFileIsUnreadable) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    fs::create_directories(h.app.app_data_dir());
    c.make(h.auth_file());
    // The read runs on another thread with a 30-second limit. A read that blocks on the FIFO, or
    // keeps reading /dev/zero, then shows up as a failure instead of hanging the suite.
    auto answer = std::async(std::launch::async, [&h] { return outcome(h.call("get_desktop_auth", Json::object())); });
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      // Release a reader stuck on the FIFO before failing.
      int fd = ::open(h.auth_file().c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      ADD_FAILURE() << "get_desktop_auth did not answer";
      continue;
    }
    EXPECT_EQ(answer.get(), "ERR Impossible de lire le token desktop: pas un fichier ordinaire");
  }
}

// Whatever is planted under the credential's name is refused at once with
// its cause, and a credential the reader would refuse is never written.
TEST(DesktopAuthFile, APlantedCredentialIsRefusedAtOnceAndNoneOverTheBoundIsWritten) {
  // Each kind from planted_files is planted with the size bound kMaxDesktopAuthBytes, and the
  // answer must end with that kind's own cause.
  for (const auto& kind : testkit::planted_files()) {
    SCOPED_TRACE(kind.label);
    Harness h;
    fs::create_directories(h.app.app_data_dir());
    kind.plant(h.auth_file(), kMaxDesktopAuthBytes);
    auto r = testkit::answer_beside(h.auth_file(), [&h] { return h.call("get_desktop_auth", Json::object()); });
    EXPECT_EQ(outcome(r), "ERR Impossible de lire le token desktop: " + kind.cause(kMaxDesktopAuthBytes));
  }
  testkit::TempDir dir;
  // A token of exactly kMaxDesktopAuthBytes characters pushes the serialised file over the bound
  // once quotes, keys and the time are added. The write is refused before any file appears.
  DesktopAuth huge{std::string(kMaxDesktopAuthBytes, 't'), std::nullopt, std::nullopt, 1};
  EXPECT_EQ(write_desktop_auth(dir.path(), huge).error(),
            "Impossible d'ecrire le token desktop: fichier de plus de " + std::to_string(kMaxDesktopAuthBytes) +
                " octets");
  EXPECT_FALSE(fs::exists(dir.path() / kDesktopAuthFileName));
}

TEST(DesktopAuthFile, ClearRemovesThePairedFileAndNothingElse) {
  Harness h;
  // Clearing succeeds even for a file the reader would refuse, and a neighbouring file in the data
  // directory is kept.
  put_credential(h.app.app_data_dir(), Cred::Corrupt);  // a corrupt file is cleared too
  write_text(h.app.app_data_dir() / "snapshots.json", "[]");
  EXPECT_EQ(outcome(h.call("clear_desktop_auth", Json::object())), "OK null");
  EXPECT_FALSE(fs::exists(h.auth_file()));
  EXPECT_TRUE(fs::exists(h.app.app_data_dir() / "snapshots.json"));
}

// The writer creates the missing nested directories and writes two-space-indented JSON in field
// order, with null for the absent URL and the quote in the e-mail escaped. The short second record
// replaces all of the longer first one, with no leftover tail.
TEST(DesktopAuthFile, WrittenTextIsExactOwnerOnlyAndReplacesTheWhole) {
  testkit::TempDir dir;
  const fs::path data = dir.path() / "deep" / "app";
  DesktopAuth first{"premier-jeton-tres-long-0123456789", "https://veltrano.example/compte", "ana@example.org",
                    1700000000123};
  ASSERT_TRUE(write_desktop_auth(data, first).ok());
  DesktopAuth second{"t2", std::nullopt, "b\"o@example.org", 7};
  ASSERT_TRUE(write_desktop_auth(data, second).ok());
  const fs::path file = data / kDesktopAuthFileName;
  EXPECT_EQ(read_text(file),
            "{\n  \"desktop_token\": \"t2\",\n  \"account_url\": null,\n  \"account_email\": \"b\\\"o@example.org\",\n"
            "  \"saved_at_ms\": 7\n}");
  EXPECT_EQ(file_mode(file), 0600u);
  // Nothing but the file: no temporary left beside it.
  size_t entries = 0;
  // A single entry means the file is the only thing in the directory, so no temporary copy is left
  // beside it.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(data)) ++entries;
  EXPECT_EQ(entries, 1u);
  auto back = read_desktop_auth(data);
  ASSERT_TRUE(back.ok() && back->has_value());
  EXPECT_EQ(**back, second);
}

// A file left at 0644 ends up 0600 after being replaced.
TEST(DesktopAuthFile, ReplacingAWorldReadableFileLeavesItOwnerOnly) {
  testkit::TempDir dir;
  const fs::path file = dir.path() / kDesktopAuthFileName;
  write_text(file, kPairedFile);
  ::chmod(file.c_str(), 0644);
  ASSERT_TRUE(write_desktop_auth(dir.path(), DesktopAuth{"t", std::nullopt, std::nullopt, 1}).ok());
  EXPECT_EQ(file_mode(file), 0600u);
  // Owner-only whatever the umask.
  const mode_t old = ::umask(0);
  Status written = write_desktop_auth(dir.path(), DesktopAuth{"t2", std::nullopt, std::nullopt, 2});
  ::umask(old);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(file_mode(file), 0600u);
}

// Reading keeps only the known fields, so writing the parsed record back drops "legacy".
TEST(DesktopAuthFile, ExtraKeysVanishAtTheNextWrite) {
  testkit::TempDir dir;
  write_text(dir.path() / kDesktopAuthFileName, R"({"desktop_token":"t","saved_at_ms":3,"legacy":true})");
  auto read = read_desktop_auth(dir.path());
  ASSERT_TRUE(read.ok() && read->has_value());
  ASSERT_TRUE(write_desktop_auth(dir.path(), **read).ok());
  EXPECT_EQ(read_text(dir.path() / kDesktopAuthFileName).find("legacy"), std::string::npos);
}

TEST(DesktopAuthFile, TimesBeyondSixtyFourBitsRoundTripExactly) {
  // These are 2^64-1, 2^64 and 2^128-1. Each must read back as the same digits and be written back
  // unchanged. The "\n" after the digits checks that the number ends there, with saved_at_ms as
  // the last key.
  for (const char* digits : {"18446744073709551615", "18446744073709551616", "340282366920938463463374607431768211455"}) {
    SCOPED_TRACE(digits);
    testkit::TempDir dir;
    write_text(dir.path() / kDesktopAuthFileName,
               std::string(R"({"desktop_token":"t","saved_at_ms":)") + digits + "}");
    auto read = read_desktop_auth(dir.path());
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ(u128_to_string((*read)->saved_at_ms), digits);
    ASSERT_TRUE(write_desktop_auth(dir.path(), **read).ok());
    EXPECT_NE(read_text(dir.path() / kDesktopAuthFileName).find(std::string("\"saved_at_ms\": ") + digits + "\n"),
              std::string::npos);
  }
}

TEST(DesktopAuthFile, DataDirectoryProblems) {
  // An empty path is refused as an unknown location before any file access.
  EXPECT_EQ(read_desktop_auth("").error(), "Dossier app data indisponible: chemin inconnu");
  EXPECT_EQ(clear_desktop_auth("").error(), "Dossier app data indisponible: chemin inconnu");
  testkit::TempDir dir;
  write_text(dir.path() / "a-file", "x");
  // A path below a regular file cannot be created. Both reading and writing report the
  // directory-creation error, so reading also tries to create the data directory.
  const fs::path under_file = dir.path() / "a-file" / "app";
  auto read = read_desktop_auth(under_file);
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(read.error().starts_with("Impossible de creer le dossier app data: ")) << read.error();
  Status write = write_desktop_auth(under_file, DesktopAuth{"t", std::nullopt, std::nullopt, 1});
  ASSERT_FALSE(write.ok());
  EXPECT_TRUE(write.error().starts_with("Impossible de creer le dossier app data: ")) << write.error();
}

TEST(DesktopAuthFile, AWriteThatCannotLandIsReportedAndLeavesNoTemporary) {
  testkit::TempDir dir;
  // The final rename cannot land on a non-empty directory. One remaining entry, that directory,
  // shows the temporary file was removed after the failure.
  fs::create_directories(dir.path() / kDesktopAuthFileName / "inside");  // rename cannot replace it
  Status s = write_desktop_auth(dir.path(), DesktopAuth{"t", std::nullopt, std::nullopt, 1});
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().starts_with("Impossible d'ecrire le token desktop: ")) << s.error();
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

// Only visible ASCII is header-safe, and an empty value passes. Space, tab, CR LF, DEL, the two
// UTF-8 bytes of é and an embedded NUL all fail. The three-argument string keeps that NUL, which a
// plain C string would cut off.
TEST(HeaderSafeValues, OnlyVisibleAscii) {
  EXPECT_TRUE(is_header_safe_value(""));
  EXPECT_TRUE(is_header_safe_value("abc-DEF_123.~+/=!#$%&'*^`|"));
  for (const std::string& bad : {std::string("a b"), std::string("a\tb"), std::string("a\r\nb"), std::string("a\x7f"),
                                std::string("\xc3\xa9"), std::string("a\0b", 3)})
    EXPECT_FALSE(is_header_safe_value(bad)) << bad;
}

}  // namespace
}  // namespace torvane::account_test
