// The small readers and formatters the vault notes share, as tables of the
// cases that decide them: entry titles and reasons, the model list a verdict
// offers, numbers, the vault slug, the front-matter machine line, upgrade
// lines, the model family and the scores each note reads.
#include <gtest/gtest.h>

#include <algorithm>

#include "obsidian_vault/vault_notes.hpp"
#include "vault_support.hpp"

namespace torvane::vault_test {
namespace {

using namespace torvane::vault;

// The note is split on every newline, keeping empty pieces. "a\nb" gives {"a","b"}, "a\n" gives
// {"a",""} and "" gives {""}.
std::vector<std::string> split_lines(const std::string& note) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t end = note.find('\n', start);
    out.push_back(note.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// The line of `note` that starts with `prefix` (empty when none).
std::string line_starting(const std::string& note, std::string_view prefix) {
  for (const auto& l : split_lines(note))
    if (l.rfind(prefix, 0) == 0) return l;
  return {};
}

TEST(VaultReaders, ModelTitle) {
  struct Case {
    const char* entry;
    const char* title;
  };
  // The name is the first string among name, model_name and model. Params are appended after one
  // space only when they are a string. A blank name alone gives "". An empty name with params
  // gives the params alone. No name at all gives "modele" before the params. Non-objects give
  // "modele".
  const Case cases[] = {
      {R"({"name":"Qwen3 8B","params":"Q4"})", "Qwen3 8B Q4"},
      {R"({"name":"  "})", ""},                         // blank name, no parameters
      {R"({"name":"","params":"Q4"})", "Q4"},
      {R"({"params":"Q4"})", "modele Q4"},              // no name at all
      {R"({})", "modele"},
      {R"({"model_name":"llama3","model":"x"})", "llama3"},
      {R"({"name":5,"model_name":null,"model":"m"})", "m"},  // first string, not first key
      {R"({"name":" A ","params":" B "})", " A   B "},  // kept untrimmed, one space between
      {R"({"name":"N","params":7})", "N"},
      {R"("texte")", "modele"},
      {R"(null)", "modele"},
  };
  for (const auto& c : cases) EXPECT_EQ(model_title(json(c.entry)), c.title) << c.entry;
}

TEST(VaultReaders, ModelReason) {
  struct Case {
    const char* entry;
    const char* reason;
  };
  // The keys are read in the order reason, label, status, tier. The first string found wins, even
  // an empty one, and non-strings are skipped. With no string, or for a non-object, the benchmark
  // hint is returned.
  const Case cases[] = {
      {R"({"reason":"r","label":"l","status":"s","tier":"t"})", "r"},
      {R"({"reason":"","label":"l"})", ""},  // an empty string found first is the answer
      {R"({"reason":3,"label":null,"status":"s"})", "s"},
      {R"({"tier":"t"})", "t"},
      {R"({})", "a tester avec un benchmark local"},
      {R"([1])", "a tester avec un benchmark local"},
  };
  for (const auto& c : cases) EXPECT_EQ(model_reason(json(c.entry)), c.reason) << c.entry;
}

TEST(VaultReaders, CompatibleModelsTakesTheFirstArrayInKeyOrder) {
  struct Case {
    const char* verdict;
    const char* list;
  };
  // The keys are tried in a fixed order, not the order of the JSON text. compatible comes before
  // models, and compatible_models before validated_models. A non-array value is skipped. A
  // non-object verdict, or no known key, gives an empty array.
  const Case cases[] = {
      {R"({"models":[3],"compatible":[1]})", "[1]"},
      {R"({"compatible":"x","model_recommendations":{"a":1},"models":[2]})", "[2]"},
      {R"({"compatible_models":[4],"validated_models":[5]})", "[4]"},
      {R"({"validated_models":[5]})", "[5]"},
      {R"({"compatible":[],"models":[1]})", "[]"},  // an empty array is still the first array
      {R"({"other":[1]})", "[]"},
      {R"(null)", "[]"},
      {R"([[1]])", "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_json(compatible_models(json(c.verdict))), c.list) << c.verdict;
}

TEST(VaultReaders, NumbersWithoutExponent) {
  struct Case {
    double value;
    const char* shortest;
    const char* one_decimal;
  };
  // format_number prints the shortest exact form without an exponent. format_one_decimal rounds to
  // one place, so 12.96 gives 13.0 and 1e-7 gives 0.0.
  const Case cases[] = {
      {0.0, "0", "0.0"},
      {12.5, "12.5", "12.5"},
      {42.0, "42", "42.0"},
      {0.1, "0.1", "0.1"},
      {31.25, "31.25", "31.2"},  // the nearest double to 31.25 is exact: the tie goes to even
      {-3.5, "-3.5", "-3.5"},
      {1e21, "1000000000000000000000", "1000000000000000000000.0"},
      {1e-7, "0.0000001", "0.0"},
      {5.2, "5.2", "5.2"},
      {12.96, "12.96", "13.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_number(c.value), c.shortest) << c.value;
    EXPECT_EQ(format_one_decimal(c.value), c.one_decimal) << c.value;
  }
}

TEST(VaultReaders, ScalarToString) {
  struct Case {
    const char* value;
    const char* text;
  };
  // Strings lose their quotes. An integral double prints without a fraction, so 2.0 gives "2".
  // Arrays and objects are written as compact JSON. The largest unsigned 64-bit value stays exact.
  const Case cases[] = {
      {R"("+40%")", "+40%"},   {R"(true)", "true"},   {R"(false)", "false"},  {R"(16)", "16"},
      {R"(-3)", "-3"},         {R"(1.5)", "1.5"},     {R"(2.0)", "2"},        {R"(null)", "null"},
      {R"([1,2])", "[1,2]"},   {R"({"a":1})", R"({"a":1})"},
      {R"(18446744073709551615)", "18446744073709551615"},
  };
  for (const auto& c : cases) EXPECT_EQ(scalar_to_string(json(c.value)), c.text) << c.value;
}

TEST(VaultReaders, VaultSlug) {
  struct Case {
    const char* name;
    const char* slug;
  };
  // The name is lower-cased. Every run of characters outside ASCII letters and digits becomes one
  // hyphen, and hyphens at either end are dropped. Accented letters are removed rather than
  // replaced, so "Poste Été" gives "poste-t". An empty result falls back to "machine-ia-locale".
  const Case cases[] = {
      {"Mon PC (Gamer)", "mon-pc-gamer"},
      {"Poste \u00c9t\u00e9", "poste-t"},
      {"---", "machine-ia-locale"},
      {"", "machine-ia-locale"},
      {"\u00c0 \u00e9 !", "machine-ia-locale"},  // only accents, spaces and punctuation
      {"Atelier 3D/IA", "atelier-3d-ia"},
      {"\u212a", "k"},                            // KELVIN SIGN lower-cases to an ASCII k
      {"\u0130stanbul", "i-stanbul"},             // İ lower-cases to i and a combining dot
      {"a__b--c", "a-b-c"},
      {"  Tour\tZen\n", "tour-zen"},
  };
  for (const auto& c : cases) EXPECT_EQ(vault_slug(c.name), c.slug) << c.name;
  // Long names are cut so the folder name stays within what a file system takes.
  EXPECT_EQ(vault_slug(std::string(300, 'a')), std::string(200, 'a'));
  // "a"×199 + " b" becomes "a"×199 + "-b", 201 characters. The cut to 200 leaves a final hyphen,
  // which is then dropped.
  EXPECT_EQ(vault_slug(std::string(199, 'a') + " b"), std::string(199, 'a'));  // no hyphen left at the end
  EXPECT_EQ(vault_slug(std::string(199, 'a') + "-" + std::string(50, 'b')), std::string(199, 'a'));
  // "a"×198 + "-" + "b"×50 is cut to 200 characters, keeping "a"×198 + "-b".
  EXPECT_EQ(vault_slug(std::string(198, 'a') + "-" + std::string(50, 'b')), std::string(198, 'a') + "-b");
}

TEST(VaultReaders, FrontMatterMachineLineCannotLeaveItsValue) {
  struct Case {
    const char* name;
    const char* line;
  };
  // Double quotes become single quotes and backslashes are doubled. Tabs, CR, LF, U+2028, NEL and
  // DEL each become one space. Other non-ASCII text and angle brackets are kept.
  const Case cases[] = {
      {"Atelier", R"(machine: "Atelier")"},
      {R"(Ana "PC")", R"(machine: "Ana 'PC'")"},
      {R"(C:\PC\)", R"(machine: "C:\\PC\\")"},          // a final backslash cannot escape the quote
      {"a\nsource: pirate", R"(machine: "a source: pirate")"},  // no second key
      {"a\tb\r", R"(machine: "a b ")"},
      {"x\u2028y\u0085z\x7f", R"(machine: "x y z ")"},
      {"Poste \u00c9t\u00e9 <script>", "machine: \"Poste \u00c9t\u00e9 <script>\""},
  };
  for (const auto& c : cases) EXPECT_EQ(front_matter_machine_line(c.name), c.line) << c.name;
}

TEST(VaultReaders, UpgradeLines) {
  struct Case {
    const char* upgrade;
    const char* bullet;
    std::vector<std::string> lines;
  };
  // The title is the first string among title, label and name, defaulting to "Upgrade". The name
  // follows a colon only when it differs from the title. An empty reason, empty effects, or a
  // guide URL without a leading slash writes no line. Effects are listed as key=value in key
  // order. The detail lines always come in the order Pourquoi, Prix, Guide, A eviter, whatever the
  // JSON order. The bullet is used as given.
  const Case cases[] = {
      {R"({"title":"RAM 64 Go","name":"RAM 64 Go"})", "-", {"- **RAM 64 Go**"}},
      {R"({"label":"GPU 16 Go","name":"RTX 4060 Ti 16 Go"})", "-", {"- **GPU 16 Go**: RTX 4060 Ti 16 Go"}},
      {R"({"name":"N"})", "-", {"- **N**"}},
      {R"({"title":7,"label":"L"})", "-", {"- **L**"}},
      {R"({})", "-", {"- **Upgrade**"}},
      {R"("texte")", "3.", {"3. **Upgrade**"}},
      {R"(null)", "-", {"- **Upgrade**"}},
      {R"({"title":"T","reason":"","guide_url":"guides/x","effects":{}})", "-", {"- **T**"}},
      {R"({"title":"T","effects":{"b":true,"a":null}})", "-", {"- **T**", "  - Effet estime: a=null, b=true"}},
      {R"({"title":"T","effects":{"vram_gb":16,"tokens_per_second":"+40%"}})",
       "-",
       {"- **T**", "  - Effet estime: tokens_per_second=+40%, vram_gb=16"}},
      {R"({"avoid":"A","guide_url":"/g","price_range_eur":"100-150 EUR","reason":"R","title":"T"})",
       "2.",
       {"2. **T**", "  - Pourquoi: R", "  - Prix indicatif: 100-150 EUR",
        "  - Guide Veltrano: https://veltrano.example/g", "  - A eviter: A"}},
  };
  for (const auto& c : cases) EXPECT_EQ(upgrade_markdown_lines(json(c.upgrade), c.bullet, kOrigin), c.lines) << c.upgrade;
}

TEST(VaultReaders, ModelFamilyFromTitleAndRuntimeReference) {
  struct Case {
    const char* entry;
    const char* family;
  };
  // The family is matched on the lower-cased title together with the run reference. qwen is tried
  // before hermes, and hermes before llama. The Kelvin sign is not folded to k here, unlike in
  // vault_slug, so "Kimi" with it stays Generaliste.
  const Case cases[] = {
      {R"({"name":"DeepSeek Coder"})", "Code / raisonnement"},
      {R"({"name":"Hermes 3 Llama"})", "Hermes"},  // hermes is tested before llama
      {R"({"name":"Qwen Hermes"})", "Qwen"},
      {R"({"name":"Mistral Small"})", "Mistral"},
      {R"({"name":"Llama 3.1"})", "Llama"},
      {R"({"name":"Starcoder 2"})", "Code / raisonnement"},
      {R"({"name":"Phi 4"})", "Generaliste"},
      {R"({"name":"Modele maison","ollama":"qwen2.5-coder:7b"})", "Qwen"},  // the reference counts
      {R"({"name":"QWEN3"})", "Qwen"},
      {R"({"name":"\u212aimi"})", "Generaliste"},
      {R"("texte")", "Generaliste"},
  };
  const MachineScan scan = scan_from(minimal_scan_json("M"));
  for (const auto& c : cases) {
    // Each entry is the only compatible model, so the first "- Famille: " line is its own.
    const Json verdict = Json{{"compatible", Json::array({json(c.entry)})}};
    EXPECT_EQ(line_starting(model_cards_markdown(scan, verdict), "- Famille: "), std::string("- Famille: ") + c.family)
        << c.entry;
  }
}

TEST(VaultReaders, CompatibleNoteUsesTheScanCommandPrefix) {
  struct Case {
    const char* runtimes;
    const char* command;
  };
  // A scan with only WSL Ollama prefixes the command with wsl.exe. A native install takes
  // precedence when both exist, and no runtime gives the plain command.
  const Case cases[] = {
      {R"({"ollama_wsl":{"installed":true}})", "  - `wsl.exe ollama run mistral:7b`"},
      {R"({"ollama":{"installed":true},"ollama_wsl":{"installed":true}})", "  - `ollama run mistral:7b`"},
      {R"({})", "  - `ollama run mistral:7b`"},
  };
  const Json verdict = json(R"({"compatible":[{"name":"Mistral 7B","label":"Conseille","ollama":"mistral:7b"}]})");
  for (const auto& c : cases) {
    MachineScan scan = scan_from(minimal_scan_json("M"));
    scan.runtimes = json(c.runtimes);
    EXPECT_EQ(compatible_models_markdown(scan, verdict),
              lines({"# Modeles compatibles", "", "- **Mistral 7B ** - Conseille", c.command}))
        << c.runtimes;
  }
}

TEST(VaultReaders, BenchmarkNumbers) {
  struct Case {
    const char* benchmark;
    const char* rate;
    const char* time;
  };
  // elapsed_ms counts only as a non-negative integer, so -5, 12.7 and "12" give 0. The rate takes
  // any number, negatives included, but not strings. A non-object gives both zeros.
  const Case cases[] = {
      {R"({"elapsed_ms":-5})", "- Debit estime: 0 tok/s", "- Temps: 0 ms"},
      {R"({"elapsed_ms":12.7})", "- Debit estime: 0 tok/s", "- Temps: 0 ms"},
      {R"({"elapsed_ms":"12","estimated_tokens_per_second":"fast"})", "- Debit estime: 0 tok/s", "- Temps: 0 ms"},
      {R"({"estimated_tokens_per_second":31,"elapsed_ms":1530})", "- Debit estime: 31 tok/s", "- Temps: 1530 ms"},
      {R"({"estimated_tokens_per_second":12.5})", "- Debit estime: 12.5 tok/s", "- Temps: 0 ms"},
      {R"({"estimated_tokens_per_second":-2.25})", "- Debit estime: -2.25 tok/s", "- Temps: 0 ms"},
      {R"([])", "- Debit estime: 0 tok/s", "- Temps: 0 ms"},
  };
  for (const auto& c : cases) {
    const std::string note = benchmark_markdown(json(c.benchmark));
    EXPECT_EQ(note, lines({"# Benchmarks", "", "- Modele: modele", c.rate, c.time})) << c.benchmark;
  }
}

TEST(VaultReaders, ScoresEachNoteReads) {
  struct Case {
    const char* verdict;
    const char* report;  // note 07, first integer of score, /score/score, compatibility_score
    const char* hermes;  // /score/score only
  };
  // The report takes the first integer among score, score.score and compatibility_score. So in the
  // first case 72.5 is skipped and 70 is used. Hermes reads only score.score as an integer. A
  // float such as 80.0 or a string counts for neither.
  const Case cases[] = {
      {R"({"score":72.5,"compatibility_score":70})", "- Score Veltrano: 70/100", "Score Veltrano: non calcule"},
      {R"({"score":{"score":81}})", "- Score Veltrano: 81/100", "Score Veltrano: 81/100"},
      {R"({"score":80})", "- Score Veltrano: 80/100", "Score Veltrano: non calcule"},
      {R"({"score":-3})", "- Score Veltrano: -3/100", "Score Veltrano: non calcule"},
      {R"({"score":{"score":80.0}})", "- Score Veltrano: non calcule", "Score Veltrano: non calcule"},
      {R"({"score":"80","compatibility_score":"70"})", "- Score Veltrano: non calcule", "Score Veltrano: non calcule"},
      {R"({"score":18446744073709551615})", "- Score Veltrano: 18446744073709551615/100",
       "Score Veltrano: non calcule"},
      {R"(null)", "- Score Veltrano: non calcule", "Score Veltrano: non calcule"},
  };
  const MachineScan scan = scan_from(minimal_scan_json("M"));
  for (const auto& c : cases) {
    const Json verdict = json(c.verdict);
    EXPECT_EQ(line_starting(share_ready_report_markdown(scan, verdict, std::nullopt, kOrigin), "- Score Veltrano: "),
              c.report)
        << c.verdict;
    EXPECT_EQ(line_starting(hermes_markdown(scan, verdict), "Score Veltrano: "), c.hermes) << c.verdict;
  }
}

TEST(VaultReaders, ListsReadFromTheFirstKeyPresent) {
  const MachineScan scan = scan_from(minimal_scan_json("M"));
  // blocked_next present but not an array: the blocked list is empty even
  // though blocked holds one.
  const Json blocked = json(R"({"blocked_next":"x","blocked":[{"name":"B"}],"new":null,"new_models":[{"name":"N"}]})");
  EXPECT_NE(share_ready_report_markdown(scan, blocked, std::nullopt, kOrigin)
                .find("- Aucun palier proche bloque dans le diagnostic actuel."),
            std::string::npos);
  const std::string catalog = catalog_state_markdown(blocked);
  EXPECT_EQ(line_starting(catalog, "- Paliers proches bloques: "), "- Paliers proches bloques: 0");
  EXPECT_EQ(line_starting(catalog, "- Nouveaux modeles utiles: "), "- Nouveaux modeles utiles: 0");
  EXPECT_NE(catalog.find("- Aucun nouveau modele compatible signale."), std::string::npos);

  // Purchases: note 07 falls back to shopping_list, notes 04 and 06 read only upgrades.
  const Json shopping = json(R"({"shopping_list":["SSD 2 To","Alimentation 850 W"]})");
  const std::string report = share_ready_report_markdown(scan, shopping, std::nullopt, kOrigin);
  EXPECT_NE(report.find("## Upgrade utile\n\n- SSD 2 To\n- Alimentation 850 W\n\n## Suite conseillee"),
            std::string::npos);
  EXPECT_EQ(buying_guides_markdown(shopping, kOrigin),
            lines({"# Achats guides", "", "## Guides Veltrano", "", "- Aucun achat guide exporte."}));
  EXPECT_NE(shopping_list_markdown(shopping, scan, kOrigin)
                .find("1. Aucun achat prioritaire calcule. Garde la machine actuelle et mesure les performances."),
            std::string::npos);

  // A compatible key that is missing: note 01 has nothing, note 08 reads models.
  const Json models = json(R"({"models":[{"name":"Phi 4"}]})");
  EXPECT_EQ(compatible_models_markdown(scan, models),
            lines({"# Modeles compatibles", "", "- Aucun modele compatible exporte."}));
  EXPECT_EQ(line_starting(model_cards_markdown(scan, models), "## "), "## Phi 4");
}

TEST(VaultReaders, VerdictOfACompatibilityAnswer) {
  struct Case {
    std::optional<std::string> answer;
    const char* verdict;
  };
  // A present compatibility key wins even when it is null. Without the key, the whole answer is
  // the verdict, whatever its type. An absent answer gives null.
  const Case cases[] = {
      {R"({"compatibility":{"score":1},"other":2})", R"({"score":1})"},
      {R"({"compatibility":null,"score":1})", "null"},
      {R"({"score":1})", R"({"score":1})"},
      {R"([1])", "[1]"},
      {std::nullopt, "null"},
  };
  for (const auto& c : cases) {
    std::optional<Json> answer;
    if (c.answer) answer = json(*c.answer);
    EXPECT_EQ(write_json(verdict_of(answer)), c.verdict) << c.answer.value_or("(none)");
  }
}

}  // namespace
}  // namespace torvane::vault_test
