// The local registry: created by the first read, renewed at the exact expiry
// millisecond, restored from its backup only when the main file is missing,
// verified whole before any byte is written, capped in size and length.
#include "tessary_support.hpp"

namespace torvane::tessary_test {
namespace {

using namespace torvane::tessary;

TEST_F(TessaryTest, FirstReadCreatesASignedRegistryWrittenSortedWithoutFinalNewline) {
  // The first read on an empty directory creates the registry file as a side effect and returns
  // its document.
  auto doc = read_registry(app, clock_ms);
  ASSERT_TRUE(doc.ok()) << doc.error();
  const std::string bytes = read_text(registry_file());
  ASSERT_FALSE(bytes.empty());
  // The file ends without a newline and equals its own sorted pretty form byte for byte, so
  // re-serializing a read document reproduces the file exactly.
  EXPECT_NE(bytes.back(), '\n');
  EXPECT_EQ(bytes, write_json_pretty_sorted(Json::parse(bytes)));
  Json reg = Json::parse(bytes);
  EXPECT_TRUE(verify_registry(reg).ok());
  EXPECT_EQ(reg["exports"], Json::array());
  EXPECT_EQ(reg["revocations"], Json::array());
  const std::string value = reg["pseudonym"]["value"];
  // The pseudonym is "anon-" plus 24 hex digits, 29 characters, and the test pins its hex part to
  // this exact value.
  EXPECT_EQ(value.size(), 29u);
  EXPECT_EQ(value.rfind("anon-", 0), 0u);
  EXPECT_EQ(value.substr(5), "0102030405060708090a0b0c");
  EXPECT_EQ(reg["pseudonym"]["issued_at_ms"].get<uint64_t>(), clock_ms);
  // 2,592,000,000 ms is 30 days of 86,400,000 ms, matching rotation_days.
  EXPECT_EQ(reg["pseudonym"]["expires_at_ms"].get<uint64_t>(), clock_ms + 2'592'000'000ULL);
  EXPECT_EQ(reg["pseudonym"]["rotation_days"], 30);
  // No temporary or backup file survives a successful first write.
  EXPECT_FALSE(fs::exists(dir() / "registry-v1.json.tmp"));
  EXPECT_FALSE(fs::exists(dir() / "registry-v1.json.bak"));
}

TEST_F(TessaryTest, PseudonymRenewedAtItsExpiryMillisecondNotBefore) {
  ASSERT_TRUE(read_registry(app, clock_ms).ok());
  const Json first = registry_json();
  const uint64_t expires = first["pseudonym"]["expires_at_ms"];
  const std::string before = read_text(registry_file());

  // One millisecond before expiry the read returns the same pseudonym and leaves the file bytes
  // untouched, so nothing is rewritten.
  auto early = read_registry(app, expires - 1);
  ASSERT_TRUE(early.ok()) << early.error();
  EXPECT_EQ(read_text(registry_file()), before);
  EXPECT_EQ((*early)["pseudonym"], first["pseudonym"]);

  // At exactly expires_at_ms the pseudonym is renewed, its issue time becomes that millisecond,
  // and the new value is persisted.
  auto renewed = read_registry(app, expires);
  ASSERT_TRUE(renewed.ok()) << renewed.error();
  EXPECT_NE((*renewed)["pseudonym"]["value"], first["pseudonym"]["value"]);
  EXPECT_EQ((*renewed)["pseudonym"]["issued_at_ms"].get<uint64_t>(), expires);
  EXPECT_EQ(registry_json()["pseudonym"], (*renewed)["pseudonym"]);
}

// A registry read again with the same bytes on disk gives the document a
// fresh parse gives; a single changed byte is parsed and verified again.
TEST_F(TessaryTest, RepeatedReadsOfTheSameBytesAgreeAndAChangedByteIsVerifiedAgain) {
  ASSERT_TRUE(read_registry(app, clock_ms).ok());
  const std::string good = read_text(registry_file());
  for (int i = 0; i < 2; ++i) {
    auto again = read_registry(app, clock_ms);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(write_json(*again), write_json(Json::parse(good))) << "members and numbers as written";
  }

  std::string edited = good;
  // The offset skips the quote, the five characters of "anon-" and one hex digit, landing on the
  // pseudonym's second hex digit.
  const size_t at = edited.find("\"anon-") + 7;
  edited[at] = edited[at] == '0' ? '1' : '0';  // same length, still valid JSON
  {
    std::ofstream(registry_file(), std::ios::binary | std::ios::trunc) << edited;
  }
  // The file still parses, so the refusal comes from the integrity digest no longer matching the
  // edited content, and the refused bytes stay on disk.
  auto tampered = read_registry(app, clock_ms);
  ASSERT_FALSE(tampered.ok());
  EXPECT_EQ(tampered.error(), "Empreinte du registre local incoherente.");
  EXPECT_EQ(read_text(registry_file()), edited) << "a refused registry is left as it is";

  {
    std::ofstream(registry_file(), std::ios::binary | std::ios::trunc) << good;
  }
  // Writing the original bytes back makes the read succeed again, so an earlier refusal is not
  // remembered.
  EXPECT_TRUE(read_registry(app, clock_ms).ok());
}

TEST_F(TessaryTest, BackupRestoredOnlyWhenTheRegistryIsMissing) {
  ASSERT_TRUE(read_registry(app, clock_ms).ok());
  const std::string good = read_text(registry_file());
  const fs::path bak = dir() / "registry-v1.json.bak";

  // With the main file gone, the backup is moved back into place byte for byte and no longer
  // exists afterwards.
  fs::rename(registry_file(), bak);
  auto restored = read_registry(app, clock_ms);
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(read_text(registry_file()), good);
  EXPECT_FALSE(fs::exists(bak));

  spit(bak, good);
  // When the main file exists but does not parse, the backup is ignored: the read fails and both
  // files keep their bytes.
  spit(registry_file(), "{pas du json");
  auto broken = read_registry(app, clock_ms);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), "Registre Benchmark Tessary illisible.");
  EXPECT_EQ(read_text(bak), good);
  EXPECT_EQ(read_text(registry_file()), "{pas du json");
}

TEST_F(TessaryTest, InvalidBackupStaysAndIsReported) {
  ASSERT_TRUE(fs::create_directories(dir()));
  const fs::path bak = dir() / "registry-v1.json.bak";
  // A lone backup holding a JSON array parses but fails the schema check; the read reports it,
  // keeps the backup and creates no registry.
  spit(bak, "[]");
  auto r = read_registry(app, clock_ms);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Schema du registre local invalide.");
  EXPECT_TRUE(fs::exists(bak));
  EXPECT_FALSE(fs::exists(registry_file()));
}

TEST_F(TessaryTest, SizeCapIsInclusive) {
  ASSERT_TRUE(read_registry(app, clock_ms).ok());
  std::string bytes = read_text(registry_file());
  ASSERT_LT(bytes.size(), kRegistryMaxBytes);
  // Space padding up to exactly kRegistryMaxBytes is accepted and one more byte is refused, so the
  // cap includes its limit.
  bytes.append(kRegistryMaxBytes - bytes.size(), ' ');
  spit(registry_file(), bytes);
  auto exact = read_registry(app, clock_ms);
  EXPECT_TRUE(exact.ok()) << exact.error();
  spit(registry_file(), bytes + " ");
  auto over = read_registry(app, clock_ms);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "Registre Benchmark Tessary trop volumineux.");

