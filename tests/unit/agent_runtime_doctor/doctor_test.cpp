// The runtime doctor against a scripted fake `hermes`: detection, the
// identifier, model and loopback rules, provider classes, authentication,
// reasoning, ACP, gateway, toolsets, profiles, kanban sums, the dependency
// audit, the eight checks with status, headline and summary, and the
// not-detected document.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "agent_runtime_doctor/agent_runtime_doctor.hpp"
#include "fakes/agent_cli/fake_agent_cli.hpp"
#include "healthy_hermes.hpp"
#include "kit/fake_app.hpp"

namespace torvane::agent_runtime_doctor {
namespace {

using testkit::AgentReply;
using testkit::FakeAgentCli;

// Exact argument string of the dependency audit step, used both to script its reply and to check
// whether it ran; the fake matches whole argument strings, so any change to the flags makes it a
// different command.
const std::string kAudit = "security audit --json --skip-plugins --skip-mcp";

// Linear search over r.checks by key, returning the first match. When the key is absent it records
// a non-fatal failure and returns a default-constructed check, so the caller's level and detail
// comparisons fail visibly instead of the test stopping.
const RuntimeCheck& check_of(const AgentRuntimeDoctorResult& r, const std::string& key) {
  for (const auto& c : r.checks)
    if (c.key == key) return c;
  // Function-local static so the returned reference outlives the call; returning a temporary by
  // const reference would dangle.
  static const RuntimeCheck none{};
  ADD_FAILURE() << "no check " << key;
  return none;
}

// Compares the whole serialized document byte for byte with a literal, so key order, accented
// UTF-8 text and every default value are pinned at once; a field added, renamed or reordered in
// to_json or write_json shows up here first.
TEST(Doctor, HealthyToolIsReadyWithTheWholeDocument) {
  FakeAgentCli fake;
  healthy(fake);
  // Consent is true, so the audit runs as the eleventh command and the evidence reports a network
  // request.
  auto r = inspect(true);
  Json j = to_json(r);
  // The observation moment changes with each run; zeroing it is what makes the literal comparable.
  j["observed_at_ms"] = 0;
  const char* want = R"j({"schema_version":"veltrano.agent_runtime_doctor.v1","status":"ready","title":"Agent Runtime Doctor",)j"
      R"j("headline":"Hermes Agent est prêt pour une intégration bornée.",)j"
      R"j("summary":"qwen2.5-coder:7b · custom · ACP ready · 3 outil(s) activé(s)","observed_at_ms":0,)j"
      R"j("runtime":{"installed":true,"name":"Hermes Agent","version":"v0.12.0 (2026.7.1)","environment":"native","installation_path_exposed":false},)j"
      R"j("model":{"provider":"custom","provider_class":"local_loopback","model":"qwen2.5-coder:7b","authentication":"not_required",)j"
      R"j("reasoning_effort":"none","reasoning_compatibility":"disabled_compatible","model_called":false},)j"
      R"j("control":{"acp":"ready","gateway":"running","enabled_toolsets":3,"disabled_toolsets":1},)j"
      R"j("operations":{"profile_count":2,"tambrel_profile_available":true,"kanban_total":7,"kanban_ready":2,"kanban_running":1,"kanban_blocked":0},)j"
      R"j("security":{"status":"clear","network_check_requested":true,"findings":0,"critical":0,"high":0,"moderate":0,"low":0,"unknown":0},)j"
      R"j("checks":[)j"
      R"j({"key":"runtime","level":"ok","label":"Runtime agentique","detail":"Hermes Agent v0.12.0 (2026.7.1) détecté en native."},)j"
      R"j({"key":"acp","level":"ok","label":"Contrôle ACP","detail":"Le protocole agent complet répond."},)j"
      R"j({"key":"provider","level":"ok","label":"Modèle et fournisseur","detail":"qwen2.5-coder:7b via custom (local_loopback)."},)j"
      R"j({"key":"authentication","level":"ok","label":"Authentification","detail":"Le fournisseur local loopback ne demande pas d'authentification cloud."},)j"
      R"j({"key":"reasoning","level":"ok","label":"Mode de raisonnement","detail":"Le raisonnement natif est désactivé, compatible avec les modèles locaux sans thinking."},)j"
      R"j({"key":"gateway","level":"ok","label":"Gateway","detail":"Le service de messagerie Hermes est actif."},)j"
      R"j({"key":"profiles","level":"ok","label":"Isolation Tambrel","detail":"Un profil Tambrel dédié est disponible."},)j"
      R"j({"key":"security","level":"ok","label":"Dépendances","detail":"OSV.dev ne signale aucun avis connu dans le périmètre vérifié."}],)j"
      R"j("evidence":{"source":"hermes_official_cli_bounded","commands_executed":11,"network_request_made":true,)j"
      R"j("raw_output_persisted":false,"config_file_read_directly":false,"credentials_read":false,"session_content_read":false,)j"
      R"j("memory_content_read":false,"project_files_read":false,"personal_paths_exposed":false},)j"
      R"j("limits":["Aucun modèle n'a été appelé et aucune mission n'a été lancée.",)j"
      R"j("Aucun contenu de session, mémoire, projet ou credential n'a été lu.",)j"
      R"j("La vérification de dépendances a interrogé OSV.dev avec les noms et versions des paquets installés."]})j";
  // write_json output is compared rather than Json values so that member order, which Json
  // equality may ignore, is also checked.
  EXPECT_EQ(write_json(j), want);
  // Steps 1-3, 5, 6, 8-13: no model.model (step 3 answered), no auth (loopback).
  EXPECT_EQ(fake.runs("hermes"),
            (std::vector<std::string>{"--version", "config get model.provider", "config get model.default",
                                      "config get agent.reasoning_effort", "config get model.base_url", "acp --check",
                                      "gateway status", "tools list", "profile list", "kanban stats --json", kAudit}));
}

// Four ways detection can fail, each expected to give the same not-detected document: one command
// counted, and the audit reported as not_run with no network check requested even though inspect
// is given consent.
TEST(Doctor, NotDetectedRunsOneCommandEvenWithConsent) {
  struct Case {
    const char* name;
    std::function<void(FakeAgentCli&)> setup;
    bool exclusive;
  };
  // Scripted replies read as stdout, stderr, exit code. The second case has no line that, after
  // trimming, begins with the product name; the third has the matching line but exit 1; the fourth
  // prints it only to stderr. So detection needs exit 0, stdout and a leading product-name line.
  const std::vector<Case> cases = {
      {"no hermes on the search path", [](FakeAgentCli&) {}, true},
      {"no line begins with the product name",
       [](FakeAgentCli& f) { f.on("hermes", "--version", {"hermes 0.12.0\nHermes v1\n  Agent Hermes v2\n"}); }, false},
      {"the right line but a failing exit",
       [](FakeAgentCli& f) { f.on("hermes", "--version", {"Hermes Agent v0.12.0\n", "", 1, ""}); }, false},
      {"the right line on standard error only",
       [](FakeAgentCli& f) { f.on("hermes", "--version", {"", "Hermes Agent v0.12.0\n"}); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An exclusive fake with no scripted reply leaves no hermes command to find, which gives the
    // first case.
    FakeAgentCli fake(c.exclusive);
    c.setup(fake);
    auto r = inspect(true);
    Json j = to_json(r);
    j["observed_at_ms"] = 0;
    const char* want = R"j({"schema_version":"veltrano.agent_runtime_doctor.v1","status":"not_detected","title":"Agent Runtime Doctor",)j"
        R"j("headline":"Hermes Agent n'a pas été détecté.",)j"
        R"j("summary":"Le modèle Hermes et Hermes Agent sont deux composants distincts.","observed_at_ms":0,)j"
        R"j("runtime":{"installed":false,"name":"Hermes Agent","version":null,"environment":"not_detected","installation_path_exposed":false},)j"
        R"j("model":{"provider":null,"provider_class":"unknown","model":null,"authentication":"not_inspected",)j"
        R"j("reasoning_effort":null,"reasoning_compatibility":"not_inspected","model_called":false},)j"
        R"j("control":{"acp":"not_detected","gateway":"not_detected","enabled_toolsets":0,"disabled_toolsets":0},)j"
        R"j("operations":{"profile_count":0,"tambrel_profile_available":false,"kanban_total":0,"kanban_ready":0,"kanban_running":0,"kanban_blocked":0},)j"
        R"j("security":{"status":"not_run","network_check_requested":false,"findings":0,"critical":0,"high":0,"moderate":0,"low":0,"unknown":0},)j"
        R"j("checks":[{"key":"runtime","level":"info","label":"Runtime agentique","detail":"Aucune commande Hermes Agent disponible en natif ou dans WSL."}],)j"
        R"j("evidence":{"source":"hermes_official_cli_bounded","commands_executed":1,"network_request_made":false,)j"
        R"j("raw_output_persisted":false,"config_file_read_directly":false,"credentials_read":false,"session_content_read":false,)j"
        R"j("memory_content_read":false,"project_files_read":false,"personal_paths_exposed":false},)j"
        R"j("limits":["Aucune installation ou mise à jour n'a été lancée.",)j"
        R"j("La présence d'un modèle `hermes3` dans Ollama ne prouve pas l'installation de Hermes Agent."]})j";
    EXPECT_EQ(write_json(j), want);
    // The fake records no run when hermes is missing and one run of --version otherwise; the
    // document still reports one command executed in both, and no second step starts.
    EXPECT_LE(fake.runs("hermes").size(), 1u);
  }
}

// The version is taken from the first line whose trimmed text begins with the product name: the
// loading line is skipped, the CR and surrounding spaces are removed, and the later "v9" line is
// ignored, giving v2.0.1-beta.
TEST(Doctor, VersionComesFromTheFirstMatchingLine) {
  FakeAgentCli fake;
  healthy(fake);
  // "v" plus 100 characters is 101 characters; the expected size of 80 shows the version is cut to
  // 80 characters rather than rejected.
  const std::string long_tail(100, 'x');
  fake.on("hermes", "--version", {"Loading...\r\n   Hermes Agent v2.0.1-beta   \r\nHermes Agent v9\n"});
  EXPECT_EQ(inspect(false).runtime.version, "v2.0.1-beta");
  fake.on("hermes", "--version", {"Hermes Agent v" + long_tail + "\n"});
  auto r = inspect(false);
  ASSERT_TRUE(r.runtime.version);
  EXPECT_EQ(r.runtime.version->size(), 80u);
}

// The identifier rule, judged by these cases, accepts letters, digits, hyphens and underscores,
// while the model rule also allows . : / @ +. The model rule still rejects a leading slash or
// tilde, a file: scheme, a drive-letter form, backslashes, spaces and non-ASCII text. Both reject
// the empty string.
TEST(Doctor, IdentifierAndModelRules) {
  struct Case {
    const char* value;
    bool identifier;
    bool model;
  };
  const std::vector<Case> cases = {
      {"openai", true, true},
      {"nous-portal_2", true, true},
      {"open.ai", false, true},
      {"", false, false},
      {"qwen2.5-coder:7b", false, true},
      {"org/model@rev1", false, true},
      {"llama3+q4", false, true},
      {"/models/x", false, false},
      {"~/models/x", false, false},
      {"file:model", false, false},
      {"C:models", false, false},
      {"a\\b", false, false},
      {"has space", false, false},
      {"é", false, false},
  };
  // Each value is run through both predicates, so a case pins the pair of answers, not just one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(passes_identifier_rule(c.value), c.identifier);
    EXPECT_EQ(passes_model_rule(c.value), c.model);
  }
  // 96 characters pass and 97 fail, fixing the identifier length limit at 96.
  EXPECT_TRUE(passes_identifier_rule(std::string(96, 'a')));
  EXPECT_FALSE(passes_identifier_rule(std::string(97, 'a')));
}

TEST(Doctor, LoopbackUrlTest) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"http://127.0.0.1:11434/v1", true},
      {"HTTP://LOCALHOST:1234/V1", true},
      {"  https://localhost  ", true},
      {"http://localhost:abc/x", true},  // what follows the colon is not examined
      {"http://[::1]", true},
      {"http://[::1]:8080/v1", true},
      {"http://[::1]:", false},
      {"http://[::1]:80a", false},
      {"http://[::2]:80", false},
      {"http://user@localhost:1234/v1", false},
      {"http://", false},
      {"http:///v1", false},
      {"ftp://localhost/", false},
      {"localhost:1234", false},
      {"http://127.0.0.2/", false},
      {"http://localhost.example.com/", false},
  };
  for (const auto& [url, want] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(is_loopback_url(url), want);
  }
}

