// The task catalogue: profiles, the derived repair starter, pinned digests,
// identities and the public brief.
#include <gtest/gtest.h>

#include "brightfold/brightfold.hpp"
#include "lib/util.hpp"
#include "stack_fixtures.hpp"

namespace torvane {
namespace {

using namespace brightfold_stack_arena;

// A tiny stand-in for the reference game holding each derivation source once.
ReferenceGame tiny_reference() {
  return ReferenceGame{
      "<main data-status=\"reference\"></main>\n",
      ".signal-board {\n  width: 100%;\n}\n@media (max-width: 720px) {\n  .signal-board {\n    min-width: 280px;\n  }\n}\n",
      "function build(seedU32) {\n  const transform = seedU32 & 7;\n}\n"
      "function snap() {\n  const connectedPairs = COLORS.filter((color) => game.paths.get(color).length > 0).length;\n}\n"
      "function reset() {\n  return newGame(game.seed);\n}\n"};
}

// The profile lookup matches ids exactly. An empty id, a leading space, capitals, or a missing
// segment each give the same unknown-track error, which shows that no trimming, case folding or
// prefix match happens first.
TEST(TaskProfile, IdsCompareByteForByte) {
  auto greenfield = task_profile(std::nullopt);
  ASSERT_TRUE(greenfield.ok()) << greenfield.error();
  EXPECT_EQ(greenfield->task_id, "vorure-dizo-greenfield-v1");
  EXPECT_EQ(greenfield->mode, "greenfield");
  EXPECT_EQ(greenfield->task_document, brightfold::benchmark_document_text());
  // This profile order (index.html, styles.css, game.js) is the order in which
  // starter_bundle_digest checks files, so it decides which file a damage report names.
  ASSERT_EQ(greenfield->starter_files.size(), 3u);
  EXPECT_EQ(greenfield->starter_files[0].path, "index.html");
  EXPECT_EQ(greenfield->starter_files[1].path, "styles.css");
  EXPECT_EQ(greenfield->starter_files[2].path, "game.js");
  EXPECT_EQ(task_profile(std::string("vorure-dizo-greenfield-v1"))->title, "Vorure Dizo - construction v1");
  // Each id is one small edit away from a real id, or empty. All of them must fail with the single
  // unknown-track message.
  for (const char* id : {"", " vorure-dizo-repair-v1", "VORURE-DIZO-REPAIR-V1", "vorure-dizo-v1"}) {
    auto p = task_profile(std::string(id));
    ASSERT_FALSE(p.ok()) << id;
    EXPECT_EQ(p.error(), "Piste Brightfold inconnue.") << id;
  }
}

// Three pins must agree: each file's recorded sha256 with its content, the bundle digest with the
// literal below, and the task document's starter.bundle_sha256 with that same bundle digest.
TEST(TaskProfile, GreenfieldPinsAreTheEmbeddedTextsDigests) {
  auto p = task_profile(std::nullopt).value();
  for (const auto& f : p.starter_files) EXPECT_EQ(sha256_hex(f.content), f.sha256) << f.path;
  auto bundle = starter_bundle_digest(p);
  ASSERT_TRUE(bundle.ok()) << bundle.error();
  // Any edit to an embedded starter text changes its file digest, then the bundle digest, and
  // fails here.
  EXPECT_EQ(bundle.value(), "a8e552da498169707e0999c9117fad1f9746838756838d3b15432682ea6c99af");
  // The benchmark document carries the same bundle digest.
  EXPECT_EQ(parse_json(p.task_document).value()["starter"]["bundle_sha256"], bundle.value());
}

TEST(TaskProfile, RepairStarterIsDerivedAndPinned) {
  auto p = task_profile(std::string(kRepairTaskId));
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->mode, "maintenance");
  // The four tickets are the seed, win, reset and mobile edits checked below. The status swap in
  // index.html is also a derivation step, but it is not a ticket.
  EXPECT_EQ(p->issue_tickets_total, 4u);
  const auto& files = p->starter_files;
  // index.html must now carry the candidate status attribute, and no reference one may be left.
  EXPECT_NE(files[0].content.find("data-status=\"candidate\""), std::string::npos);
  EXPECT_EQ(files[0].content.find("data-status=\"reference\""), std::string::npos);
  // The mobile edit turns the 280px minimum width into 720px at the same four-space indent.
  EXPECT_NE(files[1].content.find("    min-width: 720px;"), std::string::npos);
  EXPECT_EQ(files[1].content.find("min-width: 280px;"), std::string::npos);
  // Each of the three game.js edits replaces a live expression with a constant or a fixed seed.
  EXPECT_NE(files[2].content.find("const transform = 0;"), std::string::npos);
  EXPECT_NE(files[2].content.find("const connectedPairs = 0;"), std::string::npos);
  EXPECT_NE(files[2].content.find("return newGame(DEFAULT_SEED);"), std::string::npos);
  // Every pin is recomputed from the embedded reference game.
  EXPECT_EQ(sha256_hex(files[0].content), kRepairIndexHtmlSha256);
  EXPECT_EQ(sha256_hex(files[1].content), kRepairStylesCssSha256);
  EXPECT_EQ(sha256_hex(files[2].content), kRepairGameJsSha256);
  // This call takes game.js, index.html, styles.css, the path-sorted order of the bundle text, and
  // not the profile order.
  EXPECT_EQ(brightfold::starter_bundle_sha256(files[2].content, files[0].content, files[1].content),
            kRepairBundleSha256);
  // The profile route, which recomputes each file pin, must reach the same bundle value as the
  // direct call above.
  EXPECT_EQ(starter_bundle_digest(*p).value(), kRepairBundleSha256);
}

// The tiny reference derives cleanly. Each case then spoils one source so the step that needs it
// fails, and the error must name that step.
TEST(RepairDerivation, DamagedSourceNamesTheFailingStep) {
  const ReferenceGame good = tiny_reference();
  auto derived = derive_repair_starter(good);
  ASSERT_TRUE(derived.ok()) << derived.error();
  // The whole page is unchanged except the status attribute, so the output is exact.
  EXPECT_EQ(derived->index_html, "<main data-status=\"candidate\"></main>\n");
  EXPECT_NE(derived->styles_css.find("\n    min-width: 720px;\n"), std::string::npos);
  EXPECT_EQ(derived->game_js,
            "function build(seedU32) {\n  const transform = 0;\n}\nfunction snap() {\n  const connectedPairs = 0;\n}\n"
            "function reset() {\n  return newGame(DEFAULT_SEED);\n}\n");

  // The name labels the failure messages. The reference is the spoiled copy, and the label is the
  // step expected in the error.
  struct Case {
    const char* name;
    ReferenceGame reference;
    const char* label;
  };
  // Each case starts from a fresh copy of the good reference and applies one change, so it differs
  // from a derivable source by a single edit.
  auto with = [&](auto change) {
    ReferenceGame r = good;
    change(r);
    return r;
  };
  // A step needs its pattern exactly once: zero copies ("status missing") and two copies ("status
  // twice") both fail with SMR-STATUS.
  const std::vector<Case> cases = {
      {"status missing", with([](ReferenceGame& r) { r.index_html = "<main></main>"; }), "SMR-STATUS"},
      {"status twice", with([](ReferenceGame& r) { r.index_html += "<p data-status=\"reference\"></p>"; }),
       "SMR-STATUS"},
      {"seed twice", with([](ReferenceGame& r) { r.game_js += "const transform = seedU32 & 7;"; }), "SMR-SEED-02"},
      {"win missing", with([](ReferenceGame& r) {
         // The 12 replaced characters are "> 0).length;", and ">=" breaks the exact pattern, so
         // the win step finds no match.
         r.game_js.replace(r.game_js.find("> 0).length;"), 12, ">= 0).length;");
       }),
       "SMR-WIN-03"},
      {"reset twice", with([](ReferenceGame& r) { r.game_js += "return newGame(game.seed);"; }), "SMR-RESET-01"},
      {"mobile indented by two", with([](ReferenceGame& r) {
         // The four leading spaces become two, so "    min-width" no longer matches. The mobile
         // step is sensitive to indentation.
         r.styles_css.replace(r.styles_css.find("    min-width"), 4, "  ");
       }),
       "SMR-MOBILE-04"},
  };
  for (const auto& c : cases) {
    auto r = derive_repair_starter(c.reference);
    ASSERT_FALSE(r.ok()) << c.name;
    // The error text is fixed French prose with the step label and a closing period appended.
    EXPECT_EQ(r.error(), std::string("Derivation du starter de maintenance impossible pour ") + c.label + ".")
        << c.name;
    // The profile built from that copy fails the same way.
    EXPECT_EQ(repair_profile(c.reference).error(), r.error()) << c.name;
  }
  // Non-overlapping count: "aa" holds "a" twice, "aaa" holds "aa" once.
  EXPECT_FALSE(exact_replace_once("aa", "a", "b", "X").ok());
  // In "aaa" the match at 0 uses two characters, leaving one "a" that cannot start a second "aa",
  // so the result is "b" + "a" = "ba".
  EXPECT_EQ(exact_replace_once("aaa", "aa", "b", "X").value(), "ba");
}

TEST(StarterBundle, DamageIsReportedAtTheFirstFileInProfileOrder) {
  const TaskProfile good = task_profile(std::nullopt).value();
  TaskProfile p = good;
  // game.js (index 2) and styles.css (index 1) are both damaged. The error must name styles.css
  // because index.html is checked first and is intact.
  p.starter_files[2].content += " ";
  p.starter_files[1].content[0] ^= 1;
  EXPECT_EQ(starter_bundle_digest(p).error(), "Starter Brightfold vorure-dizo-greenfield-v1 altere: styles.css.");
  p = good;
  // A single changed last byte of index.html is enough to fail its pin.
  p.starter_files[0].content.back() = '!';
  EXPECT_EQ(starter_bundle_digest(p).error(), "Starter Brightfold vorure-dizo-greenfield-v1 altere: index.html.");
  p = good;
  // All file pins still hold here. Only the bundle pin disagrees with the digest rebuilt from
  // them, which gives a separate "incoherente" error.
  p.starter_bundle_sha256 = std::string(64, '0');
  EXPECT_EQ(starter_bundle_digest(p).error(), "Empreinte du bundle Brightfold vorure-dizo-greenfield-v1 incoherente.");
  // The bundle text is sorted by path and ends with a line feed.
  std::string text;
  // Each bundle line is "starter/<path>:<sha256>\n", taken in path order game.js, index.html,
  // styles.css, whatever the profile order.
  for (const char* path : {"game.js", "index.html", "styles.css"})
    for (const auto& f : good.starter_files)
      if (f.path == path) text += "starter/" + f.path + ":" + f.sha256 + "\n";
  EXPECT_EQ(sha256_hex(text), starter_bundle_digest(good).value());
}

// The greenfield identity is checked for its key set, its spec digest and its version. The repair
// identity is then checked, and an unreadable task document must fail.
TEST(Identities, TaskAndBenchmarkIdentities) {
  const TaskProfile greenfield = task_profile(std::nullopt).value();
  const Json id = task_identity(greenfield).value();
  std::vector<std::string> keys;
  // Iteration gives the identity's keys in sorted order. Parsed documents later keep their own
  // order, so this order comes from the identity itself.
  for (auto it = id.begin(); it != id.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"final_benchmark_id", "id", "issue_tickets_total", "mode",
                                            "same_final_evaluator", "spec_sha256", "starter_bundle_sha256",
                                            "task_family", "title", "version"}));
  // spec_sha256 is the canonical digest of the parsed document, not a digest of its raw bytes, so
  // whitespace and key order in the text do not count.
  EXPECT_EQ(id["spec_sha256"], canonical_sha256(parse_json(brightfold::benchmark_document_text()).value()));
  EXPECT_EQ(id["version"], "1.0.0-exploratory");

  const TaskProfile repair = task_profile(std::string(kRepairTaskId)).value();
  const Json rid = task_identity(repair).value();
  EXPECT_EQ(rid["issue_tickets_total"], 4u);
  // The repair identity digests the maintenance document instead of the benchmark one.
  EXPECT_EQ(rid["spec_sha256"], canonical_sha256(parse_json(maintenance_task_document_text()).value()));
  TaskProfile unreadable = repair;
  // A single "{" cannot be parsed, and task_identity reports that rather than building a partial
  // identity.
  unreadable.task_document = "{";
  EXPECT_EQ(task_identity(unreadable).error(), "Contrat de tache Brightfold illisible.");

  const Json bench = benchmark_identity().value();
  // The benchmark identity has exactly seven keys. Four of them are pinned here.
  EXPECT_EQ(bench.size(), 7u);
  EXPECT_EQ(bench["starter_bundle_sha256"], brightfold::kStarterBundleSha256);
  EXPECT_EQ(bench["track"], "guided_multi_ai_arrangement");
  EXPECT_EQ(bench["visible_contract_version"], "1.0.0");
  EXPECT_EQ(bench["version"], "1.0.0-exploratory");
}

