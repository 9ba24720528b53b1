#pragma once
// The download run of one catalogue model: the run document kept in
// ImageModelLibraryState, its transitions, the confirmed start, polling and
// cancel. The transfer itself is transfer_worker.hpp.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "image_model_library/download_client.hpp"
#include "image_model_library/install_plan.hpp"
#include "lib/app.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace torvane::image_model_library {

inline constexpr const char* kDownloadSchema = "veltrano.comfyui_model_download.v1";
inline constexpr const char* kStateUnavailable = "État de téléchargement IA Image indisponible.";
inline constexpr const char* kDownloadActive = "Un téléchargement IA Image est déjà en cours.";

// Unix milliseconds, 0 before 1970.
uint64_t now_ms();

// What the plan and the download read of the machine beyond the catalogue:
// the volumes and the HTTPS client's settings.
struct DownloadEnvironment {
  VolumeProbes volumes;
  DownloadClientSettings client;
};
// The system's volumes and the product client, unless a test replaced them.
DownloadEnvironment download_environment();
// Tests only: every later plan and download start uses this environment
// until it is reset with nullopt.
void set_download_environment_for_testing(std::optional<DownloadEnvironment> environment);

bool download_status_finished(std::string_view status);

// The dialog of the start command, or the refusal "Le préflight n'autorise
// pas cette installation de modèle." unless the plan allows the action.
Result<MessageDialog> native_install_confirmation_prompt(const Json& plan);
// "3.97 Go" / "512 Mo".
std::string format_dialog_size(uint64_t bytes);

Status reject_if_download_active(ImageModelLibraryState& state);

// Recompute the plan, create the run (replacing a finished one), start the
// worker. Refuses while a run is in progress, checked again at the moment of
// replacing so two confirmed starts can never both write.
Result<Json> start_download(ImageModelLibraryState& state, const std::string& model_id,
                            const DownloadEnvironment& environment);
// The same with the plan and the worker left to the caller: `replan`
// recomputes the install plan, `spawn` receives the run id, the prepared
// install and the cancel flag.
using Replanner = std::function<Result<PreparedInstall>()>;
using WorkerSpawner = std::function<void(const std::string& run_id, const PreparedInstall& prepared,
                                         std::shared_ptr<std::atomic<bool>> cancel)>;
Result<Json> start_download_with(ImageModelLibraryState& state, const Replanner& replan, const WorkerSpawner& spawn);
// The worker of a run, with the given client.
WorkerSpawner transfer_worker_spawner(std::shared_ptr<ImageModelLibraryState::Slot> slot,
                                      DownloadClientSettings client);

// The run when `run_id` is absent or names it; null otherwise.
Result<Json> current_download(ImageModelLibraryState& state, const std::optional<std::string>& run_id);
Result<Json> cancel_download(ImageModelLibraryState& state, const std::string& run_id);

// The whole start command: plan on the blocking pool, confirmation, start.
Result<Json> start_comfyui_model_install(AppHandle& app, ImageModelLibraryState& state,
                                         const ImageModelRequest& request);

// ---- run updates of the worker: each changes the active run with that id
// under the lock and returns a copy; an error when the lock is unusable, no
// run is held or another run is.

using Slot = ImageModelLibraryState::Slot;
Result<Json> mutate_download(Slot& slot, const std::string& run_id, const std::function<void(Json&)>& change);
Result<Json> record_downloading(Slot& slot, const std::string& run_id, uint64_t bytes_on_disk);
Result<Json> record_restart(Slot& slot, const std::string& run_id);
Result<Json> update_progress(Slot& slot, const std::string& run_id, uint64_t bytes_present, uint64_t total);
Result<Json> record_verifying(Slot& slot, const std::string& run_id);
Result<Json> record_completed(Slot& slot, const std::string& run_id, const std::string& digest);
Result<Json> record_failed(Slot& slot, const std::string& run_id, const std::string& code, const std::string& text,
                           bool partial_exists);
Result<Json> mark_cancelled(Slot& slot, const std::string& run_id, bool temporary_exists);

uint64_t percent_tenths(uint64_t bytes_downloaded, uint64_t bytes_total);

// Run updates made so far in this process (each one take of the state's
// lock); read by measurements of the transfer.
uint64_t download_run_update_count();

}  // namespace torvane::image_model_library
