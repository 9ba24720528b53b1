/*
 * Decides from the runtime's "/api/show" metadata whether a model may run locally and with which
 * profile, then adjusts and describes chat payloads. resolve builds and sends the metadata
 * request, and read_json turns the exchange into one JSON value or an error text.
 * Profile::from_metadata then checks the metadata in a fixed order: remote markers, cloud name,
 * gguf format, completion capability, and finally the family. The resulting Profile carries only
 * low_reasoning, which apply and note read; note reports the payload it is given, so passing it
 * after apply shows the raised num_predict.
 */
#include "ollama_model_policy/ollama_model_policy.hpp"

#include <algorithm>
#include <chrono>
#include <initializer_list>

#include "lib/text.hpp"

namespace torvane::ollama_model_policy {

namespace {

// A remote host or model named by the metadata: anything present other than
// null and the empty text.
bool names_remote(const Json& metadata, std::string_view key) {
  const Json* v = jsonread::member(metadata, key);
  // An absent key or null names nothing.
  if (!v || v->is_null()) return false;
  // A present false, 0 or empty array still counts as naming a remote; only null and the empty
  // string do not.
  return !(v->is_string() && v->get_ref<const std::string&>().empty());
}

// Nested member lookup that never throws: nullptr as soon as a step is not
// an object or lacks the key.
const Json* at_path(const Json& doc, std::initializer_list<std::string_view> keys) {
  // An empty key list returns the document itself.
  const Json* v = &doc;
  for (std::string_view key : keys) {
    v = jsonread::member(*v, key);
    if (!v) return nullptr;
  }
  return v;
}

// Accepts an unsigned or a non-negative signed integer; a negative number, a float such as 512.0,
// a string or a missing value all give nothing.
std::optional<uint64_t> non_negative_integer(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  if (v->is_number_integer() && v->get<int64_t>() >= 0) return static_cast<uint64_t>(v->get<int64_t>());
  return std::nullopt;
}

}  // namespace

Result<Profile> Profile::from_metadata(std::string_view model, const Json& metadata) {
  // The remote checks run first, so a cloud model gets kLocalOnlyError even when its metadata
  // would also fail the capability checks.
  if (names_remote(metadata, "remote_host") || names_remote(metadata, "remote_model")) return err(kLocalOnlyError);
  // Case-insensitive suffix with no separator needed: "x-CLOUD" and "mycloud" are both refused.
  if (ends_with(ascii_lower(model), "cloud")) return err(kLocalOnlyError);

  const Json* format = at_path(metadata, {"details", "format"});
  // Only the exact lowercase string "gguf" passes; a missing details object, another type or
  // "GGUF" gives kCapabilityError.
  if (!format || !format->is_string() || format->get_ref<const std::string&>() != "gguf") return err(kCapabilityError);

  const Json* capabilities = jsonread::member(metadata, "capabilities");
  const bool completion =
      capabilities && capabilities->is_array() &&
      std::any_of(capabilities->begin(), capabilities->end(),
                  [](const Json& c) { return c.is_string() && c.get_ref<const std::string&>() == "completion"; });
  // capabilities must be an array holding the string "completion"; a missing or empty array
  // refuses the model.
  if (!completion) return err(kCapabilityError);

  std::optional<std::string> family;
  // general.architecture wins over details.family; a non-string architecture falls back to the
  // family.
  if (const Json* arch = at_path(metadata, {"model_info", "general.architecture"}); arch && arch->is_string())
    family = arch->get<std::string>();
  else if (const Json* fam = at_path(metadata, {"details", "family"}); fam && fam->is_string())
    family = fam->get<std::string>();

  Profile profile;
  // Exact, case-sensitive match on the two spellings; no family leaves low_reasoning false.
  profile.low_reasoning = family && (*family == "gpt-oss" || *family == "gptoss");
  return profile;
}

void Profile::apply(Json& payload) const {
  // A payload that is not an object is left untouched.
  if (!payload.is_object()) return;
  // think is always written, replacing any value the caller set: "low" for gpt-oss, false
  // otherwise.
  if (low_reasoning)
    payload["think"] = "low";
  else
    payload["think"] = false;
  if (!low_reasoning) return;
  const Json* predict = at_path(payload, {"options", "num_predict"});
  // Only an existing non-negative integer cap is raised: 192 becomes 512 and 1024 stays. An absent
  // cap is not added, so the runtime keeps its own limit.
  if (auto cap = non_negative_integer(predict)) payload["options"]["num_predict"] = std::max<uint64_t>(*cap, 512);
}

std::string Profile::note(const Json& payload) const {
  // A missing or non-integer num_ctx shows as 0; num_predict shows as its JSON text whatever its
  // type, or "runtime" when absent.
  const uint64_t ctx = non_negative_integer(at_path(payload, {"options", "num_ctx"})).value_or(0);
  const Json* predict = at_path(payload, {"options", "num_predict"});
  return std::string("Profil local v1 ; raisonnement demande : ") +
         (low_reasoning ? "low (non desactivable)" : "desactive") + " ; contexte demande : " + std::to_string(ctx) +
         " ; sortie maximale : " + (predict ? write_json(*predict) : std::string("runtime")) +
         " tokens. Le debit inclut les tokens de raisonnement comptes par Ollama.";
}

std::string http_status_error(long status) {
  return "OLLAMA_HTTP_" + std::to_string(status) +
         " : requete refusee ; verifiez le modele installe et le runtime. Aucune relance automatique.";
}

Result<Json> read_json(const std::variant<HttpResponse, HttpError>& exchange, std::string_view unavailable_text) {
  if (const auto* failure = std::get_if<HttpError>(&exchange)) {
    // Without a status line nothing answered; after it, the answer broke off.
    if (failure->status == 0) return err(std::string(unavailable_text));
    // A status outside 2xx seen before the break is reported as a refusal, ahead of the size
    // check.
    if (failure->status < 200 || failure->status > 299) return err(http_status_error(failure->status));
    // Within a 2xx answer, a body stopped at the size limit is reported as such; any other break
    // is a read error.
    if (failure->kind == HttpFailure::TooLarge) return err(kResponseLimitError);
    return err(kResponseReadError);
  }
  const auto& response = std::get<HttpResponse>(exchange);
  if (response.status < 200 || response.status > 299) return err(http_status_error(response.status));
  // The size check repeats for complete answers, so the limit holds even when the exchange itself
  // did not enforce it.
  if (response.body.size() > kAnswerBodyLimit) return err(kResponseLimitError);
  auto parsed = parse_json(response.body);
  if (!parsed.ok()) return err(kResponseJsonError);
  return std::move(parsed).value();
}

Result<Profile> resolve(std::string_view base_url, std::string_view model) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::string(base_url) + "/api/show";
  request.headers = {{"Content-Type", "application/json"}};
  Json body = Json::object();
  body["model"] = std::string(model);
  body["verbose"] = false;
  request.body = canonical_json(body);
  request.connect_timeout = std::chrono::seconds(2);
  request.total_timeout = std::chrono::seconds(6);
  request.max_body_bytes = kAnswerBodyLimit;
  auto exchange = http_send(request);
  // Checked before read_json so that a request that was never sent gets kShowClientError instead
  // of a status-based message.
  if (const auto* failure = std::get_if<HttpError>(&exchange); failure && failure->kind == HttpFailure::Preparation)
    return err(kShowClientError);
  TRY(Json metadata, read_json(exchange, kShowUnavailableError));
  // The model name goes on as the caller spelled it, so the cloud-suffix check sees that spelling.
  return Profile::from_metadata(model, metadata);
}

}  // namespace torvane::ollama_model_policy
