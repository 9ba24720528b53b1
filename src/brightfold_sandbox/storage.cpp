// Sandbox storage: owner-only folders and files that are created new and never
// overwritten, the active manifest's replacement with a backup, identifiers,
// relative workspace paths, the workspace digest and the module's signing.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "brightfold/brightfold.hpp"
#include "brightfold_runner/brightfold_runner.hpp"
#include "brightfold_sandbox/brightfold_sandbox.hpp"
#include "brightfold_sandbox/sandbox_internal.hpp"
#include "lib/file_tools.hpp"
#include "lib/files.hpp"
#include "lib/text.hpp"
#include "lib/util.hpp"

namespace torvane::brightfold_sandbox {

namespace fs = std::filesystem;

namespace {
std::string cause(int e) { return os_error_text(e); }
}  // namespace

// The lock is allocated on the heap and never deleted, so the function-local static is never
// destroyed at exit and any caller that locks during shutdown still finds a live object.
PoisonableMutex& sandbox_lock() {
  static PoisonableMutex* lock = new PoisonableMutex();  // never destroyed
  return *lock;
}

// An empty data directory is refused instead of being joined, because an empty base would make the
// sandbox folder relative to the current working directory.
Result<fs::path> sandbox_root(AppHandle& app) {
  const fs::path dir = app.app_data_dir();
  if (dir.empty()) return err("Dossier applicatif Brightfold indisponible: chemin vide");
  return dir / kSandboxFolder;
}

Status create_private_directory(const fs::path& path) {
  // The run kit's private folder (created when missing, never a link, 0700)
  // with the sandbox's own sentences.
  static const brightfold_runner::DirectoryMessages messages{
      "", "Creation du dossier sandbox impossible: ", "Dossier sandbox illisible: ",
      "Le dossier sandbox est un lien ou un fichier non autorise.", "Permissions du sandbox impossibles: ",
      "", "Dossier sandbox cree mais illisible: ", "Le dossier sandbox cree n'est pas fiable."};
  return brightfold_runner::ensure_private_directory(path, messages);
}

// O_EXCL makes the call fail when anything already exists at the path, and O_NOFOLLOW makes it
// fail when the last component is a symbolic link, so an existing file is never overwritten or
// reached through a link.
Status write_private_file(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return err("Creation exclusive du fichier sandbox impossible: " + cause(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A write interrupted by a signal is retried from the same offset.
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 counts as a failure with EIO, so the loop cannot spin forever without
    // making progress.
    if (n <= 0) {
      const int e = n < 0 ? errno : EIO;
      ::close(fd);
      return err("Ecriture du sandbox impossible: " + cause(e));
    }
    done += static_cast<size_t>(n);
  }
  // The bytes are flushed to disk before the descriptor is closed, so the file that
  // atomic_write_json later renames into place already holds its full content.
  if (::fsync(fd) != 0) {
    const int e = errno;
    ::close(fd);
    return err("Synchronisation du sandbox impossible: " + cause(e));
  }
  ::close(fd);
  // The 0666 creation mode is narrowed only by the process umask, so this explicit chmod is what
  // guarantees owner-only 0600 whatever the umask is.
  if (::chmod(path.c_str(), 0600) != 0) return err("Permissions du fichier sandbox impossibles: " + cause(errno));
  return {};
}

// Serialization errors and oversize text are both rejected before any file is opened, so a value
// that is too large leaves nothing on disk.
Status write_json_file(const fs::path& path, const Json& value, uint64_t max_bytes) {
  std::string text;
  try {
    text = write_json_pretty(value);
  } catch (const std::exception& e) {
    return err(std::string("Serialisation du sandbox impossible: ") + e.what());
  }
  if (text.size() > max_bytes) return err("Serialisation du sandbox impossible: " + size_limit_cause(max_bytes));
  return write_private_file(path, text);
}

// The order is: temp file in the same folder, then current target renamed to backup, then temp
// renamed to target. A failed final rename moves the backup back and deletes the temp, leaving the
// previous manifest active.
Status atomic_write_json(const fs::path& target, const fs::path& backup, const Json& value) {
  // A bare file name has no parent, and "/" is its own parent; both are refused before any folder
  // is created.
  if (!target.has_parent_path() || target.parent_path() == target)
    return err("Dossier du manifeste sandbox absent.");
  const fs::path parent = target.parent_path();
  TRY_VOID(create_private_directory(parent));
  // The temp name changes with each millisecond, and the exclusive create in write_private_file
  // makes a second write in the same millisecond fail rather than clobber the first temp file.
  const fs::path tmp = parent / (".active-" + std::to_string(unix_ms()) + ".tmp");
  TRY_VOID(write_json_file(tmp, value, kMaxActiveManifestBytes));
  if (exists_following_links(target)) {
    std::error_code ec;
    // With an error_code, fs::remove returns false both when nothing was removed and on error, so
    // only a set ec stops the rotation.
    if (exists_following_links(backup) && !fs::remove(backup, ec) && ec)
      return err("Ancien backup sandbox non supprimable: " + ec.message());
    if (::rename(target.c_str(), backup.c_str()) != 0)
      return err("Rotation du manifeste sandbox impossible: " + cause(errno));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int e = errno;
    // Rollback: the backup made just above is renamed back onto the target before the temp file is
    // discarded.
    if (exists_following_links(backup)) (void)::rename(backup.c_str(), target.c_str());
    (void)::unlink(tmp.c_str());
    return err("Activation du manifeste sandbox impossible: " + cause(e));
  }
  sync_parent_dir(target);
  // The permissions are set again after the rename so the active manifest ends up 0600.
  if (::chmod(target.c_str(), 0600) != 0) return err("Permissions du fichier sandbox impossibles: " + cause(errno));
  return {};
}

bool safe_id(std::string_view text, std::string_view prefix) { return brightfold_runner::safe_id(text, prefix); }

// Exactly one slash is required, with "workspaces" before it and a "bfs-" id after it. For
// example, "workspaces/bfs-x1" yields workspaces/bfs-x1 if safe_id accepts the id, while
// "workspaces/a/b" and "bfs-x1" are both rejected.
Result<fs::path> relative_workspace_path(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos || text.find('/', slash + 1) != std::string_view::npos)
    return err("Chemin relatif du workspace invalide.");
  const std::string_view first = text.substr(0, slash), second = text.substr(slash + 1);
  if (first != "workspaces" || !safe_id(second, "bfs-")) return err("Chemin relatif du workspace invalide.");
  return fs::path(std::string(first)) / std::string(second);
}

// Each CR LF pair and each lone CR becomes LF. For example, "a\r\nb\rc" becomes "a\nb\nc"; a lone
// LF is kept as it is.
std::string canonical_text_bytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Entries are checked without following links, so a symbolic link fails as a non-regular entry.
// The sorted names must match the expected list exactly. Each file then contributes a "name:hex"
// line; the lines are sorted, each is ended with a newline, and the joined text is hashed.
Result<std::string> workspace_digest(const fs::path& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return err("Workspace Brightfold illisible: " + cause(errno));
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on error, and leaves errno untouched at the end, so
    // errno is cleared first to tell the two cases apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return err("Entree de workspace illisible: " + cause(errno));
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      return err("Type de fichier sandbox illisible: " + cause(errno));
    if (!S_ISREG(st.st_mode)) return err("Le workspace contient une entree non autorisee.");
    if (!is_valid_utf8(name)) return err("Nom de fichier sandbox non UTF-8.");
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  // The sorted names are compared against this list as written, so a match requires
  // kRunContractFile to sort before "game.js".
  const std::vector<std::string> expected = {kRunContractFile, "game.js", "index.html", "styles.css"};
  if (names != expected) return err("Contenu du workspace Brightfold inattendu.");
  std::vector<std::string> lines;
  // The order of this loop does not affect the digest, because the lines are sorted again before
  // they are joined.
  for (const char* name : {"game.js", "index.html", "styles.css", kRunContractFile}) {
    auto digest = sha256_file(folder / name);
    if (!digest.ok()) return err("Fichier du workspace illisible: " + digest.error());
    lines.push_back(std::string(name) + ":" + digest.value());
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return sha256_hex(text);
}

// The document is taken by value, so the caller's copy stays unsealed and the sealed copy is
// returned.
Result<Json> sign_document(Json document) {
  TRY_VOID(seal_integrity(document, false, "Document sandbox Brightfold invalide."));
  return document;
}

Result<std::string> verify_integrity(const Json& document, const std::string& label) {
  // The sentences and the rule (either case passes the format check, only the
  // lower-case recomputed digest matches) are those of the whole subsystem.
  return brightfold::verify_integrity(document, label);
}

uint64_t unix_ms() { return now_ms(); }

}  // namespace torvane::brightfold_sandbox
