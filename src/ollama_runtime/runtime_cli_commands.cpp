// Commands of the model life cycle through the runtime's command line.
#include "ollama_runtime/ollama_guidance.hpp"
#include "ollama_runtime/ollama_install.hpp"
#include "ollama_runtime/ollama_preflight.hpp"
#include "lib/registry.hpp"
#include "ollama_runtime/ollama_runtime.hpp"

namespace torvane {

void register_ollama_runtime_cli_commands(Registry& r) {
  // A pull can run for up to two hours: off the main thread, so the window,
  // its progress events and a cancel stay live meanwhile.
  r.add(
      Mode::SyncOffMain, "install_ollama_model", {Injected::App, Injected::ActiveInstalls},
      [](AppHandle& app, InstallModelRequest request) -> Result<Json> {
        TRY(auto result, install_ollama_model(app, app.states().active_installs, request));
        return to_json(result);
      },
      Arg<InstallModelRequest>{"request"});

  r.add(
      Mode::Sync, "cancel_ollama_install", {Injected::App, Injected::ActiveInstalls},
      [](AppHandle& app, std::string model) -> Result<Json> {
        TRY(auto result, cancel_ollama_install(app, app.states().active_installs, model));
        return to_json(result);
      },
      Arg<std::string>{"model"});

  r.add(
      Mode::SyncOffMain, "delete_ollama_model", {Injected::App},
      [](AppHandle& app, InstallModelRequest request) -> Result<Json> {
        TRY(auto result, delete_ollama_model(app, request));
        return to_json(result);
      },
      Arg<InstallModelRequest>{"request"});

  r.add(Mode::Sync, "install_ollama_runtime", {Injected::App},
        [](AppHandle& app) -> Result<Json> { return to_json(install_ollama_runtime(app)); });

  r.add(Mode::Sync, "install_wsl_runtime", {Injected::App},
        [](AppHandle& app) -> Result<Json> { return to_json(install_wsl_runtime(app)); });

  r.add(
      Mode::Async, "preflight_ollama_install", {},
      [](AppHandle&, InstallPreflightRequest request) -> Result<Json> {
        TRY(auto result, preflight_ollama_install(request));
        return to_json(result);
      },
      Arg<InstallPreflightRequest>{"request"});
}

}  // namespace torvane