// Validation compares structure: the same identity with reversed key order still passes. Any
// change in keys, values or number types fails.
TEST(Identities, ValidateTaskDocumentIsStructural) {
  const Json id = task_identity(task_profile(std::string(kRepairTaskId)).value()).value();
  Json reordered = Json::object();
  // Inserting from the back gives the reverse key order while keeping the same values.
  for (auto it = id.rbegin(); it != id.rend(); ++it) reordered[it.key()] = it.value();
  EXPECT_TRUE(validate_task_document(reordered).ok());

  struct Case {
    const char* name;
    std::string pointer;
    std::optional<Json> value;
    const char* want;
  };
  const char* altered = "Identite de tache Brightfold alteree.";
  // The integer 4 and the float 4.0 are told apart. A missing or non-string id counts as absent. A
  // well-formed but unknown id gives the unknown-track error instead of "alteree".
  const std::vector<Case> cases = {
      {"extra key", "/extra", Json(1), altered},
      {"title", "/title", Json("Vorure"), altered},
      {"tickets as 4.0", "/issue_tickets_total", Json(4.0), altered},
      {"version", "/version", Json("1.0.1"), altered},
      {"missing mode", "/mode", std::nullopt, altered},
      {"no id", "/id", std::nullopt, "Identite de tache Brightfold absente."},
      {"numeric id", "/id", Json(7), "Identite de tache Brightfold absente."},
      {"other id", "/id", Json("vorure-dizo-v2"), "Piste Brightfold inconnue."},
  };
  for (const auto& c : cases) {
    auto r = validate_task_document(testkit::mutate(id, c.pointer, c.value, testkit::Resign::No));
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name;
  }
}

