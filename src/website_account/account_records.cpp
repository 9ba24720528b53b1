// Records the account commands read from the page, the bodies the program
// composes for the website, and the credential check every token call
// begins with.
#include <cmath>

#include "build_config.hpp"
#include "website_account/account_client.hpp"
#include "website_account/desktop_auth.hpp"
#include "lib/text.hpp"

namespace torvane {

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
