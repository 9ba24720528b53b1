/*
 * Builds the exact Markdown notes the vault export must write for each fixture, as maps from file
 * name to text, so a test can compare each generated file with its entry. Shared helpers hold the
 * wording that is the same in every vault and take only the values that vary. The per-fixture
 * builders fill in the rest and splice line blocks together with the vector append operator.
 * Builders that need links take the site origin, because relative guide paths are expected with it
 * in front. Line lists go through lines(), and the full fixture's input goes through Json and
 * write_json, all from the support header.
 */
#pragma once
// Three fixtures and the exact notes they must give, written out line by line
// from the description of each note (never produced by the program):
//   minimal - a scan with only its required members, no verdict, no benchmark;
//   full    - every scan value, a benchmark, and a verdict whose lists run past
//             every cap;
//   hostile - a machine name with quotes, a backslash, a line break, markup
//             and letters whose lower case is special.
#include <map>
#include <string>
#include <vector>

#include "vault_support.hpp"

namespace torvane::vault_test {

using Notes = std::map<std::string, std::string>;

// ---------------------------------------------------------------------------
// texts common to every vault

inline std::string index_note(const std::string& name) {
  // The name goes into the heading exactly as passed, so the hostile fixture expects its quotes,
  // line break and markup here unchanged.
  return lines({"# Vault Veltrano - " + name, "", "## Navigation", "",
                "- [[MANIFESTE]] : inventaire des fichiers et regles de memoire locale.",
                "- [[00-Machine]] : profil materiel et runtimes.",
                "- [[01-Modeles-compatibles]] : modeles proposes par Veltrano.",
                "- [[02-Modeles-installes]] : modeles Ollama detectes localement.",
                "- [[03-Benchmarks]] : dernier benchmark exporte.",
                "- [[04-Achats-guides]] : upgrades et liens utiles.",
                "- [[05-Dialogues-locaux]] : conversations sauvegardees depuis l'app.",
                "- [[06-Dossier-configuration]] : dossier technique et vérifications.",
                "- [[07-Rapport-partageable]] : synthese claire a copier ou publier.",
                "- [[08-Fiches-modeles]] : forces, usages et limites des modeles locaux.",
                "- [[09-Catalogues-Veltrano]] : versions catalogues, nouveautes et paliers.",
                "- [[10-Journal-torvane]] : rapport, Arena, Quillmark, dialogues et benchmarks exportes.",
                "- [[MEMORY]] : memoire principale reutilisable par IA locale.",
                "- [[HERMES]] : charte locale pour Hermes Agent.", "", "## Regle", "",
                "- Mesurer avant de conclure.", "- Garder les conversations utiles, pas tous les logs.",
                "- Synchroniser ou publier seulement avec accord explicite."});
}

// Takes the whole front matter line ready-made, for example machine: "Atelier 3D/IA", so each
// fixture decides its own quoting; everything else in the manifest is fixed text.
inline std::string manifest_note(const std::string& front_matter_line) {
  return lines({"---", "type: vault_manifest", "source: veltrano-local-torvane", front_matter_line, "---", "",
                "# Manifeste vault Obsidian", "",
                "Ce fichier sert de carte du vault exporte par Veltrano Local Torvane. Il separe les preuves "
                "techniques, les decisions et la memoire utile.",
                "", "## Fichiers exportes", "", "- [[INDEX]] - point d'entree du vault.",
                "- [[00-Machine]] - CPU, RAM, GPU, VRAM, OS et runtimes.",
                "- [[01-Modeles-compatibles]] - modeles recommandes et compatibles.",
                "- [[02-Modeles-installes]] - modeles Ollama detectes localement.",
                "- [[03-Benchmarks]] - mesures locales, vitesse, latence et erreurs.",
                "- [[04-Achats-guides]] - upgrades utiles si un blocage est prouve.",
                "- [[05-Dialogues-locaux]] - reponses locales sauvegardees par l'utilisateur.",
                "- [[06-Dossier-configuration]] - dossier technique contextualise.",
                "- [[07-Rapport-partageable]] - synthese courte partageable.",
                "- [[08-Fiches-modeles]] - forces, usages et limites des modeles.",
                "- [[09-Catalogues-Veltrano]] - versions catalogues, nouveautes et paliers.",
                "- [[10-Journal-torvane]] - journal complet Lorekiln.",
                "- [[MEMORY]] - memoire principale a relire par une IA locale.",
                "- [[HERMES]] - regles Hermes Agent et garde-fous.", "", "## Regles de memoire", "",
                "- Garder les preuves utiles : machine, modeles, benchmarks, decisions et prompts valides.",
                "- Ne pas transformer les estimations en preuves : benchmarker quand c'est possible.",
                "- Ne pas synchroniser ni publier de contenu personnel sans action explicite."});
}

// trimmed_memory is the last element. The full fixture passes its memory text with the outer
// spaces and line breaks removed. The minimal fixture, which has no memory text, passes its whole
// generated Lorekiln text.
inline std::string journal_note(const std::string& front_matter_line, const std::string& name,
                                const std::string& trimmed_memory) {
  return lines({"---", "type: journal_torvane", front_matter_line, "runtime: veltrano-local-torvane", "---", "",
                "# Journal torvane - " + name, "",
                "Ce fichier regroupe les preuves utiles du torvane: rapport machine, Arena locale, Quillmark, "
                "dialogues sauvegardes, benchmarks et prochaines actions.",
                "", "## Regles d'usage", "", "- Garder les mesures locales avec leur modèle et leur machine.",
                "- Ne pas transformer une estimation en preuve.", "- Sauvegarder uniquement les conversations utiles.",
                "- Utiliser [[HERMES]] pour relire, résumer et transformer ce journal en décisions.", "",
                trimmed_memory});
}

// score_line is a complete line, either 'Score Veltrano: non calcule' when there is no verdict or
// 'Score Veltrano: 81/100'. Unlike the other notes, this text gets one more line break appended
// after lines(), so a comparison fails if the export leaves it off.
inline std::string hermes_note(const std::string& name, const std::string& score_line) {
  return lines({"# HERMES.md", "", "Machine: " + name, score_line, "", "## Regles", "",
                "- Utiliser cette machine comme torvane IA locale personnel.",
                "- Privilegier les modeles compatibles avec la VRAM disponible.",
                "- Noter chaque benchmark dans `03-Benchmarks.md`.",
                "- Garder les decisions d'upgrade dans `04-Achats-guides.md`.",
                "- Ne pas inventer les performances: mesurer ou marquer comme estimation."}) +
         "\n";
}

// A function-local static, built on the first call and returned by const reference, so every
// dossier shares one copy. Its first element is an empty line that separates it from the guide
// list above it.
inline const std::vector<std::string>& dossier_checks() {
  static const std::vector<std::string> v = {
      "", "## Verification avant achat", "", "- Relancer le scan apres upgrade.",
      "- Verifier la VRAM effective, l'alimentation et la place dans le boitier.",
      "- Lancer un benchmark Ollama avant de conclure.", "- Eviter les GPU 8 Go pour un usage LLM local confortable."};
  return v;
}

// A shared closing block, appended as the last lines of the Lorekiln text in both fixtures; like
// dossier_checks it starts with an empty separator line.
inline const std::vector<std::string>& memory_notes_block() {
  static const std::vector<std::string> v = {
      "", "## Notes", "",
      "- Objectif: garder cette machine a jour avec les nouveaux modeles locaux valides par Veltrano.",
      "- Usage conseille: Obsidian, Lorekiln, Ollama, tests Hermes/Qwen/Mistral selon VRAM disponible."};
  return v;
}

// Appends b to a in place and returns a, so appends can chain. Because b is a const vector
// reference, a braced list such as l += {"", "x"} first becomes a temporary vector. Both operands
// are std types, so argument-dependent lookup never finds this operator; only code inside this
// namespace reaches it.
inline std::vector<std::string>& operator+=(std::vector<std::string>& a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---------------------------------------------------------------------------
// minimal

inline const char* kMinimalName = "Atelier 3D/IA";

// Expected Lorekiln text for a scan with no verdict and no models. The OS line is 'inconnu'
// followed by one space and nothing else, and the comparison needs that trailing space exactly.
inline std::string minimal_lorekiln() {
  std::vector<std::string> l = {"# Machine IA locale",
                                "",
                                "- Nom: Atelier 3D/IA",
                                "- OS: inconnu ",
                                "- CPU: inconnu (0 coeurs)",
                                "- RAM: 0 Go",
                                "- GPU: non detecte",
                                "- VRAM: non confirmee",
                                "",
                                "## Modeles installes",
                                "",
                                "- Aucun modele Ollama detecte."};
  // With no verdict there are no compatibility or upgrade sections, so the notes block follows the
  // models list directly.
  l += memory_notes_block();
  return lines(l);
}

// With no upgrades and no guides, each section keeps one fallback line. The guide list becomes a
// single link to the hardware page under origin: origin O gives '- O/materiel'.
inline std::string minimal_dossier(const std::string& origin) {
  std::vector<std::string> l = {"# Dossier de configuration Veltrano",
                                "",
                                "- Machine: Atelier 3D/IA",
                                "- GPU actuel: non detecte",
                                "- VRAM actuelle: non confirmee",
                                "- RAM actuelle: 0 Go",
                                "",
                                "## Achats prioritaires",
                                "",
                                "1. Aucun achat prioritaire calcule. Garde la machine actuelle et mesure les performances.",
                                "",
                                "## Guides et alternatives",
                                "",
                                "- " + origin + "/materiel"};
  l += dossier_checks();
  return lines(l);
}

// The fifteen notes of the minimal fixture without memory text.
inline Notes minimal_notes(const std::string& origin) {
  Notes n;
  // Runtimes is an empty object in this scan, so the expected fence holds just {}. The whole fence
  // is one element with line breaks inside it.
  n["00-Machine.md"] = lines({"# Atelier 3D/IA", "", "## Materiel", "", "- OS: inconnu ", "- CPU: inconnu (0 coeurs)",
                              "- RAM: 0 Go", "- GPU: non detecte", "- VRAM: non confirmee",
                              "- Memoire unifiee: non", "- Stockage libre: 0 Go", "", "## Runtimes", "",
                              "```json\n{}\n```"});
  // Each empty input list gives a single placeholder bullet instead of an empty section.
  n["01-Modeles-compatibles.md"] = lines({"# Modeles compatibles", "", "- Aucun modele compatible exporte."});
  n["02-Modeles-installes.md"] = lines({"# Modeles installes", "", "- Aucun modele Ollama detecte."});
  n["03-Benchmarks.md"] = lines({"# Benchmarks", "", "- Aucun benchmark local exporte."});
  n["04-Achats-guides.md"] =
      lines({"# Achats guides", "", "## Guides Veltrano", "", "- Aucun achat guide exporte."});
  n["05-Dialogues-locaux.md"] =
      lines({"# Dialogues locaux", "", "Aucune reponse locale n'a encore ete sauvegardee depuis l'app.", "",
             "Utilise le bouton `Sauver memoire` apres une reponse utile."});
  n["06-Dossier-configuration.md"] = minimal_dossier(origin);
  // Without a score, the verdict reads 'non calcule'. With no benchmark, blocked tiers or
  // upgrades, each section keeps a fixed placeholder line, and the advice list at the end does not
  // change.
  n["07-Rapport-partageable.md"] = lines({"# Rapport IA locale Veltrano",
                                          "",
                                          "## Verdict",
                                          "",
                                          "**Atelier 3D/IA** avec 0 Go RAM, non confirmee et GPU non detecte.",
                                          "- Score Veltrano: non calcule",
                                          "- Ollama: non detecte",
                                          "- Modeles installes: 0",
                                          "",
                                          "## Modeles conseilles",
                                          "",
                                          "- Aucun modele compatible exporte par le diagnostic actuel.",
                                          "",
                                          "## Preuve locale",
                                          "",
                                          "- Aucun benchmark local lance.",
                                          "",
                                          "## A surveiller",
                                          "",
                                          "- Aucun palier proche bloque dans le diagnostic actuel.",
                                          "",
                                          "## Upgrade utile",
                                          "",
                                          "- Aucun achat prioritaire: mesurer davantage avant d'acheter.",
                                          "",
                                          "## Suite conseillee",
                                          "",
                                          "- Lancer au moins deux benchmarks comparables dans l'Arena locale.",
                                          "- Exporter le vault Obsidian si cette machine devient un vrai torvane IA.",
                                          "- Synchroniser avec le compte Veltrano pour creer un rapport partageable."});
  n["08-Fiches-modeles.md"] =
      lines({"# Fiches modeles locaux", "", "- Machine: Atelier 3D/IA - non confirmee VRAM - 0 Go RAM", "",
             "Aucun modele compatible exporte par ce diagnostic."});
  // With no verdict, both catalog versions read 'non communique' and all three counts are 0.
  n["09-Catalogues-Veltrano.md"] =
      lines({"# Catalogues Veltrano", "", "- Catalogue modeles: non communique",
             "- Catalogue upgrades: non communique", "- Modeles compatibles affiches: 0",
             "- Paliers proches bloques: 0", "- Nouveaux modeles utiles: 0", "", "## Nouveaux modeles", "",
             "- Aucun nouveau modele compatible signale.", "", "## Principe", "",
             "- Le site Veltrano maintient les catalogues modeles/materiel.",
             "- L'app relit le diagnostic serveur pour rester reactive sans nouvel exe.",
             "- Les choix critiques restent bases sur RAM, VRAM, stockage et benchmarks locaux."});
  // There is no memory text here, so the journal's tail and MEMORY.md below both hold the
  // generated Lorekiln text.
  n["10-Journal-torvane.md"] = journal_note(R"(machine: "Atelier 3D/IA")", kMinimalName, minimal_lorekiln());
  n["INDEX.md"] = index_note(kMinimalName);
  n["MANIFESTE.md"] = manifest_note(R"(machine: "Atelier 3D/IA")");
  n["MEMORY.md"] = minimal_lorekiln();
  n["HERMES.md"] = hermes_note(kMinimalName, "Score Veltrano: non calcule");
  return n;
}

// ---------------------------------------------------------------------------
// full

inline const char* kFullScan = R"({"name":"Tour Zen","machine_key":"local-1","source":"veltrano-local-torvane",
  "os_name":"Debian GNU/Linux","os_version":"12","cpu_name":"Ryzen 7 7700","cpu_cores":16,"ram_gb":64,
  "gpu_name":"RTX 4070","gpu_vendor":"NVIDIA","gpu_category":"discrete","vram_gb":12,"unified_memory":true,
  "storage_free_gb":512,
  "runtimes":{"ollama_wsl":{"installed":false},"ollama":{"installed":true,"version":"0.5.1"},"docker":{"installed":false}},
  "installed_models":[{"model_name":"qwen3","model_tag":"8b","size_gb":5.2,"runtime":"ollama"},
                      {"model_name":"mistral","runtime":"ollama"}],
  "raw_scan":{}})";

