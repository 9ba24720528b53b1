#include "lib/file_tools.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "lib/files.hpp"
#include "lib/util.hpp"

namespace torvane {

namespace {

struct DigestFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

struct Sha256Stream::Context {
  std::unique_ptr<EVP_MD_CTX, DigestFree> md{EVP_MD_CTX_new()};
};

Sha256Stream::Sha256Stream() : ctx_(std::make_unique<Context>()) {
  ok_ = ctx_->md && EVP_DigestInit_ex(ctx_->md.get(), EVP_sha256(), nullptr) == 1;
}
Sha256Stream::~Sha256Stream() = default;
Sha256Stream::Sha256Stream(Sha256Stream&&) noexcept = default;
Sha256Stream& Sha256Stream::operator=(Sha256Stream&&) noexcept = default;

void Sha256Stream::update(std::string_view bytes) {
  if (ok_ && !bytes.empty()) ok_ = EVP_DigestUpdate(ctx_->md.get(), bytes.data(), bytes.size()) == 1;
}

Status Sha256Stream::update_from_file(int fd, uint64_t length) {
  constexpr size_t kBlock = 1 << 20;
  std::vector<char> buf(static_cast<size_t>(std::min<uint64_t>(kBlock, std::max<uint64_t>(length, 1))));
  uint64_t offset = 0;
  while (offset < length) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), length - offset));
    const ssize_t n = ::pread(fd, buf.data(), want, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    if (n == 0) return err("fin de fichier prematuree");
    update(std::string_view(buf.data(), static_cast<size_t>(n)));
    offset += static_cast<uint64_t>(n);
  }
  return ok_ ? Status() : Status(err("SHA-256 failed"));
}

Result<std::string> Sha256Stream::finish() {
  if (!ok_) return err("SHA-256 failed");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  ok_ = false;  // spent
  if (EVP_DigestFinal_ex(ctx_->md.get(), digest, &len) != 1) return err("SHA-256 failed");
  return hex_lower(std::string_view(reinterpret_cast<const char*>(digest), len));
}

Result<std::string> sha256_file(const std::filesystem::path& path) {
  // The caller looked at the entry before; whatever replaced it since is
  // looked at again on the descriptor, and opening never waits (a FIFO).
  TRY(std::optional<ReadableFile> opened, open_regular_file(path, FinalLink::Refuse));
  if (!opened) return err(os_error_text(ENOENT));
  const int fd = opened->fd();
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  Sha256Stream digest;
  if (!digest.ok()) return err("SHA-256 unavailable");
  constexpr size_t kBlock = 1 << 20;
  std::vector<char> buf(kBlock);
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), kBlock);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    if (n == 0) break;
    digest.update(std::string_view(buf.data(), static_cast<size_t>(n)));
    if (!digest.ok()) return err("SHA-256 failed");
  }
  return digest.finish();
}

int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int e = errno;
  if (e != EINVAL && e != ENOSYS && e != ENOTSUP) return e;
  struct stat sb;
  if (::lstat(from.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode)) {
    // A folder cannot be linked; a plain rename of a folder fails on a file,
    // a link or a folder holding anything, and can take the place of an
    // empty folder only, which loses nothing.
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }
  // The file system does not know the flag: a hard link fails with EEXIST
  // when the name is taken, and never replaces it.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) {
    const int u = errno;
    // Both names now hold the file; give the new one back rather than leave
    // a second name the caller did not ask for.
    (void)::unlink(to.c_str());
    return u;
  }
  return 0;
}

FileIdentity file_identity(const struct stat& sb) {
  FileIdentity id;
  id.dev = sb.st_dev;
  id.ino = sb.st_ino;
  id.size = sb.st_size;
  id.mtime_ns = int64_t(sb.st_mtim.tv_sec) * 1'000'000'000 + sb.st_mtim.tv_nsec;
  id.ctime_ns = int64_t(sb.st_ctim.tv_sec) * 1'000'000'000 + sb.st_ctim.tv_nsec;
  return id;
}

std::optional<FileIdentity> file_identity_at(const std::filesystem::path& path) {
  struct stat sb;
  if (::stat(path.c_str(), &sb) != 0) return std::nullopt;
  return file_identity(sb);
}

}  // namespace torvane
