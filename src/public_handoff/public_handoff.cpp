/*
 * Checks a relayed hand-off JSON document against a fixed per-workflow contract table, and
 * describes that document as a JSON Schema. validate_for_action runs the checks in a fixed order
 * and returns the first failing sentence: exact member set, constant strings, contract lookup,
 * local mapping, execution booleans, evidence list, limits, safe texts, time-to-live, time stamps,
 * canonical digest, then identifier. On success it keeps a binding of digests plus the plain
 * target, which require_target later compares with the local selection. input_schema announces the
 * same member set as kDocumentMembers, so both move together.
 */
#include "public_handoff/public_handoff.hpp"

#include <array>

#include "lib/text.hpp"
#include "local_mcp_http/local_mcp_http.hpp"

namespace torvane::public_handoff {

namespace {

// The exact top-level member set. has_exactly uses it to reject extra or missing members, and
// input_schema uses it for "required", so adding a name here changes both.
constexpr std::array<std::string_view, 18> kDocumentMembers = {
    "schema_version", "contract_version", "control_plane_contract", "handoff_id", "source",       "destination",
    "workflow",       "objective",        "target",                 "created_at", "expires_at",   "ttl_seconds",
    "local_mapping",  "required_evidence", "execution",             "canonicalization", "plan_sha256", "limits"};

// The four members of local_mapping; validate_mapping compares each one with the workflow's
// contract row.
constexpr std::array<std::string_view, 4> kMappingMembers = {"observation_tool", "preparation_tool", "control_tool",
                                                             "authorization_channel"};

// One boolean member of the execution object and the only value it may hold.
struct ExecutionRule {
  std::string_view member;
  bool value;
};
// Five flags must be false and two must be true. validate_execution takes its member set from this
// table, so a new rule here also becomes a required member.
constexpr std::array<ExecutionRule, 7> kExecutionRules = {{{"authorized", false},
                                                           {"commands_included", false},
                                                           {"endpoint_included", false},
                                                           {"token_included", false},
                                                           {"human_only_attested", false},
                                                           {"local_revalidation_required", true},
                                                           {"exact_plan_go_required", true}}};

// The control tool every accepted workflow must name. validate_for_action rejects any contract
// whose control_tool differs, so rows holding std::nullopt can never pass.
constexpr std::string_view kControlTool = "veltrano_action_go";
// 300000 ms is five minutes: how far created_at may lie ahead of now_ms.
constexpr uint64_t kFutureToleranceMs = 300000;

// Error sentences are in French. "invalide" means a wrong value or type; "manquant" is only used
// by string_field.
Error invalid_member(std::string_view name) {
  return err("Champ " + std::string(name) + " du relais public invalide.");
}
Error missing_member(std::string_view name) {
  return err("Champ " + std::string(name) + " du relais public manquant.");
}
Error member_set(std::string_view label) { return err("Champs du " + std::string(label) + " inconnus ou manquants."); }

// Exactly these members, no more and no fewer.
template <size_t N>
bool has_exactly(const Json& object, const std::array<std::string_view, N>& names) {
  // Comparing the size first, then finding every listed name, proves the object holds no other
  // key. For example, 18 keys with one unknown name must lack one listed name, so the loop returns
  // false.
  if (object.size() != N) return false;
  for (std::string_view name : names)
    if (!jsonread::member(object, name)) return false;
  return true;
}

// A member that must be a string ("manquant" otherwise).
Result<std::string> string_field(const Json& doc, std::string_view name) {
  const Json* v = jsonread::member(doc, name);
  if (!v || !v->is_string()) return missing_member(name);
  return v->get<std::string>();
}

// A string member equal to `expected`.
Status require_string(const Json& doc, std::string_view name, std::string_view expected) {
  const Json* v = jsonread::member(doc, name);
  if (!v || !v->is_string() || v->get_ref<const std::string&>() != expected) return invalid_member(name);
  return {};
}

// Equal to `expected`, or null when the contract has none.
Status require_optional_string(const Json& doc, std::string_view name, const std::optional<std::string_view>& expected) {
  // The member must be present even when the contract has no tool; in that case it must be JSON
  // null. A missing member fails as invalid, not as missing.
  const Json* v = jsonread::member(doc, name);
  if (!v) return invalid_member(name);
  if (!expected) {
    if (!v->is_null()) return invalid_member(name);
    return {};
  }
  if (!v->is_string() || v->get_ref<const std::string&>() != *expected) return invalid_member(name);
  return {};
}

Status validate_mapping(const Json* mapping, const WorkflowContract& contract) {
  if (!mapping || !mapping->is_object()) return err("Mapping local du relais invalide.");
  // The exact member set is checked before any value, so an unknown extra key reports the set
  // error, not a value error.
  if (!has_exactly(*mapping, kMappingMembers)) return member_set("mapping local");
  TRY_VOID(require_string(*mapping, "observation_tool", contract.observation_tool));
  TRY_VOID(require_optional_string(*mapping, "preparation_tool", contract.preparation_tool));
  TRY_VOID(require_optional_string(*mapping, "control_tool", contract.control_tool));
  TRY_VOID(require_string(*mapping, "authorization_channel", contract.authorization_channel));
  return {};
}

Status validate_execution(const Json* execution) {
  if (!execution || !execution->is_object()) return err("Frontiere d'execution du relais invalide.");
  // has_exactly takes an array of names, so the names are copied out of the rule table in table
  // order.
  std::array<std::string_view, 7> names{};
  for (size_t i = 0; i < kExecutionRules.size(); ++i) names[i] = kExecutionRules[i].member;
  if (!has_exactly(*execution, names)) return member_set("frontiere d'execution");
  for (const auto& rule : kExecutionRules) {
    const Json* v = jsonread::member(*execution, rule.member);
    // Only a JSON boolean passes: 0, 1 or "false" are rejected even where the value looks right.
    if (!v || !v->is_boolean() || v->get<bool>() != rule.value) return invalid_member(rule.member);
  }
  return {};
}

// Order matters: item i must equal expected[i]. The right strings in another order still report
// "differente du contrat local".
Status validate_string_array(const Json* list, const std::vector<std::string_view>& expected, std::string_view label) {
  if (!list || !list->is_array()) return err("Liste " + std::string(label) + " invalide.");
  const std::string differs = "Liste " + std::string(label) + " differente du contrat local.";
  if (list->size() != expected.size()) return err(differs);
  for (size_t i = 0; i < expected.size(); ++i) {
    const Json& item = (*list)[i];
    if (!item.is_string() || item.get_ref<const std::string&>() != expected[i]) return err(differs);
  }
  return {};
}

Status validate_limits(const Json* limits) {
  if (!limits || !limits->is_array()) return err("Limites du relais public invalides.");
  // One to eight items. Each item must also pass the safe-text rule with 3 to 240 characters.
  if (limits->empty() || limits->size() > 8) return err("Nombre de limites du relais public invalide.");
  for (const Json& item : *limits) {
    if (!item.is_string()) return err("Limite du relais public non textuelle.");
    TRY_VOID(validate_safe_text(item.get_ref<const std::string&>(), 3, 240, "limite"));
  }
  return {};
}

// A member that must be a safe text of `min`..500 characters.
Result<std::string> safe_text(const Json& doc, std::string_view label, size_t min) {
  // A member that is absent or not a string reports "manquant" before the length and content rule
  // is applied.
  TRY(std::string text, string_field(doc, label));
  TRY_VOID(validate_safe_text(text, min, 500, label));
  return text;
}

// Exactly 64 lowercase hex digits. Uppercase hex is rejected, so the stated digest can be compared
// byte for byte with the computed one.
Status validate_sha256(const Json& doc) {
  TRY(std::string digest, string_field(doc, "plan_sha256"));
  bool ok = digest.size() == 64;
  for (unsigned char c : digest)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) ok = false;
  if (!ok) return err("SHA du relais public invalide.");
  return {};
}

// Lengths first, then every byte, without stopping at the first difference.
bool same_digest(std::string_view a, std::string_view b) {
  // Only a length difference returns early. Equal lengths always scan every byte, OR-ing the XOR
  // of each pair, so the work does not depend on where the first difference falls.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  return diff == 0;
}

// Decode the next code point of valid UTF-8 (the JSON reader guarantees it).
char32_t next_code_point(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
  char32_t cp = c & (0x3F >> extra);
  ++i;
  for (int k = 0; k < extra && i < s.size(); ++k, ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return cp;
}

// Whether one of the next `n` characters of `s` is ':' or '='.
bool assignment_follows(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) {
    char32_t cp = next_code_point(s, i);
    if (cp == U':' || cp == U'=') return true;
  }
  return false;
}

// Reads exactly `count` ASCII digits from `from`; any other byte, including a sign, fails. Callers
// pass at most four digits inside the 24 bytes already checked, so neither the index nor the value
// overflows.
bool parse_digits(std::string_view text, size_t from, size_t count, uint32_t& out) {
  out = 0;
  for (size_t i = from; i < from + count; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<uint32_t>(c - '0');
  }
  return true;
}

// Gregorian rule: 2000 is a leap year, 1900 is not.
bool is_leap(uint32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The number of leap years in 1..year. For example, 1969 gives 492 − 19 + 4 = 477.
uint64_t leap_days_through(uint64_t year) { return year / 4 - year / 100 + year / 400; }

}  // namespace

std::optional<WorkflowContract> workflow_contract(std::string_view workflow) {
  // Two read-only rows have no preparation or control tool. The three conversation_go rows name a
  // preparation tool and kControlTool.
  static const std::array<WorkflowContract, 5> table = {{
      {"scan_machine", "veltrano_get_machine_profile", "read_only", {"local_hardware_snapshot"}, std::nullopt,
       std::nullopt},
      {"verify_runtime", "veltrano_get_hardware_doctor", "read_only", {"local_runtime_status"}, std::nullopt,
       std::nullopt},
      {"install_model",
       "veltrano_list_installed_models",
       "conversation_go",
       {"catalog_model_match", "runtime_preflight", "storage_preflight"},
       "veltrano_prepare_model_install",
       kControlTool},
      {"run_benchmark",
       "veltrano_list_installed_models",
       "conversation_go",
       {"installed_model_exact_ref", "fixed_benchmark_protocol"},
       "veltrano_prepare_benchmark",
       kControlTool},
      {"export_report",
       "veltrano_get_benchmark_proofs",
       "conversation_go",
       {"frozen_report_digest", "bounded_export_target"},
       "veltrano_prepare_report_export",
       kControlTool},
  }};
  // Linear, case-sensitive search; the matching row is returned by value.
  for (const auto& row : table)
    if (row.workflow == workflow) return row;
  return std::nullopt;
}

// The last four flags are constant: the source identity is never attested, public execution is
// never authorised, and local revalidation and plan rebuild are always reported as done.
Json to_json(const PublicHandoffBinding& b) {
  Json j = Json::object();
  j["schema"] = kBindingSchema;
  j["source_schema"] = kHandoffSchema;
  j["public_contract_version"] = kHandoffContractVersion;
  j["handoff_id"] = b.handoff_id;
  j["public_plan_sha256"] = b.public_plan_sha256;
  j["workflow"] = b.workflow;
  j["objective_sha256"] = b.objective_sha256;
  j["target_sha256"] = b.target_sha256;
  j["expires_at"] = b.expires_at;
  j["source_identity_attested"] = false;
  j["public_execution_authorized"] = false;
  j["local_revalidation_completed"] = true;
  j["local_plan_rebuilt"] = true;
  return j;
}

// Both sides are ASCII-lowercased first. So "Machine Locale" accepts any local target, and "PC-1"
// matches a local target "pc-1".
Status ValidatedPublicHandoff::require_target(std::string_view local_target) const {
  const std::string theirs = ascii_lower(target);
  if (theirs == "machine locale") return {};
  if (theirs == ascii_lower(local_target)) return {};
  return err("La cible du relais public differe de la cible locale selectionnee.");
}

// Checks run in this order: no surrounding whitespace as trim defines it, character count in
// range, no C0 control or DEL..0x9F character, then the sensitive-content scan on the
// ASCII-lowercased text.
Status validate_safe_text(std::string_view text, size_t min, size_t max, std::string_view label) {
  const Error invalid = err("Texte " + std::string(label) + " du relais public invalide.");
  if (trim(text) != text) return invalid;
  const size_t chars = char_count(text);
  if (chars < min || chars > max) return invalid;
  for (size_t i = 0; i < text.size();) {
    char32_t cp = next_code_point(text, i);
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return invalid;
  }

  const Error sensitive = err("Texte " + std::string(label) + " prive ou sensible refuse.");
  const std::string lower = ascii_lower(text);
  // Key-block openings and user or home directory paths reject the text wherever they appear.
  for (std::string_view needle : {"-----begin", "\\users\\", "/users/", "/home/"})
    if (lower.find(needle) != std::string::npos) return sensitive;
  for (std::string_view marker : {"bearer", "api_key", "api-key", "password", "secret", "token"}) {
    // Every occurrence of a marker is tested, moving on by one byte each time. A marker only
    // rejects the text when ':' or '=' follows within eight characters, so "password: x" fails but
    // "password reset" passes.
    for (size_t at = lower.find(marker); at != std::string::npos; at = lower.find(marker, at + 1)) {
      if (assignment_follows(std::string_view(lower).substr(at + marker.size()), 8)) return sensitive;
    }
  }
  return {};
}

// The shape is checked first (24 bytes, with separators at fixed offsets), then the digits, the
// field ranges and the day against the month's length. Only then is the count of days since the
// Unix epoch built.
Result<uint64_t> parse_iso_utc_ms(std::string_view text) {
  const Error invalid = err("Horodatage du relais public invalide.");
  if (text.size() != 24 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != '.' || text[23] != 'Z') {
    return invalid;
  }
  uint32_t year, month, day, hour, minute, second, millis;
  if (!parse_digits(text, 0, 4, year) || !parse_digits(text, 5, 2, month) || !parse_digits(text, 8, 2, day) ||
      !parse_digits(text, 11, 2, hour) || !parse_digits(text, 14, 2, minute) || !parse_digits(text, 17, 2, second) ||
      !parse_digits(text, 20, 3, millis)) {
    return invalid;
  }
  // A second of 60 is refused, and years before 1970 are refused, which keeps the unsigned day
  // arithmetic below from going negative.
  if (year < 1970 || month < 1 || month > 12 || hour >= 24 || minute >= 60 || second >= 60)
    return err("Horodatage du relais public hors limites.");
  static const uint32_t kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const uint32_t month_days = kMonthDays[month - 1] + (month == 2 && is_leap(year) ? 1 : 0);
  if (day < 1 || day > month_days) return err("Date du relais public invalide.");

  // Whole years plus the leap days added since 1970. For 1973: 365 × 3 + (478 − 477) = 1096.
  uint64_t days = 365ULL * (year - 1970) + (leap_days_through(year - 1) - leap_days_through(1969));
  for (uint32_t m = 1; m < month; ++m) days += kMonthDays[m - 1] + (m == 2 && is_leap(year) ? 1 : 0);
  days += day - 1;
  // For example, "1970-01-02T00:00:00.000Z" gives days = 1 and returns 86400000.
  return ((days * 24 + hour) * 60 + minute) * 60 * 1000 + static_cast<uint64_t>(second) * 1000 + millis;
}

Result<std::optional<ValidatedPublicHandoff>> validate_for_action(const Json* handoff, std::string_view workflow,
                                                                  std::string_view tool_name, uint64_t now_ms) {
  using Answer = std::optional<ValidatedPublicHandoff>;
  // An absent argument is a success with no hand-off, unlike a present but malformed one.
  if (!handoff) return Answer();
  const Json& doc = *handoff;
  if (!doc.is_object()) return err("Le relais public doit etre un objet JSON.");
  if (!has_exactly(doc, kDocumentMembers)) return member_set("relais public");

  TRY_VOID(require_string(doc, "schema_version", kHandoffSchema));
  TRY_VOID(require_string(doc, "contract_version", kHandoffContractVersion));
  TRY_VOID(require_string(doc, "control_plane_contract", "veltrano.control-plane.v1"));
  TRY_VOID(require_string(doc, "source", "public_site_mcp"));
  TRY_VOID(require_string(doc, "destination", "local_torvane"));
  // The document must name the same workflow the caller serves.
  TRY_VOID(require_string(doc, "workflow", workflow));
  TRY_VOID(require_string(doc, "canonicalization", "sorted-json-utf8-v1"));

  auto contract = workflow_contract(workflow);
  if (!contract) return err("Workflow public Torvane inconnu.");
  // The calling tool must be the workflow's preparation tool. Together with the kControlTool test,
  // this makes the read-only workflows always fail here.
  if (contract->preparation_tool != std::optional<std::string_view>(tool_name) ||
      contract->control_tool != std::optional<std::string_view>(kControlTool)) {
    return err("Le workflow public ne correspond pas a cet outil local.");
  }

  TRY_VOID(validate_mapping(jsonread::member(doc, "local_mapping"), *contract));
  TRY_VOID(validate_execution(jsonread::member(doc, "execution")));
  TRY_VOID(validate_string_array(jsonread::member(doc, "required_evidence"), contract->required_evidence,
                                 "preuves requises"));
  TRY_VOID(validate_limits(jsonread::member(doc, "limits")));
  TRY(std::string objective, safe_text(doc, "objective", 3));
  TRY(std::string target, safe_text(doc, "target", 1));

  const Json* ttl = jsonread::member(doc, "ttl_seconds");
  uint64_t ttl_seconds = 0;
  // Accepts an unsigned integer or a non-negative signed one; a floating-point number, even 600.0,
  // fails as invalid.
  if (ttl && ttl->is_number_unsigned()) {
    ttl_seconds = ttl->get<uint64_t>();
  } else if (ttl && ttl->is_number_integer() && ttl->get<int64_t>() >= 0) {
    ttl_seconds = static_cast<uint64_t>(ttl->get<int64_t>());
  } else {
    return err("Duree du relais public invalide.");
  }
  if (ttl_seconds < 300 || ttl_seconds > 3600) return err("Duree du relais public hors limites.");

  TRY(std::string created_text, string_field(doc, "created_at"));
  TRY(std::string expires_text, string_field(doc, "expires_at"));
  TRY(uint64_t created, parse_iso_utc_ms(created_text));
  TRY(uint64_t expires, parse_iso_utc_ms(expires_text));
  // The expiry must equal creation plus the time-to-live exactly. For example, ttl 600 needs
  // expires_at to be 600000 ms after created_at.
  if (created + ttl_seconds * 1000 != expires) return err("Chronologie du relais public incoherente.");
  // Creation may be up to five minutes ahead of now_ms. When now_ms equals the expiry, the
  // hand-off already counts as expired.
  if (created > now_ms + kFutureToleranceMs) return err("Relais public date dans le futur.");
  if (now_ms >= expires) return err("Relais public expire.");

  // The format is checked before comparing. The digest covers every member except handoff_id and
  // plan_sha256, which are erased from a copy, so neither can cover itself.
  TRY_VOID(validate_sha256(doc));
  Json copy = doc;
  copy.erase("handoff_id");
  copy.erase("plan_sha256");
  const std::string digest = local_mcp_http::canonical_sha256(copy);
  const std::string& stated = doc["plan_sha256"].get_ref<const std::string&>();
  if (!same_digest(digest, stated)) return err("Empreinte canonique du relais public incoherente.");

  TRY(std::string handoff_id, string_field(doc, "handoff_id"));
  // The identifier is "handoff-" plus the first 24 characters of the computed digest, 32
  // characters in all, matching the 32..32 length input_schema announces.
  if (handoff_id != "handoff-" + digest.substr(0, 24)) return err("Identifiant du relais public incoherent.");

  // The binding keeps only digests of the objective and the target. The plain target is kept
  // beside it for require_target.
  ValidatedPublicHandoff validated;
  validated.binding.handoff_id = handoff_id;
  validated.binding.public_plan_sha256 = digest;
  validated.binding.workflow = std::string(workflow);
  validated.binding.objective_sha256 = local_mcp_http::sha256_bytes(objective);
  validated.binding.target_sha256 = local_mcp_http::sha256_bytes(target);
  validated.binding.expires_at = expires_text;
  validated.target = std::move(target);
  return Answer(std::move(validated));
}

// The schema repeats only the shallow rules: constants, lengths, the workflow enum, the
// time-to-live range and the digest pattern. Mapping, execution, evidence order and the
// sensitive-text scan are enforced only by validate_for_action.
Json input_schema() {
  auto const_string = [](const char* value) {
    Json p = Json::object();
    p["type"] = "string";
    p["const"] = value;
    return p;
  };
  auto sized_string = [](int min, int max) {
    Json p = Json::object();
    p["type"] = "string";
    p["minLength"] = min;
    p["maxLength"] = max;
    return p;
  };
  auto string_list = [] {
    Json p = Json::object();
    p["type"] = "array";
    p["maxItems"] = 8;
    p["items"] = Json{{"type", "string"}};
    return p;
  };

  Json properties = Json::object();
  properties["schema_version"] = const_string(kHandoffSchema);
  properties["contract_version"] = const_string(kHandoffContractVersion);
  properties["control_plane_contract"] = const_string("veltrano.control-plane.v1");
  // 32 = 8 characters of "handoff-" + 24 digest characters.
  properties["handoff_id"] = sized_string(32, 32);
  properties["source"] = const_string("public_site_mcp");
  properties["destination"] = const_string("local_torvane");
  {
    Json p = Json::object();
    p["type"] = "string";
    p["enum"] = Json::array({"scan_machine", "verify_runtime", "install_model", "run_benchmark", "export_report"});
    properties["workflow"] = p;
  }
  properties["objective"] = sized_string(3, 500);
  properties["target"] = sized_string(1, 500);
  properties["created_at"] = sized_string(24, 24);
  properties["expires_at"] = sized_string(24, 24);
  {
    Json p = Json::object();
    p["type"] = "integer";
    p["minimum"] = 300;
    p["maximum"] = 3600;
    properties["ttl_seconds"] = p;
  }
  properties["local_mapping"] = Json{{"type", "object"}};
  properties["required_evidence"] = string_list();
  properties["execution"] = Json{{"type", "object"}};
  properties["canonicalization"] = const_string("sorted-json-utf8-v1");
  {
    Json p = Json::object();
    p["type"] = "string";
    p["pattern"] = "^[a-f0-9]{64}$";
    properties["plan_sha256"] = p;
  }
  properties["limits"] = string_list();

  Json required = Json::array();
  // Together with additionalProperties false, this mirrors has_exactly over kDocumentMembers.
  for (std::string_view name : kDocumentMembers) required.push_back(std::string(name));

  Json schema = Json::object();
  schema["type"] = "object";
  schema["description"] =
      "Relais public Veltrano non autorisant. Torvane recalcule son SHA, revalide sa semantique et reconstruit un "
      "plan local distinct.";
  schema["properties"] = std::move(properties);
  schema["required"] = std::move(required);
  schema["additionalProperties"] = false;
  return sorted_json(schema);
}

}  // namespace torvane::public_handoff
