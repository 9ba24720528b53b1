/*
 * Turns one board card into a Dorudevir plan that can only be simulated, and registers the compile
 * command and the plan's ledger contract. compile_plan checks the request schema, source key,
 * title and priority. It then digests and drops the local context, gathers blockers through
 * normalized_missing, and derives a stable id from a seed. Finally it builds the plan with fixed
 * budget, policy, privacy and stage blocks, and signs it. compile_work_card wraps that plan, and
 * the registered command calls it with the current time.
 */
#include <algorithm>
#include <array>
#include <vector>

#include "dorudevir_composer/dorudevir_composer.hpp"
#include "evidence_ledger/source_contract.hpp"
#include "lib/registry.hpp"
#include "lib/text.hpp"
#include "lib/util.hpp"

namespace torvane::dorudevir_composer {

namespace {

// Both limits count bytes, not characters. A 256-byte key may hold fewer code points when its id
// part is multi-byte UTF-8.
constexpr size_t kMaxSourceKeyBytes = 256;
constexpr size_t kMaxTitleBytes = 512;

struct Weights {
  const char* priority;
  int quality, reliability, speed, cost, privacy;
};

// Each row sums to 100, e.g. balanced 25+25+20+15+15, so the weights read as percentages. The row
// is found by its exact priority name.
constexpr std::array<Weights, 5> kWeights = {{
    {"balanced", 25, 25, 20, 15, 15},
    {"quality", 45, 25, 10, 10, 10},
    {"speed", 20, 20, 40, 10, 10},
    {"cost", 20, 20, 10, 40, 10},
    {"privacy", 20, 20, 10, 10, 40},
}};

// C0 controls, DEL and the C1 range.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool ascii_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The source key as received, once it names an adapter and a non-empty,
// control-free id without any blank anywhere.
Result<std::string> read_source_key(const Json& card) {
  const Error bad = err("Identite source de la carte invalide.");
  if (!card.is_object()) return bad;
  const Json* key = jsonread::member(card, "source_key");
  if (!key || !key->is_string()) return bad;
  const std::string& s = key->get_ref<const std::string&>();
  if (s.empty() || s.size() > kMaxSourceKeyBytes) return bad;
  size_t colon = s.find(':');
  // Only the first colon splits adapter from id, so "board:a:b" has adapter "board" and id "a:b".
  // "board:", ":42" and "board42" are all refused.
  if (colon == std::string::npos || colon == 0 || colon + 1 == s.size()) return bad;
  for (size_t i = 0; i < colon; ++i)
    if (!ascii_key_char(s[i])) return bad;
  // This scan checks the whole key, adapter included, for Unicode whitespace. Control characters
  // are tested only after the colon, because the adapter part has already passed the ASCII check.
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    char32_t c = utf8_char_at(s, i, len);
    if (is_unicode_whitespace(c)) return bad;
    if (i > colon && is_control(c)) return bad;
    i += len;
  }
  return s;
}

const Json* contract_member(const Json& card, const char* key) {
  if (!card.is_object()) return nullptr;
  const Json* contract = jsonread::member(card, "contract");
  if (!contract || !contract->is_object()) return nullptr;
  return jsonread::member(*contract, key);
}

// Only a JSON unsigned integer counts; 1.5, -1 and "3" do not.
std::optional<uint64_t> unsigned_count(const Json* v) {
  if (!v || !v->is_number_unsigned()) return std::nullopt;
  return v->get<uint64_t>();
}

Json stage(const char* id, const char* role, const char* action, bool enabled, const char* status) {
  Json s = Json::object();
  s["action"] = action;
  s["enabled"] = enabled;
  s["id"] = id;
  s["role"] = role;
  s["status"] = status;
  return s;
}

}  // namespace

std::set<std::string> normalized_missing(const Json& card, size_t local_context_bytes) {
  std::set<std::string> missing;
  // Listed entries that are not strings are dropped. Strings are kept as given, so any name the
  // card lists passes straight into the blockers.
  if (const Json* list = contract_member(card, "missing"); list && list->is_array())
    for (const Json& item : *list)
      if (item.is_string()) missing.insert(item.get<std::string>());
  // Local context overrides the card. With any trimmed context, "context" is removed even if the
  // card listed it. Without one, "context" is added unless contract.context_present is literally
  // true.
  if (local_context_bytes > 0) {
    missing.erase("context");
  } else {
    const Json* present = contract_member(card, "context_present");
    if (!(present && present->is_boolean() && present->get<bool>())) missing.insert("context");
  }
  auto checks = unsigned_count(contract_member(card, "acceptance_checks_total"));
  // Zero checks count the same as none, so acceptance_checks_total 0 adds "acceptance_checks".
  if (!checks || *checks == 0) missing.insert("acceptance_checks");
  const Json* bounds = contract_member(card, "permission_boundaries");
  // An empty array, an object or a string all add "permission_boundary"; only a non-empty array
  // avoids it.
  if (!(bounds && bounds->is_array() && !bounds->empty())) missing.insert("permission_boundary");
  return missing;
}

