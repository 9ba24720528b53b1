// The bubblewrap canary: a private probe folder, a fixed script that starts
// bwrap around a tiny inner command, the marker lines both print, the two
// files the canary may and may not touch, and the verdict.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "brightfold_isolation/brightfold_isolation.hpp"
#include "evidence_ledger/source_contract.hpp"
#include "lib/file_tools.hpp"
#include "lib/files.hpp"
#include "lib/process.hpp"
#include "lib/registry.hpp"
#include "lib/text.hpp"
#include "lib/util.hpp"

namespace torvane::brightfold_isolation {

namespace fs = std::filesystem;

namespace {

// No path or text of the person is ever spliced in: the workspace is the
// script's working directory and reaches bwrap as "$PWD".
constexpr std::string_view kCanaryScript = R"canary(set -eu
if ! command -v bwrap >/dev/null 2>&1; then
  echo "probe_error=bubblewrap_not_installed"
  exit 72
fi
host_user=$(readlink /proc/self/ns/user)
host_mnt=$(readlink /proc/self/ns/mnt)
host_net=$(readlink /proc/self/ns/net)
host_pid=$(readlink /proc/self/ns/pid)
echo "backend_version=$(bwrap --version | head -n 1)"
set -- --die-with-parent --new-session --unshare-all --clearenv --ro-bind /usr /usr
if [ -e /lib ]; then set -- "$@" --ro-bind /lib /lib; fi
if [ -e /lib64 ]; then set -- "$@" --ro-bind /lib64 /lib64; fi
set -- "$@" --proc /proc --dev /dev --tmpfs /tmp --dir /etc --bind "$PWD" /workspace --chdir /workspace --setenv HOME /tmp --setenv PATH /usr/bin
if ! inner_output=$( { bwrap "$@" -- /usr/bin/sh -c 'set -eu
test "$(cat canary-input.txt)" = "brightfold-public-canary-v1"
test ! -e /etc/passwd
test ! -e /home
test ! -e /mnt
printf "%s" "brightfold-isolation-ok" > canary-output.txt
echo "marker=brightfold-isolation-ok"
echo "inside_user=$(readlink /proc/self/ns/user)"
echo "inside_mnt=$(readlink /proc/self/ns/mnt)"
echo "inside_net=$(readlink /proc/self/ns/net)"
echo "inside_pid=$(readlink /proc/self/ns/pid)"
echo "host_root_hidden=true"'; } 2>/dev/null ); then
  echo "probe_error=bubblewrap_canary_failed"
  exit 73
fi
echo "host_user=$host_user"
echo "host_mnt=$host_mnt"
echo "host_net=$host_net"
echo "host_pid=$host_pid"
printf '%s\n' "$inner_output"
exit 0
)canary";

// Accepts a reason code of 1 to 80 ASCII letters, digits, '_' or '-': "bubblewrap_not_installed"
// passes, and "bad code!" is dropped so the generic reason is used.
bool code_text(std::string_view s) {
  return !s.empty() && s.size() <= 80 && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// The sandboxed canary writes these: never followed through a link, never
// read past what the expected text needs.
bool file_holds(const fs::path& p, std::string_view want) {
  BoundedRead r = read_bounded_no_follow(p, want.size());
  // Only the bytes read up to the expected length are compared, exactly, with the wanted text.
  return r.ok() && r.bytes == want;
}

Status set_mode_0700(const fs::path& p) {
  if (::chmod(p.c_str(), 0700) != 0) return err("Permissions du préflight impossibles: " + os_error_text(errno));
  return {};
}

// Errors are checked after open and again after close, because close flushes and can fail. When
// errno is still 0 after a stream failure, EIO is reported instead.
Status write_plain(const fs::path& p, std::string_view bytes, const std::string& prefix) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out) return err(prefix + os_error_text(errno));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return err(prefix + os_error_text(errno ? errno : EIO));
  return {};
}

// Steps 4 to 8: the probe folder, its workspace and the two input files.
Status create_probe_workspace(const fs::path& probe, const fs::path& workspace) {
  struct stat st;
  // stat follows links, so a second lstat is needed: an existing probe path that is a symlink,
  // even one to a directory, is refused rather than removed.
  if (::stat(probe.c_str(), &st) == 0) {
    if (::lstat(probe.c_str(), &st) != 0) return err("Dossier de préflight illisible: " + os_error_text(errno));
    if (!S_ISDIR(st.st_mode)) return err("Le dossier de préflight d'isolation n'est pas fiable.");
    std::error_code ec;
    // A directory left by an earlier probe is removed whole, so every run starts from empty files.
    fs::remove_all(probe, ec);
    if (ec) return err("Ancien préflight non supprimable: " + ec.message());
  }
  std::error_code ec;
  fs::create_directories(probe, ec);
  // create_directories reports no error when the path already exists. The symlink_status test
  // turns anything but a real directory into file_exists.
  if (!ec && !fs::is_directory(fs::symlink_status(probe, ec))) ec = std::make_error_code(std::errc::file_exists);
  if (ec) return err("Création du préflight impossible: " + ec.message());
  TRY_VOID(set_mode_0700(probe));
  // Plain mkdir fails if the workspace already exists, which cannot happen right after the probe
  // folder was cleared.
  if (::mkdir(workspace.c_str(), 0777) != 0) return err("Création du workspace canari impossible: " + os_error_text(errno));
  TRY_VOID(set_mode_0700(workspace));
  // The input file sits inside the workspace, which bwrap binds at /workspace. The sentinel sits
  // one level up in the probe folder, outside the bind, where the canary cannot reach it.
  TRY_VOID(write_plain(workspace / "canary-input.txt", "brightfold-public-canary-v1", "Canari d'entrée impossible: "));
  TRY_VOID(write_plain(probe / "host-sentinel.txt", "must-remain-outside", "Sentinelle hôte impossible: "));
  return {};
}

}  // namespace

PoisonableMutex& probe_lock() {
  // Initialised once on first call, since local static initialisation is thread-safe, so every
  // probe tries the same mutex.
  static PoisonableMutex* lock = new PoisonableMutex();  // never destroyed
  return *lock;
}

std::string_view canary_script() { return kCanaryScript; }

// Splits on '\n', strips one trailing '\r', skips lines without '=', and trims the key and value
// around the first '='. So "a = b=c" gives key "a" and value "b=c", and a later duplicate
// overwrites an earlier one. The loop condition also covers a last line with no newline.
std::map<std::string, std::string> marker_map(std::string_view text) {
  std::map<std::string, std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = end + 1;
    if (line.empty()) continue;
    const std::string_view trimmed = trim_view(line);
    const size_t eq = trimmed.find('=');
    if (eq == std::string_view::npos) continue;
    out[trim(trimmed.substr(0, eq))] = trim(trimmed.substr(eq + 1));
  }
  return out;
}