// Only custom and lmstudio look at the base URL: a loopback URL makes them local_loopback,
// anything else, including no URL or a ws scheme, custom_endpoint. The provider match is
// case-insensitive there ("Custom"). Named OAuth and nous providers get fixed classes, no provider
// gives unknown, and any other name is api_or_managed even with a loopback URL, as the ollama case
// shows.
TEST(Doctor, ProviderClasses) {
  struct Case {
    std::optional<std::string> provider;
    std::optional<std::string> base_url;
    const char* want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "unknown"},
      {"Custom", "HTTP://LOCALHOST:8080/V1", "local_loopback"},
      {"lmstudio", "http://[::1]:1234", "local_loopback"},
      {"custom", "http://user@localhost:1234", "custom_endpoint"},
      {"custom", std::nullopt, "custom_endpoint"},
      {"lmstudio", "ws://localhost", "custom_endpoint"},
      {"openai-codex", std::nullopt, "subscription_oauth"},
      {"anthropic-oauth", std::nullopt, "subscription_oauth"},
      {"copilot-acp", std::nullopt, "subscription_oauth"},
      {"github-copilot", std::nullopt, "subscription_oauth"},
      {"nous", std::nullopt, "managed_subscription"},
      {"nous-portal", std::nullopt, "managed_subscription"},
      {"ollama", "http://127.0.0.1:11434", "api_or_managed"},
      {"openrouter", std::nullopt, "api_or_managed"},
  };
  for (const auto& c : cases) {
    // value_or gives a readable trace label for the case with no provider.
    SCOPED_TRACE(c.provider.value_or("(none)"));
    EXPECT_EQ(provider_class_of(c.provider, c.base_url), c.want);
  }
}