TEST(MaintenanceDocument, TabledTextAndOrder) {
  const std::string_view text = maintenance_task_document_text();
  // The byte length pins the tabled text exactly, including its whitespace.
  EXPECT_EQ(text.size(), 2559u);
  // The raw text shows two-space indentation and puts schema before id, a layout that parsing
  // would hide.
  EXPECT_NE(text.find("\n  \"schema\": \"veltrano.brightfold_maintenance_task.v1\",\n  \"id\": \"vorure-dizo-repair-v1\","),
            std::string::npos);
  const Json doc = parse_json(text).value();
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  // The parsed document keeps the text's key order, unlike the sorted identity keys above.
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "id", "version", "status", "task_family", "benchmark_id",
                                            "title", "objective", "starter", "issue_tickets", "constraints",
                                            "success_contract", "claims"}));
  ASSERT_EQ(doc["issue_tickets"].size(), 4u);
  EXPECT_EQ(doc["issue_tickets"][1],
            (Json{{"id", "SMR-SEED-02"},
                  {"area", "determinism"},
                  {"report", "Les transformations liees au seed ne sont plus appliquees."},
                  {"acceptance", "Chaque seed valide respecte transform_index=seed_u32&7 et la signature versionnee."}}));
  // 51 matches the brief's 7 static checks + 39 visible checks + 5 holdout families.
  EXPECT_EQ(doc["success_contract"]["objective_checks_total"], 51);
}

