// Pairing this installation with an account, and revoking its token.
#include "website_account/account_client.hpp"
#include "website_account/desktop_auth.hpp"
#include "lib/util.hpp"

namespace torvane {

// Only a device name is sent: the scan's name, or kDefaultDeviceName when there is no scan or its
// name is blank. Nothing is stored locally here; claim_pairing is the step that writes a
// credential.
Result<Json> start_pairing(const WebsiteEndpoint& site, const std::optional<MachineScan>& scan) {
  Json body = Json::object();
  body["device_name"] = pairing_device_name(scan);
  WebsiteCall call{.method = "POST", .path = "/api/desktop/pair/start", .json_body = write_json(body)};
  return response_json(website_send(site, call), "Impossible de demarrer le pairing");
}

Result<Json> claim_pairing(const std::filesystem::path& data_dir, const WebsiteEndpoint& site,
                           const PairClaimRequest& request) {
  Json body = Json::object();
  body["code"] = request.code;
  body["poll_token"] = request.poll_token;
  WebsiteCall call{.method = "POST", .path = "/api/desktop/pair/claim", .json_body = write_json(body)};
  // A send failure, an unreadable body or a non-success status returns here, before any file is
  // touched.
  TRY(Json answer, response_json(website_send(site, call), "Impossible de verifier le pairing"));

  const Json* token = answer.is_object() ? jsonread::member(answer, "desktop_token") : nullptr;
  if (!token || !token->is_string()) return answer;  // typically {"status":"pending"}

  auto text_member = [&answer](std::string_view key) -> std::optional<std::string> {
    const Json* m = jsonread::member(answer, key);
    if (m && m->is_string()) return m->get<std::string>();
    return std::nullopt;
  };
  // saved_at_ms is the local clock at claim time. account_url and account_email are kept only when
  // the answer holds them as strings, and are otherwise absent, which the file writes as null.
  DesktopAuth auth{token->get<std::string>(), text_member("account_url"), text_member("account_email"), now_ms()};
  // A token that could not travel in a header line is never stored.
  if (!is_header_safe_value(auth.desktop_token))
    return err("Token desktop recu invalide: caracteres de controle, espaces ou caracteres non ASCII refuses.");
  // A failed write is returned as the error, so the caller never gets a success answer for a
  // credential that was not saved.
  TRY_VOID(write_desktop_auth(data_dir, auth));
  return answer;
}

Result<Json> revoke_desktop_auth(const std::filesystem::path& data_dir, const WebsiteEndpoint& site) {
  // Without a stored credential the call ends with kTokenAbsentForRevoke before any request is
  // sent.
  TRY(std::string token, require_desktop_token(data_dir, kTokenAbsentForRevoke));
  WebsiteCall call{.method = "POST", .path = "/api/desktop/token/revoke", .bearer = token};
  // The credential is forgotten only once the website has accepted.
  TRY(Json answer, response_json(website_send(site, call), "Impossible de revoquer le token desktop"));
  // If removing the file fails after the website accepted, an error is still returned even though
  // the token is already revoked remotely.
  TRY_VOID(clear_desktop_auth(data_dir));
  return answer;
}

}  // namespace torvane