// Each case edits the healthy scenario and checks what it changes.
struct ScenarioCase {
  const char* name;
  // Applied after healthy(), so it only needs to override the replies the case is about.
  std::function<void(FakeAgentCli&)> edit;
  // Passed to inspect as the network audit consent; false keeps the healthy run at ten commands.
  bool consent;
  // Receives the result and every hermes argument string the fake recorded, in order.
  std::function<void(const AgentRuntimeDoctorResult&, const std::vector<std::string>& runs)> expect;
};

// A fresh fake per case keeps one case's edits from leaking into the next. The edit must come
// after healthy(), because a later reply for the same arguments replaces the earlier one.
void run_cases(const std::vector<ScenarioCase>& cases, DoctorTimeouts timeouts = {}) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAgentCli fake;
    healthy(fake);
    c.edit(fake);
    auto r = inspect(c.consent, timeouts);
    c.expect(r, fake.runs("hermes"));
  }
}

// Matches a whole argument string exactly; a prefix or partial match does not count.
bool ran(const std::vector<std::string>& runs, const std::string& args) {
  return std::find(runs.begin(), runs.end(), args) != runs.end();
}

// Cases on how the model name is chosen from model.default and model.model, and what a rejected
// provider or model does to the checks.
TEST(Doctor, ModelSelection) {
  run_cases({
      {"model.default fails, model.model is asked",
       [](FakeAgentCli& f) {
         // A failing model.default step triggers the model.model fallback; ten steps without the
         // audit plus that extra run give 11 commands.
         f.on("hermes", "config get model.default", {"", "no such key\n", 1, ""});
         f.on("hermes", "config get model.model", {"hermes3:8b\n"});
       },
       false,
       [](const AgentRuntimeDoctorResult& r, const auto& runs) {
         EXPECT_EQ(r.model.model, "hermes3:8b");
         EXPECT_TRUE(ran(runs, "config get model.model"));
         EXPECT_EQ(r.evidence.commands_executed, 11u);
       }},
      {"a path-like model.default is dropped and model.model is not asked",
       [](FakeAgentCli& f) {
         // The step answered, so there is no fallback even though the path-like value fails the
         // model rule and is dropped.
         f.on("hermes", "config get model.default", {"/home/me/models/x.gguf\n"});
         f.on("hermes", "config get model.model", {"hermes3:8b\n"});
       },
       false,
       [](const AgentRuntimeDoctorResult& r, const auto& runs) {
         EXPECT_EQ(r.model.model, std::nullopt);
         EXPECT_FALSE(ran(runs, "config get model.model"));
         EXPECT_EQ(check_of(r, "provider").level, "warn");
         EXPECT_EQ(check_of(r, "provider").detail, "modèle non attesté via custom (local_loopback).");
         // The placeholder text takes the model's place in the summary, followed by the middle-dot
         // separator.
         EXPECT_TRUE(r.summary.starts_with("modèle non attesté \u00B7 custom"));
       }},
      {"a provider name with a dot",
       [](FakeAgentCli& f) { f.on("hermes", "config get model.provider", {"open.ai\n"}); },
       false,
       [](const AgentRuntimeDoctorResult& r, const auto& runs) {
         // "open.ai" fails the identifier rule, so the provider is dropped: the class becomes
         // unknown, authentication is not inspected and no auth status run is made for the
         // rejected name.
         EXPECT_EQ(r.model.provider, std::nullopt);
         EXPECT_EQ(r.model.provider_class, "unknown");
         EXPECT_EQ(r.model.authentication, "not_inspected");
         EXPECT_EQ(check_of(r, "provider").level, "warn");
         EXPECT_EQ(check_of(r, "provider").detail, "qwen2.5-coder:7b via fournisseur non attesté (unknown).");
         EXPECT_FALSE(ran(runs, "auth status open.ai"));
       }},
      {"provider ollama is api_or_managed and not inspected",
       [](FakeAgentCli& f) { f.on("hermes", "config get model.provider", {"ollama\n"}); },
       false,
       [](const AgentRuntimeDoctorResult& r, const auto& runs) {
         // api_or_managed providers are not asked for their login state: authentication is
         // not_inspected, its check warns, and no argument string starting with "auth" is run.
         EXPECT_EQ(r.model.provider_class, "api_or_managed");
         EXPECT_EQ(r.model.authentication, "not_inspected");
         EXPECT_EQ(check_of(r, "authentication").level, "warn");
         for (const auto& run : runs) EXPECT_FALSE(run.starts_with("auth"));
       }},
  });
}

