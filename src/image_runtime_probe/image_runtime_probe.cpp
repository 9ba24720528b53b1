#include "image_runtime_probe/image_runtime_probe.hpp"

#include <algorithm>
#include <limits>

#include "lib/text.hpp"
#include "lib/util.hpp"

namespace torvane {

namespace image_runtime_probe {

namespace {

// These three texts are returned as errors by probe, not as result documents; the first two only
// when a 2xx head arrived but its body did not come through whole.
constexpr const char* kTooLarge = "Réponse ComfyUI refusée : taille supérieure à 128 Kio.";
constexpr const char* kBodyBroken = "Lecture de la réponse ComfyUI interrompue.";
constexpr const char* kClientUnavailable = "Impossible de préparer la sonde ComfyUI locale.";

// C0 controls (0x00 to 0x1F), DEL and the C1 range 0x80 to 0x9F; safe_text drops these code points
// one by one.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// A slash or backslash anywhere makes safe_text give "" and version_token give nothing, so no
// path-like value is copied into the result.
bool has_separator(std::string_view s) {
  return s.find('/') != std::string_view::npos || s.find('\\') != std::string_view::npos;
}

const Json* member_of(const Json& obj, std::string_view key) {
  return obj.is_object() ? jsonread::member(obj, key) : nullptr;
}

// Only integers are kept, clamped to kByteCeiling (2^50): 2^60 gives 2^50, -5 gives nothing, and
// so do a string, a non-integer or an absent member.
std::optional<uint64_t> capped_bytes(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return std::min(v->get<uint64_t>(), kByteCeiling);
  if (v->is_number_integer()) {
    const int64_t i = v->get<int64_t>();
    if (i < 0) return std::nullopt;
    return std::min(static_cast<uint64_t>(i), kByteCeiling);
  }
  return std::nullopt;
}

// Unsigned values above INT64_MAX are refused rather than wrapped (2^63 gives nothing); negative
// indices are kept as they are.
std::optional<int64_t> signed_index(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  return std::nullopt;
}

// Lowercased and cut to 32 characters, so "CUDA" gives "cuda"; an empty, absent or non-string type
// gives "unknown" and any unlisted type gives "other".
std::string device_type_of(const Json* type) {
  const std::string raw = ascii_lower(safe_text(type, 32));
  if (raw.empty()) return "unknown";
  for (const char* known : {"cuda", "cpu", "mps", "xpu", "privateuseone"})
    if (raw == known) return raw;
  return "other";
}

// A non-object entry is dropped. An entry with no usable name is dropped only when its type is
// also "unknown"; otherwise it gets a placeholder name. Each memory field is read on its own, so
// one bad value leaves the others.
std::optional<ImageRuntimeDevice> device_of(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  ImageRuntimeDevice d;
  d.name = safe_text(member_of(entry, "name"), 160);
  d.device_type = device_type_of(member_of(entry, "type"));
  if (d.name.empty()) {
    if (d.device_type == "unknown") return std::nullopt;
    d.name = "Périphérique non nommé";
  }
  d.index = signed_index(member_of(entry, "index"));
  d.vram_total_bytes = capped_bytes(member_of(entry, "vram_total"));
  d.vram_free_bytes = capped_bytes(member_of(entry, "vram_free"));
  d.torch_vram_total_bytes = capped_bytes(member_of(entry, "torch_vram_total"));
  d.torch_vram_free_bytes = capped_bytes(member_of(entry, "torch_vram_free"));
  return d;
}

// Checks run in order: a "win" prefix, then exactly "nt", then "linux" anywhere, then "darwin" or
// "mac" anywhere. "Darwin" gives "macos"; "posix" matches none and gives "other".
std::string os_family_of(const Json* os) {
  const std::string text = ascii_lower(safe_text(os, 32));
  if (text.size() >= 3 && starts_with(text, "win")) return "windows";
  // ComfyUI up to 0.3.x reports Python's os.name, which is "nt" on Windows
  // ("posix" elsewhere says nothing more and stays "other").
  if (text == "nt") return "windows";
  if (text.find("linux") != std::string::npos) return "linux";
  if (text.find("darwin") != std::string::npos || text.find("mac") != std::string::npos) return "macos";
  return "other";
}

}  // namespace

// Only 0 is refused; every other uint16_t value is a valid port.
Result<uint16_t> resolve_port(std::optional<uint16_t> port) {
  if (!port) return kDefaultPort;
  if (*port == 0) return err(kPortRefused);
  return *port;
}

// Example: "  2.3.1+cu121 (build)" skips the leading blanks and gives "2.3.1+cu121". A blank or
// empty string gives nothing. Any non-ASCII byte in the kept part refuses the whole token.
std::optional<std::string> version_token(const Json* value, size_t limit) {
  if (!value || !value->is_string()) return std::nullopt;
  const std::string& text = value->get_ref<const std::string&>();
  // The first word: from the first non-blank character to the next blank.
  size_t start = 0, n = 0;
  while (start < text.size() && is_unicode_whitespace(utf8_char_at(text, start, n))) start += n;
  size_t end = start;
  while (end < text.size() && !is_unicode_whitespace(utf8_char_at(text, end, n))) end += n;
  if (end == start) return std::nullopt;
  const std::string_view word = std::string_view(text).substr(start, end - start);
  // The separator test covers the whole word before the cut, so a slash past `limit` still refuses
  // the token.
  if (has_separator(word)) return std::nullopt;
  std::string kept = take_chars(word, limit);
  for (unsigned char c : kept) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '_' || c == '+' || c == '-';
    if (!allowed) return std::nullopt;
  }
  return kept;
}

// `limit` counts kept characters, control characters not included. Trimming happens after the cut,
// so the result can be shorter than `limit`.
std::string safe_text(const Json* value, size_t limit) {
  if (!value || !value->is_string()) return {};
  const std::string& text = value->get_ref<const std::string&>();
  if (has_separator(text)) return {};
  std::string kept;
  size_t count = 0, n = 0;
  for (size_t i = 0; i < text.size() && count < limit; i += n) {
    const char32_t c = utf8_char_at(text, i, n);
    if (is_control(c)) continue;
    kept.append(text, i, n);
    ++count;
  }
  return trim(kept);
}

// One byte outside printable ASCII (tab excepted) gives false. Otherwise any case of "json"
// counts, so "application/problem+json" is JSON.
bool content_type_json(const std::optional<std::string>& value) {
  if (!value) return false;
  for (unsigned char c : *value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return ascii_lower(*value).find("json") != std::string::npos;
}

// Describes the one request probe makes; only the port varies.
Json endpoint(uint16_t port) {
  Json j = Json::object();
  j["host_class"] = "loopback_ipv4";
  j["port"] = port;
  j["path"] = "/system_stats";
  j["method"] = "GET";
  j["redirects_allowed"] = false;
  return j;
}

// Every flag is fixed except runtime_observed, which follows detected.
Json evidence(bool runtime_observed) {
  Json j = Json::object();
  j["source"] = "comfyui_system_stats_loopback";
  j["runtime_observed"] = runtime_observed;
  for (const char* k : {"installation_attested", "image_performance_measured", "image_generated", "workflow_read",
                        "prompt_queue_read", "history_read", "model_list_read", "user_data_read",
                        "personal_files_read", "raw_response_persisted"})
    j[k] = false;
  j["argv_discarded"] = true;
  j["credentials_sent"] = false;
  j["request_body_sent"] = false;
  j["network_scope"] = "127.0.0.1_only";
  return j;
}

std::vector<std::string> runtime_limits() {
  return {"La sonde observe un runtime qui répond maintenant ; elle n'atteste pas son installation.",
          "Aucun workflow, prompt, historique, modèle, custom node, image ou fichier utilisateur n'est lu.",
          "Aucune image n'est générée et aucune vitesse ou qualité n'est mesurée.",
          "Le port est choisi par l'utilisateur, mais l'hôte reste imposé à 127.0.0.1."};
}

// Leaves runtime empty and devices empty; observed_at_ms is taken at the moment of the call.
ImageRuntimeProbeResult unavailable_result(uint16_t port, uint64_t elapsed_ms, std::optional<uint16_t> status,
                                           uint64_t bytes_read, bool ct_json, std::string failure_class) {
  ImageRuntimeProbeResult r;
  r.detected = false;
  r.observed_at_ms = now_ms();
  r.port = port;
  r.response = ImageRuntimeResponse{status, elapsed_ms, bytes_read, ct_json, std::move(failure_class)};
  return r;
}

// Both a "system" object and a "devices" array are required. A comfyui_version that passes
// version_token is also required. Without these the answer counts as unrecognized. The other
// fields are optional. Devices that device_of rejects are skipped, so a detected result can list
// none.
ImageRuntimeProbeResult sanitize_system_stats(const Json& root, uint16_t port, uint64_t elapsed_ms, uint16_t status,
                                              uint64_t bytes_read, bool ct_json) {
  const Json* system = member_of(root, "system");
  const Json* devices = member_of(root, "devices");
  if (!system || !system->is_object() || !devices || !devices->is_array())
    return unavailable_result(port, elapsed_ms, status, bytes_read, ct_json, "unrecognized_response");
  auto version = version_token(member_of(*system, "comfyui_version"), 64);
  if (!version) return unavailable_result(port, elapsed_ms, status, bytes_read, ct_json, "unrecognized_response");

  ImageRuntimeSummary summary;
  summary.comfyui_version = std::move(*version);
  summary.os_family = os_family_of(member_of(*system, "os"));
  summary.python_version = version_token(member_of(*system, "python_version"), 32);
  summary.pytorch_version = version_token(member_of(*system, "pytorch_version"), 32);
  // Only a JSON boolean is kept; "true" as a string or 1 leaves the field empty.
  if (const Json* e = member_of(*system, "embedded_python"); e && e->is_boolean()) summary.embedded_python = e->get<bool>();

  ImageRuntimeProbeResult r;
  r.detected = true;
  r.port = port;
  r.runtime = std::move(summary);
  for (const Json& entry : *devices)
    if (auto d = device_of(entry)) r.devices.push_back(std::move(*d));
  r.observed_at_ms = now_ms();
  r.response = ImageRuntimeResponse{status, elapsed_ms, bytes_read, ct_json, std::nullopt};
  return r;
}

Result<ImageRuntimeProbeResult> probe(const ImageRuntimeProbeRequest& request,
                                      const comfyui_loopback::ClientProfile& client) {
  // A refused port returns before timing starts and before any request is made.
  TRY(const uint16_t port, resolve_port(request.port));
  const auto started = std::chrono::steady_clock::now();
  // Read again at each return, so elapsed_ms covers parsing and sanitizing too, on a monotonic
  // clock.
  auto elapsed = [&started] {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  };

  // Fields in order: method, path, no body, cap; read_body keeps its default true.
  auto outcome = comfyui_loopback::send(client, port, {"GET", "/system_stats", std::nullopt, kMaxBodyBytes});
  if (const auto* none = std::get_if<comfyui_loopback::NoAnswer>(&outcome)) {
    // The probe's own client comes before any request: without it there is
    // nothing to report on the port.
    if (*none == comfyui_loopback::NoAnswer::ClientUnavailable) return err(kClientUnavailable);
    const char* failure = *none == comfyui_loopback::NoAnswer::Timeout   ? "timeout"
                          : *none == comfyui_loopback::NoAnswer::Connect ? "connection_refused"
                                                                          : "request_failed";
    // No status, no bytes and a non-JSON content type: nothing of a head arrived.
    return unavailable_result(port, elapsed(), std::nullopt, 0, false, failure);
  }
  const auto& answer = std::get<comfyui_loopback::Answer>(outcome);
  const auto status = static_cast<uint16_t>(answer.status);
  const bool ct_json = content_type_json(answer.content_type);
  // Status classes are tested before body_failure, so a non-2xx answer whose body broke still
  // yields a document, with bytes_read 0.
  if (answer.status >= 300 && answer.status <= 399)
    return unavailable_result(port, elapsed(), status, 0, ct_json, "redirect_refused");
  if (answer.status < 200 || answer.status > 299)
    return unavailable_result(port, elapsed(), status, 0, ct_json, "http_status_not_success");
  // Reached only for a 2xx answer: a truncated or oversized body is never parsed.
  if (answer.body_failure)
    return err(*answer.body_failure == comfyui_loopback::BodyFailure::TooLarge ? kTooLarge : kBodyBroken);

  auto parsed = parse_json(answer.body);
  // bytes_read is the size of the body as read, at most kMaxBodyBytes.
  if (!parsed.ok()) return unavailable_result(port, elapsed(), status, answer.body.size(), ct_json, "invalid_json");
  return sanitize_system_stats(*parsed, port, elapsed(), status, answer.body.size(), ct_json);
}

}  // namespace image_runtime_probe

// Takes the first listed device only; detected, a runtime and one device are all needed.
std::optional<ImageRuntimeBenchmarkContext> ImageRuntimeProbeResult::benchmark_context() const {
  if (!detected || !runtime || devices.empty()) return std::nullopt;
  return ImageRuntimeBenchmarkContext{runtime->comfyui_version, devices.front().name, devices.front().device_type};
}

// Every top-level key is always written; runtime is null when absent. The summary falls back to a
// placeholder device name and an empty version.
Json to_json(const ImageRuntimeProbeResult& r) {
  Json j = Json::object();
  j["schema_version"] = "veltrano.comfyui_runtime_probe.v1";
  j["status"] = r.detected ? "detected" : "not_detected";
  j["title"] = "Runtime ComfyUI local";
  if (r.detected) {
    j["headline"] = "ComfyUI répond en local";
    const std::string device = r.devices.empty() ? "périphérique non nommé" : r.devices.front().name;
    j["summary"] = "Version " + (r.runtime ? r.runtime->comfyui_version : std::string()) + " observée sur " + device +
                   ". Aucun workflow, modèle ou fichier n'a été lu.";
  } else {
    j["headline"] = "ComfyUI non détecté sur ce port";
    j["summary"] =
        "Ce résultat ne prouve pas que ComfyUI est absent ou non installé. Vérifiez qu'il est lancé et que le port "
        "est correct.";
  }
  j["observed_at_ms"] = r.observed_at_ms;
  j["endpoint"] = image_runtime_probe::endpoint(r.port);
  if (r.runtime) {
    Json rt = Json::object();
    rt["comfyui_version"] = r.runtime->comfyui_version;
    rt["os_family"] = r.runtime->os_family;
    rt["python_version"] = json_or_null(r.runtime->python_version);
    rt["pytorch_version"] = json_or_null(r.runtime->pytorch_version);
    rt["embedded_python"] = json_or_null(r.runtime->embedded_python);
    j["runtime"] = std::move(rt);
  } else {
    j["runtime"] = nullptr;
  }
  Json devices = Json::array();
  for (const auto& d : r.devices) {
    Json dj = Json::object();
    dj["name"] = d.name;
    dj["device_type"] = d.device_type;
    dj["index"] = json_or_null(d.index);
    dj["vram_total_bytes"] = json_or_null(d.vram_total_bytes);
    dj["vram_free_bytes"] = json_or_null(d.vram_free_bytes);
    dj["torch_vram_total_bytes"] = json_or_null(d.torch_vram_total_bytes);
    dj["torch_vram_free_bytes"] = json_or_null(d.torch_vram_free_bytes);
    devices.push_back(std::move(dj));
  }
  j["devices"] = std::move(devices);
  Json resp = Json::object();
  resp["http_status"] = json_or_null(r.response.http_status);
  resp["elapsed_ms"] = r.response.elapsed_ms;
  resp["bytes_read"] = r.response.bytes_read;
  resp["content_type_json"] = r.response.content_type_json;
  resp["failure_class"] = json_or_null(r.response.failure_class);
  j["response"] = std::move(resp);
  j["evidence"] = image_runtime_probe::evidence(r.detected);
  j["limits"] = image_runtime_probe::runtime_limits();
  return j;
}

// The handler calls probe with its default client, kProbeClient (750 ms to connect, 2500 ms in
// all). Port and client errors pass through TRY as command errors.
void register_image_runtime_probe_commands(Registry& r) {
  r.add(
      Mode::Async, "probe_comfyui_runtime", {},
      [](AppHandle&, ImageRuntimeProbeRequest request) -> Result<Json> {
        TRY(const auto result, image_runtime_probe::probe(request));
        return to_json(result);
      },
      Arg<ImageRuntimeProbeRequest>{"request"});
}

}  // namespace torvane
