#pragma once
// The Brightfold browser runtime probe: whether a headless Chromium runs
// inside this machine's verified bubblewrap isolation, and what the person
// could install if not (nothing is installed for them).
#include <filesystem>
#include <string>
#include <variant>

#include "lib/app.hpp"
#include "lib/json.hpp"
#include "lib/json_records.hpp"
#include "lib/locks.hpp"
#include "lib/result.hpp"

namespace torvane {

class Registry;

namespace brightfold_runtime {

inline constexpr const char* kProbeRoot = "brightfold-runtime-probe-v1";
inline constexpr const char* kToolLabel = "outils Brightfold";

struct ProbeBrightfoldRuntimeRequest {
  std::string schema;
  Json isolation_result;
};

struct InstallerTooling {
  std::string distro_id = "unknown";
  bool npx_available = false;
  bool python_playwright_available = false;
};

// The canary's success document, or its failure sentence.
using CanaryOutcome = std::variant<Json, std::string>;

// One runtime probe at a time (try-locked, never waited for).
PoisonableMutex& probe_lock();

std::string_view tool_probe_script();
// The tool probe's record from its decoded output (the run succeeded).
InstallerTooling parse_tooling(std::string_view text);
InstallerTooling probe_tooling(const std::filesystem::path& root);
Status create_probe_root(const std::filesystem::path& root);

Result<Json> build_document(const ProbeBrightfoldRuntimeRequest& request, const InstallerTooling& tooling,
                            const CanaryOutcome& canary);
Status validate_brightfold_runtime_result(const Json& document);
// The document as the typed record writes it: the twelve members in declared order.
Result<Json> runtime_result_record(const Json& document);

// The whole probe (blocking); the reply in declared order.
Result<Json> probe_inner(AppHandle& app, const ProbeBrightfoldRuntimeRequest& request);

}  // namespace brightfold_runtime

template <>
struct JsonRecord<brightfold_runtime::ProbeBrightfoldRuntimeRequest> {
  static constexpr std::string_view what = "struct ProbeBrightfoldRuntimeRequest";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared};
  static constexpr std::array members = {
      jsonread::member<&brightfold_runtime::ProbeBrightfoldRuntimeRequest::schema>("schema"),
      jsonread::member<&brightfold_runtime::ProbeBrightfoldRuntimeRequest::isolation_result>("isolation_result"),
  };
};
void register_brightfold_runtime_commands(Registry& r);

}  // namespace torvane
