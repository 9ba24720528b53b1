// Relayed hand-off documents: the nineteen checks in their order with their
// sentences, the strict time stamps, the safe-text rule, the local binding,
// the target comparison and the announced schema.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>

#include "lib/process.hpp"
#include "lib/util.hpp"
#include "public_handoff/public_handoff.hpp"

namespace torvane::public_handoff {
namespace {

// Every fixture and validation uses this fixed clock instead of the real time.
constexpr uint64_t kNow = 1785146400000;  // 2026-07-27T10:00:00.000Z

// Writes milliseconds since the epoch in the exact UTC form the parser accepts: date, 'T', time,
// three-digit milliseconds and a capital 'Z'. gmtime_r fills a local tm instead of a shared static
// one.
std::string iso(uint64_t ms) {
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

// Maps a workflow to the preparation tool the validator expects; every other workflow, known or
// not, maps to the report export tool.
const char* tool_of(const std::string& workflow) {
  if (workflow == "install_model") return "veltrano_prepare_model_install";
  if (workflow == "run_benchmark") return "veltrano_prepare_benchmark";
  return "veltrano_prepare_report_export";
}

// Give the document its digest and identifier, as the public side does.
void seal(Json& doc) {
  // The digest covers every member except the two that will hold it, so sealing twice gives the
  // same result and the validator can recompute it the same way.
  Json copy = doc;
  copy.erase("handoff_id");
  copy.erase("plan_sha256");
  const std::string digest = canonical_sha256(copy);
  doc["plan_sha256"] = digest;
  // The eight-character prefix plus 24 hex digits makes the 32-character identifier that the input
  // schema announces.
  doc["handoff_id"] = "handoff-" + digest.substr(0, 24);
}

// A hand-off for `workflow` created a minute before `now`, sealed.
Json handoff_for(const std::string& workflow, uint64_t now = kNow) {
  // contract is dereferenced without a check, so workflow must be one that has a contract.
  auto contract = workflow_contract(workflow);
  Json doc = Json::object();
  doc["schema_version"] = "veltrano.local_handoff.v1";
  doc["contract_version"] = "2026-08-15.candidate.2";
  doc["control_plane_contract"] = "veltrano.control-plane.v1";
  // handoff_id and plan_sha256 start empty so that both members exist in this insertion order;
  // seal fills them in.
  doc["handoff_id"] = "";
  doc["source"] = "public_site_mcp";
  doc["destination"] = "local_torvane";
  doc["workflow"] = workflow;
  doc["objective"] = "Installer le modèle recommandé pour la carte graphique";
  doc["target"] = "qwen3:8b";
  // Creation is one minute before now, and expiry is exactly ttl_seconds later (900 s = 900000
  // ms); the validator requires that exact sum.
  doc["created_at"] = iso(now - 60000);
  doc["expires_at"] = iso(now - 60000 + 900000);
  doc["ttl_seconds"] = 900;
  Json mapping = Json::object();
  mapping["observation_tool"] = std::string(contract->observation_tool);
  // A tool the contract lacks becomes JSON null, which the mapping check expects for that
  // workflow.
  mapping["preparation_tool"] = contract->preparation_tool ? Json(std::string(*contract->preparation_tool)) : Json();
  mapping["control_tool"] = contract->control_tool ? Json(std::string(*contract->control_tool)) : Json();
  mapping["authorization_channel"] = std::string(contract->authorization_channel);
  doc["local_mapping"] = mapping;
  Json evidence = Json::array();
  // The evidence keeps the contract's order, because a reordered list is refused.
  for (auto e : contract->required_evidence) evidence.push_back(std::string(e));
  doc["required_evidence"] = evidence;
  // Each flag holds the only value the validator accepts; changing authorized, token_included or
  // exact_plan_go_required is refused in OneMutationOneSentence.
  doc["execution"] = Json::object({{"authorized", false},
                                   {"commands_included", false},
                                   {"endpoint_included", false},
                                   {"token_included", false},
                                   {"human_only_attested", false},
                                   {"local_revalidation_required", true},
                                   {"exact_plan_go_required", true}});
  doc["canonicalization"] = "sorted-json-utf8-v1";
  doc["plan_sha256"] = "";
  doc["limits"] = Json::array({"Aucune execution sans GO exact", "Revalidation locale obligatoire"});
  // Sealing comes last, once every member is in place, so the digest matches the finished
  // document.
  seal(doc);
  return doc;
}

Result<std::optional<ValidatedPublicHandoff>> validate(const Json& doc, const std::string& workflow,
                                                       uint64_t now = kNow) {
  return validate_for_action(&doc, workflow, tool_of(workflow), now);
}

TEST(PublicHandoff, AFreshHandOffForEachPreparationToolIsAccepted) {
  for (const char* workflow : {"install_model", "run_benchmark", "export_report"}) {
    SCOPED_TRACE(workflow);
    Json doc = handoff_for(workflow);
    auto r = validate(doc, workflow);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(r->has_value());
    const auto& b = (*r)->binding;
    EXPECT_EQ(b.public_plan_sha256, doc["plan_sha256"]);
    EXPECT_EQ(b.handoff_id, doc["handoff_id"]);
    EXPECT_EQ(b.workflow, workflow);
    // The binding keeps SHA-256 digests of the objective and the target, not their texts.
    EXPECT_EQ(b.objective_sha256, sha256_hex(doc["objective"].get<std::string>()));
    EXPECT_EQ(b.target_sha256, sha256_hex("qwen3:8b"));
    EXPECT_EQ(b.expires_at, doc["expires_at"]);
    EXPECT_EQ((*r)->target, "qwen3:8b");
  }
}

TEST(PublicHandoff, AnAbsentArgumentYieldsNothing) {
  // A missing hand-off is not an error: the result is ok and empty, so callers can proceed without
  // one.
  auto r = validate_for_action(nullptr, "install_model", "veltrano_prepare_model_install", kNow);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->has_value());
}

TEST(PublicHandoff, TheBindingKeepsDigestsNeverTheTexts) {
  Json doc = handoff_for("install_model");
  auto r = validate(doc, "install_model");
  ASSERT_TRUE(r.ok() && r->has_value());
  Json binding = to_json((*r)->binding);
  std::vector<std::string> keys;
  // Keys are iterated in stored order, so the comparison checks the key order to_json produces.
  for (auto it = binding.begin(); it != binding.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "source_schema", "public_contract_version", "handoff_id",
                                            "public_plan_sha256", "workflow", "objective_sha256", "target_sha256",
                                            "expires_at", "source_identity_attested", "public_execution_authorized",
                                            "local_revalidation_completed", "local_plan_rebuilt"}));
  EXPECT_EQ(binding["schema"], "veltrano.local_handoff_binding.v1");
  EXPECT_EQ(binding["source_schema"], "veltrano.local_handoff.v1");
  EXPECT_EQ(binding["public_contract_version"], "2026-08-15.candidate.2");
  EXPECT_EQ(binding["source_identity_attested"], false);
  EXPECT_EQ(binding["public_execution_authorized"], false);
  EXPECT_EQ(binding["local_revalidation_completed"], true);
  EXPECT_EQ(binding["local_plan_rebuilt"], true);
  const std::string text = write_json(binding);
  // No text from the objective, target, limits or created_at may appear in the written binding.
  for (const char* secret : {"Installer le mod", "qwen3:8b", "Aucune execution", "created"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST(PublicHandoff, OneMutationOneSentence) {
  using Mutation = std::function<void(Json&)>;
  // Writing through a JSON pointer creates members that do not exist yet, which is how "/extra"
  // adds a 19th member.
  auto set = [](const char* pointer, Json value) {
    return Mutation([pointer, value](Json& d) { d[Json::json_pointer(pointer)] = value; });
  };
  struct Case {
    const char* label;
    const char* workflow;  // the called tool's workflow
    Mutation mutate;
    const char* sentence;
  };
  // Each case starts from a freshly sealed document, changes one thing and expects the exact
  // sentence. Where a change could trip several checks, the listed sentence shows which check runs
  // first. The document is not resealed, so only cases that get past the earlier checks fail on
  // the digest.
  const std::vector<Case> cases = {
      {"null", "install_model", [](Json& d) { d = nullptr; }, "Le relais public doit etre un objet JSON."},
      {"an array", "install_model", [](Json& d) { d = Json::array(); }, "Le relais public doit etre un objet JSON."},
      {"a 19th member", "install_model", set("/extra", 1), "Champs du relais public inconnus ou manquants."},
      {"17 members", "install_model", [](Json& d) { d.erase("limits"); },
       "Champs du relais public inconnus ou manquants."},
      {"a misspelt member", "install_model",
       [](Json& d) {
         // Renaming keeps 18 members, so the refusal comes from the unknown name, not from the
         // count.
         d["objectif"] = d["objective"];
         d.erase("objective");
       },
       "Champs du relais public inconnus ou manquants."},
      {"schema version", "install_model", set("/schema_version", "veltrano.local_handoff.v2"),
       "Champ schema_version du relais public invalide."},
      {"contract version as a number", "install_model", set("/contract_version", 2),
       "Champ contract_version du relais public invalide."},
      {"control plane contract", "install_model", set("/control_plane_contract", "v0"),
       "Champ control_plane_contract du relais public invalide."},
      {"source", "install_model", set("/source", "private_site"), "Champ source du relais public invalide."},
      {"destination", "install_model", set("/destination", nullptr), "Champ destination du relais public invalide."},
      {"install hand-off relayed to the benchmark tool", "run_benchmark",
       [](Json& d) { d = handoff_for("install_model"); }, "Champ workflow du relais public invalide."},
      {"canonicalization", "install_model", set("/canonicalization", "recursive-key-sort-json-v1"),
       "Champ canonicalization du relais public invalide."},
      {"mapping not an object", "install_model", set("/local_mapping", "x"), "Mapping local du relais invalide."},
      {"mapping with a fifth member", "install_model", set("/local_mapping/extra", 1),
       "Champs du mapping local inconnus ou manquants."},
      {"mapping observation tool", "install_model", set("/local_mapping/observation_tool", "veltrano_get_machine_profile"),
       "Champ observation_tool du relais public invalide."},
      {"mapping preparation tool null", "install_model", set("/local_mapping/preparation_tool", nullptr),
       "Champ preparation_tool du relais public invalide."},
      {"mapping channel", "install_model", set("/local_mapping/authorization_channel", "read_only"),
       "Champ authorization_channel du relais public invalide."},
      {"execution not an object", "install_model", set("/execution", Json::array()),
       "Frontiere d'execution du relais invalide."},
      {"execution with six members", "install_model", [](Json& d) { d["execution"].erase("authorized"); },
       "Champs du frontiere d'execution inconnus ou manquants."},
      {"authorized", "install_model", set("/execution/authorized", true), "Champ authorized du relais public invalide."},
      {"token included as a string", "install_model", set("/execution/token_included", "false"),
       "Champ token_included du relais public invalide."},
      {"exact GO not required", "install_model", set("/execution/exact_plan_go_required", false),
       "Champ exact_plan_go_required du relais public invalide."},
      {"evidence not a list", "install_model", set("/required_evidence", "runtime_preflight"),
       "Liste preuves requises invalide."},
      {"evidence reordered", "install_model",
       set("/required_evidence", Json::array({"runtime_preflight", "catalog_model_match", "storage_preflight"})),
       "Liste preuves requises differente du contrat local."},
      {"limits not a list", "install_model", set("/limits", "x"), "Limites du relais public invalides."},
      {"no limits", "install_model", set("/limits", Json::array()), "Nombre de limites du relais public invalide."},
      {"nine limits", "install_model", set("/limits", Json(std::vector<std::string>(9, "Limite sure"))),
       "Nombre de limites du relais public invalide."},
      {"a limit that is a number", "install_model", set("/limits/1", 5), "Limite du relais public non textuelle."},
      {"a limit of two characters", "install_model", set("/limits/0", "ab"), "Texte limite du relais public invalide."},
      {"objective not a string", "install_model", set("/objective", 3), "Champ objective du relais public manquant."},
      {"objective with a trailing space", "install_model", set("/objective", "Installer "),
       "Texte objective du relais public invalide."},
      {"objective with a tab", "install_model", set("/objective", "Installer\tle modele"),
       "Texte objective du relais public invalide."},
      {"objective carrying a token", "install_model", set("/objective", "Utiliser le token : abc"),
       "Texte objective prive ou sensible refuse."},
      {"target of 501 characters", "install_model", set("/target", std::string(501, 'x')),
       "Texte target du relais public invalide."},
      {"target with a home folder", "install_model", set("/target", "/HOME/alice/model"),
       "Texte target prive ou sensible refuse."},
      {"ttl 299", "install_model", set("/ttl_seconds", 299), "Duree du relais public hors limites."},
      {"ttl 3601", "install_model", set("/ttl_seconds", 3601), "Duree du relais public hors limites."},
      {"ttl 900.0", "install_model", set("/ttl_seconds", 900.0), "Duree du relais public invalide."},
      {"ttl negative", "install_model", set("/ttl_seconds", -900), "Duree du relais public invalide."},
      {"ttl as text", "install_model", set("/ttl_seconds", "900"), "Duree du relais public invalide."},
      {"created_at not a string", "install_model", set("/created_at", 0), "Champ created_at du relais public manquant."},
      {"expires_at not a string", "install_model", set("/expires_at", nullptr),
       "Champ expires_at du relais public manquant."},
      {"created_at without milliseconds", "install_model", set("/created_at", "2026-07-27T09:59:00Z"),
       "Horodatage du relais public invalide."},
      {"created_at with an offset", "install_model", set("/created_at", "2026-07-27T09:59:00.000+00:00"),
       "Horodatage du relais public invalide."},
      {"created_at at hour 24", "install_model", set("/created_at", "2026-07-27T24:00:00.000Z"),
       "Horodatage du relais public hors limites."},
      {"expires_at at second 60", "install_model", set("/expires_at", "2026-07-27T10:14:60.000Z"),
       "Horodatage du relais public hors limites."},
      {"29 February 2026", "install_model", set("/created_at", "2026-02-29T10:00:00.000Z"),
       "Date du relais public invalide."},
      {"expiry a millisecond off", "install_model", set("/expires_at", iso(kNow - 60000 + 900000 + 1)),
       "Chronologie du relais public incoherente."},
      {"from the future", "install_model",
       [](Json& d) {
         // 300001 ms ahead is one millisecond past the largest accepted lead; 300000 is accepted
         // in BoundariesThatAreAccepted.
         d["created_at"] = iso(kNow + 300001);
         d["expires_at"] = iso(kNow + 300001 + 900000);
       },
       "Relais public date dans le futur."},
      {"expired at the very millisecond", "install_model",
       [](Json& d) {
         // An expires_at equal to now already counts as expired, so a hand-off is valid only
         // strictly before expires_at.
         d["created_at"] = iso(kNow - 900000);
         d["expires_at"] = iso(kNow);
       },
       "Relais public expire."},
      {"digest not a string", "install_model", set("/plan_sha256", 7), "Champ plan_sha256 du relais public manquant."},
      {"digest of 63 digits", "install_model", set("/plan_sha256", std::string(63, 'a')),
       "SHA du relais public invalide."},
      {"objective changed after sealing", "install_model", set("/objective", "Installer un autre modele"),
       "Empreinte canonique du relais public incoherente."},
      {"identifier not a string", "install_model", set("/handoff_id", 1), "Champ handoff_id du relais public manquant."},
      {"identifier of another digest", "install_model", set("/handoff_id", "handoff-000000000000000000000000"),
       "Identifiant du relais public incoherent."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The install-to-benchmark case replaces the whole document with a properly sealed one, so its
    // refusal comes from the workflow member alone.
    Json doc = handoff_for(c.workflow);
    c.mutate(doc);
    auto r = validate(doc, c.workflow);
    ASSERT_FALSE(r.ok()) << "accepted";
    EXPECT_EQ(r.error(), c.sentence);
  }

  // The right digest written in upper case is still refused.
  Json doc = handoff_for("install_model");
  // Hex digits must be lower case, so the same digest in upper case fails the format check.
  std::string upper = doc["plan_sha256"];
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  doc["plan_sha256"] = upper;
  auto r = validate(doc, "install_model");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "SHA du relais public invalide.");
}

TEST(PublicHandoff, WorkflowsWithoutThisPreparationToolAreRefused) {
  struct Case {
    const char* workflow;
    const char* tool;
    const char* sentence;
  } cases[] = {
      {"scan_machine", "veltrano_prepare_model_install", "Le workflow public ne correspond pas a cet outil local."},
      {"verify_runtime", "veltrano_prepare_benchmark", "Le workflow public ne correspond pas a cet outil local."},
      {"install_model", "veltrano_prepare_benchmark", "Le workflow public ne correspond pas a cet outil local."},
      {"delete_everything", "veltrano_prepare_model_install", "Workflow public Torvane inconnu."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.workflow);
    // An unknown workflow has no contract for handoff_for, so an install document is built and its
    // workflow is overwritten after sealing. The expected sentences show that the workflow check
    // refuses it before the digest is compared.
    Json doc = handoff_for(workflow_contract(c.workflow) ? c.workflow : "install_model");
    doc["workflow"] = c.workflow;
    // A known workflow without this tool and an unknown workflow get different sentences.
    auto r = validate_for_action(&doc, c.workflow, c.tool, kNow);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.sentence);
  }
}

TEST(PublicHandoff, BoundariesThatAreAccepted) {
  using Mutation = std::function<void(Json&)>;
  struct Case {
    const char* label;
    Mutation mutate;
  } cases[] = {
      {"created exactly five minutes ahead",
       [](Json& d) {
         // Exactly 300000 ms ahead is the largest accepted lead.
         d["created_at"] = iso(kNow + 300000);
         d["expires_at"] = iso(kNow + 300000 + 900000);
       }},
      {"ttl 300",
       [](Json& d) {
         d["ttl_seconds"] = 300;
         // expires_at moves with ttl_seconds because it must equal created_at plus the ttl
         // exactly.
         d["expires_at"] = iso(kNow - 60000 + 300000);
       }},
      {"ttl 3600",
       [](Json& d) {
         d["ttl_seconds"] = 3600;
         d["expires_at"] = iso(kNow - 60000 + 3600000);
       }},
      {"a marker followed by ordinary words", [](Json& d) { d["objective"] = "Verifier le token de session plus tard"; }},
      {"eight limits", [](Json& d) { d["limits"] = Json(std::vector<std::string>(8, "Limite sure")); }},
      {"a one-character target", [](Json& d) { d["target"] = "x"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Json doc = handoff_for("install_model");
    c.mutate(doc);
    // Resealing after the change means only the boundary under test can make the document fail. A
    // marker word with no ':' or '=' after it, eight limits and a one-character target are all
    // accepted.
    seal(doc);
    auto r = validate(doc, "install_model");
    EXPECT_TRUE(r.ok()) << r.error();
  }
}

TEST(PublicHandoff, MemberOrderDoesNotChangeTheDigest) {
  Json doc = handoff_for("export_report");
  Json reordered = Json::object();
  // Members are reinserted in reverse order at the top level and inside local_mapping. The written
  // order changes, but the digest, computed over sorted keys, stays the same.
  for (auto it = doc.rbegin(); it != doc.rend(); ++it) reordered[it.key()] = it.value();
  Json mapping = Json::object();
  for (auto it = doc["local_mapping"].rbegin(); it != doc["local_mapping"].rend(); ++it) mapping[it.key()] = it.value();
  reordered["local_mapping"] = mapping;
  auto r = validate(reordered, "export_report");
  EXPECT_TRUE(r.ok()) << r.error();
}

TEST(SafeText, RefusesUntrimmedControlAndSensitiveTexts) {
  // Lengths count characters, not bytes: "ééé" is three characters in six bytes and fits a maximum
  // of 3. Leading or trailing whitespace, including a no-break space, is refused, as are control
  // characters, including DEL and U+0085.
  struct Case {
    std::string text;
    size_t min, max;
    const char* sentence;  // nullptr: accepted
  } cases[] = {
      {"Rapport", 3, 10, nullptr},
      {"ééé", 3, 3, nullptr},  // characters, not bytes
      {"éé", 3, 10, "Texte t du relais public invalide."},
      {"abcdefghijk", 3, 10, "Texte t du relais public invalide."},
      {" lead", 3, 10, "Texte t du relais public invalide."},
      {"trail\u00a0", 3, 10, "Texte t du relais public invalide."},
      {"a\nb", 1, 10, "Texte t du relais public invalide."},
      {"a\u0085b", 1, 10, "Texte t du relais public invalide."},
      {"a\x7f" "b", 1, 10, "Texte t du relais public invalide."},
      {"-----BEGIN KEY", 1, 50, "Texte t prive ou sensible refuse."},
      {"C:\\Users\\bob", 1, 50, "Texte t prive ou sensible refuse."},
      {"/users/bob", 1, 50, "Texte t prive ou sensible refuse."},
      {"API_KEY=abc", 1, 50, "Texte t prive ou sensible refuse."},
      {"password  :x", 1, 50, "Texte t prive ou sensible refuse."},
      {"Secret       =", 1, 50, "Texte t prive ou sensible refuse."},
      {"Secret        =", 1, 50, nullptr},  // the sign is nine characters away
      {"bearer abc def ghi", 1, 50, nullptr},
      {"token éééééé:x", 1, 50, "Texte t prive ou sensible refuse."},  // eight characters, more bytes
      {"tokentoken: x", 1, 50, "Texte t prive ou sensible refuse."},
  };
  // A marker such as "secret", "token" or "password" is refused when a ':' or '=' follows within
  // eight characters, counted as characters. "Secret" with seven spaces before '=' is refused, but
  // with eight spaces it is accepted. In "token éééééé:x" the ':' is the eighth character. A
  // marker inside a repeated word still matches.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The last argument is the field name placed in the refusal sentence, shown here as "t".
    auto r = validate_safe_text(c.text, c.min, c.max, "t");
    if (c.sentence) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.sentence);
    } else {
      EXPECT_TRUE(r.ok()) << r.error();
    }
  }
}

TEST(IsoTime, OnlyTheStrictUtcFormWithMilliseconds) {
  // Only the form YYYY-MM-DDTHH:MM:SS.mmmZ is accepted. A lower-case 'z', a space separator, two
  // or four fraction digits, a stray letter or a leading sign all fail the format.
  struct Case {
    const char* text;
    std::optional<uint64_t> ms;
    const char* sentence;
  } cases[] = {
      {"1970-01-01T00:00:00.000Z", 0, nullptr},
      {"2026-07-27T10:00:00.000Z", 1785146400000, nullptr},
      {"2028-02-29T23:59:59.999Z", 1835481599999, nullptr},
      {"2000-02-29T00:00:00.000Z", 951782400000, nullptr},
      {"2026-02-29T10:00:00.000Z", std::nullopt, "Date du relais public invalide."},
      {"1900-02-29T00:00:00.000Z", std::nullopt, "Horodatage du relais public hors limites."},
      {"2100-02-29T00:00:00.000Z", std::nullopt, "Date du relais public invalide."},
      {"2026-04-31T00:00:00.000Z", std::nullopt, "Date du relais public invalide."},
      {"2026-00-10T00:00:00.000Z", std::nullopt, "Horodatage du relais public hors limites."},
      {"2026-13-10T00:00:00.000Z", std::nullopt, "Horodatage du relais public hors limites."},
      {"2026-07-00T00:00:00.000Z", std::nullopt, "Date du relais public invalide."},
      {"1969-12-31T23:59:59.999Z", std::nullopt, "Horodatage du relais public hors limites."},
      {"2026-07-27T10:00:00.000z", std::nullopt, "Horodatage du relais public invalide."},
      {"2026-07-27 10:00:00.000Z", std::nullopt, "Horodatage du relais public invalide."},
      {"2026-07-27T10:00:00.00Z", std::nullopt, "Horodatage du relais public invalide."},
      {"2026-07-27T10:00:00.0000Z", std::nullopt, "Horodatage du relais public invalide."},
      {"2026-07-2XT10:00:00.000Z", std::nullopt, "Horodatage du relais public invalide."},
      {"+026-07-27T10:00:00.000Z", std::nullopt, "Horodatage du relais public invalide."},
      {"2026-07-27T10:60:00.000Z", std::nullopt, "Horodatage du relais public hors limites."},
  };
  // Range checks come before the calendar check. 1900-02-29 is refused as out of range because it
  // is before 1970. 2100-02-29 reaches the leap-year rule and is an invalid date, since century
  // years are leap only when divisible by 400, as 2000 is. Month 0 or 13 and minute 60 are out of
  // range, while day 0 and April 31 are invalid dates.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_iso_utc_ms(c.text);
    if (c.ms) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, *c.ms);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.sentence);
    }
  }
}

