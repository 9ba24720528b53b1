// The lane's start request: how it is read, its checks in order with their
// sentences, its bounds and clamps, and the three small rules shared by the
// rest of the lane.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "lib/util.hpp"
#include "local_action_lane/local_action_lane.hpp"

namespace torvane::local_action_lane {
namespace {

// The defaults make a native, not-installed entry with no sizes or timeout, so each case only sets
// the member it tests.
Json model_json(std::string model, std::string runtime = "native", bool installed = false) {
  return Json::object({{"model", model}, {"runtime", runtime}, {"installed", installed}});
}

// This is the smallest request that validates. Each refusal case changes one or two members of a
// fresh copy, so no case affects another.
Json base_request() {
  return Json::object({{"schema", "veltrano.local_action_lane_start.v0"},
                       {"client", Json::object({{"id", "codex-cli"}, {"label", "Codex"}})},
                       {"allowed_models", Json::array({model_json("llama3.2:3b")})},
                       {"export_snapshot", Json::object({{"format", "markdown"},
                                                         {"filename", "rapport.md"},
                                                         {"destination", "app_data"},
                                                         {"content", "# Rapport\n"}})}});
}

// A decode failure is returned as is. A case can fail at decoding or at validation, and only the
// message tells which.
Result<ValidatedStartRequest> validate(const Json& request) {
  auto decoded = JsonDecode<StartLocalActionLaneRequest>::decode(request);
  if (!decoded.ok()) return std::move(decoded).take_error();
  return validate_start_request(std::move(decoded).value());
}

struct RefusalCase {
  const char* name;
  std::function<void(Json&)> mutate;
  const char* message;
};

// Order matters: a case that breaks two members expects the message of the earlier check. Clients
// are checked before models, and models before the export.
TEST(StartRequest, RefusesEachCheckWithItsSentenceInOrder) {
  const std::vector<RefusalCase> cases = {
      {"schema with spaces", [](Json& r) { r["schema"] = " veltrano.local_action_lane_start.v0"; },
       "Contrat de demarrage Action Lane invalide."},
      {"schema other version", [](Json& r) { r["schema"] = "veltrano.local_action_lane_start.v1"; },
       "Contrat de demarrage Action Lane invalide."},
      {"client id of 81 bytes", [](Json& r) { r["client"]["id"] = std::string(81, 'a'); },
       "Identifiant client invalide."},
      {"client id empty", [](Json& r) { r["client"]["id"] = "  "; }, "Identifiant client invalide."},
      {"client id with space", [](Json& r) { r["client"]["id"] = "a b"; }, "Identifiant client invalide."},
      {"client id with slash", [](Json& r) { r["client"]["id"] = "a/b"; }, "Identifiant client invalide."},
      {"client id accented", [](Json& r) { r["client"]["id"] = "cl\xc3\xa9"; }, "Identifiant client invalide."},
      {"label blank", [](Json& r) { r["client"]["label"] = " \t "; }, "Libelle client requis."},
      {"97 models after client checks",
       [](Json& r) {
         // The label is set again here, but base_request() already gives a valid one, so only the
         // model count is at fault. The limit is 96, which the bounds test accepts.
         r["client"]["label"] = "x";
         r["allowed_models"] = Json::array();
         for (int i = 0; i < 97; ++i) r["allowed_models"].push_back(model_json("m" + std::to_string(i)));
       },
       "Trop de modeles dans le snapshot Action Lane."},
      {"empty model", [](Json& r) { r["allowed_models"][0]["model"] = " "; }, "Modèle Ollama requis."},
      {"model too long", [](Json& r) { r["allowed_models"][0]["model"] = std::string(181, 'a'); },
       "Nom de modèle trop long."},
      {"model invalid", [](Json& r) { r["allowed_models"][0]["model"] = "a b"; }, "Nom de modèle Ollama invalide."},
      {"runtime empty", [](Json& r) { r["allowed_models"][0]["runtime"] = ""; }, "Runtime local non autorise."},
      {"runtime unknown", [](Json& r) { r["allowed_models"][0]["runtime"] = "docker"; },
       "Runtime local non autorise."},
      {"download 2048.5", [](Json& r) { r["allowed_models"][0]["estimated_download_gb"] = 2048.5; },
       "Taille estimee invalide."},
      {"download -1", [](Json& r) { r["allowed_models"][0]["estimated_download_gb"] = -1; },
       "Taille estimee invalide."},
      {"upper 2049", [](Json& r) { r["allowed_models"][0]["estimated_upper_gb"] = 2049; }, "Taille haute invalide."},
      {"free 4096.01", [](Json& r) { r["allowed_models"][0]["required_free_gb"] = 4096.01; },
       "Espace requis invalide."},
      {"duplicate by case and linux",
       [](Json& r) { r["allowed_models"].push_back(model_json("LLAMA3.2:3B", "linux")); },
       "Modele duplique dans le snapshot Action Lane."},
      {"model error before export error",
       [](Json& r) {
         r["allowed_models"][0]["model"] = "";
         r["export_snapshot"]["format"] = "pdf";
       },
       "Modèle Ollama requis."},
      {"format capital", [](Json& r) { r["export_snapshot"]["format"] = "Markdown"; },
       "Seul l'export Markdown est autorise en v0."},
      {"name .MD", [](Json& r) { r["export_snapshot"]["filename"] = "rapport.MD"; }, "Nom de fichier export invalide."},
      {"name with space", [](Json& r) { r["export_snapshot"]["filename"] = "mon rapport.md"; },
       "Nom de fichier export invalide."},
      {"name with ..", [](Json& r) { r["export_snapshot"]["filename"] = "a..b.md"; },
       "Nom de fichier export invalide."},
      {"name with slash", [](Json& r) { r["export_snapshot"]["filename"] = "a/b.md"; },
       "Nom de fichier export invalide."},
      {"name of 121 bytes", [](Json& r) { r["export_snapshot"]["filename"] = std::string(118, 'a') + ".md"; },
       "Nom de fichier export invalide."},
      {"destination capital", [](Json& r) { r["export_snapshot"]["destination"] = "Downloads"; },
       "Destination export non autorisee."},
      {"destination path", [](Json& r) { r["export_snapshot"]["destination"] = "/tmp"; },
       "Destination export non autorisee."},
      {"content empty", [](Json& r) { r["export_snapshot"]["content"] = ""; },
       "Contenu export absent ou trop volumineux."},
      {"content one byte over", [](Json& r) { r["export_snapshot"]["content"] = std::string(2097153, 'x'); },
       "Contenu export absent ou trop volumineux."},
  };
  // SCOPED_TRACE names the case in any failure, and ASSERT_FALSE stops at the first case that
  // wrongly passes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json request = base_request();
    c.mutate(request);
    auto r = validate(request);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.message);
  }
}

