/*
 * Gives the ledger its millisecond clock by delegating to the shared now_ms.
 */
#include "evidence_ledger/evidence_ledger.hpp"

#include "lib/util.hpp"

namespace torvane::evidence_ledger {

uint64_t unix_ms() { return now_ms(); }

}  // namespace torvane::evidence_ledger