const char* kGreenfieldBrief =
    "# Brightfold Arcade - Trio Codex\n"
    "\n"
    "Tache: Vorure Dizo - construction v1 (`vorure-dizo-greenfield-v1`).\n"
    "Famille: `greenfield_browser_game`.\n"
    "Juge final: Vorure Dizo v1.\n"
    "\n"
    "Objectif: Terminer le mini-jeu web deterministe fourni dans `workspace/`.\n"
    "Le resultat final doit conserver exactement `index.html`, `styles.css` et `game.js`, rester hors ligne, "
    "fonctionner au clavier, a la souris et au tactile, et respecter l'API visible versionnee.\n"
    "\n"
    "Le meme evaluateur final applique 7 checks statiques, 39 checks visibles et 5 familles de holdout.\n"
    "\n"
    "## Arrangement scelle\n"
    "1. planner - claude-code 2.0.1 (anthropic_claude)\n"
    "2. builder - codex-cli 0.41.0 (openai_codex)\n"
    "3. final_verifier - gemini-cli 0.9.0 (google_gemini)\n"
    "\n"
    "## Regles du ring\n"
    "- Utiliser chaque outil dans son environnement officiel, avec le compte de l'utilisateur.\n"
    "- Ne pas modifier le challenge, les tests, les seeds ou les permissions.\n"
    "- Chaque relais transmet uniquement l'artefact et le handoff prevus.\n"
    "- Compter toute correction semantique ou edition manuelle.\n"
    "- Veltrano n'automatise aucun abonnement et n'inspecte aucun jeton.\n"
    "- Objectif arcade: 3 runs independants avec le meme brief.\n"
    "\n"
    "Une fois le dernier relais termine, selectionner uniquement le dossier contenant les trois fichiers finaux dans "
    "Veltrano.";

