// Native decisions: the dialog texts built from the stored request, the
// approval with its capability, the rejection with its receipt, and the
// authorisation that consumes the capability (also reached by a conversation
// GO). Dialogs are shown with the lane lock released; every change is made
// afterwards, after the request has been looked up and tested again.
#include "evidence_ledger/evidence_ledger.hpp"
#include "lib/confirm.hpp"
#include "lib/text.hpp"
#include "local_action_lane/lane_internal.hpp"

namespace torvane::local_action_lane {

namespace {

// Returns null for any action outside the three listed, which callers turn into the "not
// authorised" error.
const char* action_label(std::string_view action) {
  if (action == "install_model") return "Installer un modele Ollama";
  if (action == "benchmark_model") return "Benchmarker un modele installe";
  if (action == "export_report") return "Exporter le rapport fige";
  return nullptr;
}

// Yields the member only when `obj` is an object and the member is a string; any other shape reads
// as absent.
const Json* string_member(const Json& obj, std::string_view key) {
  const Json* m = obj.is_object() ? jsonread::member(obj, key) : nullptr;
  return m && m->is_string() ? m : nullptr;
}

// Missing or non-boolean "appended"/"duplicate" fields read as false; a failed append reports both
// as false with a fixed error code instead of the underlying message.
Json ledger_summary(const Result<Json>& appended) {
  Json s = Json::object();
  if (appended.ok()) {
    const Json* a = jsonread::member(*appended, "appended");
    const Json* d = jsonread::member(*appended, "duplicate");
    s["appended"] = a && a->is_boolean() && a->get<bool>();
    s["duplicate"] = d && d->is_boolean() && d->get<bool>();
    s["error"] = nullptr;
  } else {
    s["appended"] = false;
    s["duplicate"] = false;
    s["error"] = "receipt_persistence_failed";
  }
  return s;
}

}  // namespace

Json append_receipt_summary(AppHandle& app, const Json& receipt) {
  // The placeholder error is overwritten on success; an exception from the ledger is also turned
  // into an error, so the summary always reports the failure rather than letting it propagate.
  Result<Json> appended = err("");
  try {
    appended = evidence_ledger::append_local_action_receipt(app, receipt);
  } catch (const std::exception&) {
    appended = err("");
  }
  return ledger_summary(appended);
}

// Exactly 64 hex digits, the length of a SHA-256 digest in hex; upper-case digits are accepted
// too, so callers comparing digests compare them as written.
bool is_digest_format(std::string_view digest) {
  if (digest.size() != 64) return false;
  for (unsigned char c : digest)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// For install and benchmark, the plan's target needs a string model and a runtime of "native" or
// "wsl"; for export, a filename, a destination of "app_data" or "downloads", and a 64-hex-digit
// content digest. Any other action is refused.
Result<std::string> native_action_target_summary(const StoredActionRequest& q) {
  const Json* target = q.plan.is_object() ? jsonread::member(q.plan, "target") : nullptr;
  if (!target) return err("Cible d'action absente.");
  if (q.action == "install_model" || q.action == "benchmark_model") {
    const Json* model = string_member(*target, "model");
    if (!model) return err("Modele du plan absent.");
    const Json* runtime = string_member(*target, "runtime");
    const std::string rt = runtime ? runtime->get<std::string>() : "";
    if (rt != "native" && rt != "wsl") return err("Runtime du plan invalide.");
    return "Modele : " + model->get<std::string>() +
           "\nRuntime : " + (rt == "native" ? "Ollama Windows/Linux natif" : "Ollama WSL");
  }
  if (q.action == "export_report") {
    const Json* filename = string_member(*target, "filename");
    if (!filename) return err("Nom du rapport absent.");
    const Json* destination = string_member(*target, "destination");
    const std::string d = destination ? destination->get<std::string>() : "";
    if (d != "app_data" && d != "downloads") return err("Destination export invalide.");
    const Json* digest = string_member(*target, "content_sha256");
    if (!digest || !is_digest_format(digest->get<std::string>())) return err("Empreinte du rapport invalide.");
    return "Fichier : " + filename->get<std::string>() +
           "\nDestination : " + (d == "app_data" ? "Dossier securise Veltrano" : "Telechargements / Veltrano") +
           "\nContenu SHA-256 : " + digest->get<std::string>();
  }
  return err("Action locale non autorisee.");
}

// Builds the dialog text under the lane lock and returns it so the caller can show the dialog
// after the lock is released. The state check per kind matches the later decision function:
// approval needs awaiting_human, execution needs approved, rejection accepts either.
Result<ConfirmationPrompt> local_action_native_confirmation_prompt(const std::string& request_id,
                                                                   const std::string& plan_sha256, PromptKind kind) {
  if (!is_digest_format(plan_sha256)) return err("Empreinte de plan invalide.");
  return with_lane([&](std::optional<ActionLaneRuntime>& lane) -> Result<ConfirmationPrompt> {
    if (!lane) return err(kStopped);
    // Expiry is applied with the current time before the request is looked up, so the state tested
    // below reflects capabilities that have run out.
    expire_capabilities(lane->requests, lane_now_ms());
    StoredActionRequest* q = find_request(*lane, request_id);
    if (!q) return err("Demande Action Lane introuvable.");
    // The digest the interface displayed must still be the stored plan's, so a plan replaced since
    // the page was rendered is refused before any dialog.
    if (q->plan_sha256 != plan_sha256) return err("Le plan affiche a ete modifie ou remplace.");
    ConfirmationPrompt p;
    std::string sentence;
    switch (kind) {
      case PromptKind::Approval:
        if (q->state != "awaiting_human") return err("Demande non approuvable dans l'etat " + q->state + ".");
        p.title = "Autorisation systeme Veltrano";
        sentence = "Ce plan exact sera autorise pendant 2 minutes. Il ne sera pas encore execute.";
        p.confirm_label = "Autoriser 2 min";
        break;
      case PromptKind::Execution:
        if (q->state != "approved") return err("Demande non executable dans l'etat " + q->state + ".");
        p.title = "Derniere confirmation systeme";
        sentence = "La capacite sera consommee une seule fois et l'action demarrera immediatement.";
        p.confirm_label = "Executer maintenant";
        break;
      case PromptKind::Rejection:
        if (q->state != "awaiting_human" && q->state != "approved")
          return err("Demande non refusable dans l'etat " + q->state + ".");
        p.title = "Refus systeme Veltrano";
        sentence = "La demande sera refusee et toute capacite associee sera revoquee.";
        p.confirm_label = "Refuser et revoquer";
        break;
    }
    const char* label = action_label(q->action);
    if (!label) return err("Action locale non autorisee.");
    TRY(std::string summary, native_action_target_summary(*q));
    p.message = std::string(label) + "\n\n" + summary + "\n\nPlan SHA-256 :\n" + q->plan_sha256 + "\n\n" + sentence +
                "\n\nCette decision est recue par une boite de dialogue du systeme, hors de la page web.";
    p.cancel_label = "Annuler";
    return p;
  });
}

// Runs after the dialog returns, so the schema, the request, its state and its plan digest are all
// checked again under the lock; another command may have changed the request while the dialog was
// open.
Result<Json> approve_local_action_request_after_native_dialog(const ApproveLocalActionRequest& request) {
  if (request.schema != "veltrano.local_action_approval.v1") return err("Confirmation systeme d'autorisation requise.");
  if (!is_digest_format(request.plan_sha256)) return err("Empreinte de plan invalide.");
  const uint64_t now = lane_now_ms();
  return with_lane([&](std::optional<ActionLaneRuntime>& lane) -> Result<Json> {
    if (!lane) return err(kStopped);
    expire_capabilities(lane->requests, now);
    StoredActionRequest* q = find_request(*lane, request.request_id);
    if (!q) return err("Demande Action Lane introuvable.");
    if (q->state != "awaiting_human") return err("Demande non approuvable dans l'etat " + q->state + ".");
    if (q->plan_sha256 != request.plan_sha256) return err("Le plan affiche a ete modifie ou remplace.");
    // The capability is issued before the state changes, so if issuing fails the request stays
    // awaiting_human with nothing recorded.
    TRY_VOID(issue_action_capability(*q, now));
    q->state = "approved";
    q->human_decision = "explicitly_approved_in_native_ui";
    q->decision_channel = "os_native_dialog";
    q->execution_confirmation_channel = "none";
    q->updated_at_ms = now;
    return request_view(*q);
  });
}

// Accepts a request that is awaiting a decision or already approved; the capability is dropped so
// an approved plan can no longer run.
Result<Json> reject_local_action_request_after_native_dialog(const RejectLocalActionRequest& request) {
  if (request.schema != "veltrano.local_action_rejection.v1") return err("Confirmation systeme de refus requise.");
  if (!is_digest_format(request.plan_sha256)) return err("Empreinte de plan invalide.");
  const uint64_t now = lane_now_ms();
  return with_lane([&](std::optional<ActionLaneRuntime>& lane) -> Result<Json> {
    if (!lane) return err(kStopped);
    StoredActionRequest* q = find_request(*lane, request.request_id);
    if (!q) return err("Demande Action Lane introuvable.");
    if (q->state != "awaiting_human" && q->state != "approved")
      return err("Demande non refusable dans l'etat " + q->state + ".");
    if (q->plan_sha256 != request.plan_sha256) return err("Le plan affiche a ete modifie ou remplace.");
    q->state = "rejected";
    q->human_decision = "explicitly_rejected_in_native_ui";
    q->decision_channel = "os_native_dialog";
    q->execution_confirmation_channel = "none";
    q->capability.reset();
    q->updated_at_ms = now;
    Json result = Json::object();
    // A caller-supplied reason is cut to 160 characters (code points); with none, a fixed reason
    // is stored.
    result["reason"] = request.reason ? take_chars(*request.reason, 160) : std::string("human_rejected");
    result["success"] = false;
    q->result = result;
    // The receipt is only built here; it is appended to the ledger by the caller once the lane
    // lock is released.
    TRY(Json receipt, build_receipt(*q, false, 0));
    Json out = Json::object();
    out["receipt"] = std::move(receipt);
    out["request"] = sorted_json(request_view(*q));
    return out;
  });
}

// The single gate for starting an action: it runs under the lane lock, and only one request may be
// executing at a time, tracked by executing_request_id. A conversation GO first approves an
// awaiting_human request and issues its capability in the same locked step; both channels then
// pass the same checks before the capability is consumed.
Result<LocalActionExecution> begin_local_action_execution_with_authorization(const std::string& request_id,
                                                                             const std::string& plan_sha256,
                                                                             AuthorizationChannel channel) {
  const uint64_t now = lane_now_ms();
  return with_lane([&](std::optional<ActionLaneRuntime>& lane) -> Result<LocalActionExecution> {
    if (!lane) return err(kStopped);
    expire_capabilities(lane->requests, now);
    if (lane->executing_request_id) return err("Une action locale est deja en cours: " + *lane->executing_request_id + ".");
    StoredActionRequest* q = find_request(*lane, request_id);
    if (!q) return err("Demande Action Lane introuvable.");
    if (channel == AuthorizationChannel::ConversationGo) {
      if (q->state != "awaiting_human") return err("Demande non autorisable par GO dans l'etat " + q->state + ".");
      if (!is_digest_format(plan_sha256) || plan_sha256 != q->plan_sha256) return err("Empreinte de plan refusee.");
      TRY_VOID(issue_action_capability(*q, now));
      q->state = "approved";
      q->human_decision = "client_declared_explicit_user_go";
      q->decision_channel = "mcp_conversation_go";
      q->execution_confirmation_channel = "none";
      q->updated_at_ms = now;
    }
    if (q->state != "approved") return err("Demande non executable dans l'etat " + q->state + ".");
    if (!is_digest_format(plan_sha256) || plan_sha256 != q->plan_sha256) return err("Empreinte de plan refusee.");
    // A consumed capability is reported before a missing one, so a second attempt on the same plan
    // gets the "already consumed" message.
    if (q->capability && q->capability->consumed_at_ms) return err("Capacite locale deja consommee.");
    if (!q->capability) return err("Capacite locale absente.");
    const ActionCapability& cap = *q->capability;
    if (now >= cap.expires_at_ms) return err("Capacite locale expiree.");
    // The capability must match the current plan, the lane's session and client, carry a
    // well-formed token digest and an identifier, and not be dated in the future.
    if (cap.plan_sha256 != q->plan_sha256 || cap.session_id != lane->session_id || cap.client_id != lane->client_id ||
        !is_digest_format(cap.token_sha256) || cap.capability_id.empty() || cap.issued_at_ms > now)
      return err("Liaison de capacite locale invalide.");
    const Json* target = q->plan.is_object() ? jsonread::member(q->plan, "target") : nullptr;
    if (!target) return err("Cible d'action absente.");
    LocalActionExecution execution;
    if (q->action == "install_model" || q->action == "benchmark_model") {
      const Json* model = string_member(*target, "model");
      if (!model) return err("Modele du plan absent.");
      const Json* runtime = string_member(*target, "runtime");
      if (!runtime) return err("Runtime du plan absent.");
      const Json* timeout = jsonread::pointer(q->plan, "/limits/timeout_seconds");
      // A timeout counts only if it is a non-negative integer; a plan with timeout_seconds of -5
      // or 2.5 falls back to the default below (1800 for install, 45 for benchmark).
      const bool has_timeout = timeout && (timeout->is_number_unsigned() ||
                                           (timeout->is_number_integer() && timeout->get<int64_t>() >= 0));
      if (q->action == "install_model") {
        InstallExecution e;
        e.request_id = q->request_id;
        e.plan_sha256 = q->plan_sha256;
        e.model = model->get<std::string>();
        e.runtime = runtime->get<std::string>();
        e.timeout_seconds = has_timeout ? timeout->get<uint64_t>() : 1800;
        const Json* free = jsonread::pointer(q->plan, "/preflight/required_free_gb");
        // The free-space requirement is copied only when the plan gives a number; otherwise the
        // field keeps its default.
        if (free && free->is_number()) e.required_free_gb = free->get<double>();
        execution = e;
      } else {
        BenchmarkExecution e;
        e.request_id = q->request_id;
        e.plan_sha256 = q->plan_sha256;
        e.model = model->get<std::string>();
        e.runtime = runtime->get<std::string>();
        e.timeout_seconds = has_timeout ? timeout->get<uint64_t>() : 45;
        execution = e;
      }
    } else if (q->action == "export_report") {
      if (!lane->frozen_export) return err("Snapshot export indisponible.");
      const Json* digest = string_member(*target, "content_sha256");
      // The export uses the lane's frozen snapshot, and the plan's content digest must equal the
      // snapshot's, so an export is refused if the snapshot changed after the plan was approved.
      if (!digest || digest->get<std::string>() != lane->frozen_export->content_sha256)
        return err("Le contenu export ne correspond plus au plan.");
      const FrozenExport& f = *lane->frozen_export;
      execution = ExportExecution{q->request_id, q->plan_sha256, f.format, f.filename, f.destination, f.content,
                                  f.content_sha256};
    } else {
      return err("Action locale non autorisee.");
    }
    if (!q->capability) return err("Capacite locale absente.");
    // All checks have passed: marking the capability consumed, moving to executing and recording
    // executing_request_id happen together under the lock, which blocks both reuse of the
    // capability and a concurrent second execution.
    q->capability->consumed_at_ms = now;
    q->state = "executing";
    q->execution_confirmation_channel =
        channel == AuthorizationChannel::NativeDialog ? "os_native_dialog" : "mcp_conversation_go";
    q->updated_at_ms = now;
    lane->executing_request_id = q->request_id;
    return execution;
  });
}

Result<LocalActionExecution> begin_local_action_execution_after_conversation_go(const std::string& request_id,
                                                                                const std::string& plan_sha256,
                                                                                const std::string& confirmation) {
  // trim removes Unicode white space at both ends, so " GO\n" is accepted, while "go" or "GO!" is
  // refused.
  if (trim(confirmation) != "GO") return err("Confirmation conversationnelle attendue: GO");
  return begin_local_action_execution_with_authorization(request_id, plan_sha256,
                                                         AuthorizationChannel::ConversationGo);
}

// ---- the three commands ----

Result<Json> request_native_local_action_approval(AppHandle& app, const ApproveLocalActionRequest& request) {
  // Each native command follows the same order: build the prompt under the lock, show the dialog
  // with the lock released, then rerun the decision with all its checks. A cancelled dialog
  // returns an error and leaves the request unchanged.
  TRY(ConfirmationPrompt p,
      local_action_native_confirmation_prompt(request.request_id, request.plan_sha256, PromptKind::Approval));
  TRY(bool confirmed, show_native_action_confirmation(app, p.title, p.message, p.confirm_label, p.cancel_label));
  if (!confirmed) return err("Autorisation annulee dans la boite de dialogue systeme.");
  return approve_local_action_request_after_native_dialog(request);
}

Result<Json> request_native_local_action_rejection(AppHandle& app, const RejectLocalActionRequest& request) {
  TRY(ConfirmationPrompt p,
      local_action_native_confirmation_prompt(request.request_id, request.plan_sha256, PromptKind::Rejection));
  TRY(bool confirmed, show_native_action_confirmation(app, p.title, p.message, p.confirm_label, p.cancel_label));
  if (!confirmed) return err("Refus annule dans la boite de dialogue systeme.");
  TRY(Json rejected, reject_local_action_request_after_native_dialog(request));
  // The rejection has already been stored in the lane by this point; a ledger failure only shows
  // in the "ledger" summary and does not undo it.
  const Json* receipt = jsonread::member(rejected, "receipt");
  if (!receipt) return err("Recu de refus Action Lane absent.");
  // The lane lock is released: the ledger's lock is never taken under it.
  Json out = Json::object();
  out["ledger"] = append_receipt_summary(app, *receipt);
  const Json* view = jsonread::member(rejected, "request");
  out["request"] = view ? *view : Json(nullptr);
  out["schema"] = "veltrano.local_action_rejection_result.v0";
  return out;
}

Result<Json> request_native_local_action_execution(AppHandle& app, const ExecuteLocalActionRequest& request) {
  // The schema is checked before any dialog, so a malformed request never shows one.
  if (request.schema != "veltrano.local_action_execution_confirmation.v1")
    return err("Schema de confirmation d'execution invalide.");
  TRY(ConfirmationPrompt p,
      local_action_native_confirmation_prompt(request.request_id, request.plan_sha256, PromptKind::Execution));
  TRY(bool confirmed, show_native_action_confirmation(app, p.title, p.message, p.confirm_label, p.cancel_label));
  if (!confirmed) return err("Execution annulee dans la boite de dialogue systeme.");
  TRY(LocalActionExecution execution, begin_local_action_execution_with_authorization(
                                          request.request_id, request.plan_sha256, AuthorizationChannel::NativeDialog));
  // The execution built under the lock, with its capability already consumed, is passed on to run;
  // this call is made after the lock has been released.
  return execute_local_action_execution(app, std::move(execution));
}

}  // namespace torvane::local_action_lane

namespace torvane {


}  // namespace torvane
