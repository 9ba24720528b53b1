/*
 * Keeps one download run as a JSON document in the shared slot of ImageModelLibraryState and moves
 * it from start to a terminal status. start_comfyui_model_install plans on the blocking pool, asks
 * the user through a native dialog, then start_download plans again, installs a new run under the
 * slot's mutex and hands the prepared install and a cancel flag to the transfer worker. The worker
 * then reports through mutate_download and its wrappers, each of which changes the run only while
 * the slot still holds the run with that id. Polling and cancel read or flag the same run under
 * that mutex, and a test override replaces volumes and client for later plans and starts.
 */
#include "image_model_library/model_download.hpp"

#include <charconv>
#include <chrono>
#include <mutex>

#include "image_model_library/transfer_worker.hpp"
#include "lib/runtime.hpp"
#include "lib/util.hpp"

namespace torvane::image_model_library {

namespace {

const char* const kPreflightRefused = "Le préflight n'autorise pas cette installation de modèle.";

// Function-local statics are built on first call, so the lock and the override exist whenever
// download_environment is first reached.
std::mutex& environment_mutex() {
  static std::mutex m;
  return m;
}
// Empty means the real volumes and default client; read and written only while environment_mutex
// is held.
std::optional<DownloadEnvironment>& environment_override() {
  static std::optional<DownloadEnvironment> e;
  return e;
}

Json& progress(Json& run) { return run["progress"]; }

// Recomputes percent_tenths from the stored byte counts, so both fields must already hold unsigned
// integers, as new_run sets them.
void set_percent(Json& run) {
  Json& p = progress(run);
  p["percent_tenths"] = percent_tenths(p["bytes_downloaded"].get<uint64_t>(), p["bytes_total"].get<uint64_t>());
}

// Status, headline and summary are always rewritten together so the text shown never belongs to an
// earlier status.
void set_step(Json& run, const char* status, const std::string& headline, const std::string& summary) {
  run["status"] = status;
  run["headline"] = headline;
  run["summary"] = summary;
}

// Builds the run from the plan. Progress starts at the plan's partial bytes, so a resume of
// 1,000,000 out of 4,000,000 bytes begins at 250 tenths (25.0 %). The integrity flags stay false
// until record_completed, and completed_at_ms stays null until a terminal transition.
Json new_run(const std::string& run_id, const Json& plan) {
  const Json& model = plan["model"];
  const uint64_t size = model["size_bytes"].get<uint64_t>();
  const uint64_t kept = plan["partial"]["bytes"].get<uint64_t>();
  Json run = Json::object();
  run["schema_version"] = kDownloadSchema;
  run["run_id"] = run_id;
  run["status"] = "starting";
  run["headline"] = "Téléchargement vérifié en préparation";
  run["summary"] = "La source épinglée et la destination ComfyUI viennent d'être revérifiées.";
  run["started_at_ms"] = now_ms();
  run["completed_at_ms"] = nullptr;
  Json receipt = Json::object();
  receipt["id"] = model["id"];
  receipt["label"] = model["label"];
  receipt["filename"] = model["filename"];
  receipt["expected_size_bytes"] = size;
  receipt["license_id"] = model["license_id"];
  receipt["revision"] = model["revision"];
  run["model"] = std::move(receipt);
  Json p = Json::object();
  p["bytes_downloaded"] = kept;
  p["bytes_total"] = size;
  p["resumed_from_bytes"] = kept;
  p["percent_tenths"] = percent_tenths(kept, size);
  run["progress"] = std::move(p);
  Json integrity = Json::object();
  integrity["algorithm"] = "SHA-256";
  integrity["expected_sha256"] = model["sha256"];
  integrity["observed_sha256"] = nullptr;
  integrity["size_verified"] = false;
  integrity["sha256_verified"] = false;
  integrity["atomic_rename_completed"] = false;
  run["integrity"] = std::move(integrity);
  Json evidence = Json::object();
  evidence["native_confirmation_recorded"] = true;
  evidence["source"] = "pinned_hugging_face_revision";
  evidence["source_url_exposed"] = false;
  evidence["trusted_redirect_policy"] = true;
  evidence["proxy_used"] = false;
  evidence["credentials_sent"] = false;
  evidence["response_body_persisted"] = false;
  // Only the starting value; record_downloading, record_restart and the terminal transitions
  // overwrite it.
  evidence["partial_file_preserved"] = plan["partial"]["detected"].get<bool>();
  evidence["existing_file_overwritten"] = false;
  evidence["absolute_path_exposed"] = false;
  evidence["cloud_inference_used"] = false;
  run["evidence"] = std::move(evidence);
  run["failure_class"] = nullptr;
  return run;
}

// A slot is busy while it holds a run whose status is not terminal; a finished run may be
// replaced. Both callers hold the slot's mutex when calling this.
bool run_in_progress(const Slot& slot) {
  return slot.run && !download_status_finished((*slot.run)["status"].get_ref<const std::string&>());
}

// Values passed here stay below 2^34 (bytes over a gibibyte) or below 1024 (bytes over a
// mebibyte), so the fixed-notation text fits the 64-byte buffer.
std::string fixed(double value, int decimals) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

}  // namespace

uint64_t now_ms() { return torvane::now_ms(); }

// Returns a copy taken under the lock, so a later reset of the override cannot change an
// environment a start has already taken.
DownloadEnvironment download_environment() {
  std::lock_guard lock(environment_mutex());
  if (environment_override()) return *environment_override();
  return DownloadEnvironment{system_volume_probes(), DownloadClientSettings{}};
}

void set_download_environment_for_testing(std::optional<DownloadEnvironment> environment) {
  std::lock_guard lock(environment_mutex());
  environment_override() = std::move(environment);
}

// "cancel_requested" is not terminal, so a run waiting for its worker to stop still blocks a new
// start.
bool download_status_finished(std::string_view status) {
  return status == "failed" || status == "completed" || status == "cancelled";
}

// Zero total gives 0, and bytes above the total count as the total, so an over-report shows 1000.
// Example: 3 of 8 bytes gives 3 × 1000 / 8 = 375. In the large branch, 2e16 of 2e16 bytes gives
// 2e16 / 2e13 = 1000.
uint64_t percent_tenths(uint64_t downloaded, uint64_t total) {
  if (total == 0) return 0;
  const uint64_t capped = downloaded < total ? downloaded : total;
  // capped * 1000 without overflow for any size below 2^54; above, divide first.
  if (capped <= UINT64_MAX / 1000) return capped * 1000 / total;
  return capped / (total / 1000 == 0 ? 1 : total / 1000);
}

// From one gibibyte up the size is shown in gibibytes with two decimals, otherwise in whole
// mebibytes rounded by to_chars. Example: 4,262,755,200 bytes gives "3.97 Go", 536,870,912 gives
// "512 Mo", and 409,600 gives "0 Mo".
std::string format_dialog_size(uint64_t bytes) {
  const double gib = static_cast<double>(bytes) / 1073741824.0;
  if (gib >= 1.0) return fixed(gib, 2) + " Go";
  return fixed(static_cast<double>(bytes) / 1048576.0, 0) + " Mo";
}

// Anything other than an object with exactly this schema and action_available equal to true,
// including a missing member, is refused. The later reads assume the model and partial members
// that prepare_install builds.
Result<MessageDialog> native_install_confirmation_prompt(const Json& plan) {
  const Json* schema = plan.is_object() ? jsonread::member(plan, "schema_version") : nullptr;
  const Json* available = plan.is_object() ? jsonread::member(plan, "action_available") : nullptr;
  if (!schema || *schema != kInstallPlanSchema || !available || *available != true) return err(kPreflightRefused);
  const Json& model = plan["model"];
  const Json& partial = plan["partial"];
  std::string resume;
  // Without a resumable partial, the line stays empty and leaves a blank line before the closing
  // sentence.
  if (partial["resumable"] == true)
    resume = "Reprise : " + format_dialog_size(partial["bytes"].get<uint64_t>()) + " déjà reçus par Veltrano";
  MessageDialog d;
  d.title = "Installer un modèle ComfyUI";
  d.message = "Local Torvane va télécharger un modèle public épinglé vers la catégorie checkpoints de ComfyUI.\n"
              "\n"
              "Modèle : " + model["label"].get<std::string>() + "\n" +
              "Taille exacte : " + format_dialog_size(model["size_bytes"].get<uint64_t>()) + "\n" +
              "Éditeur : " + model["publisher"].get<std::string>() + "\n" +
              "Licence : " + model["license_id"].get<std::string>() + "\n" + resume + "\n" +
              "Le fichier final ne sera créé qu'après vérification de la taille et du SHA-256. "
              "Aucun fichier existant ne sera écrasé.";
  d.confirm_label = "Télécharger et vérifier";
  d.cancel_label = "Annuler";
  return d;
}

// Holds the lock only for the check; a lock that cannot be taken gives kStateUnavailable.
Status reject_if_download_active(ImageModelLibraryState& state) {
  TRY(auto guard, state.slot->mutex.lock_or(kStateUnavailable));
  if (run_in_progress(*state.slot)) return err(kDownloadActive);
  return {};
}

// The order matters: a cheap early refusal, planning outside the lock, the run id, then the second
// check and the replacement under one hold. Spawning comes after that hold ends, so the worker's
// updates, which take the same lock, do not wait on this start.
Result<Json> start_download_with(ImageModelLibraryState& state, const Replanner& replan, const WorkerSpawner& spawn) {
  TRY_VOID(reject_if_download_active(state));
  // The disk may have changed while the dialog was open.
  TRY(auto prepared, replan());
  // The spawner reads prepared.resolved without checking it, so a plan without resolved paths must
  // stop here.
  if (!prepared.action_available || !prepared.resolved)
    return err("Le préflight a changé ; préparez de nouveau l'installation.");
  std::string run_id;
  try {
    // "imgdl-" and 12 bytes of the OS random source as 24 hex digits.
    run_id = "imgdl-" + random_hex(12);
  } catch (...) {
    return err("Impossible de créer l'identifiant local du téléchargement.");
  }
  Json run = new_run(run_id, prepared.plan);
  // Shared by the slot, where cancel_download sets it, and by the worker job.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    TRY(auto guard, state.slot->mutex.lock_or(kStateUnavailable));
    // Checked again under the same hold as the replacement: another start
    // may have passed the first check while this one recomputed its plan.
    if (run_in_progress(*state.slot)) return err(kDownloadActive);
    // Replacing the run makes any worker of the previous run fail the run id check in
    // mutate_download, and current_download afterwards reports only the new run.
    state.slot->run = run;
    state.slot->cancel = cancel;
  }
  spawn(run_id, prepared, cancel);
  return run;
}