// The rate 42.0 is expected as '42 tok/s' and elapsed_ms as '1530 ms'. The preview keeps its inner
// line break inside a text fence in 03-Benchmarks.
inline const char* kFullBenchmark =
    R"({"model":"qwen3:8b","estimated_tokens_per_second":42.0,"elapsed_ms":1530,"prompt":"Bonjour","output_preview":"Salut\nca va"})";

inline const char* kFullMemory = "  Journal du jour\n\n- point  \n";

// The whole answer of the compatibility check: the verdict under
// `compatibility`, with lists longer than every cap.
inline std::string full_compatibility() {
  // Each list mixes complete objects, objects with missing fields, and bare strings or numbers,
  // then adds generated entries until it is past every cap. The expected notes below depend on
  // these exact counts.
  Json v = Json::object();
  // Only the score number shows up in the expected notes, as '81/100'; summary and label appear in
  // none of them.
  v["score"] = json(R"({"score":81,"summary":"Bonne machine","label":"B"})");
  v["verdict"] = "Pret pour l'IA locale";
  v["catalog_version"] = "2026.07";
  Json compatible = Json::array();
  // Params join the name ('Qwen3 8B Q4'), the label follows it in 01, ollama gives the run command
  // line, and reason feeds the report and the model card.
  compatible.push_back(json(R"({"name":"Qwen3 8B","params":"Q4","label":"Conseille","ollama":"qwen3:8b","reason":"Tient en VRAM"})"));
  // No params and no label. 01 expects 'Mistral 7B ' with a trailing space and status 'ok' in the
  // label position, and the report and card use 'ok' as the reason.
  compatible.push_back(json(R"({"name":"Mistral 7B","status":"ok","ollama":"mistral:7b"})"));
  // A bare string entry is expected under the placeholder name 'modele' in every note.
  compatible.push_back("texte");
  // An empty ollama string leaves this model without a command line in every note.
  compatible.push_back(json(R"({"name":"M4","ollama":""})"));
  // Adds M5 to M31, for 31 entries, the count the catalog note reports. 01 shows 30 (up to M30),
  // the report 6 and the cards 20.
  for (int i = 5; i <= 31; ++i) compatible.push_back(Json{{"name", "M" + std::to_string(i)}});
  v["compatible"] = compatible;
  Json recommendations = Json::array();
  recommendations.push_back(json(R"({"name":"R1"})"));
  recommendations.push_back(json(R"({"model":"R2"})"));
  recommendations.push_back(5);
  // The name and model keys each give a title (R1, R2) and the number 5 gives 'modele'. The loop
  // adds R4 to R13 for 13 entries; the Lorekiln list stops at R12, a cap of 12.
  for (int i = 4; i <= 13; ++i) recommendations.push_back(Json{{"name", "R" + std::to_string(i)}});
  v["model_recommendations"] = recommendations;
  Json upgrades = Json::array();
  // Every field is set. Title wins over name for the heading, and price, the relative guide_url,
  // avoid and effects each give a sub-line. Effects are expected in key order a, b, list, ratio,
  // vram_gb, with JSON-style values such as null and [1,2].
  upgrades.push_back(json(R"({"title":"RAM 64 Go","name":"RAM 64 Go","reason":"Plus de contexte",
      "price_range_eur":"150-200 EUR","guide_url":"/guides/ram","avoid":"Kits depareilles",
      "effects":{"vram_gb":16,"b":true,"a":null,"ratio":1.5,"list":[1,2]}})"));
  // Label is the heading and name follows after a colon. The external guide_url and the empty
  // reason add no sub-lines to any upgrade list.
  upgrades.push_back(json(R"({"label":"GPU 16 Go","name":"RTX 4060 Ti 16 Go","guide_url":"https://ailleurs.example/x","reason":""})"));
  upgrades.push_back("Ajouter un SSD NVMe");
  // A bare string is shown as plain text, and a number is shown under the bold placeholder
  // 'Upgrade'.
  upgrades.push_back(7);
  // U5 to U9 make 9 upgrades. The dossier keeps 6 (numbered 1 to 6), the guides note and Lorekiln
  // keep 8, and the report keeps 3.
  for (int i = 5; i <= 9; ++i) upgrades.push_back(Json{{"title", "U" + std::to_string(i)}});
  v["upgrades"] = upgrades;
  Json guides = Json::array();
  guides.push_back(json(R"({"title":"Choisir sa RAM","text":"Frequence et latence","url":"/guides/ram"})"));
  // A guide with no title, like the bare string below, is headed 'Guide Veltrano' and linked to
  // origin/materiel. Its text still shows in 04.
  guides.push_back(json(R"({"text":"Sans titre"})"));
  guides.push_back(json(R"({"title":"Externe","text":"Lien","url":"https://ailleurs.example/guide"})"));
  guides.push_back(json(R"({"title":"Vide","url":""})"));
  guides.push_back("chaine");
  // 13 guides in total; the dossier keeps 8 and 04 keeps 12. The 'Externe' URL appears in the
  // dossier but gets no link line in 04, and the empty URL leaves the dossier line ending in ': '.
  for (int i = 6; i <= 13; ++i)
    guides.push_back(Json{{"title", "G" + std::to_string(i)}, {"url", "/g" + std::to_string(i)}});
  v["buying_guides"] = guides;
  Json blocked = Json::array();
  blocked.push_back(json(R"({"name":"Qwen3 32B","vram_q4":16})"));
  blocked.push_back(json(R"({"name":"Llama 70B","vram_q4":"40"})"));
  blocked.push_back(json(R"({"name":"B3","params":"Q8"})"));
  // A numeric vram_q4 gives '16 Go VRAM Q4' in Lorekiln, the string '40' adds nothing, and params
  // show only in the report ('B3 Q8'). 9 entries, the catalog count; Lorekiln shows 8 and the
  // report 5.
  for (int i = 4; i <= 9; ++i) blocked.push_back(Json{{"name", "B" + std::to_string(i)}});
  v["blocked_next"] = blocked;
  Json fresh = Json::array();
  fresh.push_back(json(R"({"name":"Gemma 3","params":"12B","label":"Nouveau"})"));
  fresh.push_back(json(R"({"name":"N2","status":"beta"})"));
  for (int i = 3; i <= 11; ++i) fresh.push_back(Json{{"name", "N" + std::to_string(i)}});
  // Params and label give 'Gemma 3 12B - Nouveau'. N2 has no params, so a double space comes
  // before '- beta'. There are 11 entries: Lorekiln shows 8 and the catalog shows 10, by name and
  // params only.
  v["new"] = fresh;
  // The verdict sits under compatibility beside an unrelated member, so the export must take it
  // out of a larger answer.
  return write_json(Json{{"compatibility", v}, {"other", 1}});
}

inline std::vector<std::string> full_first_upgrade(const std::string& bullet, const std::string& origin) {
  // The first upgrade block is shared by four notes; bullet is '1.' in the dossier and '-'
  // elsewhere. Its sub-lines are indented two spaces, and the relative guide path gets origin in
  // front.
  return {bullet + " **RAM 64 Go**", "  - Pourquoi: Plus de contexte", "  - Prix indicatif: 150-200 EUR",
          "  - Guide Veltrano: " + origin + "/guides/ram", "  - A eviter: Kits depareilles",
          "  - Effet estime: a=null, b=true, list=[1,2], ratio=1.5, vram_gb=16"};
}

inline std::string full_dossier(const std::string& origin) {
  std::vector<std::string> l = {"# Dossier de configuration Veltrano", "", "- Machine: Tour Zen",
                                "- GPU actuel: RTX 4070", "- VRAM actuelle: 12 Go", "- RAM actuelle: 64 Go", "",
                                "## Achats prioritaires", ""};
  l += full_first_upgrade("1.", origin);
  // Number 7 appears as '**Upgrade**', and the guide list shows 8 of the 13 guides in input order.
  l += {"2. **GPU 16 Go**: RTX 4060 Ti 16 Go", "3. Ajouter un SSD NVMe", "4. **Upgrade**", "5. **U5**", "6. **U6**",
        "", "## Guides et alternatives", "",
        "- Choisir sa RAM: " + origin + "/guides/ram",
        "- Guide Veltrano: " + origin + "/materiel",
        "- Externe: https://ailleurs.example/guide",
        "- Vide: ",
        "- Guide Veltrano: " + origin + "/materiel",
        "- G6: " + origin + "/g6",
        "- G7: " + origin + "/g7",
        "- G8: " + origin + "/g8"};
  l += dossier_checks();
  return lines(l);
}

inline std::string full_lorekiln(const std::string& origin) {
  // Cores go in parentheses after the CPU name, and the score object's 81 becomes '81/100'.
  std::vector<std::string> l = {"# Machine IA locale", "", "- Nom: Tour Zen", "- OS: Debian GNU/Linux 12",
                                "- CPU: Ryzen 7 7700 (16 coeurs)", "- RAM: 64 Go", "- GPU: RTX 4070",
                                "- VRAM: 12 Go", "", "## Compatibilite Veltrano", "", "- Score: 81/100",
                                "- Verdict: Pret pour l'IA locale", "", "### Modeles conseilles", "- R1", "- R2",
                                "- modele"};
  // R4 to R12 close the recommendations at 12; R13 is left out.
  for (int i = 4; i <= 12; ++i) l.push_back("- R" + std::to_string(i));
  l += {"", "### Nouveaux modeles du catalogue", "- Gemma 3 12B - Nouveau", "- N2  - beta"};
  // N3 to N8 have no params and no label, so each keeps the double space and ends in ' - '.
  for (int i = 3; i <= 8; ++i) l.push_back("- N" + std::to_string(i) + "  - ");
  l += {"", "### Prochains paliers bloques", "- Qwen3 32B - 16 Go VRAM Q4", "- Llama 70B", "- B3"};
  for (int i = 4; i <= 8; ++i) l.push_back("- B" + std::to_string(i));
  l += {"", "### Upgrades recommandes"};
  l += full_first_upgrade("-", origin);
  // The whole full dossier is one element here, with its own line breaks inside it. Installed
  // models show only name and size; mistral, with no size, is just its name.
  l += {"- **GPU 16 Go**: RTX 4060 Ti 16 Go", "- Ajouter un SSD NVMe", "- **Upgrade**", "- **U5**", "- **U6**",
        "- **U7**", "- **U8**", "", "## Dossier de configuration Veltrano", "", full_dossier(origin), "",
        "## Modeles installes", "", "- qwen3 - 5.2 Go", "- mistral"};
  l += memory_notes_block();
  return lines(l);
}

inline Notes full_notes(const std::string& origin) {
  Notes n;
  // The scan lists runtimes as ollama_wsl, ollama, docker, but the expected text has them sorted
  // as docker, ollama, ollama_wsl and pretty-printed with two-space indent. unified_memory true
  // gives 'oui'.
  n["00-Machine.md"] =
      lines({"# Tour Zen", "", "## Materiel", "", "- OS: Debian GNU/Linux 12", "- CPU: Ryzen 7 7700 (16 coeurs)",
             "- RAM: 64 Go", "- GPU: RTX 4070", "- VRAM: 12 Go", "- Memoire unifiee: oui", "- Stockage libre: 512 Go",
             "", "## Runtimes", "",
             "```json\n"
             "{\n"
             "  \"docker\": {\n"
             "    \"installed\": false\n"
             "  },\n"
             "  \"ollama\": {\n"
             "    \"installed\": true,\n"
             "    \"version\": \"0.5.1\"\n"
             "  },\n"
             "  \"ollama_wsl\": {\n"
             "    \"installed\": false\n"
             "  }\n"
             "}\n"
             "```"});

  std::vector<std::string> compatible = {"# Modeles compatibles", "", "- **Qwen3 8B Q4** - Conseille",
                                         "  - `ollama run qwen3:8b`", "- **Mistral 7B ** - ok",
                                         "  - `ollama run mistral:7b`", "- **modele ** - "};
  // Entries 4 to 30 keep the space inside the bold name (no params) and end in ' - ' (no label);
  // M31 is past the cap of 30.
  for (int i = 4; i <= 30; ++i) compatible.push_back("- **M" + std::to_string(i) + " ** - ");
  n["01-Modeles-compatibles.md"] = lines(compatible);

  // The tagged model gives 'qwen3 8b (ollama) - 5.2 Go'. Mistral has no tag and no size, so a
  // double space comes before the runtime and no size follows.
  n["02-Modeles-installes.md"] =
      lines({"# Modeles installes", "", "- qwen3 8b (ollama) - 5.2 Go", "- mistral  (ollama)"});
  n["03-Benchmarks.md"] = lines({"# Benchmarks", "", "- Modele: qwen3:8b", "- Debit estime: 42 tok/s",
                                 "- Temps: 1530 ms", "- Prompt: Bonjour", "", "```text", "Salut\nca va", "```"});

  std::vector<std::string> guides = {"# Achats guides", "", "## Upgrades prioritaires", ""};
  guides += full_first_upgrade("-", origin);
  guides += {"- **GPU 16 Go**: RTX 4060 Ti 16 Go", "- Ajouter un SSD NVMe", "- **Upgrade**", "- **U5**", "- **U6**",
             "- **U7**", "- **U8**", "", "## Guides Veltrano", "",
             "- **Choisir sa RAM**: Frequence et latence", "  - " + origin + "/guides/ram",
             "- **Guide Veltrano**: Sans titre", "  - " + origin + "/materiel",
             "- **Externe**: Lien",
             "- **Vide**: ",
             "- **Guide Veltrano**: ", "  - " + origin + "/materiel"};
  // G6 to G12 close this list at 12 guides, one short of G13.
  for (int i = 6; i <= 12; ++i) guides += {"- **G" + std::to_string(i) + "**: ", "  - " + origin + "/g" + std::to_string(i)};
  n["04-Achats-guides.md"] = lines(guides);

  // When memory text exists, the note takes a different title and intro, and ends with the trimmed
  // memory.
  n["05-Dialogues-locaux.md"] =
      lines({"# Dialogues locaux sauvegardes", "",
             "Ces notes proviennent du bouton `Sauver memoire` dans Veltrano Local Torvane.", "",
             "Journal du jour\n\n- point"});
  n["06-Dossier-configuration.md"] = full_dossier(origin);

  // The report lists 6 of the compatible models and 5 of the blocked tiers. Models with no reason
  // fall back to 'a tester avec un benchmark local'.
  std::vector<std::string> report = {"# Rapport IA locale Veltrano", "", "## Verdict", "",
                                     "**Tour Zen** avec 64 Go RAM, 12 Go et RTX 4070.", "- Score Veltrano: 81/100",
                                     "- Ollama: Ollama Windows (0.5.1)", "- Modeles installes: 2", "",
                                     "## Modeles conseilles", "", "- **Qwen3 8B Q4**: Tient en VRAM",
                                     "  - Commande: `ollama run qwen3:8b`", "- **Mistral 7B**: ok",
                                     "  - Commande: `ollama run mistral:7b`",
                                     "- **modele**: a tester avec un benchmark local",
                                     "- **M4**: a tester avec un benchmark local",
                                     "- **M5**: a tester avec un benchmark local",
                                     "- **M6**: a tester avec un benchmark local", "", "## Preuve locale", "",
                                     "- Benchmark: qwen3:8b", "- Debit estime: 42 tok/s",
                                     "- Temps de reponse: 1530 ms", "", "## A surveiller", "",
                                     "- Palier proche: Qwen3 32B", "- Palier proche: Llama 70B",
                                     "- Palier proche: B3 Q8", "- Palier proche: B4", "- Palier proche: B5", "",
                                     "## Upgrade utile", ""};
  // Only the first three upgrades reach the report: the full first block, the GPU line and the
  // bare string.
  report += full_first_upgrade("-", origin);
  report += {"- **GPU 16 Go**: RTX 4060 Ti 16 Go", "- Ajouter un SSD NVMe", "", "## Suite conseillee", "",
             "- Lancer au moins deux benchmarks comparables dans l'Arena locale.",
             "- Exporter le vault Obsidian si cette machine devient un vrai torvane IA.",
             "- Synchroniser avec le compte Veltrano pour creer un rapport partageable."};
  n["07-Rapport-partageable.md"] = lines(report);

  // Card body for any model with no known family, used for 'modele' and M4 onward. Its diagnostic
  // reason is the same fallback text the report uses.
  const std::vector<std::string> general = {"- Famille: Generaliste", "- Force: Modele a valider localement.",
                                            "- Adapte a: Question simple, benchmark et comparaison.",
                                            "- Limite: Qualite et vitesse a confirmer sur cette machine.",
                                            "- Raison diagnostic: a tester avec un benchmark local"};
  // Qwen and Mistral get family-specific strength, use and limit lines, plus their reason and
  // command. The placeholder 'modele' entry gets only the general body.
  std::vector<std::string> cards = {"# Fiches modeles locaux", "", "- Machine: Tour Zen - 12 Go VRAM - 64 Go RAM", "",
                                    "## Qwen3 8B Q4", "", "- Famille: Qwen",
                                    "- Force: Bon compromis raisonnement court, technique et vitesse.",
                                    "- Adapte a: Question simple, resume, code leger, comparaison locale.",
                                    "- Limite: Les tailles 14B+ demandent plus de RAM/VRAM.",
                                    "- Raison diagnostic: Tient en VRAM", "- Commande: `ollama run qwen3:8b`", "",
                                    "## Mistral 7B", "", "- Famille: Mistral",
                                    "- Force: Bon modele generaliste, souvent agreable en francais.",
                                    "- Adapte a: Redaction, resume, assistant quotidien.",
                                    "- Limite: A comparer localement avec Qwen/Hermes sur les memes prompts.",
                                    "- Raison diagnostic: ok", "- Commande: `ollama run mistral:7b`", "",
                                    "## modele", ""};
  cards += general;
  cards.push_back("");
  // M4 to M20 bring the cards to 20, and each card ends with an empty line.
  for (int i = 4; i <= 20; ++i) {
    cards += {"## M" + std::to_string(i), ""};
    cards += general;
    cards.push_back("");
  }
  n["08-Fiches-modeles.md"] = lines(cards);

  // The counts are input list sizes before any cap: 31 compatible, 9 blocked, 11 new. The upgrade
  // catalog stays 'non communique' because the verdict carries no version for it.
  std::vector<std::string> catalog = {"# Catalogues Veltrano", "", "- Catalogue modeles: 2026.07",
                                      "- Catalogue upgrades: non communique", "- Modeles compatibles affiches: 31",
                                      "- Paliers proches bloques: 9", "- Nouveaux modeles utiles: 11", "",
                                      "## Nouveaux modeles", "", "- Gemma 3 12B", "- N2"};
  // N3 to N10 close the catalog's new models at 10.
  for (int i = 3; i <= 10; ++i) catalog.push_back("- N" + std::to_string(i));
  catalog += {"", "## Principe", "", "- Le site Veltrano maintient les catalogues modeles/materiel.",
              "- L'app relit le diagnostic serveur pour rester reactive sans nouvel exe.",
              "- Les choix critiques restent bases sur RAM, VRAM, stockage et benchmarks locaux."};
  n["09-Catalogues-Veltrano.md"] = lines(catalog);

  // The journal gets the trimmed memory text, not the Lorekiln text the minimal fixture uses.
  n["10-Journal-torvane.md"] = journal_note(R"(machine: "Tour Zen")", "Tour Zen", "Journal du jour\n\n- point");
  n["INDEX.md"] = index_note("Tour Zen");
  n["MANIFESTE.md"] = manifest_note(R"(machine: "Tour Zen")");
  // MEMORY.md keeps the raw memory, outer spaces and final line break included.
  n["MEMORY.md"] = kFullMemory;
  n["HERMES.md"] = hermes_note("Tour Zen", "Score Veltrano: 81/100");
  return n;
}

// ---------------------------------------------------------------------------
// hostile

// Quotes, a backslash, İ, the Kelvin sign, a line break and markup.
inline const char* kHostileName = "Poste \"Zen\" C:\\ \u0130\u212a\n<script>alert(1)</script>";
// Slug of kHostileName: ASCII letters are lower-cased, İ is expected as i and the Kelvin sign as
// k. Each run of other characters (quotes, backslash, spaces, line break, markup) becomes one
// hyphen, with none at either end.
inline const char* kHostileSlug = "poste-zen-c-i-k-script-alert-1-script";
// Front matter for the hostile name: the value sits in double quotes, inner double quotes become
// single quotes, the backslash is doubled, the line break becomes a space, and the markup and
// non-ASCII letters stay as they are.
inline const char* kHostileFrontMatter = "machine: \"Poste 'Zen' C:\\\\ \u0130\u212a <script>alert(1)</script>\"";

}  // namespace torvane::vault_test
