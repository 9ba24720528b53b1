// The one persistent file of the contribution feature: the signed local
// registry (pseudonym, export records, local revocation documents), read and
// verified whole by every command, written through a temporary file and a
// short-lived backup.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>

#include "benchmark_tessary/benchmark_tessary.hpp"
#include "lib/files.hpp"

namespace torvane::tessary {

namespace fs = std::filesystem;

namespace {

// "Exists" means its metadata can be read (a dangling link counts).
bool file_exists(const fs::path& p) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link at the registry path counts as
  // present and prevents the backup from being restored.
  auto st = fs::symlink_status(p, ec);
  return !ec && fs::exists(st);
}

fs::path with_extension(const fs::path& path, const char* ext) {
  fs::path p = path;
  // Example: registry-v1.json becomes registry-v1.json.bak or registry-v1.json.tmp, since only the
  // final .json is replaced.
  p.replace_extension(ext);
  return p;
}

// Reads the whole file, refusing one over the cap; the flag tells "too large".
// Only a regular file is read, and never by a blocking open: a FIFO or a
// device in the registry's place is a failed read.
enum class ReadOutcome { Ok, Failed, TooLarge };
ReadOutcome read_capped(const fs::path& path, std::string& out) {
  auto read = read_file_bounded_if_exists(path, kRegistryMaxBytes);
  // A missing file and a read error both count as Failed; callers only read paths that file_exists
  // has reported.
  if (!read.ok() || !read->has_value()) return ReadOutcome::Failed;
  if ((*read)->over_limit) return ReadOutcome::TooLarge;
  out = std::move((*read)->bytes);
  return ReadOutcome::Ok;
}

// Writes the bytes and flushes them to stable storage before the caller's
// rename, so a power loss never leaves an empty registry behind.
bool write_synced(const fs::path& path, const std::string& bytes) {
  // O_NOFOLLOW refuses a symbolic link at the temporary path, and O_TRUNC drops any leftover bytes
  // from an earlier write; the umask reduces the 0666 mode.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return false;
  return write_flush_close(fd, bytes) == 0;
}

// The registry last read, with its exact bytes. Every command reads the
// registry whole on the main thread; one that finds on disk the very bytes
// already parsed and verified takes that document again (as parsed from them)
// instead of parsing and verifying the same bytes anew. Any other byte means
// a fresh parse and verification.
class VerifiedRegistryCache {
 public:
  std::optional<Json> find(const fs::path& path, const std::string& bytes) const {
    // The shared pointer is copied under the lock and compared outside it; an Entry never changes
    // after creation, so a concurrent keep only swaps which entry later calls see.
    std::shared_ptr<const Entry> entry;
    {
      std::lock_guard lock(mutex_);
      entry = entry_;
    }
    if (!entry || entry->path != path || entry->bytes != bytes) return std::nullopt;
    // Returns a copy, so a caller that edits its document leaves the cached one unchanged.
    return entry->document;
  }
  // Only one entry is held; each keep replaces the previous registry.
  void keep(const fs::path& path, const std::string& bytes, const Json& document) {
    auto entry = std::make_shared<const Entry>(Entry{path, bytes, document});
    std::lock_guard lock(mutex_);
    entry_ = std::move(entry);
  }

 private:
  struct Entry {
    fs::path path;
    std::string bytes;
    Json document;
  };
  mutable std::mutex mutex_;
  std::shared_ptr<const Entry> entry_;
};

VerifiedRegistryCache& verified_registry() {
  static VerifiedRegistryCache cache;
  return cache;
}

// A first registry holds a fresh pseudonym and empty exports and revocations, and is signed before
// use.
Result<Json> new_registry(uint64_t now_ms) {
  TRY(Json p, pseudonym(now_ms));
  Json doc = Json::object();
  doc["schema"] = kRegistrySchema;
  doc["contract_version"] = kContractVersion;
  doc["pseudonym"] = std::move(p);
  doc["exports"] = Json::array();
  doc["revocations"] = Json::array();
  doc["updated_at_ms"] = now_ms;
  TRY(std::string digest, sign_document(doc));
  (void)digest;
  return doc;
}

}  // namespace

