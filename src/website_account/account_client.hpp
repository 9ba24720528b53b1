#pragma once
// The account features of the maker's website: pairing and token revocation,
// the compatibility check, machine and benchmark synchronisation, share
// reports and account machines, updates, feedback, the Lorekiln journal, the
// public manifest and content signals.
//
// Every function takes the application data directory (for the pairing
// credential) and the website endpoint; the commands pass the compiled
// origin, tests a fake. Each returns the website's answer or one French
// sentence, keeps nothing but the credential file, and retries nothing.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "ollama_runtime/benchmark.hpp"
#include "lib/json.hpp"
#include "lib/json_records.hpp"
#include "hardware_scan/machine_scan.hpp"
#include "lib/result.hpp"
#include "website_account/website_client.hpp"

namespace torvane {

class Registry;

inline constexpr const char* kDefaultDeviceName = "Veltrano Local Torvane";
inline constexpr const char* kTokenAbsent = "Token desktop absent. Lance le pairing Veltrano.";
inline constexpr const char* kTokenAbsentForRevoke = "Token desktop absent.";
inline constexpr const char* kBenchmarkSyncNotes = "Mesure locale Veltrano sans prompt ni sortie brute.";

// ---- records read from the page ----

struct PairClaimRequest {
  std::string code;
  std::string poll_token;
};

struct SyncRequest {
  std::string session_cookie;
  MachineScan scan;
};

struct FeedbackRequest {
  std::optional<uint64_t> machine_id;
  std::optional<std::string> category;
  std::string message;
  std::optional<MachineScan> scan;
  std::optional<Json> compatibility;
  std::optional<Json> context;
};

template <>
struct JsonRecord<PairClaimRequest> {
  static constexpr std::string_view what = "struct PairClaimRequest";
  static constexpr std::array members = {
      jsonread::member<&PairClaimRequest::code>("code"),
      jsonread::member<&PairClaimRequest::poll_token>("poll_token"),
  };
};
template <>
struct JsonRecord<SyncRequest> {
  static constexpr std::string_view what = "struct SyncRequest";
  static constexpr std::array members = {
      jsonread::member<&SyncRequest::session_cookie>("session_cookie"),
      jsonread::member<&SyncRequest::scan>("scan"),
  };
};
template <>
struct JsonRecord<FeedbackRequest> {
  static constexpr std::string_view what = "struct FeedbackRequest";
  static constexpr std::array members = {
      jsonread::member<&FeedbackRequest::machine_id>("machine_id").optional(),
      jsonread::member<&FeedbackRequest::category>("category").optional(),
      jsonread::member<&FeedbackRequest::message>("message"),
      jsonread::member<&FeedbackRequest::scan>("scan").optional(),
      jsonread::member<&FeedbackRequest::compatibility>("compatibility").optional(),
      jsonread::member<&FeedbackRequest::context>("context").optional(),
  };
};

// ---- bodies the program composes (keys sorted at every depth) ----

// The scan's name when it has a non-blank character, as it is; otherwise
// "Veltrano Local Torvane".
std::string pairing_device_name(const std::optional<MachineScan>& scan);
// {"benchmark": {nine keys}, "machine_key": ...}; the proof as sanitised
// (null for none); tokens_per_second null when the speed is not finite.
Json benchmark_sync_body(const MachineScan& scan, const BenchmarkResult& benchmark, const Json& proof);
Json feedback_body(const FeedbackRequest& request);

// The stored token, or the credential's own error, or `absent_message`.
Result<std::string> require_desktop_token(const std::filesystem::path& data_dir, const char* absent_message);

// ---- pairing and revocation ----
Result<Json> start_pairing(const WebsiteEndpoint& site, const std::optional<MachineScan>& scan);
// Stores the credential when the answer carries a string desktop_token.
Result<Json> claim_pairing(const std::filesystem::path& data_dir, const WebsiteEndpoint& site,
                           const PairClaimRequest& request);
// Forgets the credential only after the website accepted the revocation.
Result<Json> revoke_desktop_auth(const std::filesystem::path& data_dir, const WebsiteEndpoint& site);

// ---- compatibility and synchronisation ----
Result<Json> check_compatibility(const WebsiteEndpoint& site, const MachineScan& scan);
Result<Json> sync_desktop_with_token(const std::filesystem::path& data_dir, const WebsiteEndpoint& site,
                                     const MachineScan& scan);
Result<Json> sync_benchmark_with_token(const std::filesystem::path& data_dir, const WebsiteEndpoint& site,
                                       const MachineScan& scan, const BenchmarkResult& benchmark,
                                       std::optional<Json> proof);
Result<Json> sync_desktop(const WebsiteEndpoint& site, const SyncRequest& request);

// ---- account machines ----
Result<Json> create_share_report_with_token(const std::filesystem::path& data_dir, const WebsiteEndpoint& site,
                                            uint64_t machine_id);
Result<Json> revoke_machine_share_with_token(const std::filesystem::path& data_dir, const WebsiteEndpoint& site,
                                             uint64_t machine_id);
Result<Json> delete_machine_with_token(const std::filesystem::path& data_dir, const WebsiteEndpoint& site,
                                       uint64_t machine_id);

// ---- updates, feedback, journal, public documents ----
Result<Json> fetch_desktop_updates_with_token(const std::filesystem::path& data_dir, const WebsiteEndpoint& site);
Result<Json> send_feedback_with_token(const std::filesystem::path& data_dir, const WebsiteEndpoint& site,
                                      const FeedbackRequest& request);
// The journal's Markdown, invalid UTF-8 replaced, never refused for it.
Result<std::string> fetch_desktop_lorekiln_with_token(const std::filesystem::path& data_dir,
                                                      const WebsiteEndpoint& site, uint64_t machine_id);
Result<Json> fetch_desktop_manifest(const WebsiteEndpoint& site);
Result<Json> fetch_content_signals(const WebsiteEndpoint& site);

// The seventeen account commands against the endpoint `site` gives at each
// call (register_website_account_commands passes the compiled origin).
void add_account_commands(Registry& r, std::function<WebsiteEndpoint()> site);

}  // namespace torvane
