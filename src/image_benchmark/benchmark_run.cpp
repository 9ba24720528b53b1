// The benchmark run: the cell in ImageBenchmarkState and its transitions,
// the start (confirmation, second preparation, submission), the monitor that
// follows one prompt's history entry, and the targeted cancellation.
#include <algorithm>
#include <limits>
#include <thread>

#include "image_benchmark/image_benchmark.hpp"
#include "lib/confirm.hpp"
#include "lib/runtime.hpp"
#include "lib/text.hpp"
#include "lib/util.hpp"

namespace torvane::image_benchmark {

namespace {

constexpr const char* kUnavailable = "État du benchmark IA Image indisponible.";
constexpr const char* kNotFound = "Benchmark IA Image introuvable.";
constexpr const char* kAlreadyActive = "Un benchmark IA Image est déjà actif.";
constexpr const char* kNotAllowed = "Le préflight IA Image n'autorise pas ce rendu.";
constexpr const char* kSelectCheckpoint = "Sélectionnez un checkpoint installé avant de continuer.";
constexpr const char* kWorkflowRejected = "ComfyUI a refusé le workflow standard ou n'a pas retourné de reçu borné.";
// Upper bound, in bytes after trimming, that sanitize_prompt_id accepts for a prompt id returned
// by ComfyUI.
constexpr size_t kMaxPromptIdBytes = 96;

// Any status not listed, "cancel_requested" among them, falls through to the removal headline.
const char* headline_of(std::string_view status) {
  if (status == "submitting") return "Envoi du rendu standard";
  if (status == "running") return "Rendu standard en cours";
  if (status == "completed") return "Rendu standard mesuré";
  if (status == "failed") return "Rendu standard non mesuré";
  if (status == "timed_out") return "Délai de mesure dépassé";
  return "Retrait de file demandé";
}

// Failed runs take their summary from the caller instead, so only submitting, running, completed,
// timed_out and cancel_requested are looked up here; any other status gets the last sentence.
const char* fixed_summary_of(std::string_view status) {
  if (status == "submitting") return "ComfyUI valide le workflow fixe avant de le placer dans sa file locale.";
  if (status == "running")
    return "Veltrano attend uniquement l'historique de ce rendu, sans lire l'image produite.";
  if (status == "completed")
    return "ComfyUI a terminé le workflow fixe. Le temps total inclut le chargement du checkpoint, "
           "l'échantillonnage et le décodage.";
  if (status == "timed_out")
    return "Aucune fin n'a été attestée en trois minutes. Vérifiez la file dans ComfyUI ; Veltrano ne force pas une "
           "interruption globale.";
  return "ComfyUI a reçu la demande ciblée. Si le rendu avait déjà commencé, arrêtez-le depuis ComfyUI afin "
         "d'éviter une interruption globale risquée.";
}

std::string status_of(const Json& run) { return run.value("status", std::string()); }

// The headline is always derived from the status, so the two cannot disagree; only the summary is
// free text.
void set_status(Json& run, const char* status, const std::string& summary) {
  run["status"] = status;
  run["headline"] = headline_of(status);
  run["summary"] = summary;
}

// completed_at_ms, then the elapsed time from a second reading.
void close_clock(Json& run, uint64_t started_at_ms) {
  run["completed_at_ms"] = now_ms();
  const uint64_t end = now_ms();
  run["metrics"]["total_elapsed_ms"] = end >= started_at_ms ? end - started_at_ms : 0;
}

// One check and change of the run held in the cell, answering a copy.
template <class Change>
Result<Json> transition(Slot& slot, const std::string& run_id, Change change) {
  TRY(auto guard, slot.mutex.lock_or(kUnavailable));
  if (!slot.active || slot.active->run.value("run_id", std::string()) != run_id) return err(kNotFound);
  change(*slot.active);
  return slot.active->run;
}

// Every run starts "submitting", with no prompt digest, no elapsed time and every measurement flag
// false. Later transitions fill these in.
Json new_run(const std::string& run_id, uint64_t started_at_ms, const ImageCheckpointOption& checkpoint,
             const std::string& workflow_sha256) {
  Json run = Json::object();
  run["schema_version"] = "veltrano.comfyui_image_benchmark_run.v1";
  run["run_id"] = run_id;
  run["status"] = "submitting";
  run["headline"] = headline_of("submitting");
  run["summary"] = fixed_summary_of("submitting");
  run["started_at_ms"] = started_at_ms;
  run["completed_at_ms"] = nullptr;
  Json receipt = Json::object();
  receipt["label"] = checkpoint.id;
  receipt["id_sha256"] = checkpoint.id_sha256;
  run["checkpoint"] = std::move(receipt);
  run["protocol"] = standard_protocol();
  run["workflow_sha256"] = workflow_sha256;
  run["prompt_id_sha256"] = nullptr;
  Json metrics = Json::object();
  metrics["total_elapsed_ms"] = nullptr;
  metrics["history_polls"] = uint32_t{0};
  metrics["queue_was_empty"] = true;
  metrics["completion_observed"] = false;
  metrics["performance_measured"] = false;
  metrics["quality_measured"] = false;
  run["metrics"] = std::move(metrics);
  run["evidence"] = run_evidence();
  run["failure_class"] = nullptr;
  return run;
}

// All three conditions are needed: the plan offers the action, its status is "ready", and ComfyUI
// reports an empty queue.
bool plan_qualifies(const ImageBenchmarkPlan& plan) {
  return plan.action_available && plan.status == "ready" && plan.queue_remaining == 0;
}

// Steps of the submission that end the run as failed: the summary text and
// failure class, or the accepted prompt id.
struct Submitted {
  std::optional<std::string> prompt_id;
  std::string failure_class;
  std::string summary;
};

// Errors never propagate from here: each path returns a Submitted, and only a sanitized prompt id
// counts as success.
Submitted submit(const comfyui_loopback::ClientProfile& client, uint16_t port, const std::string& run_id,
                 const std::string& workflow) {
  auto failed = [](const char* failure_class, std::string summary) {
    return Submitted{std::nullopt, failure_class, std::move(summary)};
  };
  // "client_id" first, then the very graph text the digest was taken of.
  std::string body = "{\"client_id\":" + write_json(Json("veltrano-" + run_id)) + ",\"prompt\":" + workflow + "}";
  auto outcome = comfyui_loopback::send(client, port, {"POST", "/prompt", std::move(body), kPromptCap});
  // Three no-answer cases map to three sentences: a time-out, a client that could not be made, and
  // any other send failure.
  if (const auto* none = std::get_if<comfyui_loopback::NoAnswer>(&outcome)) {
    if (*none == comfyui_loopback::NoAnswer::Timeout)
      return failed("submission_failed", "ComfyUI n'a pas accusé réception du workflow à temps.");
    if (*none == comfyui_loopback::NoAnswer::ClientUnavailable)
      return failed("submission_failed", kLocalClientUnavailable);
    return failed("submission_failed", "Impossible d'envoyer le workflow au runtime ComfyUI local.");
  }
  const auto& answer = std::get<comfyui_loopback::Answer>(outcome);
  // Redirects get their own sentence but, like every other non-2xx status, end as
  // "submission_failed".
  if (answer.status >= 300 && answer.status <= 399) return failed("submission_failed", "Redirection ComfyUI refusée.");
  if (answer.status < 200 || answer.status > 299)
    return failed("submission_failed", "ComfyUI a refusé le workflow standard.");
  auto body_read = read_bounded_body(answer);
  if (!body_read.ok()) return failed("submission_failed", body_read.error());
  auto parsed = parse_json(*body_read);
  if (!parsed.ok()) return failed("submission_failed", "Reçu JSON ComfyUI invalide.");
  // A receipt that is not an object, or that lacks a string "prompt_id", leaves accepted empty.
  const Json* id = parsed->is_object() ? jsonread::member(*parsed, "prompt_id") : nullptr;
  std::optional<std::string> accepted;
  if (id && id->is_string()) accepted = sanitize_prompt_id(id->get_ref<const std::string&>());
  // An answer did arrive but held no usable id, so this is "workflow_rejected" rather than
  // "submission_failed".
  if (!accepted) return failed("workflow_rejected", kWorkflowRejected);
  return Submitted{std::move(accepted), {}, {}};
}

}  // namespace

bool is_terminal(std::string_view status) {
  return status == "completed" || status == "failed" || status == "timed_out";
}

// ---- the cell ----

Status reject_if_active(Slot& slot) {
  TRY(auto guard, slot.mutex.lock_or(kUnavailable));
  // This is only an early refusal before the second preparation; replace_active repeats the check
  // under the lock. A terminal run never blocks a new one.
  if (slot.active && !is_terminal(status_of(slot.active->run))) return err(kAlreadyActive);
  return {};
}

Status replace_active(Slot& slot, Active active) {
  TRY(auto guard, slot.mutex.lock_or(kUnavailable));
  // A start that registered between reject_if_active and here is caught, because the check and the
  // swap share one lock.
  if (slot.active && !is_terminal(status_of(slot.active->run))) return err(kAlreadyActive);
  slot.active = std::move(active);
  return {};
}

// Unlike current, a missing cell or a different run id is an error here; the monitor relies on
// that to stop once its run is replaced.
Result<Active> active_clone(Slot& slot, const std::string& run_id) {
  TRY(auto guard, slot.mutex.lock_or(kUnavailable));
  if (!slot.active || slot.active->run.value("run_id", std::string()) != run_id) return err(kNotFound);
  return *slot.active;
}

Result<std::optional<Json>> current(Slot& slot, const std::optional<std::string>& run_id) {
  TRY(auto guard, slot.mutex.lock_or(kUnavailable));
  // An empty cell or a different run id is not an error: the answer is simply no run.
  if (!slot.active) return std::optional<Json>{};
  if (run_id && slot.active->run.value("run_id", std::string()) != *run_id) return std::optional<Json>{};
  return std::optional<Json>(slot.active->run);
}

Result<Json> fail_active(Slot& slot, const std::string& run_id, const std::string& failure_class,
                         const std::string& summary) {
  return transition(slot, run_id, [&](Active& a) {
    set_status(a.run, "failed", summary);
    a.run["failure_class"] = failure_class;
    // Uses the start time stored in the run, or 0 if it is absent.
    close_clock(a.run, a.run.value("started_at_ms", uint64_t{0}));
    a.run["evidence"]["may_still_be_running"] = false;
  });
}

Result<Json> mark_running(Slot& slot, const std::string& run_id, const std::string& prompt_id) {
  return transition(slot, run_id, [&](Active& a) {
    set_status(a.run, "running", fixed_summary_of("running"));
    // Only the digest goes into the exported run; the raw id stays in Active, where the monitor
    // and the cancellation read it.
    a.run["prompt_id_sha256"] = sha256_hex(prompt_id);
    a.prompt_id = prompt_id;
  });
}

Result<Json> mark_completed(Slot& slot, const std::string& run_id, uint64_t started_at_ms) {
  return transition(slot, run_id, [&](Active& a) {
    set_status(a.run, "completed", fixed_summary_of("completed"));
    close_clock(a.run, started_at_ms);
    a.run["metrics"]["completion_observed"] = true;
    a.run["metrics"]["performance_measured"] = true;
    a.run["evidence"]["image_generated"] = true;
    a.run["evidence"]["may_still_be_running"] = false;
  });
}

Result<Json> mark_timed_out(Slot& slot, const std::string& run_id, uint64_t started_at_ms) {
  return transition(slot, run_id, [&](Active& a) {
    set_status(a.run, "timed_out", fixed_summary_of("timed_out"));
    close_clock(a.run, started_at_ms);
    a.run["failure_class"] = "history_timeout";
    a.run["evidence"]["may_still_be_running"] = true;
  });
}

Result<Json> mark_cancel_requested(Slot& slot, const std::string& run_id) {
  return transition(slot, run_id, [&](Active& a) {
    // The monitor may have finished the run while the removal was on its way:
    // a measured or failed run keeps its outcome.
    if (is_terminal(status_of(a.run))) return;
    // "cancel_requested" is not terminal, so the monitor keeps polling and may still end the run
    // as completed, failed or timed_out.
    set_status(a.run, "cancel_requested", fixed_summary_of("cancel_requested"));
    a.run["evidence"]["may_still_be_running"] = true;
  });
}

Result<Json> record_history_poll(Slot& slot, const std::string& run_id) {
  return transition(slot, run_id, [&](Active& a) {
    Json& polls = a.run["metrics"]["history_polls"];
    const uint32_t n = polls.get<uint32_t>();
    // Saturating count: at 4294967295 the value stays there instead of wrapping to 0.
    polls = n == std::numeric_limits<uint32_t>::max() ? n : n + 1;
    // Set on each recorded poll, including one whose entry is still pending.
    a.run["evidence"]["exact_prompt_history_read"] = true;
  });
}

// ---- pieces of the run ----

Result<MessageDialog> native_confirmation_prompt(const ImageBenchmarkPlan& plan) {
  // The qualifying check comes first, so an unqualified plan gives kNotAllowed even when no
  // checkpoint is selected.
  if (!plan_qualifies(plan)) return err(kNotAllowed);
  if (!plan.selected_checkpoint) return err(kSelectCheckpoint);
  MessageDialog d;
  d.title = "Lancer le benchmark IA Image";
  d.confirm_label = "Lancer le rendu";
  d.cancel_label = "Annuler";
  d.message = "Local Torvane va envoyer un workflow fixe à ComfyUI sur ce PC.\n"
              "\n"
              "Checkpoint : " + plan.selected_checkpoint->id + "\n" +
              "Protocole : 512 \u00d7 512 \u00b7 20 étapes \u00b7 seed fixe \u00b7 batch 1\n"
              "Sortie : aperçu temporaire ComfyUI\n"
              "\n"
              "Veltrano chronomètre le rendu mais ne lit ni l'image ni son chemin. Aucun cloud, aucune clé API et "
              "aucun téléchargement de modèle ne seront utilisés.";
  return d;
}

std::optional<std::string> sanitize_prompt_id(std::string_view text) {
  std::string id = trim(text);
  // Trimming happens first, so " abc-1 " is accepted as "abc-1"; an empty id or one of 97+ bytes
  // is refused.
  if (id.empty() || id.size() > kMaxPromptIdBytes) return std::nullopt;
  for (unsigned char c : id) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!allowed) return std::nullopt;
  }
  return id;
}

