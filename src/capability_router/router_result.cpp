/*
 * Builds and checks the capability router's result document. route_capabilities validates the
 * request and plan, merges detected tool candidates with checked local-model candidates, picks one
 * candidate per role through requirement_of, score and assign_roles, and seals the document with a
 * SHA-256 digest of its number-normalised form. validate_capability_router_result repeats the
 * simulation, policy, assignment and digest checks on a returned copy, and routing_contract runs
 * it before reducing the document to an evidence-ledger row. route_dorudevir_capabilities first
 * runs tool detection on the blocking pool, then routes.
 */
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "capability_router/capability_router.hpp"
#include "dorudevir_composer/dorudevir_composer.hpp"
#include "evidence_ledger/evidence_ledger.hpp"
#include "evidence_ledger/source_contract.hpp"
#include "lib/json.hpp"
#include "lib/runtime.hpp"
#include "lib/text.hpp"

namespace torvane::capability_router {

namespace {

// Roles are handled in this order, so the worker is chosen before the verifier and can then be
// kept out of that role.
const char* const kRoles[] = {"planner", "worker", "independent_verifier"};

// A candidate must declare at least one gate capability to be eligible; each scored capability it
// declares adds 20.
struct Requirement {
  std::vector<std::string> gate;
  std::vector<std::string> scored;
};

// Planner and verifier requirements ignore the objective; the worker's depend on it, and "general"
// or any other value falls back to analysis.
Requirement requirement_of(std::string_view role, std::string_view objective) {
  if (role == "planner") return {{"planning", "orchestration"}, {"planning", "analysis"}};
  if (role == "independent_verifier") return {{"audit", "tests"}, {"audit", "tests", "analysis"}};
  if (objective == "code") return {{"code"}, {"code", "repository_edit", "tests"}};
  if (objective == "audit") return {{"audit"}, {"audit", "analysis", "tests"}};
  if (objective == "writing") return {{"writing"}, {"writing", "analysis"}};
  if (objective == "research") return {{"research"}, {"research", "analysis", "writing"}};
  return {{"analysis"}, {"analysis", "writing"}};
}

bool declares(const CapabilityCandidate& c, const std::string& capability) {
  return std::find(c.capabilities.begin(), c.capabilities.end(), capability) != c.capabilities.end();
}

struct Scored {
  const CapabilityCandidate* candidate;
  int64_t score;
  std::vector<std::string> reasons;
};

// Unavailable or ungated candidates drop out. Example: a code worker declaring code,
// repository_edit and tests under priority "cost" as a command-line tool scores 3 × 20 + 8 + 5 =
// 73; a local planner declaring planning, analysis and orchestration under "privacy" scores 40 +
// 12 + 25 + 5 = 82.
std::optional<Scored> score(const CapabilityCandidate& c, std::string_view role, const Requirement& req,
                            std::string_view priority) {
  if (!c.available) return std::nullopt;
  if (std::none_of(req.gate.begin(), req.gate.end(), [&](const auto& g) { return declares(c, g); })) return std::nullopt;
  Scored s{&c, 0, {}};
  for (const auto& cap : req.scored) {
    if (!declares(c, cap)) continue;
    s.score += 20;
    s.reasons.push_back("capability:" + cap);
  }
  // Orchestration opens the planner's gate but is not among its scored capabilities, so it is
  // rewarded here instead.
  if (role == "planner" && declares(c, "orchestration")) {
    s.score += 12;
    s.reasons.push_back("role:orchestration");
  }
  const bool local = c.access_mode == "local_inference";
  // Only local models gain from the privacy priority; command-line tools get nothing for it.
  if (priority == "privacy" && local) {
    s.score += 25;
    s.reasons.push_back("priority:privacy_local");
  }
  if (priority == "cost") {
    if (local) {
      s.score += 20;
      s.reasons.push_back("priority:local_energy");
    } else {
      s.score += 8;
      s.reasons.push_back("priority:existing_cli_quota_unknown");
    }
  }
  // Every eligible candidate gets 5 for being available; reasons keep the order in which points
  // were added.
  s.score += 5;
  s.reasons.push_back("evidence:available");
  return s;
}

Json string_array(const std::vector<std::string>& items) {
  Json a = Json::array();
  for (const auto& s : items) a.push_back(s);
  return a;
}

// A missing member, a non-boolean or the other value all give false, so an absent flag never
// passes as false.
bool is_bool(const Json* v, bool expected) { return v && v->is_boolean() && v->get<bool>() == expected; }

// A member read as an optional string: missing or another kind is none.
std::optional<std::string> optional_string(const Json& obj, const char* key) {
  // A non-object holder also gives none.
  const Json* v = obj.is_object() ? jsonread::member(obj, key) : nullptr;
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// The value is copied; an absent pointer gives JSON null.
Json copy_or_null(const Json& plan, std::string_view pointer) {
  const Json* v = json_pointer_get(plan, pointer);
  return v ? *v : Json(nullptr);
}

Status check_request_schema(const RouteDorudevirCapabilitiesRequest& request) {
  if (request.schema != kRequestSchema) return err("Contrat Capability Router invalide.");
  return {};
}

// The local-model rules, member by member; the first broken one ends the call.
Result<std::vector<CapabilityCandidate>> local_candidates(const std::vector<LocalModelCapabilityInput>& models) {
  // Keyed by id, which removes duplicates and yields the candidates in byte order of id.
  std::map<std::string, CapabilityCandidate> by_id;  // byte order of ids
  for (const auto& m : models) {
    std::string ref = trim(m.model_ref);
    // The trimmed reference must be non-empty, at most 256 bytes, not start with '/', and hold
    // neither ".." nor "//": "library/llama3:8b" passes, "../x" fails.
    bool valid = !ref.empty() && ref.size() <= 256 && ref.front() != '/' && ref.find("..") == std::string::npos &&
                 ref.find("//") == std::string::npos;
    for (char c : ref) {
      valid = valid && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '/' || c == ':' || c == '_');
    }
    if (!valid) return err("Reference de modele local invalide.");
    // A given size must be finite and within 0..10000; NaN fails the isfinite test.
    if (m.size_gb && !(std::isfinite(*m.size_gb) && *m.size_gb >= 0.0 && *m.size_gb <= 10000.0))
      return err("Taille de modele local invalide.");

    std::string runtime = ascii_lower(trim(m.runtime.value_or("")));
    // Only these three spellings select WSL; any other runtime, or none, is native.
    const bool wsl = runtime == "wsl" || runtime == "wsl_default" || runtime == "ollama-wsl";
    const std::string environment = wsl ? "ollama_wsl" : "ollama_native";
    std::string id = "local-model:" + environment + ":" + ref;
    // The same reference with the same runtime kind is kept once, but a WSL and a native entry for
    // it give two candidates.
    if (by_id.count(id)) continue;  // the first member wins

    CapabilityCandidate c;
    c.id = id;
    c.provider = "ollama";
    c.label = ref + " \u00B7 " + (wsl ? "Ollama WSL" : "Ollama natif");
    c.kind = "local_model";
    c.environment = environment;
    // Local models are trusted as reported and never probed, so they are always available.
    c.available = true;
    c.executable = "ollama";
    c.capabilities = local_model_capabilities(ref);
    c.access_mode = "local_inference";
    c.cost_mode = "local_energy";
    Json auth = Json::object();
    auth["owner"] = "local_runtime";
    auth["status"] = "not_required";
    auth["credentials_read_by_veltrano"] = false;
    auth["quota_verified"] = false;
    c.auth = sorted_json(auth);
    Json evidence = Json::object();
    evidence["kind"] = "machine_scan_installed_model";
    evidence["status"] = "reported_installed";
    evidence["size_gb"] = m.size_gb ? Json(*m.size_gb) : Json(nullptr);
    evidence["network_request_by_veltrano"] = false;
    evidence["credential_files_read_by_veltrano"] = false;
    evidence["command_path_returned"] = false;
    c.evidence = sorted_json(evidence);
    by_id.emplace(std::move(id), std::move(c));
  }
  std::vector<CapabilityCandidate> out;
  for (auto& [id, c] : by_id) out.push_back(std::move(c));
  return out;
}

}  // namespace

Json to_json(const RoleAssignment& a) {
  Json j = Json::object();
  j["role"] = a.role;
  j["candidate_id"] = a.candidate_id;
  j["candidate_label"] = a.candidate_label;
  j["score"] = a.score;
  j["confidence"] = a.confidence;
  j["reasons"] = string_array(a.reasons);
  j["task_execution_started"] = a.task_execution_started;
  return j;
}

// A plan that is not ready leaves all three roles unresolved without scoring. Otherwise candidates
// are ranked by score, highest first, ties by id in byte order; the worker is removed from the
// verifier's ranked list, so the next best is taken, or the verifier stays unresolved if the
// worker was its only choice.
RoleAssignments assign_roles(const std::vector<CapabilityCandidate>& candidates, std::string_view objective_kind,
                             std::string_view priority, bool dorudevir_ready) {
  RoleAssignments out;
  if (!dorudevir_ready) {
    for (const char* role : kRoles) out.unresolved_roles.push_back(role);
    return out;
  }
  std::optional<std::string> worker_id;
  for (const char* role : kRoles) {
    const Requirement req = requirement_of(role, objective_kind);
    std::vector<Scored> eligible;
    for (const auto& c : candidates)
      if (auto s = score(c, role, req, priority)) eligible.push_back(std::move(*s));
    std::sort(eligible.begin(), eligible.end(), [](const Scored& a, const Scored& b) {
      if (a.score != b.score) return a.score > b.score;
      return a.candidate->id < b.candidate->id;
    });
    if (std::string_view(role) == "independent_verifier" && worker_id) {
      std::erase_if(eligible, [&](const Scored& s) { return s.candidate->id == *worker_id; });
    }
    if (eligible.empty()) {
      out.unresolved_roles.push_back(role);
      continue;
    }
    const Scored& best = eligible.front();
    RoleAssignment a;
    a.role = role;
    a.candidate_id = best.candidate->id;
    a.candidate_label = best.candidate->label;
    a.score = best.score;
    a.reasons = best.reasons;
    if (std::string_view(role) == "worker") worker_id = a.candidate_id;
    out.assignments.push_back(std::move(a));
  }
  return out;
}

Result<Json> route_capabilities(const RouteDorudevirCapabilitiesRequest& request,
                                const std::vector<CapabilityCandidate>& detected) {
  // Stamps the current time; the three-argument form lets a caller fix it.
  return route_capabilities(request, detected, evidence_ledger::unix_ms());
}

Result<Json> route_capabilities(const RouteDorudevirCapabilitiesRequest& request,
                                const std::vector<CapabilityCandidate>& detected, uint64_t generated_at_ms) {
  // The request schema and then the plan are checked before anything else; the first failure is
  // returned.
  TRY_VOID(check_request_schema(request));
  TRY_VOID(dorudevir_composer::validate_dorudevir_plan(request.dorudevir));
  const Json& plan = request.dorudevir;

  std::string objective = "general";
  if (request.objective_kind) {
    // The objective is trimmed and lowercased, so " Code " becomes "code".
    objective = ascii_lower(trim(*request.objective_kind));
    if (objective != "general" && objective != "code" && objective != "audit" && objective != "writing" &&
        objective != "research")
      return err("Type de mission Capability Router inconnu.");
  }

  std::string priority = "balanced";
  // The priority is taken as written, without trimming or lowercasing; a missing or non-string
  // value means "balanced".
  if (const Json* p = json_pointer_get(plan, "/routing/priority"); p && p->is_string()) priority = p->get<std::string>();
  if (priority != "balanced" && priority != "quality" && priority != "speed" && priority != "cost" &&
      priority != "privacy")
    return err("Priorite Dorudevir inconnue.");

  static const std::vector<LocalModelCapabilityInput> kNone;
  const auto& models = request.installed_models ? *request.installed_models : kNone;
  // More than 64 models are refused before any one of them is checked.
  if (models.size() > kMaxLocalModels) return err("Trop de modeles locaux dans le contrat Capability Router.");
  TRY(auto locals, local_candidates(models));

  std::vector<CapabilityCandidate> candidates = detected;
  for (auto& c : locals) candidates.push_back(std::move(c));
  // Merged list sorted by id; detected tool ids end in ":linux_native", local ones start with
  // "local-model:".
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.id < b.id; });

  const Json* ready_value = json_pointer_get(plan, "/readiness/ready");
  // Ready only when /readiness/ready is the boolean true; a missing value or the string "true"
  // means not ready.
  const bool ready = is_bool(ready_value, true);

  RoleAssignments roles = assign_roles(candidates, objective, priority, ready);
  // Blocked when not ready; no assignment at all gives no_eligible_capability; some roles
  // unresolved gives proposal_partial; otherwise complete.
  std::string status = !ready                           ? "dorudevir_blocked"
                       : roles.assignments.empty()      ? "no_eligible_capability"
                       : !roles.unresolved_roles.empty() ? "proposal_partial"
                                                         : "proposal_complete";

  Json ref = Json::object();
  // Each plan reference is copied, or null when the plan lacks it.
  ref["dorudevir_id"] = copy_or_null(plan, "/dorudevir_id");
  ref["integrity_digest"] = copy_or_null(plan, "/integrity/digest");
  ref["source_key"] = copy_or_null(plan, "/source/source_key");

  Json assignments = Json::array();
  for (const auto& a : roles.assignments) assignments.push_back(to_json(a));
  Json routing = Json::object();
  routing["schema"] = "veltrano.capability_routing.v1";
  routing["status"] = status;
  routing["dorudevir_ready"] = ready;
  routing["assignments"] = std::move(assignments);
  routing["unresolved_roles"] = string_array(roles.unresolved_roles);
  routing["brand_locked"] = false;
  routing["independent_verifier_enforced"] = true;
  routing["selection_basis"] = "declared_capabilities_and_local_evidence_v1";
  routing["performance_benchmark_used"] = false;
  routing["subscription_quota_verified"] = false;

  Json policy = Json::object();
  policy["detect_only"] = true;
  for (const char* key :
       {"start_agents", "create_worktrees", "write_board", "modify_repository", "spend_api_credit", "publish", "merge"})
    policy[key] = false;
  policy["human_approval_required_before_execution"] = true;

  Json privacy = Json::object();
  for (const char* key : {"credential_files_read_by_veltrano", "tokens_returned", "command_paths_returned",
                          "raw_task_context_returned", "persisted"})
    privacy[key] = false;

  Json list = Json::array();
  for (const auto& c : candidates) list.push_back(to_json(c));

  Json doc = Json::object();
  doc["schema"] = kResultSchema;
  doc["contract_version"] = "2026-07-12";
  doc["router"] = "veltrano-capability-router-v0";
  doc["generated_at_ms"] = generated_at_ms;
  doc["dry_run"] = true;
  doc["execution_started"] = false;
  doc["credentials_read"] = false;
  doc["repository_scanned"] = false;
  doc["repository_modified"] = false;
  doc["network_called"] = false;
  doc["dorudevir_ref"] = sorted_json(ref);
  doc["objective_kind"] = objective;
  doc["candidates"] = std::move(list);
  doc["routing"] = sorted_json(routing);
  doc["policy"] = sorted_json(policy);
  doc["privacy"] = sorted_json(privacy);
  // The document goes to the page, which writes a whole float such as a model
  // size of 5.0 as 5: it is sealed in that form so the digest still matches
  // when the ledger or another module re-checks the copy the page hands back.
  normalize_json_numbers_for_ipc(doc);
  // The digest covers the whole normalised document before integrity is added, which is why the
  // validator erases integrity before recomputing.
  doc["integrity"] = sorted_json(integrity_block(canonical_sha256(doc)));
  return doc;
}

