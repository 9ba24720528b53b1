/*
 * Runs a benchmark proof envelope through its checks in a fixed order: the envelope's own schema,
 * each required member document and its schema id, a walk of the whole tree for forbidden keys,
 * then the size of its canonical JSON. Each check returns its French message on the first failure,
 * so later checks only see envelopes that passed the earlier ones. On success the caller gets back
 * the envelope it passed in.
 */
#include "benchmark_proof_sanitizer/benchmark_proof_sanitizer.hpp"

#include <array>
#include <exception>
#include <string>
#include <vector>

#include "lib/text.hpp"

namespace torvane {

namespace {

// Compared as whole keys only, so "tokens" or "output_path" pass while "Token" and "EMAIL" are
// refused.
constexpr std::array<std::string_view, 16> kForbiddenKeys = {
    "machine_key", "hostname", "host_name", "account", "email",  "token",          "authorization", "cookie",
    "path",        "file_path", "ip",       "user_agent", "prompt", "output", "output_preview", "output_text"};

bool is_forbidden_key(std::string_view key) {
  // Only ASCII letters are lowered: "TÖKEN" stays unlike "token".
  const std::string lowered = ascii_lower(key);
  for (std::string_view word : kForbiddenKeys)
    if (lowered == word) return true;
  return false;
}

}  // namespace

// A non-object envelope gives the "absent" message, but a member that is present and not an object
// gives the schema message.
Result<const Json*> benchmark_proof_document(const Json& envelope, std::string_view key, std::string_view schema) {
  const Json* member = envelope.is_object() ? jsonread::member(envelope, key) : nullptr;
  if (!member) return err("Preuve benchmark incomplète : " + std::string(key) + " absent.");
  const Json* id = member->is_object() ? jsonread::member(*member, "schema") : nullptr;
  if (!id || !id->is_string() || id->get_ref<const std::string&>() != schema)
    return err("Schéma de preuve benchmark refusé : " + std::string(key) + ".");
  return member;
}

// Only objects and arrays are pushed, so scalars are never visited. The order of the walk does not
// matter, because the first forbidden key at any depth ends it.
bool benchmark_proof_has_forbidden_key(const Json& value) {
  // An explicit stack: however deep a value is nested, the walk cannot
  // exhaust the thread's stack.
  std::vector<const Json*> pending{&value};
  while (!pending.empty()) {
    const Json* v = pending.back();
    pending.pop_back();
    if (v->is_object()) {
      for (const auto& [key, member] : v->items()) {
        if (is_forbidden_key(key)) return true;
        if (member.is_structured()) pending.push_back(&member);
      }
    } else if (v->is_array()) {
      for (const auto& element : *v)
        if (element.is_structured()) pending.push_back(&element);
    }
  }
  return false;
}

Result<Json> sanitize_benchmark_proof_envelope(std::optional<Json> envelope) {
  // An absent envelope and JSON null pass without any check.
  if (!envelope || envelope->is_null()) return Json(nullptr);
  if (!envelope->is_object()) return err("Enveloppe de preuve benchmark invalide.");
  const Json* schema = jsonread::member(*envelope, "schema");
  if (!schema || !schema->is_string() || schema->get_ref<const std::string&>() != kBenchmarkProofEnvelopeSchema)
    return err("Schéma d'enveloppe de preuve benchmark refusé.");

  // The first member to fail decides the message: protocol, bottleneck, decision when present,
  // then proof_card.
  TRY_VOID(benchmark_proof_document(*envelope, "protocol", "veltrano.benchmark_protocol.v2"));
  TRY_VOID(benchmark_proof_document(*envelope, "bottleneck", "veltrano.bottleneck_explainer.v1"));
  // The decision is optional; once its key is there it must be the document.
  if (jsonread::member(*envelope, "decision"))
    TRY_VOID(benchmark_proof_document(*envelope, "decision", "veltrano.measured_decision.v1"));
  TRY_VOID(benchmark_proof_document(*envelope, "proof_card", "veltrano.proof_card.v1"));

  if (benchmark_proof_has_forbidden_key(*envelope))
    return err("Enveloppe de preuve refusée : donnée privée ou contenu brut.");

  size_t size = 0;
  // A throw while serialising becomes an error result instead of leaving the function.
  try {
    size = canonical_json(*envelope).size();
  } catch (const std::exception& e) {
    return err(std::string("Preuve benchmark illisible: ") + e.what());
  }
  if (size > kBenchmarkProofMaxBytes) return err("Enveloppe de preuve benchmark trop volumineuse.");
  return std::move(*envelope);
}

}  // namespace torvane
