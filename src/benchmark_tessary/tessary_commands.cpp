// The status, pseudonym rotation and (disabled) submission commands of the
// contribution feature, and the registration of every command.
#include <algorithm>
#include <vector>

#include "benchmark_tessary/benchmark_tessary.hpp"
#include "benchmark_tessary/tessary_internal.hpp"
#include "lib/json_records.hpp"

namespace torvane {

namespace {

// Requests read in declared order with the JSON reader's own messages: every
// listed member is required with its type, other members are ignored.
struct RotateRequest {
  std::string schema;
  bool confirmed_in_native_ui = false;
};
struct SubmitRequest {
  std::string schema, machine_id, contribution_id, document_sha256;
  bool confirmed_in_native_ui = false, privacy_reviewed = false, not_field_proof_acknowledged = false;
};

}  // namespace

// Each specialization gives the reader a name for its messages through what, which differs from
// the C++ type name. It also maps each JSON member name to the field of the same name.
template <>
struct JsonRecord<RotateRequest> {
  static constexpr std::string_view what = "struct RotatePseudonymRequest";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared};
  static constexpr std::array members = {
      jsonread::member<&RotateRequest::schema>("schema"),
      jsonread::member<&RotateRequest::confirmed_in_native_ui>("confirmed_in_native_ui"),
  };
};
template <>
struct JsonRecord<SubmitRequest> {
  static constexpr std::string_view what = "struct SubmitContributionNetworkRequest";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared};
  static constexpr std::array members = {
      jsonread::member<&SubmitRequest::schema>("schema"),
      jsonread::member<&SubmitRequest::machine_id>("machine_id"),
      jsonread::member<&SubmitRequest::contribution_id>("contribution_id"),
      jsonread::member<&SubmitRequest::document_sha256>("document_sha256"),
      jsonread::member<&SubmitRequest::confirmed_in_native_ui>("confirmed_in_native_ui"),
      jsonread::member<&SubmitRequest::privacy_reviewed>("privacy_reviewed"),
      jsonread::member<&SubmitRequest::not_field_proof_acknowledged>("not_field_proof_acknowledged"),
  };
};
template <>
struct JsonRecord<tessary::PrepareRequest> {
  static constexpr std::string_view what = "struct PrepareContributionRequest";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared};
  static constexpr std::array members = {
      jsonread::member<&tessary::PrepareRequest::schema>("schema"),
      jsonread::member<&tessary::PrepareRequest::scan>("scan"),
      jsonread::member<&tessary::PrepareRequest::runtime>("runtime"),
      jsonread::member<&tessary::PrepareRequest::benchmark>("benchmark"),
      jsonread::member<&tessary::PrepareRequest::destination>("destination"),
  };
};
template <>
struct JsonRecord<tessary::ExportRequest> {
  static constexpr std::string_view what = "struct ExportContributionRequest";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared};
  static constexpr std::array members = {
      jsonread::member<&tessary::ExportRequest::schema>("schema"),
      jsonread::member<&tessary::ExportRequest::request_id>("request_id"),
      jsonread::member<&tessary::ExportRequest::plan_sha256>("plan_sha256"),
  };
};
template <>
struct JsonRecord<tessary::RevokeRequest> {
  static constexpr std::string_view what = "struct RevokeContributionRequest";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared};
  static constexpr std::array members = {
      jsonread::member<&tessary::RevokeRequest::schema>("schema"),
      jsonread::member<&tessary::RevokeRequest::contribution_id>("contribution_id"),
      jsonread::member<&tessary::RevokeRequest::document_sha256>("document_sha256"),
      jsonread::member<&tessary::RevokeRequest::confirmed_in_native_ui>("confirmed_in_native_ui"),
  };
};
template <>
struct JsonRecord<tessary::NetworkRevokeRequest> {
  static constexpr std::string_view what = "struct RevokeContributionNetworkRequest";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared};
  static constexpr std::array members = {
      jsonread::member<&tessary::NetworkRevokeRequest::schema>("schema"),
      jsonread::member<&tessary::NetworkRevokeRequest::contribution_id>("contribution_id"),
      jsonread::member<&tessary::NetworkRevokeRequest::document_sha256>("document_sha256"),
      jsonread::member<&tessary::NetworkRevokeRequest::confirmed_in_native_ui>("confirmed_in_native_ui"),
  };
};
template <>
struct JsonRecord<tessary::ApproveRequest> {
  static constexpr std::string_view what = "struct ApproveContributionRequest";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared};
  static constexpr std::array members = {
      jsonread::member<&tessary::ApproveRequest::schema>("schema"),
      jsonread::member<&tessary::ApproveRequest::request_id>("request_id"),
      jsonread::member<&tessary::ApproveRequest::plan_sha256>("plan_sha256"),
      jsonread::member<&tessary::ApproveRequest::privacy_acknowledged>("privacy_acknowledged"),
      jsonread::member<&tessary::ApproveRequest::not_field_proof_acknowledged>("not_field_proof_acknowledged"),
  };
};

