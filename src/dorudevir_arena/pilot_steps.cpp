// The pilot's own small steps: the prompt, the run flag, the private folders,
// the routed candidate and the request as the page sends it.
#include <sys/stat.h>

#include <cerrno>

#include "brightfold_runner/brightfold_runner.hpp"
#include "dorudevir_arena/dorudevir_arena.hpp"
#include "dorudevir_arena/arena_internal.hpp"
#include "lib/app.hpp"
#include "lib/files.hpp"
#include "lib/text.hpp"

namespace torvane::dorudevir_arena {

namespace fs = std::filesystem;

// False at start; only acquire_run_guard sets it and RunningFlag in run_codex_pilot clears it.
std::atomic<bool> ARENA_RUNNING{false};

// Joins the ten lines with single newlines and no trailing newline; the text is fixed, so
// prompt_sha256 is the same on every run.
std::string worker_prompt() {
  static const char* const kLines[] = {
      "You are the Codex CLI worker for the public Veltrano Brightfold Vorure Dizo v1 pilot.",
      "Read .veltrano-run-contract.json, index.html, styles.css and game.js in the current disposable workspace.",
      "Implement the complete public task and every visible check described by the run contract.",
      "Modify only index.html, styles.css and game.js.",
      "Do not modify .veltrano-run-contract.json and do not create any file or directory.",
      "Use no external dependency, remote URL, network call, iframe, form or embedded object.",
      "Keep deterministic behavior for every supplied seed and support keyboard, mouse and touch.",
      "Do not inspect environment variables or files outside the current workspace.",
      "Do not access another repository or publish, merge, commit, install or download anything.",
      "Finish the implementation in the workspace, perform only local checks, then stop.",
  };
  std::string prompt;
  for (const char* line : kLines) {
    // The separator goes only between lines, so the first line has none in front.
    if (!prompt.empty()) prompt += '\n';
    prompt += line;
  }
  return prompt;
}

Status acquire_run_guard() {
  bool expected = false;
  // Only one caller can swap false to true; a concurrent caller sees true, gets the error and
  // leaves the flag as it found it.
  if (!ARENA_RUNNING.compare_exchange_strong(expected, true)) return err("Un pilote Dorudevir Arena est deja en cours.");
  return {};
}

Result<fs::path> run_root(AppHandle& app) {
  try {
    // A throw from app_data_dir becomes an error carrying its message instead of propagating.
    return app.app_data_dir() / kRunRootName;
  } catch (const std::exception& e) {
    return err(std::string("Dossier Dorudevir Arena indisponible: ") + e.what());
  }
}

Status ensure_private_root(const fs::path& path) {
  // The messages are passed by position; the root's table fills one more slot than the per-run
  // folder's table below.
  static const brightfold_runner::DirectoryMessages kRoot{
      "Le workspace Dorudevir Arena doit etre neuf.", "Creation de la racine Dorudevir Arena impossible: ",
      "Racine Dorudevir Arena illisible: ", "La racine Dorudevir Arena n'est pas fiable.",
      "Permissions Dorudevir Arena impossibles: ", "Creation de la racine Dorudevir Arena impossible: ", "", ""};
  return brightfold_runner::ensure_private_directory(path, kRoot);
}

Status create_private_directory(const fs::path& path) {
  static const brightfold_runner::DirectoryMessages kFolder{
      "Le workspace Dorudevir Arena doit etre neuf.", "Creation du workspace Dorudevir Arena impossible: ",
      "Racine Dorudevir Arena illisible: ", "La racine Dorudevir Arena n'est pas fiable.",
      "Permissions Dorudevir Arena impossibles: ", "", "", ""};
  return brightfold_runner::create_private_directory(path, kFolder);
}

namespace {
// Requires a real boolean of the given value: the string "true" or the number 1 fails.
bool bool_is(const Json* v, bool want) { return v && v->is_boolean() && v->get<bool>() == want; }
const Json* child(const Json& obj, const char* key) {
  return obj.is_object() ? jsonread::member(obj, key) : nullptr;
}
}  // namespace

// Finds the routed candidate by id, checks it is an available OpenAI "codex" official CLI with the
// code, repository_edit and tests capabilities, then requires the experiment's "codex-solo" stack
// to be available, not yet started, and to bind that same id as its worker.
Result<CodexCandidate> candidate_from_documents(const Json& routing, const Json& brightfold_result,
                                                const std::string& candidate_id) {
  const Json* candidates = child(routing, "candidates");
  const Json* chosen = nullptr;
  if (candidates && candidates->is_array())
    for (const Json& c : *candidates)
      if (text_is(child(c, "id"), candidate_id)) {
        chosen = &c;
        break;
      }
  if (!chosen) return err("Candidat Codex absent du routage signe.");
  const Json* environment = child(*chosen, "environment");
  // Three environments are accepted here, though the command builder may still refuse one.
  if (!(text_is(environment, "wsl_default") || text_is(environment, "linux_native") ||
        text_is(environment, "windows_native")))
    return err("Environnement Codex non pris en charge.");
  const Json* capabilities = child(*chosen, "capabilities");
  if (!capabilities || !capabilities->is_array()) return err("Capacites Codex absentes.");
  auto has = [capabilities](const char* cap) {
    for (const Json& c : *capabilities)
      if (text_is(&c, cap)) return true;
    return false;
  };
  if (!bool_is(child(*chosen, "available"), true) || !text_is(child(*chosen, "provider"), "openai") ||
      !text_is(child(*chosen, "kind"), "official_cli") || !text_is(child(*chosen, "executable"), "codex") ||
      !has("code") || !has("repository_edit") || !has("tests"))
    return err("Le candidat choisi n'est pas un Codex CLI compatible.");

  const Json* stacks = json_pointer_get(brightfold_result, "/experiment/candidate_stacks");
  const Json* stack = nullptr;
  if (stacks && stacks->is_array())
    for (const Json& s : *stacks)
      if (text_is(child(s, "key"), kStackKey)) {
        stack = &s;
        break;
      }
  if (!stack) return err("La stack Codex Solo est absente de Brightfold.");
  const Json* bindings = child(*stack, "bindings");
  const Json* worker = nullptr;
  if (bindings && bindings->is_array())
    for (const Json& b : *bindings)
      if (text_is(child(b, "role"), "worker")) {
        worker = &b;
        break;
      }
  // execution_started must be literally false; a missing value fails too.
  if (!bool_is(child(*stack, "available"), true) || !bool_is(child(*stack, "execution_started"), false) || !worker ||
      !text_is(json_pointer_get(*worker, "/candidate/candidate_id"), candidate_id))
    return err("La stack Codex Solo ne correspond pas au candidat choisi.");

  CodexCandidate c;
  c.id = candidate_id;
  const Json* label = child(*chosen, "label");
  // Label clipped to 120 characters, with "Codex CLI" when it is missing or not a string.
  c.label = label && label->is_string() ? take_chars(label->get_ref<const std::string&>(), 120) : "Codex CLI";
  // Safe to read as a string: the check above accepted only one of three strings.
  c.environment = environment->get<std::string>();
  // Version is optional and clipped to 64 characters; when absent, the result records null.
  if (const Json* v = child(*chosen, "version"); v && v->is_string())
    c.version = take_chars(v->get_ref<const std::string&>(), 64);
  return c;
}

}  // namespace torvane::dorudevir_arena

namespace torvane {

}  // namespace torvane
