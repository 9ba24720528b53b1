// The anonymous contribution document: built from a native scan and a
// standard benchmark, checked before every approval and export, and never
// carrying identifiers, the prompt, the output, paths or account data.
#include <cmath>

#include "app_shell/app_shell.hpp"
#include "benchmark_tessary/benchmark_tessary.hpp"
#include "lib/text.hpp"
#include "ollama_runtime/ollama_models.hpp"

namespace torvane::tessary {

// Splits on any Unicode whitespace, drops empty pieces, joins with single spaces, then cuts to
// max_chars with take_chars. For example, spaces, Intel, a tab, Core, spaces, i7 becomes "Intel
// Core i7". An absent, empty or all-whitespace text returns fallback.
std::string clean_label(const std::optional<std::string>& text, const std::string& fallback, size_t max_chars) {
  std::string joined;
  for (const auto& piece : split_unicode_whitespace(text.value_or(""))) {
    if (piece.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  std::string cut = take_chars(joined, max_chars);
  return cut.empty() ? fallback : cut;
}

// Matching is by lowercase substring in a fixed order, so a name mentioning both Windows and Linux
// is classed as windows. No match, including an absent name, gives other.
std::string os_family(const std::optional<std::string>& name) {
  const std::string n = ascii_lower(name.value_or(""));
  auto has = [&](const char* w) { return n.find(w) != std::string::npos; };
  if (has("windows")) return "windows";
  if (has("linux") || has("ubuntu")) return "linux";
  if (has("mac") || has("darwin")) return "macos";
  return "other";
}

// Picks the WSL or native Ollama entry of the scan by kind. A missing or non-string version gives
// unknown; a string is cleaned and cut to 80 characters.
std::string ollama_version(const MachineScan& scan, const std::string& kind) {
  const Json* v = json_pointer_get(scan.runtimes, kind == "wsl" ? "/ollama_wsl/version" : "/ollama/version");
  if (!v || !v->is_string()) return "unknown";
  return clean_label(v->get<std::string>(), "unknown", 80);
}

// The 27 characters are the bc- prefix followed by 24 hex characters, the shape of the identifiers
// build_contribution makes.
bool exact_prefixed_hex(std::string_view text) {
  return text.size() == 27 && text.substr(0, 3) == "bc-" && is_hex(text.substr(3), 24);
}

// Returns the trimmed value, so surrounding whitespace is accepted but any other spelling is
// refused.
Result<std::string> normalize_destination(std::string_view text) {
  const std::string t = trim(text);
  if (t == "downloads" || t == "app_data") return t;
  return err("Destination Benchmark Tessary non autorisee.");
}

std::string standard_prompt() {
  return prepare_benchmark_prompt(std::string(kBenchmarkStandardQuestion), false);
}

// Hashes the prompt as a JSON string value. Documents carry only this digest, never the prompt
// text.
std::string standard_prompt_sha256() { return canonical_sha256(Json(standard_prompt())); }

// Every flag in kPrivacyFlags must be present and exactly boolean false. A missing flag, a
// non-boolean or true rejects the document, and the message names the flag.
Status validate_privacy(const Json& document) {
  const Json* privacy = document.is_object() ? member(document, "privacy") : nullptr;
  if (!privacy) return err("Bloc confidentialite Benchmark Tessary absent.");
  for (const char* name : kPrivacyFlags) {
    const Json* v = privacy->is_object() ? member(*privacy, name) : nullptr;
    if (!v || !v->is_boolean() || v->get<bool>())
      return err(std::string("Garantie de confidentialite ") + name + " invalide.");
  }
  return {};
}

// Runs the schema and integrity check first and returns the digest it gives. The field checks
// below add shape rules on top of it.
Result<std::string> validate_contribution(const Json& document) {
  TRY(std::string digest, verify_document(document, kContributionSchema, "de contribution"));
  auto str = [&](std::string_view ptr) -> const std::string* {
    const Json* v = json_pointer_get(document, ptr);
    return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
  };
  auto is_false = [&](std::string_view ptr) {
    const Json* v = json_pointer_get(document, ptr);
    return v && v->is_boolean() && !v->get<bool>();
  };
  const std::string* cv = str("/contract_version");
  const std::string* id = str("/contribution_id");
  const std::string* pseudo = str("/contributor/pseudonym");
  const std::string* obs = str("/proof/observation_sha256");
  const std::string* prompt = str("/observation/protocol/standard_prompt_sha256");
  // The lengths carry the formats: 27 for bc- plus 24 characters, and 29 for anon- plus 24. Only
  // the observation and prompt digests are checked here as 64 hex characters.
  const bool ok = cv && *cv == kContractVersion && id && id->size() == 27 && starts_with(*id, "bc-") && pseudo &&
                  pseudo->size() == 29 && starts_with(*pseudo, "anon-") && obs && is_hex(*obs, 64) &&
                  is_false("/proof/field_test_proof") && is_false("/proof/community_verified") &&
                  is_false("/proof/leaderboard_eligible") && is_false("/observation/protocol/prompt_included") &&
                  prompt && is_hex(*prompt, 64);
  if (!ok) return err("Contribution Benchmark Tessary non conforme.");
  TRY_VOID(validate_privacy(document));
  std::string compact;
  try {
    // Serialization can throw on content it cannot encode; that is reported as unreadable instead
    // of escaping.
    compact = canonical_json(document);
  } catch (...) {
    return err("Contribution Benchmark Tessary illisible.");
  }
  // Forbidden names are matched with their quotes in the canonical text. So prompt_included does
  // not match prompt, but any string value exactly equal to one of these words is refused too.
  for (const char* word : {"machine_key", "raw_scan", "prompt", "output_preview", "output_text", "hostname",
                           "account_email", "desktop_token", "path"}) {
    const std::string quoted = std::string("\"") + word + "\"";
    if (compact.find(quoted) != std::string::npos) return err("Champ interdit dans la contribution: " + quoted + ".");
  }
  return digest;
}

namespace {

bool finite_within(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }

Json optional_u32(const std::optional<uint32_t>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

// The checks run before any hashing: schema, native scan, allowed runtime word, model reference,
// exact metrics, standard prompt, then benchmark date.
Result<BuiltContribution> build_contribution(const PrepareRequest& request, const std::string& pseudonym_value,
                                             uint64_t pseudonym_expires_at_ms, uint64_t now_ms) {
  if (request.schema != kPrepareRequestSchema) return err("Contrat de preparation Benchmark Tessary invalide.");
  if (request.scan.source != kMachineScanSource) return err("Un scan natif reel est requis pour Benchmark Tessary.");
  const std::string word = ascii_lower(trim(request.runtime));
  std::string kind;
  // Runtime words are trimmed and lowercased, then folded into native or wsl. For example,
  // Ollama-WSL with surrounding spaces becomes wsl, while an unlisted word such as docker is
  // refused.
  if (word == "native" || word == "ollama" || word == "linux" || word == "windows") kind = "native";
  else if (word == "wsl" || word == "ollama-wsl") kind = "wsl";
  else return err("Runtime Benchmark Tessary non autorise.");
  const BenchmarkResult& b = request.benchmark;
  TRY(std::string model, validate_ollama_model_ref(b.model));
  // The bounds are inclusive: a 200 ms evaluation at 0.1 tokens per second passes. NaN or infinity
  // never passes, and the prompt speed and GPU offload may be 0.
  const bool exact = b.success && !b.timed_out && b.measurement_source == "ollama_api" && b.eval_count >= 1 &&
                     b.eval_duration_ms >= 200 && finite_within(b.estimated_tokens_per_second, 0.1, 10'000.0) &&
                     finite_within(b.prompt_tokens_per_second, 0.0, 100'000.0) &&
                     finite_within(b.runtime_gpu_offload_percent, 0.0, 100.0);
  if (!exact) return err("Seul un benchmark Ollama API reussi avec metriques exactes est exportable.");
  if (b.prompt != standard_prompt())
    return err("Le benchmark utilise un prompt personnalise et ne peut pas rejoindre une cohorte comparable.");
  const uint64_t created = b.created_at_ms;
  // A benchmark dated up to five minutes ahead counts as age 0. With now at 1,000,000, a date of
  // 1,250,000 passes and 1,400,000 fails. Any date older than kPseudonymLifetimeMs fails.
  const uint64_t age = created > now_ms ? 0 : now_ms - created;
  if (created > now_ms + 300'000 || age > kPseudonymLifetimeMs)
    return err("Date du benchmark incompatible avec Benchmark Tessary.");
  const AppBuildInfo build = get_app_build_info();
  const MachineScan& s = request.scan;
  // -0.0 passes the bounds as 0 and is written as 0 so the digest never
  // depends on the sign of a zero.
  auto plain = [](double v) { return v == 0.0 ? 0.0 : v; };

  Json observation = {
      {"hardware",
       {{"cpu_cores", optional_u32(s.cpu_cores)},
        {"cpu_name", clean_label(s.cpu_name, "unknown", 160)},
        {"gpu_name", clean_label(s.gpu_name, "unknown", 160)},
        {"gpu_vendor", clean_label(s.gpu_vendor, "unknown", 80)},
        {"os_family", os_family(s.os_name)},
        {"ram_gb", optional_u32(s.ram_gb)},
        {"unified_memory", s.unified_memory},
        {"vram_gb", optional_u32(s.vram_gb)}}},
      {"measured_at_ms", created},
      {"metrics",
       {{"eval_count", b.eval_count},
        {"eval_duration_ms", b.eval_duration_ms},
        {"generation_tokens_per_second", b.estimated_tokens_per_second},
        {"gpu_offload_percent", plain(b.runtime_gpu_offload_percent)},
        {"load_duration_ms", b.load_duration_ms},
        {"model_size_bytes", b.runtime_model_size_bytes},
        {"prompt_eval_count", b.prompt_eval_count},
        {"prompt_eval_duration_ms", b.prompt_eval_duration_ms},
        {"prompt_tokens_per_second", plain(b.prompt_tokens_per_second)},
        {"total_duration_ms", b.total_duration_ms},
        {"vram_bytes", b.runtime_vram_bytes}}},
      {"model", {{"ollama_ref", model}}},
      {"protocol",
       {{"id", "veltrano.benchmark.short.v1"},
        {"measurement_source", "ollama_api"},
        {"prompt_included", false},
        {"standard_prompt_sha256", standard_prompt_sha256()}}},
      {"release",
       {{"app_version", build.app_version},
        {"build_id", build.build_id},
        {"channel", build.channel},
        {"source_commit", build.source_commit},
        {"target_arch", build.target_arch},
        {"target_os", build.target_os}}},
      {"runtime",
       {{"evidence_source", clean_label(b.runtime_evidence_source, "not_measured", 80)},
        {"execution_mode", clean_label(b.execution_mode, "auto", 24)},
        {"kind", kind},
        {"ollama_version", ollama_version(s, kind)},
        {"processor", clean_label(b.runtime_processor, "unknown", 40)}}},
  };
  // The observation digest covers hardware, metrics, model, protocol, release and runtime only,
  // not the pseudonym or the creation time.
  const std::string observation_sha256 = canonical_sha256(observation);
  // The identifier mixes the observation digest with the pseudonym, so the same observation gets a
  // new bc- identifier after rotation. Only the first 24 characters of the hash are kept.
  const std::string id =
      "bc-" + canonical_sha256(Json{{"observation_sha256", observation_sha256}, {"pseudonym", pseudonym_value}})
                  .substr(0, 24);
  Json privacy = Json::object();
  for (const char* flag : kPrivacyFlags) privacy[flag] = false;
  Json doc = {{"contract_version", kContractVersion},
              {"contribution_id", id},
              {"contributor",
               {{"account_linked", false},
                {"pseudonym", pseudonym_value},
                {"pseudonym_expires_at_ms", pseudonym_expires_at_ms},
                {"rotating", true}}},
              {"created_at_ms", now_ms},
              {"limits",
               {"Fichier local exporte volontairement; aucune donnee n'est envoyee.",
                "Cette observation n'est ni une preuve terrain ni une validation communautaire.",
                "Aucun classement public ne peut etre produit depuis ce fichier seul."}},
              {"observation", std::move(observation)},
              {"privacy", sorted_json(privacy)},
              {"proof",
               {{"community_verified", false},
                {"field_test_proof", false},
                {"leaderboard_eligible", false},
                {"observation_sha256", observation_sha256},
                {"source", "local_measurement"}}},
              {"schema", kContributionSchema}};
  // sign_document works on doc before validation. Its digest is discarded because
  // validate_contribution returns the one that is stored, and a document failing its own checks is
  // never returned.
  TRY(std::string signed_digest, sign_document(doc));
  (void)signed_digest;
  TRY(std::string digest, validate_contribution(doc));
  return BuiltContribution{std::move(doc), observation_sha256, digest};
}

}  // namespace torvane::tessary