  fs::remove(registry_file());
  // The backup has its own cap and message, checked here when it is the only file present.
  spit(dir() / "registry-v1.json.bak", bytes + " ");
  auto backup_over = read_registry(app, clock_ms);
  ASSERT_FALSE(backup_over.ok());
  EXPECT_EQ(backup_over.error(), "Sauvegarde Benchmark Tessary trop volumineuse.");
}

TEST_F(TessaryTest, VerificationTable) {
  ASSERT_TRUE(read_registry(app, clock_ms).ok());
  const Json base = registry_json();
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
    // resign recomputes the signature after the edit so only the edited rule can fail; rows
    // without it test the digest check itself.
    bool resign;
    std::string want;  // empty = valid
  };
  // The stored digest is compared case-sensitively and a 63-character one counts as absent;
  // pseudonym hex may be upper case but the prefix must be "anon-"; a non-object pseudonym fails
  // on its missing issue date; issued_at_ms must be strictly before expires_at_ms; 31 rotation
  // days and a later contract are refused; updated_at_ms may be absent.
  const std::vector<Case> cases = {
      {"untouched", [](Json&) {}, false, ""},
      {"digest upper case",
       [](Json& j) {
         std::string d = j["integrity"]["digest"];
         for (auto& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         j["integrity"]["digest"] = d;
       },
       false, "Empreinte du registre local incoherente."},
      {"digest 63 characters",
       [](Json& j) { j["integrity"]["digest"] = j["integrity"]["digest"].get<std::string>().substr(1); }, false,
       "Empreinte du registre local absente."},
      {"other schema", [](Json& j) { j["schema"] = "veltrano.benchmark_tessary.status.v1"; }, true,
       "Schema du registre local invalide."},
      {"edited without re-signing", [](Json& j) { j["updated_at_ms"] = 1; }, false,
       "Empreinte du registre local incoherente."},
      {"wrong algorithm still verifies", [](Json& j) { j["integrity"]["algorithm"] = "MD5"; }, false, ""},
      {"no updated_at_ms", [](Json& j) { j.erase("updated_at_ms"); }, true, ""},
      {"pseudonym upper-case hex",
       [](Json& j) { j["pseudonym"]["value"] = "anon-ABCDEF0123456789ABCDEF01"; }, true, ""},
      {"pseudonym underscore", [](Json& j) { j["pseudonym"]["value"] = "anon_abcdef0123456789abcdef01"; }, true,
       "Registre Benchmark Tessary invalide."},
      {"no pseudonym", [](Json& j) { j.erase("pseudonym"); }, true, "Pseudonyme Benchmark Tessary absent."},
      {"pseudonym not an object", [](Json& j) { j["pseudonym"] = "anon"; }, true,
       "Date du pseudonyme Benchmark Tessary absente."},
      {"issued_at_ms fraction", [](Json& j) { j["pseudonym"]["issued_at_ms"] = 1.5; }, true,
       "Date du pseudonyme Benchmark Tessary absente."},
      {"expires_at_ms negative", [](Json& j) { j["pseudonym"]["expires_at_ms"] = -1; }, true,
       "Expiration du pseudonyme Benchmark Tessary absente."},
      {"issued equals expires",
       [](Json& j) { j["pseudonym"]["issued_at_ms"] = j["pseudonym"]["expires_at_ms"]; }, true,
       "Registre Benchmark Tessary invalide."},
      {"rotation 31 days", [](Json& j) { j["pseudonym"]["rotation_days"] = 31; }, true,
       "Registre Benchmark Tessary invalide."},
      {"contract a day later", [](Json& j) { j["contract_version"] = "2026-07-29"; }, true,
       "Registre Benchmark Tessary invalide."},
      {"exports not an array", [](Json& j) { j["exports"] = Json::object(); }, true,
       "Exports Benchmark Tessary invalides."},
      {"revocations missing", [](Json& j) { j.erase("revocations"); }, true,
       "Revocations Benchmark Tessary invalides."},
      {"export record without id", [](Json& j) { j["exports"].push_back(Json::object()); }, true,
       "Identifiant d'export Benchmark Tessary invalide."},
      {"malformed revocation", [](Json& j) { j["revocations"].push_back(Json{{"schema", "x"}}); }, true,
       "Schema de revocation invalide."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json j = base;
    c.edit(j);
    if (c.resign) {
      ASSERT_TRUE(sign_document(j).ok());
    }
    Status s = verify_registry(j);
    if (c.want.empty()) {
      EXPECT_TRUE(s.ok()) << s.error();
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error(), c.want);
    }
  }
}

