// Only a validated isolation result that selects bubblewrap on the native
// Linux host lets anything of a run start.
#include "brightfold_isolation/brightfold_isolation.hpp"
#include "brightfold_runner/brightfold_runner.hpp"

namespace torvane::brightfold_runner {

Result<std::string> selected_backend(const Json& isolation_result) {
  TRY_VOID(brightfold_isolation::validate_brightfold_isolation_result(isolation_result));
  const Json* backend = jsonread::member(isolation_result, "selected_backend");
  if (!backend || !backend->is_string()) return err("Aucun backend Brightfold verifie n'est disponible.");
  if (*backend != "linux-bwrap-native") return err("Le backend d'isolation ne correspond pas a Linux.");
  return backend->get<std::string>();
}

}  // namespace torvane::brightfold_runner