// Example: {"p1":{"status":{"completed":true,"status_str":"success"}}} gives Succeeded for "p1".
// The same entry with any other or missing status_str gives Failed. A missing entry, or a
// non-object entry or status, gives Pending.
HistoryOutcome history_outcome(const Json& answer, const std::string& prompt_id) {
  if (!answer.is_object()) return HistoryOutcome::Pending;
  const Json* entry = jsonread::member(answer, prompt_id);
  if (!entry || !entry->is_object()) return HistoryOutcome::Pending;
  const Json* status = jsonread::member(*entry, "status");
  if (!status || !status->is_object()) return HistoryOutcome::Pending;
  const Json* completed = jsonread::member(*status, "completed");
  const Json* text = jsonread::member(*status, "status_str");
  const auto text_is = [text](std::string_view wanted) {
    return text && text->is_string() && text->get_ref<const std::string&>() == wanted;
  };
  // ComfyUI records a prompt whose execution failed with "completed" false
  // and "status_str" "error": that entry is final, not a prompt still to run.
  if (!completed || !completed->is_boolean() || !completed->get<bool>())
    return text_is("error") ? HistoryOutcome::Failed : HistoryOutcome::Pending;
  return text_is("success") ? HistoryOutcome::Succeeded : HistoryOutcome::Failed;
}

