// The lane's start request: how it is read, its checks in their fixed order,
// and the frozen snapshot it becomes; with the small rules the rest of the
// lane shares (safe identifiers, runtime names, argument names).
#include <cmath>

#include "lib/json_records.hpp"
#include "lib/text.hpp"
#include "lib/util.hpp"
#include "local_action_lane/local_action_lane.hpp"
#include "ollama_runtime/ollama_models.hpp"

namespace torvane {

namespace {

using namespace local_action_lane;

}  // namespace

}  // namespace torvane

namespace torvane::local_action_lane {

namespace {

// Allows ASCII letters, digits, '-', '.' and '_' only. Used for identifiers and export filenames.
bool safe_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// An absent value passes. A present one must be finite and between 0 and the maximum inclusive, so
// NaN, infinities and negatives fail. Example: 2048.0 passes the download bound, 2048.5 fails.
Status size_bound(const std::optional<double>& value, double maximum, std::string_view label) {
  if (!value) return {};
  const double v = *value;
  // Zero of either sign, or a positive finite number, up to the maximum.
  const bool ok = std::isfinite(v) && (v == 0.0 || v > 0.0) && v <= maximum;
  if (!ok) return err(std::string(label) + " invalide.");
  return {};
}

// The trimmed filename must be 3 to 120 safe bytes, with no slash, backslash or "..", and must end
// in ".md". "notes.md" passes, while "a..md" fails on "..". The destination is one of two words,
// never a path. The content digest is computed once here and reused by the export plan.
Result<FrozenExport> check_export(const ActionExportSnapshot& snapshot) {
  if (trim(snapshot.format) != "markdown") return err("Seul l'export Markdown est autorise en v0.");
  const std::string name = trim(snapshot.filename);
  bool name_ok = name.size() >= 3 && name.size() <= 120 && name.find('/') == std::string::npos &&
                 name.find('\\') == std::string::npos && name.find("..") == std::string::npos &&
                 name.ends_with(".md");
  for (unsigned char c : name) name_ok = name_ok && safe_byte(c);
  if (!name_ok) return err("Nom de fichier export invalide.");
  const std::string destination = trim(snapshot.destination);
  if (destination != "downloads" && destination != "app_data") return err("Destination export non autorisee.");
  if (snapshot.content.empty() || snapshot.content.size() > kMaxExportBytes)
    return err("Contenu export absent ou trop volumineux.");
  FrozenExport frozen;
  frozen.format = "markdown";
  frozen.filename = name;
  frozen.destination = destination;
  frozen.content = snapshot.content;
  frozen.content_sha256 = sha256_hex(frozen.content);
  return frozen;
}

}  // namespace

// Returns the trimmed text, which must be 1 to 80 safe bytes; callers keep this trimmed form.
Result<std::string> safe_identifier(std::string_view text, std::string_view label) {
  std::string trimmed = trim(text);
  bool ok = !trimmed.empty() && trimmed.size() <= 80;
  for (unsigned char c : trimmed) ok = ok && safe_byte(c);
  if (!ok) return err(std::string(label) + " invalide.");
  return trimmed;
}

// Case-insensitive after trimming. Four aliases become "native", two become "wsl", and anything
// else fails.
Result<std::string> normalized_runtime(std::string_view text) {
  const std::string word = ascii_lower(trim(text));
  if (word == "native" || word == "linux" || word == "windows" || word == "ollama") return std::string("native");
  if (word == "wsl" || word == "ollama-wsl") return std::string("wsl");
  return err("Runtime local non autorise.");
}

// A non-object passes without any check. Keys are compared exactly, and the first unknown key
// fails.
Status reject_unknown_arguments(const Json& arguments, const std::vector<std::string_view>& allowed) {
  if (!arguments.is_object()) return {};
  for (const auto& [key, value] : arguments.items()) {
    (void)value;
    bool known = false;
    for (std::string_view a : allowed) known = known || key == a;
    if (!known) return err("Argument non autorise dans le plan Action Lane.");
  }
  return {};
}

Result<ValidatedStartRequest> validate_start_request(StartLocalActionLaneRequest request) {
  if (request.schema != kStartSchema) return err("Contrat de demarrage Action Lane invalide.");
  ValidatedStartRequest out;
  TRY(out.client_id, safe_identifier(request.client.id, "Identifiant client"));
  // The label is cut to 100 characters before the emptiness check, so a blank or all-space label
  // fails.
  out.client_label = take_chars(trim(request.client.label), 100);
  if (out.client_label.empty()) return err("Libelle client requis.");
  if (request.allowed_models.size() > kMaxModels) return err("Trop de modeles dans le snapshot Action Lane.");
  for (const ActionModelSnapshot& m : request.allowed_models) {
    TRY(std::string reference, validate_ollama_model_ref(m.model));
    TRY(std::string runtime, normalized_runtime(m.runtime));
    TRY_VOID(size_bound(m.estimated_download_gb, 2048, "Taille estimee"));
    TRY_VOID(size_bound(m.estimated_upper_gb, 2048, "Taille haute"));
    TRY_VOID(size_bound(m.required_free_gb, 4096, "Espace requis"));
    // Defaults to 45 and is clamped to 5..180: 3 becomes 5 and 500 becomes 180.
    uint64_t timeout = m.benchmark_timeout_seconds.value_or(45);
    if (timeout < 6) timeout = 5;
    if (timeout >= 180) timeout = 180;
    // The model is lowercased and the runtime is already normalized. So "Llama3" on "linux" and
    // "llama3" on "native" both give "llama3::native", and the second is rejected as a duplicate.
    std::string key = ascii_lower(trim(reference)) + "::" + runtime;
    if (out.frozen_models.count(key)) return err("Modele duplique dans le snapshot Action Lane.");
    FrozenModel frozen;
    frozen.model = reference;
    frozen.runtime = runtime;
    frozen.installed = m.installed;
    frozen.estimated_download_gb = m.estimated_download_gb;
    frozen.estimated_upper_gb = m.estimated_upper_gb;
    frozen.required_free_gb = m.required_free_gb;
    frozen.benchmark_timeout_seconds = timeout;
    out.frozen_models.emplace(std::move(key), std::move(frozen));
  }
  if (request.export_snapshot) {
    TRY(FrozenExport frozen, check_export(*request.export_snapshot));
    out.frozen_export = std::move(frozen);
  }
  // Defaults to 900 seconds and is clamped to 60..1800, so 30 becomes 60.
  uint64_t ttl = request.ttl_seconds.value_or(900);
  if (ttl < 61) ttl = 60;
  if (ttl >= 1800) ttl = 1800;
  out.ttl_seconds = ttl;
  return out;
}

}  // namespace torvane::local_action_lane
