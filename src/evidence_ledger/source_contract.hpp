#pragma once
// The gate through which the evidence ledger accepts a document: for each
// event type, the producing component's own validator and the reduction of
// the document to the fixed claims of a ledger entry.
//
// A contract is a function of the source document that answers the contract
// object (`actor`, `dorudevir_id`, `proof_level`, `source_integrity_sha256`,
// `claims`, and where the type has them `execution`, `validation`,
// `human_decision`) or the validator's French sentence. The local action
// contract is built in for its two event types; the components that own the
// other event types register theirs with register_source_contract.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace torvane::evidence_ledger {

inline constexpr const char* kLocalActionDecisionRecorded = "local_action_decision_recorded";
inline constexpr const char* kLocalActionExecutionRecorded = "local_action_execution_recorded";
inline constexpr const char* kBoardObserved = "board_observed";

using SourceContract = std::function<Result<Json>(const Json& source)>;

// Runs the contract of `event_type` (exact, case-sensitive match, no
// trimming) on `source`. An event type without a contract gives "Type de
// preuve Evidence Ledger inconnu.". Changes nothing.
Result<Json> source_contract(std::string_view event_type, const Json& source);

// Adds (or replaces) the contract of one event type; an empty function
// removes it. Safe to call from any thread; contracts are usually registered
// once at start-up.
void register_source_contract(std::string event_type, SourceContract contract);
// The contract registered for `event_type`, or an empty function.
SourceContract registered_source_contract(std::string_view event_type);
// The event types that currently have a contract, sorted.
std::vector<std::string> source_contract_event_types();

// The local action receipt contract (both local action event types): the
// receipt validator, then action, state and decision, then the claims.
Result<Json> local_action_receipt_contract(const Json& receipt);

// The board observer result contract: counts of the snapshot and the digest
// of the board service's response.
Result<Json> board_observed_contract(const Json& result);

// A Brightfold experiment id as the ledger records it: 3 to 64 bytes, "bf-"
// then ASCII letters, digits, "_" and "-"; never trimmed.
bool brightfold_experiment_id_accepted(std::string_view id);

// Durations added for a latency claim: stops at 2^64-1 rather than wrapping,
// since some of the summed durations have no upper bound of their own.
uint64_t saturating_sum(std::initializer_list<uint64_t> terms);

// ---- claim reading rules ----
// `where` is a JSON pointer when it begins with "/", else a member of the
// top-level object; a document that is not an object finds nothing.

// The value found, unchanged; null when nothing is found.
Json claim_copy(const Json& document, std::string_view where);
// The value found, unchanged; false when nothing is found.
Json claim_flag(const Json& document, std::string_view where);
// The value when it is a JSON integer from 0 to 2^64-1; 0 otherwise.
uint64_t claim_integer(const Json& document, std::string_view where);
// The number of elements when the value is an array; 0 otherwise.
uint64_t claim_length(const Json& document, std::string_view where);
// Whether a value other than null is found.
bool claim_present(const Json& document, std::string_view where);
// The `plan_digest` members of the entries of "/lenses/<lens>/arrangements",
// copied in the lens's own order (no sorting, duplicates kept); entries
// without one, or that are not objects, are left out. An empty array when
// the lens has no array of arrangements.
Json claim_lens_digests(const Json& document, std::string_view lens);

}  // namespace torvane::evidence_ledger
