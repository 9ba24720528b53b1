// The local-model candidate's generation side: the request's consent and
// budget, the candidate named by the compiled experiment, the public prompt,
// the chat body, the reading of the runtime's answer and the three files.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "brightfold/brightfold.hpp"
#include "brightfold_browser/brightfold_browser.hpp"
#include "brightfold_candidate/brightfold_candidate.hpp"
#include "lib/text.hpp"

namespace torvane::brightfold_candidate {

namespace fs = std::filesystem;

namespace {

const char* const kConsentRefused = "Consentement du candidat Ollama absent ou incoherent.";
const char* const kNotInExperiment = "La stack Ollama locale n'est pas dans l'experience.";

// A process-wide flag that allows one candidate run at a time; acquire_candidate_guard sets it and
// the guard's destructor clears it.
std::atomic<bool> candidate_running{false};

// Requires the JSON unsigned-integer type as well as the value, so null, a float or a string never
// matches.
bool is_unsigned(const Json* v, uint64_t want) {
  return v && v->is_number_unsigned() && v->get<uint64_t>() == want;
}

// Lowers only A to Z; bytes outside ASCII pass through unchanged, so the result does not depend on
// the locale.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A missing or non-unsigned member yields 0. The division truncates, so an eval_duration of
// 2500000000 ns with divisor 1000000 gives 2500 ms.
uint64_t counter(const Json& reply, const char* key, uint64_t divisor) {
  const Json* v = jsonread::member(reply, key);
  if (!v || !v->is_number_unsigned()) return 0;
  return v->get<uint64_t>() / divisor;
}

// Built once and shared by both directory wrappers below; the order of the messages follows
// brightfold_runner::DirectoryMessages.
const brightfold_runner::DirectoryMessages& candidate_directory_messages() {
  static const brightfold_runner::DirectoryMessages m{
      "Le dossier du run Ollama doit etre neuf.", "Creation du run Ollama impossible: ",
      "Racine du run Ollama illisible: ", "La racine du runner Ollama n'est pas fiable.",
      "Permissions du run Ollama impossibles: ", "Creation de la racine Ollama impossible: ", "", ""};
  return m;
}

}  // namespace

// This and the following wrappers delegate to brightfold_runner, adding only the candidate's error
// wording.
Status exact_keys(const Json& value, std::initializer_list<std::string_view> keys, std::string_view label) {
  return brightfold_runner::exact_keys(value, keys, label);
}

Result<std::string> random_nonce() { return brightfold_runner::random_nonce("Entropie du run Ollama indisponible: "); }

Status sign_document(Json& document) {
  return brightfold_runner::sign_document(document, "Resultat candidat Ollama invalide.");
}

Status create_private_directory(const fs::path& path) {
  return brightfold_runner::create_private_directory(path, candidate_directory_messages());
}

Status ensure_private_directory(const fs::path& path) {
  return brightfold_runner::ensure_private_directory(path, candidate_directory_messages());
}

uint64_t unix_ms() { return brightfold_runner::unix_ms(); }

// The exact key set is checked first, so each at() below finds its key. Each value must then match
// in both type and value: 1 is not accepted for true, and scope must be that exact string.
Status validate_consent(const Json& consent) {
  TRY_VOID(exact_keys(consent,
                      {"confirmed", "scope", "candidate_model_allowed", "external_network_access",
                       "loopback_ollama_allowed", "paid_api_allowed", "hidden_suite_allowed",
                       "generated_code_execution_allowed"},
                      "consentement candidat"));
  const std::pair<const char*, Json> table[] = {
      {"confirmed", true},
      {"scope", "ollama_local_hidden_holdout_candidate_v3"},
      {"candidate_model_allowed", true},
      {"external_network_access", false},
      {"loopback_ollama_allowed", true},
      {"paid_api_allowed", false},
      {"hidden_suite_allowed", true},
      {"generated_code_execution_allowed", true},
  };
  for (const auto& [key, want] : table) {
    const Json& got = consent.at(key);
    if (got.type() != want.type() || got != want) return err(kConsentRefused);
  }
  return {};
}

// max_duration_seconds must be an unsigned integer from 30 to 600 inclusive, so 29 is refused and
// 600 accepted. The other three fields must equal exactly 1, 0 and kOllamaOutputLimit, so a
// smaller max_output_bytes is refused too.
Result<std::chrono::seconds> validate_budget(const Json& budget) {
  TRY_VOID(exact_keys(budget, {"max_duration_seconds", "max_attempts", "max_api_cost_eur", "max_output_bytes"},
                      "budget candidat"));
  const Json& duration = budget.at("max_duration_seconds");
  if (!duration.is_number_unsigned() || duration.get<uint64_t>() < 30 || duration.get<uint64_t>() > 600)
    return err("Duree du candidat Ollama invalide.");
  if (!is_unsigned(&budget.at("max_attempts"), 1) || !is_unsigned(&budget.at("max_api_cost_eur"), 0) ||
      !is_unsigned(&budget.at("max_output_bytes"), kOllamaOutputLimit))
    return err("Budget du candidat Ollama trop large.");
  return std::chrono::seconds(static_cast<int64_t>(duration.get<uint64_t>()));
}

// Allows 1 to 180 bytes with no leading '/', no ".." and no "//", drawn from ASCII letters, digits
// and -._/: only. For example, "abc:1b" passes and "a/../b" is refused.
bool valid_model_ref(std::string_view model) {
  if (model.empty() || model.size() > 180 || model.front() == '/') return false;
  if (model.find("..") != std::string_view::npos || model.find("//") != std::string_view::npos) return false;
  // ASCII only, whatever the process locale says a letter is.
  for (char c : model)
    if (!is_ascii_alnum(c) && c != '-' && c != '.' && c != '/' && c != ':' && c != '_') return false;
  return true;
}

// The whole result is validated first. The first stack keyed ollama-local must be available, not
// started and not scored, and its first worker binding supplies the candidate. For example,
// environment "ollama_native" with candidate_id "local-model:ollama_native:abc:1b" yields model
// "abc:1b" and label "native".
Result<CandidateIdentity> candidate_from_brightfold(const Json& result) {
  TRY_VOID(brightfold::validate_brightfold_result(result));
  const Json* stacks = jsonread::pointer(result, "/experiment/candidate_stacks");
  if (!stacks || !stacks->is_array() || stacks->empty()) return err(kNotInExperiment);
  const Json* stack = nullptr;
  for (const Json& s : *stacks) {
    const Json* key = jsonread::member(s, "key");
    if (key && key->is_string() && *key == "ollama-local") {
      stack = &s;
      break;
    }
  }
  if (!stack) return err(kNotInExperiment);
  auto flag = [stack](const char* key, bool want) {
    const Json* v = jsonread::member(*stack, key);
    return v && v->is_boolean() && v->get<bool>() == want;
  };
  if (!flag("available", true) || !flag("execution_started", false) || !flag("scores_computed", false))
    return err("La stack Ollama locale n'est pas prete.");
  const Json* worker = nullptr;
  if (const Json* bindings = jsonread::member(*stack, "bindings"); bindings && bindings->is_array()) {
    for (const Json& b : *bindings) {
      const Json* role = jsonread::member(b, "role");
      if (role && role->is_string() && *role == "worker") {
        worker = &b;
        break;
      }
    }
  }
  const Json* candidate = worker ? jsonread::member(*worker, "candidate") : nullptr;
  if (!candidate) return err("Worker Ollama absent de l'experience.");
  const Json* id = jsonread::member(*candidate, "candidate_id");
  if (!id || !id->is_string()) return err("Identifiant du worker Ollama absent.");
  const Json* environment = jsonread::member(*candidate, "environment");
  if (!environment || !environment->is_string()) return err("Environnement Ollama absent.");
  CandidateIdentity identity;
  identity.candidate_id = id->get<std::string>();
  identity.environment = environment->get<std::string>();
  std::string prefix;
  if (identity.environment == "ollama_wsl") {
    prefix = "local-model:ollama_wsl:";
    identity.environment_label = "wsl";
  } else if (identity.environment == "ollama_native") {
    prefix = "local-model:ollama_native:";
    identity.environment_label = "native";
  } else {
    return err("Environnement du worker Ollama invalide.");
  }
  if (!identity.candidate_id.starts_with(prefix) || !valid_model_ref(identity.candidate_id.substr(prefix.size())))
    return err("Reference du worker Ollama invalide.");
  identity.model = identity.candidate_id.substr(prefix.size());
  return identity;
}

// Only a guard with owns_ set clears the flag, so a guard that does not own it leaves another
// run's flag in place.
CandidateRunGuard::~CandidateRunGuard() {
  if (owns_) candidate_running.store(false);
}

// compare_exchange lets exactly one caller move the flag from false to true; any other caller gets
// the error at once instead of waiting.
Result<CandidateRunGuard> acquire_candidate_guard() {
  bool expected = false;
  if (!candidate_running.compare_exchange_strong(expected, true))
    return err("Un candidat Ollama Brightfold est deja en cours.");
  return CandidateRunGuard();
}

// Both names are trimmed and lowercased. An untagged wanted name matches a listed entry's part
// before ':', so "abc" matches "abc:latest" or "abc:1b", while "abc:1b" needs an exact match. An
// entry with no ':' is compared whole.
bool model_is_listed(const Json& tags, std::string_view model) {
  const std::string wanted = lower_ascii(trim_view(model));
  const Json* models = jsonread::member(tags, "models");
  if (!models || !models->is_array()) return false;
  const bool untagged = wanted.find(':') == std::string::npos;
  for (const Json& entry : *models) {
    // A present "name" decides, whatever its type: "model" is only a
    // fallback for entries that have no name at all.
    const Json* chosen = jsonread::member(entry, "name");
    if (!chosen) chosen = jsonread::member(entry, "model");
    if (!chosen || !chosen->is_string()) continue;
    const std::string listed = lower_ascii(trim_view(chosen->get_ref<const std::string&>()));
    if (listed == wanted) return true;
    if (untagged && listed.substr(0, listed.find(':')) == wanted) return true;
  }
  return false;
}

// The seed is written in decimal into the mission text. The five public documents follow, each as
// a heading line and its text, separated by blank lines, and a final newline closes the prompt.
std::string candidate_prompt(uint64_t public_seed) {
  std::string p;
  p.reserve(13200);
  p += "Tu es le worker local d'un test exploratoire Veltrano Brightfold.\n";
  p += "\n";
  p += "MISSION PUBLIQUE\n";
  p += "Construis Vorure Dizo v1 depuis le starter fourni. Le plateau est une grille 9 x 9 deterministe issue du "
       "seed entier ";
  p += std::to_string(public_seed);
  p += ". Le joueur doit relier trois sources a leurs recepteurs de meme couleur. Les chemins ne traversent ni "
       "obstacle ni autre chemin. Nouvelle partie et Reinitialiser doivent fonctionner. Clavier, souris et tactile "
       "doivent rester jouables hors ligne.\n";
  p += "\n";
  p += "CONTRAT DE SORTIE STRICT\n";
  p += "- Reponds uniquement avec l'objet JSON impose par le schema Ollama.\n";
  p += "- Fournis exactement index_html, styles_css et game_js, sans Markdown.\n";
  p += "- index_html conserve data-brightfold=\"vorure-dizo-v1\", utilise data-status=\"candidate\", expose "
       "data-state=\"playing\" et contient les IDs gameRoot, signalMazeBoard, newGameBtn, resetBtn et gameStatus.\n";
  p += "- index_html charge uniquement styles.css et game.js.\n";
  p += "- game_js definit globalThis.__VORURE_DIZO_CANDIDATE__ avec benchmark=\"vorure-dizo-v1\" et "
       "implementation_started=true.\n";
  p += "- game_js implemente globalThis.__VORURE_DIZO_VISIBLE_API__ avec exactement newGame, snapshot, applyPath et "
       "reset, ainsi que le snapshot vorure-dizo-visible-snapshot.v1.\n";
  p += "- Aucun URL, import, fetch, WebSocket, iframe, formulaire, ressource externe ou telemetrie.\n";
  p += "- Aucun contenu cache, depot, credential ou test prive n'est disponible.\n";
  p += "- Apres consentement explicite, Brightfold gelera ces trois fichiers puis les executera dans Chromium "
       "headless isole par Bubblewrap, sans reseau.\n";
  p += "- Le controle visible utilise trois seeds publiques et trois viewports. Un second processus utilise ensuite "
       "des seeds holdout absentes de ce prompt. Ces seeds deviennent des entrees runtime apres le gel du code, sans "
       "monter le vault et sans renvoyer les observations privees.\n";
  p += "- Les familles de checks restent publiques dans le code source et le vault local n'est pas chiffre contre un "
       "autre processus du meme utilisateur. Le run ne produit donc ni score scientifique, ni vainqueur.\n";
  p += "\n";
  const std::pair<const char*, std::string_view> documents[] = {
      {"SPECIFICATION PUBLIQUE", brightfold::benchmark_document_text()},
      {"CONTRAT DE GAMEPLAY VISIBLE PUBLIC", brightfold_browser::visible_contract_text()},
      {"STARTER index.html", brightfold::starter_index_html()},
      {"STARTER styles.css", brightfold::starter_styles_css()},
      {"STARTER game.js", brightfold::starter_game_js()},
  };
  bool first = true;
  for (const auto& [heading, text] : documents) {
    if (!first) p += "\n\n";
    first = false;
    p += heading;
    p += "\n";
    p += text;
  }
  p += "\n";
  return p;
}

// The format schema admits exactly the three string fields, all of them required. A temperature of
// 0 and a fixed seed make sampling repeatable, and stream false makes the reply a single JSON
// object, which generation_from_payload reads.
Json chat_payload(std::string_view model, std::string_view prompt) {
  // Inserted in byte order of the names: the body is written as stored.
  Json string_type = Json::object();
  string_type["type"] = "string";
  Json properties = Json::object();
  properties["game_js"] = string_type;
  properties["index_html"] = string_type;
  properties["styles_css"] = string_type;
  Json format = Json::object();
  format["additionalProperties"] = false;
  format["properties"] = properties;
  format["required"] = Json::array({"index_html", "styles_css", "game_js"});
  format["type"] = "object";
  Json message = Json::object();
  message["content"] = std::string(prompt);
  message["role"] = "user";
  Json options = Json::object();
  options["num_ctx"] = uint64_t{16384};
  options["num_predict"] = uint64_t{8192};
  options["seed"] = uint64_t{42};
  options["temperature"] = uint64_t{0};
  Json body = Json::object();
  body["format"] = format;
  body["keep_alive"] = "2m";
  body["messages"] = Json::array({message});
  body["model"] = std::string(model);
  body["options"] = options;
  body["stream"] = false;
  body["think"] = false;
  return body;
}

// A string error member or done explicitly false is refused, while a missing done is tolerated.
// The text comes from message.content, or failing that from response. It must be non-blank and at
// most kOllamaOutputLimit bytes.
Result<GenerationEvidence> generation_from_payload(Json reply, std::chrono::nanoseconds elapsed) {
  if (const Json* e = jsonread::member(reply, "error"); e && e->is_string())
    return err("Ollama a refuse la generation candidate.");
  if (const Json* done = jsonread::member(reply, "done"); done && done->is_boolean() && !done->get<bool>())
    return err("La generation candidate Ollama est incomplete.");
  std::string* text = nullptr;
  if (Json* c = reply.is_object() && reply.contains("message") && reply["message"].is_object() &&
                        reply["message"].contains("content")
                    ? &reply["message"]["content"]
                    : nullptr;
      c && c->is_string())
    text = &c->get_ref<std::string&>();
  else if (reply.is_object() && reply.contains("response") && reply["response"].is_string())
    text = &reply["response"].get_ref<std::string&>();
  if (!text || trim_view(*text).empty()) return err("Ollama n'a retourne aucune soumission.");
  if (text->size() > kOllamaOutputLimit) return err("La soumission Ollama depasse le budget de sortie.");
  GenerationEvidence g;
  // A negative elapsed time counts as 0. The nanoseconds are divided in 128 bits, so 1234567890 ns
  // gives 1234 ms.
  const auto ns = elapsed.count() < 0 ? 0 : elapsed.count();
  g.duration_ms = static_cast<unsigned __int128>(ns) / 1000000;
  // Moves the text out of reply, whose content is not read again after this point.
  g.response = std::move(*text);
  g.prompt_eval_count = counter(reply, "prompt_eval_count", 1);
  g.eval_count = counter(reply, "eval_count", 1);
  g.eval_duration_ms = counter(reply, "eval_duration", 1000000);
  g.total_duration_ms = counter(reply, "total_duration", 1000000);
  return g;
}

// Writes the three files in a fixed order, in binary mode, truncating each one. A failure stops
// the loop and reports errno; files written before it stay on disk.
Status write_candidate_files(const fs::path& folder, const CandidateFiles& files) {
  const std::pair<const char*, const std::string*> order[] = {
      {"index.html", &files.index_html}, {"styles.css", &files.styles_css}, {"game.js", &files.game_js}};
  for (const auto& [name, text] : order) {
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    if (out) out.write(text->data(), static_cast<std::streamsize>(text->size()));
    if (out) out.close();
    if (!out) return err(std::string("Ecriture du fichier candidat ") + name + " impossible: " + std::strerror(errno));
  }
  return {};
}

}  // namespace torvane::brightfold_candidate
