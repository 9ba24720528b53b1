// The run kit every Brightfold run shares: the script command, marker lines,
// digests, private folders, nonces, member-set checks, signing, identifiers
// and the consent check.
#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>

#include "brightfold_runner/brightfold_runner.hpp"
#include "brightfold_runner/runner_internal.hpp"
#include "lib/files.hpp"
#include "lib/text.hpp"
#include "lib/util.hpp"

namespace torvane::brightfold_runner {

namespace fs = std::filesystem;

// Builds a command that hands the script to `sh -lc` as one argument and sets the given folder as
// the working directory. The shell, not this code, splits the script into commands. Any isolation
// comes from the script itself and from whatever runs the Command; this function only fills in
// program, arguments and cwd.
Command isolated_command(const fs::path& working_directory, std::string_view script) {
  Command command;
  command.program = "sh";
  command.args = {"-lc", std::string(script)};
  command.cwd = working_directory;
  return command;
}

// Splits the text on '\n' and drops one trailing '\r' from each line. It trims the line, then
// keeps only lines that contain '='. The key is everything before the first '=' and is not trimmed
// again; the value is the trimmed rest. Example: "  a = b=c \r" gives key "a " and value "b=c".
// Duplicates stay in their original order, and empty output gives an empty list.
std::vector<std::pair<std::string, std::string>> marker_lines(std::string_view output) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    // For a last line with no '\n', end equals size(), so start becomes size()+1 and the loop
    // stops.
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view trimmed = trim_view(line);
    const size_t eq = trimmed.find('=');
    if (eq == std::string_view::npos) continue;
    out.emplace_back(std::string(trimmed.substr(0, eq)), trim(trimmed.substr(eq + 1)));
  }
  return out;
}

// Returns the value of the first line whose key is exactly "worker_marker". A space before '='
// leaves a trailing space on the key, so that line does not match.
std::optional<std::string> marker_value(std::string_view output) {
  for (auto& [key, value] : marker_lines(output))
    if (key == "worker_marker") return std::move(value);
  return std::nullopt;
}

std::string sha256_bytes(std::string_view bytes) { return sha256_hex(bytes); }

// Each entry becomes "name:hex\n" and the lines are sorted byte-wise before hashing, so the
// caller's order does not change the digest. Example: [("b","22"),("a","11")] hashes
// "a:11\nb:22\n". A duplicate entry is hashed twice.
std::string submission_digest(const std::vector<std::pair<std::string, std::string>>& file_sha256) {
  std::vector<std::string> lines;
  lines.reserve(file_sha256.size());
  for (const auto& [name, hex] : file_sha256) lines.push_back(name + ":" + hex + "\n");
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const auto& l : lines) text += l;
  return sha256_hex(text);
}

// ---- private folders ----

const DirectoryMessages& pilot_directory_messages() {
  // The messages are fields given by position, built once on first use. The two trailing empty
  // strings leave those fields empty, so wherever ensure_private_directory reads them through
  // or_else it falls back to the general message.
  static const DirectoryMessages m{
      "Le dossier du pilote Brightfold doit etre neuf.", "Creation du pilote Brightfold impossible: ",
      "Racine Brightfold illisible: ", "La racine du runner Brightfold n'est pas fiable.",
      "Permissions du pilote Brightfold impossibles: ", "Creation de la racine Brightfold impossible: ",
      "", ""};
  return m;
}

namespace {
// stat follows symbolic links, so a link to an existing target counts as present and a dangling
// link counts as absent.
bool exists_following_links(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}
}  // namespace

Status create_private_directory(const fs::path& path, const DirectoryMessages& m) {
  // Refuses anything already at the path, so the folder this call returns is one it created
  // itself.
  if (exists_following_links(path)) return err(std::string(m.not_new));
  std::error_code ec;
  // Missing parents are created as well, but only the last folder gets the 0700 below.
  fs::create_directories(path, ec);
  if (ec) return err(with_cause(m.create_failed, ec.message()));
  // Set after creation so that the umask has no say.
  if (::chmod(path.c_str(), 0700) != 0) return err(with_cause(m.permissions, os_error_text(errno)));
  return {};
}

namespace {
// Guards after_created: setters and readers may run on different threads.
std::mutex after_created_mutex;
std::function<void(const fs::path&)> after_created;

std::string_view or_else(std::string_view first, std::string_view fallback) {
  return first.empty() ? fallback : first;
}
}  // namespace

// Installs the hook, or clears it when given an empty function. It applies to every later
// ensure_private_directory call in the process until replaced.
void set_after_directory_created_for_test(std::function<void(const fs::path&)> hook) {
  std::lock_guard lock(after_created_mutex);
  after_created = std::move(hook);
}