TEST(RequireTarget, CaseOfAsciiLettersAloneIsForgiven) {
  struct Case {
    const char* theirs;
    const char* ours;
    bool accepted;
  } cases[] = {
      {"machine locale", "qwen3:8b", true},
      {"MACHINE Locale", "anything", true},
      {"Qwen3:8B", "qwen3:8b", true},
      {"qwen3:8b", "qwen3:8b ", false},
      {"qwen3:7b", "qwen3:8b", false},
      {"modèle", "MODÈLE", false},
      {"modÈle", "modÈle", true},
  };
  // Only ASCII letters compare case-insensitively, so "MODÈLE" does not match "modèle", and a
  // trailing space is not trimmed. A hand-off target of "machine locale", in any ASCII case, is
  // accepted against any local target.
  for (const auto& c : cases) {
    // A default-constructed value with only target set is enough for require_target.
    ValidatedPublicHandoff v;
    v.target = c.theirs;
    auto r = v.require_target(c.ours);
    EXPECT_EQ(r.ok(), c.accepted) << c.theirs << " / " << c.ours;
    if (!r.ok()) {
      EXPECT_EQ(r.error(), "La cible du relais public differe de la cible locale selectionnee.");
    }
  }
}

TEST(InputSchema, AnnouncesEveryMemberLooserThanTheValidator) {
  // The schema is looser than the validator. limits has no minimum item count, although the
  // validator refuses an empty list. handoff_id is described only by its 32-character length,
  // although the validator also compares it with the digest.
  Json schema = input_schema();
  EXPECT_EQ(schema["type"], "object");
  EXPECT_EQ(schema["additionalProperties"], false);
  EXPECT_EQ(schema["description"],
            "Relais public Veltrano non autorisant. Torvane recalcule son SHA, revalide sa semantique et reconstruit un "
            "plan local distinct.");
  EXPECT_EQ(write_json(schema["required"]),
            R"(["schema_version","contract_version","control_plane_contract","handoff_id","source","destination",)"
            R"("workflow","objective","target","created_at","expires_at","ttl_seconds","local_mapping",)"
            R"("required_evidence","execution","canonicalization","plan_sha256","limits"])");
  EXPECT_EQ(schema["properties"].size(), 18u);
  EXPECT_EQ(canonical_json(schema["properties"]["workflow"]),
            R"({"enum":["scan_machine","verify_runtime","install_model","run_benchmark","export_report"],"type":"string"})");
  EXPECT_EQ(canonical_json(schema["properties"]["ttl_seconds"]), R"({"maximum":3600,"minimum":300,"type":"integer"})");
  EXPECT_EQ(canonical_json(schema["properties"]["plan_sha256"]), R"({"pattern":"^[a-f0-9]{64}$","type":"string"})");
  EXPECT_EQ(canonical_json(schema["properties"]["limits"]), R"({"items":{"type":"string"},"maxItems":8,"type":"array"})");
  EXPECT_EQ(canonical_json(schema["properties"]["handoff_id"]), R"({"maxLength":32,"minLength":32,"type":"string"})");
  // Equality with the canonical form shows that the schema is built with its keys already in
  // ascending order.
  EXPECT_EQ(write_json(schema), canonical_json(schema)) << "members in ascending order";
}

