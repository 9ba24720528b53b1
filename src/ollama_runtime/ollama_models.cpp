/*
 * Checks model references for the local runtime's command line, runs that command with a time
 * limit, and turns its `list` output into InstalledModel records. list_installed_ollama_models
 * sends `list` through run_ollama_command_for and passes the trimmed text to
 * parse_ollama_list_output. That function skips the header row and parses each other line with
 * parse_ollama_list_line. installed_model_matches_ref compares a record with a reference, ignoring
 * letter case, and ollama_command_prefix picks the command prefix from a scan's runtimes record.
 */
#include "ollama_runtime/ollama_models.hpp"

#include <chrono>

#include "hardware_scan/hw_probes.hpp"
#include "lib/process.hpp"
#include "lib/text.hpp"

namespace torvane {

namespace {

// Checked after trimming; every allowed character is ASCII, so bytes and characters agree.
constexpr size_t kMaxModelRefBytes = 180;

// Anything outside this set is refused, including inner spaces and every non-ASCII byte.
bool is_model_ref_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '/' || c == ':' || c == '_';
}


}  // namespace

Json to_json(const InstalledModel& m) {
  Json j = Json::object();
  j["model_name"] = m.model_name;
  j["model_tag"] = json_or_null(m.model_tag);
  j["size_gb"] = json_or_null(m.size_gb);
  j["runtime"] = m.runtime;
  j["quantization"] = json_or_null(m.quantization);
  return j;
}

// Reads members in document order so that the first fault found is the one
// reported; a key and its alias in one object are a duplicate of the field.
std::optional<std::string> run_ollama_command_for(std::string_view runtime, const std::string& argument) {
  // normalize_ollama_runtime always answers kOllamaRuntimeLabel, so `runtime` only ever produces
  // the time-out label "Detection ollama".
  const std::string label = normalize_ollama_runtime(std::string(runtime));
  Command cmd;
  cmd.program = "ollama";
  cmd.args = {argument};
  auto out = command_output_with_timeout(std::move(cmd), std::chrono::seconds(12), "Detection " + label);
  // A launch failure, a time-out and a non-zero exit all become nothing, as does stdout that
  // cannot be decoded or trims to empty, so callers cannot tell these cases apart.
  if (!out.ok() || out->timed_out || !out->status.success()) return std::nullopt;
  auto text = decode_command_stdout(out->stdout_bytes);
  if (!text) return std::nullopt;
  std::string trimmed = trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// The parameter is unnamed: absent or not, any word maps to the one native label.
std::string normalize_ollama_runtime(const std::optional<std::string>&) { return kOllamaRuntimeLabel; }

Result<std::string> validate_ollama_model_ref(std::string_view text) {
  std::string ref = trim(text);
  if (ref.empty()) return err("Modèle Ollama requis.");
  if (ref.size() > kMaxModelRefBytes) return err("Nom de modèle trop long.");
  for (char c : ref)
    if (!is_model_ref_char(c)) return err("Nom de modèle Ollama invalide.");
  // A reference is always an operand of the runtime's command line, never
  // one of its options.
  if (ref.front() == '-') return err("Nom de modèle Ollama invalide.");
  return ref;
}

std::optional<InstalledModel> parse_ollama_list_line(std::string_view line, std::string_view runtime_label) {
  // Columns are split on white space: the first is name[:tag], the third the size number and the
  // fourth its unit; the second is never read. Example: "llama3:8b abc123 4,7 GB" gives name
  // "llama3", tag "8b" and size_gb 4.7.
  const auto cols = split_whitespace(line);
  if (cols.empty()) return std::nullopt;
  InstalledModel m;
  const std::string_view first = cols[0];
  const size_t colon = first.find(':');
  if (colon == std::string_view::npos) {
    m.model_name = std::string(first);
  } else {
    // Only the first colon splits, so "a:b:c" gives name "a" and tag "b:c".
    m.model_name = std::string(first.substr(0, colon));
    m.model_tag = std::string(first.substr(colon + 1));
  }
  if (cols.size() >= 3) {
    // Decimal commas become dots first. If parsing still fails, size_gb stays absent and the line
    // is kept anyway.
    std::string number(cols[2]);
    for (char& c : number)
      if (c == ',') c = '.';
    if (auto value = parse_f64_decimal(number)) {
      // With no fourth column the unit is taken as gigabytes. Units are matched by substring, so
      // "512 MB" gives 0.5 and any other unit leaves the number unchanged.
      const std::string unit = cols.size() == 3 ? std::string("gb") : ascii_lower(cols[3]);
      double gb = *value;
      if (unit.find("mb") != std::string::npos)
        gb /= 1024.0;
      else if (unit.find("tb") != std::string::npos)
        gb *= 1024.0;
      m.size_gb = gb;
    }
  }
  m.runtime = std::string(runtime_label);
  return m;
}

std::vector<InstalledModel> parse_ollama_list_output(std::string_view output, std::string_view runtime_label) {
  std::vector<InstalledModel> out;
  const auto lines = split_lines(output);
  // Starting at 1 skips the header row; blank lines give no columns and are dropped.
  for (size_t i = 1; i < lines.size(); ++i)
    if (auto m = parse_ollama_list_line(lines[i], runtime_label)) out.push_back(std::move(*m));
  return out;
}

std::optional<std::vector<InstalledModel>> list_installed_ollama_models() {
  auto answer = run_ollama_command_for(kOllamaRuntimeLabel, "list");
  if (!answer) return std::nullopt;
  return parse_ollama_list_output(*answer, kOllamaRuntimeLabel);
}

bool installed_model_matches_ref(const InstalledModel& model, std::string_view reference) {
  const std::string r = ascii_lower(trim(reference));
  const std::string n = ascii_lower(trim(model.model_name));
  // A reference without a tag matches on name alone, so "llama3" matches "llama3:8b". A tagged
  // reference against a tagless record compares the whole reference with the name.
  if (r.find(':') == std::string::npos) return r == n;
  if (!model.model_tag) return r == n;
  return r == n + ":" + ascii_lower(trim(*model.model_tag));
}

std::string ollama_command_prefix(const Json& runtimes) {
  if (!runtimes.is_object()) return "ollama";
  auto installed = [&](const char* key) -> std::optional<bool> {
    auto it = runtimes.find(key);
    if (it == runtimes.end() || !it->is_object()) return std::nullopt;
    auto inner = it->find("installed");
    if (inner == it->end() || !inner->is_boolean()) return std::nullopt;
    return inner->get<bool>();
  };
  // A true "ollama.installed" wins. Otherwise a boolean "ollama_wsl.installed" decides, and every
  // other shape gives "ollama".
  if (installed("ollama") == std::optional<bool>(true)) return "ollama";
  if (auto wsl = installed("ollama_wsl")) return *wsl ? "wsl.exe ollama" : "ollama";
  return "ollama";
}

}  // namespace torvane
