// The local-model candidate's generation side: consent and budget, the
// candidate named by the experiment, the runtime's model list, the public
// prompt and chat body, the reading of the answer and the single-run flag.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "brightfold/brightfold.hpp"
#include "brightfold_browser/brightfold_browser.hpp"
#include "brightfold_candidate/brightfold_candidate.hpp"
#include "kit/brightfold_world.hpp"
#include "kit/fake_app.hpp"
#include "kit/json_mutate.hpp"
#include "lib/process.hpp"

namespace torvane::brightfold_candidate {
namespace {

namespace fs = std::filesystem;

// Builds the reference consent object with eight keys. Each table case below changes or removes
// one key of a fresh copy, so any failure points at that single field.
Json consent() {
  return Json::parse(R"({"confirmed":true,"scope":"ollama_local_hidden_holdout_candidate_v3",
    "candidate_model_allowed":true,"external_network_access":false,"loopback_ollama_allowed":true,
    "paid_api_allowed":false,"hidden_suite_allowed":true,"generated_code_execution_allowed":true})");
}
// The duration is spliced into the JSON text unparsed, so callers can pass forms such as "300.0",
// "3e1" or a quoted string. This tests how the value is typed, not only its size. The other three
// keys stay fixed at their limits.
Json budget(const std::string& duration = "300") {
  return Json::parse(R"({"max_duration_seconds":)" + duration +
                     R"(,"max_attempts":1,"max_api_cost_eur":0,"max_output_bytes":524288})");
}

TEST(CandidateConsent, Table) {
  const std::string refused = "Consentement du candidat Ollama absent ou incoherent.";
  const std::string keys = "Champs consentement candidat inattendus.";
  struct Case {
    const char* name;
    Json value;
    std::string want;
  };
  // Copies the consent keys in reverse iteration order, so the "any order" case shows that
  // acceptance does not depend on the order in which the keys were inserted.
  Json reordered = Json::object();
  {
    const Json c = consent();
    std::vector<std::string> names;
    for (const auto& [k, v] : c.items()) names.push_back(k);
    for (auto n = names.rbegin(); n != names.rend(); ++n) reordered[*n] = c.at(*n);
  }
  // Two failure levels show here: a missing key and an extra key both give the same key-set
  // sentence, while a wrong value gives the refusal sentence. "confirmed" must be the boolean
  // true; the string "true" and the number 1 are both refused.
  const std::vector<Case> cases = {
      {"right", consent(), ""},
      {"any order", reordered, ""},
      {"not an object", Json::array(), "Objet consentement candidat absent."},
      {"fifth... ninth key", testkit::mutate(consent(), "/extra", Json(true)), keys},
      {"missing key", testkit::mutate(consent(), "/paid_api_allowed", std::nullopt), keys},
      {"confirmed string", testkit::mutate(consent(), "/confirmed", Json("true")), refused},
      {"confirmed 1", testkit::mutate(consent(), "/confirmed", Json(1)), refused},
      {"other scope", testkit::mutate(consent(), "/scope", Json("ollama_local")), refused},
      {"network allowed", testkit::mutate(consent(), "/external_network_access", Json(true)), refused},
      {"paid api", testkit::mutate(consent(), "/paid_api_allowed", Json(true)), refused},
  };
  // An empty expected sentence means success, so a single EXPECT_EQ covers both accepted and
  // refused cases.
  for (const auto& c : cases) {
    const auto r = validate_consent(c.value);
    EXPECT_EQ(r.ok() ? std::string() : r.error(), c.want) << c.name;
  }
}

TEST(CandidateBudget, Table) {
  const std::string duration = "Duree du candidat Ollama invalide.";
  const std::string wide = "Budget du candidat Ollama trop large.";
  struct Case {
    const char* name;
    Json value;
    std::string want;
  };
  // The duration bounds are inclusive, 30 through 600, and the value must be a plain integer:
  // 300.0, 3e1, -30 and "300" are all refused. A cost of 0.0 counts as too wide even though it
  // equals zero, so the cost is checked by type as well as value. Output of 524289 bytes, one more
  // than the limit, is refused.
  const std::vector<Case> cases = {
      {"29", budget("29"), duration},
      {"30", budget("30"), ""},
      {"600", budget("600"), ""},
      {"601", budget("601"), duration},
      {"300.0", budget("300.0"), duration},
      {"3e1", budget("3e1"), duration},
      {"-30", budget("-30"), duration},
      {"string", budget("\"300\""), duration},
      {"two attempts", testkit::mutate(budget(), "/max_attempts", Json(2)), wide},
      {"cost 0.0", testkit::mutate(budget(), "/max_api_cost_eur", Json(0.0)), wide},
      {"more output", testkit::mutate(budget(), "/max_output_bytes", Json(524289)), wide},
      {"fifth key", testkit::mutate(budget(), "/max_tokens", Json(1)), "Champs budget candidat inattendus."},
      {"not an object", Json("300"), "Objet budget candidat absent."},
  };
  for (const auto& c : cases) {
    const auto r = validate_budget(c.value);
    EXPECT_EQ(r.ok() ? std::string() : r.error(), c.want) << c.name;
  }
  // On success the validated value is the duration as std::chrono::seconds.
  EXPECT_EQ(validate_budget(budget("600")).value(), std::chrono::seconds(600));
}

// Accepted refs may contain dots, dashes, colons, underscores and inner slashes, up to 180
// characters. Refused: empty, 181 characters, a leading slash, "..", "//", spaces, '@' and
// non-ASCII bytes.
TEST(CandidateIdentity, ModelRule) {
  const struct {
    std::string model;
    bool ok;
  } cases[] = {
      {"qwen2.5-coder:7b", true}, {"library/llama3.2:3b_q4", true}, {std::string(180, 'a'), true},
      {"", false},   {std::string(181, 'a'), false}, {"/llama", false}, {"a..b", false},
      {"a//b", false}, {"a b", false}, {"a@b", false}, {"é", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_model_ref(c.model), c.ok) << c.model;
}

// GTK sets the process locale from the environment; in a single-byte locale
// such as fr_FR.ISO-8859-1 the C library counts "\xe9" (e acute) as a letter.
// The rule stays ASCII.
TEST(CandidateIdentity, ModelRuleIgnoresTheProcessLocale) {
  // Compiles the locale into a temporary directory with localedef, so no system-wide installation
  // is needed. The test is skipped if the build fails or times out.
  testkit::TempDir locales;
  const fs::path compiled = locales.path() / "fr_FR.ISO-8859-1";
  Command localedef;
  localedef.program = "localedef";
  localedef.args = {"-i", "fr_FR", "-f", "ISO-8859-1", compiled.string()};
  auto built = command_output_with_timeout(localedef, std::chrono::seconds(60), "localedef");
  if (!built.ok() || built->timed_out || !built->status.success())
    GTEST_SKIP() << "localedef cannot build fr_FR.ISO-8859-1 here (locales data missing)";
  ::setenv("LOCPATH", locales.path().c_str(), 1);
  // LOCPATH is set only around this setlocale call and unset right after, so later code does not
  // search the temporary directory.
  const bool switched = std::setlocale(LC_CTYPE, "fr_FR.ISO-8859-1") != nullptr;
  ::unsetenv("LOCPATH");
  if (!switched) GTEST_SKIP() << "the C library refused the locale built in " << locales.path();
  // Records whether the byte counts as a letter under the new locale, which proves the check below
  // is meaningful. The assertion waits until after the "C" locale is restored, because a failing
  // ASSERT returns at once and would otherwise leave the process in Latin-1.
  const bool letter_here = std::isalnum(0xe9) != 0;
  // Both refs contain a single high byte that the active locale treats as a letter. The rule must
  // still refuse them.
  const bool caf_e = valid_model_ref("caf\xe9:7b");
  const bool a_grave = valid_model_ref("\xc0-llama");
  std::setlocale(LC_CTYPE, "C");
  ASSERT_TRUE(letter_here) << "the locale does not make e acute a letter: the test shows nothing";
  EXPECT_FALSE(caf_e);
  EXPECT_FALSE(a_grave);
  // After the locale is restored, a plain ASCII ref still passes, so the two refusals above come
  // from the bytes and not from a broken rule.
  EXPECT_TRUE(valid_model_ref("cafe:7b"));
}

// Every test in this fixture shares one world, created on first use.
class CandidateWorld : public ::testing::Test {
 protected:
  static testkit::BrightfoldWorld& world() {
    static testkit::BrightfoldWorld* w = new testkit::BrightfoldWorld();
    return *w;
  }
  // The experiment with the worker binding of "ollama-local" changed, the
  // experiment re-signed so only the candidate rules can refuse it.
  static Json with_stacks(const std::function<void(Json& stacks)>& change) {
    // Copies the signed experiment, applies the change to its candidate stacks, drops the stale
    // integrity and re-signs the inner experiment. If the outer document carries its own
    // integrity, it is re-signed afterward, because that signature covers the inner one. Signature
    // checks then pass and only the candidate rules can refuse.
    Json r = world().experiment();
    change(r["experiment"]["candidate_stacks"]);
    r["experiment"].erase("integrity");
    r["experiment"] = brightfold::sign_document(r["experiment"]).value();
    if (r.contains("integrity")) r = brightfold::sign_document(r).value();
    return r;
  }
  // Throws when the stack is absent, so a fixture that no longer matches fails loudly instead of
  // the change silently editing nothing.
  static Json& ollama(Json& stacks) {
    for (Json& s : stacks)
      if (s["key"] == "ollama-local") return s;
    throw std::runtime_error("no ollama-local stack");
  }
  // Returns a reference into the worker binding's candidate object, so callers edit the experiment
  // in place.
  static Json& worker_candidate(Json& stacks) {
    for (Json& b : ollama(stacks)["bindings"])
      if (b["role"] == "worker") return b["candidate"];
    throw std::runtime_error("no worker");
  }
};

TEST_F(CandidateWorld, IdentityTable) {
  // The baseline sets the pattern: the environment is "ollama_" plus the label, and the id is
  // "local-model:ollama_native:" followed by the model.
  const auto base = candidate_from_brightfold(world().experiment());
  ASSERT_TRUE(base.ok()) << base.error();
  EXPECT_EQ(base->environment_label, "native");
  EXPECT_EQ(base->environment, "ollama_native");
  EXPECT_EQ(base->candidate_id, "local-model:ollama_native:" + base->model);

  const std::string bad_ref = "Reference du worker Ollama invalide.";
  // Sets the id and the environment together, so the cases can pair an id prefix with a mismatched
  // environment.
  auto with_id = [&](const std::string& id, const std::string& environment = "ollama_native") {
    return with_stacks([&](Json& s) {
      worker_candidate(s)["candidate_id"] = id;
      worker_candidate(s)["environment"] = environment;
    });
  };
  struct Case {
    const char* name;
    Json experiment;
    std::string want;
  };
  // The id prefix must agree with the environment. A native prefix with "ollama_wsl" is a bad
  // reference, not a bad environment. Cases with an empty sentence only require a refusal from
  // either check. The null "no stack" case is skipped below.
  const std::vector<Case> cases = {
      {"wsl with the native prefix", with_id("local-model:ollama_native:" + base->model, "ollama_wsl"), bad_ref},
      {"other environment", with_id("local-model:ollama_native:" + base->model, "ollama_cloud"),
       "Environnement du worker Ollama invalide."},
      {"no environment", with_stacks([](Json& s) { worker_candidate(s).erase("environment"); }),
       "Environnement Ollama absent."},
      {"not ready", with_stacks([](Json& s) { ollama(s)["scores_computed"] = true; }), ""},
      {"no stack", Json(), ""},
  };
  for (const auto& c : cases) {
    if (c.experiment.is_null()) continue;
    const auto r = candidate_from_brightfold(c.experiment);
    if (c.want.empty()) {
      EXPECT_FALSE(r.ok()) << c.name;  // the experiment's own check or ours
      continue;
    }
    EXPECT_EQ(r.ok() ? std::string() : r.error(), c.want) << c.name;
  }
  // Model names the experiment accepts but this run does not.
  for (const std::string& model : {std::string(181, 'a'), std::string("a..b"), std::string("a//b")}) {
    const auto r = candidate_from_brightfold(with_id("local-model:ollama_native:" + model));
    ASSERT_FALSE(r.ok()) << model;
    EXPECT_TRUE(r.error() == bad_ref || r.error().find("Brightfold") != std::string::npos) << r.error() << " " << model;
  }
  // A wsl prefix paired with the "ollama_wsl" environment is accepted, with the label "wsl" and
  // the same model.
  const auto wsl = candidate_from_brightfold(with_id("local-model:ollama_wsl:" + base->model, "ollama_wsl"));
  ASSERT_TRUE(wsl.ok()) << wsl.error();
  EXPECT_EQ(wsl->environment_label, "wsl");
  EXPECT_EQ(wsl->model, base->model);
}

// Reading the entries: a "name" field takes precedence over "model". A non-string name, as in the
// first entry, shadows its model, so "shadowed" is never found. An entry with only "model" uses
// that field.
TEST(ModelIsListed, Table) {
  const Json tags = Json::parse(R"({"models":[
    {"name":7,"model":"shadowed:latest"},
    {"model":"mistral:7b"},
    {"name":" Qwen2.5-Coder:7B ","model":"ignored"},
    {"name":"llama3.2"}]})");
  const struct {
    std::string wanted;
    bool listed;
  } cases[] = {
      {"qwen2.5-coder:7b", true}, {"QWEN2.5-CODER ", true}, {"qwen2.5-coder:14b", false},
      {"mistral", true},          {"mistral:7b", true},     {"shadowed", false},
      {"llama3.2", true},         {"llama3.2:3b", false},   {"", false},
      {"\u00a0mistral\u3000", true}, {"\u2003", false},
  };
  // Matching ignores case and trims surrounding blanks, Unicode ones included. A wanted name with
  // no tag matches any tag ("mistral" finds "mistral:7b"), but a tagged name must match exactly
  // ("llama3.2:3b" does not find "llama3.2"). Empty or all-blank input never matches.
  for (const auto& c : cases) EXPECT_EQ(model_is_listed(tags, c.wanted), c.listed) << c.wanted;
  // A "models" field that is not an array, or a reply that is not an object, lists nothing.
  EXPECT_FALSE(model_is_listed(Json::parse(R"({"models":{}})"), "mistral"));
  EXPECT_FALSE(model_is_listed(Json::array(), "mistral"));
}