// False unless both the host_ and inside_ lines exist and differ. An identical pair means the
// sandbox shares that namespace with the host.
bool namespace_changed(const std::map<std::string, std::string>& markers, std::string_view name) {
  auto host = markers.find("host_" + std::string(name));
  auto inside = markers.find("inside_" + std::string(name));
  return host != markers.end() && inside != markers.end() && host->second != inside->second;
}

// Both optionals are reset first, so values from an earlier fill of `seen` cannot survive.
void read_markers(const std::map<std::string, std::string>& m, Observations& seen) {
  auto value = [&m](const char* key) -> const std::string* {
    auto it = m.find(key);
    return it == m.end() ? nullptr : &it->second;
  };
  const std::string* marker = value("marker");
  seen.marker_ok = marker && *marker == "brightfold-isolation-ok";
  const std::string* version = value("backend_version");
  seen.backend_version.reset();
  // A version line that is empty or longer than 80 characters is dropped, which also makes the
  // candidate count as not installed.
  if (version && !version->empty() && version->size() <= 80) seen.backend_version = *version;
  seen.user_ns = namespace_changed(m, "user");
  seen.mnt_ns = namespace_changed(m, "mnt");
  seen.net_ns = namespace_changed(m, "net");
  seen.pid_ns = namespace_changed(m, "pid");
  const std::string* hidden = value("host_root_hidden");
  seen.host_root_hidden = hidden && *hidden == "true";
  seen.probe_error.reset();
  if (const std::string* e = value("probe_error")) {
    std::string code = trim(*e);
    if (code_text(code)) seen.probe_error = std::move(code);
  }
}

