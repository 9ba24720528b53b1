#pragma once
// Shared between the files of the evidence ledger module only.
#include <string>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace torvane::evidence_ledger {

// verify_ledger for a document that an append has just built: the first
// `verified_entries` entries carry digests already checked (those verified
// before the append, left as they were, and the new one just signed), and
// `digest` is the document digest sign_document has just computed, so none of
// them is computed again. Every other check (sequence, chain, event-type
// policy, head, policy flags) runs as in verify_ledger.
Status verify_ledger_after_append(const Json& document, size_t verified_entries, const std::string& digest);

}  // namespace torvane::evidence_ledger
