// Records the account commands read from the page, the bodies the program
// composes for the website, and the credential check every token call
// begins with.
#include <cmath>

#include "build_config.hpp"
#include "website_account/account_client.hpp"
#include "website_account/desktop_auth.hpp"
#include "lib/text.hpp"

namespace torvane {

namespace {

// Optional members: a null is the same as an absent key.
template <class T>
Status read_optional(const Json& value, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  TRY(T decoded, JsonDecode<T>::decode(value));
  out = std::move(decoded);
  return {};
}

}  // namespace

// Members are read in the order they arrive, unknown ones skipped; missing
// required ones are reported after the walk, in declared order.
Result<PairClaimRequest> JsonDecode<PairClaimRequest>::decode(const Json& v) {
  TRY_VOID(jsonread::expect_object(v, "struct PairClaimRequest"));
  PairClaimRequest r;
  bool have_code = false, have_poll = false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.key() == "code") {
      TRY(r.code, jsonread::as_string(it.value()));
      have_code = true;
    } else if (it.key() == "poll_token") {
      TRY(r.poll_token, jsonread::as_string(it.value()));
      have_poll = true;
    }
  }
  if (!have_code) return jsonread::missing_field("code");
  if (!have_poll) return jsonread::missing_field("poll_token");
  return r;
}

Result<SyncRequest> JsonDecode<SyncRequest>::decode(const Json& v) {
  TRY_VOID(jsonread::expect_object(v, "struct SyncRequest"));
  SyncRequest r;
  bool have_cookie = false, have_scan = false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.key() == "session_cookie") {
      TRY(r.session_cookie, jsonread::as_string(it.value()));
      have_cookie = true;
    } else if (it.key() == "scan") {
      TRY(r.scan, JsonDecode<MachineScan>::decode(it.value()));
      have_scan = true;
    }
  }
  if (!have_cookie) return jsonread::missing_field("session_cookie");
  if (!have_scan) return jsonread::missing_field("scan");
  return r;
}

Result<FeedbackRequest> JsonDecode<FeedbackRequest>::decode(const Json& v) {
  TRY_VOID(jsonread::expect_object(v, "struct FeedbackRequest"));
  FeedbackRequest r;
  bool have_message = false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& key = it.key();
    const Json& value = it.value();
    if (key == "machine_id") {
      TRY_VOID(read_optional(value, r.machine_id));
    } else if (key == "category") {
      TRY_VOID(read_optional(value, r.category));
    } else if (key == "message") {
      TRY(r.message, jsonread::as_string(value));
      have_message = true;
    } else if (key == "scan") {
      TRY_VOID(read_optional(value, r.scan));
    } else if (key == "compatibility") {
      TRY_VOID(read_optional(value, r.compatibility));
    } else if (key == "context") {
      TRY_VOID(read_optional(value, r.context));
    }
  }
  if (!have_message) return jsonread::missing_field("message");
  return r;
}

std::string pairing_device_name(const std::optional<MachineScan>& scan) {
  if (scan && !is_blank(scan->name)) return scan->name;
  return kDefaultDeviceName;
}

Json benchmark_sync_body(const MachineScan& scan, const BenchmarkResult& benchmark, const Json& proof) {
  // Only what describes the measurement: never the prompt, the answer text
  // or the runtime's details.
  Json record = Json::object();
  record["backend"] = "ollama";
  record["context_tokens"] = static_cast<uint64_t>(benchmark.estimated_tokens);
  record["elapsed_ms"] = benchmark.elapsed_ms;
  record["model_name"] = benchmark.model;
  record["notes"] = kBenchmarkSyncNotes;
  record["prompt_type"] = "short-local";
  record["proof"] = proof;
  record["success"] = benchmark.success;
  record["tokens_per_second"] = std::isfinite(benchmark.estimated_tokens_per_second)
                                    ? Json(benchmark.estimated_tokens_per_second)
                                    : Json(nullptr);
  Json body = Json::object();
  body["benchmark"] = std::move(record);
  body["machine_key"] = scan.machine_key;
  return sorted_json(body);
}

Json feedback_body(const FeedbackRequest& request) {
  Json body = Json::object();
  body["app_version"] = build::kAppVersion;
  body["category"] = request.category.value_or("detection");
  body["compatibility"] = request.compatibility.value_or(Json(nullptr));
  body["context"] = request.context.value_or(Json::object());
  body["machine_id"] = json_or_null(request.machine_id);
  body["message"] = request.message;
  body["scan"] = request.scan ? to_json(*request.scan) : Json(nullptr);
  return sorted_json(body);
}

Result<std::string> require_desktop_token(const std::filesystem::path& data_dir, const char* absent_message) {
  TRY(std::optional<DesktopAuth> auth, read_desktop_auth(data_dir));
  if (!auth) return err(absent_message);
  return std::move(auth->desktop_token);
}

}  // namespace torvane