Status validate_capability_router_result(const Json& document) {
  auto member = [&](const char* key) { return jsonread::member(document, key); };
  // Simulation mode needs the result schema, dry_run true and each of the five activity flags
  // exactly false.
  const Json* schema = member("schema");
  bool simulation = schema && schema->is_string() && schema->get_ref<const std::string&>() == kResultSchema &&
                    is_bool(member("dry_run"), true);
  for (const char* key : {"execution_started", "credentials_read", "repository_scanned", "repository_modified",
                          "network_called"})
    simulation = simulation && is_bool(member(key), false);
  if (!simulation) return err("Contrat Capability Router non conforme au mode simulation.");

  static const Json kEmpty = Json::object();
  const Json* found = member("policy");
  // A missing or non-object policy is read as empty, so its first key check fails and the policy
  // error is returned.
  const Json& policy = found && found->is_object() ? *found : kEmpty;
  bool policy_ok = true;
  for (const char* key :
       {"start_agents", "create_worktrees", "write_board", "modify_repository", "spend_api_credit", "publish", "merge"})
    policy_ok = policy_ok && is_bool(jsonread::member(policy, key), false);
  if (!policy_ok) return err("Politique Capability Router non conforme.");
  if (!is_bool(jsonread::member(policy, "human_approval_required_before_execution"), true))
    return err("Gate humaine Capability Router absente.");

  const Json* assignments = json_pointer_get(document, "/routing/assignments");
  if (!assignments || !assignments->is_array()) return err("Affectations Capability Router absentes.");
  // Each assignment must be an object whose task_execution_started is exactly false.
  for (const auto& a : *assignments) {
    if (!a.is_object() || !is_bool(jsonread::member(a, "task_execution_started"), false))
      return err("Une affectation Capability Router a demarre une execution.");
  }

  const Json* worker = nullptr;
  const Json* verifier = nullptr;
  // Only the first worker and first verifier are compared; two that both lack a string
  // candidate_id count as equal and fail.
  for (const auto& a : *assignments) {
    auto role = optional_string(a, "role");
    if (!worker && role == "worker") worker = &a;
    if (!verifier && role == "independent_verifier") verifier = &a;
  }
  if (worker && verifier && optional_string(*worker, "candidate_id") == optional_string(*verifier, "candidate_id"))
    return err("Le worker et le verificateur doivent rester distincts.");

  const Json* digest = json_pointer_get(document, "/integrity/digest");
  // The digest must be a 64-character string; whether it matches is decided by the recomputation
  // below.
  if (!digest || !digest->is_string() || digest->get_ref<const std::string&>().size() != 64)
    return err("Empreinte Capability Router absente.");

  // A copy, so the caller's document is untouched; it is normalised as before sealing, so a 5.0
  // turned into 5 still matches.
  Json copy = document;
  copy.erase("integrity");
  normalize_json_numbers_for_ipc(copy);
  if (canonical_sha256(copy) != digest->get_ref<const std::string&>())
    return err("Empreinte Capability Router incoherente.");
  return {};
}