Status verify_revocation_document(const Json& document) {
  TRY(std::string digest, verify_document(document, "veltrano.benchmark_tessary.revocation.v1",
                                          "de revocation"));
  (void)digest;
  const Json* v = nullptr;
  // A missing or non-string member yields a one-byte value that fails the length, hex and reason
  // checks below.
  auto s = [&](const char* key) -> std::string {
    v = member(document, key);
    return v && v->is_string() ? v->get<std::string>() : std::string("\x01");
  };
  const std::string id = s("contribution_id");
  const Json* ns = member(document, "network_sent");
  // The id must be bc- plus 24 hex digits (27 characters), both hashes 64 hex digits, the reason
  // local_owner_request and network_sent the boolean false.
  bool ok = s("contract_version") == kContractVersion && id.size() == 27 && id.rfind("bc-", 0) == 0 &&
            is_hex(id.substr(3), 24) && is_hex(s("observation_sha256"), 64) && is_hex(s("document_sha256"), 64) &&
            is_unsigned_integer(member(document, "revoked_at_ms")) && s("reason") == "local_owner_request" &&
            ns && ns->is_boolean() && !ns->get<bool>();
  if (!ok) return err("Revocation Benchmark Tessary non conforme.");
  return {};
}

Status verify_registry(const Json& document) {
  TRY(std::string digest, verify_document(document, kRegistrySchema, "du registre local"));
  (void)digest;
  const Json* p = member(document, "pseudonym");
  if (!p) return err("Pseudonyme Benchmark Tessary absent.");
  // issued is non-null only when the pseudonym is an object, so the member calls below always run
  // on an object.
  const Json* issued = p->is_object() ? member(*p, "issued_at_ms") : nullptr;
  if (!is_unsigned_integer(issued)) return err("Date du pseudonyme Benchmark Tessary absente.");
  const Json* expires = member(*p, "expires_at_ms");
  if (!is_unsigned_integer(expires)) return err("Expiration du pseudonyme Benchmark Tessary absente.");
  const Json* exports = member(document, "exports");
  if (!exports || !exports->is_array()) return err("Exports Benchmark Tessary invalides.");
  const Json* revocations = member(document, "revocations");
  if (!revocations || !revocations->is_array()) return err("Revocations Benchmark Tessary invalides.");
  const Json* cv = member(document, "contract_version");
  const Json* value = member(*p, "value");
  const Json* days = member(*p, "rotation_days");
  // The pseudonym value must be anon- plus 24 hex digits, 29 characters, as pseudonym() makes it,
  // with a rotation of 30 days and issue strictly before expiry; both lists must stay within the
  // entry cap.
  bool ok = cv && cv->is_string() && cv->get<std::string>() == kContractVersion && value && value->is_string() &&
            value->get_ref<const std::string&>().size() == 29 && value->get_ref<const std::string&>().rfind("anon-", 0) == 0 &&
            is_hex(value->get_ref<const std::string&>().substr(5), 24) && is_unsigned_integer(days) &&
            days->get<uint64_t>() == 30 && issued->get<uint64_t>() < expires->get<uint64_t>() &&
            exports->size() <= kRegistryMaxEntries && revocations->size() <= kRegistryMaxEntries;
  if (!ok) return err("Registre Benchmark Tessary invalide.");
  // Every export record and every revocation is checked in full, and a single bad entry rejects
  // the whole registry.
  for (const auto& record : *exports) TRY_VOID(verify_export_record(record));
  for (const auto& revocation : *revocations) TRY_VOID(verify_revocation_document(revocation));
  return {};
}

Result<fs::path> registry_directory(const AppHandle& app) {
  fs::path base = app.app_data_dir();
  if (base.empty()) return err("Dossier Veltrano indisponible.");
  fs::path dir = base / "benchmark-tessary";
  std::error_code ec;
  fs::create_directories(dir, ec);
  // is_directory catches a file already sitting where the directory should be.
  if (ec || !fs::is_directory(dir, ec)) return err("Creation du dossier Benchmark Tessary impossible.");
  return dir;
}

Result<fs::path> registry_path(const AppHandle& app) {
  TRY(fs::path dir, registry_directory(app));
  return dir / "registry-v1.json";
}