TEST(StartRequest, AcceptsTheBoundsAndKeepsWhatItFroze) {
  Json request = base_request();
  // The id is trimmed, and the label keeps its leading spaces only until trimming. Its 150
  // two-byte characters (300 bytes) are cut to the first 200 bytes, which is 100 characters.
  request["client"]["id"] = "  codex-cli ";
  std::string label;
  for (int i = 0; i < 150; ++i) label += "\xc3\xa9";  // 150 characters, 300 bytes
  request["client"]["label"] = "  " + label;
  request["allowed_models"] = Json::array();
  for (int i = 0; i < 95; ++i) request["allowed_models"].push_back(model_json("m" + std::to_string(i)));
  // The map key is the lowercased name plus "::" plus the normalized runtime, "qwen3:8b::wsl". The
  // stored entry keeps the name as given ("Qwen3:8B").
  Json bound = model_json("Qwen3:8B", " OLLAMA-WSL ");
  bound["estimated_download_gb"] = 2048;
  // Negative zero passes the non-negative size check.
  bound["estimated_upper_gb"] = -0.0;
  bound["required_free_gb"] = 4096;
  request["allowed_models"].push_back(bound);
  request["export_snapshot"] = Json::object({{"format", " markdown "},
                                             {"filename", " .md "},
                                             {"destination", " app_data "},
                                             {"content", "  text" + std::string(2097152 - 6, 'x')}});
  auto r = validate(request);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->client_id, "codex-cli");
  EXPECT_EQ(r->client_label, label.substr(0, 200));
  EXPECT_EQ(r->frozen_models.size(), 96u);
  ASSERT_EQ(r->frozen_models.count("qwen3:8b::wsl"), 1u);
  const FrozenModel& m = r->frozen_models.at("qwen3:8b::wsl");
  EXPECT_EQ(m.model, "Qwen3:8B");
  EXPECT_EQ(m.runtime, "wsl");
  EXPECT_EQ(m.estimated_download_gb, 2048.0);
  ASSERT_TRUE(r->frozen_export);
  EXPECT_EQ(r->frozen_export->filename, ".md");
  EXPECT_EQ(r->frozen_export->destination, "app_data");
  EXPECT_EQ(r->frozen_export->content.size(), 2097152u);
  EXPECT_EQ(r->frozen_export->content_sha256, sha256_hex(r->frozen_export->content));
}

