// Ed25519 through OpenSSL against RFC 8032, public-key decoding, and the
// installation's key file: created once, owner-only, never replaced.
#include "kit/hostile_files.hpp"
#include "proof_support.hpp"

namespace torvane::proof_test {
namespace {

TEST(Ed25519, Rfc8032TestVectorOne) {
  // The signature of the empty message must match the vector byte for byte. Verification must then
  // fail for a different message and for a single flipped bit in byte 10.
  auto key = SigningKey::from_seed(unhex(kRfcSecret));
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_EQ(hex_lower(key->public_key()), kRfcPublic);
  auto sig = key->sign("");
  ASSERT_TRUE(sig.ok());
  EXPECT_EQ(hex_lower(*sig), kRfcSignature);
  EXPECT_TRUE(ed25519_verify(unhex(kRfcPublic), "", unhex(kRfcSignature)));
  EXPECT_FALSE(ed25519_verify(unhex(kRfcPublic), "x", unhex(kRfcSignature)));
  std::string flipped = unhex(kRfcSignature);
  flipped[10] ^= 1;
  EXPECT_FALSE(ed25519_verify(unhex(kRfcPublic), "", flipped));
}

TEST(Ed25519, PublicKeyDecompression) {
  // Builds a 32-byte little-endian point encoding: y sits in byte 0 and the sign bit of x is the
  // top bit of byte 31.
  auto le = [](unsigned y, bool sign) {
    std::string k(32, '\0');
    k[0] = static_cast<char>(y);
    if (sign) k[31] = static_cast<char>(0x80);
    return k;
  };
  std::string p_bytes(32, '\xff');  // 2^255 - 19 and above, little-endian
  p_bytes[0] = static_cast<char>(0xed);
  p_bytes[31] = 0x7f;
  // Each pair is an encoding and whether it must decode. The last case fails on length alone,
  // being 31 bytes.
  const std::pair<std::string, bool> cases[] = {
      {unhex(kRfcPublic), true},
      {le(1, false), true},   // the neutral point: weak, yet it decodes
      {le(1, true), false},   // x = 0 with the sign bit set
      {le(2, false), false},  // no square root
      {le(3, false), true},
      {p_bytes, false},       // y = p is not reduced
      {std::string(31, 'a'), false},
  };
  // On failure the message shows the offending key in hex.
  for (const auto& [key, decodes] : cases) EXPECT_EQ(ed25519_public_key_decompresses(key), decodes) << hex_lower(key);
}

TEST(KeyId, FormAndValue) {
  const std::string id = key_id(unhex(kRfcPublic));
  // 36 characters: the 12-character prefix "local-proof-" followed by the first 24 hex characters
  // of the public key's SHA-256. The search from position 12 checks that this tail is lowercase
  // hex only.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id, "local-proof-" + sha256_hex(unhex(kRfcPublic)).substr(0, 24));
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 12), std::string::npos);
}

// Each instance owns its own FakeApp. Members initialise in declaration order, so app exists
// before the two paths are built from its data directory.
struct KeyFiles {
  testkit::FakeApp app;
  fs::path key = app.app_data_dir() / "proof-export-ed25519-v1.key";
  fs::path tmp = app.app_data_dir() / "proof-export-ed25519-v1.tmp";
};

TEST(KeyFile, CreatedOnceOwnerOnlyThenReused) {
  KeyFiles f;
  auto path = key_path(f.app);
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(*path, f.key);
  // The first load creates the file. The checks that follow require exactly 32 bytes, mode 0600
  // and no leftover temporary file.
  auto first = load_or_create_signing_key(*path);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(fs::file_size(f.key), 32u);
  EXPECT_EQ(mode_of(f.key), 0600u);
  EXPECT_FALSE(fs::exists(f.tmp));
  auto second = load_or_create_signing_key(*path);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->public_key(), first->public_key());
  // The file holds the raw seed, since deriving a key from its bytes gives the same public key as
  // the loader.
  auto derived = SigningKey::from_seed(read_text(f.key));
  EXPECT_EQ(derived->public_key(), first->public_key());
}

TEST(KeyFile, ALeftoverTemporaryFileIsReplaced) {
  KeyFiles f;
  // The leftover temporary file is world-readable and holds the wrong content. Creation must still
  // end with a 32-byte, owner-only key and no temporary file.
  write_text(f.tmp, "leftover of an interrupted creation");
  ::chmod(f.tmp.c_str(), 0644);
  ASSERT_TRUE(load_or_create_signing_key(f.key).ok());
  EXPECT_FALSE(fs::exists(f.tmp));
  EXPECT_EQ(fs::file_size(f.key), 32u);
  EXPECT_EQ(mode_of(f.key), 0600u);
}