Result<Json> compile_plan(const CompileWorkCardRequest& request, uint64_t now) {
  if (request.schema != kCompileRequestSchema) return err("Contrat Dorudevir Composer invalide.");
  const Json& card = request.card;

  TRY(std::string source_key, read_source_key(card));

  const Json* name = jsonread::member(card, "name");
  // A missing or non-string name becomes empty and fails. The name is trimmed before the 512-byte
  // limit, so surrounding blanks do not count.
  std::string title = trim(name && name->is_string() ? name->get_ref<const std::string&>() : std::string());
  if (title.empty() || title.size() > kMaxTitleBytes) return err("Objectif de la carte invalide.");

  const Json* work_state = jsonread::member(card, "work_state");
  const bool ready_for_agent =
      work_state && work_state->is_string() && work_state->get_ref<const std::string&>() == "ready_for_agent";

  // No priority means "balanced". The name must match a row exactly, so "Speed" fails.
  const std::string priority = request.priority.value_or("balanced");
  auto row = std::find_if(kWeights.begin(), kWeights.end(), [&](const Weights& w) { return priority == w.priority; });
  if (row == kWeights.end()) return err("Priorite Dorudevir inconnue.");

  Json context_digest = nullptr;
  size_t context_bytes = 0;
  {
    std::string context = trim(request.local_context.value_or(std::string()));
    // The limit applies after trimming, so padding never pushes a context over the byte limit.
    if (context.size() > kMaxLocalContextBytes) return err("Contexte local trop volumineux.");
    context_bytes = context.size();
    // The digest covers the text as a JSON string value (quoted, escaped).
    if (!context.empty()) context_digest = canonical_sha256(Json(context));
  }  // the text itself goes no further

  std::set<std::string> blocker_set = normalized_missing(card, context_bytes);
  // Any work_state other than "ready_for_agent" blocks the card, even when its contract lacks
  // nothing.
  if (!ready_for_agent) blocker_set.insert("card_not_ready_for_agent");
  Json blockers = Json::array();
  for (const auto& b : blocker_set) blockers.push_back(b);  // std::set: byte order, unique
  const bool ready = blockers.empty();

  // An invalid count is written into the objective as 0, matching the "acceptance_checks" blocker
  // added above.
  const uint64_t checks = unsigned_count(contract_member(card, "acceptance_checks_total")).value_or(0);
  const Json* bounds_found = contract_member(card, "permission_boundaries");
  Json bounds = bounds_found ? *bounds_found : Json::array();

  Json seed = Json::object();
  seed["blockers"] = blockers;
  seed["context_digest"] = context_digest;
  seed["priority"] = priority;
  seed["source_key"] = source_key;
  seed["title"] = title;
  // The id hashes only the blockers, context digest, priority, source key and title. Recompiling
  // the same card later gives the same id, while changing the priority or adding a blocker gives a
  // new one. It is "ws-" plus the first 24 hex characters of the seed digest, 27 characters in
  // all.
  const std::string dorudevir_id = "ws-" + canonical_sha256(seed).substr(0, 24);

  // The fixed values below include exactly what validate_dorudevir_plan requires:
  // execution_enabled false and each policy flag as it checks it.
  Json plan = Json::object();
  Json budget = Json::object();
  budget["cloud_allowed"] = false;
  budget["max_api_cost_eur"] = 0u;
  budget["max_attempts_per_stage"] = 1u;
  budget["max_duration_seconds"] = 1800u;
  budget["max_workers"] = 2u;
  plan["budget"] = budget;
  plan["contract_version"] = kContractVersion;
  plan["created_at_ms"] = now;
  plan["dorudevir_id"] = dorudevir_id;
  plan["execution_enabled"] = false;

  Json objective = Json::object();
  objective["acceptance_checks_total"] = checks;
  objective["context_digest"] = context_digest;
  // "local_digest" when a trimmed context was given, "source_reference" otherwise. Either way only
  // the digest of the text is stored.
  objective["context_mode"] = context_bytes > 0 ? "local_digest" : "source_reference";
  objective["permission_boundaries"] = sorted_json(bounds);
  objective["raw_context_included"] = false;
  objective["title"] = title;
  plan["objective"] = objective;

  Json policy = Json::object();
  policy["create_worktrees"] = false;
  policy["human_gate_non_delegable"] = true;
  policy["merge"] = false;
  policy["plan_only"] = true;
  policy["publish"] = false;
  policy["start_agents"] = false;
  policy["write_board"] = false;
  plan["policy"] = policy;

  Json privacy = Json::object();
  privacy["credentials_included"] = false;
  privacy["persisted"] = false;
  privacy["raw_board_description_included"] = false;
  privacy["raw_context_included"] = false;
  plan["privacy"] = privacy;

  Json readiness = Json::object();
  readiness["blockers"] = blockers;
  readiness["human_review_required"] = true;
  readiness["ready"] = ready;
  plan["readiness"] = readiness;

  Json weights = Json::object();
  weights["cost"] = static_cast<uint64_t>(row->cost);
  weights["privacy"] = static_cast<uint64_t>(row->privacy);
  weights["quality"] = static_cast<uint64_t>(row->quality);
  weights["reliability"] = static_cast<uint64_t>(row->reliability);
  weights["speed"] = static_cast<uint64_t>(row->speed);
  Json routing = Json::object();
  routing["brand_locked"] = false;
  routing["capability_weights_percent"] = weights;
  routing["priority"] = priority;
  routing["worker_assignment"] = "unassigned";
  plan["routing"] = routing;

  plan["schema"] = kDorudevirSchema;
  Json source = Json::object();
  source["adapter"] = source_key.substr(0, source_key.find(':'));
  source["source_key"] = source_key;
  source["type"] = "board_card";
  plan["source"] = source;

  Json stages = Json::array();
  stages.push_back(stage("scope", "human_owner", "confirm_scope", true, "required"));
  stages.push_back(stage("plan", "planner", "produce_bounded_plan", false, "not_started"));
  stages.push_back(stage("execute", "worker", "produce_isolated_patch_or_artifact", false, "not_started"));
  stages.push_back(stage("verify", "independent_verifier", "rerun_acceptance_checks", false, "not_started"));
  stages.push_back(stage("approve", "human_owner", "approve_merge_or_delivery", false, "not_started"));
  plan["stages"] = stages;
  // An empty blocker list gives ready_for_human_review, and any blocker gives blocked.
  plan["status"] = ready ? "ready_for_human_review" : "blocked";

  // The integrity block sorts between `execution_enabled` and `objective`.
  const std::string digest = canonical_sha256(plan);
  Json signed_plan = Json::object();
  // The digest above is taken over the plan before it has an integrity member, which is what the
  // validator recomputes after dropping that member. This loop copies every member unchanged and
  // only adds the block.
  for (auto& [k, v] : plan.items()) {
    if (k == "objective") signed_plan["integrity"] = sorted_json(integrity_block(digest));
    signed_plan[k] = v;
  }
  return signed_plan;
}

