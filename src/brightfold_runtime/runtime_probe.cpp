// The runtime probe: a private probe root, a look at the installer tools of
// the person's login shell (nothing is installed), the visible-browser
// preflight as the launch canary, and the signed verdict.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "brightfold_browser/brightfold_browser.hpp"
#include "brightfold_isolation/brightfold_isolation.hpp"
#include "brightfold_runner/brightfold_runner.hpp"
#include "brightfold_runtime/brightfold_runtime.hpp"
#include "lib/files.hpp"
#include "lib/process.hpp"
#include "lib/registry.hpp"
#include "lib/runtime.hpp"
#include "lib/text.hpp"

namespace torvane::brightfold_runtime {

namespace fs = std::filesystem;

namespace {

// Accepts only 1 to 40 characters drawn from ASCII letters, digits, '.', '-' and '_'. For example
// "debian" passes, while "ubuntu 22.04" (it has a space) or a 41-character id fails, and
// parse_tooling then records "unknown". So the id copied into the signed result is always a short
// token.
bool distro_text(std::string_view s) {
  return !s.empty() && s.size() <= 40 && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
  });
}

// Carries probe_inner's result out of run_blocking as one plain value. On success `value` is set
// and `error` is empty; on failure `value` is empty and `error` holds the message.
struct Outcome {
  std::optional<Json> value;
  std::string error;
};

}  // namespace

PoisonableMutex& probe_lock() {
  // Created once, on first call, behind a function-local static. Because it is never deleted, no
  // destructor runs at exit while a blocking probe may still hold it.
  static PoisonableMutex* lock = new PoisonableMutex();  // never destroyed
  return *lock;
}


