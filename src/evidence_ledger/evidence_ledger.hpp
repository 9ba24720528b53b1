#pragma once
// The evidence ledger's module: for now only its clock, which stamps the
// documents that other modules hand to the ledger.
#include <cstdint>

namespace torvane::evidence_ledger {

// Wall-clock Unix milliseconds (whole seconds times 1000 plus the sub-second
// part); 0 when the clock reads before the epoch.
uint64_t unix_ms();

}  // namespace torvane::evidence_ledger
