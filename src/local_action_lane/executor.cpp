// The executor of an authorised action: the last-moment checks, the action
// itself, the finish that ends the request with a reduced result and its
// receipt, the ledger append; and the writer of the frozen report.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "lib/app_paths.hpp"
#include "lib/file_tools.hpp"
#include "lib/files.hpp"
#include "lib/util.hpp"
#include "local_action_lane/lane_internal.hpp"
#include "ollama_runtime/benchmark.hpp"
#include "ollama_runtime/ollama_http.hpp"
#include "ollama_runtime/ollama_install.hpp"

namespace torvane::local_action_lane {

namespace {

struct Outcome {
  bool success = false;
  std::string message;
  Json raw;
};

Json failed_raw() {
  Json r = Json::object();
  r["success"] = false;
  return r;
}

Outcome failed(std::string message) { return Outcome{false, std::move(message), failed_raw()}; }

// The message of an action that ended abnormally: its "interrupted" outcome.
const char* interrupted_message(const LocalActionExecution& e) {
  if (std::holds_alternative<InstallExecution>(e)) return "Installation interrompue par le noyau local.";
  if (std::holds_alternative<BenchmarkExecution>(e)) return "Benchmark interrompu par le noyau local.";
  return "Export refuse ou interrompu par le noyau local.";
}

// Re-runs the preflight just before installing and refuses when the preflight itself errors, when
// the runtime is not ready, when the model is already there, or when free storage is below the
// required amount. For example, with required_free_gb 10 and storage_free_gb 8.5 the install is
// blocked.
Outcome run_install(AppHandle& app, const InstallExecution& e) {
  auto pre = local_action_install_preflight(e.model, e.runtime);
  bool blocked = !pre.ok();
  if (!blocked) {
    const Json& p = *pre;
    const Json* ready = jsonread::member(p, "runtime_ready");
    const Json* already = jsonread::member(p, "model_already_installed");
    const Json* free = jsonread::member(p, "storage_free_gb");
    // A runtime_ready that is missing or not a boolean blocks. A missing model_already_installed
    // does not block, and neither does a missing or non-numeric storage_free_gb, nor an unset
    // required_free_gb.
    blocked = !(ready && ready->is_boolean() && ready->get<bool>()) ||
              (already && already->is_boolean() && already->get<bool>()) ||
              (e.required_free_gb && free && free->is_number() && free->get<double>() < *e.required_free_gb);
  }
  if (blocked) return failed("Le preflight final a bloque l'installation.");
  InstallModelRequest request{e.model, e.timeout_seconds, e.runtime};
  auto installed = install_ollama_model(app, app.states().active_installs, request);
  // An error Result becomes a plain failure with only {"success": false} as raw. An install that
  // completes with success false keeps its own raw JSON for sanitizing.
  if (!installed.ok()) return failed("Installation interrompue par le noyau local.");
  const bool ok = installed->success;
  return Outcome{ok, ok ? "Modele installe par la Local Action Lane." : "Installation terminee avec une erreur.",
                 to_json(*installed)};
}

// Re-checks that the model is still in the approved runtime before measuring, so a model removed
// after approval fails here without starting a benchmark.
Outcome run_benchmark(const BenchmarkExecution& e) {
  if (!local_action_model_is_installed(e.model, e.runtime))
    return failed("Le modele n'est plus installe dans le runtime approuve.");
  BenchmarkRequest request;
  request.model = e.model;
  request.runtime = e.runtime;
  request.timeout_seconds = e.timeout_seconds;
  // The protocol always comes from kBenchmarkProtocol, never from the execution.
  request.protocol = kBenchmarkProtocol;
  auto measured = benchmark_ollama_inner(std::move(request), kOllamaBaseUrl);
  if (!measured.ok()) return failed("Benchmark interrompu par le noyau local.");
  const bool ok = measured->success;
  return Outcome{ok, ok ? "Benchmark Local Action Lane termine." : "Benchmark termine sans preuve valide.",
                 to_json(*measured)};
}

Outcome run_export(AppHandle& app, const ExportExecution& e) {
  // Any format other than the exact string "markdown" fails before anything is written.
  if (e.format != "markdown") return failed("Format export refuse.");
  auto written = write_local_action_export(app, e.filename, e.destination, e.content, e.content_sha256);
  if (!written.ok()) return failed("Export refuse ou interrompu par le noyau local.");
  return Outcome{true, "Rapport exporte par la Local Action Lane.", *written};
}

// The execution variant is dispatched on its alternative, with export taken as the remaining case.
// run_action returns an Outcome in every case, including when an action throws.
Outcome run_action(AppHandle& app, const LocalActionExecution& execution) {
  try {
    if (auto* i = std::get_if<InstallExecution>(&execution)) return run_install(app, *i);
    if (auto* b = std::get_if<BenchmarkExecution>(&execution)) return run_benchmark(*b);
    return run_export(app, std::get<ExportExecution>(execution));
  } catch (...) {
    // An action that ends abnormally still ends its request, so the lane is
    // never left with an execution nobody will finish.
    return failed(interrupted_message(execution));
  }
}

}  // namespace

// Reduces an action's raw output to a fixed list of keys for each action, with success taken from
// the argument rather than from raw. Keys missing from raw become null. An unknown action keeps
// only success. Example: install with raw {"model":"m","elapsed_ms":5,"log":"x"} gives model "m",
// elapsed_ms 5 and success, with log dropped.
Json sanitize_execution_result(std::string_view action, bool success, const Json& raw) {
  static const std::vector<std::string_view> install = {"model", "elapsed_ms"};
  static const std::vector<std::string_view> benchmark = {"model",
                                                           "elapsed_ms",
                                                           "estimated_tokens_per_second",
                                                           "measurement_source",
                                                           "runtime_gpu_offload_percent",
                                                           "runtime_processor"};
  static const std::vector<std::string_view> exported = {"format", "filename", "destination", "content_sha256",
                                                          "bytes_written"};
  const std::vector<std::string_view>* keys = nullptr;
  if (action == "install_model") keys = &install;
  if (action == "benchmark_model") keys = &benchmark;
  if (action == "export_report") keys = &exported;
  Json out = Json::object();
  out["success"] = success;
  if (keys) {
    for (std::string_view k : *keys) {
      // A raw value that is not an object yields null for every listed key.
      const Json* m = raw.is_object() ? jsonread::member(raw, k) : nullptr;
      out[std::string(k)] = m ? *m : Json(nullptr);
    }
  }
  return sorted_json(out);
}

// The timestamp is taken before with_lane runs the body. Each refusal (lane stopped, another or no
// request executing, request missing, request not in "executing") returns before any field of the
// request changes.
Result<FinishedExecution> finish_local_action_execution(const std::string& request_id, bool success,
                                                        uint64_t elapsed_ms, Json raw) {
  const uint64_t now = lane_now_ms();
  return with_lane([&](std::optional<ActionLaneRuntime>& lane) -> Result<FinishedExecution> {
    if (!lane) return err(kStopped);
    if (!lane->executing_request_id || *lane->executing_request_id != request_id)
      return err("Action en cours incoherente.");
    StoredActionRequest* q = find_request(*lane, request_id);
    if (!q) return err("Demande Action Lane introuvable.");
    if (q->state != "executing") return err("Action locale non marquee en execution.");
    // The stored result is always the sanitized form, never the raw output.
    q->state = success ? "completed" : "failed";
    q->updated_at_ms = now;
    q->result = sanitize_execution_result(q->action, success, raw);
    // Releases the lane's single executing slot, so a later begin can claim it.
    lane->executing_request_id.reset();
    TRY(Json receipt, build_receipt(*q, true, elapsed_ms));
    return FinishedExecution{sorted_json(request_view(*q)), std::move(receipt)};
  });
}

// Runs the action, finishes its request, appends the receipt to the ledger and assembles the
// client's result document. Elapsed time covers only the action itself, measured on the steady
// clock.
Result<Json> execute_local_action_execution(AppHandle& app, LocalActionExecution execution) {
  const auto started = std::chrono::steady_clock::now();
  // Every execution alternative carries request_id and plan_sha256, so a generic visitor reads
  // them without knowing the action.
  const std::string request_id = std::visit([](const auto& e) { return e.request_id; }, execution);
  const std::string plan_sha256 = std::visit([](const auto& e) { return e.plan_sha256; }, execution);
  Outcome outcome = run_action(app, execution);
  const uint64_t elapsed = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  // If the finish is refused, the error returns here with no ledger append.
  TRY(FinishedExecution finished,
      finish_local_action_execution(request_id, outcome.success, elapsed, std::move(outcome.raw)));
  // The lane lock is released here; the ledger's is taken inside the append.
  Json ledger = append_receipt_summary(app, finished.receipt);
  Json doc = Json::object();
  doc["contract_version"] = kContractVersion;
  doc["ledger"] = std::move(ledger);
  doc["message"] = outcome.message;
  doc["plan_sha256"] = plan_sha256;
  doc["receipt"] = std::move(finished.receipt);
  doc["request"] = std::move(finished.view);
  doc["request_id"] = request_id;
  doc["schema"] = "veltrano.local_action_execution_result.v0";
  doc["success"] = outcome.success;
  return doc;
}

// Ends a request as failed with a bare {"success": false} result. If the finish is refused, for
// instance because the request was already finished, nothing changes and no receipt is appended. A
// null app skips only the ledger append.
void finish_interrupted_execution(AppHandle* app, const std::string& request_id, uint64_t elapsed_ms) {
  try {
    auto finished = finish_local_action_execution(request_id, false, elapsed_ms, failed_raw());
    if (finished.ok() && app) (void)append_receipt_summary(*app, finished->receipt);
  } catch (...) {
    // Out of memory even for this: the request stays as it was, as when the
    // finish itself refuses.
  }
}

// ---- the report writer ----

namespace {

// "<report>.md.<milliseconds>.tmp", as the writer names its temporaries: a
// report name always ends in ".md", which keeps apart the temporaries of other
// writers sharing the Downloads sub-folder.
bool is_export_temporary(std::string_view name) {
  // Example: "r.md.123.tmp" loses ".tmp" to leave "r.md.123". The last dot sits at index 4, "123"
  // is all digits, and the four characters before the digits are ".md.", so it matches.
  // "r.123.tmp" does not match.
  constexpr std::string_view report = ".md.", tail = ".tmp";
  if (!name.ends_with(tail)) return false;
  name.remove_suffix(tail.size());
  const size_t dot = name.rfind('.');
  // No dot, or nothing after the last dot (as in "r.md..tmp"), is not a timestamp.
  if (dot == std::string_view::npos || dot + 1 == name.size()) return false;
  for (char c : name.substr(dot + 1))
    if (c < '0' || c > '9') return false;
  // The length test keeps the subtraction from underflowing on names shorter than ".md.".
  return dot + 1 >= report.size() && name.substr(dot + 1 - report.size(), report.size()) == report;
}

}  // namespace

// Writes the frozen report in this order: digest check, folder chosen by destination, folder
// creation, refusal of an existing target, cleanup of stale temporaries, exclusive temporary
// write, optional before_rename hook, no-replace rename, parent sync. Each failure before the
// rename leaves no temporary behind.
Result<Json> write_local_action_export(const AppHandle& app, const std::string& filename,
                                       const std::string& destination, std::string_view content,
                                       const std::string& content_sha256,
                                       const std::function<void()>& before_rename) {
  namespace fs = std::filesystem;
  const std::string digest = sha256_hex(content);
  // The comparison is exact, so a digest that differs only in letter case is refused.
  if (digest != content_sha256) return err("Le rapport fige ne correspond plus au plan approuve.");
  fs::path folder;
  if (destination == "app_data") {
    const fs::path base = app.app_data_dir();
    if (base.empty()) return err("Dossier Veltrano indisponible.");
    folder = base / "action-exports";
  } else if (destination == "downloads") {
    const auto base = user_download_dir();
    if (!base || base->empty()) return err("Dossier Telechargements indisponible.");
    folder = *base / "Veltrano";
  } else {
    return err("Destination export non autorisee.");
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) return err("Creation du dossier export impossible.");

  const fs::path target = folder / filename;
  struct stat st{};
  // lstat does not follow links, so a symlink at the target, even a dangling one, counts as an
  // existing export.
  if (::lstat(target.c_str(), &st) == 0) return err("Un export portant ce nom existe deja.");

  // A kill between an earlier export's write and its rename left its
  // temporary here: the writer's own, once old enough, go.
  remove_stale_temporaries(folder, is_export_temporary);
  // A new temporary file: one that bears its name already is never truncated.
  const fs::path temporary = folder / (filename + "." + std::to_string(now_ms()) + ".tmp");
  // O_EXCL turns a name collision into an error, and O_NOFOLLOW refuses a symlink at the temporary
  // path. The mode 0666 is further reduced by the process umask.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return err("Ecriture temporaire du rapport impossible.");
  if (write_flush_close(fd, content) != 0) {
    // A full disk leaves part of the report: it is never anybody's export.
    ::unlink(temporary.c_str());
    return err("Ecriture temporaire du rapport impossible.");
  }

  if (before_rename) before_rename();
  // The rename never replaces: a file that appeared at the target meanwhile
  // is left as it is.
  const int failure = rename_no_replace(temporary, target);
  if (failure != 0) {
    // Removal errors are ignored here; the rename's failure is what gets reported.
    fs::remove(temporary, ec);
    if (failure == EEXIST) return err("Un export portant ce nom existe deja.");
    return err("Finalisation du rapport impossible: " + os_error_text(failure));
  }
  sync_parent_dir(target);

  // These keys cover the export whitelist in sanitize_execution_result, so a successful export
  // keeps all of them.
  Json out = Json::object();
  out["bytes_written"] = static_cast<uint64_t>(content.size());
  out["content_sha256"] = digest;
  out["destination"] = destination;
  out["filename"] = filename;
  out["format"] = "markdown";
  out["success"] = true;
  return out;
}

}  // namespace torvane::local_action_lane
