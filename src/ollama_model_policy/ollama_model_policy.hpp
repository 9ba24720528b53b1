#pragma once
// Whether the application runs a model locally at all, and with which local
// profile, decided afresh from the runtime's metadata ("/api/show") on every
// call. The profile edits the chat payload and explains itself in a note.
#include <string>
#include <string_view>
#include <variant>

#include "lib/http.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace torvane::ollama_model_policy {

inline constexpr const char* kLocalOnlyError =
    "OLLAMA_LOCAL_ONLY : ce parcours n'envoie pas de requete aux modeles cloud.";
inline constexpr const char* kCapabilityError =
    "OLLAMA_MODEL_CAPABILITY : generation locale non confirmee. Verifiez le modele et la version d'Ollama.";
// The metadata client could not be made (nothing was sent).
inline constexpr const char* kShowClientError = "OLLAMA_SHOW_CLIENT";
inline constexpr const char* kShowUnavailableError =
    "OLLAMA_SHOW_UNAVAILABLE : verifiez Ollama et le modele installe. Aucune relance CLI.";
inline constexpr const char* kResponseLimitError = "OLLAMA_RESPONSE_LIMIT : reponse trop volumineuse.";
inline constexpr const char* kResponseReadError = "OLLAMA_RESPONSE_READ";
inline constexpr const char* kResponseJsonError = "OLLAMA_RESPONSE_JSON : reponse invalide.";

// Largest "/api/show" or "/api/chat" answer read into memory.
inline constexpr size_t kAnswerBodyLimit = 262144;

struct Profile {
  // The gpt-oss family: reasoning cannot be switched off, it stays at "low"
  // and needs room for its reasoning tokens.
  bool low_reasoning = false;

  // Refuses cloud models and models whose metadata does not confirm local
  // text generation.
  static Result<Profile> from_metadata(std::string_view model, const Json& metadata);
  // Sets "think" and, for low reasoning, raises "num_predict" to at least 512.
  void apply(Json& payload) const;
  // The French note describing the payload as sent.
  std::string note(const Json& payload) const;
};

// "OLLAMA_HTTP_{status} : ..." for a refused request.
std::string http_status_error(long status);

// One exchange with the runtime read as one JSON value: a refused status, an
// answer over kAnswerBodyLimit, a body cut short, or a body that is not one
// JSON document each give their text; no answer at all gives
// `unavailable_text`. The request must have been sent with
// max_body_bytes = kAnswerBodyLimit.
Result<Json> read_json(const std::variant<HttpResponse, HttpError>& exchange, std::string_view unavailable_text);

// The metadata step: POST {"model": model, "verbose": false} to
// "{base_url}/api/show" (2 s to connect, 6 s in all), then the profile.
Result<Profile> resolve(std::string_view base_url, std::string_view model);

}  // namespace torvane::ollama_model_policy
