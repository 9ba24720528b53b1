// The three sandbox commands: prepare a batch, its status, clear it.
#include "brightfold_sandbox/brightfold_sandbox.hpp"
#include "lib/registry.hpp"

namespace torvane {

Result<brightfold_sandbox::PrepareBrightfoldWorkerSandboxRequest>
JsonDecode<brightfold_sandbox::PrepareBrightfoldWorkerSandboxRequest>::decode(const Json& v) {
  TRY_VOID(jsonread::expect_object(v, "struct PrepareBrightfoldWorkerSandboxRequest"));
  brightfold_sandbox::PrepareBrightfoldWorkerSandboxRequest r;
  const Json* schema = jsonread::member(v, "schema");
  if (!schema) return jsonread::missing_field("schema");
  TRY(r.schema, jsonread::as_string(*schema));
  const Json* result = jsonread::member(v, "brightfold_result");
  if (!result) return jsonread::missing_field("brightfold_result");
  r.brightfold_result = *result;
  if (const Json* b = jsonread::member(v, "replace_existing"); b && !b->is_null()) {
    TRY(r.replace_existing, jsonread::as_bool(*b));
  }
  return r;
}

void register_brightfold_sandbox_commands(Registry& r) {
  r.add(
      Mode::Sync, "prepare_brightfold_worker_sandbox", {Injected::App},
      [](AppHandle& app, brightfold_sandbox::PrepareBrightfoldWorkerSandboxRequest request) -> Result<Json> {
        return brightfold_sandbox::prepare_worker_sandbox(app, request);
      },
      Arg<brightfold_sandbox::PrepareBrightfoldWorkerSandboxRequest>{"request"});
  r.add(Mode::Sync, "get_brightfold_worker_sandbox_status", {Injected::App},
        [](AppHandle& app) -> Result<Json> { return brightfold_sandbox::get_worker_sandbox_status(app); });
  r.add(Mode::Sync, "clear_brightfold_worker_sandbox", {Injected::App},
        [](AppHandle& app) -> Result<Json> { return brightfold_sandbox::clear_worker_sandbox(app); });
}

}  // namespace torvane
