#pragma once
// A capability snapshot as the page prepares it for the capability bridge:
// every check passes, the passport's digest is sealed over its canonical
// JSON, and the copied members hold a little of everything (non-ASCII text,
// numbers, nested lists).
#include <cstddef>

#include "lib/json.hpp"

namespace torvane::testkit {

Json valid_capability_snapshot();

// The same snapshot grown by benchmark proofs (non-ASCII text and quotes in
// each) until their compact form passes `proof_bytes`: the large snapshots
// of the bridge's benchmarks and answer checks.
Json capability_snapshot_with_proofs(size_t proof_bytes);

// The snapshot the page itself prepares, as its own unit test writes it
// (tests/vectors/page-capability-bridge-snapshot.json); an empty object, and
// a failed expectation, when it cannot be read.
Json page_capability_snapshot();

// Recompute the passport's digest after a test changed the passport.
void reseal_passport(Json& snapshot);

}  // namespace torvane::testkit