WorkerSpawner transfer_worker_spawner(std::shared_ptr<ImageModelLibraryState::Slot> slot,
                                      DownloadClientSettings client) {
  return [slot, client](const std::string& run_id, const PreparedInstall& prepared,
                        std::shared_ptr<std::atomic<bool>> cancel) {
    TransferJob job;
    job.run_id = run_id;
    job.slot = slot;
    job.final_path = prepared.resolved->final_path;
    job.temporary_path = prepared.resolved->temporary_path;
    job.entry = prepared.entry;
    job.cancel = std::move(cancel);
    job.client = client;
    spawn_transfer_worker(std::move(job));
  };
}

// The replanner captures these locals by reference; that is enough because start_download_with
// calls it before returning.
Result<Json> start_download(ImageModelLibraryState& state, const std::string& model_id,
                            const DownloadEnvironment& environment) {
  const VolumeProbes volumes = environment.volumes;
  return start_download_with(
      state, [&] { return prepare_install_internal(model_id, volumes); },
      transfer_worker_spawner(state.slot, environment.client));
}

// A copy of the run. Null covers both no run and a different id, so a caller cannot tell which
// case it was.
Result<Json> current_download(ImageModelLibraryState& state, const std::optional<std::string>& run_id) {
  TRY(auto guard, state.slot->mutex.lock_or(kStateUnavailable));
  const auto& run = state.slot->run;
  if (!run) return Json(nullptr);
  if (run_id && *run_id != (*run)["run_id"].get_ref<const std::string&>()) return Json(nullptr);
  return *run;
}

