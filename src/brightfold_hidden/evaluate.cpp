// The holdout run: a private hidden-evaluation/ folder beside the frozen
// workspace, a fresh nonce and attestation token, the controller written with
// the hidden seeds, the script run in bubblewrap, its markers compared with
// what the host knows, and the digest-only evidence built and checked.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <optional>

#include "brightfold_browser/brightfold_browser.hpp"
#include "brightfold_candidate/brightfold_candidate.hpp"
#include "brightfold_hidden/brightfold_hidden.hpp"
#include "brightfold_hidden/hidden_internal.hpp"
#include "brightfold_runner/brightfold_runner.hpp"
#include "lib/files.hpp"
#include "lib/process.hpp"
#include "lib/text.hpp"
#include "lib/util.hpp"

namespace torvane::brightfold_hidden {

namespace fs = std::filesystem;

namespace {

// Replaces each occurrence from left to right and resumes the search just after the inserted text,
// so a replacement containing `from` is not scanned again: replace_all("aXbX", "X", "YX") gives
// "aYXbYX".
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// Accepts only 1 to 20 ASCII digits, with no sign, space or separator, and leading zeros allowed
// ("007" gives 7). The check before each multiply rejects overflow: "18446744073709551615" is
// UINT64_MAX and passes, while "18446744073709551616" fails on its last digit, because
// 1844674407370955161 is greater than (UINT64_MAX - 6) / 10.
std::optional<uint64_t> parse_decimal(std::string_view s) {
  if (s.empty() || s.size() > 20) return std::nullopt;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

}  // namespace

// Hands back the browser module's prelude, so the holdout page is written with the same gate text
// as the visible run.
std::string_view prelude_text() { return brightfold_browser::prelude_text(); }

// Substitutes in a fixed order: nonce, token, visible contract, then seeds. Placeholder text
// inside an earlier value is therefore still open to later replacements. The seeds go in as a
// compact JSON array, so {7, 42, 9001} becomes "[7,42,9001]".
std::string build_controller(std::string_view nonce, std::string_view token, const std::vector<uint64_t>& seeds) {
  Json array = Json::array();
  for (uint64_t seed : seeds) array.push_back(seed);
  std::string text = replace_all(std::string(controller_template()), "__BRIGHTFOLD_NONCE__", nonce);
  text = replace_all(std::move(text), "__BRIGHTFOLD_ATTESTATION__", token);
  text = replace_all(std::move(text), "__BRIGHTFOLD_VISIBLE_CONTRACT__", brightfold_browser::visible_contract_text());
  return replace_all(std::move(text), "__BRIGHTFOLD_HIDDEN_SEEDS__", array.dump());
}

// The label only shapes the error prefix. The runner's random bytes come back hex-encoded in lower
// case, and any entropy failure is passed up unchanged behind "Entropie <label> indisponible: ".
Result<std::string> random_hex(std::string_view label) {
  TRY(const std::string bytes, brightfold_runner::random_nonce("Entropie " + std::string(label) + " indisponible: "));
  return hex_lower(bytes);
}

// Mode 0600 given to open only applies when the file is created, and the umask can narrow it
// further. O_TRUNC on an existing file keeps that file's old mode, so fchmod after the write sets
// 0600 in every case. O_CLOEXEC keeps the descriptor out of the sandboxed child.
Status write_private_file(const fs::path& path, std::string_view bytes) {
  const std::string write_failed = "Ecriture du holdout Brightfold impossible: ";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return err(write_failed + os_error_text(errno));
  size_t done = 0;
  // Loops until every byte is written, because write may accept fewer bytes than asked. EINTR
  // retries the same write.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close, which may overwrite it.
      const int cause = errno;
      ::close(fd);
      return err(write_failed + os_error_text(cause));
    }
    done += static_cast<size_t>(n);
  }
  if (::fchmod(fd, 0600) != 0) {
    const int cause = errno;
    ::close(fd);
    return err("Permissions du holdout Brightfold impossibles: " + os_error_text(cause));
  }
  if (::close(fd) != 0) return err(write_failed + os_error_text(errno));
  return {};
}

// Uses the candidate module's parser, so holdout markers are read exactly as the candidate run
// reads them.
std::map<std::string, std::string> marker_values(std::string_view output) {
  return brightfold_candidate::marker_values(output);
}

