#pragma once
// Benchmark Tessary: anonymous benchmark contributions under a rotating
// pseudonym, kept in one signed local registry; sharing with the website is
// disabled in this build, withdrawing a contribution the website holds is not.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "hardware_scan/machine_scan.hpp"
#include "lib/app.hpp"
#include "lib/json.hpp"
#include "lib/registry.hpp"
#include "lib/result.hpp"
#include "ollama_runtime/benchmark.hpp"
#include "website_account/website_client.hpp"

namespace torvane {
namespace tessary {

using jsonread::member;

inline constexpr const char* kContractVersion = "2026-07-28";
inline constexpr const char* kRegistrySchema = "veltrano.benchmark_tessary.local_registry.v1";
inline constexpr const char* kStatusSchema = "veltrano.benchmark_tessary.status.v1";
inline constexpr const char* kRotateRequestSchema = "veltrano.benchmark_tessary.rotate_request.v1";
inline constexpr const char* kRotateResultSchema = "veltrano.benchmark_tessary.rotate_result.v1";
inline constexpr uint64_t kPseudonymLifetimeMs = 2'592'000'000ULL;
inline constexpr size_t kRegistryMaxBytes = 2'097'152;
inline constexpr size_t kRegistryMaxEntries = 200;
inline constexpr size_t kMaxPreviews = 16;
inline constexpr const char* kLockBroken = "Verrou Benchmark Tessary indisponible.";
inline constexpr const char* kSharingDisabled = "Le partage Benchmark Tessary est desactive dans ce build candidat.";

// Clock and random source of the module; tests replace them.
struct Seams {
  std::function<uint64_t()> clock;                                   // empty = now_ms()
  std::function<std::optional<std::string>(size_t)> random_bytes;    // empty = the OS source
};
Seams& seams();
uint64_t now();

using Runtime = BenchmarkTessaryState::Runtime;
using PreparedContribution = BenchmarkTessaryState::PreparedContribution;

// ---- signed documents and small helpers ----
Result<std::string> sign_document(Json& document);
Result<std::string> verify_document(const Json& document, std::string_view schema, std::string_view label);
bool has_exact_keys(const Json& value, std::initializer_list<std::string_view> names);
Result<std::string> random_hex(size_t n_bytes);
Result<Json> pseudonym(uint64_t now_ms);
void prune_runtime(std::map<std::string, PreparedContribution>& prepared, uint64_t now_ms);
// A JSON number written as a non-negative integer.
bool is_unsigned_integer(const Json* value);
bool is_hex(std::string_view text, size_t length);

// ---- the contribution document ----
inline constexpr const char* kContributionSchema = "veltrano.benchmark_tessary.contribution.v1";
inline constexpr const char* kPrepareRequestSchema = "veltrano.benchmark_tessary.prepare_request.v1";
// Checked in this order; every one must be the boolean false.
inline constexpr const char* kPrivacyFlags[] = {
    "prompt_included",   "model_output_included", "raw_scan_included", "machine_key_included",
    "hostname_included", "account_included",      "token_included",    "file_path_included",
    "personal_file_included", "network_sent"};

struct PrepareRequest {
  std::string schema;
  MachineScan scan;
  std::string runtime;
  BenchmarkResult benchmark;
  std::string destination;
};
struct BuiltContribution {
  Json document;
  std::string observation_sha256;
  std::string document_sha256;
};

std::string clean_label(const std::optional<std::string>& text, const std::string& fallback, size_t max_chars);
std::string os_family(const std::optional<std::string>& name);
std::string ollama_version(const MachineScan& scan, const std::string& kind);
bool exact_prefixed_hex(std::string_view text);
Result<std::string> normalize_destination(std::string_view text);
// The prompt every comparable benchmark used, and the digest of it taken as a
// JSON string value.
std::string standard_prompt();
std::string standard_prompt_sha256();
Status validate_privacy(const Json& document);
Result<std::string> validate_contribution(const Json& document);
Result<BuiltContribution> build_contribution(const PrepareRequest& request, const std::string& pseudonym_value,
                                             uint64_t pseudonym_expires_at_ms, uint64_t now_ms);

// ---- the local registry ----
Result<std::filesystem::path> registry_directory(const AppHandle& app);
Result<std::filesystem::path> registry_path(const AppHandle& app);
struct RegistryRead {
  Json document;
  bool must_write = false;
};
Result<RegistryRead> read_registry_path(const std::filesystem::path& path, uint64_t now_ms);
Result<Json> read_registry(const AppHandle& app, uint64_t now_ms);
Status write_registry_path(const std::filesystem::path& path, Json& document);
Status verify_registry(const Json& document);
Status verify_export_record(const Json& record);
Status verify_revocation_document(const Json& document);
// The last export record with this id and document digest (both trimmed by
// the caller), open for change.
Result<Json*> export_record_mut(Json& registry, std::string_view contribution_id, std::string_view document_sha256);

// ---- website receipts ----
Status validate_network_identity(std::string_view contribution_id, std::string_view document_sha256);
// The receipt's declared correlation digest, checked for its form only.
Result<std::string> validate_server_digest_declaration(const Json& receipt);
Result<std::string> validate_server_submission_receipt(const Json& receipt, std::string_view contribution_id,
                                                       std::string_view observation_sha256,
                                                       std::string_view document_sha256);
Result<std::string> validate_server_revocation_receipt(const Json& receipt, std::string_view contribution_id,
                                                       std::string_view observation_sha256,
                                                       std::string_view document_sha256);
// A local export or revocation receipt belongs to its export record.
Status verify_receipt_binding(const Json& receipt, std::string_view action, std::string_view contribution_id,
                              std::string_view observation_sha256, std::string_view document_sha256,
                              std::string_view destination, std::string_view filename);

// ---- preview and approval ----
struct ApproveRequest {
  std::string schema, request_id, plan_sha256;
  bool privacy_acknowledged = false, not_field_proof_acknowledged = false;
};
Json contribution_view(const PreparedContribution& preview, uint64_t now_ms);
// The last export record of this observation not revoked locally.
std::optional<Json> active_export_for_observation(const Json& registry, const std::string& observation);
Result<Json> prepare_contribution(AppHandle& app, BenchmarkTessaryState& state, const PrepareRequest& request);
Result<Json> approve_contribution(BenchmarkTessaryState& state, const ApproveRequest& request);

// ---- receipts and export ----
inline constexpr const char* kReceiptSchema = "veltrano.benchmark_tessary.receipt.v1";
struct ExportRequest {
  std::string schema, request_id, plan_sha256;
};
Result<Json> build_receipt(const std::string& action, const std::string& contribution_id,
                           const std::string& observation_sha256, const std::string& document_sha256,
                           const std::string& destination, const std::string& filename, uint64_t recorded_at_ms,
                           bool deleted);
Status validate_receipt(const Json& receipt);
// The evidence ledger's contract for both contribution receipt event types.
Result<Json> receipt_contract(const Json& receipt);
void register_receipt_contracts();
Result<std::filesystem::path> export_directory(const AppHandle& app, const std::string& destination);
// Writes a new file; an existing name (or a link planted there) is refused.
Result<size_t> write_json_no_overwrite(const std::filesystem::path& path, const Json& value);
Result<Json> export_contribution_state(AppHandle& app, BenchmarkTessaryState& state, const ExportRequest& request);
// The export and then, without the runtime lock, its ledger append.
Result<Json> export_contribution(AppHandle& app, BenchmarkTessaryState& state, const ExportRequest& request);
Json ledger_outcome(AppHandle& app, const Json& receipt);

// ---- local revocation ----
struct RevokeRequest {
  std::string schema, contribution_id, document_sha256;
  bool confirmed_in_native_ui = false;
};
Result<Json> revocation_document(const std::string& contribution_id, const std::string& observation_sha256,
                                 const std::string& document_sha256, uint64_t revoked_at_ms);
Result<Json> revoke_contribution_state(AppHandle& app, BenchmarkTessaryState& state, const RevokeRequest& request);
Result<Json> revoke_contribution(AppHandle& app, BenchmarkTessaryState& state, const RevokeRequest& request);

// ---- revocation at the website ----
inline constexpr const char* kNetworkRevokeRequestSchema = "veltrano.benchmark_tessary.network_revoke_request.v1";
inline constexpr std::chrono::milliseconds kNetworkTotalTimeout{20000};
struct NetworkRevokeRequest {
  std::string schema, contribution_id, document_sha256;
  bool confirmed_in_native_ui = false;
};
// The website as the contribution calls reach it: `site` with a 20-second
// limit for the whole call; only an HTTPS origin carries the token.
Result<WebsiteEndpoint> benchmark_tessary_network_client(WebsiteEndpoint site);
// Marks the contribution in flight once the request and its record allow a
// website revocation.
Status begin_server_revocation(AppHandle& app, BenchmarkTessaryState& state, const NetworkRevokeRequest& request);
// Removes the in-flight mark (trimmed id); an absent id is fine.
Status abort_server_operation(BenchmarkTessaryState& state, std::string_view contribution_id);
// Checks and records the website's revocation receipt; the mark goes
// whatever the outcome. {recorded, duplicate, server_receipt_digest}.
Result<Json> record_server_revocation(AppHandle& app, BenchmarkTessaryState& state, const std::string& contribution_id,
                                      const std::string& document_sha256, Json receipt);
Result<Json> revoke_contribution_with_token(AppHandle& app, BenchmarkTessaryState& state,
                                            const NetworkRevokeRequest& request, const WebsiteEndpoint& site);

// ---- commands ----
Result<Json> get_status(AppHandle& app, BenchmarkTessaryState& state);
Result<Json> rotate_pseudonym(AppHandle& app, BenchmarkTessaryState& state, const std::string& schema,
                              bool confirmed);

}  // namespace tessary

void register_benchmark_tessary_commands(Registry& r);
// The same commands with the website calls sent to `site` (the compiled
// origin in the product, a fake in tests).
void add_benchmark_tessary_commands(Registry& r, std::function<WebsiteEndpoint()> site);

}  // namespace torvane
