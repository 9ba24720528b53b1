// The runtime probe result: built from the isolation result, the installer
// tooling and the browser canary's outcome, signed, and its validator.
#include <algorithm>

#include "brightfold_isolation/brightfold_isolation.hpp"
#include "brightfold_runner/brightfold_runner.hpp"
#include "brightfold_runtime/brightfold_runtime.hpp"
#include "lib/text.hpp"
#include "lib/util.hpp"

namespace torvane::brightfold_runtime {

namespace {

// Lookups by JSON pointer. Callers treat a null return as an absent member.
const Json* at(const Json& doc, const char* pointer) { return json_pointer_get(doc, pointer); }
// True only when the member exists, is a boolean and equals `want`. A missing member or the string
// "true" fails, so the validator refuses a document instead of assuming a default.
bool bool_is(const Json& d, const char* p, bool want) {
  const Json* v = at(d, p);
  return v && v->is_boolean() && v->get<bool>() == want;
}
// Exactly 64 hex digits, in either case, since isxdigit also accepts A-F.
bool is_hex64(const Json* v) {
  if (!v || !v->is_string()) return false;
  const auto& s = v->get_ref<const std::string&>();
  return s.size() == 64 &&
         std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// The only two commands the validator accepts in copy_command mode. kBlockers lists the only
// blocker names it accepts.
constexpr const char* kPythonCommand = "python3 -m playwright install --with-deps chromium";
constexpr const char* kNpxCommand = "npx --yes playwright install --with-deps chromium";
const char* const kBlockers[] = {"bubblewrap_missing", "chromium_runtime_missing", "chromium_probe_timed_out",
                                 "chromium_launch_canary_failed"};

// The blocker named by the words of a failure sentence.
std::string blocker_of(const std::string& sentence) {
  // The sentence is lowercased and the phrases are tested in order; the first match wins. For
  // example "Chromium headless manque (timeout)" gives chromium_runtime_missing. A sentence
  // matching nothing gives chromium_launch_canary_failed.
  const std::string s = ascii_lower(sentence);
  if (s.find("chromium headless manque") != std::string::npos) return "chromium_runtime_missing";
  if (s.find("bubblewrap manque") != std::string::npos) return "bubblewrap_missing";
  if (s.find("timeout") != std::string::npos) return "chromium_probe_timed_out";
  if (s.find("interrompu") != std::string::npos) return "chromium_probe_timed_out";
  return "chromium_launch_canary_failed";
}

}  // namespace

Result<Json> build_document(const ProbeBrightfoldRuntimeRequest& request, const InstallerTooling& tooling,
                            const CanaryOutcome& canary) {
  const Json& isolation = request.isolation_result;
  // The isolation result is validated again here, so build_document does not depend on its caller
  // having done so.
  TRY_VOID(brightfold_isolation::validate_brightfold_isolation_result(isolation));
  TRY(std::string backend, brightfold_runner::selected_backend(isolation));
  const Json* digest = at(isolation, "/integrity/digest");
  if (!digest || !digest->is_string()) return err("Empreinte du préflight d'isolation absente.");

  // `passed` holds exactly when the canary returned a document. origin stays null and duration
  // stays 0 unless that document supplies a string origin and a non-negative integer duration.
  const bool passed = std::holds_alternative<Json>(canary);
  Json origin = nullptr;
  Json duration = 0;
  Json blockers = Json::array();
  if (passed) {
    const Json& doc = std::get<Json>(canary);
    const Json* o = doc.is_object() ? jsonread::member(doc, "browser_origin") : nullptr;
    if (o && o->is_string()) origin = *o;
    const Json* d = doc.is_object() ? jsonread::member(doc, "duration_ms") : nullptr;
    // Accepts unsigned integers or non-negative signed ones. A float such as 12.5 or a negative
    // value leaves duration at 0. The validator then needs a positive duration when passed, so
    // that document is refused at the final check.
    if (d && d->is_number_integer() && !d->is_number_float() && (d->is_number_unsigned() || d->get<int64_t>() >= 0))
      duration = *d;
  } else {
    // A failed canary always yields exactly one blocker, as the validator requires.
    blockers.push_back(blocker_of(std::get<std::string>(canary)));
  }

  Json guidance = Json::object();
  std::string mode, detail;
  Json command = nullptr;
  // Guidance is chosen in order: passed gives none; otherwise Playwright Python is preferred over
  // npx; with neither tool the mode is manual and the command stays null.
  if (passed) {
    mode = "none";
    detail = "Chromium fonctionne déjà dans le runtime isolé.";
  } else if (tooling.python_playwright_available) {
    mode = "copy_command";
    command = kPythonCommand;
    detail = "Playwright Python est disponible dans ce runtime. La commande installe Chromium et ses dépendances "
             "après votre confirmation.";
  } else if (tooling.npx_available) {
    mode = "copy_command";
    command = kNpxCommand;
    detail = "npx est disponible dans ce runtime. La commande officielle Playwright installe Chromium et ses "
             "dépendances après votre confirmation.";
  } else {
    mode = "manual";
    detail = "Installez d'abord Node.js 22+ ou Playwright Python dans Linux/WSL, puis installez Chromium avec "
             "Playwright.";
  }
  // The administrator and network flags are true exactly when the canary did not pass, mirroring
  // what the validator checks.
  guidance["administrator_may_be_required"] = !passed;
  guidance["command"] = command;
  guidance["detail"] = detail;
  guidance["mode"] = mode;
  guidance["network_required_if_run"] = !passed;
  guidance["requires_user_confirmation"] = true;
  guidance["title"] = passed ? "Aucune installation requise" : "Chromium requis dans Linux/WSL";

  Json d = Json::object();
  d["schema"] = "veltrano.brightfold_runtime_probe_result.v1";
  d["contract_version"] = "2026-07-24";
  // The current time goes into the signed body, so two probes with the same outcome still have
  // different digests.
  d["probed_at_ms"] = now_ms();
  d["host_environment"] = "linux";
  d["target_environment"] = "linux_native";
  d["selected_backend"] = backend;
  d["isolation_ref"] = Json{{"backend_ready", true},
                            {"integrity_digest", *digest},
                            {"schema", jsonread::member(isolation, "schema") ? isolation["schema"] : Json(nullptr)}};
  d["requirements"] = Json{
      {"bubblewrap", {{"ready", true}, {"verified_by_isolation_canary", true}}},
      {"chromium", {{"duration_ms", duration}, {"family", "chromium"}, {"launch_canary_passed", passed}, {"origin", origin}}},
      {"installer_tooling",
       {{"distro_id", tooling.distro_id},
        {"npx_available", tooling.npx_available},
        {"python_playwright_available", tooling.python_playwright_available}}}};
  d["readiness"] = Json{{"blockers", blockers},
                        {"browser_runtime_ready", passed},
                        {"runtime_ready", passed},
                        {"scientific_eligible", false},
                        {"worker_browser_execution_ready", passed}};
  d["guidance"] = std::move(guidance);
  d["security"] = Json{{"browser_launch_attempted", true}, {"browser_launch_canary_succeeded", passed},
                       {"credentials_read", false},        {"installation_started", false},
                       {"network_request_attempted", false}, {"paths_returned", false},
                       {"probe_attempted", true},          {"raw_browser_output_returned", false},
                       {"worker_started", false}};
  // Signing order: sort, hash the body without integrity, add the integrity block, sort again. The
  // validator recomputes the hash with integrity removed, so both sides hash the same members.
  // Validating here means the builder never returns a document its own validator refuses.
  Json signed_doc = sorted_json(d);
  signed_doc["integrity"] = integrity_block(canonical_sha256(signed_doc));
  signed_doc = sorted_json(signed_doc);
  TRY_VOID(validate_brightfold_runtime_result(signed_doc));
  return signed_doc;
}

// R is read from runtime_ready, and every other readiness, guidance and security flag must agree
// with it. For example, runtime_ready false, mode manual, a null command, blockers
// ["bubblewrap_missing"], a null origin and duration 0 are consistent.
Status validate_brightfold_runtime_result(const Json& d) {
  const Json* blockers = at(d, "/readiness/blockers");
  if (!blockers || !blockers->is_array()) return err("Blocages du préflight Chromium absents.");
  const bool R = bool_is(d, "/readiness/runtime_ready", true);
  const Json* mode_v = at(d, "/guidance/mode");
  const std::string mode = mode_v && mode_v->is_string() ? mode_v->get<std::string>() : "";
  const Json* command = at(d, "/guidance/command");
  const Json* origin = at(d, "/requirements/chromium/origin");
  const bool has_origin = origin && origin->is_string();
  const Json* duration = at(d, "/requirements/chromium/duration_ms");
  const bool positive = duration && duration->is_number_integer() && !duration->is_number_float() &&
                        (duration->is_number_unsigned() ? duration->get<uint64_t>() > 0 : duration->get<int64_t>() > 0);
  // Z also holds when the duration is absent, a float or not a number.
  const bool Z = !positive;
  bool C;
  // A command string is allowed only in copy_command mode, and only as one of the two known
  // commands. A null or absent command is allowed only outside copy_command. Any other type fails.
  if (command && command->is_string())
    C = mode == "copy_command" && (*command == kPythonCommand || *command == kNpxCommand);
  else if (!command || command->is_null())
    C = mode != "copy_command";
  else
    C = false;
  bool B;
  // A ready runtime must have no blockers. A runtime that is not ready must have exactly one
  // blocker, and it must be a known name.
  if (R) {
    B = blockers->empty();
  } else {
    B = blockers->size() == 1 && (*blockers)[0].is_string() &&
        std::find(std::begin(kBlockers), std::end(kBlockers), (*blockers)[0].get<std::string>()) != std::end(kBlockers);
  }
  const Json* schema = at(d, "/schema");
  const Json* backend = at(d, "/selected_backend");
  bool ok = schema && *schema == "veltrano.brightfold_runtime_probe_result.v1";
  ok = ok && backend && backend->is_string() && (*backend == "linux-bwrap-native" || *backend == "wsl-bwrap");
  ok = ok && bool_is(d, "/isolation_ref/backend_ready", true);
  ok = ok && is_hex64(at(d, "/isolation_ref/integrity_digest"));
  ok = ok && bool_is(d, "/requirements/bubblewrap/ready", true);
  ok = ok && bool_is(d, "/requirements/chromium/launch_canary_passed", R);
  // Ready needs a string origin of "playwright_cache" or "system" and a positive duration. Not
  // ready needs a non-string origin and a duration that is not positive.
  ok = ok && (R ? (has_origin && (*origin == "playwright_cache" || *origin == "system") && !Z) : (!has_origin && Z));
  ok = ok && bool_is(d, "/readiness/browser_runtime_ready", R) && bool_is(d, "/readiness/worker_browser_execution_ready", R);
  ok = ok && bool_is(d, "/readiness/scientific_eligible", false) && B;
  ok = ok && ((mode == "none" && R && C) || ((mode == "copy_command" || mode == "manual") && !R && C));
  ok = ok && bool_is(d, "/guidance/requires_user_confirmation", true);
  ok = ok && bool_is(d, "/guidance/network_required_if_run", !R) && bool_is(d, "/guidance/administrator_may_be_required", !R);
  ok = ok && bool_is(d, "/security/probe_attempted", true) && bool_is(d, "/security/browser_launch_attempted", true) &&
       bool_is(d, "/security/browser_launch_canary_succeeded", R);
  for (const char* p : {"/security/installation_started", "/security/network_request_attempted", "/security/worker_started",
                        "/security/credentials_read", "/security/paths_returned", "/security/raw_browser_output_returned"})
    ok = ok && bool_is(d, p, false);
  // Consistency is checked before the digest. The digest is then compared with the canonical hash
  // of the document minus integrity, so any edit made after signing fails, even one that keeps the
  // flags consistent.
  if (!ok) return err("Résultat du préflight Chromium trompeur.");
  const Json* digest = at(d, "/integrity/digest");
  if (!is_hex64(digest)) return err("Empreinte du préflight Chromium absente.");
  if (!d.is_object()) return err("Préflight Chromium invalide.");
  if (canonical_sha256_without(d, {"integrity"}) != digest->get<std::string>())
    return err("Empreinte du préflight Chromium incohérente.");
  return {};
}

Result<Json> runtime_result_record(const Json& d) {
  // Copies the twelve members in the listed order into a new object, and fails with missing_field
  // on the first absent one. Five of them must be strings and probed_at_ms must read as u64; its
  // value is discarded. The nested members are not type-checked here.
  TRY_VOID(jsonread::expect_object(d, "struct ProbeBrightfoldRuntimeResult"));
  Json out = Json::object();
  for (const char* key : {"schema", "contract_version", "probed_at_ms", "host_environment", "target_environment",
                          "selected_backend", "isolation_ref", "requirements", "readiness", "guidance", "security",
                          "integrity"}) {
    const Json* v = jsonread::member(d, key);
    if (!v) return jsonread::missing_field(key);
    out[key] = *v;
  }
  for (const char* key : {"schema", "contract_version", "host_environment", "target_environment", "selected_backend"}) {
    auto text = jsonread::as_string(out[key]);
    if (!text.ok()) return std::move(text).take_error();
  }
  TRY(uint64_t ms, jsonread::as_u64(out["probed_at_ms"]));
  (void)ms;
  return out;
}

}  // namespace torvane::brightfold_runtime
