// Dispatch of source documents to the contract of their event type, the
// claim reading rules, and the contract of local action lane receipts.
#include "evidence_ledger/source_contract.hpp"

#include <algorithm>
#include <map>
#include <shared_mutex>

#include "evidence_ledger/evidence_ledger.hpp"

namespace torvane::evidence_ledger {

namespace {

// One table for the whole process; std::less<> lets find take a std::string_view without building
// a std::string, and the shared_mutex lets lookups run together while a registration waits.
struct ContractTable {
  std::shared_mutex mutex;
  std::map<std::string, SourceContract, std::less<>> contracts;

  // Starts with the three built-in contracts, so these event types resolve before any
  // registration; registering the same name later replaces them.
  ContractTable() {
    contracts.emplace(kLocalActionDecisionRecorded, local_action_receipt_contract);
    contracts.emplace(kLocalActionExecutionRecorded, local_action_receipt_contract);
    contracts.emplace(kBoardObserved, board_observed_contract);
  }
};

// A function-local static: built on the first call, once, even when several threads call table()
// together.
ContractTable& table() {
  static ContractTable t;
  return t;
}

}  // namespace

Result<Json> source_contract(std::string_view event_type, const Json& source) {
  SourceContract contract;
  {
    auto& t = table();
    std::shared_lock lock(t.mutex);
    auto it = t.contracts.find(event_type);
    if (it == t.contracts.end()) return err("Type de preuve Evidence Ledger inconnu.");
    // The contract is copied out and the lock released before it runs, so a contract that itself
    // registers or looks up contracts does not wait on this lock, and a replacement made meanwhile
    // leaves this call on its copy.
    contract = it->second;
  }
  return contract(source);
}

void register_source_contract(std::string event_type, SourceContract contract) {
  auto& t = table();
  std::unique_lock lock(t.mutex);
  // An empty std::function erases the entry, so the type drops out of the sorted list and
  // source_contract answers the unknown-type sentence for it.
  if (!contract)
    t.contracts.erase(event_type);
  else
    t.contracts[std::move(event_type)] = std::move(contract);
}

SourceContract registered_source_contract(std::string_view event_type) {
  auto& t = table();
  std::shared_lock lock(t.mutex);
  auto it = t.contracts.find(event_type);
  return it == t.contracts.end() ? SourceContract() : it->second;
}

std::vector<std::string> source_contract_event_types() {
  auto& t = table();
  std::shared_lock lock(t.mutex);
  std::vector<std::string> out;
  // The map keeps its keys ordered, so the list comes out sorted with no extra step.
  for (const auto& [name, _] : t.contracts) out.push_back(name);
  return out;
}

// ---------------------------------------------------------------------------
// reading rules

namespace {
// A leading '/' means a JSON pointer, anything else one top-level member: "/a/b" reads a nested
// value, while "a/b" looks for a member literally named a/b.
const Json* find(const Json& document, std::string_view where) {
  if (!document.is_object()) return nullptr;
  if (!where.empty() && where.front() == '/') return json_pointer_get(document, where);
  return jsonread::member(document, where);
}
}  // namespace

Json claim_copy(const Json& document, std::string_view where) {
  const Json* v = find(document, where);
  return v ? *v : Json(nullptr);
}

Json claim_flag(const Json& document, std::string_view where) {
  const Json* v = find(document, where);
  return v ? *v : Json(false);
}

uint64_t claim_integer(const Json& document, std::string_view where) {
  const Json* v = find(document, where);
  if (!v) return 0;
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  // Negative integers read as 0, like any non-integer (2.5, "7", true): -3 gives 0, so an integer
  // claim is never negative.
  if (v->is_number_integer()) {
    int64_t i = v->get<int64_t>();
    return i < 0 ? 0 : static_cast<uint64_t>(i);
  }
  return 0;
}

uint64_t claim_length(const Json& document, std::string_view where) {
  const Json* v = find(document, where);
  return v && v->is_array() ? v->size() : 0;
}

bool claim_present(const Json& document, std::string_view where) {
  const Json* v = find(document, where);
  return v && !v->is_null();
}

Json claim_lens_digests(const Json& document, std::string_view lens) {
  std::string pointer = "/lenses/";
  // Escapes '~' as ~0 and '/' as ~1, so a lens named "a/b" becomes "/lenses/a~1b/arrangements" and
  // is read as one member, not two levels.
  for (char c : lens) {
    if (c == '~')
      pointer += "~0";
    else if (c == '/')
      pointer += "~1";
    else
      pointer += c;
  }
  pointer += "/arrangements";
  Json digests = Json::array();
  const Json* entries = find(document, pointer);
  if (!entries || !entries->is_array()) return digests;
  for (const Json& entry : *entries) {
    if (const Json* digest = entry.is_object() ? jsonread::member(entry, "plan_digest") : nullptr)
      digests.push_back(*digest);
  }
  return digests;
}

// ---------------------------------------------------------------------------
// local action lane receipts

Result<Json> local_action_receipt_contract(const Json& receipt) {
  // The receipt's own validator runs first; its error is returned unchanged and nothing below is
  // read from a rejected receipt.
  TRY_VOID(validate_local_action_receipt(receipt));
  const Json* started_value = json_pointer_get(receipt, "/execution/started");
  // Only a JSON boolean true counts: missing, null or the string "true" give false. This flag
  // alone picks the actor, cost status, proof level and independent_run_verification below.
  const bool started = started_value && started_value->is_boolean() && started_value->get<bool>();

  TRY(Json action, required_enum_claim(receipt, "/action", {"install_model", "benchmark_model", "export_report"},
                                       "Action locale"));
  TRY(Json state, required_enum_claim(receipt, "/state", {"completed", "failed", "rejected"}, "Etat Action Lane"));
  TRY(Json decision,
      required_enum_claim(receipt, "/human_decision/status",
                          {"explicitly_approved_in_native_ui", "explicitly_rejected_in_native_ui"},
                          "Decision humaine Action Lane"));

  Json claims = Json::object();
  claims["action"] = std::move(action);
  claims["capability_consumed"] = claim_present(receipt, "/capability/consumed_at_ms");
  claims["capability_issued"] = claim_flag(receipt, "/capability/issued");
  // These stored flags are fixed false and never read from the receipt.
  claims["capability_secret_stored"] = false;
  claims["client_id"] = claim_copy(receipt, "client_id");
  claims["export_content_stored"] = false;
  claims["plan_sha256"] = claim_copy(receipt, "plan_sha256");
  claims["raw_model_output_stored"] = false;
  claims["raw_prompt_stored"] = false;
  claims["request_id"] = claim_copy(receipt, "request_id");
  claims["session_id_sha256"] = claim_copy(receipt, "session_id_sha256");
  claims["state"] = std::move(state);
  claims["success"] = claim_flag(receipt, "/execution/success");
  claims["target"] = claim_copy(receipt, "target");

  Json actor = Json::object();
  actor["id"] = started ? "local_action_lane" : "local_owner";
  actor["kind"] = started ? "veltrano_component" : "human_operator";

  Json execution = Json::object();
  execution["api_cost_eur"] = 0;
  execution["cost_status"] = started ? "local_action_no_api_cost" : "not_incurred";
  const Json* elapsed = json_pointer_get(receipt, "/execution/elapsed_ms");
  // Copied as found, whatever its type, so a null found stays null; only absence gives 0.
  execution["latency_ms"] = elapsed ? *elapsed : Json(0);
  execution["started"] = started;

  Json validation = Json::object();
  validation["independent_run_verification"] = started;
  validation["source_contract_valid"] = true;

  Json human_decision = Json::object();
  human_decision["native_ui"] = true;
  human_decision["status"] = std::move(decision);

  Json contract = Json::object();
  contract["actor"] = std::move(actor);
  contract["claims"] = std::move(claims);
  contract["dorudevir_id"] = nullptr;
  contract["execution"] = std::move(execution);
  contract["human_decision"] = std::move(human_decision);
  contract["proof_level"] = started ? "signed_local_action_execution_receipt" : "signed_local_action_human_decision";
  contract["source_integrity_sha256"] = claim_copy(receipt, "/integrity/digest");
  contract["validation"] = std::move(validation);
  return contract;
}

// ---------------------------------------------------------------------------
// board observations

Result<Json> board_observed_contract(const Json& result) {
  TRY_VOID(validate_board_source(result));
  Json claims = Json::object();
  // Missing or malformed counts become 0 instead of failing the contract; warnings_total is the
  // length of the warnings array, not a stored count.
  claims["cards"] = claim_integer(result, "/snapshot/counts/cards");
  claims["incomplete_contracts"] = claim_integer(result, "/snapshot/counts/incomplete_contracts");
  claims["lanes"] = claim_integer(result, "/snapshot/counts/lanes");
  claims["ready_for_agent"] = claim_integer(result, "/snapshot/states/ready_for_agent");
  claims["warnings_total"] = claim_length(result, "/snapshot/warnings");

  Json contract = Json::object();
  contract["actor"] = Json{{"id", "board_observer"}, {"kind", "veltrano_component"}};
  contract["claims"] = std::move(claims);
  contract["dorudevir_id"] = nullptr;
  contract["proof_level"] = "remote_response_digest";
  // The digest of the board service's response, never the response itself.
  contract["source_integrity_sha256"] = claim_copy(result, "/snapshot/evidence/source_response_sha256");
  return contract;
}

bool brightfold_experiment_id_accepted(std::string_view id) {
  // The length test comes first, so substr always has 3 bytes to compare; "bf-" alone passes, and
  // its own bytes pass the character test too.
  if (id.size() < 3 || id.size() > 64 || id.substr(0, 3) != "bf-") return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

uint64_t saturating_sum(std::initializer_list<uint64_t> terms) {
  uint64_t total = 0;
  // Compares with the room left before adding, so the sum never wraps: total 2^64-6 plus 10 gives
  // 10 > 5, so total becomes 2^64-1 and stays there.
  for (uint64_t t : terms) total = t > UINT64_MAX - total ? UINT64_MAX : total + t;
  return total;
}

}  // namespace torvane::evidence_ledger
