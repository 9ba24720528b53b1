// Every note of the three fixtures against its text written out by hand, and
// the Lorekiln memory note's own cases.
#include <gtest/gtest.h>

#include "lib/text.hpp"
#include "obsidian_vault/vault_notes.hpp"
#include "vault_golden.hpp"

namespace torvane::vault_test {
namespace {

using namespace torvane::vault;

// The notes as the export builds them from its inputs.
Notes build_notes(const MachineScan& scan, const std::optional<Json>& compatibility,
                  const std::optional<Json>& benchmark, const std::optional<std::string>& memory) {
  // verdict_of takes the value under the compatibility key when that key is present, even when it
  // is null, and otherwise the whole answer. Absent input gives null. The numbered notes read this
  // unwrapped verdict, while lorekiln_markdown gets the whole answer.
  const Json& verdict = verdict_of(compatibility);
  // The generated Lorekiln text is the default memory. A memory that is present and not blank
  // replaces it whole, with nothing merged.
  std::string chosen = lorekiln_markdown(scan, compatibility, kOrigin);
  if (memory && !is_blank(*memory)) chosen = *memory;
  // Fifteen files are set, which is the count expect_notes asserts. Adding or removing a note
  // means changing both places.
  Notes n;
  n["00-Machine.md"] = machine_profile_markdown(scan);
  n["01-Modeles-compatibles.md"] = compatible_models_markdown(scan, verdict);
  n["02-Modeles-installes.md"] = installed_models_markdown(scan);
  n["03-Benchmarks.md"] = benchmark_markdown(benchmark);
  n["04-Achats-guides.md"] = buying_guides_markdown(verdict, kOrigin);
  // Note 05 gets the raw optional memory, so it can tell an absent memory from a blank one itself.
  // The journal and MEMORY.md get the chosen text instead.
  n["05-Dialogues-locaux.md"] = dialogue_memory_markdown(memory);
  n["06-Dossier-configuration.md"] = shopping_list_markdown(verdict, scan, kOrigin);
  n["07-Rapport-partageable.md"] = share_ready_report_markdown(scan, verdict, benchmark, kOrigin);
  n["08-Fiches-modeles.md"] = model_cards_markdown(scan, verdict);
  n["09-Catalogues-Veltrano.md"] = catalog_state_markdown(verdict);
  n["10-Journal-torvane.md"] = torvane_journal_markdown(scan, chosen);
  n["INDEX.md"] = vault_index_markdown(scan);
  n["MANIFESTE.md"] = vault_manifest_markdown(scan.name);
  n["MEMORY.md"] = chosen;
  n["HERMES.md"] = hermes_markdown(scan, verdict);
  return n;
}

void expect_notes(const Notes& got, const Notes& want) {
  // The size check comes first, so an extra or missing note fails before any text is compared.
  ASSERT_EQ(got.size(), 15u);
  for (const auto& [file, text] : want) {
    SCOPED_TRACE(file);
    // ASSERT stops at a missing file before at() could throw. SCOPED_TRACE puts the file name on
    // every failure in this pass.
    ASSERT_TRUE(got.count(file));
    EXPECT_EQ(got.at(file), text);
  }
}

TEST(VaultNotes, MinimalScanWithoutVerdict) {
  const MachineScan scan = scan_from(minimal_scan_json(kMinimalName));
  // With no compatibility, benchmark or memory, every note takes its fallback text. The golden
  // minimal notes hold that text.
  expect_notes(build_notes(scan, std::nullopt, std::nullopt, std::nullopt), minimal_notes(kOrigin));
}

TEST(VaultNotes, FullScanWithAVerdictPastEveryCap) {
  const MachineScan scan = scan_from(kFullScan);
  // The memory here is not blank, so MEMORY.md holds kFullMemory rather than the generated
  // Lorekiln text.
  expect_notes(build_notes(scan, json(full_compatibility()), json(kFullBenchmark), std::string(kFullMemory)),
               full_notes(kOrigin));
  // The generated Lorekiln text is checked on its own because the replacement above hides it from
  // the notes.
  EXPECT_EQ(lorekiln_markdown(scan, json(full_compatibility()), kOrigin), full_lorekiln(kOrigin));
}

TEST(VaultNotes, HostileMachineName) {
  const MachineScan scan = scan_from(minimal_scan_json(kHostileName));
  // The memory "note" is not blank, so the journal and MEMORY.md hold it and not the generated
  // text.
  const Notes n = build_notes(scan, std::nullopt, std::nullopt, std::string("note"));
  const std::string name = kHostileName;
  // Titles show the name as it is; front matters cannot be broken by it.
  EXPECT_EQ(n.at("INDEX.md"), index_note(name));
  // The manifest and journal front matter hold the escaped form kHostileFrontMatter, while the
  // titles keep the raw name.
  EXPECT_EQ(n.at("MANIFESTE.md"), manifest_note(kHostileFrontMatter));
  EXPECT_EQ(n.at("10-Journal-torvane.md"), journal_note(kHostileFrontMatter, name, "note"));
  // With no verdict, Hermes has no integer score and prints its fallback.
  EXPECT_EQ(n.at("HERMES.md"), hermes_note(name, "Score Veltrano: non calcule"));
  // The prefix length is two for "# " plus one for the newline, so the first line must be exactly
  // the name as a heading.
  EXPECT_EQ(n.at("00-Machine.md").substr(0, name.size() + 3), "# " + name + "\n");
  EXPECT_EQ(vault_slug(kHostileName), kHostileSlug);

  // The front matter stays two lines of YAML between its fences: the name
  // adds no line, and its value ends at the last character of its line.
  const std::string& manifest = n.at("MANIFESTE.md");
  // find returning 0 means the note opens with the fence, the two fixed keys and the opening quote
  // of the machine value, with nothing before them.
  EXPECT_EQ(manifest.find("---\ntype: vault_manifest\nsource: veltrano-local-torvane\nmachine: \""), 0u);
  const size_t line_end = manifest.find('\n', manifest.find("machine: "));
  // The five characters after the machine line are a newline, the closing fence and a newline. So
  // no name can push a further line into the front matter.
  EXPECT_EQ(manifest.substr(line_end, 5), "\n---\n");
  EXPECT_EQ(manifest[line_end - 1], '"');
  EXPECT_NE(manifest[line_end - 2], '\\');  // the closing quote is not escaped
}

TEST(VaultNotes, HostileModelEntriesPassAsText) {
  MachineScan scan = scan_from(minimal_scan_json("M"));
  // The entry carries HTML, bold markers and a backtick inside the run reference, and none of
  // these is escaped in the note.
  const Json verdict =
      json(R"({"compatible":[{"name":"<img src=x onerror=alert(1)>","label":"**gras**","ollama":"a`b"}]})");
  // The expected text keeps a space before the closing bold marker, as every compatible-note line
  // in these tests does.
  EXPECT_EQ(compatible_models_markdown(scan, verdict),
            lines({"# Modeles compatibles", "", "- **<img src=x onerror=alert(1)> ** - **gras**",
                   "  - `ollama run a`b`"}));
}

TEST(VaultNotes, DialogueAndJournalTrimTheMemoryText) {
  const MachineScan scan = scan_from(minimal_scan_json("M"));
  struct Case {
    std::optional<std::string> memory;
    const char* dialogue_last;  // last entry of note 05
    const char* journal_last;   // last entry of note 10
  };
  // Each case gives the last entry of both notes. A blank memory and an absent memory give the
  // same fallback texts.
  const Case cases[] = {
      {std::string("  note  "), "note", "note"},
      {std::string(" \n \t\n"), "Utilise le bouton `Sauver memoire` apres une reponse utile.",
       "Aucun journal Lorekiln exporte."},
      {std::nullopt, "Utilise le bouton `Sauver memoire` apres une reponse utile.", "Aucun journal Lorekiln exporte."},
      {std::string("\u00a0a\u3000"), "a", "a"},  // Unicode white space
  };
  for (const auto& c : cases) {
    const std::string dialogue = dialogue_memory_markdown(c.memory);
    // The journal takes a plain string, so an absent memory reaches it as an empty one.
    const std::string journal = torvane_journal_markdown(scan, c.memory.value_or(""));
    // Everything after the last newline is the last line. This works only because the note does
    // not end with a newline.
    EXPECT_EQ(dialogue.substr(dialogue.rfind('\n') + 1), c.dialogue_last);
    // The journal's last entry is the text after its last blank line.
    EXPECT_EQ(journal.substr(journal.rfind("\n\n") + 2), c.journal_last);
  }
}

TEST(LorekilnNote, CompatibilityCases) {
  const MachineScan scan = scan_from(minimal_scan_json(kMinimalName));
  // These are the fixed Lorekiln lines for the minimal scan. An unknown OS still leaves a trailing
  // space after "inconnu".
  const std::vector<std::string> head = {"# Machine IA locale", "", "- Nom: Atelier 3D/IA", "- OS: inconnu ",
                                         "- CPU: inconnu (0 coeurs)", "- RAM: 0 Go", "- GPU: non detecte",
                                         "- VRAM: non confirmee", ""};
  std::vector<std::string> tail = {"## Modeles installes", "", "- Aucun modele Ollama detecte."};
  tail += memory_notes_block();
  // Each expected note is the head, then the compatibility block under test, then the
  // installed-models and memory tail.
  auto note = [&](std::vector<std::string> block) {
    std::vector<std::string> l = head;
    l += block;
    l += tail;
    return lines(l);
  };
  const std::vector<std::string> dossier_start = {"## Compatibilite Veltrano", ""};
  // The compatibility section opens with its heading and a blank line, then the case's lines, then
  // the dossier section whose body is the given dossier note text.
  auto with_dossier = [&](std::vector<std::string> block, const std::string& dossier) {
    std::vector<std::string> l = dossier_start;
    l += block;
    l += {"", "## Dossier de configuration Veltrano", "", dossier, ""};
    return l;
  };

  struct Case {
    const char* name;
    std::optional<std::string> compatibility;
    std::string want;
  };
  // This is the dossier that shopping_list_markdown writes when the verdict has no upgrades.
  const std::string placeholder_dossier = minimal_dossier(kOrigin);
  // The guide URL is the origin followed by the entry's path, so "/guides/ram" becomes kOrigin +
  // "/guides/ram".
  std::vector<std::string> filled = {"# Dossier de configuration Veltrano", "", "- Machine: Atelier 3D/IA",
                                     "- GPU actuel: non detecte", "- VRAM actuelle: non confirmee",
                                     "- RAM actuelle: 0 Go", "", "## Achats prioritaires", "", "1. SSD 2 To", "",
                                     "## Guides et alternatives", "", std::string("- RAM: ") + kOrigin + "/guides/ram"};
  filled += dossier_checks();
  const std::string filled_dossier = lines(filled);
  // absent: no compatibility section at all. A non-integer score writes no score line. A nested
  // object gives its score and label. A value above the signed 64-bit range is passed over, so the
  // summary becomes the verdict. The largest signed value prints unclamped over /100. A top-level
  // verdict wins over the nested summary and label. Empty arrays keep their headings. vam_q4 is
  // shown only as an integer, and a non-object entry is titled "modele". Non-array lists write
  // nothing.
  const Case cases[] = {
      {"absent", std::nullopt, minimal_lorekiln()},
      {"score 72.5 gives no score line", R"({"compatibility":{"score":72.5}})",
       note(with_dossier({}, placeholder_dossier))},
      {"negative nested score", R"({"compatibility":{"score":{"score":-4,"label":"Faible"}}})",
       note(with_dossier({"- Score: -4/100", "- Verdict: Faible"}, placeholder_dossier))},
      {"score above the signed range passed over",
       R"({"compatibility":{"score":18446744073709551615,"summary":"S"}})",
       note(with_dossier({"- Verdict: S"}, placeholder_dossier))},
      {"largest signed score", R"({"compatibility":{"score":9223372036854775807}})",
       note(with_dossier({"- Score: 9223372036854775807/100"}, placeholder_dossier))},
      {"verdict order", R"({"compatibility":{"verdict":"V","score":{"summary":"S2","label":"L"}}})",
       note(with_dossier({"- Verdict: V"}, placeholder_dossier))},
      {"present but empty lists keep their headings",
       R"({"compatibility":{"models":[],"new":[],"blocked_next":[],"upgrades":[]}})",
       note(with_dossier({"", "### Modeles conseilles", "", "### Nouveaux modeles du catalogue", "",
                          "### Prochains paliers bloques", "", "### Upgrades recommandes"},
                         placeholder_dossier))},
      {"blocked vram_q4 only as an integer",
       R"({"compatibility":{"blocked_next":[{"name":"Qwen3 32B","vram_q4":16},{"name":"Qwen3 32B","vram_q4":"16"},3]}})",
       note(with_dossier({"", "### Prochains paliers bloques", "- Qwen3 32B - 16 Go VRAM Q4", "- Qwen3 32B",
                          "- modele"},
                         placeholder_dossier))},
      {"lists that are not arrays are left out",
       R"({"compatibility":{"model_recommendations":{"a":1},"compatible":"x","new":"y","upgrades":{}}})",
       note(with_dossier({}, placeholder_dossier))},
      // The verdict itself, without its envelope: nothing is found under
      // /compatibility, but the dossier is built from the argument.
      {"verdict without envelope",
       R"({"score":90,"upgrades":["SSD 2 To"],"buying_guides":[{"title":"RAM","url":"/guides/ram"}]})",
       note(with_dossier({}, filled_dossier))},
      {"a scalar answer", R"(5)", note(with_dossier({}, placeholder_dossier))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Json> compatibility;
    // The Json is built only when the case has text, so the absent case passes nullopt.
    if (c.compatibility) compatibility = json(*c.compatibility);
    EXPECT_EQ(lorekiln_markdown(scan, compatibility, kOrigin), c.want);
  }
}

TEST(LorekilnNote, InstalledModelsAreNotCapped) {
  MachineScan scan = scan_from(minimal_scan_json("M"));
  // Forty models, each of 1.5 Go. The second and fifth fields stay empty.
  for (int i = 0; i < 40; ++i) scan.installed_models.push_back(InstalledModel{"m" + std::to_string(i), {}, 1.5, "ollama", {}});
  const std::string note = lorekiln_markdown(scan, std::nullopt, kOrigin);
  // Both the first and the fortieth model appear, so the Lorekiln list is not cut at any count
  // below 40.
  EXPECT_NE(note.find("- m0 - 1.5 Go\n"), std::string::npos);
  EXPECT_NE(note.find("- m39 - 1.5 Go\n"), std::string::npos);
  // The installed note uses another format. The empty second field leaves two spaces before the
  // runtime in parentheses.
  EXPECT_NE(installed_models_markdown(scan).find("- m39  (ollama) - 1.5 Go"), std::string::npos);
}

}  // namespace
}  // namespace torvane::vault_test
