/*
 * Checks whether a model shows up as installed: the reference is validated, the list command runs
 * for the runtime named by kOllamaRuntimeLabel, and the parsed entries are searched for one
 * matching the reference.
 */
#include "local_action_lane/local_action_lane.hpp"

#include <algorithm>

#include "ollama_runtime/ollama_models.hpp"
#include "lib/text.hpp"

namespace torvane {

bool local_action_model_is_installed(std::string_view model, std::string_view runtime_label) {
  auto reference = validate_ollama_model_ref(model);
  if (!reference.ok()) return false;
  // Every label names the native runtime on this platform.
  const std::string label = ascii_lower(trim(runtime_label));
  (void)label;
  auto output = run_ollama_command_for(kOllamaRuntimeLabel, "list");
  // No output, or empty output, counts as not installed.
  if (!output || output->empty()) return false;
  const auto models = parse_ollama_list_output(*output, kOllamaRuntimeLabel);
  return std::any_of(models.begin(), models.end(),
                     [&](const InstalledModel& m) { return installed_model_matches_ref(m, reference.value()); });
}

}  // namespace torvane