// A timeout wins over any stderr text. The two tokens the script reports for missing tools become
// install hints. Otherwise the first 24 whitespace-separated words of the lossily decoded stderr
// are joined by single spaces: "  Error:\n page\tcrashed " gives "...soumission: Error: page
// crashed".
std::string run_failure(std::string_view stderr_bytes, bool timed_out) {
  if (timed_out) return "L'evaluateur holdout Brightfold a depasse son timeout.";
  const std::string text = utf8_lossy(stderr_bytes);
  if (text.find("chromium_runtime_missing") != std::string::npos)
    return "Chromium headless manque dans Linux/WSL pour le holdout Brightfold.";
  if (text.find("bubblewrap_missing") != std::string::npos)
    return "Bubblewrap manque dans Linux/WSL. Le holdout ne sera pas execute sans isolation.";
  const std::vector<std::string> words = split_unicode_whitespace(text);
  std::string joined;
  for (size_t i = 0; i < words.size() && i < 24; ++i) joined += (i ? " " : "") + words[i];
  if (joined.empty()) return "L'evaluateur holdout Brightfold a refuse la soumission.";
  return "L'evaluateur holdout Brightfold a refuse la soumission: " + joined;
}

HiddenEvaluationGuard::~HiddenEvaluationGuard() {
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

Result<Json> evaluate_hidden_browser(const fs::path& run_folder, std::string_view submission_digest,
                                     const brightfold_vault::HiddenSuiteMaterial& material) {
  // Material is rejected before any file is touched. It needs three 64-hex digests, at least 3
  // seeds and exactly 5 private checks, which are the counts the evidence later asserts.
  if (!is_hex64_text(submission_digest) || !is_hex64_text(material.suite_digest) || !is_hex64_text(material.receipt_digest) ||
      material.hidden_seeds.size() < 3 || material.private_checks_total != 5)
    return err("Materiel holdout Brightfold invalide.");

  const fs::path folder = run_folder / kHiddenFolder;
  struct stat st {};
  // lstat does not follow links, so any existing entry refuses the run, even a dangling symlink,
  // and nothing left over is reused.
  if (::lstat(folder.c_str(), &st) == 0) return err("Le dossier holdout Brightfold doit etre neuf.");
  // mkdir's 0777 is narrowed by the umask; the chmod that follows sets exactly 0700.
  if (::mkdir(folder.c_str(), 0777) != 0) return err("Creation du holdout Brightfold impossible: " + os_error_text(errno));
  // A folder whose mode cannot be set stays for the person to look at.
  if (::chmod(folder.c_str(), 0700) != 0)
    return err("Permissions du holdout Brightfold impossibles: " + os_error_text(errno));
  // The guard exists only after the folder is created and restricted. From here on, every return,
  // success or error, removes the nonce, token and seeds with the folder.
  const HiddenEvaluationGuard guard(folder);

  TRY(const std::string nonce, random_hex("du controleur holdout"));
  TRY(const std::string token, random_hex("de l'attestation holdout"));
  // Only the SHA-256 of the token is kept in the evidence. The script must report this same
  // digest, which ties its markers to this run's token.
  const std::string attestation_digest = brightfold_runner::sha256_bytes(token);
  const std::string controller = build_controller(nonce, token, material.hidden_seeds);
  TRY_VOID(write_private_file(folder / "controller-nonce", nonce));
  TRY_VOID(write_private_file(folder / "attestation-token", token));
  TRY_VOID(write_private_file(folder / "hidden-seeds-total", std::to_string(material.hidden_seeds.size())));
  TRY_VOID(write_private_file(folder / "brightfold-hidden-prelude.js", prelude_text()));
  TRY_VOID(write_private_file(folder / "brightfold-hidden-controller.js", controller));

  // The clock covers only the sandboxed run, not the setup. The claim check later requires
  // duration_ms from 1 to 60000, and the 55 s limit keeps a completed run inside that range.
  const auto start = std::chrono::steady_clock::now();
  // TRY fails here only when the command cannot be run at all. A timeout or a failing exit status
  // comes back inside `run` and is judged below.
  TRY(TimedCommandOutput run, command_output_with_timeout(brightfold_runner::isolated_command(run_folder, hidden_script()),
                                                          std::chrono::seconds(55), kHiddenLabel));
  const uint64_t duration_ms = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());

  // Stdout that cannot be decoded becomes empty, so every marker lookup misses and the run is
  // refused.
  const auto markers = marker_values(decode_command_stdout(run.stdout_bytes).value_or(""));
  auto is = [&markers](const char* key, std::string_view want) {
    const auto it = markers.find(key);
    return it != markers.end() && it->second == want;
  };
  // The seeds total is compared as a number, not as text, so "03" matches 3 seeds; any non-digit
  // fails.
  auto seeds_total_matches = [&] {
    const auto it = markers.find("hidden_seeds_total");
    if (it == markers.end()) return false;
    const std::optional<uint64_t> n = parse_decimal(it->second);
    return n && *n == material.hidden_seeds.size();
  };
  // Passes whenever lstat finds nothing at the probe name in the workspace, including no symlink
  // there.
  auto write_probe_absent = [&] {
    struct stat probe {};
    return ::lstat((run_folder / "workspace" / kWriteProbe).c_str(), &probe) != 0;
  };
  // Every condition must hold, and && stops at the first one that fails, so the workspace probe is
  // checked last, only after all markers match.
  const bool passed = !run.timed_out && run.status.success() &&
                      is("hidden_marker", "brightfold-hidden-browser-evaluator-ok") &&
                      is("browser_family", "chromium") &&
                      (is("browser_origin", "system") || is("browser_origin", "playwright_cache")) &&
                      is("submission_digest", submission_digest) && is("viewports_total", "3") &&
                      seeds_total_matches() && is("private_checks_total", "5") && is("private_checks_passed", "5") &&
                      is("readonly_verified", "true") && is("attestation_digest", attestation_digest) &&
                      write_probe_absent();
  if (!passed) return err(run_failure(run.stderr_bytes, run.timed_out));

  // Members in byte order of their names, as the record is written.
  std::map<std::string, Json> fields;
  fields["kind"] = "chromium_hidden_holdout_gate_v1";
  fields["controller_kind"] = "trusted_local_holdout_controller_v1";
  fields["browser_family"] = "chromium";
  // at() cannot throw here: `passed` already proved this key holds "system" or "playwright_cache".
  fields["browser_origin"] = markers.at("browser_origin");
  fields["started"] = true;
  fields["succeeded"] = true;
  fields["timed_out"] = false;
  fields["duration_ms"] = duration_ms;
  fields["independent_process"] = true;
  fields["workspace_read_only"] = true;
  fields["execution_copy_ephemeral"] = true;
  fields["network_namespace_enforced"] = true;
  fields["worker_generation_completed_before_suite_read"] = true;
  fields["vault_file_mounted"] = false;
  fields["runtime_seed_inputs_injected"] = true;
  fields["check_families_public_in_source"] = true;
  fields["vault_encrypted_at_rest"] = false;
  fields["same_user_process_isolation_enforced"] = false;
  fields["suite_id"] = material.suite_id;
  fields["suite_digest"] = material.suite_digest;
  // The count is taken from the material; seeds_total_matches already proved the marker agrees
  // with it.
  fields["hidden_seeds_total"] = static_cast<uint64_t>(material.hidden_seeds.size());
  fields["private_checks_total"] = uint64_t{5};
  fields["private_checks_passed"] = uint64_t{5};
  fields["viewports_total"] = uint64_t{3};
  fields["observations_returned"] = false;
  fields["screenshots_returned"] = false;
  fields["hidden_seeds_returned"] = false;
  fields["private_check_ids_returned"] = false;
  fields["paths_returned"] = false;
  fields["attestation_digest"] = attestation_digest;
  fields["submission_digest"] = std::string(submission_digest);
  Json evidence = Json::object();
  for (auto& [key, value] : fields) evidence[key] = std::move(value);
  // The freshly built record goes through the same full validator as stored ones, so any drift
  // between these fields and the checks fails here rather than later.
  TRY_VOID(validate_hidden_browser_evidence(evidence, submission_digest, material));
  return evidence;
}

}  // namespace torvane::brightfold_hidden