TEST_F(TessaryTest, FailingRandomSourceWritesNothing) {
  // With the random source failing no pseudonym can be made, and the read fails before creating
  // the registry file.
  random_fails = true;
  auto r = read_registry(app, clock_ms);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Entropie locale Benchmark Tessary indisponible.");
  EXPECT_FALSE(fs::exists(registry_file()));
}

TEST_F(TessaryTest, BlockedTemporaryFileLeavesTheRegistryUnchanged) {
  ASSERT_TRUE(read_registry(app, clock_ms).ok());
  const std::string before = read_text(registry_file());
  // A non-empty directory occupies the temporary path, so the temporary write fails; the existing
  // registry keeps its bytes and no backup is made either.
  fs::create_directories(dir() / "registry-v1.json.tmp" / "occupe");
  Json doc = registry_json();
  Status s = write_registry_path(registry_file(), doc);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Ecriture temporaire Benchmark Tessary impossible.");
  EXPECT_EQ(read_text(registry_file()), before);
  EXPECT_FALSE(fs::exists(dir() / "registry-v1.json.bak"));
}

TEST_F(TessaryTest, RegistryPathWithoutParentIsRefused) {
  ASSERT_TRUE(read_registry(app, clock_ms).ok());
  Json doc = registry_json();
  // A bare file name has no parent directory, and the write is refused with its own message.
  Status s = write_registry_path(fs::path("registry-v1.json"), doc);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Dossier du registre Benchmark Tessary absent.");
}

TEST_F(TessaryTest, InvalidDocumentIsNeverWritten) {
  ASSERT_TRUE(read_registry(app, clock_ms).ok());
  const std::string before = read_text(registry_file());
  Json doc = registry_json();
  // rotation_days 7 makes the document invalid; the write verifies it first, so neither the
  // registry nor a temporary file is touched.
  doc["pseudonym"]["rotation_days"] = 7;
  Status s = write_registry_path(registry_file(), doc);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Registre Benchmark Tessary invalide.");
  EXPECT_EQ(read_text(registry_file()), before);
  EXPECT_FALSE(fs::exists(dir() / "registry-v1.json.tmp"));
}

}  // namespace
}  // namespace torvane::tessary_test
