#include <algorithm>
#include <chrono>
#include <variant>

#include "board_observer/board_observer.hpp"
#include "lib/heap_room.hpp"
#include "lib/http.hpp"
#include "lib/registry.hpp"
#include "lib/util.hpp"

namespace torvane::board_observer {

namespace {

constexpr const char* kUserAgent = "Veltrano-Local-Torvane/0.1.2 BoardObserver/1";
constexpr const char* kConnectFailed = "Connexion au board Planka impossible.";
constexpr const char* kTooLarge = "Board Planka trop volumineux pour l'observation locale.";

// A header value cannot carry a control character other than the tab, nor DEL.
bool header_safe(const std::string& value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

std::string status_text(long status) {
  const char* phrase = http_reason_phrase(status);
  return std::to_string(status) + " " + (phrase ? phrase : "<unknown status code>");
}

// The sentence for a status outside 2xx, in the order 3xx, 401/403, 404, other.
Error status_error(long status) {
  if (status >= 300 && status <= 399) return err("Redirection Planka refusee pour proteger la cle API.");
  if (status == 401 || status == 403) return err("Acces Planka refuse: verifier la cle API et les droits du board.");
  if (status == 404) return err("Board Planka introuvable.");
  return err("Planka a refuse la lecture du board (" + status_text(status) + ").");
}

}  // namespace

std::string response_digest(std::string_view body) { return sha256_hex(body); }

uint64_t effective_timeout_seconds(std::optional<uint64_t> requested) {
  if (!requested) return 12;
  return std::clamp<uint64_t>(*requested, 3, 30);
}

Result<Json> observe_planka_board(const ObservePlankaBoardRequest& request, const std::optional<std::string>& ca_file) {
  if (request.schema != kBoardObserverRequestSchema || request.adapter != "planka")
    return err("Contrat Board Observer invalide.");
  TRY(std::string key, validate_api_key(request.api_key));
  TRY(std::string board_id, validate_board_id(request.board_id));
  TRY(BoardAddress address, build_board_url(request.instance_url, board_id));

  // The client is made before the request is put together: a key that no
  // header can carry is a failed connection, after it.
  if (http_prepare()) return err("Initialisation du Board Observer impossible.");
  HttpRequest http;
  http.method = "GET";
  http.url = address.board_url;
  const auto timeout = std::chrono::seconds(effective_timeout_seconds(request.timeout_seconds));
  http.connect_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(timeout);
  http.total_timeout = http.connect_timeout;
  http.max_body_bytes = kMaxBoardReplyBytes;
  http.ca_file = ca_file;
  // The key must reach the board and nothing else: a loopback board is
  // never reached through a proxy (libcurl would hand it one in clear); a
  // remote https board keeps the machine's proxy, the key staying in TLS.
  http.use_environment_proxy = !address.loopback;
  http.headers = {{"X-Api-Key", key}, {"User-Agent", kUserAgent}};
  if (!header_safe(key)) return err(kConnectFailed);

  auto sent = http_send(http);
  if (const auto* failure = std::get_if<HttpError>(&sent)) {
    // Nothing answered: the request could not be made or no header came.
    if (failure->status == 0) return err(kConnectFailed);
    if (!is_http_success(failure->status)) return status_error(failure->status);
    if (failure->kind == HttpFailure::TooLarge) return err(kTooLarge);
    return err("Reponse Planka illisible.");
  }
  HttpResponse& response = std::get<HttpResponse>(sent);
  if (!is_http_success(response.status)) return status_error(response.status);

  const std::string digest = response_digest(response.body);
  // The parsed reply and the snapshot made of it are some millions of small
  // objects, about this many bytes in all.
  HeapRoom room(kBoardWorkBytesPerReplyByte * response.body.size());
  auto parsed = parse_json_filtered(response.body, planka_reply_filter());
  // The raw reply (up to 8 MiB) is not needed past this point: it goes
  // before the snapshot is built beside the parsed reply.
  std::string().swap(response.body);
  if (!parsed.ok()) return err("Reponse Planka invalide: JSON attendu.");
  TRY(Json snapshot, normalize_planka_board(parsed.value(), board_id, address.instance_base, digest));

  Json summary = Json::object();
  summary["schema"] = "veltrano.board_observer_result.v1";
  summary["contract_version"] = "2026-07-12";
  summary["adapter"] = "planka";
  summary["adapter_profile"] = "planka-openapi-2.0.1";
  summary["read_only"] = true;
  summary["credential_persisted"] = false;
  summary["raw_payload_returned"] = false;
  summary["snapshot"] = std::move(snapshot);
  return summary;
}

}  // namespace torvane::board_observer

namespace torvane {

void register_board_observer_commands(Registry& r) {
  r.add(
      Mode::Async, "observe_planka_board", {},
      [](AppHandle&, board_observer::ObservePlankaBoardRequest request) -> Result<Json> {
        return board_observer::observe_planka_board(request);
      },
      Arg<board_observer::ObservePlankaBoardRequest>{"request"});
}

}  // namespace torvane
