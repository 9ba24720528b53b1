// Withdrawing at the website a contribution the website holds: the request
// and the export record are checked and the id marked in flight under the
// runtime lock, the call is made without any lock, and the website's receipt
// is checked and recorded under the lock again. The mark always goes.
#include "benchmark_tessary/benchmark_tessary.hpp"
#include "benchmark_tessary/tessary_internal.hpp"
#include "lib/http.hpp"
#include "lib/text.hpp"
#include "website_account/desktop_auth.hpp"

namespace torvane::tessary {

namespace {

// Removes the id from the in-flight set when the holder of the lock leaves,
// whatever the way out. Declared after the lock's guard, so it runs first.
struct InFlightRelease {
  BenchmarkTessaryState& state;
  std::string id;
  ~InFlightRelease() { state.runtime.in_flight.erase(id); }
};

}  // namespace

// Refuses an origin whose scheme, compared in lower case, is not https. It then prepares the HTTP
// layer and shortens the timeouts: the total is capped at kNetworkTotalTimeout, and the connect
// time may not exceed that total.
Result<WebsiteEndpoint> benchmark_tessary_network_client(WebsiteEndpoint site) {
  // The desktop token travels only inside TLS.
  if (!starts_with(ascii_lower(site.origin), "https://"))
    return err("Client HTTPS Benchmark Tessary indisponible: origine non HTTPS.");
  if (auto failure = http_prepare()) return err("Client HTTPS Benchmark Tessary indisponible: " + failure->description);
  site.total_timeout = std::min(site.total_timeout, std::chrono::milliseconds(kNetworkTotalTimeout));
  // The connect time is capped after the total, so it compares against the already capped total.
  // When the cap is below both values, both end at the cap.
  site.connect_timeout = std::min(site.connect_timeout, site.total_timeout);
  return site;
}

// Clears the mark under the lock. The id is trimmed so it matches the trimmed id
// begin_server_revocation inserted. Erasing an id that is absent changes nothing.
Status abort_server_operation(BenchmarkTessaryState& state, std::string_view contribution_id) {
  TRY(auto guard, state.mutex.lock_or(kLockBroken));
  state.runtime.in_flight.erase(trim(contribution_id));
  return {};
}

// Checks the request and the export record, then marks the id in flight. The mark is inserted only
// on success, so a failure here leaves nothing to give back.
Status begin_server_revocation(AppHandle& app, BenchmarkTessaryState& state, const NetworkRevokeRequest& request) {
  if (request.schema != kNetworkRevokeRequestSchema || !request.confirmed_in_native_ui)
    return err("Confirmation de revocation reseau requise.");
  const std::string id = trim(request.contribution_id);
  const std::string digest = trim(request.document_sha256);
  TRY_VOID(validate_network_identity(id, digest));
  TRY(auto guard, state.mutex.lock_or(kLockBroken));
  // A second website call for the same id is refused while one runs. A local revocation of that id
  // is refused by the same mark.
  if (state.runtime.in_flight.count(id)) return err("Une operation reseau Benchmark Tessary est deja en cours.");
  TRY(Json registry, read_registry(app, now()));
  TRY(Json * record, export_record_mut(registry, id, digest));
  TRY_VOID(verify_export_record(*record));
  // Only a record with a submission receipt and no withdrawal receipt may start the call.
  if (!present(*record, "server_submission_receipt"))
    return err("Aucune soumission serveur active pour cette contribution.");
  if (present(*record, "server_revocation_receipt"))
    return err("Cette contribution possede deja un recu de revocation serveur.");
  // The mark is set while the lock is held. The lock is released on return, so the network call
  // runs without it. The mark must later be cleared by record_server_revocation or
  // abort_server_operation.
  state.runtime.in_flight.insert(id);
  return {};
}

Result<Json> record_server_revocation(AppHandle& app, BenchmarkTessaryState& state, const std::string& contribution_id,
                                      const std::string& document_sha256, Json receipt) {
  TRY_VOID(validate_network_identity(contribution_id, document_sha256));
  TRY(auto guard, state.mutex.lock_or(kLockBroken));
  // Declared after the guard, so the id is erased while the lock is still held. This happens on
  // every return, including success.
  InFlightRelease release{state, contribution_id};
  // Refuses a receipt for a withdrawal that begin_server_revocation did not start.
  if (!state.runtime.in_flight.count(contribution_id))
    return err("Revocation serveur non initiee par l'interface native.");
  TRY(Json registry, read_registry(app, now()));
  TRY(Json * record, export_record_mut(registry, contribution_id, document_sha256));
  const Json* observation = member(*record, "observation_sha256");
  if (!observation || !observation->is_string()) return err("Empreinte d'observation absente.");
  // Checks the receipt against the id, the stored observation digest and the document digest, and
  // returns the digest the receipt declares.
  TRY(std::string declared, validate_server_revocation_receipt(receipt, contribution_id,
                                                               observation->get_ref<const std::string&>(),
                                                               document_sha256));
  // A receipt already stored gives a duplicate success without any write when it equals the new
  // one; a different stored receipt is a conflict.
  if (present(*record, "server_revocation_receipt")) {
    // Equal as JSON values: the registry keeps members in byte order, the
    // website sends them in its own.
    if (canonical_json((*record)["server_revocation_receipt"]) == canonical_json(receipt))
      return Json{{"duplicate", true}, {"recorded", true}, {"server_receipt_digest", declared}};
    return err("Le recu de revocation serveur existant est en conflit.");
  }
  if (!present(*record, "server_submission_receipt")) return err("Recu de soumission serveur absent du registre.");
  (*record)["server_revoked_at_ms"] = receipt["revoked_at_ms"];
  (*record)["server_revocation_receipt"] = std::move(receipt);
  TRY(auto path, registry_path(app));
  TRY_VOID(write_registry_path(path, registry));
  return Json{{"duplicate", false}, {"recorded", true}, {"server_receipt_digest", declared}};
}

// The token is read before the mark is set, so a missing token leaves no mark behind. The steps
// then run in order: begin, website call, record.
Result<Json> revoke_contribution_with_token(AppHandle& app, BenchmarkTessaryState& state,
                                            const NetworkRevokeRequest& request, const WebsiteEndpoint& site) {
  const std::string id = trim(request.contribution_id);
  const std::string digest = trim(request.document_sha256);
  TRY(std::optional<DesktopAuth> auth, read_desktop_auth(app.app_data_dir()));
  if (!auth) return err("Token desktop absent. Connecte le compte Veltrano.");
  TRY_VOID(begin_server_revocation(app, state, request));

  // From here on every failure gives the in-flight mark back.
  auto fail = [&](std::string message) -> Error {
    (void)abort_server_operation(state, id);
    return err(std::move(message));
  };
  auto client = benchmark_tessary_network_client(site);
  if (!client.ok()) return fail(client.error());
  // The path is built from the trimmed id. Redirects are not followed.
  WebsiteCall call{.method = "POST",
                   .path = "/api/desktop/benchmark-tessary/" + id + "/revoke",
                   .bearer = auth->desktop_token,
                   .json_body = std::string(R"({"confirmed_in_native_ui":true})"),
                   .follow_redirects = false};
  auto answer = response_json(website_send(*client, call), "Revocation Benchmark Tessary impossible");
  if (!answer.ok()) return fail(answer.error());
  // Success needs a JSON object whose "revoked" is boolean true. Any other answer fails and gives
  // the mark back.
  const Json* revoked = answer->is_object() ? member(*answer, "revoked") : nullptr;
  if (!revoked || !revoked->is_boolean() || !revoked->get<bool>())
    return fail("Le serveur n'a pas confirme la revocation.");
  const Json* receipt = member(*answer, "receipt");
  if (!receipt) return fail("Recu de revocation serveur absent.");
  // On failure the release in record_server_revocation has already erased the id, and fail erases
  // it again, which changes nothing.
  auto outcome = record_server_revocation(app, state, id, digest, *receipt);
  if (!outcome.ok()) return fail(outcome.error());
  // "duplicate" is passed through as the website sent it, and is false when absent.
  const Json* duplicate = member(*answer, "duplicate");
  return Json{{"community_verified", false},
              {"contribution_id", id},
              {"document_sha256", digest},
              {"field_test_proof", false},
              {"leaderboard_eligible", false},
              {"local_registry", std::move(*outcome)},
              {"receipt", *receipt},
              {"revoked", true},
              {"schema", "veltrano.benchmark_tessary.network_revoke_result.v1"},
              {"server_duplicate", duplicate ? *duplicate : Json(false)}};
}

}  // namespace torvane::tessary