TEST(StartRequest, ClampsBenchmarkTimeoutAndTimeToLive) {
  // The benchmark timeout is clamped to 5..180 seconds, with 45 when absent. For example, 0
  // becomes 5 and 500 becomes 180.
  const std::vector<std::pair<std::optional<uint64_t>, uint64_t>> timeouts = {
      {0, 5}, {5, 5}, {6, 6}, {179, 179}, {180, 180}, {500, 180}, {std::nullopt, 45}};
  for (const auto& [given, want] : timeouts) {
    Json request = base_request();
    if (given) request["allowed_models"][0]["benchmark_timeout_seconds"] = *given;
    auto r = validate(request);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->frozen_models.begin()->second.benchmark_timeout_seconds, want) << given.value_or(999);
  }
  // The time to live is clamped to 60..1800 seconds, with 900 when null. For example, 0 becomes 60
  // and 99999 becomes 1800.
  const std::vector<std::pair<Json, uint64_t>> ttls = {{0, 60},       {60, 60},     {61, 61},        {1799, 1799},
                                                      {1800, 1800}, {99999, 1800}, {nullptr, 900}};
  for (const auto& [given, want] : ttls) {
    Json request = base_request();
    request["ttl_seconds"] = given;
    auto r = validate(request);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->ttl_seconds, want) << given.dump();
  }
}

TEST(StartRequest, SameModelOnTwoRuntimesAndNoExport) {
  Json request = base_request();
  // The same name on native and on wsl gives two distinct keys, so it is not a duplicate.
  request["allowed_models"].push_back(model_json("llama3.2:3b", "wsl"));
  // A null export snapshot is allowed and leaves frozen_export empty.
  request["export_snapshot"] = nullptr;
  // Unknown members are ignored, both at the top level and inside a model entry.
  request["ignored"] = 1;
  request["allowed_models"][0]["ignored"] = true;
  auto r = validate(request);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->frozen_models.size(), 2u);
  EXPECT_FALSE(r->frozen_export);
}

TEST(StartRequest, ReaderRefusesWrongTypesAndMissingMembersAndReadsArrays) {
  Json missing = base_request();
  missing.erase("client");
  EXPECT_FALSE(JsonDecode<StartLocalActionLaneRequest>::decode(missing).ok());
  Json wrong = base_request();
  // The decoder does not coerce types: the string "true" for a boolean member is refused.
  wrong["allowed_models"][0]["installed"] = "true";
  EXPECT_FALSE(JsonDecode<StartLocalActionLaneRequest>::decode(wrong).ok());
  // The array form is read by position: schema, client as [id, label], then allowed_models. The
  // missing export snapshot is accepted here too.
  Json as_array = Json::array({"veltrano.local_action_lane_start.v0", Json::array({"id", "Label"}), Json::array()});
  auto decoded = JsonDecode<StartLocalActionLaneRequest>::decode(as_array);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->client.label, "Label");
}

