// The benchmark's loopback client and its bounded reads.
#include "image_benchmark/image_benchmark.hpp"
#include "lib/http.hpp"

namespace torvane::image_benchmark {

// The fixed loopback profile is handed out only after http_prepare reports no failure.
Result<comfyui_loopback::ClientProfile> local_client() {
  // The profile is only time limits; what can fail is making a client at all.
  if (http_prepare()) return err(kLocalClientUnavailable);
  return kLocalClient;
}

// Turns the loopback answer's body state into text. A TooLarge failure gets the size refusal, any
// other failure value gets the interrupted-read text, and otherwise the body comes back as read.
Result<std::string> read_bounded_body(const comfyui_loopback::Answer& answer) {
  if (answer.body_failure == comfyui_loopback::BodyFailure::TooLarge)
    return err("Réponse ComfyUI refusée : taille excessive.");
  if (answer.body_failure) return err("Lecture de la réponse ComfyUI interrompue.");
  return answer.body;
}

Result<Json> get_json(const comfyui_loopback::ClientProfile& client, uint16_t port, std::string_view path,
                      size_t cap) {
  // The GET carries no body, and cap travels with the request as its bound.
  auto outcome = comfyui_loopback::send(client, port, {"GET", std::string(path), std::nullopt, cap});
  // When no answer arrives at all, the reason is split three ways: timeout, no client, and
  // anything else as an unreachable runtime.
  if (const auto* none = std::get_if<comfyui_loopback::NoAnswer>(&outcome)) {
    if (*none == comfyui_loopback::NoAnswer::Timeout) return err("Le runtime ComfyUI n'a pas répondu à temps.");
    if (*none == comfyui_loopback::NoAnswer::ClientUnavailable) return err(kLocalClientUnavailable);
    return err("Le runtime ComfyUI local ne répond pas.");
  }
  const auto& answer = std::get<comfyui_loopback::Answer>(outcome);
  // Redirects are tested before the general 2xx range so they get their own text. For example, 302
  // gives the redirect refusal and 404 gives the bounded-read refusal.
  if (answer.status >= 300 && answer.status <= 399) return err("Redirection ComfyUI refusée.");
  if (answer.status < 200 || answer.status > 299) return err("ComfyUI a refusé une lecture locale bornée.");
  TRY(const std::string body, read_bounded_body(answer));
  auto parsed = parse_json(body);
  // Any parse failure gives one fixed text; the parser's own message is not passed on.
  if (!parsed.ok()) return err("Réponse JSON ComfyUI invalide.");
  return std::move(parsed).value();
}

}  // namespace torvane::image_benchmark