Result<std::string> random_run_id() {
  // Any exception from the clock or the random source becomes one French sentence instead of
  // escaping.
  try {
    return "img-" + std::to_string(now_ms()) + "-" + random_hex(8);
  } catch (...) {
    return err("Impossible de créer l'identifiant local du benchmark.");
  }
}

Json run_evidence() {
  Json j = Json::object();
  j["source"] = "comfyui_loopback_fixed_workflow";
  j["network_scope"] = "127.0.0.1_only";
  // These start true because the run exists only after confirmation and submission steps that set
  // them up; the other flags start false and some are flipped by transitions.
  for (const char* k : {"native_confirmation_recorded", "fixed_workflow_sent", "request_body_sent",
                        "checkpoint_catalog_read", "queue_count_read"})
    j[k] = true;
  for (const char* k : {"queue_details_read", "exact_prompt_history_read", "other_history_read", "image_generated",
                        "image_bytes_read_by_veltrano", "output_metadata_exported", "raw_history_persisted",
                        "workflow_exported", "model_download_started", "cloud_api_used", "credentials_sent"})
    j[k] = false;
  j["preview_may_exist_in_comfyui_temp"] = true;
  j["may_still_be_running"] = false;
  return j;
}

// ---- start ----

Result<Json> start(AppHandle& app, std::shared_ptr<Slot> slot, const ImageBenchmarkRequest& request,
                   const RunSettings& settings) {
  // This first preparation only builds the dialog; it is repeated after confirmation.
  TRY(const ImageBenchmarkPlan shown, prepare(request, settings.clients));
  TRY(const MessageDialog prompt, native_confirmation_prompt(shown));
  TRY(const bool confirmed, confirm_over_main_window(app, prompt));
  if (!confirmed)
    return err("image_benchmark_cancelled_by_user: rendu standard annulé dans la boîte de dialogue système");
  // A cheap refusal before the second round of network reads; the binding check is replace_active
  // below.
  TRY_VOID(reject_if_active(*slot));

  // The queue or the list may have changed while the dialog was open.
  TRY(const ImageBenchmarkPlan plan, prepare(request, settings.clients));
  // The dialog showed the first plan; a plan that no longer qualifies must be prepared and
  // confirmed again, not sent.
  if (!plan_qualifies(plan)) return err("Le préflight IA Image a changé ; préparez de nouveau le benchmark.");
  if (!plan.selected_checkpoint) return err(kSelectCheckpoint);
  const ImageCheckpointOption& checkpoint = *plan.selected_checkpoint;
  const uint16_t port = plan.port;

  std::string workflow;
  try {
    // Any exception while building or serialising the graph becomes one sentence, before any run
    // is registered.
    workflow = workflow_text(standard_workflow(checkpoint.id));
  } catch (...) {
    return err("Impossible de construire le workflow IA Image standard.");
  }
  // The digest covers exactly the text that submit places after "prompt".
  const std::string workflow_sha256 = sha256_hex(workflow);
  TRY(const std::string run_id, random_run_id());
  const uint64_t started_at_ms = now_ms();
  // Registration fails with kAlreadyActive if another non-terminal run took the cell meanwhile;
  // nothing has been sent at that point.
  TRY_VOID(replace_active(*slot, Active{new_run(run_id, started_at_ms, checkpoint, workflow_sha256), std::nullopt, port}));

  // From here on the run is registered: a submission that goes wrong ends
  // it as failed, so no run is left "submitting" for ever.
  auto client = settings.clients.local();
  if (!client.ok()) return fail_active(*slot, run_id, "submission_failed", client.error());
  Submitted submitted = submit(*client, port, run_id, workflow);
  if (!submitted.prompt_id) return fail_active(*slot, run_id, submitted.failure_class, submitted.summary);

  // If this transition fails, for example because the run was replaced, no monitor is started.
  TRY(Json running, mark_running(*slot, run_id, *submitted.prompt_id));
  // The lambda owns copies: the shared slot, the ids and the settings outlive this request, since
  // the monitor runs detached.
  auto monitor = [slot, run_id, prompt_id = *submitted.prompt_id, port, started_at_ms, settings] {
    try {
      monitor_run(slot, run_id, prompt_id, port, started_at_ms, settings);
    } catch (...) {
      // A broken cell already answers its own sentence; nothing else to tell.
    }
  };
  // A supplied spawn function takes precedence; otherwise the monitor runs on the runtime's
  // blocking pool.
  if (settings.spawn_monitor) settings.spawn_monitor(std::move(monitor));
  else Runtime::instance().spawn_blocking_raw(std::move(monitor));
  return running;
}