// A finished run is returned unchanged. Otherwise the flag is set and the status becomes
// cancel_requested, which is not terminal, so new starts stay refused until a worker transition
// ends the run. A second cancel only repeats the same step.
Result<Json> cancel_download(ImageModelLibraryState& state, const std::string& run_id) {
  TRY(auto guard, state.slot->mutex.lock_or(kStateUnavailable));
  Slot& slot = *state.slot;
  if (!slot.run) return err("Aucun téléchargement IA Image actif.");
  Json& run = *slot.run;
  if (run["run_id"].get_ref<const std::string&>() != run_id) return err("Ce téléchargement IA Image n'est plus actif.");
  if (download_status_finished(run["status"].get_ref<const std::string&>())) return run;
  if (slot.cancel) slot.cancel->store(true);
  set_step(run, "cancel_requested", "Arrêt demandé",
           "Le flux sera arrêté au prochain bloc ; le fichier partiel géré par Veltrano restera reprenable.");
  return run;
}

// One environment is used both for the plan that builds the dialog and for the replan in
// start_download, so the confirmed start checks the same volumes and client. Each blocking call
// returns a nested Result: the outer one fails when the pool fails, and an inner plan error is
// passed on unchanged.
Result<Json> start_comfyui_model_install(AppHandle& app, ImageModelLibraryState& state,
                                         const ImageModelRequest& request) {
  const std::string model_id = request.model_id;
  const DownloadEnvironment environment = download_environment();
  const VolumeProbes volumes = environment.volumes;
  auto planned = run_blocking<Result<PreparedInstall>>(
      [model_id, volumes] { return prepare_install_internal(model_id, volumes); });
  if (!planned.ok()) return err("Préflight modèle IA Image interrompu : " + planned.error());
  if (!planned.value().ok()) return std::move(planned.value()).take_error();
  // A blocked plan stops here with the preflight refusal, before any window is needed.
  TRY(auto dialog, native_install_confirmation_prompt(planned.value().value().plan));

  if (!app.has_main_window()) return err("Fenêtre native Veltrano indisponible.");
  auto answered = run_blocking<Result<bool>>([&app, dialog] { return app.run_message_dialog(dialog); });
  if (!answered.ok()) return err("Dialogue système Veltrano interrompu : " + answered.error());
  if (!answered.value().ok()) return err("Dialogue système Veltrano interrompu : " + answered.value().error());
  // The text before the colon lets callers tell a user refusal from a failure.
  if (!answered.value().value())
    return err("image_model_install_cancelled_by_user: téléchargement annulé dans la boîte de dialogue système");

  // Plans again, so changes to the disk while the dialog was open are caught.
  return start_download(state, model_id, environment);
}