InstallerTooling parse_tooling(std::string_view text) {
  // The same key=value reading as the isolation canary's output.
  const auto m = brightfold_isolation::marker_map(text);
  InstallerTooling t;
  auto value = [&m](const char* key) -> std::optional<std::string> {
    auto it = m.find(key);
    return it == m.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  t.npx_available = value("npx_available") == std::optional<std::string>("true");
  t.python_playwright_available = value("python_playwright_available") == std::optional<std::string>("true");
  const auto distro = value("distro_id");
  t.distro_id = distro && distro_text(*distro) ? *distro : "unknown";
  return t;
}

// `sh -lc` runs the script in a login shell, so the person's profile sets the PATH it searches. A
// spawn error, the 8 s timeout or a non-zero exit each return the default record: unknown distro
// and both tools false. Stdout that cannot be decoded is parsed as empty text, which gives the
// same defaults. Either way the guidance falls back to manual.
InstallerTooling probe_tooling(const fs::path& root) {
  Command command;
  command.program = "sh";
  command.args = {"-lc", std::string(tool_probe_script())};
  // Runs inside the private probe root, with a null stdin so the script can never wait on input.
  command.cwd = root;
  command.stdin_mode = Command::Stdin::Null;
  auto run = command_output_with_timeout(std::move(command), std::chrono::seconds(8), kToolLabel);
  if (!run.ok() || run->timed_out || !run->status.success()) return InstallerTooling{};
  return parse_tooling(decode_command_stdout(run->stdout_bytes).value_or(""));
}

// An existing root is removed, so each probe starts empty. stat follows a link but lstat does not,
// so a link, even one pointing to a directory, fails the S_ISDIR test and is refused before
// anything is removed.
Status create_probe_root(const fs::path& root) {
  struct stat st;
  if (::stat(root.c_str(), &st) == 0) {
    if (::lstat(root.c_str(), &st) != 0) return err("Dossier du préflight Chromium illisible: " + os_error_text(errno));
    if (!S_ISDIR(st.st_mode)) return err("Le dossier du préflight Chromium n'est pas fiable.");
    std::error_code ec;
    fs::remove_all(root, ec);
    if (ec) return err("Ancien préflight Chromium non supprimable: " + ec.message());
  }
  std::error_code ec;
  fs::create_directories(root / "evaluation", ec);
  // A second check after creation: the root itself must be a real directory, not a link. Otherwise
  // creation is reported as failed with file_exists.
  if (!ec && !fs::is_directory(fs::symlink_status(root, ec))) ec = std::make_error_code(std::errc::file_exists);
  if (ec) return err("Création du préflight Chromium impossible: " + ec.message());
  // Both folders are set to owner-only whatever mode they were created with, so the browser canary
  // runs in a folder that only the owner can enter.
  for (const fs::path& p : {root, root / "evaluation"})
    if (::chmod(p.c_str(), 0700) != 0) return err("Permissions du préflight Chromium impossibles: " + os_error_text(errno));
  return {};
}

Result<Json> probe_inner(AppHandle& app, const ProbeBrightfoldRuntimeRequest& request) {
  // The request is checked before the try-lock, so a malformed request is refused without
  // contending for the lock. The backend is read only to prove that one is selectable, and
  // build_document selects it again.
  if (request.schema != "veltrano.brightfold_runtime_probe_request.v1") return err("Contrat du préflight Chromium invalide.");
  TRY_VOID(brightfold_isolation::validate_brightfold_isolation_result(request.isolation_result));
  TRY(std::string backend, brightfold_runner::selected_backend(request.isolation_result));
  (void)backend;
  TRY(auto guard, probe_lock().try_lock_or("Un préflight Chromium est déjà en cours.",
                                           "Un préflight Chromium est déjà en cours."));
  const fs::path data = app.app_data_dir();
  if (data.empty()) return err("Dossier du préflight Chromium indisponible: chemin vide");
  const fs::path root = data / kProbeRoot;
  TRY_VOID(create_probe_root(root));
  const InstallerTooling tooling = probe_tooling(root);
  // Both branches below overwrite this. A failed preflight keeps its sentence, which
  // build_document maps to a blocker.
  CanaryOutcome canary = std::string();
  if (auto preflight = brightfold_browser::preflight_visible_browser(root); preflight.ok())
    canary = std::move(preflight).value();
  else
    canary = preflight.error();
  auto document = build_document(request, tooling, canary);
  // The root is removed before any return, whether or not the document was built. The removal's
  // own error is not reported.
  std::error_code ec;
  fs::remove_all(root, ec);
  if (!document.ok()) return std::move(document).take_error();
  // Rewrites the signed document in its declared member order; its digest is already fixed.
  auto record = runtime_result_record(document.value());
  if (!record.ok()) return err("Résultat du préflight Chromium non sérialisable: " + record.error());
  return record;
}

}  // namespace torvane::brightfold_runtime

namespace torvane {

void register_brightfold_runtime_commands(Registry& r) {
  // The probe waits on two child processes (up to 8 s and 18 s): it runs on
  // the blocking pool.
  r.add(
      Mode::Async, "probe_brightfold_runtime", {Injected::App},
      [](AppHandle& app, brightfold_runtime::ProbeBrightfoldRuntimeRequest request) -> Result<Json> {
        auto outcome = run_blocking<brightfold_runtime::Outcome>(
            std::function<brightfold_runtime::Outcome()>([&app, &request]() -> brightfold_runtime::Outcome {
              auto r = brightfold_runtime::probe_inner(app, request);
              if (r.ok()) return {std::move(r).value(), {}};
              return {std::nullopt, r.error()};
            }));
        // A failure of run_blocking itself is reported as interrupted. An error returned by the
        // probe is passed on unchanged by the next line.
        if (!outcome.ok()) return err("Préflight Chromium interrompu: " + outcome.error());
        if (!outcome->value) return err(outcome->error);
        return std::move(*outcome->value);
      },
      Arg<brightfold_runtime::ProbeBrightfoldRuntimeRequest>{"request"});
}

}  // namespace torvane