// Documents digested by an independent canonical writer (node's own JSON)
// must be accepted here: the public side is not this program.
TEST(PublicHandoff, DocumentsDigestedByAnotherCanonicalWriterAreAccepted) {
  Command node;
  node.program = "node";
  // The script receives the pinned clock, so its fixtures are fresh relative to kNow.
  node.args = {std::string(TORVANE_SOURCE_DIR) + "/tests/mcp/support/handoff-fixtures.mjs", std::to_string(kNow)};
  node.stdin_mode = Command::Stdin::Null;
  // Stdin is closed and the run is capped at 30 seconds.
  auto out = command_output_with_timeout(node, std::chrono::seconds(30), "node");
  // Only a failure to launch node skips the test; a script that starts and then exits with an
  // error fails the test.
  if (!out.ok()) GTEST_SKIP() << "node is not installed here: " << out.error();
  ASSERT_TRUE(out->status.success()) << out->stderr_bytes;
  auto fixtures = parse_json(out->stdout_bytes);
  ASSERT_TRUE(fixtures.ok()) << fixtures.error();
  // At least three fixtures are required, so an empty output cannot pass.
  ASSERT_GE(fixtures->size(), 3u);
  for (const auto& f : *fixtures) {
    SCOPED_TRACE(f["label"].get<std::string>());
    const Json& doc = f["document"];
    // Each fixture names its own workflow and tool, so documents for several preparation tools are
    // checked.
    auto r = validate_for_action(&doc, f["workflow"].get<std::string>(), f["tool"].get<std::string>(), kNow);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->has_value());
  }
}

}  // namespace
}  // namespace torvane::public_handoff
