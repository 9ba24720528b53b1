#pragma once
// The Brightfold worker sandbox: a signed batch of pristine, owner-only
// per-run workspaces under the data directory, its status and clearing, and
// verified copies of one workspace for a run.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.hpp"
#include "lib/json.hpp"
#include "lib/json_records.hpp"
#include "lib/locks.hpp"
#include "lib/result.hpp"

namespace torvane {

class Registry;

namespace brightfold_sandbox {

inline constexpr const char* kSandboxFolder = "brightfold-worker-sandboxes-v1";
inline constexpr const char* kContractVersion = "2026-07-13";
inline constexpr const char* kRunContractFile = ".veltrano-run-contract.json";
inline constexpr const char* kLockUnavailable = "Verrou des workspaces Brightfold indisponible.";
// The largest active manifest and run contract read or written: several
// times the largest the program writes (twelve runs), so that the status,
// read on the window's main thread, never reads a planted file at length.
// The starter files are read no further than their pinned sizes.
inline constexpr uint64_t kMaxActiveManifestBytes = 1024 * 1024;
inline constexpr uint64_t kMaxRunContractBytes = 256 * 1024;

// ---- storage ----
// The process-wide lock of every operation on the sandbox root (waited for).
PoisonableMutex& sandbox_lock();
Result<std::filesystem::path> sandbox_root(AppHandle& app);
Status create_private_directory(const std::filesystem::path& path);
Status write_private_file(const std::filesystem::path& path, std::string_view bytes);
// A document whose text is over `max_bytes` is refused before anything is
// written: its reader would refuse it.
Status write_json_file(const std::filesystem::path& path, const Json& value, uint64_t max_bytes = UINT64_MAX);
Status atomic_write_json(const std::filesystem::path& target, const std::filesystem::path& backup, const Json& value);
bool safe_id(std::string_view text, std::string_view prefix);
Result<std::filesystem::path> relative_workspace_path(std::string_view text);
std::string canonical_text_bytes(std::string_view text);
Result<std::string> workspace_digest(const std::filesystem::path& folder);
Result<Json> sign_document(Json document);
Result<std::string> verify_integrity(const Json& document, const std::string& label);
uint64_t unix_ms();

// ---- manifest, status, clearing ----
Status validate_receipt(const Json& receipt);
Result<Json> validate_manifest(const std::filesystem::path& root, const Json& manifest);
Result<std::optional<Json>> read_active_manifest(const std::filesystem::path& root);
Json status_document(const std::optional<Json>& receipt);
Result<Json> get_worker_sandbox_status(AppHandle& app);
Result<Json> clear_worker_sandbox(AppHandle& app);

// ---- batch creation ----
struct PrepareBrightfoldWorkerSandboxRequest {
  std::string schema;
  Json brightfold_result;
  std::optional<bool> replace_existing;
};

struct BatchInput {
  std::string experiment_id;
  std::string experiment_digest;
  std::string protocol_digest;
  std::string benchmark_version;
  std::vector<std::string> candidate_stacks;
  std::vector<uint64_t> seeds;
  Json public_task;
  Json visible_checks;
  Json viewports;
  Json budgets;
  Json permissions;
};

Json public_task();
Result<BatchInput> batch_input(const Json& compile_result);
Result<std::string> random_nonce();  // 16 bytes
Result<Json> create_batch(const std::filesystem::path& root, const BatchInput& input, const std::string& nonce,
                          uint64_t created_at_ms);
Result<Json> prepare_worker_sandbox(AppHandle& app, const PrepareBrightfoldWorkerSandboxRequest& request);

// ---- verified copy ----
struct VerifiedPilotWorkspace {
  std::string batch_id;
  std::string experiment_digest;
  std::string protocol_digest;
  std::string stack_key;
  uint64_t public_seed = 0;
};
Result<VerifiedPilotWorkspace> copy_verified_workspace_for_stack(AppHandle& app, const std::filesystem::path& target,
                                                                 const std::optional<std::string>& stack = std::nullopt);

}  // namespace brightfold_sandbox

template <>
struct JsonRecord<brightfold_sandbox::PrepareBrightfoldWorkerSandboxRequest> {
  static constexpr std::string_view what = "struct PrepareBrightfoldWorkerSandboxRequest";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared};
  static constexpr std::array members = {
      jsonread::member<&brightfold_sandbox::PrepareBrightfoldWorkerSandboxRequest::schema>("schema"),
      jsonread::member<&brightfold_sandbox::PrepareBrightfoldWorkerSandboxRequest::brightfold_result>("brightfold_result"),
      jsonread::member<&brightfold_sandbox::PrepareBrightfoldWorkerSandboxRequest::replace_existing>("replace_existing").optional(),
  };
};
void register_brightfold_sandbox_commands(Registry& r);

}  // namespace torvane