namespace tessary {

namespace {

// Copies obj[key] when obj is an object that holds key. A non-object or a missing key yields JSON
// null, so views keep the same set of keys whatever the stored record lacks.
Json copy_or_null(const Json& obj, const char* key) {
  const Json* v = obj.is_object() ? member(obj, key) : nullptr;
  return v ? *v : Json(nullptr);
}

// An absent optional becomes JSON null rather than being left out, so every view carries the same
// keys.
Json opt_json(const std::optional<uint64_t>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

// State precedence, traced: Exported wins even after expiry. Otherwise, reaching expires_at_ms
// gives expired. An Approved preview stays approved only strictly before its approval deadline:
// with the deadline at 5000, now 4999 gives approved and now 5000 gives expired. Anything else is
// awaiting_human. The string is computed for now_ms and never written back.
Json contribution_view(const PreparedContribution& p, uint64_t now_ms) {
  using S = PreparedContribution::State;
  std::string state;
  if (p.state == S::Exported) state = "exported";
  else if (now_ms >= p.expires_at_ms) state = "expired";
  else if (p.state == S::Approved)
    state = p.approval_expires_at_ms && now_ms < *p.approval_expires_at_ms ? "approved" : "expired";
  else state = "awaiting_human";
  return Json{{"approval_expires_at_ms", opt_json(p.approval_expires_at_ms)},
              {"approved_at_ms", opt_json(p.approved_at_ms)},
              {"contribution", p.contribution},
              {"contribution_id", p.contribution_id},
              {"created_at_ms", p.created_at_ms},
              {"destination", p.destination},
              {"document_sha256", p.document_sha256},
              {"expires_at_ms", p.expires_at_ms},
              {"observation_sha256", p.observation_sha256},
              {"plan_sha256", p.plan_sha256},
              {"request_id", p.request_id},
              {"state", state}};
}

namespace {

// Builds the public view of one registry export. The listed local keys are copied or nulled, and a
// server block is derived from the server_* members. The verified, proof and leaderboard flags are
// fixed at false.
Json export_view(const Json& record) {
  Json view = Json::object();
  for (const char* key : {"contribution", "contribution_id", "destination", "document_sha256", "exported_at_ms",
                          "file_deleted", "filename", "observation_sha256", "revoked_at_ms"})
    view[key] = copy_or_null(record, key);
  const bool revoked = present(record, "server_revoked_at_ms");
  const bool submitted = present(record, "server_submitted_at_ms");
  const Json* declared = json_pointer_get(record, "/server_submission_receipt/server_digest_declaration/digest");
  // Revocation outranks submission, so a record with both timestamps reads revoked. Either
  // timestamp marks the record as received by the network.
  view["server"] = Json{{"community_verified", false},
                        {"field_test_proof", false},
                        {"leaderboard_eligible", false},
                        {"network_received", revoked || submitted},
                        {"receipt_declared_digest", declared ? *declared : Json(nullptr)},
                        {"revoked_at_ms", copy_or_null(record, "server_revoked_at_ms")},
                        {"state", revoked ? "revoked" : submitted ? "accepted" : "not_submitted"},
                        {"submitted_at_ms", copy_or_null(record, "server_submitted_at_ms")}};
  return view;
}

}  // namespace

// Reads the registry before taking the runtime lock. Under the lock, it prunes and lists the
// prepared previews with the same timestamp t, so the pruning and each view's state agree.
Result<Json> get_status(AppHandle& app, BenchmarkTessaryState& state) {
  const uint64_t t = now();
  TRY(Json registry, read_registry(app, t));
  TRY(auto guard, state.mutex.lock_or(kLockBroken));
  prune_runtime(state.runtime.prepared, t);
  std::vector<Json> views;
  for (const auto& [id, p] : state.runtime.prepared) views.push_back(contribution_view(p, t));
  // An ascending stable sort followed by a reverse gives newest first. Previews with equal
  // created_at_ms end in the reverse of the map's iteration order, and a missing or non-integer
  // time sorts as 0, which puts it last.
  std::stable_sort(views.begin(), views.end(), [](const Json& a, const Json& b) {
    auto at = [](const Json& v) {
      const Json* c = member(v, "created_at_ms");
      return is_unsigned_integer(c) ? c->get<uint64_t>() : uint64_t{0};
    };
    return at(a) < at(b);
  });
  std::reverse(views.begin(), views.end());
  // Read under the same lock as the previews, so both describe one moment.
  const bool in_progress = !state.runtime.in_flight.empty();

  const Json& exports = registry["exports"];
  bool network_sent = false;
  // Becomes true as soon as one export record, revoked or not, has a submission receipt for which
  // present() holds.
  for (const auto& record : exports) network_sent = network_sent || present(record, "server_submission_receipt");
  Json listed = Json::array();
  const size_t count = exports.size();
  // Exports are appended in order, so walking from the end lists the newest first and caps the
  // list at 20. With 25 records the indices taken are 24 down to 5; with 3 records all three are
  // taken.
  for (size_t i = 0; i < std::min<size_t>(20, count); ++i) listed.push_back(export_view(exports[count - 1 - i]));

  Json prepared = Json::array();
  for (auto& v : views) prepared.push_back(std::move(v));
  // The capability flags are constants rather than values read from state, so the status always
  // reports local export only, with no upload and no leaderboard.
  return Json{{"community_verified", false},
              {"contract_version", kContractVersion},
              {"field_test_proof", false},
              {"leaderboard_available", false},
              {"mode", "local_export_only"},
              {"network_operation_in_progress", in_progress},
              {"network_sent", network_sent},
              {"prepared", std::move(prepared)},
              {"registry", Json{{"exports", std::move(listed)}, {"pseudonym", copy_or_null(registry, "pseudonym")}}},
              {"schema", kStatusSchema},
              {"upload_available", false}};
}

// Replaces the pseudonym in the registry on disk. The schema and native confirmation are checked
// before any lock or file access, and a mismatch changes nothing.
Result<Json> rotate_pseudonym(AppHandle& app, BenchmarkTessaryState& state, const std::string& schema,
                              bool confirmed) {
  if (schema != kRotateRequestSchema || !confirmed)
    return err("Confirmation native requise pour changer le pseudonyme.");
  const uint64_t t = now();
  TRY(auto guard, state.mutex.lock_or(kLockBroken));
  // Previews made under the old pseudonym go first, even if the registry
  // cannot be rewritten: none may be approved under the new one.
  state.runtime.prepared.clear();
  // The registry is read and rewritten whole under the runtime lock, and only its pseudonym member
  // changes. Contribution documents already stored in exports are left as they were.
  TRY(auto dir, registry_directory(app));
  const auto path = dir / "registry-v1.json";
  TRY(RegistryRead read, read_registry_path(path, t));
  // A failure here or in the write below returns early and leaves the old pseudonym on disk.
  TRY(Json fresh, pseudonym(t));
  read.document["pseudonym"] = std::move(fresh);
  TRY_VOID(write_registry_path(path, read.document));
  // The pseudonym is read back from the document, because fresh was moved from.
  return Json{{"contract_version", kContractVersion},
              {"existing_exports_unchanged", true},
              {"network_sent", false},
              {"pending_previews_revoked", true},
              {"pseudonym", read.document["pseudonym"]},
              {"schema", kRotateResultSchema}};
}

}  // namespace tessary

// Registers every command, with compiled_website() as the endpoint source for token revocation.
void register_benchmark_tessary_commands(Registry& r) {
  add_benchmark_tessary_commands(r, [] { return compiled_website(); });
}

// Takes the endpoint as a factory so a caller can supply another site. Receipt contracts are
// registered with the evidence ledger before any command can produce a receipt.
void add_benchmark_tessary_commands(Registry& r, std::function<WebsiteEndpoint()> site) {
  tessary::register_receipt_contracts();
  r.add(
      Mode::Sync, "prepare_benchmark_contribution", {Injected::App, Injected::BenchmarkTessaryState},
      [](AppHandle& app, tessary::PrepareRequest request) -> Result<Json> {
        // Each handler takes the shared tessary state from app.states() at call time, so all
        // commands work on the same previews and the same lock.
        return tessary::prepare_contribution(app, app.states().benchmark_tessary, request);
      },
      Arg<tessary::PrepareRequest>{"request"});

  r.add(
      Mode::Sync, "approve_benchmark_contribution", {Injected::BenchmarkTessaryState},
      [](AppHandle& app, tessary::ApproveRequest request) -> Result<Json> {
        return tessary::approve_contribution(app.states().benchmark_tessary, request);
      },
      Arg<tessary::ApproveRequest>{"request"});

  r.add(
      Mode::Sync, "export_benchmark_contribution", {Injected::App, Injected::BenchmarkTessaryState},
      [](AppHandle& app, tessary::ExportRequest request) -> Result<Json> {
        return tessary::export_contribution(app, app.states().benchmark_tessary, request);
      },
      Arg<tessary::ExportRequest>{"request"});

  r.add(
      Mode::Sync, "revoke_benchmark_contribution", {Injected::App, Injected::BenchmarkTessaryState},
      [](AppHandle& app, tessary::RevokeRequest request) -> Result<Json> {
        return tessary::revoke_contribution(app, app.states().benchmark_tessary, request);
      },
      Arg<tessary::RevokeRequest>{"request"});

  r.add(
      Mode::Async, "submit_benchmark_contribution_with_token", {Injected::App, Injected::BenchmarkTessaryState},
      [](AppHandle&, SubmitRequest) -> Result<Json> {
        // Local-export-only build: nothing is read, written or sent.
        return err(tessary::kSharingDisabled);
      },
      Arg<SubmitRequest>{"request"});

  r.add(
      Mode::Async, "revoke_benchmark_contribution_with_token", {Injected::App, Injected::BenchmarkTessaryState},
      [site](AppHandle& app, tessary::NetworkRevokeRequest request) -> Result<Json> {
        // site() is called on every revocation, so the endpoint is resolved per request rather
        // than once at registration.
        return tessary::revoke_contribution_with_token(app, app.states().benchmark_tessary, request, site());
      },
      Arg<tessary::NetworkRevokeRequest>{"request"});

  r.add(
      Mode::Sync, "rotate_benchmark_tessary_pseudonym", {Injected::App, Injected::BenchmarkTessaryState},
      [](AppHandle& app, RotateRequest request) -> Result<Json> {
        // Only the schema and the confirmation flag are passed on; rotate_pseudonym checks both.
        return tessary::rotate_pseudonym(app, app.states().benchmark_tessary, request.schema,
                                         request.confirmed_in_native_ui);
      },
      Arg<RotateRequest>{"request"});

  // Takes no request. The status is rebuilt from the registry and runtime state on each call.
  r.add(
      Mode::Sync, "get_benchmark_tessary_status", {Injected::App, Injected::BenchmarkTessaryState},
      [](AppHandle& app) -> Result<Json> { return tessary::get_status(app, app.states().benchmark_tessary); });
}

}  // namespace torvane