// ---- monitor ----

void monitor_run(std::shared_ptr<Slot> slot, std::string run_id, std::string prompt_id, uint16_t port,
                 uint64_t started_at_ms, const RunSettings& settings) {
  // Without a client the run cannot be followed, so it ends as "monitor_unavailable" instead of
  // staying "running".
  auto client = settings.clients.local();
  if (!client.ok()) {
    (void)fail_active(*slot, run_id, "monitor_unavailable", client.error());
    return;
  }
  // The deadline is measured on the steady clock from this point, not from started_at_ms, so
  // wall-clock changes do not affect it.
  const auto since = std::chrono::steady_clock::now();
  uint8_t failures = 0;
  while (true) {
    // Sleeping comes first, so the first history read happens one interval after submission.
    std::this_thread::sleep_for(settings.monitor.poll_interval);
    auto active = active_clone(*slot, run_id);
    // A replaced run (kNotFound) or one already ended by a transition stops the loop without
    // further writes.
    if (!active.ok() || is_terminal(status_of(active->run))) return;
    // Checked before each read; with the defaults the run times out after 180 s even if the reads
    // keep answering Pending.
    if (std::chrono::steady_clock::now() - since >= settings.monitor.deadline) {
      (void)mark_timed_out(*slot, run_id, started_at_ms);
      return;
    }
    auto answer = get_json(*client, port, "/history/" + prompt_id, kPromptCap);
    if (!answer.ok()) {
      // Counts consecutive failed reads, saturating at 255. With a threshold of 3, the fourth
      // failure in a row ends the run.
      if (failures < std::numeric_limits<uint8_t>::max()) ++failures;
      if (failures > settings.monitor.failure_threshold) {
        (void)fail_active(*slot, run_id, "history_unreachable", "Le runtime ComfyUI ne répond plus pendant la mesure.");
        return;
      }
      continue;
    }
    // Any successful read restarts the consecutive count, even when the entry is still pending.
    failures = 0;
    const HistoryOutcome outcome = history_outcome(*answer, prompt_id);
    (void)record_history_poll(*slot, run_id);
    if (outcome == HistoryOutcome::Succeeded) {
      (void)mark_completed(*slot, run_id, started_at_ms);
      return;
    }
    if (outcome == HistoryOutcome::Failed) {
      (void)fail_active(*slot, run_id, "workflow_failed",
                        "ComfyUI a terminé le workflow avec une erreur. Aucun résultat brut n'est exporté.");
      return;
    }
  }
}

