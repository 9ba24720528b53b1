// The three vault commands: seal, status and clear.
#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "brightfold_vault/brightfold_vault.hpp"
#include "brightfold_vault/vault_internal.hpp"
#include "lib/registry.hpp"
#include "lib/util.hpp"

namespace torvane::brightfold_vault {

namespace fs = std::filesystem;

namespace {
// Fills exactly n bytes from the kernel's random source, looping because getrandom may return
// fewer bytes than asked; an interruption by a signal (EINTR) retries, and any other error ends
// the call with the system's message.
Result<std::vector<unsigned char>> system_random(size_t n) {
  std::vector<unsigned char> out(n);
  size_t done = 0;
  while (done < n) {
    const ssize_t r = ::getrandom(out.data() + done, n - done, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return err(std::string("Entropie systeme indisponible: ") + std::strerror(errno));
    }
    done += static_cast<size_t>(r);
  }
  return out;
}

// The reply shared by both seal outcomes: contents_returned is fixed to false because only the
// suite's receipt is placed in it, never the suite.
Json seal_result(bool created, bool replaced, Json receipt) {
  Json d = Json::object();
  d["contents_returned"] = false;
  d["contract_version"] = "2026-07-12";
  d["created"] = created;
  d["receipt"] = std::move(receipt);
  d["replaced"] = replaced;
  d["schema"] = "veltrano.brightfold_hidden_suite_seal_result.v1";
  return d;
}
}  // namespace

Result<Json> seal_brightfold_hidden_suite(AppHandle& app, const SealHiddenSuiteRequest& request) {
  if (request.schema != "veltrano.brightfold_hidden_suite_seal_request.v1" || request.benchmark_id != kBenchmarkId)
    return err("Contrat de scellement Hidden Suite invalide.");
  // The seed count defaults to 5 and must lie in 3..16; for 5 seeds the call below asks for 32 + 8
  // × 5 = 72 random bytes.
  const uint64_t n = request.hidden_seed_count.value_or(5);
  if (n < 3 || n > 16) return err("Nombre de seeds prives invalide.");
  // The guard is held until return, so the read, the optional write and the receipt all happen
  // under the lock that status and clear also take.
  TRY(auto guard, vault_lock().lock_or("Verrou Hidden Suite indisponible."));
  TRY(fs::path path, vault_path(app));
  TRY(std::optional<Json> existing, read_suite_path(path));
  // A stored suite is kept unless replace_existing is true; the reply then has created and
  // replaced both false and carries the stored suite's receipt.
  if (existing && !request.replace_existing.value_or(false)) {
    TRY(Json receipt, receipt_for_suite(*existing));
    return seal_result(false, false, std::move(receipt));
  }
  TRY(auto bytes, system_random(32 + 8 * n));
  TRY(Json suite, create_hidden_suite(bytes, n, now_ms()));
  TRY_VOID(write_suite_path(path, suite));
  TRY(Json receipt, receipt_for_suite(suite));
  // replaced is true only when a suite was already stored and has just been overwritten.
  return seal_result(true, existing.has_value(), std::move(receipt));
}

Result<Json> get_brightfold_hidden_suite_status(AppHandle& app) {
  TRY(auto guard, vault_lock().lock_or("Verrou Hidden Suite indisponible."));
  TRY(std::optional<Json> receipt, hidden_suite_receipt(app));
  return status_document(receipt);
}

Result<Json> clear_brightfold_hidden_suite(AppHandle& app) {
  TRY(auto guard, vault_lock().lock_or("Verrou Hidden Suite indisponible."));
  TRY(fs::path path, vault_path(app));
  // The backup and temporary siblings come from swapping the extension, so "suite.json" gives
  // "suite.json.bak" and "suite.json.tmp".
  fs::path backup = path, tmp = path;
  backup.replace_extension(".json.bak");
  tmp.replace_extension(".json.tmp");
  for (const fs::path& p : {path, backup, tmp}) {
    // Files whose metadata cannot be read are skipped, so clearing an empty vault succeeds; the
    // first removal error ends the loop and the files after it stay.
    if (!metadata_readable(p)) continue;
    std::error_code ec;
    fs::remove(p, ec);
    if (ec) return err("Suppression Hidden Suite impossible: " + ec.message());
  }
  // Reports the status as it reads when no receipt exists.
  return status_document(std::nullopt);
}

}  // namespace torvane::brightfold_vault

namespace torvane {

void register_brightfold_vault_commands(Registry& r) {
  r.add(
      Mode::Sync, "seal_brightfold_hidden_suite", {Injected::App},
      [](AppHandle& app, brightfold_vault::SealHiddenSuiteRequest request) -> Result<Json> {
        return brightfold_vault::seal_brightfold_hidden_suite(app, request);
      },
      Arg<brightfold_vault::SealHiddenSuiteRequest>{"request"});
  r.add(Mode::Sync, "get_brightfold_hidden_suite_status", {Injected::App},
        [](AppHandle& app) -> Result<Json> { return brightfold_vault::get_brightfold_hidden_suite_status(app); });
  r.add(Mode::Sync, "clear_brightfold_hidden_suite", {Injected::App},
        [](AppHandle& app) -> Result<Json> { return brightfold_vault::clear_brightfold_hidden_suite(app); });
}

}  // namespace torvane