Result<Json> compile_plan(const CompileWorkCardRequest& request) { return compile_plan(request, now_ms()); }

Result<Json> compile_work_card(const CompileWorkCardRequest& request, uint64_t now) {
  // A compile failure is returned as is. The wrapper adds only constant members.
  TRY(Json plan, compile_plan(request, now));
  Json result = Json::object();
  result["schema"] = kCompileResultSchema;
  result["contract_version"] = kContractVersion;
  result["compiler"] = "veltrano-dorudevir-composer-v0";
  result["execution_started"] = false;
  result["raw_context_returned"] = false;
  result["plan"] = std::move(plan);
  return result;
}

Result<Json> compile_work_card(const CompileWorkCardRequest& request) { return compile_work_card(request, now_ms()); }

}  // namespace torvane::dorudevir_composer

namespace torvane {

void register_dorudevir_composer_commands(Registry& r) {
  // Registers the plan's ledger reduction under "dorudevir_compiled" and the synchronous command,
  // which reads its one argument "request" and compiles at the current clock.
  evidence_ledger::register_source_contract("dorudevir_compiled", dorudevir_composer::dorudevir_plan_contract);
  r.add(
      Mode::Sync, "compile_work_card", {},
      [](AppHandle&, dorudevir_composer::CompileWorkCardRequest request) -> Result<Json> {
        return dorudevir_composer::compile_work_card(request);
      },
      Arg<dorudevir_composer::CompileWorkCardRequest>{"request"});
}

}  // namespace torvane
