/*
 * Removes a local model with the ollama command and reports on runtime installation, each step
 * producing an InstallModelResult and progress events. delete_ollama_model validates the reference
 * and bounds the time limit. run_ollama_removal then runs "ollama rm", emitting a "cmd" event
 * before it and an "ok" or "erreur" event after. install_ollama_runtime only checks that the
 * runtime answers to "--version" and never installs it; install_wsl_runtime always reports
 * failure.
 */
#include "ollama_runtime/ollama_guidance.hpp"

#include <algorithm>
#include <chrono>

#include "ollama_runtime/ollama_internal.hpp"
#include "ollama_runtime/ollama_models.hpp"
#include "ollama_runtime/ollama_output.hpp"
#include "lib/process.hpp"
#include "lib/text.hpp"
#include "lib/util.hpp"

namespace torvane {

namespace {

using Clock = std::chrono::steady_clock;

const char* const kMsgRemoved = "Modèle supprimé.";
const char* const kMsgRemovalIncomplete = "Suppression incomplète.";
const char* const kMsgRuntimePresent = "Ollama est déjà installé et accessible.";
const char* const kPreviewRuntimePresent = "Ollama déjà installé.";
const char* const kMsgRuntimeAbsent =
    "Installation automatique disponible seulement sur Windows pour cette bêta. Installe Ollama depuis la page "
    "officielle.";
const char* const kMsgWsl = "WSL est disponible uniquement sur Windows.";

}  // namespace

uint64_t effective_removal_timeout_seconds(std::optional<uint64_t> requested) {
  // No request gives 120 s; other values are clamped to 10..600, so 5 becomes 10.
  if (!requested) return 120;
  return std::clamp<uint64_t>(*requested, 10, 600);
}

Result<InstallModelResult> delete_ollama_model(AppHandle& app, const InstallModelRequest& request) {
  TRY(const std::string reference, validate_ollama_model_ref(request.model));
  (void)normalize_ollama_runtime(request.runtime);
  return run_ollama_removal(app, reference, effective_removal_timeout_seconds(request.timeout_seconds));
}

Result<InstallModelResult> run_ollama_removal(AppHandle& app, const std::string& reference, uint64_t limit_seconds) {
  const std::string label = kOllamaRuntimeLabel;
  const Clock::time_point start = Clock::now();
  // The command line is announced before it runs with both flags false; the closing event below
  // passes true for the first.
  emit_install_progress(app, reference, "cmd", label + " rm " + reference, false, false);

  Command command;
  command.program = "ollama";
  command.args = {"rm", reference};
  TRY(TimedCommandOutput run,
      command_output_with_timeout(std::move(command), std::chrono::seconds(limit_seconds), "Suppression " + label));
  const uint64_t elapsed = millis_since(start);

  const std::string out = clean_benchmark_output(utf8_lossy(run.stdout_bytes));
  const std::string errs = clean_benchmark_output(utf8_lossy(run.stderr_bytes));
  // A zero exit reached after the time limit still counts as failure.
  const bool success = run.status.success() && !run.timed_out;

  InstallModelResult r;
  r.model = reference;
  r.success = success;
  r.elapsed_ms = elapsed;
  std::string fallback;
  if (success) {
    fallback = reference + " supprimé.";
    emit_install_progress(app, reference, "ok", kMsgRemoved, true, true);
  } else {
    // The timeout message names the limit; otherwise the error is up to 700 characters of cleaned
    // stderr, trimmed, which may be empty.
    std::string error = run.timed_out ? "Suppression stoppée après " + std::to_string(limit_seconds) + " secondes."
                                      : trim(take_chars(errs, 700));
    fallback = error;
    r.error = std::move(error);
    emit_install_progress(app, reference, "erreur", kMsgRemovalIncomplete, true, false);
  }
  // The preview prefers cleaned stdout; when that is blank, the success text or the error stands
  // in, capped at 900 characters.
  r.output_preview = take_chars(is_blank(out) ? fallback : out, 900);
  r.created_at_ms = now_ms();
  return r;
}

InstallModelResult install_ollama_runtime(AppHandle& app) {
  const Clock::time_point start = Clock::now();
  // Presence is judged only by the version command answering; its output is not read.
  const bool answers = run_ollama_command_for(kOllamaRuntimeLabel, "--version").has_value();
  InstallModelResult r;
  r.model = kOllamaRuntimeLabel;
  if (answers) {
    emit_install_progress(app, kOllamaRuntimeLabel, "ok", kMsgRuntimePresent, true, true);
    r.success = true;
    r.output_preview = kPreviewRuntimePresent;
  } else {
    // Installing the runtime is left to the person on this platform.
    emit_install_progress(app, kOllamaRuntimeLabel, "erreur", kMsgRuntimeAbsent, true, false);
    r.success = false;
    r.error = kMsgRuntimeAbsent;
  }
  r.elapsed_ms = millis_since(start);
  r.created_at_ms = now_ms();
  return r;
}

InstallModelResult install_wsl_runtime(AppHandle& app) {
  const Clock::time_point start = Clock::now();
  // Fails at once with a fixed message, so elapsed_ms is near zero.
  emit_install_progress(app, "wsl", "erreur", kMsgWsl, true, false);
  InstallModelResult r;
  r.model = "wsl";
  r.success = false;
  r.error = kMsgWsl;
  r.elapsed_ms = millis_since(start);
  r.created_at_ms = now_ms();
  return r;
}

}  // namespace torvane