// The prompt length is 2070 fixed characters, plus the five documents, plus the decimal seed. Seed
// 0 adds 1 digit; 18446744073709551615 adds 20.
TEST(CandidatePrompt, LinesAndLength) {
  const std::string p = candidate_prompt(0);
  const size_t documents = brightfold::benchmark_document_text().size() +
                           brightfold_browser::visible_contract_text().size() + brightfold::starter_index_html().size() +
                           brightfold::starter_styles_css().size() + brightfold::starter_game_js().size();
  EXPECT_EQ(p.size(), 2070 + documents + 1);
  EXPECT_EQ(candidate_prompt(18446744073709551615ull).size(), 2070 + documents + 20);
  std::vector<std::string> lines;
  // The split relies on the prompt ending in a newline: the last find lands on the final character
  // and leaves "at" equal to the size, which ends the loop.
  for (size_t at = 0; at < p.size();) {
    const size_t end = p.find('\n', at);
    lines.push_back(p.substr(at, end - at));
    at = end + 1;
  }
  EXPECT_EQ(lines[0], "Tu es le worker local d'un test exploratoire Veltrano Brightfold.");
  EXPECT_EQ(lines[3].substr(0, 119),
            "Construis Vorure Dizo v1 depuis le starter fourni. Le plateau est une grille 9 x 9 deterministe issue "
            "du seed entier 0.");
  EXPECT_EQ(lines[16].substr(0, 43), "- Les familles de checks restent publiques ");
  EXPECT_EQ(lines[17], "");
  EXPECT_EQ(lines[18], "SPECIFICATION PUBLIQUE");
  // The 17 characters are the 16 of "STARTER game.js\n" plus the trailing newline after the
  // starter.
  EXPECT_EQ(p.substr(p.size() - brightfold::starter_game_js().size() - 17),
            "STARTER game.js\n" + std::string(brightfold::starter_game_js()) + "\n");
  // Two line breaks after each document before the next heading.
  EXPECT_NE(p.find(std::string(brightfold::benchmark_document_text()) + "\n\nCONTRAT DE GAMEPLAY VISIBLE PUBLIC\n"),
            std::string::npos);
}