TEST(KeyFile, RefusalsLeaveTheFileAsItIs) {
  struct Case {
    const char* name;
    std::function<void(const KeyFiles&)> prepare;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"31 bytes", [](const KeyFiles& f) { write_text(f.key, std::string(31, 'k')); }, "Cle locale de preuve invalide."},
      {"33 bytes", [](const KeyFiles& f) { write_text(f.key, std::string(33, 'k')); }, "Cle locale de preuve invalide."},
      {"empty", [](const KeyFiles& f) { write_text(f.key, ""); }, "Cle locale de preuve invalide."},
      {"a directory at the key path", [](const KeyFiles& f) { make_blocking_dir(f.key); },
       "Lecture de la cle locale impossible."},
      {"a directory at the temporary path", [](const KeyFiles& f) { make_blocking_dir(f.tmp); },
       "Ecriture temporaire de la cle locale impossible."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeyFiles f;
    c.prepare(f);
    // The key's content is captured before the call so that any refusal can be checked to leave it
    // byte for byte.
    const bool had_key_file = fs::is_regular_file(f.key);
    const std::string before = had_key_file ? read_text(f.key) : "";
    auto k = load_or_create_signing_key(f.key);
    ASSERT_FALSE(k.ok());
    EXPECT_EQ(k.error(), c.message);
    if (had_key_file) {
      EXPECT_EQ(read_text(f.key), before);
    }
    // When no key file existed and the key path is not a planted directory (the temporary-path
    // case), a refusal must not create a key.
    if (!had_key_file && !fs::is_directory(f.key)) {
      EXPECT_FALSE(fs::exists(f.key));
    }
  }
}

TEST(KeyFile, RandomSourceFailureWritesNothing) {
  KeyFiles f;
  fs::create_directories(f.app.app_data_dir());
  set_random_source_for_test([](size_t) -> Result<std::string> { return err("no entropy"); });
  auto k = load_or_create_signing_key(f.key);
  // The real random source is restored before the ASSERT, so an early return cannot leave the
  // failing source in place for later tests.
  set_random_source_for_test(nullptr);
  ASSERT_FALSE(k.ok());
  EXPECT_EQ(k.error(), "Generation de la cle locale de preuve impossible.");
  EXPECT_FALSE(fs::exists(f.key));
  EXPECT_FALSE(fs::exists(f.tmp));
}

TEST(KeyFile, AKeyThatAppearsDuringCreationIsKept) {
  // Another process finishing its creation between our check and our move:
  // its key stays and is the one loaded.
  KeyFiles f;
  fs::create_directories(f.app.app_data_dir());
  const std::string theirs = unhex(kRfcSecret);
  // While the loader asks for randomness, the key path receives the RFC seed. The returned 0x07
  // bytes are this process's own seed, which must be discarded in favour of the key already on
  // disk.
  set_random_source_for_test([&](size_t n) -> Result<std::string> {
    write_text(f.key, theirs);
    return std::string(n, '\x07');
  });
  auto k = load_or_create_signing_key(f.key);
  set_random_source_for_test(nullptr);
  ASSERT_TRUE(k.ok()) << k.error();
  EXPECT_EQ(hex_lower(k->public_key()), kRfcPublic);
  EXPECT_EQ(read_text(f.key), theirs);
  EXPECT_FALSE(fs::exists(f.tmp));
}

TEST(KeyFile, PathsCreateOnlyWhatTheyShould) {
  testkit::FakeApp app;
  // key_file_path only computes the path. key_path also creates the data directory, yet neither
  // creates the key file.
  auto file = key_file_path(app);
  ASSERT_TRUE(file.ok());
  EXPECT_FALSE(fs::exists(app.app_data_dir()));  // the verifier's lookup creates nothing
  ASSERT_TRUE(key_path(app).ok());
  EXPECT_TRUE(fs::is_directory(app.app_data_dir()));
  EXPECT_FALSE(fs::exists(*file));

  // An empty data directory is refused as unavailable. A data directory under a regular file
  // cannot be created, which gives the creation error.
  struct NoDir : testkit::FakeApp {
    fs::path app_data_dir() const override { return {}; }
  } none;
  EXPECT_EQ(key_file_path(none).error(), "Dossier local de signature indisponible.");
  struct Blocked : testkit::FakeApp {
    fs::path at;
    fs::path app_data_dir() const override { return at; }
  } blocked;
  write_text(blocked.root() / "file", "x");
  blocked.at = blocked.root() / "file" / "data";
  EXPECT_EQ(key_path(blocked).error(), "Creation du dossier local de signature impossible.");
}

// A FIFO or a link to /dev/zero in place of the key is an unreadable key,
// answered at once; the planted entry stays, and no key is made beside it.
TEST(KeyFile, AKeyThatIsNoRegularFileIsUnreadable) {
  for (const auto& kind : testkit::hostile_files()) {
    SCOPED_TRACE(kind.label);
    KeyFiles f;
    fs::create_directories(f.key.parent_path());
    kind.plant(f.key);
    // The load goes through testkit::answer_beside, and a loaded key is reduced to its key id.
    auto k = testkit::answer_beside(f.key, [&f]() -> Result<Json> {
      auto key = load_or_create_signing_key(f.key);
      if (!key.ok()) return err(key.error());
      return Json(key_id(key->public_key()));
    });
    ASSERT_FALSE(k.ok());
    EXPECT_EQ(k.error(), "Lecture de la cle locale impossible.");
    // The planted entry is still a symlink or FIFO afterwards, and no temporary file was left
    // beside it.
    EXPECT_TRUE(fs::is_symlink(f.key) || fs::is_fifo(f.key));
    EXPECT_FALSE(fs::exists(f.tmp));
  }
}

}  // namespace
}  // namespace torvane::proof_test
