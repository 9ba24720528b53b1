// Calls on the account's machines (share reports, deletion, the Lorekiln
// journal), the account's updates and feedback, and the two public
// documents that need no account.
#include "website_account/account_client.hpp"
#include "lib/text.hpp"

namespace torvane {

namespace {

// The three machine actions: refuse machine 0 before the credential is
// read, then send with the bearer token and read with the shared reader.
Result<Json> machine_call(const std::filesystem::path& data_dir, const WebsiteEndpoint& site, uint64_t machine_id,
                          const char* no_machine, std::string method, const std::string& suffix,
                          std::string_view send_failure) {
  // Machine 0 is refused before the credential file is read, so no token is loaded and no request
  // is sent; each action passes its own sentence.
  if (machine_id == 0) return err(no_machine);
  TRY(std::string token, require_desktop_token(data_dir, kTokenAbsent));
  // For machine 42 with suffix "/share/revoke" the path is
  // "/api/account/machines/42/share/revoke"; deletion passes an empty suffix, giving
  // "/api/account/machines/42".
  WebsiteCall call{.method = std::move(method),
                   .path = "/api/account/machines/" + std::to_string(machine_id) + suffix,
                   .bearer = std::move(token)};
  // response_json reads the exchange, and send_failure is the wording it uses when the call fails.
  return response_json(website_send(site, call), send_failure);
}

}  // namespace

Result<Json> create_share_report_with_token(const std::filesystem::path& data_dir, const WebsiteEndpoint& site,
                                            uint64_t machine_id) {
  // POST with "/share" asks the website to create the machine's share report.
  return machine_call(data_dir, site, machine_id, "Machine synchronisee requise avant partage.", "POST", "/share",
                      "Impossible de creer le rapport partageable");
}

Result<Json> revoke_machine_share_with_token(const std::filesystem::path& data_dir, const WebsiteEndpoint& site,
                                             uint64_t machine_id) {
  return machine_call(data_dir, site, machine_id, "Machine synchronisee requise avant revocation.", "POST",
                      "/share/revoke", "Impossible de revoquer le rapport partageable");
}

Result<Json> delete_machine_with_token(const std::filesystem::path& data_dir, const WebsiteEndpoint& site,
                                       uint64_t machine_id) {
  // Deletion uses the DELETE method on the machine's own path, with no suffix.
  return machine_call(data_dir, site, machine_id, "Machine synchronisee requise avant suppression.", "DELETE", "",
                      "Impossible de supprimer la machine");
}

Result<Json> fetch_desktop_updates_with_token(const std::filesystem::path& data_dir, const WebsiteEndpoint& site) {
  // Without a stored credential this fails with kTokenAbsent before any request is made.
  TRY(std::string token, require_desktop_token(data_dir, kTokenAbsent));
  WebsiteCall call{.method = "GET", .path = "/api/desktop/updates", .bearer = std::move(token)};
  return response_json(website_send(site, call), "Impossible de charger les updates Veltrano");
}

Result<Json> send_feedback_with_token(const std::filesystem::path& data_dir, const WebsiteEndpoint& site,
                                      const FeedbackRequest& request) {
  TRY(std::string token, require_desktop_token(data_dir, kTokenAbsent));
  WebsiteCall call{.method = "POST",
                   .path = "/api/desktop/feedback",
                   .bearer = std::move(token),
                   .json_body = write_json(feedback_body(request))};
  return response_json(website_send(site, call), "Impossible d'envoyer le feedback beta");
}

Result<std::string> fetch_desktop_lorekiln_with_token(const std::filesystem::path& data_dir,
                                                      const WebsiteEndpoint& site, uint64_t machine_id) {
  // This call does not use machine_call: the answer is Markdown, not JSON, and the path is under
  // /api/desktop rather than /api/account.
  if (machine_id == 0) return err("Machine synchronisee requise pour Lorekiln.");
  TRY(std::string token, require_desktop_token(data_dir, kTokenAbsent));
  WebsiteCall call{.method = "GET",
                   .path = "/api/desktop/machines/" + std::to_string(machine_id) + "/lorekiln.md",
                   .bearer = std::move(token)};
  const WebsiteExchange exchange = website_send(site, call);
  if (const auto* failed = std::get_if<WebsiteFailure>(&exchange)) {
    // A failure at the Send stage means no answer was obtained; any other stage means an answer
    // came but could not be read, and each gets its own prefix.
    const char* prefix =
        failed->stage == WebsiteFailureStage::Send ? "Impossible de charger Lorekiln: " : "Reponse Lorekiln illisible: ";
    return err(prefix + failed->reason);
  }
  const auto& response = std::get<HttpResponse>(exchange);
  // A journal with broken bytes is still shown, with replacement characters.
  std::string text = utf8_lossy(response.body);
  // Any status outside 200–299, such as 404, is refused with the status text and the website's own
  // text.
  if (response.status < 200 || response.status > 299)
    return err("Lorekiln refuse (" + http_status_text(response.status) + "): " + text);
  return text;
}

Result<Json> fetch_desktop_manifest(const WebsiteEndpoint& site) {
  // No bearer is set: the manifest is public and needs no credential.
  WebsiteCall call{.method = "GET", .path = "/api/desktop/manifest"};
  return response_json(website_send(site, call), "Impossible de charger le manifeste desktop");
}

Result<Json> fetch_content_signals(const WebsiteEndpoint& site) {
  // This is also a public document, fetched without a token or a data directory.
  WebsiteCall call{.method = "GET", .path = "/api/local-ai/content-signals"};
  return response_json(website_send(site, call), "Impossible de charger les signaux contenus");
}

}  // namespace torvane