Result<Json> route_dorudevir_capabilities(const RouteDorudevirCapabilitiesRequest& request) {
  TRY_VOID(check_request_schema(request));
  TRY_VOID(dorudevir_composer::validate_dorudevir_plan(request.dorudevir));
  const auto timeout = version_timeout(request.timeout_seconds);
  // WSL inclusion defaults to true.
  const bool include_wsl = request.include_wsl.value_or(true);

  using Detected = std::optional<std::vector<CapabilityCandidate>>;
  // A detection error becomes an empty value, so a failing pool and a failing detection give the
  // same error sentence.
  auto detected = run_blocking<Detected>(std::function<Detected()>([include_wsl, timeout]() -> Detected {
    auto found = detect_cli_candidates(include_wsl, timeout);
    if (!found.ok()) return std::nullopt;
    return std::move(found).value();
  }));
  if (!detected.ok() || !detected->has_value()) return err("Detection Capability Router interrompue.");
  // route_capabilities checks the schema and plan again before routing.
  return route_capabilities(request, **detected);
}

}  // namespace torvane::capability_router

namespace torvane {

namespace capability_router {

namespace {
bool is_role(const Json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  return s == "planner" || s == "worker" || s == "independent_verifier";
}
}  // namespace

// The validator runs first, so the digest and policy hold before any claim is read from the
// document.
Result<Json> routing_contract(const Json& result) {
  using namespace evidence_ledger;
  TRY_VOID(validate_capability_router_result(result));
  TRY(Json dorudevir_id, dorudevir_id_claim(result, "/dorudevir_ref/dorudevir_id"));
  TRY(Json status,
      required_enum_claim(result, "/routing/status",
                          {"dorudevir_blocked", "no_eligible_capability", "proposal_partial", "proposal_complete"},
                          "Statut Capability Router"));
  TRY(Json objective_kind, required_enum_claim(result, "/objective_kind",
                                               {"general", "code", "audit", "writing", "research"},
                                               "Type de mission Capability Router"));
  Json assignments = Json::array();
  if (const Json* list = json_pointer_get(result, "/routing/assignments"); list && list->is_array()) {
    // More than 8 assignments are refused.
    if (list->size() > 8) return err("Trop d'affectations pour Evidence Ledger.");
    for (const Json& a : *list) {
      const Json* role = a.is_object() ? jsonread::member(a, "role") : nullptr;
      if (!role || !is_role(*role)) return err("Role Capability Router invalide pour Evidence Ledger.");
      const Json* cid = a.is_object() ? jsonread::member(a, "candidate_id") : nullptr;
      TRY(std::string candidate_id,
          safe_candidate_id(cid && cid->is_string() ? std::string_view(cid->get_ref<const std::string&>()) : ""));
      const Json* score = a.is_object() ? jsonread::member(a, "score") : nullptr;
      // Only a JSON integer counts: 1.5 and 1e3 are numbers of another kind.
      if (!score || !(score->is_number_integer() || score->is_number_unsigned()) ||
          (score->is_number_unsigned() ? score->get<uint64_t>() > 1000
                                       : (score->get<int64_t>() < 0 || score->get<int64_t>() > 1000)))
        return err("Score Capability Router invalide pour Evidence Ledger.");
      // Each assignment is reduced to its candidate id, role and score.
      assignments.push_back(Json{{"candidate_id", std::move(candidate_id)}, {"role", *role}, {"score", *score}});
    }
  }
  const Json* candidates = jsonread::member(result, "candidates");
  if (!candidates || !candidates->is_array()) return err("Candidats Capability Router absents.");
  // More than 128 candidates are refused; only members whose available is the boolean true are
  // counted below.
  if (candidates->size() > 128) return err("Trop de candidats pour Evidence Ledger.");
  uint64_t available = 0;
  for (const Json& c : *candidates) {
    const Json* a = c.is_object() ? jsonread::member(c, "available") : nullptr;
    if (a && a->is_boolean() && a->get<bool>()) ++available;
  }
  Json unresolved = Json::array();
  // Entries that are not one of the three role names are left out of the row rather than refused.
  if (const Json* list = json_pointer_get(result, "/routing/unresolved_roles"); list && list->is_array())
    for (const Json& r : *list)
      if (is_role(r)) unresolved.push_back(r);

  Json claims = Json::object();
  claims["assignments"] = std::move(assignments);
  claims["available_candidates"] = available;
  claims["candidates_total"] = static_cast<uint64_t>(candidates->size());
  claims["objective_kind"] = std::move(objective_kind);
  claims["status"] = std::move(status);
  claims["unresolved_roles"] = std::move(unresolved);

  Json contract = Json::object();
  contract["actor"] = Json{{"id", "capability_router"}, {"kind", "veltrano_component"}};
  contract["claims"] = std::move(claims);
  contract["dorudevir_id"] = std::move(dorudevir_id);
  contract["proof_level"] = "signed_dry_run_proposal";
  // The source digest is copied as it stands in the result.
  contract["source_integrity_sha256"] = claim_copy(result, "/integrity/digest");
  return contract;
}

}  // namespace capability_router

void register_capability_router_commands(Registry& r) {
  // The ledger learns how to reduce "capability_routing_proposed" events when these commands are
  // registered; the route command runs asynchronously and uses no injected handle.
  evidence_ledger::register_source_contract("capability_routing_proposed", capability_router::routing_contract);
  r.add(
      Mode::Async, "route_dorudevir_capabilities", {},
      [](AppHandle&, capability_router::RouteDorudevirCapabilitiesRequest request) -> Result<Json> {
        return capability_router::route_dorudevir_capabilities(request);
      },
      Arg<capability_router::RouteDorudevirCapabilitiesRequest>{"request"});
}

}  // namespace torvane
