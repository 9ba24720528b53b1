/*
 * Builds the Markdown text of every vault note and of the Lorekiln memory note from a machine scan
 * and a loosely shaped compatibility verdict in JSON. Small readers (member_of, str_at, first_str,
 * array_at, pointer) look values up without throwing: a missing key, a value of another type or a
 * non-object container all count as absent, so any verdict still yields a complete note. Each
 * builder collects lines in a vector and joins them with newlines, and every list it prints is
 * capped by the constants below. The only shared state is two static JSON values that readers
 * return by reference.
 */
#include "obsidian_vault/vault_notes.hpp"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "lib/text.hpp"
#include "ollama_runtime/ollama_models.hpp"

namespace torvane::vault {

namespace {

using Lines = std::vector<std::string>;

// Caps that keep the notes short whatever the website sends.
constexpr size_t kCompatibleBullets = 30;  // note 01
constexpr size_t kModelCards = 20;         // note 08
constexpr size_t kGuideUpgrades = 8;       // note 04
constexpr size_t kGuides = 12;             // note 04
constexpr size_t kDossierUpgrades = 6;     // note 06
constexpr size_t kDossierGuides = 8;       // note 06
constexpr size_t kReportModels = 6;        // note 07
constexpr size_t kReportBlocked = 5;       // note 07
constexpr size_t kReportUpgrades = 3;      // note 07
constexpr size_t kCatalogNew = 10;         // note 09
// The four kMemory caps bound, in this order, the Lorekiln lists of advised models, new catalogue
// models, blocked next tiers and upgrades.
constexpr size_t kMemoryAdvised = 12;      // Lorekiln
constexpr size_t kMemoryNew = 8;
constexpr size_t kMemoryBlocked = 8;
constexpr size_t kMemoryUpgrades = 8;
// A vault folder is "<slug>-<milliseconds>": the slug is cut so that the
// name stays well inside the 255 bytes a folder name may have.
constexpr size_t kSlugMaxBytes = 200;

// Function-local statics, built once on first use (thread-safe since C++11), so readers can hand
// back a reference to a null or empty array that outlives the call.
const Json& null_json() {
  static const Json v(nullptr);
  return v;
}
const Json& empty_array() {
  static const Json v = Json::array();
  return v;
}

// Single newlines between lines and none after the last: {"a", "b"} gives "a\nb", an empty vector
// gives an empty string. The reserve counts one separator per line, one more than is used.
std::string join(const Lines& lines) {
  size_t size = 0;
  for (const auto& l : lines) size += l.size() + 1;
  std::string out;
  out.reserve(size);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

// Each view is copied into a new string at the end of `lines`.
void append(Lines& lines, std::initializer_list<std::string_view> more) {
  for (auto l : more) lines.emplace_back(l);
}
// The strings of `more` are moved, not copied, so `more` is left with moved-from entries.
void append(Lines& lines, Lines&& more) {
  for (auto& l : more) lines.push_back(std::move(l));
}

// The pointer aliases the member inside `obj` and is only valid while `obj` lives unchanged; a
// null, array or scalar `obj` yields nothing rather than throwing.
const Json* member_of(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// The string at `key`; an absent key, another type or a non-object container
// count as missing.
const std::string* str_at(const Json& obj, std::string_view key) {
  const Json* v = member_of(obj, key);
  // The returned pointer aliases the string stored in `obj`, not a copy.
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}
std::string str_or(const Json& obj, std::string_view key, std::string_view fallback) {
  // The fallback is also used when the key holds a non-string, so {"params": 7} reads as "".
  const std::string* s = str_at(obj, key);
  return s ? *s : std::string(fallback);
}
const std::string* first_str(const Json& obj, std::initializer_list<std::string_view> keys) {
  // A key holding another type is skipped, not final: {"name": 5, "model": "x"} yields "x".
  for (auto k : keys)
    if (const std::string* s = str_at(obj, k)) return s;
  return nullptr;
}
const std::string* nonempty_str(const Json& obj, std::string_view key) {
  // An empty string counts as missing here, so callers print no line for it.
  const std::string* s = str_at(obj, key);
  return s && !s->empty() ? s : nullptr;
}

// The value of the first key present (whatever its value), as a list: an
// array as it is, anything else empty.
const Json& first_present_list(const Json& obj, std::initializer_list<std::string_view> keys) {
  // Unlike compatible_models, the first key found decides even when it is not an array:
  // {"blocked_next": null, "blocked": [1]} gives an empty list.
  for (auto k : keys)
    if (const Json* v = member_of(obj, k)) return v->is_array() ? *v : empty_array();
  return empty_array();
}
// The array at `key`, else an empty one.
const Json& array_at(const Json& obj, std::string_view key) {
  const Json* v = member_of(obj, key);
  return v && v->is_array() ? *v : empty_array();
}

// A JSON integer in decimal (unsigned or signed); nothing for other values.
std::optional<std::string> integer_text(const Json& v) {
  // Unsigned is tested first so values above INT64_MAX print exactly; a float such as 72.0 or 72.5
  // gives nothing, so callers then try their next source or keep their placeholder.
  if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  return std::nullopt;
}
// A JSON number as a double, else 0.
double number_or_zero(const Json* v) { return v && v->is_number() ? v->get<double>() : 0.0; }
// A non-negative JSON integer, else 0.
uint64_t non_negative_or_zero(const Json* v) {
  // Negative integers, floats, strings and absent values all read as 0, so "elapsed_ms": -5 prints
  // "0 ms".
  if (!v) return 0;
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  if (v->is_number_integer()) {
    const int64_t i = v->get<int64_t>();
    return i >= 0 ? static_cast<uint64_t>(i) : 0;
  }
  return 0;
}

// Walk object members only; nothing when a step is missing.
const Json* pointer(const Json& root, std::initializer_list<std::string_view> path) {
  // Each step must land on an object: pointer(v, {"score", "score"}) finds 80 in {"score":
  // {"score": 80}} but nothing in {"score": 80}, because 80 is not an object.
  const Json* at = &root;
  for (auto k : path) {
    at = member_of(*at, k);
    if (!at) return nullptr;
  }
  return at;
}

template <class T>
std::string u32_or_zero(const std::optional<T>& v) {
  // An absent value prints "0", so a scan without RAM reads "- RAM: 0 Go".
  return std::to_string(v ? static_cast<uint64_t>(*v) : uint64_t{0});
}
std::string vram_text(const MachineScan& scan) {
  // An unknown VRAM prints "non confirmee" instead of a number, and callers append their own
  // "VRAM" label after it.
  return scan.vram_gb ? std::to_string(*scan.vram_gb) + " Go" : std::string("non confirmee");
}
std::string os_line(const MachineScan& scan) {
  // A missing version still leaves the space after the OS name.
  return "- OS: " + scan.os_name.value_or("inconnu") + " " + scan.os_version.value_or("");
}
std::string cpu_line(const MachineScan& scan) {
  return "- CPU: " + scan.cpu_name.value_or("inconnu") + " (" + u32_or_zero(scan.cpu_cores) + " coeurs)";
}
std::string gpu_name(const MachineScan& scan) { return scan.gpu_name.value_or("non detecte"); }

std::string run_command(const MachineScan& scan, const std::string& ollama) {
  // The command is wrapped in backticks and starts with whatever prefix ollama_command_prefix
  // derives from the scan's runtimes.
  return "`" + ollama_command_prefix(scan.runtimes) + " run " + ollama + "`";
}

std::string size_suffix(const InstalledModel& m) {
  // One decimal with printf rounding, so a size of 7.96 prints " - 8.0 Go"; an unknown size adds
  // nothing.
  return m.size_gb ? " - " + format_one_decimal(*m.size_gb) + " Go" : std::string();
}

// `{origin}{path}` for a website path.
std::string site_link(std::string_view origin, std::string_view path) {
  // Plain concatenation with no separator added or removed; every caller passes only paths that
  // begin with "/".
  std::string out(origin);
  out += path;
  return out;
}

// The fixed texts of one model card; the pointers refer to string literals, so a Family never owns
// memory.
struct Family {
  const char* name;
  const char* strength;
  const char* use;
  const char* limit;
};

// The first matching word wins, so order matters: "hermes qwen" is Qwen because qwen is tested
// first, and "codellama" is Llama because llama is tested before code. The input must already be
// lower-cased; the caller passes unicode_lower of the title and Ollama tag.
const Family& family_of(const std::string& lowered) {
  static const Family kQwen{"Qwen", "Bon compromis raisonnement court, technique et vitesse.",
                            "Question simple, resume, code leger, comparaison locale.",
                            "Les tailles 14B+ demandent plus de RAM/VRAM."};
  static const Family kHermes{"Hermes", "Tres bon profil assistant, memoire, persona et workflows Obsidian.",
                              "Hermes Agent, Lorekiln, notes projet, decisions.",
                              "A tester apres un modele leger: ce n'est pas toujours le plus rapide."};
  static const Family kMistral{"Mistral", "Bon modele generaliste, souvent agreable en francais.",
                               "Redaction, resume, assistant quotidien.",
                               "A comparer localement avec Qwen/Hermes sur les memes prompts."};
  static const Family kLlama{"Llama", "Famille tres repandue et bien supportee.",
                             "Usage general, ecosysteme local, tests de compatibilite.",
                             "La quantization et la taille comptent plus que le nom seul."};
  static const Family kCode{"Code / raisonnement", "Bon candidat pour scripts, debug et generation technique.",
                            "Code court, explication, corrections simples.",
                            "Peut etre moins adapte a la memoire personnelle ou au style."};
  static const Family kGeneral{"Generaliste", "Modele a valider localement.",
                               "Question simple, benchmark et comparaison.",
                               "Qualite et vitesse a confirmer sur cette machine."};
  auto has = [&](std::string_view word) { return lowered.find(word) != std::string::npos; };
  if (has("qwen")) return kQwen;
  if (has("hermes")) return kHermes;
  if (has("mistral")) return kMistral;
  if (has("llama")) return kLlama;
  if (has("deepseek") || has("code") || has("coder")) return kCode;
  return kGeneral;
}

// One code point of valid UTF-8 at `i` (the input comes from JSON text).
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
  // The lead byte selects the length and each continuation byte contributes its low six bits;
  // continuation bytes are not checked for their 10xxxxxx pattern. A lead byte whose sequence
  // would run past the end, a stray continuation byte or an invalid lead byte yields U+FFFD with
  // len 1. Example: C3 A9 gives (0x03 << 6) | 0x29 = U+00E9, with len 2.
  const unsigned char c = static_cast<unsigned char>(s[i]);
  auto cont = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  if (c < 0x80) {
    len = 1;
    return c;
  }
  if ((c >> 5) == 0x6 && i + 1 < s.size()) {
    len = 2;
    return (static_cast<char32_t>(c & 0x1F) << 6) | cont(1);
  }
  if ((c >> 4) == 0xE && i + 2 < s.size()) {
    len = 3;
    return (static_cast<char32_t>(c & 0x0F) << 12) | (cont(1) << 6) | cont(2);
  }
  if ((c >> 3) == 0x1E && i + 3 < s.size()) {
    len = 4;
    return (static_cast<char32_t>(c & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
  }
  len = 1;
  return 0xFFFD;
}

// Characters a YAML scalar may not hold as they are, or that break its line.
bool yaml_unsafe(char32_t c) {
  // Covers the C0 controls (tab and newline included), DEL, the C1 controls, the Unicode line and
  // paragraph separators and the noncharacters U+FFFE and U+FFFF.
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0xFFFE ||
         c == 0xFFFF;
}

}  // namespace

// ---------------------------------------------------------------------------
// readers

std::string model_title(const Json& entry) {
  // The name is the first string among name, model_name and model, else "modele"; params follows
  // after one space, and blank parts are skipped. {"name": "Qwen", "params": "7B"} gives "Qwen
  // 7B". A present but empty name is not replaced by "modele", so {"name": ""} gives an empty
  // title.
  const std::string* name_found = first_str(entry, {"name", "model_name", "model"});
  const std::string name = name_found ? *name_found : std::string("modele");
  const std::string params = str_or(entry, "params", "");
  std::string out;
  for (const std::string* part : {&name, &params}) {
    if (is_blank(*part)) continue;
    if (!out.empty()) out.push_back(' ');
    out += *part;
  }
  return out;
}

std::string model_reason(const Json& entry) {
  // The first string found wins even when it is empty, so {"reason": ""} prints an empty reason,
  // not the fallback.
  const std::string* s = first_str(entry, {"reason", "label", "status", "tier"});
  return s ? *s : std::string("a tester avec un benchmark local");
}

const Json& compatible_models(const Json& verdict) {
  // Unlike first_present_list, a key holding a non-array is passed over: {"compatible": null,
  // "models": [1]} yields the "models" array. Notes 07, 08 and 09 read their model list through
  // this function, while note 01 reads only "compatible".
  for (auto k : {"compatible", "model_recommendations", "models", "compatible_models", "validated_models"}) {
    const Json* v = member_of(verdict, k);
    if (v && v->is_array()) return *v;
  }
  return empty_array();
}

std::string format_number(double value) {
  // Fixed notation with the shortest digits that round-trip: 12.5 gives "12.5" and 1e20 gives
  // "100000000000000000000". The 512-byte buffer holds any finite double written this way, and a
  // conversion error prints "0".
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (r.ec != std::errc()) return "0";
  return std::string(buf, r.ptr);
}

std::string format_one_decimal(double value) {
  char buf[512];
  // A negative return from snprintf, or truncation, falls back to "0.0".
  int n = std::snprintf(buf, sizeof buf, "%.1f", value);
  if (n < 0 || static_cast<size_t>(n) >= sizeof buf) return "0.0";
  return std::string(buf, static_cast<size_t>(n));
}

std::string scalar_to_string(const Json& value) {
  // Strings are unquoted and integers are printed exactly, never through a double; other numbers
  // go through format_number. Null, arrays and objects are printed as write_json's text.
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (auto i = integer_text(value)) return *i;
  if (value.is_number()) return format_number(value.get<double>());
  return write_json(value);
}

std::vector<std::string> upgrade_markdown_lines(const Json& upgrade, std::string_view bullet,
                                                std::string_view origin) {
  const std::string b(bullet);
  // A non-object entry (a number, null or an array) still yields a single bold "Upgrade" line, so
  // the list count stays the same.
  if (!upgrade.is_object()) return {b + " **Upgrade**"};
  const std::string* title_found = first_str(upgrade, {"title", "label", "name"});
  const std::string title = title_found ? *title_found : std::string("Upgrade");
  const std::string name = str_or(upgrade, "name", "");
  Lines lines;
  // Because "name" is also a title key, {"name": "RTX"} becomes its own title and is not repeated:
  // the line is "- **RTX**". With {"title": "GPU", "name": "RTX"} it is "- **GPU**: RTX".
  if (name.empty() || name == title)
    lines.push_back(b + " **" + title + "**");
  else
    lines.push_back(b + " **" + title + "**: " + name);
  if (auto* s = nonempty_str(upgrade, "reason")) lines.push_back("  - Pourquoi: " + *s);
  if (auto* s = nonempty_str(upgrade, "price_range_eur")) lines.push_back("  - Prix indicatif: " + *s);
  // Only a site-relative guide URL is kept, prefixed with the origin; any other value prints no
  // guide line.
  if (auto* s = nonempty_str(upgrade, "guide_url"); s && starts_with(*s, "/"))
    lines.push_back("  - Guide Veltrano: " + site_link(origin, *s));
  if (auto* s = nonempty_str(upgrade, "avoid")) lines.push_back("  - A eviter: " + *s);
  if (const Json* effects = member_of(upgrade, "effects"); effects && effects->is_object() && !effects->empty()) {
    // The effects are printed in the order sorted_json yields, each value through
    // scalar_to_string, so {"vram": 24} gives "  - Effet estime: vram=24".
    const Json sorted = sorted_json(*effects);
    std::string line = "  - Effet estime: ";
    bool first = true;
    for (auto it = sorted.begin(); it != sorted.end(); ++it) {
      if (!first) line += ", ";
      first = false;
      line += it.key() + "=" + scalar_to_string(it.value());
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string vault_slug(std::string_view machine_name) {
  // The name is lower-cased first, then only ASCII letters and digits are kept. Each run of other
  // bytes, including every byte of a non-ASCII letter, becomes one hyphen, and only when a kept
  // character follows. "Mon PC (Jeu)!" gives "mon-pc-jeu".
  const std::string lowered = unicode_lower(machine_name);
  std::string out;
  bool pending_hyphen = false;
  for (char ch : lowered) {
    // The length check runs before a hyphen and a character are both pushed, so out can reach 201
    // bytes. The trimming loop below cuts it back to 200 and drops a hyphen the cut left at the
    // end.
    if (out.size() >= kSlugMaxBytes) break;
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!keep) {
      pending_hyphen = true;
      continue;
    }
    if (pending_hyphen && !out.empty()) out.push_back('-');
    pending_hyphen = false;
    out.push_back(static_cast<char>(c));
  }
  while (out.size() > kSlugMaxBytes || (!out.empty() && out.back() == '-')) out.pop_back();
  // A name with no ASCII letter or digit, such as "###", falls back to the fixed slug.
  return out.empty() ? std::string("machine-ia-locale") : out;
}

std::string front_matter_machine_line(std::string_view name) {
  // The output is a double-quoted YAML scalar on one line. A double quote becomes an apostrophe, a
  // backslash is doubled, and unsafe characters become spaces. Everything else is copied byte for
  // byte from the input. Example: A"B\C gives machine: "A'B\\C".
  std::string out = "machine: \"";
  for (size_t i = 0; i < name.size();) {
    size_t len = 1;
    const char32_t c = decode_at(name, i, len);
    if (c == '"')
      out.push_back('\'');
    else if (c == '\\')
      out += "\\\\";
    else if (yaml_unsafe(c))
      out.push_back(' ');
    else
      out.append(name.substr(i, len));
    i += len;
  }
  out.push_back('"');
  return out;
}

const Json& verdict_of(const std::optional<Json>& compatibility) {
  // Without a compatibility value, the result is null, which every reader treats as an object with
  // no members.
  if (!compatibility) return null_json();
  // The "compatibility" member is unwrapped whatever its type: {"compatibility": 5} gives 5, and
  // the notes then print their placeholders.
  if (const Json* inner = member_of(*compatibility, "compatibility")) return *inner;
  return *compatibility;
}

// ---------------------------------------------------------------------------
// notes on the machine, the models and the benchmark

std::string machine_profile_markdown(const MachineScan& scan) {
  std::string runtimes;
  try {
    // Runtimes are printed with sorted keys; if serialising throws, the note still gets written
    // with an empty object.
    runtimes = write_json_pretty(sorted_json(scan.runtimes));
  } catch (const std::exception&) {
    runtimes = "{}";
  }
  Lines l;
  l.push_back("# " + scan.name);
  append(l, {"", "## Materiel", ""});
  l.push_back(os_line(scan));
  l.push_back(cpu_line(scan));
  l.push_back("- RAM: " + u32_or_zero(scan.ram_gb) + " Go");
  l.push_back("- GPU: " + gpu_name(scan));
  l.push_back("- VRAM: " + vram_text(scan));
  l.push_back(scan.unified_memory ? "- Memoire unifiee: oui" : "- Memoire unifiee: non");
  l.push_back("- Stockage libre: " + u32_or_zero(scan.storage_free_gb) + " Go");
  append(l, {"", "## Runtimes", ""});
  // The fenced block is one vector entry holding its own newlines; join copies it as it is.
  l.push_back("```json\n" + runtimes + "\n```");
  return join(l);
}

std::string compatible_models_markdown(const MachineScan& scan, const Json& verdict) {
  Lines l = {"# Modeles compatibles", ""};
  // Only the "compatible" key is read here, without the fallbacks of compatible_models.
  const Json& list = array_at(verdict, "compatible");
  size_t listed = 0;
  for (const Json& m : list) {
    // The cap is checked before counting, so at most 30 bullets are printed, and a count of 0
    // afterwards means the list was empty.
    if (listed == kCompatibleBullets) break;
    ++listed;
    const std::string* label = first_str(m, {"label", "status"});
    l.push_back("- **" + str_or(m, "name", "modele") + " " + str_or(m, "params", "") + "** - " +
                (label ? *label : std::string()));
    if (auto* ollama = nonempty_str(m, "ollama")) l.push_back("  - " + run_command(scan, *ollama));
  }
  if (listed == 0) l.push_back("- Aucun modele compatible exporte.");
  return join(l);
}

std::string installed_models_markdown(const MachineScan& scan) {
  Lines l = {"# Modeles installes", ""};
  for (const auto& m : scan.installed_models)
    l.push_back("- " + m.model_name + " " + m.model_tag.value_or("") + " (" + m.runtime + ")" + size_suffix(m));
  if (scan.installed_models.empty()) l.push_back("- Aucun modele Ollama detecte.");
  return join(l);
}

std::string benchmark_markdown(const std::optional<Json>& benchmark) {
  Lines l = {"# Benchmarks", ""};
  // A JSON null counts as no benchmark, the same as an absent one.
  if (!benchmark || benchmark->is_null()) {
    l.push_back("- Aucun benchmark local exporte.");
    return join(l);
  }
  // A non-object benchmark, such as a number, still prints "modele", "0 tok/s" and "0 ms", because
  // every reader finds nothing in it.
  const Json& b = *benchmark;
  l.push_back("- Modele: " + str_or(b, "model", "modele"));
  l.push_back("- Debit estime: " + format_number(number_or_zero(member_of(b, "estimated_tokens_per_second"))) +
              " tok/s");
  l.push_back("- Temps: " + std::to_string(non_negative_or_zero(member_of(b, "elapsed_ms"))) + " ms");
  if (auto* prompt = str_at(b, "prompt")) l.push_back("- Prompt: " + *prompt);
  if (auto* preview = str_at(b, "output_preview")) {
    append(l, {"", "```text"});
    l.push_back(*preview);
    l.push_back("```");
  }
  return join(l);
}

std::string model_cards_markdown(const MachineScan& scan, const Json& verdict) {
  Lines l = {"# Fiches modeles locaux", ""};
  l.push_back("- Machine: " + scan.name + " - " + vram_text(scan) + " VRAM - " + u32_or_zero(scan.ram_gb) +
              " Go RAM");
  l.emplace_back();
  // An empty or missing list ends the note after the machine line with one sentence and no cards.
  const Json& models = compatible_models(verdict);
  if (models.empty()) {
    l.push_back("Aucun modele compatible exporte par ce diagnostic.");
    return join(l);
  }
  size_t cards = 0;
  for (const Json& m : models) {
    // The post-increment comparison lets entries 0 to 19 through and breaks on the 21st, so at
    // most 20 cards are printed.
    if (cards++ == kModelCards) break;
    const std::string title = model_title(m);
    const std::string* ollama = str_at(m, "ollama");
    // The family is guessed from the title plus the Ollama tag, so a name reading "modele" can
    // still match through its tag.
    const Family& f = family_of(unicode_lower(title + " " + (ollama ? *ollama : std::string())));
    l.push_back("## " + title);
    l.emplace_back();
    l.push_back(std::string("- Famille: ") + f.name);
    l.push_back(std::string("- Force: ") + f.strength);
    l.push_back(std::string("- Adapte a: ") + f.use);
    l.push_back(std::string("- Limite: ") + f.limit);
    l.push_back("- Raison diagnostic: " + model_reason(m));
    if (ollama && !ollama->empty()) l.push_back("- Commande: " + run_command(scan, *ollama));
    l.emplace_back();
  }
  return join(l);
}

// ---------------------------------------------------------------------------
// notes on purchases, catalogues and the share-ready report

std::string buying_guides_markdown(const Json& verdict, std::string_view origin) {
  Lines l = {"# Achats guides", ""};
  const Json& upgrades = array_at(verdict, "upgrades");
  // The upgrades section and its heading appear only for a non-empty array, while the guides
  // heading below is always written.
  if (!upgrades.empty()) {
    append(l, {"## Upgrades prioritaires", ""});
    size_t n = 0;
    for (const Json& u : upgrades) {
      // String entries become plain bullets, and anything else goes through
      // upgrade_markdown_lines.
      if (n++ == kGuideUpgrades) break;
      if (u.is_string())
        l.push_back("- " + u.get<std::string>());
      else
        append(l, upgrade_markdown_lines(u, "-", origin));
    }
    l.emplace_back();
  }
  append(l, {"## Guides Veltrano", ""});
  const Json& guides = array_at(verdict, "buying_guides");
  size_t n = 0;
  for (const Json& g : guides) {
    if (n++ == kGuides) break;
    l.push_back("- **" + str_or(g, "title", "Guide Veltrano") + "**: " + str_or(g, "text", ""));
    // A missing or non-string URL defaults to "/materiel"; an empty URL, or one not beginning with
    // "/", prints no link line here.
    const std::string url = str_or(g, "url", "/materiel");
    if (!url.empty() && starts_with(url, "/")) l.push_back("  - " + site_link(origin, url));
  }
  // The placeholder appears only when both lists are empty.
  if (upgrades.empty() && guides.empty()) l.push_back("- Aucun achat guide exporte.");
  return join(l);
}

std::string shopping_list_markdown(const Json& verdict, const MachineScan& scan, std::string_view origin) {
  Lines l = {"# Dossier de configuration Veltrano", ""};
  l.push_back("- Machine: " + scan.name);
  l.push_back("- GPU actuel: " + gpu_name(scan));
  l.push_back("- VRAM actuelle: " + vram_text(scan));
  l.push_back("- RAM actuelle: " + u32_or_zero(scan.ram_gb) + " Go");
  append(l, {"", "## Achats prioritaires", ""});
  const Json& upgrades = array_at(verdict, "upgrades");
  if (!upgrades.empty()) {
    size_t n = 0;
    for (const Json& u : upgrades) {
      // The cap is tested before n is incremented, so the entries are numbered "1." to "6." and
      // the bullet passed to upgrade_markdown_lines carries that number.
      if (n == kDossierUpgrades) break;
      const std::string number = std::to_string(++n) + ".";
      if (u.is_string())
        l.push_back(number + " " + u.get<std::string>());
      else
        append(l, upgrade_markdown_lines(u, number, origin));
    }
  } else {
    l.push_back("1. Aucun achat prioritaire calcule. Garde la machine actuelle et mesure les performances.");
  }
  append(l, {"", "## Guides et alternatives", ""});
  const Json& guides = array_at(verdict, "buying_guides");
  if (!guides.empty()) {
    size_t n = 0;
    for (const Json& g : guides) {
      if (n++ == kDossierGuides) break;
      std::string link;
      const std::string* url = str_at(g, "url");
      // Unlike note 04, a URL that does not begin with "/" is printed as it is, and an empty URL
      // leaves "title: " with nothing after it. Only a missing or non-string URL gets the default
      // "/materiel" link.
      if (!url)
        link = site_link(origin, "/materiel");
      else if (url->empty())
        link.clear();
      else if (starts_with(*url, "/"))
        link = site_link(origin, *url);
      else
        link = *url;
      l.push_back("- " + str_or(g, "title", "Guide Veltrano") + ": " + link);
    }
  } else {
    l.push_back("- " + site_link(origin, "/materiel"));
  }
  append(l, {"", "## Verification avant achat", "", "- Relancer le scan apres upgrade.",
             "- Verifier la VRAM effective, l'alimentation et la place dans le boitier.",
             "- Lancer un benchmark Ollama avant de conclure.",
             "- Eviter les GPU 8 Go pour un usage LLM local confortable."});
  return join(l);
}

namespace {

std::string runtime_text(const Json& runtimes, std::string_view key, std::string_view label) {
  // The runtime counts only when its "installed" member is the boolean true. {"installed": true}
  // without a version gives "Ollama Windows (detecte)".
  const Json* r = member_of(runtimes, key);
  const Json* installed = r ? member_of(*r, "installed") : nullptr;
  if (!installed || !installed->is_boolean() || !installed->get<bool>()) return {};
  const std::string* version = nonempty_str(*r, "version");
  return std::string(label) + " (" + (version ? *version : std::string("detecte")) + ")";
}

}  // namespace

std::string share_ready_report_markdown(const MachineScan& scan, const Json& verdict,
                                        const std::optional<Json>& benchmark, std::string_view origin) {
  std::string score = "non calcule";
  // The first source holding an integer wins. {"score": {"score": 72}} skips the object at "score"
  // and prints "72/100" from the nested value. A float score falls through to the next source, or
  // leaves "non calcule".
  for (const Json* v : {member_of(verdict, "score"), pointer(verdict, {"score", "score"}),
                        member_of(verdict, "compatibility_score")}) {
    if (!v) continue;
    if (auto n = integer_text(*v)) {
      score = *n + "/100";
      break;
    }
  }
  // The Windows runtime is preferred, and the WSL one is read only when the first is absent.
  std::string ollama = runtime_text(scan.runtimes, "ollama", "Ollama Windows");
  if (ollama.empty()) ollama = runtime_text(scan.runtimes, "ollama_wsl", "Ollama WSL");
  if (ollama.empty()) ollama = "non detecte";

  Lines l = {"# Rapport IA locale Veltrano", "", "## Verdict", ""};
  l.push_back("**" + scan.name + "** avec " + u32_or_zero(scan.ram_gb) + " Go RAM, " + vram_text(scan) + " et " +
              scan.gpu_name.value_or("GPU non detecte") + ".");
  l.push_back("- Score Veltrano: " + score);
  l.push_back("- Ollama: " + ollama);
  l.push_back("- Modeles installes: " + std::to_string(scan.installed_models.size()));
  append(l, {"", "## Modeles conseilles", ""});
  const Json& models = compatible_models(verdict);
  size_t n = 0;
  for (const Json& m : models) {
    if (n++ == kReportModels) break;
    l.push_back("- **" + model_title(m) + "**: " + model_reason(m));
    if (auto* cmd = nonempty_str(m, "ollama")) l.push_back("  - Commande: " + run_command(scan, *cmd));
  }
  if (models.empty()) l.push_back("- Aucun modele compatible exporte par le diagnostic actuel.");

  append(l, {"", "## Preuve locale", ""});
  if (benchmark && !benchmark->is_null()) {
    const Json& b = *benchmark;
    l.push_back("- Benchmark: " + str_or(b, "model", "modele"));
    l.push_back("- Debit estime: " + format_number(number_or_zero(member_of(b, "estimated_tokens_per_second"))) +
                " tok/s");
    l.push_back("- Temps de reponse: " + std::to_string(non_negative_or_zero(member_of(b, "elapsed_ms"))) + " ms");
  } else {
    l.push_back("- Aucun benchmark local lance.");
  }

  append(l, {"", "## A surveiller", ""});
  // Because the first present key decides, {"blocked_next": [], "blocked": [...]} shows no blocked
  // tier.
  const Json& blocked = first_present_list(verdict, {"blocked_next", "blocked"});
  n = 0;
  for (const Json& m : blocked) {
    if (n++ == kReportBlocked) break;
    l.push_back("- Palier proche: " + model_title(m));
  }
  if (blocked.empty()) l.push_back("- Aucun palier proche bloque dans le diagnostic actuel.");

  append(l, {"", "## Upgrade utile", ""});
  // The upgrades may also come from "recommended_upgrades" or "shopping_list", but only when no
  // earlier key is present at all.
  const Json& upgrades = first_present_list(verdict, {"upgrades", "recommended_upgrades", "shopping_list"});
  n = 0;
  for (const Json& u : upgrades) {
    if (n++ == kReportUpgrades) break;
    if (u.is_string())
      l.push_back("- " + u.get<std::string>());
    else
      append(l, upgrade_markdown_lines(u, "-", origin));
  }
  if (upgrades.empty()) l.push_back("- Aucun achat prioritaire: mesurer davantage avant d'acheter.");

  append(l, {"", "## Suite conseillee", "", "- Lancer au moins deux benchmarks comparables dans l'Arena locale.",
             "- Exporter le vault Obsidian si cette machine devient un vrai torvane IA.",
             "- Synchroniser avec le compte Veltrano pour creer un rapport partageable."});
  return join(l);
}

// The counts below are of the full lists, not of the capped ones, so "Modeles compatibles
// affiches" may exceed what any note lists.
std::string catalog_state_markdown(const Json& verdict) {
  const Json& models = compatible_models(verdict);
  const Json& blocked = first_present_list(verdict, {"blocked_next", "blocked"});
  const Json& fresh = first_present_list(verdict, {"new", "new_models"});
  Lines l = {"# Catalogues Veltrano", ""};
  // A version that is not a string, such as a number, prints "non communique".
  l.push_back("- Catalogue modeles: " + str_or(verdict, "catalog_version", "non communique"));
  l.push_back("- Catalogue upgrades: " + str_or(verdict, "upgrade_catalog_version", "non communique"));
  l.push_back("- Modeles compatibles affiches: " + std::to_string(models.size()));
  l.push_back("- Paliers proches bloques: " + std::to_string(blocked.size()));
  l.push_back("- Nouveaux modeles utiles: " + std::to_string(fresh.size()));
  append(l, {"", "## Nouveaux modeles", ""});
  size_t n = 0;
  for (const Json& m : fresh) {
    if (n++ == kCatalogNew) break;
    l.push_back("- " + model_title(m));
  }
  if (fresh.empty()) l.push_back("- Aucun nouveau modele compatible signale.");
  append(l, {"", "## Principe", "", "- Le site Veltrano maintient les catalogues modeles/materiel.",
             "- L'app relit le diagnostic serveur pour rester reactive sans nouvel exe.",
             "- Les choix critiques restent bases sur RAM, VRAM, stockage et benchmarks locaux."});
  return join(l);
}

// ---------------------------------------------------------------------------
// notes for navigation, dialogues, journal and agent rules

std::string dialogue_memory_markdown(const std::optional<std::string>& memory) {
  // Surrounding white space is trimmed, and blank text gets the placeholder note.
  const std::string_view text = memory ? trim_view(*memory) : std::string_view();
  if (text.empty())
    return join({"# Dialogues locaux", "", "Aucune reponse locale n'a encore ete sauvegardee depuis l'app.", "",
                 "Utilise le bouton `Sauver memoire` apres une reponse utile."});
  // Built in place: the memory text can be large.
  std::string out = join({"# Dialogues locaux sauvegardes", "",
                          "Ces notes proviennent du bouton `Sauver memoire` dans Veltrano Local Torvane.", "", ""});
  // The two trailing empty entries put a blank line between the heading text and the memory.
  out.reserve(out.size() + text.size());
  out += text;
  return out;
}

// Only the front-matter line is escaped; the title below repeats the raw machine name.
std::string torvane_journal_markdown(const MachineScan& scan, std::string_view memory) {
  std::string_view text = trim_view(memory);
  // Blank memory, whether generated or supplied, is replaced by a fixed sentence.
  if (text.empty()) text = "Aucun journal Lorekiln exporte.";
  Lines l = {"---", "type: journal_torvane"};
  l.push_back(front_matter_machine_line(scan.name));
  append(l, {"runtime: veltrano-local-torvane", "---", ""});
  l.push_back("# Journal torvane - " + scan.name);
  append(l, {"",
             "Ce fichier regroupe les preuves utiles du torvane: rapport machine, Arena locale, Quillmark, dialogues "
             "sauvegardes, benchmarks et prochaines actions.",
             "", "## Regles d'usage", "", "- Garder les mesures locales avec leur modèle et leur machine.",
             "- Ne pas transformer une estimation en preuve.", "- Sauvegarder uniquement les conversations utiles.",
             "- Utiliser [[HERMES]] pour relire, résumer et transformer ce journal en décisions.", ""});
  // The last entry, the memory text, is appended in place: it can be large.
  l.emplace_back();
  // The extra empty entry makes the joined text end in a newline, so the memory starts after a
  // blank line.
  std::string out = join(l);
  out.reserve(out.size() + text.size());
  out += text;
  return out;
}

// Each wikilink target matches a note file name that export_obsidian_vault writes, without ".md".
std::string vault_index_markdown(const MachineScan& scan) {
  Lines l = {"# Vault Veltrano - " + scan.name};
  append(l, {"", "## Navigation", "",
             "- [[MANIFESTE]] : inventaire des fichiers et regles de memoire locale.",
             "- [[00-Machine]] : profil materiel et runtimes.",
             "- [[01-Modeles-compatibles]] : modeles proposes par Veltrano.",
             "- [[02-Modeles-installes]] : modeles Ollama detectes localement.",
             "- [[03-Benchmarks]] : dernier benchmark exporte.",
             "- [[04-Achats-guides]] : upgrades et liens utiles.",
             "- [[05-Dialogues-locaux]] : conversations sauvegardees depuis l'app.",
             "- [[06-Dossier-configuration]] : dossier technique et vérifications.",
             "- [[07-Rapport-partageable]] : synthese claire a copier ou publier.",
             "- [[08-Fiches-modeles]] : forces, usages et limites des modeles locaux.",
             "- [[09-Catalogues-Veltrano]] : versions catalogues, nouveautes et paliers.",
             "- [[10-Journal-torvane]] : rapport, Arena, Quillmark, dialogues et benchmarks exportes.",
             "- [[MEMORY]] : memoire principale reutilisable par IA locale.",
             "- [[HERMES]] : charte locale pour Hermes Agent.", "", "## Regle", "",
             "- Mesurer avant de conclure.", "- Garder les conversations utiles, pas tous les logs.",
             "- Synchroniser ou publier seulement avec accord explicite."});
  return join(l);
}

// The machine line in the front matter is escaped the same way as in the journal note.
std::string vault_manifest_markdown(std::string_view machine_name) {
  Lines l = {"---", "type: vault_manifest", "source: veltrano-local-torvane"};
  l.push_back(front_matter_machine_line(machine_name));
  append(l, {"---", "", "# Manifeste vault Obsidian", "",
             "Ce fichier sert de carte du vault exporte par Veltrano Local Torvane. Il separe les preuves "
             "techniques, les decisions et la memoire utile.",
             "", "## Fichiers exportes", "", "- [[INDEX]] - point d'entree du vault.",
             "- [[00-Machine]] - CPU, RAM, GPU, VRAM, OS et runtimes.",
             "- [[01-Modeles-compatibles]] - modeles recommandes et compatibles.",
             "- [[02-Modeles-installes]] - modeles Ollama detectes localement.",
             "- [[03-Benchmarks]] - mesures locales, vitesse, latence et erreurs.",
             "- [[04-Achats-guides]] - upgrades utiles si un blocage est prouve.",
             "- [[05-Dialogues-locaux]] - reponses locales sauvegardees par l'utilisateur.",
             "- [[06-Dossier-configuration]] - dossier technique contextualise.",
             "- [[07-Rapport-partageable]] - synthese courte partageable.",
             "- [[08-Fiches-modeles]] - forces, usages et limites des modeles.",
             "- [[09-Catalogues-Veltrano]] - versions catalogues, nouveautes et paliers.",
             "- [[10-Journal-torvane]] - journal complet Lorekiln.",
             "- [[MEMORY]] - memoire principale a relire par une IA locale.",
             "- [[HERMES]] - regles Hermes Agent et garde-fous.", "", "## Regles de memoire", "",
             "- Garder les preuves utiles : machine, modeles, benchmarks, decisions et prompts valides.",
             "- Ne pas transformer les estimations en preuves : benchmarker quand c'est possible.",
             "- Ne pas synchroniser ni publier de contenu personnel sans action explicite."});
  return join(l);
}

std::string hermes_markdown(const MachineScan& scan, const Json& verdict) {
  std::string score = "Score Veltrano: non calcule";
  // Only the nested score.score is read here, not the top-level score that note 07 tries first, so
  // {"score": 72} leaves "non calcule".
  if (const Json* s = pointer(verdict, {"score", "score"}))
    if (auto n = integer_text(*s)) score = "Score Veltrano: " + *n + "/100";
  Lines l = {"# HERMES.md", ""};
  l.push_back("Machine: " + scan.name);
  l.push_back(std::move(score));
  append(l, {"", "## Regles", "", "- Utiliser cette machine comme torvane IA locale personnel.",
             "- Privilegier les modeles compatibles avec la VRAM disponible.",
             "- Noter chaque benchmark dans `03-Benchmarks.md`.",
             "- Garder les decisions d'upgrade dans `04-Achats-guides.md`.",
             "- Ne pas inventer les performances: mesurer ou marquer comme estimation."});
  // This is the only note text that ends with a newline.
  return join(l) + "\n";
}

// ---------------------------------------------------------------------------
// the Lorekiln memory note

std::string lorekiln_markdown(const MachineScan& scan, const std::optional<Json>& compatibility,
                              std::string_view origin) {
  // Unlike the vault notes, this reads the raw compatibility value and looks for everything under
  // its "compatibility" member. A bare verdict without that wrapper gets only the section heading
  // and the embedded shopping list, built from the whole object.
  Lines l = {"# Machine IA locale", ""};
  l.push_back("- Nom: " + scan.name);
  l.push_back(os_line(scan));
  l.push_back(cpu_line(scan));
  l.push_back("- RAM: " + u32_or_zero(scan.ram_gb) + " Go");
  l.push_back("- GPU: " + gpu_name(scan));
  l.push_back("- VRAM: " + vram_text(scan));
  l.emplace_back();

  if (compatibility && !compatibility->is_null()) {
    const Json& c = *compatibility;
    append(l, {"## Compatibilite Veltrano", ""});
    // Scores: signed 64-bit integers only.
    for (const Json* v : {pointer(c, {"compatibility", "score"}), pointer(c, {"compatibility", "score", "score"})}) {
      // A score is accepted only if it fits a signed 64-bit integer. {"compatibility": {"score":
      // {"score": 81}}} skips the object at the first path and prints "81/100" from the second.
      if (v && v->is_number_integer() && !v->is_number_unsigned()) {
        l.push_back("- Score: " + std::to_string(v->get<int64_t>()) + "/100");
        break;
      }
      if (v && v->is_number_unsigned() && v->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
        l.push_back("- Score: " + std::to_string(v->get<uint64_t>()) + "/100");
        break;
      }
    }
    // The first string among summary, verdict, score.summary and score.label becomes the verdict;
    // if none is a string, no line is printed.
    for (const Json* v : {pointer(c, {"compatibility", "summary"}), pointer(c, {"compatibility", "verdict"}),
                          pointer(c, {"compatibility", "score", "summary"}),
                          pointer(c, {"compatibility", "score", "label"})}) {
      if (v && v->is_string()) {
        l.push_back("- Verdict: " + v->get<std::string>());
        break;
      }
    }
    // Unlike model_title, only name and model are read, and params is left out.
    auto entry_name = [](const Json& m) {
      const std::string* s = first_str(m, {"name", "model"});
      return s ? *s : std::string("modele");
    };
    // The first key holding an array wins and the outer loop stops there, so at most one advised
    // list is printed. Here "model_recommendations" is tried before "compatible", the reverse of
    // compatible_models.
    for (const Json* v : {pointer(c, {"compatibility", "model_recommendations"}),
                          pointer(c, {"compatibility", "compatible"}), pointer(c, {"compatibility", "models"})}) {
      if (!v || !v->is_array()) continue;
      append(l, {"", "### Modeles conseilles"});
      size_t n = 0;
      for (const Json& m : *v) {
        if (n++ == kMemoryAdvised) break;
        l.push_back("- " + entry_name(m));
      }
      break;
    }
    if (const Json* v = pointer(c, {"compatibility", "new"}); v && v->is_array()) {
      append(l, {"", "### Nouveaux modeles du catalogue"});
      size_t n = 0;
      for (const Json& m : *v) {
        if (n++ == kMemoryNew) break;
        const std::string* label = first_str(m, {"label", "status"});
        l.push_back("- " + entry_name(m) + " " + str_or(m, "params", "") + " - " +
                    (label ? *label : std::string()));
      }
    }
    if (const Json* v = pointer(c, {"compatibility", "blocked_next"}); v && v->is_array()) {
      append(l, {"", "### Prochains paliers bloques"});
      size_t n = 0;
      for (const Json& m : *v) {
        if (n++ == kMemoryBlocked) break;
        std::string q4;
        // The VRAM figure is shown only for an integer value, so 12.5 is dropped.
        if (const Json* vram = member_of(m, "vram_q4"))
          if (auto t = integer_text(*vram)) q4 = " - " + *t + " Go VRAM Q4";
        l.push_back("- " + entry_name(m) + q4);
      }
    }
    if (const Json* v = pointer(c, {"compatibility", "upgrades"}); v && v->is_array()) {
      append(l, {"", "### Upgrades recommandes"});
      size_t n = 0;
      for (const Json& u : *v) {
        if (n++ == kMemoryUpgrades) break;
        if (u.is_string())
          l.push_back("- " + u.get<std::string>());
        else
          append(l, upgrade_markdown_lines(u, "-", origin));
      }
    }
    append(l, {"", "## Dossier de configuration Veltrano", ""});
    // The inner member is used whenever it is present, whatever its type, so a non-object one
    // yields the shopping list's placeholders.
    const Json* inner = member_of(c, "compatibility");
    // The whole shopping-list note goes in as one entry with its own level-1 heading and newlines.
    l.push_back(shopping_list_markdown(inner ? *inner : c, scan, origin));
    l.emplace_back();
  }

  append(l, {"## Modeles installes", ""});
  // Unlike note 02, the tag and runtime are left out here.
  for (const auto& m : scan.installed_models) l.push_back("- " + m.model_name + size_suffix(m));
  if (scan.installed_models.empty()) l.push_back("- Aucun modele Ollama detecte.");
  append(l, {"", "## Notes", "",
             "- Objectif: garder cette machine a jour avec les nouveaux modeles locaux valides par Veltrano.",
             "- Usage conseille: Obsidian, Lorekiln, Ollama, tests Hermes/Qwen/Mistral selon VRAM disponible."});
  return join(l);
}

}  // namespace torvane::vault