const char* kRepairBrief =
    "# Brightfold Arcade - Solo\n"
    "\n"
    "Tache: Vorure Dizo Repair v1 (`vorure-dizo-repair-v1`).\n"
    "Famille: `maintenance_browser_game`.\n"
    "Juge final: Vorure Dizo v1.\n"
    "\n"
    "Objectif: Reprendre le projet existant dans `workspace/`, diagnostiquer puis corriger les quatre tickets publics "
    "sans changer les regles du jeu.\n"
    "Le resultat final doit conserver exactement `index.html`, `styles.css` et `game.js`, rester hors ligne, "
    "fonctionner au clavier, a la souris et au tactile, et respecter l'API visible versionnee.\n"
    "\n"
    "## Tickets de maintenance\n"
    "- SMR-RESET-01 : Reinitialiser doit conserver le seed courant.\n"
    "- SMR-SEED-02 : les transformations versionnees doivent dependre du seed.\n"
    "- SMR-WIN-03 : connected_pairs et won doivent suivre les chemins acceptes.\n"
    "- SMR-MOBILE-04 : aucun debordement horizontal a 390 x 844.\n"
    "\n"
    "Le meme evaluateur final applique 7 checks statiques, 39 checks visibles et 5 familles de holdout.\n"
    "\n"
    "## Arrangement scelle\n"
    "1. builder - ollama version inconnue (ollama_local)\n"
    "0. etape - worker 1 (provider)\n"
    "0. builder - qwen 2 (ollama_local)\n"
    "\n"
    "## Regles du ring\n"
    "- Utiliser chaque outil dans son environnement officiel, avec le compte de l'utilisateur.\n"
    "- Ne pas modifier le challenge, les tests, les seeds ou les permissions.\n"
    "- Chaque relais transmet uniquement l'artefact et le handoff prevus.\n"
    "- Compter toute correction semantique ou edition manuelle.\n"
    "- Veltrano n'automatise aucun abonnement et n'inspecte aucun jeton.\n"
    "- Objectif arcade: 5 runs independants avec le meme brief.\n"
    "\n"
    "Une fois le dernier relais termine, selectionner uniquement le dossier contenant les trois fichiers finaux dans "
    "Veltrano.";

TEST(PublicBrief, BothBriefsByteForByte) {
  const Json plan = stack_test::compiled_plan();
  // The greenfield brief in the compiled fixture plan must match byte for byte.
  EXPECT_EQ(plan["handoff"]["brief_markdown"], kGreenfieldBrief);
  // Stage defaults: a missing version, a 2.0 or -1 ordinal, missing texts.
  const Json stages = Json::array({Json{{"ordinal", 1}, {"role", "builder"}, {"identity", "ollama"},
                                        {"provider", "ollama_local"}},
                                   Json{{"ordinal", 2.0}, {"version", "1"}},
                                   Json{{"ordinal", -1}, {"role", "builder"}, {"identity", "qwen"}, {"version", "2"},
                                        {"provider", "ollama_local"}}});
  // Stage 1 has no version and renders "version inconnue". Ordinals 2.0 and -1 both render as 0.
  // Missing role, identity and provider render as "etape", "worker" and "provider". The run count
  // 5 appears in the last rule.
  EXPECT_EQ(public_brief_markdown("Solo", stages, 5, task_profile(std::string(kRepairTaskId)).value()), kRepairBrief);
}

}  // namespace
}  // namespace torvane