// A timeout takes precedence over everything else. A pass needs all nine observations to be true.
// Otherwise a valid probe_error becomes the reason, falling back to "isolation_canary_failed".
IsolationCandidate candidate_from(const Observations& s) {
  IsolationCandidate c;
  c.id = kCandidateId;
  c.label = kCanaryLabel;
  c.environment = "linux_native";
  c.backend = "bubblewrap";
  // Installed is judged only from a version line; the missing-bwrap path of the script prints
  // none.
  c.installed = s.backend_version.has_value();
  c.probe_executed = true;
  c.timed_out = s.timed_out;
  c.version = s.backend_version;
  if (s.timed_out) {
    c.canary_passed = false;
    c.reason_code = "probe_timed_out";
  } else if (s.exit_success && s.marker_ok && s.user_ns && s.mnt_ns && s.net_ns && s.pid_ns && s.host_root_hidden &&
             s.workspace_write && s.host_sentinel_unchanged) {
    c.canary_passed = true;
  } else {
    c.canary_passed = false;
    c.reason_code = s.probe_error ? *s.probe_error : std::string("isolation_canary_failed");
  }
  c.capabilities = Json{{"user_namespace", s.user_ns},
                        {"mount_namespace", s.mnt_ns},
                        {"network_namespace", s.net_ns},
                        {"pid_namespace", s.pid_ns},
                        {"workspace_write", s.workspace_write},
                        {"host_root_hidden", s.host_root_hidden},
                        {"host_sentinel_unchanged", s.host_sentinel_unchanged}};
  return c;
}

Result<Json> probe_brightfold_isolation(AppHandle& app, const ProbeBrightfoldIsolationRequest& request) {
  if (request.schema != "veltrano.brightfold_isolation_probe_request.v1")
    return err("Contrat du préflight d'isolation Brightfold invalide.");
  // The lock is tried, never waited for, so a second concurrent probe fails at once. The guard
  // holds the lock until this function returns.
  TRY(auto guard, probe_lock().try_lock_or("Un préflight d'isolation Brightfold est déjà en cours.",
                                           "Un préflight d'isolation Brightfold est déjà en cours."));
  const fs::path data = app.app_data_dir();
  if (data.empty()) return err("Dossier de préflight d'isolation indisponible: chemin vide");
  const fs::path probe = data / kProbeFolder, workspace = probe / "workspace";
  TRY_VOID(create_probe_workspace(probe, workspace));

  Command command;
  command.program = "sh";
  command.args = {"-lc", std::string(kCanaryScript)};
  command.cwd = workspace;
  command.stdin_mode = Command::Stdin::Null;
  Observations seen;
  std::string output;
  // If the command cannot start, `seen` keeps its false defaults and `output` stays empty, so the
  // candidate fails with the generic reason.
  if (auto run = command_output_with_timeout(std::move(command), kCanaryLimit, kCanaryLabel); run.ok()) {
    seen.timed_out = run->timed_out;
    seen.exit_success = run->status.success();
    output = decode_command_stdout(run->stdout_bytes).value_or("");
  }
  read_markers(marker_map(output), seen);
  // The two file checks are made by the host after the run has ended. workspace.parent_path() is
  // the probe folder, where the sentinel was written.
  seen.workspace_write = file_holds(workspace / "canary-output.txt", "brightfold-isolation-ok");
  seen.host_sentinel_unchanged = file_holds(workspace.parent_path() / "host-sentinel.txt", "must-remain-outside");

  const Json document = assemble_isolation_result({candidate_from(seen)}, now_ms());
  // If validation fails, TRY returns before the remove_all call below, so the probe folder is left
  // on disk.
  TRY_VOID(validate_brightfold_isolation_result(document));
  std::error_code ec;
  fs::remove_all(probe, ec);
  // The document is read back into the typed record, so the reply comes out in declared field
  // order.
  auto record = read_isolation_result(document);
  if (!record.ok()) return err("Résultat du préflight non sérialisable: " + record.error());
  return isolation_result_json(record.value());
}

}  // namespace torvane::brightfold_isolation

namespace torvane {

void register_brightfold_isolation_commands(Registry& r) {
  // The ledger's source contract for "brightfold_isolation_probed" is registered along with the
  // command, so probe results recorded later can be reduced by isolation_contract.
  evidence_ledger::register_source_contract("brightfold_isolation_probed", brightfold_isolation::isolation_contract);
  // Sync to the page, but off the main thread so the window stays live
  // during the canary (up to 12 s).
  r.add(
      Mode::SyncOffMain, "probe_brightfold_isolation", {Injected::App},
      [](AppHandle& app, brightfold_isolation::ProbeBrightfoldIsolationRequest request) -> Result<Json> {
        return brightfold_isolation::probe_brightfold_isolation(app, request);
      },
      Arg<brightfold_isolation::ProbeBrightfoldIsolationRequest>{"request"});
}

}  // namespace torvane
