// The host's own check of a submitted workspace: a one-level listing typed
// before names are trusted, files read without following links, and the
// submission digest that a sandboxed `sha256sum` pipeline must reproduce.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <set>

#include "brightfold_runner/brightfold_runner.hpp"
#include "brightfold_runner/runner_internal.hpp"
#include "lib/file_tools.hpp"
#include "lib/files.hpp"
#include "lib/text.hpp"
#include "lib/util.hpp"

namespace torvane::brightfold_runner {

namespace fs = std::filesystem;

namespace {
}  // namespace

const SubmissionMessages& reference_submission_messages() {
  static const SubmissionMessages m{"Soumission Brightfold illisible: ",
                                    "Entree de soumission illisible: ",
                                    "Type de soumission illisible: ",
                                    "La soumission contient une entree non autorisee.",
                                    "Nom de soumission non UTF-8.",
                                    "Taille de soumission illisible: ",
                                    "Topologie ou taille de soumission Brightfold invalide."};
  return m;
}

const std::vector<std::string>& reference_submission_files() {
  static const std::vector<std::string> files = {".veltrano-pilot-input", ".veltrano-run-contract.json",
                                                 ".veltrano-worker-result", "game.js", "index.html", "styles.css"};
  return files;
}

Result<uint64_t> list_submission(const fs::path& folder, const std::vector<std::string>& expected, uint64_t limit,
                                 const SubmissionMessages& m) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return err(with_cause(m.folder_unreadable, os_error_text(errno)));
  std::set<std::string> found;
  uint64_t total = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return err(with_cause(m.entry_unreadable, os_error_text(errno)));
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The type comes first: a folder or link named like an allowed file is
    // refused as such, not by its name.
    struct stat st;
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      return err(with_cause(m.type_unreadable, os_error_text(errno)));
    if (!S_ISREG(st.st_mode)) return err(std::string(m.forbidden_entry));
    if (!is_valid_utf8(name)) return err(std::string(m.name_not_utf8));
    if (st.st_size < 0) return err(with_cause(m.size_unreadable, os_error_text(EOVERFLOW)));
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    total = size > std::numeric_limits<uint64_t>::max() - total ? std::numeric_limits<uint64_t>::max() : total + size;
    found.emplace(name);
  }
  const std::set<std::string> want(expected.begin(), expected.end());
  if (found != want || total > limit) return err(std::string(m.topology));
  return total;
}

Result<std::string> read_submission_file(const fs::path& folder, std::string_view name, uint64_t limit,
                                         const SubmissionMessages& m, std::string_view unreadable_prefix,
                                         bool as_text) {
  // Candidate files come from a model or an agent on the host: an entry
  // swapped for a link or a FIFO after the listing must not be followed or
  // block the read, and one grown past the limit is not read whole.
  BoundedRead read = read_bounded_no_follow(folder / std::string(name), limit);
  switch (read.fault) {
    case BoundedReadFault::None:
      break;
    case BoundedReadFault::Link:
    case BoundedReadFault::NotRegular:
      return err(std::string(m.forbidden_entry));
    case BoundedReadFault::TooLarge:
      // Grown since the listing: the same refusal as an oversized listing.
      return err(std::string(m.topology));
    case BoundedReadFault::Missing:
    case BoundedReadFault::Failed:
      return err(with_cause(unreadable_prefix, read.cause()));
  }
  std::string bytes = std::move(read.bytes);
  if (as_text && !is_valid_utf8(bytes)) return err(with_cause(unreadable_prefix, "contenu non UTF-8"));
  return bytes;
}

Result<SubmissionCheck> validate_submission(const fs::path& workspace, uint64_t public_seed) {
  const SubmissionMessages& m = reference_submission_messages();
  const auto& files = reference_submission_files();
  TRY(uint64_t total, list_submission(workspace, files, kReferenceSubmissionLimit, m));
  const std::string marker = "brightfold-reference-pilot-v1:" + std::to_string(public_seed);
  const std::string invalid = "Marqueur de sortie du worker Brightfold invalide.";

  TRY(std::string result, read_submission_file(workspace, ".veltrano-worker-result", kReferenceSubmissionLimit, m,
                                               "Preuve worker illisible: ", true));
  if (trim_view(result) != marker) return err(invalid);
  TRY(std::string game, read_submission_file(workspace, "game.js", kReferenceSubmissionLimit, m,
                                             "Sortie game.js illisible: ", true));
  if (game.find(marker) == std::string::npos) return err(invalid);

  // Each file is read once more as bytes, as the sandboxed evaluator will.
  std::vector<std::pair<std::string, std::string>> digests;
  for (const std::string& name : files) {
    TRY(std::string bytes, read_submission_file(workspace, name, kReferenceSubmissionLimit, m,
                                                "Fichier de soumission illisible: ", false));
    digests.emplace_back(name, sha256_hex(bytes));
  }
  return SubmissionCheck{submission_digest(digests), total};
}

}  // namespace torvane::brightfold_runner