// Only a successful run containing the logged-in text gives logged_in. "not logged in" and "logged
// out" win even on exit 0, and they still count on a failing run, while a failing run saying
// "logged in" stays unknown. Anything other than logged_in warns.
TEST(Doctor, AuthenticationOfSubscriptionProviders) {
  struct Case {
    const char* name;
    const char* provider;
    AgentReply auth;
    const char* want;
    const char* level;
  };
  const std::vector<Case> cases = {
      {"logged in", "openai-codex", {"Logged in as someone (ChatGPT Plus)\n"}, "logged_in", "ok"},
      {"a successful text saying not logged in", "openai-codex", {"Not logged in. Run hermes auth login.\n"},
       "not_logged_in", "warn"},
      {"logged out on a failing run", "anthropic-oauth", {"", "Session logged out\n", 1, ""}, "not_logged_in", "warn"},
      {"not logged in on a failing run", "nous", {"", "not logged in\n", 1, ""}, "not_logged_in", "warn"},
      {"a failing run saying logged in", "nous-portal", {"logged in\n", "", 1, ""}, "unknown", "warn"},
      {"nothing recognisable", "github-copilot", {"status: ?\n"}, "unknown", "warn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAgentCli fake;
    healthy(fake);
    fake.on("hermes", "config get model.provider", {std::string(c.provider) + "\n"});
    fake.on("hermes", std::string("auth status ") + c.provider, c.auth);
    auto r = inspect(false);
    EXPECT_EQ(r.model.authentication, c.want);
    EXPECT_EQ(check_of(r, "authentication").level, c.level);
    EXPECT_TRUE(ran(fake.runs("hermes"), std::string("auth status ") + c.provider));
    // The healthy scenario without consent runs ten commands; the auth step adds one.
    EXPECT_EQ(r.evidence.commands_executed, 11u);  // ten plus step 7, no audit
  }
}

// A non-off effort on a hermes3 model behind a local loopback is known incompatible and warns.
// "OFF" (case-insensitive) and a failing step both count as disabled. Exactly "xai" is
// provider-managed whatever the effort, while "XAI" falls through to not_live_tested, whose detail
// repeats the effort text as configured.
TEST(Doctor, ReasoningCompatibility) {
  struct Case {
    const char* name;
    const char* provider;
    const char* model;
    std::optional<std::string> effort;
    const char* want;
    const char* detail;
  };
  const std::vector<Case> cases = {
      {"hermes3 on a local loopback with an effort", "custom", "hermes3:8b", "High", "incompatible_known",
       "Le mode High est incompatible avec Hermes 3 local ; utiliser `none`."},
      {"hermes3 with the effort off", "custom", "hermes3:8b", "OFF", "disabled_compatible",
       "Le raisonnement natif est désactivé, compatible avec les modèles locaux sans thinking."},
      {"no effort configured", "custom", "hermes3:8b", std::nullopt, "disabled_compatible",
       "Le raisonnement natif est désactivé, compatible avec les modèles locaux sans thinking."},
      {"an xai provider, whatever the effort", "xai", "grok-4", "high", "provider_managed",
       "Le fournisseur gère le raisonnement ; aucun appel modèle n'a été lancé pour le tester."},
      {"XAI in capitals is not matched", "XAI", "grok-4", "high", "not_live_tested",
       "Mode high configuré, compatibilité non testée sans appel modèle."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAgentCli fake;
    healthy(fake);
    fake.on("hermes", "config get model.provider", {std::string(c.provider) + "\n"});
    fake.on("hermes", "config get model.default", {std::string(c.model) + "\n"});
    // A failing step is how an unset effort is scripted; reasoning_effort must then be null.
    fake.on("hermes", "config get agent.reasoning_effort", c.effort ? AgentReply{*c.effort + "\n"} : AgentReply{"", "", 1, ""});
    auto r = inspect(false);
    EXPECT_EQ(r.model.reasoning_compatibility, c.want);
    EXPECT_EQ(r.model.reasoning_effort, c.effort);
    EXPECT_EQ(check_of(r, "reasoning").detail, c.detail);
    // Only incompatible_known warns; the other checks stay healthy, so attention is expected only
    // in that case.
    const bool warn = std::string(c.want) == "incompatible_known";
    EXPECT_EQ(check_of(r, "reasoning").level, warn ? "warn" : "ok");
    if (warn) {
      EXPECT_EQ(r.status, "attention");
    }
  }
}

// Cases on ACP, gateway, toolset, profile and kanban parsing, each a single edit of the healthy
// scenario.
TEST(Doctor, ControlSurfaceAndOperations) {
  run_cases({
      {"ACP without its success line",
       [](FakeAgentCli& f) { f.on("hermes", "acp --check", {"ACP check failed\n", "", 1, ""}); },
       false,
       [](const AgentRuntimeDoctorResult& r, const auto&) {
         // A failing acp --check is a bad check, which moves the status to attention and swaps the
         // headline.
         EXPECT_EQ(r.control.acp, "unavailable");
         EXPECT_EQ(check_of(r, "acp").level, "bad");
         EXPECT_EQ(check_of(r, "acp").detail, "ACP n'est pas prêt ; Tambrel doit rester sur la consultation one-shot.");
         EXPECT_EQ(r.status, "attention");
         EXPECT_EQ(r.headline, "Hermes Agent est détecté, avec des points à corriger avant les actions projet.");
       }},
      {"gateway inactive with exit 3",
       [](FakeAgentCli& f) { f.on("hermes", "gateway status", {"hermes-gateway.service\n   Active: inactive (dead)\n", "", 3, ""}); },
       false,
       [](const AgentRuntimeDoctorResult& r, const auto&) {
         // An inactive service with exit 3 is stopped, not a failure; the info level leaves the
         // status ready.
         EXPECT_EQ(r.control.gateway, "stopped");
         EXPECT_EQ(check_of(r, "gateway").level, "info");
         EXPECT_EQ(r.status, "ready");  // info never raises attention
       }},
      {"gateway running reported by systemd",
       [](FakeAgentCli& f) { f.on("hermes", "gateway status", {"", "Active: active (running) since today\n"}); },
       false, [](const AgentRuntimeDoctorResult& r, const auto&) { EXPECT_EQ(r.control.gateway, "running"); }},
      {"gateway saying running but failing",
       [](FakeAgentCli& f) { f.on("hermes", "gateway status", {"Service is running\n", "", 1, ""}); },
       false, [](const AgentRuntimeDoctorResult& r, const auto&) { EXPECT_EQ(r.control.gateway, "unknown"); }},
      {"tools list failing counts nothing",
       [](FakeAgentCli& f) { f.on("hermes", "tools list", {"web  enabled  x\n", "", 1, ""}); },
       false,
       [](const AgentRuntimeDoctorResult& r, const auto&) {
         // A failing tools list is not parsed at all, so the enabled line in its stdout counts
         // nothing and the summary reports zero.
         EXPECT_EQ(r.control.enabled_toolsets, 0u);
         EXPECT_EQ(r.control.disabled_toolsets, 0u);
         EXPECT_TRUE(r.summary.ends_with(" \u00B7 0 outil(s) activé(s)"));
       }},
      {"tool lines need two spaces after the word",
       [](FakeAgentCli& f) { f.on("hermes", "tools list", {"a enabled  x\nb enabled x\nc disabled  y\nd  disabled\n"}); },
       false,
       [](const AgentRuntimeDoctorResult& r, const auto&) {
         // Of the four lines only "a enabled  x" and "c disabled  y" have two spaces after the
         // word, giving one of each.
         EXPECT_EQ(r.control.enabled_toolsets, 1u);
         EXPECT_EQ(r.control.disabled_toolsets, 1u);
       }},
      {"profiles without a Tambrel one",
       [](FakeAgentCli& f) { f.on("hermes", "profile list", {"\u25C6 default\n\u25C6 work\nTambrel (not a profile line)\n"}); },
       false,
       [](const AgentRuntimeDoctorResult& r, const auto&) {
         // Only lines that begin with the diamond marker are profiles; the Tambrel line without it
         // neither counts nor marks a Tambrel profile, which leaves the check at info.
         EXPECT_EQ(r.operations.profile_count, 2u);
         EXPECT_FALSE(r.operations.tambrel_profile_available);
         EXPECT_EQ(check_of(r, "profiles").level, "info");
         EXPECT_EQ(check_of(r, "profiles").detail,
                   "Aucun profil Tambrel dédié détecté ; le profil global ne doit pas être réutilisé pour les missions projet.");
       }},
      {"kanban sums integers only",
       [](FakeAgentCli& f) {
         // Non-negative integers under by_status are summed: 2 + 1 + 5 = 8. The -1, 1.5 and "3"
         // are skipped, so blocked reads 0.
         f.on("hermes", "kanban stats --json",
              {R"j({"by_status": {"ready": 2, "running": 1, "review": 5, "blocked": -1, "odd": 1.5, "text": "3"}})j"});
       },
       false,
       [](const AgentRuntimeDoctorResult& r, const auto&) {
         EXPECT_EQ(r.operations.kanban_total, 8u);
         EXPECT_EQ(r.operations.kanban_ready, 2u);
         EXPECT_EQ(r.operations.kanban_running, 1u);
         EXPECT_EQ(r.operations.kanban_blocked, 0u);
       }},
      {"kanban output with a log line is not read",
       [](FakeAgentCli& f) { f.on("hermes", "kanban stats --json", {"loading\n{\"by_status\": {\"ready\": 2}}"}); },
       false, [](const AgentRuntimeDoctorResult& r, const auto&) { EXPECT_EQ(r.operations.kanban_ready, 0u); }},
  });
}

// Runs that time out or never start, classified without waiting for real
// time-outs of every step.
TEST(Doctor, TimedOutAndUnstartedRuns) {
  // Builds a run that started but hit its time limit, keeping whatever it printed, to test
  // classification without a real wait.
  auto timed_out = [](std::string out, std::string err = "") {
    CommandResult r;
    r.stdout_text = std::move(out);
    r.stderr_text = std::move(err);
    r.timed_out = true;
    return RunOutcome(r);
  };
  // A run that never started, as when the command cannot be launched.
  const RunOutcome unstarted = RunError::CommandUnavailable;
  struct Case {
    const char* name;
    RunOutcome outcome;
    const char* authentication;
    const char* acp;
    const char* gateway;
    const char* audit;
  };
  const std::vector<Case> cases = {
      {"never started", unstarted, "unknown", "unavailable", "unavailable", "unavailable"},
      {"timed out after printing success lines", timed_out("Hermes ACP check OK\nService is running\nLogged in\n"),
       "unknown", "timeout", "timeout", "timeout"},
      {"timed out saying logged out", timed_out("", "You are logged out\n"), "not_logged_in", "timeout", "timeout",
       "timeout"},
      {"timed out saying not logged in", timed_out("not logged in\n"), "not_logged_in", "timeout", "timeout", "timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Success text printed before a time-out is ignored, but logged-out and not-logged-in text
    // still counts, on stdout or stderr.
    EXPECT_EQ(authentication_from_run(c.outcome), c.authentication);
    EXPECT_EQ(acp_from_run(c.outcome), c.acp);
    EXPECT_EQ(gateway_from_run(c.outcome), c.gateway);
    auto audit = audit_from_run(c.outcome);
    EXPECT_EQ(audit.status, c.audit);
    // The audit result marks the network check as requested and reports no findings for every
    // outcome here.
    EXPECT_TRUE(audit.network_check_requested);
    EXPECT_EQ(audit.findings, 0u);
  }
}

// The reply hangs, and explicit short timeouts are passed so the audit ends at its own limit. The
// critical finding it printed is not counted, the check is only info, and the run still counts as
// a command with a network request made.
TEST(Doctor, AHangingAuditEndsAtItsOwnTimeOut) {
  FakeAgentCli fake;
  healthy(fake);
  fake.on("hermes", kAudit, {"{\"findings\": [{\"severity\": \"critical\"}]}", "", 0, "hang"});
  auto r = inspect(true, {6, 1});
  EXPECT_EQ(r.security.status, "timeout");
  EXPECT_EQ(r.security.critical, 0u);
  EXPECT_EQ(check_of(r, "security").level, "info");
  EXPECT_EQ(check_of(r, "security").detail, "La vérification OSV.dev a dépassé le délai borné.");
  EXPECT_EQ(r.evidence.commands_executed, 11u);
  EXPECT_TRUE(r.evidence.network_request_made);
}

// Cases on consent, severity buckets, the clear and invalid answers, and a failing audit exit.
TEST(Doctor, DependencyAudit) {
  run_cases({
      {"without consent the audit does not run",
       [](FakeAgentCli&) {},
       false,
       [](const AgentRuntimeDoctorResult& r, const auto& runs) {
         // Without consent the tenth step is the last: no audit run, a consent-required status, an
         // info check and a closing limit saying so.
         EXPECT_FALSE(ran(runs, kAudit));
         EXPECT_EQ(r.security.status, "not_run_network_consent_required");
         EXPECT_FALSE(r.security.network_check_requested);
         EXPECT_FALSE(r.evidence.network_request_made);
         EXPECT_EQ(r.evidence.commands_executed, 10u);
         EXPECT_EQ(check_of(r, "security").level, "info");
         EXPECT_EQ(check_of(r, "security").detail, "Non vérifié : la requête OSV.dev reste désactivée.");
         EXPECT_EQ(r.limits.back(), "La vérification OSV.dev n'a pas été lancée sans consentement réseau.");
       }},
      {"findings with mixed severities",
       [](FakeAgentCli& f) {
         // Three findings: HIGH counts as high regardless of case, low as low, and the entry with
         // no severity only raises the total, not even unknown. A high finding warns and moves the
         // status to attention.
         f.on("hermes", kAudit, {R"j({"findings": [{"severity": "HIGH"}, {"severity": "low"}, {"package": "x"}]})j"});
       },
       true,
       [](const AgentRuntimeDoctorResult& r, const auto&) {
         EXPECT_EQ(r.security.status, "findings");
         EXPECT_EQ(r.security.findings, 3u);
         EXPECT_EQ(r.security.critical, 0u);
         EXPECT_EQ(r.security.high, 1u);
         EXPECT_EQ(r.security.moderate, 0u);
         EXPECT_EQ(r.security.low, 1u);
         EXPECT_EQ(r.security.unknown, 0u);
         EXPECT_EQ(check_of(r, "security").level, "warn");
         EXPECT_EQ(check_of(r, "security").detail, "3 avis : 0 critique(s), 1 élevé(s), 0 modéré(s).");
         EXPECT_EQ(r.status, "attention");
       }},
      {"moderate and low findings only",
       [](FakeAgentCli& f) {
         // Moderate, low and unknown findings alone leave the check at info and the status ready;
         // "Unknown" fills the unknown bucket.
         f.on("hermes", kAudit, {R"j({"findings": [{"severity": "Moderate"}, {"severity": "low"}, {"severity": "Unknown"}]})j"});
       },
       true,
       [](const AgentRuntimeDoctorResult& r, const auto&) {
         EXPECT_EQ(r.security.status, "findings");
         EXPECT_EQ(r.security.moderate, 1u);
         EXPECT_EQ(r.security.unknown, 1u);
         EXPECT_EQ(check_of(r, "security").level, "info");
         EXPECT_EQ(r.status, "ready");
       }},
      {"no findings member is clear",
       [](FakeAgentCli& f) { f.on("hermes", kAudit, {"{\"packages\": 42}"}); },
       true,
       [](const AgentRuntimeDoctorResult& r, const auto&) {
         // A JSON answer without a findings member is treated as no findings, hence clear and ok.
         EXPECT_EQ(r.security.status, "clear");
         EXPECT_EQ(check_of(r, "security").level, "ok");
       }},
      {"a log line before the JSON",
       [](FakeAgentCli& f) { f.on("hermes", kAudit, {"scanning...\n{\"findings\": []}"}); },
       true,
       [](const AgentRuntimeDoctorResult& r, const auto&) {
         // Stdout must be JSON as a whole, so a leading log line makes the answer unusable; the
         // limit still says OSV.dev was queried because the request was made.
         EXPECT_EQ(r.security.status, "invalid_response");
         EXPECT_EQ(check_of(r, "security").level, "info");
         EXPECT_EQ(check_of(r, "security").detail, "La vérification OSV.dev n'a pas produit de résultat exploitable.");
         EXPECT_EQ(r.limits.back(),
                   "La vérification de dépendances a interrogé OSV.dev avec les noms et versions des paquets installés.");
       }},
      {"a failing audit",
       [](FakeAgentCli& f) { f.on("hermes", kAudit, {"{\"findings\": []}", "", 2, ""}); },
       true, [](const AgentRuntimeDoctorResult& r, const auto&) { EXPECT_EQ(r.security.status, "unavailable"); }},
  });
}

// Through the dispatcher, consent with no hermes command still gives not_run rather than the
// consent-required status, and one command counted.
TEST(Doctor, CommandThroughTheDispatcher) {
  FakeAgentCli fake(/*exclusive=*/true);
  testkit::FakeApp app;
  auto r = app.call("inspect_agent_runtime", Json::parse(R"j({"request":{"allow_network_security_check":true}})j"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["status"], "not_detected");
  EXPECT_EQ((*r)["evidence"]["commands_executed"], 1);
  EXPECT_EQ((*r)["security"]["status"], "not_run");

  // Absent consent means false; other members are ignored; a non-boolean is
  // an argument error.
  EXPECT_TRUE(app.call("inspect_agent_runtime", Json::parse(R"j({"request":{"other":1}})j")).ok());
  // A string where a boolean is expected fails the whole call, and the error names both the
  // argument and the command.
  auto bad = app.call("inspect_agent_runtime", Json::parse(R"j({"request":{"allow_network_security_check":"yes"}})j"));
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("invalid args `request` for command `inspect_agent_runtime`"), std::string::npos);
}

}  // namespace
}  // namespace torvane::agent_runtime_doctor
