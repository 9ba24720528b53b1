// This installation's Ed25519 proof key: its file, its creation without
// ever replacing a key, and the Ed25519 operations through OpenSSL.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "lib/file_tools.hpp"
#include "lib/files.hpp"
#include "lib/util.hpp"
#include "sorvel_proof_export/sorvel_proof_export.hpp"

namespace torvane::sorvel_proof_export {

namespace fs = std::filesystem;

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

// ---------------------------------------------------------------------------
// SigningKey

Result<SigningKey> SigningKey::from_seed(std::string_view seed) {
  // Exactly 32 bytes or nothing: an empty or 64-byte string fails here before any crypto library
  // call.
  if (seed.size() != 32) return err("Cle locale de preuve invalide.");
  SigningKey key;
  std::copy(seed.begin(), seed.end(), key.seed_.begin());
  // OpenSSL takes the 32-byte seed as the raw Ed25519 private key and derives the public key
  // itself.
  Pkey pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.seed_.data(), key.seed_.size()));
  // len goes in as the buffer size and comes back as the length written, so a result other than 32
  // bytes is refused as an invalid key.
  size_t len = key.public_.size();
  if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), key.public_.data(), &len) != 1 || len != 32)
    return err("Cle locale de preuve invalide.");
  return key;
}

// Both arrays are copied, then the source's seed is wiped so that only one live object holds the
// secret.
SigningKey::SigningKey(SigningKey&& other) noexcept : seed_(other.seed_), public_(other.public_) {
  OPENSSL_cleanse(other.seed_.data(), other.seed_.size());
}

SigningKey::~SigningKey() { OPENSSL_cleanse(seed_.data(), seed_.size()); }

std::string SigningKey::public_key() const {
  return std::string(reinterpret_cast<const char*>(public_.data()), public_.size());
}

// The OpenSSL key is rebuilt from the seed on every call, so no OpenSSL key object outlives a
// signature.
Result<std::string> SigningKey::sign(std::string_view message) const {
  Pkey pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed_.data(), seed_.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  std::string signature(64, '\0');
  size_t len = signature.size();
  // With a null digest, EVP_DigestSignInit selects pure Ed25519, which OpenSSL only signs one-shot
  // through EVP_DigestSign, not in Update steps; any other length than 64 counts as failure.
  if (!pkey || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &len, bytes(message),
                     message.size()) != 1 ||
      len != 64) {
    return err("Signature locale du dossier impossible.");
  }
  return signature;
}

// ---------------------------------------------------------------------------
// Ed25519 checks

bool ed25519_public_key_decompresses(std::string_view public_key) {
  if (public_key.size() != 32) return false;
  // y is the little-endian number without its top bit, which is the sign of x.
  unsigned char be[32];
  // BN_bin2bn reads big-endian, so the bytes are reversed: the last input byte becomes be[0], and
  // its top bit is the sign of x.
  for (size_t i = 0; i < 32; ++i) be[i] = static_cast<unsigned char>(public_key[31 - i]);
  const bool x_sign = (be[0] & 0x80) != 0;
  be[0] &= 0x7F;

  struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
  };
  struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
  };
  using Bn = std::unique_ptr<BIGNUM, BnFree>;
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  Bn p(BN_new()), y(BN_bin2bn(be, 32, nullptr)), d(BN_new()), t(BN_new()), u(BN_new()), v(BN_new()), x2(BN_new()),
      e(BN_new()), one(BN_new());
  if (!ctx || !p || !y || !d || !t || !u || !v || !x2 || !e || !one) return false;

  // p = 2^255 - 19
  BN_one(one.get());
  BN_lshift(p.get(), one.get(), 255);
  BN_sub_word(p.get(), 19);
  // A y of p or more is a non-canonical encoding and is refused rather than reduced.
  if (BN_cmp(y.get(), p.get()) >= 0) return false;

  // d = -121665 / 121666 mod p
  BN_set_word(t.get(), 121666);
  // d is built as p minus (121665 times the inverse of 121666), which gives the negation modulo p.
  if (!BN_mod_inverse(d.get(), t.get(), p.get(), ctx.get())) return false;
  BN_mul_word(d.get(), 121665);
  BN_mod(d.get(), d.get(), p.get(), ctx.get());
  BN_sub(d.get(), p.get(), d.get());

  // x^2 = (y^2 - 1) / (d y^2 + 1)
  BN_mod_sqr(t.get(), y.get(), p.get(), ctx.get());
  BN_mod_sub(u.get(), t.get(), one.get(), p.get(), ctx.get());
  BN_mod_mul(v.get(), d.get(), t.get(), p.get(), ctx.get());
  BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get());
  // If d·y²+1 is zero modulo p there is no inverse, and no x exists, so the key is refused.
  if (!BN_mod_inverse(v.get(), v.get(), p.get(), ctx.get())) return false;
  BN_mod_mul(x2.get(), u.get(), v.get(), p.get(), ctx.get());

  // x² = 0 means x = 0, which has no negative form, so a set sign bit makes the encoding invalid.
  if (BN_is_zero(x2.get())) return !x_sign;
  // A square root exists when x^2 is a quadratic residue: x2^((p-1)/2) = 1.
  BN_sub(e.get(), p.get(), one.get());
  BN_rshift1(e.get(), e.get());
  // Euler's criterion: x2 raised to (p−1)/2 gives 1 for a nonzero square, and p−1 otherwise.
  BN_mod_exp(t.get(), x2.get(), e.get(), p.get(), ctx.get());
  return BN_is_one(t.get());
}

bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature) {
  // Wrong lengths are refused before OpenSSL is asked to build a key from them.
  if (public_key.size() != 32 || signature.size() != 64) return false;
  Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(public_key), public_key.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Only a return of exactly 1 is a valid signature; 0 and negative error codes both give false.
  return EVP_DigestVerify(ctx.get(), bytes(signature), signature.size(), bytes(message), message.size()) == 1;
}

// 24 hex digits are 96 bits of the digest, so an id is 12 + 24 = 36 characters long.
std::string key_id(std::string_view public_key) { return kKeyIdPrefix + sha256_hex(public_key).substr(0, 24); }

// ---------------------------------------------------------------------------
// the key file

namespace {

std::mutex g_random_mutex;
// An empty function means the operating system source; it is only read under g_random_mutex.
std::function<Result<std::string>(size_t)> g_random;

Result<std::string> os_random(size_t n) {
  std::string out(n, '\0');
  size_t done = 0;
  while (done < n) {
    // getrandom may return fewer bytes than asked or be interrupted, so the loop keeps filling
    // from out.data() + done until n bytes are in.
    ssize_t r = ::getrandom(out.data() + done, n - done, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    done += static_cast<size_t>(r);
  }
  return out;
}

Result<std::string> random_bytes(size_t n) {
  std::function<Result<std::string>(size_t)> source;
  {
    std::lock_guard lock(g_random_mutex);
    source = g_random;
  }
  // The function is copied under the lock and called outside it, so a slow or throwing test source
  // never holds the mutex.
  return source ? source(n) : os_random(n);
}

// Reads at most 33 bytes: enough to tell a 32-byte key from anything else
// without reading a large file whole; only a regular file, never blocking on
// a FIFO.
Result<std::string> read_key_bytes(const fs::path& path) {
  TRY(std::optional<ReadableFile> file, open_regular_file(path));
  // open_regular_file yields no file for a missing path, which is reported as ENOENT.
  if (!file) return err(os_error_text(ENOENT));
  auto read = read_bounded(*file, 32);
  if (!read.ok()) return std::move(read).take_error();
  // 33 bytes or more: not a key, whatever it holds.
  if (read->over_limit) return std::string(33, '\0');
  return std::move(read->bytes);
}

}  // namespace

Result<SigningKey> read_signing_key(const fs::path& path) {
  auto read = read_key_bytes(path);
  // Every read failure becomes the same sentence; the OS error text is not passed on.
  if (!read.ok()) return err("Lecture de la cle locale impossible.");
  std::string seed = std::move(read).value();
  if (seed.size() != 32) {
    OPENSSL_cleanse(seed.data(), seed.size());
    return err("Cle locale de preuve invalide.");
  }
  auto key = SigningKey::from_seed(seed);
  // from_seed kept its own copy, so this local copy is wiped whether or not the key was valid.
  OPENSSL_cleanse(seed.data(), seed.size());
  return key;
}

namespace {

// The seed in a file created new and owner-only from the start, flushed.
Status write_seed(const fs::path& tmp, std::string_view seed) {
  // O_EXCL fails if tmp already exists, O_NOFOLLOW refuses a symbolic link at that name, and mode
  // 0600 applies at creation, so the seed is never readable by others.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return err(os_error_text(errno));
  // write_flush_close returns 0 on success or an errno value.
  const int failure = write_flush_close(fd, seed);
  if (failure) return err(os_error_text(failure));
  return {};
}

}  // namespace

void set_random_source_for_test(std::function<Result<std::string>(size_t)> source) {
  std::lock_guard lock(g_random_mutex);
  g_random = std::move(source);
}

Result<fs::path> key_file_path(const AppHandle& app) {
  const fs::path dir = app.app_data_dir();
  // An empty data directory is an error, never a path relative to the working directory.
  if (dir.empty()) return err("Dossier local de signature indisponible.");
  return dir / kKeyFileName;
}

Result<fs::path> key_path(const AppHandle& app) {
  TRY(fs::path path, key_file_path(app));
  const fs::path parent = path.parent_path();
  if (parent.empty()) return err("Dossier local de signature invalide.");
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return err("Creation du dossier local de signature impossible.");
  return path;
}

Status protect_private_file(const fs::path& path) {
  // Sets the bits to exactly 0600, whatever the process umask did at creation.
  if (::chmod(path.c_str(), 0600) != 0) return err("Protection de la cle locale impossible.");
  return {};
}

Result<SigningKey> load_or_create_signing_key(const fs::path& path) {
  struct stat sb;
  // Anything at the path, whatever its size, is read and never overwritten; a file that is not a
  // valid key fails to load instead.
  if (::stat(path.c_str(), &sb) == 0) return read_signing_key(path);

  auto drawn = random_bytes(32);
  // The size check also covers a test source that returns the wrong length.
  if (!drawn.ok() || drawn->size() != 32) return err("Generation de la cle locale de preuve impossible.");
  std::string seed = std::move(drawn).value();

  fs::path tmp = path;
  // replace_extension swaps the suffix: "proof-export-ed25519-v1.key" gives
  // "proof-export-ed25519-v1.tmp".
  tmp.replace_extension("tmp");
  // A leftover of an interrupted creation; whatever stays makes the create below fail.
  ::remove(tmp.c_str());
  auto written = write_seed(tmp, seed);
  if (!written.ok()) {
    OPENSSL_cleanse(seed.data(), seed.size());
    ::unlink(tmp.c_str());
    return err("Ecriture temporaire de la cle locale impossible.");
  }
  if (auto s = protect_private_file(tmp); !s.ok()) {
    OPENSSL_cleanse(seed.data(), seed.size());
    return std::move(s).take_error();
  }
  // rename_no_replace returns 0 or an errno value; EEXIST means a key appeared at the path after
  // the stat above.
  const int moved = rename_no_replace(tmp, path);
  if (moved == EEXIST) {
    // Another process made the key first: that key is the installation's.
    ::unlink(tmp.c_str());
    OPENSSL_cleanse(seed.data(), seed.size());
    // The seed drawn here is dropped and the other process's key is loaded, so every caller ends
    // with the same key.
    return read_signing_key(path);
  }
  if (moved != 0) {
    OPENSSL_cleanse(seed.data(), seed.size());
    return err("Activation de la cle locale de preuve impossible.");
  }
  // Syncing the directory makes the rename itself persistent, not only the file's bytes.
  sync_parent_dir(path);
  if (auto s = protect_private_file(path); !s.ok()) {
    OPENSSL_cleanse(seed.data(), seed.size());
    return std::move(s).take_error();
  }
  // The key object is only built once the seed is in place at the final path.
  auto key = SigningKey::from_seed(seed);
  OPENSSL_cleanse(seed.data(), seed.size());
  return key;
}

}  // namespace torvane::sorvel_proof_export
