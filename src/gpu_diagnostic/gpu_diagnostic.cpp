/*
 * Reads once, over HTTP, how the local runtime has split a loaded model between GPU and processor
 * memory, and turns that into a fixed JSON verdict. probe checks the model name, takes the single
 * PROBE permit and clears CANCEL. The WSL runtime is answered with no request; the native one goes
 * through read_native, which maps transport failures to a Status or hands back the raw body.
 * interpret applies the count and selection rules to that body and fills the placement fields of
 * the document from result. A JSON decoder for Runtime closes the file.
 */
#include "gpu_diagnostic/gpu_diagnostic.hpp"

#include <cmath>
#include <optional>

#include "lib/http.hpp"
#include "lib/util.hpp"

namespace torvane::gpu_diagnostic {

// Starts at 1, so only one probe holds it; probe uses try_acquire, which never waits, so a second
// diagnostic is refused rather than queued.
std::binary_semaphore PROBE{1};
std::atomic<bool> CANCEL{false};

namespace {

// 1..128 bytes of ASCII letters, digits and . _ : / -
bool is_model_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  for (unsigned char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == ':' || c == '/' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// A JSON integer written without fraction or exponent, as unsigned.
std::optional<uint64_t> json_unsigned(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  // Negative integers and numbers written with a fraction give no value: -1 and 2.0 both read as
  // missing, and interpret then reports unknown.
  if (v->is_number_integer() && v->get<int64_t>() >= 0) return static_cast<uint64_t>(v->get<int64_t>());
  return std::nullopt;
}

// Absent, null or an empty string means local; any other value, even false or 0, names a remote.
bool names_remote(const Json& entry, std::string_view key) {
  const Json* v = jsonread::member(entry, key);
  if (!v || v->is_null()) return false;
  return !(v->is_string() && v->get_ref<const std::string&>().empty());
}

constexpr const char* kNoClient = "SOS_GPU_CLIENT";

// Gives the permit back however the diagnostic ends.
struct PermitGuard {
  ~PermitGuard() { PROBE.release(); }
};

}  // namespace

std::string_view status_text(Status status) {
  switch (status) {
    case Status::Cpu: return "cpu";
    case Status::Gpu: return "gpu";
    case Status::Hybrid: return "hybrid";
    case Status::Empty: return "empty";
    case Status::ModelNotLoaded: return "model_not_loaded";
    case Status::SelectionRequired: return "selection_required";
    case Status::Cloud: return "cloud";
    case Status::Unknown: return "unknown";
    case Status::InvalidResponse: return "invalid_response";
    case Status::Unavailable: return "unavailable";
    case Status::Unsupported: return "unsupported";
    case Status::Timeout: return "timeout";
    case Status::Cancelled: return "cancelled";
  }
  return "unknown";
}

std::string_view runtime_text(Runtime runtime) { return runtime == Runtime::Wsl ? "wsl" : "native"; }

Json result(Status status, Runtime runtime) {
  Json doc = Json::object();
  doc["schema"] = "veltrano.gpu_diagnostic.v1";
  doc["status"] = std::string(status_text(status));
  doc["runtime"] = std::string(runtime_text(runtime));
  doc["observed_at_ms"] = now_ms();
  doc["gpu_placement_percent"] = nullptr;
  doc["source"] = "none";
  doc["model_selection"] = "none";
  doc["generation_started"] = false;
  doc["model_downloaded"] = false;
  doc["performance_measured"] = false;
  doc["raw_response_persisted"] = false;
  return doc;
}

Json interpret(std::string_view body, const Request& request) {
  auto base = [&](Status s) { return result(s, request.runtime); };
  // The first failing check decides: oversize, unparsable, no models array or more than kMaxModels
  // entries all give invalid_response before an empty list can give empty.
  if (body.size() > kMaxBodyBytes) return base(Status::InvalidResponse);
  auto parsed = parse_json(body);
  if (!parsed.ok()) return base(Status::InvalidResponse);
  const Json* models = jsonread::member(parsed.value(), "models");
  if (!models || !models->is_array()) return base(Status::InvalidResponse);
  if (models->size() > kMaxModels) return base(Status::InvalidResponse);
  if (models->empty()) return base(Status::Empty);

  // One bad name anywhere rejects the whole answer, even when the chosen model is fine; it also
  // guarantees that the at("name") calls below find a string.
  for (const Json& entry : *models) {
    const Json* name = jsonread::member(entry, "name");
    if (!name || !name->is_string() || !is_model_name(name->get_ref<const std::string&>()))
      return base(Status::InvalidResponse);
  }

  const Json* chosen = nullptr;
  std::string selection;
  if (!request.model.empty()) {
    // Every entry is compared so that duplicates are counted: two loaded models with the requested
    // name give invalid_response rather than a guess.
    size_t matches = 0;
    for (const Json& entry : *models) {
      if (entry.at("name").get_ref<const std::string&>() == request.model) {
        chosen = &entry;
        ++matches;
      }
    }
    if (matches == 0) return base(Status::ModelNotLoaded);
    if (matches > 1) return base(Status::InvalidResponse);
    selection = "exact_name";
  } else {
    // With no name requested, the answer is used only when exactly one model is loaded.
    if (models->size() != 1) return base(Status::SelectionRequired);
    chosen = &models->front();
    selection = "only_loaded";
  }

  // Cloud is decided before sizes are read, so a remote entry never gets a placement percentage.
  if (names_remote(*chosen, "remote_host") || names_remote(*chosen, "remote_model")) return base(Status::Cloud);

  const auto size = json_unsigned(jsonread::member(*chosen, "size"));
  const auto vram = json_unsigned(jsonread::member(*chosen, "size_vram"));
  if (!size || *size == 0 || !vram || *vram > *size) return base(Status::Unknown);

  // Rounded to one decimal and capped at 100: size 4, size_vram 3 gives round(750)/10 = 75.0,
  // hybrid; size 20, size_vram 19 gives 95.0, gpu. A tiny nonzero size_vram can round to 0.0 yet
  // stays hybrid, since only size_vram == 0 gives cpu.
  const double percent =
      std::min(std::round(static_cast<double>(*vram) / static_cast<double>(*size) * 1000.0) / 10.0, 100.0);
  const Status status = *vram == 0 ? Status::Cpu : percent >= 95.0 ? Status::Gpu : Status::Hybrid;
  Json doc = base(status);
  doc["gpu_placement_percent"] = *vram == 0 ? 0.0 : percent;
  doc["source"] = "ollama_api_ps";
  doc["model_selection"] = selection;
  return doc;
}

std::variant<std::string, Status, NoClient> read_native(std::string_view base_url) {
  HttpRequest request;
  request.method = "GET";
  request.url = std::string(base_url) + "/api/ps";
  request.connect_timeout = kConnectTimeout;
  request.total_timeout = kTotalTimeout;
  request.max_body_bytes = kMaxBodyBytes;
  // The exchange watches the cancel flag between reads and while waiting.
  request.cancel = &CANCEL;
  auto exchange = http_send(request);
  if (const auto* failure = std::get_if<HttpError>(&exchange)) {
    // A preparation failure means nothing was sent, so it is kept apart as NoClient instead of a
    // Status.
    if (failure->kind == HttpFailure::Preparation) return NoClient{};
    // A refused status counts before the size of its body.
    if (failure->status != 0 && (failure->status < 200 || failure->status > 299)) return Status::Unavailable;
    switch (failure->kind) {
      case HttpFailure::Timeout: return Status::Timeout;
      case HttpFailure::TooLarge: return Status::InvalidResponse;
      case HttpFailure::Cancelled: return Status::Cancelled;
      default: return Status::Unavailable;
    }
  }
  auto& response = std::get<HttpResponse>(exchange);
  if (response.status < 200 || response.status > 299) return Status::Unavailable;
  if (response.body.size() > kMaxBodyBytes) return Status::InvalidResponse;
  return std::move(response.body);
}

Result<Json> probe(const Request& request, std::string_view base_url) {
  // Checked before the permit is taken, so a malformed name never blocks another diagnostic.
  if (!request.model.empty() && !is_model_name(request.model)) return err("SOS_GPU_INVALID_MODEL");
  if (!PROBE.try_acquire()) return err("SOS_GPU_BUSY");
  // Built only after try_acquire succeeded, so each release matches one acquire.
  PermitGuard permit;
  // Clears a cancel left from before, so a cancel reaches only the diagnostic running when it is
  // made; one sent before this line is lost.
  CANCEL.exchange(false);

  // No request is made for WSL: unsupported, or cancelled if cancel came after the flag was
  // cleared.
  if (request.runtime == Runtime::Wsl)
    return result(CANCEL.load() ? Status::Cancelled : Status::Unsupported, request.runtime);

  // The client is made before anything is sent; without one there is no
  // verdict to give, only the refusal (the permit goes back with the guard).
  if (http_prepare()) return err(kNoClient);
  auto outcome = read_native(base_url);
  if (std::holds_alternative<NoClient>(outcome)) return err(kNoClient);
  // A cancel wins over whatever arrived.
  if (CANCEL.load()) return result(Status::Cancelled, request.runtime);
  if (const auto* status = std::get_if<Status>(&outcome)) return result(*status, request.runtime);
  return interpret(std::get<std::string>(outcome), request);
}

void cancel() { CANCEL.exchange(true); }

}  // namespace torvane::gpu_diagnostic

namespace torvane {

namespace {

Result<gpu_diagnostic::Runtime> read_runtime(const Json& v) {
  if (!v.is_string()) return jsonread::invalid_type(v, "enum Runtime");
  const auto& s = v.get_ref<const std::string&>();
  if (s == "native") return gpu_diagnostic::Runtime::Native;
  if (s == "wsl") return gpu_diagnostic::Runtime::Wsl;
  // Any other string, including another case such as "Native", is refused with a message naming
  // both accepted values.
  return err("unknown variant `" + s + "`, expected `native` or `wsl`");
}

}  // namespace

Result<gpu_diagnostic::Runtime> JsonDecode<gpu_diagnostic::Runtime>::decode(const Json& v) { return read_runtime(v); }

}  // namespace torvane