TEST(SharedRules, SafeIdentifierRuntimeAndArgumentNames) {
  // The identifier is trimmed and may hold letters, digits, '-', '_' and '.', up to 80 bytes. The
  // refusal message is the given label followed by " invalide.".
  EXPECT_EQ(safe_identifier("  larq-ab_c.1 ", "Identifiant de demande").value(), "larq-ab_c.1");
  EXPECT_EQ(safe_identifier(std::string(81, 'a'), "Identifiant de demande").error(),
            "Identifiant de demande invalide.");
  EXPECT_EQ(safe_identifier(std::string(80, 'a'), "X").value().size(), 80u);

  // Runtime names are trimmed and compared without case. native, linux, windows and ollama map to
  // native; wsl and ollama-wsl map to wsl.
  const std::vector<std::pair<std::string, std::string>> runtimes = {
      {"native", "native"}, {" Linux ", "native"}, {"WINDOWS", "native"}, {"ollama", "native"},
      {"wsl", "wsl"},       {" OLLAMA-WSL", "wsl"}};
  for (const auto& [in, out] : runtimes) EXPECT_EQ(normalized_runtime(in).value(), out) << in;
  for (const char* bad : {"", "docker", "ollama wsl"})
    EXPECT_EQ(normalized_runtime(bad).error(), "Runtime local non autorise.") << bad;

  // Every argument key must appear in the allowed list. A key that is listed passes even with a
  // null value.
  EXPECT_TRUE(reject_unknown_arguments(Json::object(), {}).ok());
  EXPECT_FALSE(reject_unknown_arguments(Json::object({{"a", 1}}), {}).ok());
  EXPECT_TRUE(reject_unknown_arguments(Json::object({{"model", 1}, {"runtime", nullptr}}), {"model", "runtime"}).ok());
  EXPECT_EQ(reject_unknown_arguments(Json::object({{"model", 1}, {"path", "/"}}), {"model"}).error(),
            "Argument non autorise dans le plan Action Lane.");
}

TEST(StartPrompt, EightPlainLinesWithRoundedMinutesAndPlural) {
  Json request = base_request();
  // The label goes into the prompt unchanged, markup characters included.
  request["client"]["label"] = "<b>Codex</b> & co";
  // 61 seconds is shown as 2 minutes, so the duration is rounded up to whole minutes.
  request["ttl_seconds"] = 61;
  auto one = validate(request);
  ASSERT_TRUE(one.ok());
  const ConfirmationPrompt p = native_start_confirmation_prompt(*one);
  EXPECT_EQ(p.message,
            "Autoriser <b>Codex</b> & co a preparer des demandes locales pendant 2 minutes ?\n"
            "\n"
            "Perimetre fige : 1 modele et un rapport fige.\n"
            "5 outils MCP peuvent uniquement preparer, lire ou annuler une demande.\n"
            "3 outils de controle separes peuvent consommer un GO conversationnel lie au SHA-256 exact et lancer une "
            "seule action.\n"
            "Le GO est une declaration du client MCP, pas une attestation human-only. Le parcours natif reste "
            "disponible en repli.\n"
            "\n"
            "Aucun port ne sera ouvert avant votre confirmation dans cette boite de dialogue systeme.");
  EXPECT_EQ(p.cancel_label, "Annuler");

  request["ttl_seconds"] = nullptr;
  request["export_snapshot"] = nullptr;
  request["allowed_models"] = Json::array();
  auto none = validate(request);
  ASSERT_TRUE(none.ok());
  // With the default 900 seconds and no export, the prompt says 15 minutes, uses the plural for 0
  // models and says "aucun rapport".
  const std::string m = native_start_confirmation_prompt(*none).message;
  EXPECT_NE(m.find("pendant 15 minutes ?"), std::string::npos);
  EXPECT_NE(m.find("Perimetre fige : 0 modeles et aucun rapport."), std::string::npos);
}

}  // namespace
}  // namespace torvane::local_action_lane
