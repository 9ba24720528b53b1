// Preview and approval: the contribution is built and held in memory for 15
// minutes; the person approves it in the interface with both
// acknowledgements, which opens a 2-minute export window.
#include "benchmark_tessary/benchmark_tessary.hpp"
#include "lib/text.hpp"

namespace torvane::tessary {

namespace {

// Scans the exports newest first and returns the first record for this observation whose
// revoked_at_ms is absent or null; the pointer is valid only as long as registry is.
const Json* active_export(const Json& registry, const std::string& observation) {
  const Json* exports = member(registry, "exports");
  if (!exports || !exports->is_array()) return nullptr;
  for (auto it = exports->rbegin(); it != exports->rend(); ++it) {
    const Json* obs = it->is_object() ? member(*it, "observation_sha256") : nullptr;
    const Json* revoked = it->is_object() ? member(*it, "revoked_at_ms") : nullptr;
    if (obs && obs->is_string() && obs->get_ref<const std::string&>() == observation && (!revoked || revoked->is_null()))
      return &*it;
  }
  return nullptr;
}

}  // namespace

std::optional<Json> active_export_for_observation(const Json& registry, const std::string& observation) {
  const Json* found = active_export(registry, observation);
  // Copies the record, so the result outlives the registry it came from.
  return found ? std::optional<Json>(*found) : std::nullopt;
}

Result<Json> prepare_contribution(AppHandle& app, BenchmarkTessaryState& state, const PrepareRequest& request) {
  const uint64_t t = now();
  // The registry is read, and rewritten if its pseudonym had to be renewed, before the runtime
  // lock is taken; the guard then holds that lock until return.
  TRY(Json registry, read_registry(app, t));
  TRY(auto guard, state.mutex.lock_or(kLockBroken));
  TRY(std::string destination, normalize_destination(request.destination));
  const Json* value = json_pointer_get(registry, "/pseudonym/value");
  if (!value || !value->is_string()) return err("Pseudonyme local Benchmark Tessary absent.");
  const Json* expires = json_pointer_get(registry, "/pseudonym/expires_at_ms");
  if (!is_unsigned_integer(expires)) return err("Expiration du pseudonyme local absente.");
  // The pseudonym value and its expiry go into the built document, so a registry without them
  // cannot prepare anything.
  TRY(BuiltContribution built, build_contribution(request, value->get<std::string>(), expires->get<uint64_t>(), t));
  const Json* digest = json_pointer_get(built.document, "/integrity/digest");
  if (!digest || !digest->is_string()) return err("Empreinte de contribution absente.");
  const std::string document_sha256 = digest->get<std::string>();
  // An active export of the same observation turns the call into a duplicate answer: the new
  // document is shown beside the existing record, and no preview is stored, so there is nothing to
  // approve.
  if (auto existing = active_export_for_observation(registry, built.observation_sha256)) {
    return Json{{"already_exported", true},
                {"contract_version", kContractVersion},
                {"contribution", std::move(built.document)},
                {"duplicate", true},
                {"existing", std::move(*existing)},
                {"privacy", {{"network_sent", false}}},
                {"schema", "veltrano.benchmark_tessary.prepare_result.v1"}};
  }
  const Json* id_value = member(built.document, "contribution_id");
  const std::string contribution_id = id_value && id_value->is_string() ? id_value->get<std::string>() : "";
  // plan_sha256 ties together the contribution id, the destination and the document digest;
  // approve_contribution only accepts the same hash back, so a preview cannot be approved for
  // another destination or document.
  const std::string plan_sha256 = canonical_sha256(
      Json{{"contribution_id", contribution_id}, {"destination", destination}, {"document_sha256", document_sha256}});
  TRY(std::string nonce, random_hex(16));
  // A fresh 16-byte nonce makes each request id distinct even for an identical plan; the id is
  // "bcr-" followed by the first 24 hex digits of the hash.
  const std::string request_id =
      "bcr-" + canonical_sha256(Json{{"nonce", nonce}, {"plan_sha256", plan_sha256}}).substr(0, 24);
  PreparedContribution p;
  p.request_id = request_id;
  p.contribution_id = contribution_id;
  p.document_sha256 = document_sha256;
  p.observation_sha256 = built.observation_sha256;
  p.plan_sha256 = plan_sha256;
  p.destination = destination;
  p.contribution = std::move(built.document);
  p.created_at_ms = t;
  p.expires_at_ms = t + 900'000;
  // The view is taken before p is moved into the map; the pruning that follows may also drop older
  // previews beyond the cap.
  Json view = contribution_view(p, t);
  state.runtime.prepared[request_id] = std::move(p);
  prune_runtime(state.runtime.prepared, t);
  return Json{{"already_exported", false},
              {"contract_version", kContractVersion},
              {"duplicate", false},
              {"privacy", {{"network_sent", false}}},
              {"request", std::move(view)},
              {"schema", "veltrano.benchmark_tessary.prepare_result.v1"}};
}

Result<Json> approve_contribution(BenchmarkTessaryState& state, const ApproveRequest& request) {
  TRY(auto guard, state.mutex.lock_or(kLockBroken));
  const uint64_t t = now();
  // Both acknowledgements and the exact request schema are required before any preview is looked
  // up.
  if (request.schema != "veltrano.benchmark_tessary.approve_request.v1" || !request.privacy_acknowledged ||
      !request.not_field_proof_acknowledged)
    return err("Consentement Benchmark Tessary incomplet.");
  auto it = state.runtime.prepared.find(trim(request.request_id));
  if (it == state.runtime.prepared.end()) return err("Apercu Benchmark Tessary introuvable.");
  PreparedContribution& p = it->second;
  // Expiry is inclusive, so t equal to expires_at_ms fails, and only an AwaitingHuman preview can
  // pass, so a second approval of the same request is refused.
  if (request.plan_sha256 != p.plan_sha256 || t >= p.expires_at_ms ||
      p.state != PreparedContribution::State::AwaitingHuman)
    return err("Apercu Benchmark Tessary expire, modifie ou deja utilise.");
  // The held document is validated again before its state changes; on failure it stays
  // AwaitingHuman.
  TRY(std::string digest, validate_contribution(p.contribution));
  (void)digest;
  p.state = PreparedContribution::State::Approved;
  p.approved_at_ms = t;
  // Once this window passes, prune_runtime removes the entry unless it has been marked Exported by
  // then.
  p.approval_expires_at_ms = t + 120'000;
  return contribution_view(p, t);
}

}  // namespace torvane::tessary
