#pragma once
// The gate a benchmark proof envelope passes before it leaves the machine
// with a benchmark synchronisation: the envelope's schema, its member
// documents and their schema ids, no key naming private or raw content at
// any depth, and a size cap. It never edits the envelope: it hands back the
// very value it was given, or one French sentence.
#include <cstddef>
#include <optional>
#include <string_view>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace torvane {

inline constexpr const char* kBenchmarkProofEnvelopeSchema = "veltrano.benchmark_proof_envelope.v1";
// Compact (canonical) JSON of the envelope, in bytes; exactly this passes.
inline constexpr size_t kBenchmarkProofMaxBytes = 49152;

// Nothing (absent or JSON null) gives JSON null; otherwise the envelope
// itself once accepted.
Result<Json> sanitize_benchmark_proof_envelope(std::optional<Json> envelope);

// The member `key` of the envelope object when it is an object whose
// `schema` is exactly `schema`; else "Preuve benchmark incomplète : {key}
// absent." or "Schéma de preuve benchmark refusé : {key}.".
Result<const Json*> benchmark_proof_document(const Json& envelope, std::string_view key, std::string_view schema);

// True when an object key at any depth, with ASCII A-Z lowered, is one of
// the sixteen forbidden words (whole-key comparison; values never count).
bool benchmark_proof_has_forbidden_key(const Json& value);

}  // namespace torvane
