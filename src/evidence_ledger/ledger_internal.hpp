#pragma once
// Shared between the files of the evidence ledger module only.
#include <filesystem>
#include <string>

#include "evidence_ledger/evidence_ledger.hpp"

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

// append_to_ledger for a ledger that verify_ledger has already accepted in
// this call (or that this process verified or wrote, and that is unchanged):
// the same steps but the first verification.
Result<AppendOutcome> append_to_verified_ledger(Json ledger, std::string_view event_type, const Json& source,
                                                uint64_t now_ms);

// write_ledger_path for a document verified in this call: the same file
// protocol without verifying it again.
Status write_verified_ledger_path(const std::filesystem::path& path, const Json& document);

}  // namespace torvane::evidence_ledger