// ---- run updates ----

namespace {
// Counts every call of mutate_download, including calls refused afterwards by the lock or the run
// id check, because the increment comes before the lock.
std::atomic<uint64_t>& run_updates() {
  static std::atomic<uint64_t> n{0};
  return n;
}
}  // namespace

uint64_t download_run_update_count() { return run_updates().load(); }

// The run id check keeps a worker of a replaced run from writing into the new run.
Result<Json> mutate_download(Slot& slot, const std::string& run_id, const std::function<void(Json&)>& change) {
  run_updates().fetch_add(1, std::memory_order_relaxed);
  TRY(auto guard, slot.mutex.lock_or(kStateUnavailable));
  if (!slot.run) return err("Aucun téléchargement IA Image actif.");
  if ((*slot.run)["run_id"].get_ref<const std::string&>() != run_id)
    return err("Ce téléchargement IA Image n'est plus actif.");
  change(*slot.run);
  return *slot.run;
}

// bytes_on_disk is what already lies in the temporary file when the transfer begins; 0 selects the
// fresh-download headline, and any other value selects the resume headline and marks the partial
// file as kept.
Result<Json> record_downloading(Slot& slot, const std::string& run_id, uint64_t bytes_on_disk) {
  return mutate_download(slot, run_id, [bytes_on_disk](Json& run) {
    set_step(run, "downloading", bytes_on_disk == 0 ? "Téléchargement du modèle" : "Reprise du téléchargement",
             "Le flux HTTPS reste borné à la source épinglée et à ses hôtes de stockage approuvés.");
    progress(run)["bytes_downloaded"] = bytes_on_disk;
    progress(run)["resumed_from_bytes"] = bytes_on_disk;
    set_percent(run);
    run["evidence"]["partial_file_preserved"] = bytes_on_disk > 0;
  });
}