Result<RegistryRead> read_registry_path(const fs::path& path, uint64_t now_ms) {
  const fs::path backup = with_extension(path, ".json.bak");
  std::string bytes;
  // A missing registry beside a backup is the state left when a write stops between its two
  // renames; the backup is verified, renamed into place, then read below like the main file.
  if (!file_exists(path) && file_exists(backup)) {
    switch (read_capped(backup, bytes)) {
      case ReadOutcome::Failed: return err("Lecture de la sauvegarde Benchmark Tessary impossible.");
      case ReadOutcome::TooLarge: return err("Sauvegarde Benchmark Tessary trop volumineuse.");
      case ReadOutcome::Ok: break;
    }
    auto parsed = parse_json(bytes);
    if (!parsed.ok()) return err("Sauvegarde Benchmark Tessary illisible.");
    TRY_VOID(verify_registry(*parsed));
    std::error_code ec;
    fs::rename(backup, path, ec);
    if (ec) return err("Restauration du registre Benchmark Tessary impossible.");
  }
  if (file_exists(path)) {
    switch (read_capped(path, bytes)) {
      case ReadOutcome::Failed: return err("Lecture du registre Benchmark Tessary impossible.");
      case ReadOutcome::TooLarge: return err("Registre Benchmark Tessary trop volumineux.");
      case ReadOutcome::Ok: break;
    }
    Json doc;
    if (auto known = verified_registry().find(path, bytes)) {
      doc = std::move(*known);
    } else {
      auto parsed = parse_json(bytes);
      if (!parsed.ok()) return err("Registre Benchmark Tessary illisible.");
      doc = std::move(*parsed);
      TRY_VOID(verify_registry(doc));
      verified_registry().keep(path, bytes, doc);
    }
    const Json* expires = json_pointer_get(doc, "/pseudonym/expires_at_ms");
    // A pseudonym still valid at now_ms leaves the document untouched and asks for no write; at or
    // after expiry a new pseudonym is signed in and must_write is set.
    if (is_unsigned_integer(expires) && expires->get<uint64_t>() > now_ms) return RegistryRead{std::move(doc), false};
    TRY(Json fresh, pseudonym(now_ms));
    doc["pseudonym"] = std::move(fresh);
    doc["updated_at_ms"] = now_ms;
    TRY(std::string digest, sign_document(doc));
    (void)digest;
    return RegistryRead{std::move(doc), true};
  }
  // With neither a registry nor a backup, a new registry is made and must be written.
  TRY(Json doc, new_registry(now_ms));
  return RegistryRead{std::move(doc), true};
}

Result<Json> read_registry(const AppHandle& app, uint64_t now_ms) {
  TRY(fs::path path, registry_path(app));
  TRY(RegistryRead read, read_registry_path(path, now_ms));
  // The first read therefore creates the file, and a renewed pseudonym reaches disk before the
  // caller sees it.
  if (read.must_write) TRY_VOID(write_registry_path(path, read.document));
  return std::move(read.document);
}

Status write_registry_path(const fs::path& path, Json& document) {
  for (const char* key : {"exports", "revocations"}) {
    Json* list = document.is_object() && document.contains(key) ? &document[key] : nullptr;
    // The oldest entries, at the front, are cut first: with a cap of N, an array of N+3 loses its
    // first three.
    if (list && list->is_array() && list->size() > kRegistryMaxEntries)
      list->erase(list->begin(), list->begin() + static_cast<std::ptrdiff_t>(list->size() - kRegistryMaxEntries));
  }
  // The caller's document is changed in place: trimmed, timestamped through now(), so a clock set
  // in seams applies, and signed again.
  if (document.is_object()) document["updated_at_ms"] = now();
  TRY(std::string digest, sign_document(document));
  (void)digest;
  // Verifying after signing means no document is written that a later read would reject.
  TRY_VOID(verify_registry(document));
  std::string bytes;
  try {
    bytes = write_json_pretty_sorted(document);
  } catch (...) {
    return err("Serialisation du registre Benchmark Tessary impossible.");
  }
  // This is the same byte cap the read applies, so any registry written here can be read back.
  if (bytes.size() > kRegistryMaxBytes) return err("Registre Benchmark Tessary trop volumineux.");
  const fs::path parent = path.parent_path();
  if (parent.empty() || path == path.root_path()) return err("Dossier du registre Benchmark Tessary absent.");
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return err("Creation du registre Benchmark Tessary impossible.");
  const fs::path tmp = with_extension(path, ".json.tmp");
  const fs::path backup = with_extension(path, ".json.bak");
  // The new bytes are synced in the temporary file before any rename touches the current registry.
  if (!write_synced(tmp, bytes)) return err("Ecriture temporaire Benchmark Tessary impossible.");
  if (file_exists(backup)) {
    fs::remove(backup, ec);
    if (ec) return err("Ancienne sauvegarde Benchmark Tessary impossible a retirer.");
  }
  bool backed_up = false;
  if (file_exists(path)) {
    // The current registry becomes the backup; if that rename fails, the temporary file is removed
    // and the registry stays as it was.
    if (::rename(path.c_str(), backup.c_str()) != 0) {
      const std::string why = os_error_text(errno);
      fs::remove(tmp, ec);
      return err("Sauvegarde du registre Benchmark Tessary impossible: " + why);
    }
    backed_up = true;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const std::string why = os_error_text(errno);
    // If the final rename fails, the backup is moved back so the old registry remains at its path.
    if (backed_up) (void)::rename(backup.c_str(), path.c_str());
    fs::remove(tmp, ec);
    return err("Finalisation du registre Benchmark Tessary impossible: " + why);
  }
  // The backup is removed only after sync_parent_dir has run; nothing here refreshes the verified
  // cache, so the next read parses and verifies these new bytes once.
  sync_parent_dir(path);
  if (backed_up) fs::remove(backup, ec);
  return {};
}

}  // namespace torvane::tessary
