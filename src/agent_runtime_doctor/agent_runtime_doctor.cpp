/*
 * Runs the Hermes Agent command line through a ProbeCounter, one bounded run after another, and
 * turns its output into an AgentRuntimeDoctorResult that to_json then serialises. inspect drives
 * the work: it detects the version first and stops with a single-check result if that fails, then
 * reads configuration scalars, classifies provider, authentication and reasoning, probes the ACP,
 * gateway, tools, profiles and kanban, and runs the dependency audit only with network consent.
 * The *_from_run helpers each map one RunOutcome to a status string, where a runner error, a
 * time-out and a non-zero exit all become values rather than exceptions. Every count and check
 * comes from the text the tool prints.
 */
#include "agent_runtime_doctor/agent_runtime_doctor.hpp"

#include <functional>
#include <limits>

#include "agent_runtime_doctor/doctor_runner.hpp"
#include "lib/runtime.hpp"
#include "lib/text.hpp"
#include "lib/util.hpp"

namespace torvane::agent_runtime_doctor {

namespace {

// Held as a std::string so the French messages can join it with operator+.
const std::string kOsv = kOsvDatabaseName;

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Clamps at the maximum instead of wrapping. For a = max - 1 and b = 5, a exceeds max - 5, so the
// result is max.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// A JSON integer from 0 to 2^64 - 1; anything else counts as 0.
uint64_t count_value(const Json* v) {
  // Negative integers, floats, strings and missing members all give 0. For example, -3 gives 0,
  // 2.5 gives 0 and 7 gives 7.
  if (!v) return 0;
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  if (v->is_number_integer() && v->get<int64_t>() >= 0) return static_cast<uint64_t>(v->get<int64_t>());
  return 0;
}

// Standard output, a line feed and standard error, lower-cased.
std::string examined_text(const CommandResult& r) { return ascii_lower(r.stdout_text + "\n" + r.stderr_text); }

// Takes the first stdout line that starts with "Hermes Agent v" and keeps everything after "Hermes
// Agent ", including the "v". The result is capped at 80 characters. A failed run, or a run with
// no such line, means not detected.
std::optional<std::string> detect_version(const RunOutcome& outcome) {
  if (!succeeded(outcome)) return std::nullopt;
  for (auto line : output_lines(std::get<CommandResult>(outcome).stdout_text)) {
    std::string trimmed = trim(line);
    if (!starts_with(trimmed, "Hermes Agent v")) continue;
    std::string version = take_chars(trim(std::string_view(trimmed).substr(std::string_view("Hermes Agent ").size())), 80);
    if (version.empty()) return std::nullopt;
    return version;
  }
  return std::nullopt;
}

// Only OAuth-class and managed-subscription providers cost an extra `auth status <provider>` run.
// Loopback providers never need one, and every other class, or a provider that was rejected, is
// reported as not_inspected without running anything.
std::string authentication_of(const std::string& provider_class, const std::optional<std::string>& provider,
                              ProbeCounter& counter, uint64_t timeout) {
  if (provider_class == "local_loopback") return "not_required";
  if (!provider) return "not_inspected";
  if (!(contains(provider_class, "oauth") || provider_class == "managed_subscription")) return "not_inspected";
  return authentication_from_run(counter.run({"auth", "status", *provider}, timeout));
}

// An absent effort counts as "none", so it is disabled. The provider prefix test comes before the
// disabled test, so an xai provider with effort none is still provider_managed. This test is
// case-sensitive, unlike provider_class_of. For example, a local_loopback provider, a model
// "Hermes3:8b" and effort "high" give incompatible_known.
std::string reasoning_of(const std::string& provider_class, const std::optional<std::string>& provider,
                         const std::optional<std::string>& model, const std::optional<std::string>& effort) {
  std::string e = effort ? ascii_lower(*effort) : "none";
  std::string m = model ? ascii_lower(*model) : "";
  const bool disabled = e.empty() || e == "off" || e == "none";
  if (provider_class == "local_loopback" && contains(m, "hermes3") && !disabled) return "incompatible_known";
  if (provider && starts_with(*provider, "xai")) return "provider_managed";
  if (disabled) return "disabled_compatible";
  return "not_live_tested";
}

// The total adds up every member of by_status, including statuses other than the three named ones.
// For example, {"ready":2,"running":1,"done":5} gives a total of 8, ready 2, running 1 and blocked
// 0. Bad output leaves all four at their previous values.
void read_kanban(const RunOutcome& outcome, OperationsSnapshot& ops) {
  if (!succeeded(outcome)) return;
  auto parsed = parse_json(std::get<CommandResult>(outcome).stdout_text);
  if (!parsed.ok() || !parsed->is_object()) return;
  const Json* by_status = jsonread::member(*parsed, "by_status");
  if (!by_status || !by_status->is_object()) return;
  for (const auto& m : by_status->get_ref<const Json::object_t&>())
    ops.kanban_total = saturating_add(ops.kanban_total, count_value(&m.second));
  ops.kanban_ready = count_value(jsonread::member(*by_status, "ready"));
  ops.kanban_running = count_value(jsonread::member(*by_status, "running"));
  ops.kanban_blocked = count_value(jsonread::member(*by_status, "blocked"));
}

// Only an active session or a loopback provider is ok. not_logged_in, unknown and not_inspected
// all warn.
std::string authentication_level(const std::string& a) {
  return a == "not_required" || a == "logged_in" ? "ok" : "warn";
}

std::string authentication_detail(const std::string& a) {
  if (a == "not_required") return "Le fournisseur local loopback ne demande pas d'authentification cloud.";
  if (a == "logged_in") return "Le fournisseur OAuth annonce une session active.";
  if (a == "not_logged_in") return "Le fournisseur est configuré mais aucune session active n'est attestée.";
  return "L'état d'authentification n'est pas attesté sans lire de credential.";
}

// effort is empty only when no effort was configured. In that case the compatibility is
// disabled_compatible or provider_managed, so the two branches that quote the effort always have a
// value.
std::string reasoning_detail(const std::string& compat, const std::string& effort) {
  if (compat == "incompatible_known")
    return "Le mode " + effort + " est incompatible avec Hermes 3 local ; utiliser `none`.";
  if (compat == "provider_managed")
    return "Le fournisseur gère le raisonnement ; aucun appel modèle n'a été lancé pour le tester.";
  if (compat == "disabled_compatible")
    return "Le raisonnement natif est désactivé, compatible avec les modèles locaux sans thinking.";
  return "Mode " + effort + " configuré, compatibilité non testée sans appel modèle.";
}

// The unavailable, invalid_response and not_run statuses all fall through to the generic sentence.
std::string security_detail(const SecurityAudit& s) {
  if (s.status == "clear") return kOsv + " ne signale aucun avis connu dans le périmètre vérifié.";
  if (s.status == "findings")
    return std::to_string(s.findings) + " avis : " + std::to_string(s.critical) + " critique(s), " +
           std::to_string(s.high) + " élevé(s), " + std::to_string(s.moderate) + " modéré(s).";
  if (s.status == "timeout") return "La vérification " + kOsv + " a dépassé le délai borné.";
  if (s.status == "not_run_network_consent_required") return "Non vérifié : la requête " + kOsv + " reste désactivée.";
  return "La vérification " + kOsv + " n'a pas produit de résultat exploitable.";
}

// The shortest result: a single info check, only the runs made so far counted, and everything else
// left at its defaults, so environment stays not_detected.
AgentRuntimeDoctorResult not_detected(uint64_t observed_at_ms, uint64_t commands_executed) {
  AgentRuntimeDoctorResult r;
  r.status = "not_detected";
  r.headline = "Hermes Agent n'a pas été détecté.";
  r.summary = "Le modèle Hermes et Hermes Agent sont deux composants distincts.";
  r.observed_at_ms = observed_at_ms;
  r.checks.push_back(check("runtime", "info", "Runtime agentique",
                           "Aucune commande Hermes Agent disponible en natif ou dans WSL."));
  r.evidence.commands_executed = commands_executed;
  r.limits = {"Aucune installation ou mise à jour n'a été lancée.",
              "La présence d'un modèle `hermes3` dans Ollama ne prouve pas l'installation de Hermes Agent."};
  return r;
}

}  // namespace

// Builds one entry of the checks list; the result status is computed from the levels of these
// entries.
RuntimeCheck check(const std::string& key, const std::string& level, const std::string& label, std::string detail) {
  return RuntimeCheck{key, level, label, std::move(detail)};
}

// From 1 to 96 ASCII letters, digits, underscores or hyphens. For example, "openai-codex" passes
// and "my provider" fails on the space.
bool passes_identifier_rule(std::string_view value) {
  if (value.empty() || value.size() > 96) return false;
  for (char c : value)
    if (!(is_ascii_alnum(c) || c == '_' || c == '-')) return false;
  return true;
}

// Rejects anything shaped like a local path: a leading "/" or "~/", "file:", any backslash, or a
// second character that is a colon (a drive letter). That last test also rejects a short name such
// as "x:latest". The allowed characters are checked after these tests.
bool passes_model_rule(std::string_view value) {
  if (trim(value).empty()) return false;
  if (starts_with(value, "/") || starts_with(value, "~/") || starts_with(value, "file:") || contains(value, "\\") ||
      (value.size() >= 2 && value[1] == ':'))
    return false;
  for (char c : value)
    if (!(is_ascii_alnum(c) || c == '+' || c == '-' || c == '.' || c == '/' || c == ':' || c == '@' || c == '_'))
      return false;
  return true;
}

bool is_loopback_url(std::string_view base_url) {
  std::string url = ascii_lower(trim(base_url));
  std::string_view rest;
  if (starts_with(url, "http://")) {
    rest = std::string_view(url).substr(7);
  } else if (starts_with(url, "https://")) {
    rest = std::string_view(url).substr(8);
  } else {
    return false;
  }
  std::string_view authority = rest.substr(0, rest.find('/'));
  // Anything with user information before the host is refused.
  if (authority.empty() || contains(authority, "@")) return false;
  if (authority.front() == '[') {
    if (authority == "[::1]") return true;
    // IPv6 is accepted only as [::1], alone or followed by a non-empty port made only of digits.
    // "[::1]:" has size 6 and is rejected.
    if (!starts_with(authority, "[::1]:") || authority.size() == 6) return false;
    for (char c : authority.substr(6))
      if (c < '0' || c > '9') return false;
    return true;
  }
  // For names and IPv4, only the part before the first ":" is compared, and the port is not
  // checked.
  std::string_view host = authority.substr(0, authority.find(':'));
  return host == "127.0.0.1" || host == "localhost";
}

std::string provider_class_of(const std::optional<std::string>& provider, const std::optional<std::string>& base_url) {
  std::string p = provider ? ascii_lower(trim(*provider)) : "";
  if (p.empty()) return "unknown";
  // lmstudio and custom count as local only when a base URL is known and is loopback. A missing
  // URL makes them custom_endpoint.
  if (p == "lmstudio" || p == "custom") return base_url && is_loopback_url(*base_url) ? "local_loopback" : "custom_endpoint";
  if (ends_with(p, "-oauth") || p == "copilot-acp" || p == "openai-codex" || p == "github-copilot")
    return "subscription_oauth";
  if (p == "nous" || p == "nous-portal") return "managed_subscription";
  return "api_or_managed";
}

// A runner error gives unknown. A failed run can still report not_logged_in from its text, but it
// never reports logged_in.
std::string authentication_from_run(const RunOutcome& outcome) {
  const auto* r = std::get_if<CommandResult>(&outcome);
  if (!r) return "unknown";
  std::string text = examined_text(*r);
  const bool ok = succeeded(outcome);
  // "not logged in" holds "logged in": the negative phrase is looked for
  // first, so a logged-out tool is never reported as logged in.
  if (ok && contains(text, "not logged in")) return "not_logged_in";
  if (ok && contains(text, "logged in")) return "logged_in";
  // Reached when the run failed, or when it succeeded without the phrase "logged in".
  if (contains(text, "not logged in") || contains(text, "logged out")) return "not_logged_in";
  return "unknown";
}

// Only the exact, case-sensitive phrase on stdout of a successful run means ready. A non-zero exit
// that did not time out is unavailable.
std::string acp_from_run(const RunOutcome& outcome) {
  const auto* r = std::get_if<CommandResult>(&outcome);
  if (!r) return "unavailable";
  if (succeeded(outcome) && contains(r->stdout_text, "Hermes ACP check OK")) return "ready";
  if (r->timed_out) return "timeout";
  return "unavailable";
}

// Unlike acp_from_run, a time-out is decided before the text is read, so a timed-out run is never
// reported as stopped.
std::string gateway_from_run(const RunOutcome& outcome) {
  const auto* r = std::get_if<CommandResult>(&outcome);
  if (!r) return "unavailable";
  if (r->timed_out) return "timeout";
  std::string text = examined_text(*r);
  if (succeeded(outcome) && (contains(text, "service is running") || contains(text, "active: active (running)")))
    return "running";
  // This test does not require success, so a status command that exits non-zero but says
  // "inactive" still gives stopped.
  if (contains(text, "not running") || contains(text, "inactive")) return "stopped";
  return "unknown";
}

// network_check_requested is set for every outcome, because this function is only reached after
// consent.
SecurityAudit audit_from_run(const RunOutcome& outcome) {
  SecurityAudit s;
  s.network_check_requested = true;
  const auto* r = std::get_if<CommandResult>(&outcome);
  if (!r) {
    s.status = "unavailable";
    return s;
  }
  if (r->timed_out) {
    s.status = "timeout";
    return s;
  }
  if (!r->success) {
    s.status = "unavailable";
    return s;
  }
  auto parsed = parse_json(r->stdout_text);
  if (!parsed.ok()) {
    s.status = "invalid_response";
    return s;
  }
  const Json* findings = parsed->is_object() ? jsonread::member(*parsed, "findings") : nullptr;
  // A missing, non-array or empty findings member is read as no advisories.
  if (!findings || !findings->is_array() || findings->empty()) {
    s.status = "clear";
    return s;
  }
  s.status = "findings";
  // Counts every entry, so entries with no severity or an unrecognised one raise findings without
  // raising any level counter. For example, [{"severity":"High"},{"severity":"info"},{}] gives
  // findings 3 and high 1.
  s.findings = findings->size();
  for (const auto& f : *findings) {
    const Json* severity = f.is_object() ? jsonread::member(f, "severity") : nullptr;
    if (!severity || !severity->is_string()) continue;
    std::string level = ascii_lower(severity->get_ref<const std::string&>());
    if (level == "critical") ++s.critical;
    else if (level == "high") ++s.high;
    else if (level == "moderate") ++s.moderate;
    else if (level == "low") ++s.low;
    else if (level == "unknown") ++s.unknown;
  }
  return s;
}

// The steps run in a fixed order, at most thirteen of them: version, provider, model.default,
// model.model only when model.default gave nothing, effort, base_url, auth status, acp, gateway,
// tools, profiles, kanban, and the audit only with consent.
AgentRuntimeDoctorResult inspect(bool consent, const DoctorTimeouts& timeouts) {
  // The timestamp is taken before any run, so it marks the start of the inspection.
  const uint64_t observed_at_ms = now_ms();
  ProbeCounter counter;
  const uint64_t t = timeouts.command_seconds;

  auto version = detect_version(counter.run({"--version"}, t));
  if (!version) return not_detected(observed_at_ms, counter.count());

  std::optional<std::string> provider = config_scalar(counter, "model.provider", 64, t);
  // A value that breaks a rule is dropped, so it never reaches the result, the texts or the
  // authentication run.
  if (provider && !passes_identifier_rule(*provider)) provider.reset();

  std::optional<std::string> model = config_scalar(counter, "model.default", 160, t);
  // The fallback depends only on the first key giving no value. A model.default that fails the
  // model rule is reset afterwards and does not trigger the fallback.
  if (!model) model = config_scalar(counter, "model.model", 160, t);
  if (model && !passes_model_rule(*model)) model.reset();

  std::optional<std::string> effort = config_scalar(counter, "agent.reasoning_effort", 32, t);
  if (effort && !passes_identifier_rule(*effort)) effort.reset();

  // Only classifies the provider; never returned.
  std::optional<std::string> base_url = config_scalar(counter, "model.base_url", 240, t);

  AgentRuntimeDoctorResult r;
  r.observed_at_ms = observed_at_ms;
  r.runtime.installed = true;
  r.runtime.version = version;
  // Only a native command is tried, so a detected runtime is always reported as native.
  r.runtime.environment = "native";

  r.model.provider = provider;
  r.model.provider_class = provider_class_of(provider, base_url);
  r.model.model = model;
  // Must come after provider_class is set; it may make the seventh run.
  r.model.authentication = authentication_of(r.model.provider_class, provider, counter, t);
  r.model.reasoning_effort = effort;
  r.model.reasoning_compatibility = reasoning_of(r.model.provider_class, provider, model, effort);

  r.control.acp = acp_from_run(counter.run({"acp", "--check"}, t));
  r.control.gateway = gateway_from_run(counter.run({"gateway", "status"}, t));

  auto tools = counter.run({"tools", "list"}, t);
  if (succeeded(tools)) {
    for (auto line : output_lines(std::get<CommandResult>(tools).stdout_text)) {
      // The substrings end in two spaces so that the words must appear as table cells. A line
      // holding both substrings counts toward both totals.
      if (contains(line, " enabled  ")) ++r.control.enabled_toolsets;
      if (contains(line, " disabled  ")) ++r.control.disabled_toolsets;
    }
  }

  auto profiles = counter.run({"profile", "list"}, t);
  if (succeeded(profiles)) {
    for (auto line : output_lines(std::get<CommandResult>(profiles).stdout_text)) {
      // Only lines carrying the U+25C6 marker count as profiles. The Tambrel flag matches the name
      // case-insensitively.
      if (!contains(line, "\u25C6")) continue;
      ++r.operations.profile_count;
      if (contains(ascii_lower(line), "tambrel")) r.operations.tambrel_profile_available = true;
    }
  }

  read_kanban(counter.run({"kanban", "stats", "--json"}, t), r.operations);

  if (consent) {
    // The audit gets its own, longer time-out: 30 seconds by default, against 6 for every other
    // command.
    r.security = audit_from_run(
        counter.run({"security", "audit", "--json", "--skip-plugins", "--skip-mcp"}, timeouts.audit_seconds));
  } else {
    r.security.status = "not_run_network_consent_required";
    r.security.network_check_requested = false;
  }

  // The fallback texts fill the provider check and the summary; the JSON keeps the real optionals.
  const std::string model_text = model.value_or("modèle non attesté");
  const std::string provider_text = provider.value_or("fournisseur non attesté");
  const std::string effort_text = effort.value_or("");
  const bool acp_ready = r.control.acp == "ready";
  const bool gateway_running = r.control.gateway == "running";
  const bool tambrel = r.operations.tambrel_profile_available;
  const auto& sec = r.security;

  r.checks.push_back(check("runtime", "ok", "Runtime agentique", "Hermes Agent " + *version + " détecté en native."));
  r.checks.push_back(check("acp", acp_ready ? "ok" : "bad", "Contrôle ACP",
                           acp_ready ? "Le protocole agent complet répond."
                                     : "ACP n'est pas prêt ; Tambrel doit rester sur la consultation one-shot."));
  r.checks.push_back(check("provider", model && provider ? "ok" : "warn", "Modèle et fournisseur",
                           model_text + " via " + provider_text + " (" + r.model.provider_class + ")."));
  r.checks.push_back(check("authentication", authentication_level(r.model.authentication), "Authentification",
                           authentication_detail(r.model.authentication)));
  r.checks.push_back(check("reasoning", r.model.reasoning_compatibility == "incompatible_known" ? "warn" : "ok",
                           "Mode de raisonnement", reasoning_detail(r.model.reasoning_compatibility, effort_text)));
  r.checks.push_back(check("gateway", gateway_running ? "ok" : "info", "Gateway",
                           gateway_running ? "Le service de messagerie Hermes est actif."
                                           : "Le gateway n'est pas actif ou n'a pas pu être attesté."));
  r.checks.push_back(check("profiles", tambrel ? "ok" : "info", "Isolation Tambrel",
                           tambrel ? "Un profil Tambrel dédié est disponible."
                                   : "Aucun profil Tambrel dédié détecté ; le profil global ne doit pas être réutilisé "
                                     "pour les missions projet."));
  // Critical or high findings warn, a clear audit is ok, and everything else is info, including
  // moderate-only findings, a time-out and no consent.
  std::string security_level = sec.critical > 0 || sec.high > 0 ? "warn" : sec.status == "clear" ? "ok" : "info";
  r.checks.push_back(check("security", security_level, "Dépendances", security_detail(sec)));

  bool attention = false;
  // Any check at warn or bad turns the whole result into attention. info never does.
  for (const auto& c : r.checks) attention = attention || c.level == "bad" || c.level == "warn";
  r.status = attention ? "attention" : "ready";
  r.headline = attention ? "Hermes Agent est détecté, avec des points à corriger avant les actions projet."
                         : "Hermes Agent est prêt pour une intégration bornée.";
  // U+00B7 is the middle dot that separates the summary parts.
  r.summary = model_text + " \u00B7 " + provider_text + " \u00B7 ACP " + r.control.acp + " \u00B7 " +
              std::to_string(r.control.enabled_toolsets) + " outil(s) activé(s)";

  r.limits = {"Aucun modèle n'a été appelé et aucune mission n'a été lancée.",
              "Aucun contenu de session, mémoire, projet ou credential n'a été lu."};
  r.limits.push_back(consent ? "La vérification de dépendances a interrogé " + kOsv +
                                   " avec les noms et versions des paquets installés."
                             : "La vérification " + kOsv + " n'a pas été lancée sans consentement réseau.");

  // Read last, so the count includes the audit run when it happened.
  r.evidence.commands_executed = counter.count();
  r.evidence.network_request_made = consent;
  return r;
}

// Absent optionals become JSON null. The evidence flags other than commands_executed and
// network_request_made keep their defaults from the header, because inspect never sets them.
Json to_json(const AgentRuntimeDoctorResult& r) {
  Json runtime = Json::object();
  runtime["installed"] = r.runtime.installed;
  runtime["name"] = r.runtime.name;
  runtime["version"] = json_or_null(r.runtime.version);
  runtime["environment"] = r.runtime.environment;
  runtime["installation_path_exposed"] = r.runtime.installation_path_exposed;

  Json model = Json::object();
  model["provider"] = json_or_null(r.model.provider);
  model["provider_class"] = r.model.provider_class;
  model["model"] = json_or_null(r.model.model);
  model["authentication"] = r.model.authentication;
  model["reasoning_effort"] = json_or_null(r.model.reasoning_effort);
  model["reasoning_compatibility"] = r.model.reasoning_compatibility;
  model["model_called"] = r.model.model_called;

  Json control = Json::object();
  control["acp"] = r.control.acp;
  control["gateway"] = r.control.gateway;
  control["enabled_toolsets"] = r.control.enabled_toolsets;
  control["disabled_toolsets"] = r.control.disabled_toolsets;

  Json ops = Json::object();
  ops["profile_count"] = r.operations.profile_count;
  ops["tambrel_profile_available"] = r.operations.tambrel_profile_available;
  ops["kanban_total"] = r.operations.kanban_total;
  ops["kanban_ready"] = r.operations.kanban_ready;
  ops["kanban_running"] = r.operations.kanban_running;
  ops["kanban_blocked"] = r.operations.kanban_blocked;

  Json security = Json::object();
  security["status"] = r.security.status;
  security["network_check_requested"] = r.security.network_check_requested;
  security["findings"] = r.security.findings;
  security["critical"] = r.security.critical;
  security["high"] = r.security.high;
  security["moderate"] = r.security.moderate;
  security["low"] = r.security.low;
  security["unknown"] = r.security.unknown;

  Json checks = Json::array();
  for (const auto& c : r.checks) {
    Json j = Json::object();
    j["key"] = c.key;
    j["level"] = c.level;
    j["label"] = c.label;
    j["detail"] = c.detail;
    checks.push_back(std::move(j));
  }

  Json evidence = Json::object();
  evidence["source"] = r.evidence.source;
  evidence["commands_executed"] = r.evidence.commands_executed;
  evidence["network_request_made"] = r.evidence.network_request_made;
  evidence["raw_output_persisted"] = r.evidence.raw_output_persisted;
  evidence["config_file_read_directly"] = r.evidence.config_file_read_directly;
  evidence["credentials_read"] = r.evidence.credentials_read;
  evidence["session_content_read"] = r.evidence.session_content_read;
  evidence["memory_content_read"] = r.evidence.memory_content_read;
  evidence["project_files_read"] = r.evidence.project_files_read;
  evidence["personal_paths_exposed"] = r.evidence.personal_paths_exposed;

  Json limits = Json::array();
  for (const auto& l : r.limits) limits.push_back(l);

  Json j = Json::object();
  j["schema_version"] = r.schema_version;
  j["status"] = r.status;
  j["title"] = r.title;
  j["headline"] = r.headline;
  j["summary"] = r.summary;
  j["observed_at_ms"] = r.observed_at_ms;
  j["runtime"] = std::move(runtime);
  j["model"] = std::move(model);
  j["control"] = std::move(control);
  j["operations"] = std::move(ops);
  j["security"] = std::move(security);
  j["checks"] = std::move(checks);
  j["evidence"] = std::move(evidence);
  j["limits"] = std::move(limits);
  return j;
}

}  // namespace torvane::agent_runtime_doctor

namespace torvane {

// inspect runs with the default time-outs, because the request carries only the consent flag.
void register_agent_runtime_doctor_commands(Registry& r) {
  // Up to thirteen bounded runs of the tool, one after the other: on the
  // blocking pool.
  r.add(
      Mode::Async, "inspect_agent_runtime", {},
      [](AppHandle&, agent_runtime_doctor::AgentRuntimeDoctorRequest request) -> Result<Json> {
        const bool consent = request.allow_network_security_check;
        auto result = run_blocking<agent_runtime_doctor::AgentRuntimeDoctorResult>(
            std::function<agent_runtime_doctor::AgentRuntimeDoctorResult()>(
                [consent] { return agent_runtime_doctor::inspect(consent); }));
        // An error reported by run_blocking becomes a French message with the cause appended;
        // nothing is returned to the caller in that case.
        if (!result.ok()) return err("Diagnostic du runtime agentique interrompu: " + result.error());
        return agent_runtime_doctor::to_json(*result);
      },
      Arg<agent_runtime_doctor::AgentRuntimeDoctorRequest>{"request"});
}

}  // namespace torvane
