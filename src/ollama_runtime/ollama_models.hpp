#pragma once
// The local runtime's command line: model references, the installed-model
// list and matching. Pure functions except run_ollama_command_for.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/json_records.hpp"
#include "lib/result.hpp"

namespace torvane {

struct InstalledModel {
  std::string model_name;
  std::optional<std::string> model_tag;
  std::optional<double> size_gb;
  std::string runtime;
  std::optional<std::string> quantization;
};
Json to_json(const InstalledModel& m);  // five keys, in order, absent = null
// `name`, `tag` and `source` are older names of three members; a member
// given under both of its names is refused.
template <>
struct JsonRecord<InstalledModel> {
  static constexpr std::string_view what = "struct InstalledModel";
  static constexpr std::array members = {
      jsonread::member<&InstalledModel::model_name>("model_name").also_named("name"),
      jsonread::member<&InstalledModel::model_tag>("model_tag").also_named("tag").optional(),
      jsonread::member<&InstalledModel::size_gb>("size_gb").optional(),
      jsonread::member<&InstalledModel::runtime>("runtime").also_named("source"),
      jsonread::member<&InstalledModel::quantization>("quantization").optional(),
  };
};

inline constexpr const char* kOllamaRuntimeLabel = "ollama";

// Runs `ollama <argument>` (12 s, label "Detection ollama"); trimmed stdout or nothing.
std::optional<std::string> run_ollama_command_for(std::string_view runtime, const std::string& argument);
// Every word resolves to the native runtime; returns its label.
std::string normalize_ollama_runtime(const std::optional<std::string>& word);
// Trimmed, 1..180 bytes, [A-Za-z0-9-./:_], never starting with "-".
Result<std::string> validate_ollama_model_ref(std::string_view text);
std::optional<InstalledModel> parse_ollama_list_line(std::string_view line, std::string_view runtime_label);
// The listing procedure: skip the first line, parse the rest in order.
std::vector<InstalledModel> parse_ollama_list_output(std::string_view output, std::string_view runtime_label);
// `ollama list` parsed, or nothing when the command gives no answer.
std::optional<std::vector<InstalledModel>> list_installed_ollama_models();
bool installed_model_matches_ref(const InstalledModel& model, std::string_view reference);
// "ollama" or "wsl.exe ollama" from a scan's runtimes record.
std::string ollama_command_prefix(const Json& runtimes);

}  // namespace torvane