// ---- cancel ----

Result<Json> request_pending_cancellation(Slot& slot, const std::string& run_id, const Clients& clients) {
  TRY(const Active active, active_clone(slot, run_id));
  // An already ended run is answered as it is, without sending a removal.
  if (is_terminal(status_of(active.run))) return active.run;
  // Between registration and mark_running there is no id to target yet.
  if (!active.prompt_id) return err("Le rendu n'a pas encore reçu son identifiant ComfyUI.");
  TRY(const auto client, clients.local());
  Json body = Json::object();
  body["delete"] = Json::array({*active.prompt_id});
  // A cap of 0 with read_body off: only the status code of the removal is used.
  comfyui_loopback::Exchange removal{"POST", "/queue", write_json(body), 0};
  removal.read_body = false;
  auto outcome = comfyui_loopback::send(client, active.port, removal);
  if (std::holds_alternative<comfyui_loopback::NoAnswer>(outcome))
    return err("ComfyUI n'a pas reçu la demande ciblée.");
  const long status = std::get<comfyui_loopback::Answer>(outcome).status;
  if (status < 200 || status > 299) return err("ComfyUI a refusé la demande ciblée.");
  // If the monitor ended the run while the removal was in flight, this transition keeps that
  // outcome and answers it.
  return mark_cancel_requested(slot, run_id);
}

}  // namespace torvane::image_benchmark