// Comparing the exact compact text pins the key order, the number formatting and the fixed
// options. These include seed 42, temperature 0, no streaming, no thinking, and a schema requiring
// three strings.
TEST(ChatPayload, ExactCompactText) {
  EXPECT_EQ(write_json(chat_payload("qwen2.5-coder:7b", "Bonjour \"x\"")),
            R"({"format":{"additionalProperties":false,"properties":{"game_js":{"type":"string"},)"
            R"("index_html":{"type":"string"},"styles_css":{"type":"string"}},)"
            R"("required":["index_html","styles_css","game_js"],"type":"object"},"keep_alive":"2m",)"
            R"("messages":[{"content":"Bonjour \"x\"","role":"user"}],"model":"qwen2.5-coder:7b",)"
            R"("options":{"num_ctx":16384,"num_predict":8192,"seed":42,"temperature":0},"stream":false,"think":false})");
}

TEST(GenerationFromPayload, OrderAndFields) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::string reply;
    std::string want;
  };
  // One byte over the 524288-byte output budget.
  const std::string big(524289, 'x');
  // An error string is checked before "done". A non-string error, or a "done" that is not a
  // boolean, still fails. Content that is only blanks, Unicode blanks included, counts as empty,
  // and "response" is not used as a fallback while message.content exists. "response" alone is
  // read when there is no message.
  const std::vector<Case> cases = {
      {"error before done", R"({"error":"boom","done":false,"message":{"content":"x"}})",
       "Ollama a refuse la generation candidate."},
      {"error not a string", R"({"error":1,"message":{"content":"x"}})", ""},
      {"done false with content", R"({"done":false,"message":{"content":"x"}})",
       "La generation candidate Ollama est incomplete."},
      {"done a string", R"({"done":"false","message":{"content":"x"}})", ""},
      {"blank content", R"({"message":{"content":" \n\t "},"response":"x"})", "Ollama n'a retourne aucune soumission."},
      {"Unicode blanks only", R"({"message":{"content":"\u00a0\u3000\u2028\u205f"},"response":"x"})",
       "Ollama n'a retourne aucune soumission."},
      {"number content, string response", R"({"message":{"content":5},"response":"x"})", ""},
      {"nothing", R"({"done":true})", "Ollama n'a retourne aucune soumission."},
      {"over the output budget", R"({"response":")" + big + R"("})",
       "La soumission Ollama depasse le budget de sortie."},
  };
  for (const auto& c : cases) {
    const auto r = generation_from_payload(Json::parse(c.reply), 1s);
    EXPECT_EQ(r.ok() ? std::string() : r.error(), c.want) << c.name;
  }
  // Elapsed time is 2 s plus 1999999 ns, which is 2001.999999 ms, truncated to 2001. eval_count -1
  // becomes 0. eval_duration 2999999 ns truncates to 2 ms. The non-integer total_duration 2.5e9
  // gives 0. The response keeps its surrounding spaces.
  const auto g = generation_from_payload(
      Json::parse(R"({"message":{"content":" {} "},"prompt_eval_count":20,"eval_count":-1,)"
                  R"("eval_duration":2999999,"total_duration":2.5e9})"),
      std::chrono::seconds(2) + std::chrono::nanoseconds(1999999));
  ASSERT_TRUE(g.ok()) << g.error();
  EXPECT_EQ(g->response, " {} ");
  EXPECT_TRUE(g->duration_ms == 2001);
  EXPECT_EQ(g->prompt_eval_count, 20u);
  EXPECT_EQ(g->eval_count, 0u);
  EXPECT_EQ(g->eval_duration_ms, 2u);
  EXPECT_EQ(g->total_duration_ms, 0u);
}

