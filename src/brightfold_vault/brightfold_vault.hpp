#pragma once
// The local hidden suite of the Brightfold benchmark: random hidden seeds and
// private check ids sealed in the data directory, and the signed receipt that
// is all that ever leaves the vault besides the evaluators' material.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "lib/json.hpp"
#include "lib/json_records.hpp"
#include "lib/locks.hpp"
#include "lib/result.hpp"

namespace torvane {

class Registry;

namespace brightfold_vault {

inline constexpr const char* kSuiteFileName = "brightfold-hidden-suite-v1.json";
inline constexpr size_t kMaxSuiteBytes = 65536;
inline constexpr const char* kBenchmarkId = "vorure-dizo-v1";

// The five private check ids, in their fixed order.
const std::vector<std::string>& private_check_ids();

struct SealHiddenSuiteRequest {
  std::string schema;
  std::string benchmark_id;
  std::optional<uint64_t> hidden_seed_count;
  std::optional<bool> replace_existing;
};

// What the evaluators receive: never serialised.
struct HiddenSuiteMaterial {
  std::string suite_id;
  std::string suite_digest;
  std::string receipt_digest;
  std::vector<uint64_t> hidden_seeds;
  uint64_t private_checks_total = 5;
};

// The process-wide lock of every vault access (waited for).
PoisonableMutex& vault_lock();

Result<std::filesystem::path> vault_path(AppHandle& app);
Result<Json> create_hidden_suite(const std::vector<unsigned char>& bytes, size_t n, uint64_t created_at_ms);
std::string suite_identity(const Json& nonce, const Json& seeds, const Json& checks);
Status validate_hidden_suite(const Json& document);
Result<Json> read_suite_file(const std::filesystem::path& path);
Result<std::optional<Json>> read_suite_path(const std::filesystem::path& path);
Status write_suite_path(const std::filesystem::path& path, const Json& suite);
// The renames of write_suite_path go through this step (the file system's
// own when empty); tests replace it to make one rename fail on its own.
using RenameStep = std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;
void set_rename_step_for_test(RenameStep step);
// Called with the temporary sidecar's path after a stale one was removed and
// right before it is created (tests put something in the way); empty: nothing.
void set_before_temporary_write_for_test(std::function<void(const std::filesystem::path& temporary)> hook);
Status set_private_permissions(const std::filesystem::path& path);
Result<Json> sign_document(Json document);
Result<std::string> verify_integrity(const Json& document, const std::string& label);
Json status_document(const std::optional<Json>& receipt);
// Takes vault_lock itself.
Result<std::optional<HiddenSuiteMaterial>> hidden_suite_material(AppHandle& app);

// Receipt. `hidden_suite_receipt` takes no lock: callers other than the
// status command must hold vault_lock around it (its read may restore the
// backup, which must never interleave with a write or a clear).
Result<Json> receipt_for_suite(const Json& suite);
Result<std::optional<Json>> hidden_suite_receipt(AppHandle& app);
Status validate_hidden_suite_receipt(const Json& receipt);

// Commands.
Result<Json> seal_brightfold_hidden_suite(AppHandle& app, const SealHiddenSuiteRequest& request);
Result<Json> get_brightfold_hidden_suite_status(AppHandle& app);
Result<Json> clear_brightfold_hidden_suite(AppHandle& app);

}  // namespace brightfold_vault

template <>
struct JsonRecord<brightfold_vault::SealHiddenSuiteRequest> {
  static constexpr std::string_view what = "struct SealHiddenSuiteRequest";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared};
  static constexpr std::array members = {
      jsonread::member<&brightfold_vault::SealHiddenSuiteRequest::schema>("schema"),
      jsonread::member<&brightfold_vault::SealHiddenSuiteRequest::benchmark_id>("benchmark_id"),
      jsonread::member<&brightfold_vault::SealHiddenSuiteRequest::hidden_seed_count>("hidden_seed_count").optional(),
      jsonread::member<&brightfold_vault::SealHiddenSuiteRequest::replace_existing>("replace_existing").optional(),
  };
};

void register_brightfold_vault_commands(Registry& r);

}  // namespace torvane