Status ensure_private_directory(const fs::path& path, const DirectoryMessages& m) {
  bool created = false;
  // An existing path skips creation and goes straight to the checks below.
  if (!exists_following_links(path)) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return err(with_cause(or_else(m.root_create_failed, m.create_failed), ec.message()));
    created = true;
    std::function<void(const fs::path&)> hook;
    {
      std::lock_guard lock(after_created_mutex);
      // The hook is copied under the lock and called outside it, so the hook may itself call the
      // setter without deadlocking.
      hook = after_created;
    }
    // The hook runs before the lstat check, so a test can swap the new folder and see the check
    // catch it.
    if (hook) hook(path);
  }
  // What was just created is looked at again: something may have taken its place.
  const std::string_view unreadable = created ? or_else(m.created_unreadable, m.unreadable) : m.unreadable;
  const std::string_view untrusted = created ? or_else(m.created_untrusted, m.untrusted) : m.untrusted;
  struct stat st;
  // lstat does not follow links, so a symbolic link at the path fails S_ISDIR even when it points
  // to a directory, and it is reported with the untrusted message.
  if (::lstat(path.c_str(), &st) != 0) return err(with_cause(unreadable, os_error_text(errno)));
  if (!S_ISDIR(st.st_mode)) return err(std::string(untrusted));
  // Mode 0700 is applied again to a folder that already existed, too.
  if (::chmod(path.c_str(), 0700) != 0) return err(with_cause(m.permissions, os_error_text(errno)));
  return {};
}

// ---- identifiers, time, documents ----

Result<std::string> random_nonce(std::string_view failure_prefix) {
  // Returns 16 raw random bytes, not text. The loop resumes after short reads and retries calls
  // interrupted by a signal. Any other failure returns the prefix followed by the system error
  // text.
  std::string out(16, '\0');
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t r = ::getrandom(out.data() + done, out.size() - done, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return err(with_cause(failure_prefix, os_error_text(errno)));
    }
    done += static_cast<size_t>(r);
  }
  return out;
}

// The member names must equal the wanted set exactly: a missing key and an extra key both fail,
// and order does not matter. A non-object, including the null that member_or_null returns, is
// reported as absent.
Status exact_keys(const Json& value, std::initializer_list<std::string_view> keys, std::string_view label) {
  if (!value.is_object()) return err("Objet " + std::string(label) + " absent.");
  std::set<std::string_view> want(keys.begin(), keys.end());
  std::set<std::string_view> have;
  for (auto it = value.begin(); it != value.end(); ++it) have.insert(it.key());
  if (have != want) return err("Champs " + std::string(label) + " inattendus.");
  return {};
}

// Same set comparison as above, with both error texts taken from the caller's messages.
Status exact_keys(const Json& value, std::initializer_list<std::string_view> keys, const KeyMessages& messages) {
  if (!value.is_object()) return err(std::string(messages.not_object));
  std::set<std::string_view> want(keys.begin(), keys.end());
  std::set<std::string_view> have;
  for (auto it = value.begin(); it != value.end(); ++it) have.insert(it.key());
  if (have != want) return err(std::string(messages.unexpected));
  return {};
}

// The old integrity member is erased before hashing, so the digest covers the document without it.
// The validator checks it the same way with canonical_sha256_without(d, {"integrity"}). Hashing
// before the erase would fold the previous block into the digest.
Status sign_document(Json& document, std::string_view not_object) {
  if (!document.is_object()) return err(std::string(not_object));
  document.erase("integrity");
  document["integrity"] = sorted_json(integrity_block(canonical_sha256(document)));
  return {};
}

// The length bounds apply to the whole id, prefix included. Every byte must be an ASCII letter, an
// ASCII digit, or a character in rules.punctuation, so any byte outside these ranges fails unless
// listed there.
bool safe_id(std::string_view id, std::string_view prefix, const SafeIdRules& rules) {
  if (!starts_with(id, prefix) || id.size() < rules.min_bytes || id.size() > rules.max_bytes) return false;
  return std::all_of(id.begin(), id.end(), [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           rules.punctuation.find(c) != std::string_view::npos;
  });
}

uint64_t unix_ms() { return now_ms(); }

// Built once on first use. Each listed key must be present with exactly this value and JSON type.
const ConsentRules& reference_consent_rules() {
  static const ConsentRules rules{{{"confirmed", Json(true)},
                                   {"scope", Json("reference_worker_pilot_v1")},
                                   {"network_access", Json(false)},
                                   {"paid_api_allowed", Json(false)},
                                   {"candidate_cli_allowed", Json(false)}},
                                  "Consentement du pilote Brightfold absent ou trop large."};
  return rules;
}

Status validate_consent(const Json& consent, const ConsentRules& rules) {
  if (!consent.is_object()) return err(rules.message);
  // Keys not listed in rules.required are not looked at here.
  for (const auto& [key, want] : rules.required) {
    const Json* have = jsonread::member(consent, key);
    // Same JSON type first: numbers of different kinds compare equal otherwise.
    if (!have || have->type() != want.type() || *have != want) return err(rules.message);
  }
  return {};
}

// True only for a string of exactly 64 hex characters; upper and lower case are both accepted.
bool is_hex64(const Json& text) {
  if (!text.is_string()) return false;
  const std::string& s = text.get_ref<const std::string&>();
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](unsigned char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace torvane::brightfold_runner
