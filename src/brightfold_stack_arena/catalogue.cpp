// The two built-in tasks: their profiles, the repair starter derived from the
// reference game, the starter bundle digest, the task and benchmark
// identities every Stack Arena document carries, and the public brief.
#include "brightfold/brightfold.hpp"
#include "brightfold_browser/brightfold_browser.hpp"
#include "brightfold_stack_arena/brightfold_stack_arena.hpp"
#include "brightfold_stack_arena/stack_internal.hpp"
#include "lib/util.hpp"

namespace torvane::brightfold_stack_arena {

namespace {

// Only the first "{}" is replaced, and a pattern without one comes back unchanged. For example,
// fmt1("x {} y", "SMR-STATUS") gives "x SMR-STATUS y".
std::string fmt1(std::string_view pattern, std::string_view a) {
  std::string out(pattern);
  const auto at = out.find("{}");
  if (at != std::string::npos) out.replace(at, 2, a);
  return out;
}

// The greenfield starter texts and their pins come from the brightfold module, and this task has
// no issue tickets.
TaskProfile greenfield_profile() {
  TaskProfile p;
  p.task_id = kGreenfieldTaskId;
  p.title = "Vorure Dizo - construction v1";
  p.task_family = "greenfield_browser_game";
  p.mode = "greenfield";
  p.task_document = std::string(brightfold::benchmark_document_text());
  p.starter_files = {
      {std::string(brightfold::starter_index_html()), "index.html", brightfold::kStarterIndexHtmlSha256},
      {std::string(brightfold::starter_styles_css()), "styles.css", brightfold::kStarterStylesCssSha256},
      {std::string(brightfold::starter_game_js()), "game.js", brightfold::kStarterGameJsSha256},
  };
  p.starter_bundle_sha256 = brightfold::kStarterBundleSha256;
  p.issue_tickets_total = 0;
  return p;
}

// A missing key yields JSON null, so the identity documents always carry a "version" member even
// when the source document has none.
Json copy_or_null(const Json& v, const char* key) {
  const Json* m = find(v, key);
  return m ? *m : Json(nullptr);
}

}  // namespace

// The search counts non-overlapping occurrences, each time resuming just after the previous match.
// An empty source counts 0. Anything other than exactly one match fails with the label. For
// example, "aXbXc" with source "X" counts 2 and fails. Since the source does occur in the text,
// the reserve size cannot underflow.
Result<std::string> exact_replace_once(std::string_view text, std::string_view source, std::string_view replacement,
                                       std::string_view label) {
  size_t count = 0;
  size_t first = std::string_view::npos;
  if (!source.empty()) {
    for (size_t at = text.find(source); at != std::string_view::npos; at = text.find(source, at + source.size())) {
      if (count == 0) first = at;
      ++count;
    }
  }
  if (count != 1) return err(fmt1("Derivation du starter de maintenance impossible pour {}.", label));
  std::string out;
  out.reserve(text.size() - source.size() + replacement.size());
  out.append(text.substr(0, first));
  out.append(replacement);
  out.append(text.substr(first + source.size()));
  return out;
}

// game.js goes through three chained replacements (seed, win, reset), and the two other files get
// one each. The first failing step returns its error, so a changed reference text names the first
// label that no longer matches exactly once.
Result<ReferenceGame> derive_repair_starter(const ReferenceGame& reference) {
  ReferenceGame out;
  TRY(out.index_html, exact_replace_once(reference.index_html, "data-status=\"reference\"",
                                         "data-status=\"candidate\"", "SMR-STATUS"));
  TRY(std::string game, exact_replace_once(reference.game_js, "const transform = seedU32 & 7;",
                                           "const transform = 0;", "SMR-SEED-02"));
  TRY(game, exact_replace_once(game,
                               "const connectedPairs = COLORS.filter((color) => game.paths.get(color).length > 0)"
                               ".length;",
                               "const connectedPairs = 0;", "SMR-WIN-03"));
  TRY(out.game_js, exact_replace_once(game, "return newGame(game.seed);", "return newGame(DEFAULT_SEED);",
                                      "SMR-RESET-01"));
  TRY(out.styles_css, exact_replace_once(reference.styles_css, "    min-width: 280px;", "    min-width: 720px;",
                                         "SMR-MOBILE-04"));
  return out;
}

// The derived texts are paired with constant pins here and are not hashed; any mismatch surfaces
// later, when starter_bundle_digest rehashes each file.
Result<TaskProfile> repair_profile(const ReferenceGame& reference) {
  TRY(ReferenceGame derived, derive_repair_starter(reference));
  TaskProfile p;
  p.task_id = kRepairTaskId;
  p.title = "Vorure Dizo Repair v1";
  p.task_family = "maintenance_browser_game";
  p.mode = "maintenance";
  p.task_document = std::string(maintenance_task_document_text());
  p.starter_files = {
      {std::move(derived.index_html), "index.html", kRepairIndexHtmlSha256},
      {std::move(derived.styles_css), "styles.css", kRepairStylesCssSha256},
      {std::move(derived.game_js), "game.js", kRepairGameJsSha256},
  };
  p.starter_bundle_sha256 = kRepairBundleSha256;
  p.issue_tickets_total = 4;
  return p;
}

// A missing id falls back to greenfield. The repair profile is re-derived from the embedded
// reference game on every call.
Result<TaskProfile> task_profile(const std::optional<std::string>& task_id) {
  if (!task_id || *task_id == kGreenfieldTaskId) return greenfield_profile();
  if (*task_id == kRepairTaskId) return repair_profile(embedded_reference_game());
  return err("Piste Brightfold inconnue.");
}

// Each file is rehashed against its own pin. If a path appears twice, the later entry wins the
// slot. The bundle is then computed from the texts in the fixed order game.js, index.html,
// styles.css and must equal the pinned bundle digest.
Result<std::string> starter_bundle_digest(const TaskProfile& profile) {
  const std::string* texts[3] = {nullptr, nullptr, nullptr};  // game.js, index.html, styles.css
  for (const StarterFile& f : profile.starter_files) {
    if (sha256_hex(f.content) != f.sha256)
      return err("Starter Brightfold " + profile.task_id + " altere: " + f.path + ".");
    if (f.path == "game.js") texts[0] = &f.content;
    if (f.path == "index.html") texts[1] = &f.content;
    if (f.path == "styles.css") texts[2] = &f.content;
  }
  if (!texts[0] || !texts[1] || !texts[2])
    return err("Empreinte du bundle Brightfold " + profile.task_id + " incoherente.");
  const std::string bundle = brightfold::starter_bundle_sha256(*texts[0], *texts[1], *texts[2]);
  if (bundle != profile.starter_bundle_sha256)
    return err("Empreinte du bundle Brightfold " + profile.task_id + " incoherente.");
  return bundle;
}

// The digest is taken over the parsed task document, and the starter bundle is checked before the
// identity is built, so a tampered starter prevents any identity from being produced.
Result<Json> task_identity(const TaskProfile& profile) {
  auto parsed = parse_json(profile.task_document);
  if (!parsed.ok()) return err("Contrat de tache Brightfold illisible.");
  const Json& doc = parsed.value();
  TRY(std::string bundle, starter_bundle_digest(profile));
  Json id = Json::object();
  id["final_benchmark_id"] = "vorure-dizo-v1";
  id["id"] = profile.task_id;
  id["issue_tickets_total"] = profile.issue_tickets_total;
  id["mode"] = profile.mode;
  id["same_final_evaluator"] = true;
  id["spec_sha256"] = canonical_sha256(doc);
  id["starter_bundle_sha256"] = bundle;
  id["task_family"] = profile.task_family;
  id["title"] = profile.title;
  id["version"] = copy_or_null(doc, "version");
  return id;
}

// The starter bundle here is always the greenfield one, whichever task a document uses; the task's
// own bundle appears in task_identity.
Result<Json> benchmark_identity() {
  auto bench = parse_json(brightfold::benchmark_document_text());
  if (!bench.ok()) return err("Contrat Vorure Dizo illisible.");
  auto visible = parse_json(brightfold_browser::visible_contract_text());
  if (!visible.ok()) return err("Contrat visible Vorure Dizo illisible.");
  TRY(TaskProfile greenfield, task_profile(std::nullopt));
  TRY(std::string bundle, starter_bundle_digest(greenfield));
  Json id = Json::object();
  id["id"] = "vorure-dizo-v1";
  id["spec_sha256"] = canonical_sha256(bench.value());
  id["starter_bundle_sha256"] = bundle;
  id["track"] = "guided_multi_ai_arrangement";
  id["version"] = copy_or_null(bench.value(), "version");
  id["visible_contract_sha256"] = canonical_sha256(visible.value());
  id["visible_contract_version"] = copy_or_null(visible.value(), "contract_version");
  return id;
}

// The profile is chosen from the id alone, and the whole identity is rebuilt from it, so any other
// member that differs from the built-in task is caught by the comparison below.
Result<TaskProfile> validate_task_document(const Json& identity) {
  const Json* id = find(identity, "id");
  if (!id || !id->is_string()) return err("Identite de tache Brightfold absente.");
  TRY(TaskProfile profile, task_profile(id->get<std::string>()));
  TRY(Json rebuilt, task_identity(profile));
  // Structural equality: key order is free, number kinds are not (4 and 4.0
  // differ), an extra or missing member fails.
  if (!same_value(identity, rebuilt)) return err("Identite de tache Brightfold alteree.");
  return profile;
}

std::string public_brief_markdown(const std::string& label, const Json& stages, uint64_t target_runs,
                                  const TaskProfile& profile) {
  const bool maintenance = profile.mode == "maintenance";
  const std::string objective =
      maintenance ? "Reprendre le projet existant dans `workspace/`, diagnostiquer puis corriger les quatre tickets "
                    "publics sans changer les regles du jeu."
                  : "Terminer le mini-jeu web deterministe fourni dans `workspace/`.";
  const std::string tickets =
      maintenance ? "\n## Tickets de maintenance\n"
                    "- SMR-RESET-01 : Reinitialiser doit conserver le seed courant.\n"
                    "- SMR-SEED-02 : les transformations versionnees doivent dependre du seed.\n"
                    "- SMR-WIN-03 : connected_pairs et won doivent suivre les chemins acceptes.\n"
                    "- SMR-MOBILE-04 : aucun debordement horizontal a 390 x 844.\n"
                  : "";
  // A missing or non-string member is replaced by its fallback word in the stage line.
  auto text_or = [](const Json& s, const char* key, const char* fallback) {
    const Json* m = find(s, key);
    return m && m->is_string() ? m->get<std::string>() : std::string(fallback);
  };
  std::string stage_lines;
  if (stages.is_array()) {
    bool first = true;
    for (const Json& s : stages) {
      if (!first) stage_lines += "\n";
      first = false;
      // A missing or invalid ordinal prints as 0. For example, a full stage prints as "1. planner
      // - worker 2.1 (provider)".
      const uint64_t n = non_negative_integer(find(s, "ordinal")).value_or(0);
      stage_lines += std::to_string(n) + ". " + text_or(s, "role", "etape") + " - " +
                     text_or(s, "identity", "worker") + " " + text_or(s, "version", "version inconnue") + " (" +
                     text_or(s, "provider", "provider") + ")";
    }
  }
  // The tickets text starts with its own newline and is empty for greenfield, so that element adds
  // a blank line in either mode.
  const std::vector<std::string> lines = {
      "# Brightfold Arcade - " + label,
      "",
      "Tache: " + profile.title + " (`" + profile.task_id + "`).",
      "Famille: `" + profile.task_family + "`.",
      "Juge final: Vorure Dizo v1.",
      "",
      "Objectif: " + objective,
      "Le resultat final doit conserver exactement `index.html`, `styles.css` et `game.js`, rester hors ligne, "
      "fonctionner au clavier, a la souris et au tactile, et respecter l'API visible versionnee.",
      tickets,
      "Le meme evaluateur final applique 7 checks statiques, 39 checks visibles et 5 familles de holdout.",
      "",
      "## Arrangement scelle",
      stage_lines,
      "",
      "## Regles du ring",
      "- Utiliser chaque outil dans son environnement officiel, avec le compte de l'utilisateur.",
      "- Ne pas modifier le challenge, les tests, les seeds ou les permissions.",
      "- Chaque relais transmet uniquement l'artefact et le handoff prevus.",
      "- Compter toute correction semantique ou edition manuelle.",
      "- Veltrano n'automatise aucun abonnement et n'inspecte aucun jeton.",
      "- Objectif arcade: " + std::to_string(target_runs) + " runs independants avec le meme brief.",
      "",
      "Une fois le dernier relais termine, selectionner uniquement le dossier contenant les trois fichiers finaux "
      "dans Veltrano.",
  };
  // The lines are joined with single newlines, and no newline follows the last one.
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "\n";
    out += lines[i];
  }
  return out;
}

}  // namespace torvane::brightfold_stack_arena