// Progress goes back to zero directly rather than through set_percent, and the partial file is no
// longer reported as kept.
Result<Json> record_restart(Slot& slot, const std::string& run_id) {
  return mutate_download(slot, run_id, [](Json& run) {
    set_step(run, "downloading", "Téléchargement repris depuis le début",
             "La source ne prend pas en charge cette reprise ; le temporaire géré par Veltrano est remplacé par le "
             "flux complet avant vérification.");
    progress(run)["bytes_downloaded"] = uint64_t{0};
    progress(run)["resumed_from_bytes"] = uint64_t{0};
    progress(run)["percent_tenths"] = uint64_t{0};
    run["evidence"]["partial_file_preserved"] = false;
  });
}

// Uses the caller's total rather than the stored bytes_total and leaves the status as it was, so a
// run in cancel_requested keeps showing progress.
Result<Json> update_progress(Slot& slot, const std::string& run_id, uint64_t bytes_present, uint64_t total) {
  return mutate_download(slot, run_id, [bytes_present, total](Json& run) {
    progress(run)["bytes_downloaded"] = bytes_present;
    progress(run)["percent_tenths"] = percent_tenths(bytes_present, total);
  });
}

// Shows the full expected size and 1000 tenths whatever the last progress update reported.
Result<Json> record_verifying(Slot& slot, const std::string& run_id) {
  return mutate_download(slot, run_id, [](Json& run) {
    set_step(run, "verifying", "Vérification SHA-256",
             "Le fichier final n'existe pas encore ; Veltrano relit le temporaire local avant le renommage atomique.");
    progress(run)["bytes_downloaded"] = progress(run)["bytes_total"];
    progress(run)["percent_tenths"] = uint64_t{1000};
  });
}

// The digest is taken by reference; that is enough because mutate_download applies the change
// before returning.
Result<Json> record_completed(Slot& slot, const std::string& run_id, const std::string& digest) {
  return mutate_download(slot, run_id, [&digest](Json& run) {
    set_step(run, "completed", "Modèle installé et vérifié",
             "La taille et le SHA-256 correspondent au catalogue épinglé ; le fichier final est maintenant visible "
             "par ComfyUI.");
    run["completed_at_ms"] = now_ms();
    run["integrity"]["observed_sha256"] = digest;
    run["integrity"]["size_verified"] = true;
    run["integrity"]["sha256_verified"] = true;
    run["integrity"]["atomic_rename_completed"] = true;
    run["evidence"]["partial_file_preserved"] = false;
  });
}

// code becomes failure_class and text becomes the summary shown under a fixed headline.
Result<Json> record_failed(Slot& slot, const std::string& run_id, const std::string& code, const std::string& text,
                           bool partial_exists) {
  return mutate_download(slot, run_id, [&](Json& run) {
    set_step(run, "failed", "Installation du modèle interrompue", text);
    run["completed_at_ms"] = now_ms();
    run["failure_class"] = code;
    run["evidence"]["partial_file_preserved"] = partial_exists;
  });
}

// failure_class is always "cancelled_by_user", and the summary depends on whether the temporary
// file is still there.
Result<Json> mark_cancelled(Slot& slot, const std::string& run_id, bool temporary_exists) {
  return mutate_download(slot, run_id, [temporary_exists](Json& run) {
    set_step(run, "cancelled", "Téléchargement arrêté",
             temporary_exists ? "Le fichier partiel géré par Veltrano est conservé pour une reprise ultérieure."
                              : "Aucun fichier final n'a été créé.");
    run["completed_at_ms"] = now_ms();
    run["failure_class"] = "cancelled_by_user";
    run["evidence"]["partial_file_preserved"] = temporary_exists;
  });
}

}  // namespace torvane::image_model_library
