// The hidden suite document: drawing, identity, validation, and its file with
// the temporary and backup sidecars.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>

#include "brightfold_vault/brightfold_vault.hpp"
#include "brightfold_vault/vault_internal.hpp"
#include "lib/files.hpp"
#include "lib/util.hpp"

namespace torvane::brightfold_vault {

namespace fs = std::filesystem;

namespace {

// Accepts only a string of exactly 64 hex digits in either case, the length of a SHA-256 digest or
// of a 32-byte nonce written in hex.
bool is_hex64(const Json* v) {
  if (!v || !v->is_string()) return false;
  const auto& s = v->get_ref<const std::string&>();
  if (s.size() != 64) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// True only when the pointer resolves to a boolean false; a missing member, or a value of another
// type such as the string "false", counts as not false and fails validation.
bool is_false(const Json& doc, const char* pointer) {
  const Json* v = nullptr;
  try {
    v = &doc.at(Json::json_pointer(pointer));
  } catch (...) {
    return false;
  }
  return v->is_boolean() && !v->get<bool>();
}

bool is_string_eq(const Json* v, const char* want) { return v && v->is_string() && *v == want; }

uint64_t plain_unsigned(const Json& v) {
  return v.is_number_unsigned() ? v.get<uint64_t>() : static_cast<uint64_t>(v.get<int64_t>());
}

// Uses lstat, so a symbolic link, even a dangling one, counts as present and is then removed or
// renamed itself.
bool exists_no_follow(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// For brightfold-hidden-suite-v1.json and ".json.tmp" the result is
// brightfold-hidden-suite-v1.json.tmp, in the same directory.
fs::path sidecar(const fs::path& suite, const char* ext) {
  fs::path p = suite;
  p.replace_extension(ext);
  return p;
}

std::string errno_text() { return std::strerror(errno); }

}  // namespace

// The order is part of the contract: validate_hidden_suite compares by position and suite_identity
// hashes the list, so reordering or renaming an entry makes every sealed suite fail validation.
const std::vector<std::string>& private_check_ids() {
  static const std::vector<std::string> ids = {"seed-boundary-cases", "path-collision-guards", "reset-state-purity",
                                               "mobile-rotation-resilience", "invalid-input-rejection"};
  return ids;
}

PoisonableMutex& vault_lock() {
  static PoisonableMutex m;
  return m;
}

// Creates the app data directory when missing and returns the suite file's path inside it; the
// file itself is not touched here.
Result<fs::path> vault_path(AppHandle& app) {
  fs::path dir;
  try {
    dir = app.app_data_dir();
  } catch (const std::exception& e) {
    return err(std::string("Dossier app data indisponible: ") + e.what());
  }
  if (dir.empty()) return err("Dossier app data indisponible: chemin vide");
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return err("Dossier Hidden Suite impossible a creer: " + ec.message());
  return dir / kSuiteFileName;
}

// The id is "hs-" plus the first 24 hex characters of the canonical SHA-256 of benchmark id,
// nonce, seeds and checks, 27 characters in all; validate_hidden_suite recomputes it, so changing
// any of them breaks the id.
std::string suite_identity(const Json& nonce, const Json& seeds, const Json& checks) {
  Json identity = Json::object();
  identity["benchmark_id"] = kBenchmarkId;
  identity["seal_nonce_hex"] = nonce;
  identity["hidden_seeds"] = seeds;
  identity["private_checks"] = checks;
  return "hs-" + canonical_sha256(identity).substr(0, 24);
}

// Any old integrity member is erased before hashing, so re-signing a signed document gives the
// same digest, which covers the document without integrity, the same part verify_integrity hashes
// again.
Result<Json> sign_document(Json document) {
  if (!document.is_object()) return err("Document Hidden Suite invalide.");
  document.erase("integrity");
  const std::string digest = canonical_sha256(document);
  document["integrity"] = Json{{"algorithm", "SHA-256"},
                               {"canonicalization", "recursive-key-sort-json-v1"},
                               {"digest", digest},
                               {"scope", "canonical_document_without_integrity"}};
  // Every object the vault hands out has its keys in byte order.
  return sorted_json(document);
}

// Returns the stored digest only when it is 64 hex digits and equals the hash recomputed with
// integrity left out; any other edit to the document makes the two differ.
Result<std::string> verify_integrity(const Json& document, const std::string& label) {
  const Json* digest = at(document, "/integrity/digest");
  if (!is_hex64(digest)) return err("Empreinte " + label + " absente ou invalide.");
  if (!document.is_object()) return err("Document " + label + " invalide.");
  if (canonical_sha256_without(document, {"integrity"}) != digest->get<std::string>())
    return err("Empreinte " + label + " incoherente.");
  return digest->get<std::string>();
}

// Rules run in a fixed order, contract flags first and the integrity digest last, so the error
// names the first rule broken; each flag must be a present boolean set to false.
Status validate_hidden_suite(const Json& d) {
  if (!is_string_eq(at(d, "/schema"), "veltrano.brightfold_hidden_suite.v1") ||
      !is_string_eq(at(d, "/benchmark/id"), kBenchmarkId) || !is_string_eq(at(d, "/storage"), "local_app_data") ||
      !is_false(d, "/privacy/hidden_seeds_returned") || !is_false(d, "/privacy/private_checks_returned") ||
      !is_false(d, "/security/encrypted_at_rest") || !is_false(d, "/isolation/worker_access_blocked") ||
      !is_false(d, "/isolation/evaluator_isolated"))
    return err("Contrat Hidden Suite non conforme.");
  const Json* nonce = at(d, "/seal_nonce_hex");
  if (!is_hex64(nonce)) return err("Nonce Hidden Suite invalide.");
  const Json* seeds = at(d, "/hidden_seeds");
  if (!seeds || !seeds->is_array()) return err("Seeds prives absents.");
  // 3 to 16 seeds, each at least 100000 and none repeated, the same bounds create_hidden_suite
  // draws within.
  if (seeds->size() < 3 || seeds->size() > 16) return err("Seeds prives Hidden Suite invalides.");
  std::set<uint64_t> seen;
  for (const auto& s : *seeds) {
    if (!is_plain_unsigned(s)) return err("Seeds prives Hidden Suite invalides.");
    const uint64_t v = plain_unsigned(s);
    if (v < 100000 || !seen.insert(v).second) return err("Seeds prives Hidden Suite invalides.");
  }
  const Json* checks = at(d, "/private_checks");
  if (!checks || !checks->is_array()) return err("Checks prives absents.");
  const auto& ids = private_check_ids();
  if (checks->size() != ids.size()) return err("Checks prives Hidden Suite modifies.");
  for (size_t i = 0; i < ids.size(); ++i)
    if (!is_string_eq(&(*checks)[i], ids[i].c_str())) return err("Checks prives Hidden Suite modifies.");
  const Json* id = at(d, "/suite_id");
  if (!id || !id->is_string() || *id != suite_identity(*nonce, *seeds, *checks))
    return err("Identite Hidden Suite incoherente.");
  TRY_VOID(verify_integrity(d, "de la Hidden Suite"));
  return {};
}

Result<Json> create_hidden_suite(const std::vector<unsigned char>& bytes, size_t n, uint64_t created_at_ms) {
  // Needs 32 nonce bytes followed by 8 bytes per seed, so for n = 5 at least 72 bytes; any extra
  // bytes are ignored.
  if (n < 3 || n > 16 || bytes.size() < 32 + 8 * n) return err("Entropie Hidden Suite insuffisante.");
  const std::string nonce = hex_lower(std::string_view(reinterpret_cast<const char*>(bytes.data()), 32));
  Json seeds = Json::array();
  std::set<uint64_t> drawn;
  for (size_t i = 0; i < n; ++i) {
    uint64_t v = 0;
    // Little-endian: the byte at offset 32 + 8i lands in the lowest eight bits of v.
    for (int b = 7; b >= 0; --b) v = (v << 8) | bytes[32 + 8 * i + static_cast<size_t>(b)];
    // Maps into 100000..4000099999: v = 4000000005 gives 5 + 100000 = 100005. A seed already drawn
    // is moved up by one until free, so the seeds stay distinct.
    uint64_t seed = v % 4000000000ULL + 100000ULL;
    while (drawn.count(seed) && seed != std::numeric_limits<uint64_t>::max()) ++seed;
    drawn.insert(seed);
    seeds.push_back(seed);
  }
  Json checks = Json::array();
  for (const auto& c : private_check_ids()) checks.push_back(c);
  Json doc = Json::object();
  doc["schema"] = "veltrano.brightfold_hidden_suite.v1";
  doc["contract_version"] = "2026-07-12";
  doc["suite_id"] = suite_identity(nonce, seeds, checks);
  doc["benchmark"] = Json{{"id", kBenchmarkId}, {"version", "1.0.0-exploratory"}};
  doc["created_at_ms"] = created_at_ms;
  doc["storage"] = "local_app_data";
  doc["seal_nonce_hex"] = nonce;
  doc["hidden_seeds"] = seeds;
  doc["private_checks"] = checks;
  doc["privacy"] = Json{{"hidden_seeds_returned", false}, {"private_checks_returned", false},
                        {"vault_path_returned", false}};
  doc["security"] = Json{{"encrypted_at_rest", false}, {"os_user_permissions_only", true}};
  doc["isolation"] = Json{{"worker_access_blocked", false}, {"evaluator_isolated", false}};
  // The signed document is validated before it is returned, so a draw breaking a rule fails here
  // rather than on a later read.
  TRY(Json signed_doc, sign_document(std::move(doc)));
  TRY_VOID(validate_hidden_suite(signed_doc));
  return signed_doc;
}

Result<Json> read_suite_file(const fs::path& path) {
  // Never blocks on a FIFO and never reads a device or past the cap.
  auto read = read_file_bounded_if_exists(path, kMaxSuiteBytes);
  if (!read.ok()) return err("Lecture Hidden Suite impossible: " + read.error());
  // A missing file is an error here; read_suite_path is where absence becomes an empty result.
  if (!read->has_value()) return err("Lecture Hidden Suite impossible: " + os_error_text(ENOENT));
  if ((*read)->over_limit) return err("Hidden Suite locale trop volumineuse.");
  auto parsed = parse_json((*read)->bytes);
  if (!parsed.ok()) return err("Hidden Suite locale corrompue: " + parsed.error());
  TRY_VOID(validate_hidden_suite(parsed.value()));
  return std::move(parsed).value();
}

Status set_private_permissions(const fs::path& path) {
  std::error_code ec;
  // Replaces the whole mode with owner read and write only, dropping any group or other bits.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
  if (ec) return err("Permissions Hidden Suite impossibles: " + ec.message());
  return {};
}

Result<std::optional<Json>> read_suite_path(const fs::path& path) {
  // When the main file is present it is the only source: a corrupt main file is reported and the
  // backup is not tried.
  if (metadata_readable(path)) {
    TRY(Json suite, read_suite_file(path));
    return std::optional<Json>(std::move(suite));
  }
  const fs::path backup = sidecar(path, ".json.bak");
  if (!metadata_readable(backup)) return std::optional<Json>{};
  TRY(Json suite, read_suite_file(backup));
  std::error_code ec;
  // A valid backup is moved back to the main name before returning, so later reads find it there;
  // this rename is why callers must hold vault_lock.
  fs::rename(backup, path, ec);
  if (ec) return err("Restauration Hidden Suite impossible: " + ec.message());
  TRY_VOID(set_private_permissions(path));
  return std::optional<Json>(std::move(suite));
}

namespace {

RenameStep& rename_step() {
  static RenameStep step;
  return step;
}

std::error_code rename_path(const fs::path& from, const fs::path& to) {
  if (rename_step()) return rename_step()(from, to);
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

std::function<void(const fs::path&)>& before_temporary_write() {
  static std::function<void(const fs::path&)> hook;
  return hook;
}

// Writes and flushes the temporary sidecar, so that the rename that follows
// never publishes a file whose contents are still only in the page cache.
// The file is created new and never through a link: whatever holds the name
// after the stale one was removed is refused, not written into.
Status write_flushed(const fs::path& path, const std::string& bytes) {
  // Runs after write_suite_path removed any stale temporary, so a test can put a file or link at
  // the name and see the exclusive open refuse it.
  if (before_temporary_write()) before_temporary_write()(path);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return err("Ecriture temporaire Hidden Suite impossible: " + errno_text());
  const int failure = write_flush_close(fd, bytes);
  if (failure) return err("Ecriture temporaire Hidden Suite impossible: " + os_error_text(failure));
  return {};
}

}  // namespace

void set_rename_step_for_test(RenameStep step) { rename_step() = std::move(step); }

void set_before_temporary_write_for_test(std::function<void(const fs::path& temporary)> hook) {
  before_temporary_write() = std::move(hook);
}

Status write_suite_path(const fs::path& path, const Json& suite) {
  TRY_VOID(validate_hidden_suite(suite));
  std::string bytes;
  try {
    bytes = write_json_pretty_sorted(suite);
  } catch (const std::exception& e) {
    return err(std::string("Hidden Suite non serialisable: ") + e.what());
  }
  if (bytes.size() > kMaxSuiteBytes) return err("Hidden Suite trop volumineuse.");
  const fs::path tmp = sidecar(path, ".json.tmp");
  const fs::path backup = sidecar(path, ".json.bak");
  std::error_code ec;
  // A failed removal is not reported; the exclusive open in write_flushed then fails on the
  // leftover name.
  if (exists_no_follow(tmp)) fs::remove(tmp, ec);
  TRY_VOID(write_flushed(tmp, bytes));
  TRY_VOID(set_private_permissions(tmp));
  // Order matters: the old backup goes first, then the current file becomes the backup, then the
  // temporary becomes the current file; once a suite exists, each step leaves a valid copy at the
  // main or backup name for read_suite_path.
  if (exists_no_follow(backup)) {
    fs::remove(backup, ec);
    if (ec) return err("Ancien backup Hidden Suite impossible a retirer: " + ec.message());
  }
  if (exists_no_follow(path)) {
    ec = rename_path(path, backup);
    if (ec) return err("Backup Hidden Suite impossible: " + ec.message());
  }
  ec = rename_path(tmp, path);
  if (ec) {
    const std::string cause = ec.message();
    std::error_code ignored;
    // Rolls back only when the backup remains and nothing holds the main name, so no file there is
    // replaced; the rollback's own result is ignored and the original cause is returned.
    if (exists_no_follow(backup) && !exists_no_follow(path)) (void)rename_path(backup, path);
    fs::remove(tmp, ignored);
    return err("Validation Hidden Suite impossible: " + cause);
  }
  sync_parent_dir(path);
  TRY_VOID(set_private_permissions(path));
  // The backup is dropped only once the new file is in place; if removal fails, the next write
  // removes it first.
  if (exists_no_follow(backup)) fs::remove(backup, ec);
  return {};
}

// Keys are set in byte order; receipt is JSON null and exists is false when no suite is sealed.
Json status_document(const std::optional<Json>& receipt) {
  Json d = Json::object();
  d["contents_returned"] = false;
  d["contract_version"] = "2026-07-12";
  d["exists"] = receipt.has_value();
  d["receipt"] = receipt ? *receipt : Json(nullptr);
  d["schema"] = "veltrano.brightfold_hidden_suite_status.v1";
  d["vault_path_returned"] = false;
  return d;
}

Result<std::optional<HiddenSuiteMaterial>> hidden_suite_material(AppHandle& app) {
  // The guard is held until return, covering the read, its possible backup restore and the
  // receipt.
  TRY(auto guard, vault_lock().lock_or("Verrou Hidden Suite indisponible."));
  TRY(fs::path path, vault_path(app));
  TRY(std::optional<Json> suite, read_suite_path(path));
  if (!suite) return std::optional<HiddenSuiteMaterial>{};
  TRY_VOID(validate_hidden_suite(*suite));
  TRY(Json receipt, receipt_for_suite(*suite));
  const Json* seeds = at(*suite, "/hidden_seeds");
  if (!seeds || !seeds->is_array()) return err("Seeds prives Hidden Suite absents.");
  HiddenSuiteMaterial m;
  for (const auto& s : *seeds) {
    if (!is_plain_unsigned(s)) return err("Seed prive Hidden Suite invalide.");
    m.hidden_seeds.push_back(plain_unsigned(s));
  }
  // A missing or non-string member gives an empty string; validation above already required
  // suite_id and the integrity digest.
  auto str = [](const Json* v) { return v && v->is_string() ? v->get<std::string>() : std::string(); };
  m.suite_id = str(at(*suite, "/suite_id"));
  m.suite_digest = str(at(*suite, "/integrity/digest"));
  m.receipt_digest = str(at(receipt, "/integrity/digest"));
  m.private_checks_total = private_check_ids().size();
  return std::optional<HiddenSuiteMaterial>(std::move(m));
}

}  // namespace torvane::brightfold_vault
