#include "image_runtime_probe/comfyui_loopback.hpp"

#include "lib/http.hpp"

namespace torvane::comfyui_loopback {

Outcome send(const ClientProfile& client, uint16_t port, const Exchange& exchange) {
  HttpRequest request;
  request.method = exchange.method;
  request.url = "http://127.0.0.1:" + std::to_string(port) + exchange.path;
  request.headers = {{"Accept", "application/json"}};
  if (exchange.json_body) {
    request.body = exchange.json_body;
    request.headers.emplace_back("Content-Type", "application/json");
  }
  request.connect_timeout = client.connect;
  request.total_timeout = client.total;
  request.max_body_bytes = exchange.cap;
  if (!exchange.read_body) {
    // Stop at the first body byte: the status is all that is wanted.
    request.keep_body = false;
    request.on_chunk = [](std::string_view) { return false; };
  }

  auto outcome = http_send(request);
  if (auto* response = std::get_if<HttpResponse>(&outcome)) {
    Answer a;
    a.status = response->status;
    a.content_type = response->header("content-type");
    a.body = std::move(response->body);
    return a;
  }
  const HttpError& e = std::get<HttpError>(outcome);
  // An answer has arrived only once its whole head has: a port that sends a
  // status line and then stalls has not answered (libcurl reports the
  // status as soon as the status line is in).
  if (!e.head_complete) {
    switch (e.kind) {
      case HttpFailure::Timeout: return NoAnswer::Timeout;
      case HttpFailure::Connect: return NoAnswer::Connect;
      case HttpFailure::Preparation: return NoAnswer::ClientUnavailable;
      default: return NoAnswer::Other;
    }
  }
  // The head had arrived: what failed is the body. The head's Content-Type
  // still counts.
  Answer a;
  a.status = e.status;
  for (const auto& [name, value] : e.headers)
    if (name == "content-type") {
      a.content_type = value;
      break;
    }
  if (exchange.read_body)
    a.body_failure = e.kind == HttpFailure::TooLarge ? BodyFailure::TooLarge : BodyFailure::Interrupted;
  return a;
}

}  // namespace torvane::comfyui_loopback