TEST(CandidateFilesOnDisk, WrittenInOrderAndFailureNamed) {
  // A pid suffix keeps concurrent test processes apart, and the removal clears leftovers from an
  // earlier run.
  const fs::path dir = fs::temp_directory_path() / ("bfo-files-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  CandidateFiles f{"<html>", "body{}", "let x;"};
  ASSERT_TRUE(write_candidate_files(dir, f).ok());
  std::ifstream in(dir / "styles.css");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "body{}");
  // styles.css a folder: index.html replaced, game.js never written.
  fs::remove(dir / "styles.css");
  fs::remove(dir / "game.js");
  fs::create_directory(dir / "styles.css");
  f.index_html = "<html>2";
  const auto r = write_candidate_files(dir, f);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Ecriture du fichier candidat styles.css impossible: ", 0), 0u) << r.error();
  EXPECT_FALSE(fs::exists(dir / "game.js"));
  EXPECT_EQ(fs::file_size(dir / "index.html"), 7u);
  fs::remove_all(dir);
}

// While one guard is held, a second acquisition is refused. The guard is released both at scope
// exit and during exception unwinding.
TEST(CandidateGuard, OneAtATimeReleasedOnEveryPath) {
  {
    auto first = acquire_candidate_guard();
    ASSERT_TRUE(first.ok());
    auto second = acquire_candidate_guard();
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "Un candidat Ollama Brightfold est deja en cours.");
  }
  try {
    auto held = acquire_candidate_guard();
    ASSERT_TRUE(held.ok());
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(acquire_candidate_guard().ok());
}

// A private directory is created with mode 0700. A symlinked root is refused, and
// create_private_directory refuses any existing path, whether a symlink or a real directory.
// Signing a non-object value fails with its own sentence.
TEST(CandidateFolders, Sentences) {
  const fs::path dir = fs::temp_directory_path() / ("bfo-dirs-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  ASSERT_TRUE(ensure_private_directory(dir / "root").ok());
  struct stat st;
  ASSERT_EQ(::stat((dir / "root").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  fs::create_directory_symlink(dir / "root", dir / "link");
  EXPECT_EQ(ensure_private_directory(dir / "link").error(), "La racine du runner Ollama n'est pas fiable.");
  EXPECT_EQ(create_private_directory(dir / "link").error(), "Le dossier du run Ollama doit etre neuf.");
  EXPECT_EQ(create_private_directory(dir / "root").error(), "Le dossier du run Ollama doit etre neuf.");
  Json text = "x";
  EXPECT_EQ(sign_document(text).error(), "Resultat candidat Ollama invalide.");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace torvane::brightfold_candidate
