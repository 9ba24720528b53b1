#pragma once
// Shared between the files of the evidence ledger module only.
#include <string>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace torvane::evidence_ledger {

// verify_ledger for a document that an append has just built: the first
// `verified_entries` entries were verified before the append and left as they
// were, and `digest` is the document digest sign_document has just computed,
// so neither is computed again. Every other check runs as in verify_ledger.
Status verify_ledger_after_append(const Json& document, size_t verified_entries, const std::string& digest);

}  // namespace torvane::evidence_ledger
