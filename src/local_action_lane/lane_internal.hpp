#pragma once
// What the lane's own sources share and nothing else needs.
#include <string>

#include "local_action_lane/local_action_lane.hpp"

namespace torvane::local_action_lane {

// random_hex, or "Generation aleatoire locale impossible: " and the cause.
Result<std::string> lane_random_hex(size_t n_bytes);

// The first request with this id (exact bytes), or nullptr.
StoredActionRequest* find_request(ActionLaneRuntime& lane, std::string_view request_id);

// Append a receipt to the evidence ledger (never under the lane lock); the
// summary {appended, duplicate, error}, "receipt_persistence_failed" on any
// failure, whose own text is dropped.
Json append_receipt_summary(AppHandle& app, const Json& receipt);

}  // namespace torvane::local_action_lane
