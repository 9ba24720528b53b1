/*
 * Registers the image model library's commands with the registry, each as a lambda that turns its
 * arguments into a Json result. Sync commands answer at once. The inventory, preparation and
 * verification commands run their work through run_blocking, and an interruption of that run
 * becomes a French error message. The install, current-download, cancel and removal commands pass
 * the shared app.states().image_model_library to their functions, so a download started by one
 * command is the one later read or cancelled by the others.
 */
#include "image_model_library/image_model_library.hpp"

#include "image_model_library/catalog.hpp"
#include "image_model_library/install_plan.hpp"
#include "image_model_library/model_download.hpp"
#include "image_model_library/model_inventory.hpp"
#include "image_model_library/workflow_pack.hpp"
#include "lib/runtime.hpp"

namespace torvane {

namespace iml = image_model_library;

void register_image_model_library_commands(Registry& r) {
  // Takes no arguments and returns the catalogue as it is.
  r.add(Mode::Sync, "get_comfyui_model_catalog", {}, [](AppHandle&) -> Result<Json> { return iml::catalog(); });

  r.add(Mode::Async, "inspect_comfyui_model_library", {}, [](AppHandle&) -> Result<Json> {
    auto inventory = run_blocking<Json>([] { return iml::inspect(); });
    if (!inventory.ok()) return err("Inventaire IA Image interrompu : " + inventory.error());
    return std::move(inventory).value();
  });

  r.add(
      Mode::Async, "prepare_comfyui_model_install", {},
      [](AppHandle&, iml::ImageModelRequest request) -> Result<Json> {
        // The volume probes are taken from the download environment before the blocking task
        // starts, and are copied into it by value along with the request.
        const iml::VolumeProbes volumes = iml::download_environment().volumes;
        auto planned = run_blocking<Result<iml::PreparedInstall>>(
            [request, volumes] { return iml::prepare_install_internal(request.model_id, volumes); });
        // There are two layers of result: the outer one reports whether the blocking run itself
        // completed, and the inner one whether the preparation succeeded.
        if (!planned.ok()) return err("Préflight modèle IA Image interrompu : " + planned.error());
        if (!planned.value().ok()) return std::move(planned.value()).take_error();
        // Only the plan document goes back to the caller; the resolved paths and the catalogue
        // entry held by PreparedInstall are dropped here.
        return std::move(planned.value()).value().plan;
      },
      Arg<iml::ImageModelRequest>{"request"});

  r.add(
      Mode::Async, "start_comfyui_model_install", {Injected::App, Injected::ImageModelLibraryState},
      [](AppHandle& app, iml::ImageModelRequest request) -> Result<Json> {
        return iml::start_comfyui_model_install(app, app.states().image_model_library, request);
      },
      Arg<iml::ImageModelRequest>{"request"});

  r.add(
      Mode::Sync, "get_comfyui_model_download", {Injected::ImageModelLibraryState},
      [](AppHandle& app, std::optional<std::string> run_id) -> Result<Json> {
        // runId is optional, and the meaning of its absence is left to current_download.
        return iml::current_download(app.states().image_model_library, run_id);
      },
      OptArg<std::string>{"runId"});

  r.add(
      Mode::Sync, "cancel_comfyui_model_download", {Injected::ImageModelLibraryState},
      [](AppHandle& app, std::string run_id) -> Result<Json> {
        return iml::cancel_download(app.states().image_model_library, run_id);
      },
      Arg<std::string>{"runId"});

  r.add(
      Mode::Async, "verify_comfyui_catalog_model", {},
      [](AppHandle&, iml::ImageModelRequest request) -> Result<Json> {
        // receipt wraps a Result<Json>, and the inner result, including any error, is returned
        // unchanged.
        auto receipt = run_blocking<Result<Json>>([request] { return iml::verify_model(request); });
        if (!receipt.ok()) return err("Vérification modèle IA Image interrompue : " + receipt.error());
        return std::move(receipt).value();
      },
      Arg<iml::ImageModelRequest>{"request"});

  r.add(
      Mode::Async, "remove_comfyui_catalog_model", {Injected::App, Injected::ImageModelLibraryState},
      [](AppHandle& app, iml::ImageModelRequest request) -> Result<Json> {
        return iml::remove_comfyui_catalog_model(app, app.states().image_model_library, request);
      },
      Arg<iml::ImageModelRequest>{"request"});

  r.add(
      Mode::Async, "export_comfyui_workflow_pack", {Injected::App},
      [](AppHandle&, iml::WorkflowPackRequest request) -> Result<Json> {
        // The App injection is requested, but the lambda does not use it.
        return iml::export_comfyui_workflow_pack(request);
      },
      Arg<iml::WorkflowPackRequest>{"request"});
}

}  // namespace torvane
