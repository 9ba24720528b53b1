#pragma once
// Model removal through the runtime's command line, and the runtime
// guidance: whether the runtime answers, and the refusal of the Windows-only
// subsystem. All three report through "ollama-install-progress" and answer an
// InstallModelResult, like the install.
#include <cstdint>
#include <optional>
#include <string>

#include "lib/app.hpp"
#include "ollama_runtime/ollama_install.hpp"
#include "lib/result.hpp"

namespace torvane {

// Absent: 120 s; given: clamped to 10..600.
uint64_t effective_removal_timeout_seconds(std::optional<uint64_t> requested);

// `ollama rm <model>` under its time limit. Fails only with the validation
// message or the runner's message (after the "cmd" event).
Result<InstallModelResult> delete_ollama_model(AppHandle& app, const InstallModelRequest& request);
// The removal for an already validated reference and a limit in seconds (not
// clamped here).
Result<InstallModelResult> run_ollama_removal(AppHandle& app, const std::string& reference, uint64_t limit_seconds);

// Whether `ollama --version` answers; never fails.
InstallModelResult install_ollama_runtime(AppHandle& app);
// Refused at once on this platform; never fails.
InstallModelResult install_wsl_runtime(AppHandle& app);

}  // namespace torvane
