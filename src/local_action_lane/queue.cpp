// The request queue: its view, the two-minute one-use capability and its
// expiry on read, the client's lookup and cancel, and the receipt a request
// leaves when a person rejected it or its execution ended.
#include "lib/util.hpp"
#include "local_action_lane/lane_internal.hpp"

namespace torvane::local_action_lane {

// Linear search on the exact id. The returned pointer points into the vector, so it becomes
// invalid once the vector reallocates, for example on push_back.
StoredActionRequest* find_request(ActionLaneRuntime& lane, std::string_view request_id) {
  for (auto& q : lane.requests)
    if (q.request_id == request_id) return &q;
  return nullptr;
}

// Shows the capability's expiry and whether it was consumed, but never its id or token digest.
// When q has no capability or no result, those fields appear as null or false.
Json request_view(const StoredActionRequest& q) {
  Json v = Json::object();
  v["schema"] = "veltrano.local_action_request.v0";
  v["contract_version"] = kContractVersion;
  v["request_id"] = q.request_id;
  v["session_id"] = q.session_id;
  v["client_id"] = q.client_id;
  v["client_label"] = q.client_label;
  v["action"] = q.action;
  v["state"] = q.state;
  v["created_at_ms"] = q.created_at_ms;
  v["updated_at_ms"] = q.updated_at_ms;
  v["plan"] = q.plan;
  v["plan_sha256"] = q.plan_sha256;
  v["human_decision"] = q.human_decision;
  v["decision_channel"] = q.decision_channel;
  v["execution_confirmation_channel"] = q.execution_confirmation_channel;
  v["capability_expires_at_ms"] = q.capability ? Json(q.capability->expires_at_ms) : Json(nullptr);
  v["capability_consumed"] = q.capability && q.capability->consumed_at_ms.has_value();
  v["result"] = q.result ? *q.result : Json(nullptr);
  Json privacy = Json::object();
  privacy["capability_secret_exposed"] = false;
  privacy["credentials_exposed"] = false;
  privacy["export_content_exposed"] = false;
  privacy["queue_persisted"] = false;
  privacy["raw_model_output_exposed"] = false;
  privacy["raw_prompt_exposed"] = false;
  v["privacy"] = privacy;
  return v;
}

// Moves approved requests whose capability has reached its expiry to "expired". The bound is
// inclusive: a capability expiring at 121000 ms is expired by a read at exactly 121000 ms.
// Requests in any other state are left alone, and the sweep runs only when something calls it, as
// get_request_for_client does.
void expire_capabilities(std::vector<StoredActionRequest>& queue, uint64_t now) {
  for (auto& q : queue) {
    if (q.state != "approved" || !q.capability || now < q.capability->expires_at_ms) continue;
    q.state = "expired";
    q.updated_at_ms = now;
    q.human_decision = "capability_expired";
    q.decision_channel = "system_timeout";
    q.execution_confirmation_channel = "none";
  }
}

// Keeps only the token's SHA-256 plus the plan digest, session and client it is bound to, and
// replaces any earlier capability on the request. If either random draw fails, the request is left
// unchanged.
Status issue_action_capability(StoredActionRequest& request, uint64_t now) {
  TRY(std::string token, lane_random_hex(32));
  TRY(std::string id_hex, lane_random_hex(12));
  ActionCapability c;
  c.issued_at_ms = now;
  // expire_capabilities compares the clock against this value.
  c.expires_at_ms = now + kCapabilityTtlMs;
  c.capability_id = "cap-" + id_hex;
  c.token_sha256 = sha256_hex(token);
  // The token itself is never kept, returned or shown: only its digest.
  token.assign(token.size(), '0');
  c.plan_sha256 = request.plan_sha256;
  c.session_id = request.session_id;
  c.client_id = request.client_id;
  request.capability = std::move(c);
  return {};
}

// Only "request_id" is allowed. A missing or non-string id becomes empty text, which
// safe_identifier rejects, so both cases fail as an invalid identifier.
Result<std::string> required_request_id(const Json& arguments) {
  if (!arguments.is_object()) return err("Arguments requis.");
  TRY_VOID(reject_unknown_arguments(arguments, {"request_id"}));
  const Json* id = jsonread::member(arguments, "request_id");
  const std::string text = id && id->is_string() ? id->get<std::string>() : std::string();
  return safe_identifier(text, "Identifiant de demande");
}

// Expired capabilities are swept before the lookup, so a lapsed approval is reported as "expired"
// rather than "approved".
Result<Json> get_request_for_client(const std::string& session_id, const std::string& request_id) {
  return with_lane([&](std::optional<ActionLaneRuntime>& lane) -> Result<Json> {
    if (!lane) return err(kStopped);
    if (lane->session_id != session_id) return err("Session Action Lane invalide.");
    expire_capabilities(lane->requests, lane_now_ms());
    StoredActionRequest* q = find_request(*lane, request_id);
    if (!q) return err("Demande Action Lane introuvable.");
    return sorted_json(request_view(*q));
  });
}

// Only awaiting_human or approved requests can be cancelled. Dropping the capability removes the
// approval. No expiry sweep runs here, so an approved request whose capability has lapsed but was
// never swept can still be cancelled.
Result<Json> cancel_request_for_client(const std::string& session_id, const std::string& request_id) {
  return with_lane([&](std::optional<ActionLaneRuntime>& lane) -> Result<Json> {
    if (!lane) return err(kStopped);
    if (lane->session_id != session_id) return err("Session Action Lane invalide.");
    StoredActionRequest* q = find_request(*lane, request_id);
    if (!q) return err("Demande Action Lane introuvable.");
    if (q->state != "awaiting_human" && q->state != "approved")
      return err("Demande non annulable dans l'etat " + q->state + ".");
    q->state = "cancelled";
    q->human_decision = "cancelled_by_requesting_client";
    q->decision_channel = "mcp_requesting_client";
    q->execution_confirmation_channel = "none";
    q->capability.reset();
    q->updated_at_ms = lane_now_ms();
    return sorted_json(request_view(*q));
  });
}

// ---- the receipt ----

Result<Json> build_receipt(const StoredActionRequest& q, bool started, uint64_t elapsed_ms) {
  // A plan that is not an object, or has no object target, yields null for every copied member.
  const Json* plan_target = q.plan.is_object() ? jsonread::member(q.plan, "target") : nullptr;
  auto copy_member = [&](std::string_view key) -> Json {
    if (!plan_target || !plan_target->is_object()) return nullptr;
    const Json* m = jsonread::member(*plan_target, key);
    return m ? *m : Json(nullptr);
  };
  Json target = nullptr;
  // Copies only the identifying target fields for each known action; any other action gets a null
  // target.
  if (q.action == "install_model" || q.action == "benchmark_model") {
    target = Json::object();
    target["model"] = copy_member("model");
    target["runtime"] = copy_member("runtime");
  } else if (q.action == "export_report") {
    target = Json::object();
    target["content_sha256"] = copy_member("content_sha256");
    target["destination"] = copy_member("destination");
    target["filename"] = copy_member("filename");
    target["format"] = copy_member("format");
  }
  bool success = false;
  // True only when the result is an object whose "success" is boolean true. A missing result, the
  // string "true" or any other type gives false.
  if (q.result && q.result->is_object()) {
    const Json* s = jsonread::member(*q.result, "success");
    success = s && s->is_boolean() && s->get<bool>();
  }
  // The random receipt id means two receipts built for the same request differ in id, and
  // therefore in digest.
  TRY(std::string receipt_hex, lane_random_hex(12));

  // This one flag sets native_ui, desktop_required and native_ui_required together.
  const bool native = q.decision_channel == "os_native_dialog";
  Json capability = Json::object();
  capability["consumed_at_ms"] =
      q.capability && q.capability->consumed_at_ms ? Json(*q.capability->consumed_at_ms) : Json(nullptr);
  capability["expires_at_ms"] = q.capability ? Json(q.capability->expires_at_ms) : Json(nullptr);
  capability["issued"] = q.capability.has_value();
  capability["issued_at_ms"] = q.capability ? Json(q.capability->issued_at_ms) : Json(nullptr);
  capability["secret_exposed"] = false;
  capability["secret_stored"] = false;

  Json decision = Json::object();
  decision["channel"] = q.decision_channel;
  decision["native_ui"] = native;
  decision["status"] = q.human_decision;

  Json authorization = Json::object();
  authorization["conversation_confirmation_declared"] = q.decision_channel == "mcp_conversation_go";
  authorization["desktop_required"] = native;
  authorization["human_only_attested"] = false;
  authorization["native_ui_required"] = native;
  authorization["one_shot"] = true;
  authorization["plan_bound"] = true;
  authorization["source"] = q.decision_channel;

  Json execution = Json::object();
  execution["confirmation_channel"] = q.execution_confirmation_channel;
  execution["elapsed_ms"] = elapsed_ms;
  execution["native_ui_confirmed"] = q.execution_confirmation_channel == "os_native_dialog";
  execution["started"] = started;
  execution["success"] = success;

  Json privacy = Json::object();
  privacy["capability_secret_stored"] = false;
  privacy["credentials_stored"] = false;
  privacy["export_content_stored"] = false;
  privacy["raw_model_output_stored"] = false;
  privacy["raw_prompt_stored"] = false;
  privacy["raw_source_stored"] = false;

  Json r = Json::object();
  r["action"] = q.action;
  r["authorization"] = authorization;
  r["capability"] = capability;
  r["client_id"] = q.client_id;
  r["contract_version"] = kContractVersion;
  r["execution"] = execution;
  r["human_decision"] = decision;
  r["plan_sha256"] = q.plan_sha256;
  r["privacy"] = privacy;
  r["receipt_id"] = "lar-" + receipt_hex;
  r["request_id"] = q.request_id;
  r["result"] = q.result ? *q.result : Json(nullptr);
  r["schema"] = "veltrano.local_action_receipt.v0";
  // The session id appears in the receipt only as its SHA-256.
  r["session_id_sha256"] = sha256_hex(q.session_id);
  r["state"] = q.state;
  r["target"] = target;
  // Hashes r before integrity exists, matching the declared scope. To check a receipt, remove
  // integrity and hash the rest the same way.
  const std::string digest = canonical_sha256(r);
  Json integrity = Json::object();
  integrity["algorithm"] = "SHA-256";
  integrity["canonicalization"] = "recursive-key-sort-json-v1";
  integrity["digest"] = digest;
  integrity["scope"] = "canonical_document_without_integrity";
  // "integrity" sorts between "human_decision" and "plan_sha256".
  Json sealed = Json::object();
  // Copies r into a new object and inserts integrity on reaching plan_sha256. r always contains
  // plan_sha256, so integrity is always added.
  for (auto it = r.begin(); it != r.end(); ++it) {
    if (it.key() == "plan_sha256") sealed["integrity"] = integrity;
    sealed[it.key()] = it.value();
  }
  return sealed;
}

}  // namespace torvane::local_action_lane
