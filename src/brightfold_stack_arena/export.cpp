// The starter kit: a new owner-only folder inside the one the person picks,
// holding the task's starter workspace, the public brief, the plan and one
// hand-off card per stage. Nothing of the person's machine goes into it or
// into the answer, a kit is never reused or overwritten, and no kit under
// its name is ever a part of one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "brightfold_stack_arena/brightfold_stack_arena.hpp"
#include "brightfold_stack_arena/stack_internal.hpp"
#include "lib/file_tools.hpp"
#include "lib/files.hpp"
#include "lib/runtime.hpp"
#include "lib/util.hpp"

namespace fs = std::filesystem;

namespace torvane::brightfold_stack_arena {

namespace {

std::string text_or(const Json& card, const char* key, const char* fallback) {
  const Json* m = find(card, key);
  return m && m->is_string() ? m->get<std::string>() : std::string(fallback);
}

const char* kWriteFailed = "Ecriture du kit Brightfold impossible.";
const char* kCreateFailed = "Creation du dossier prive Brightfold impossible.";
constexpr std::string_view kKitPrefix = "Veltrano-Brightfold-";

Status write_contents(const fs::path& kit, const Json& plan, const TaskProfile& profile,
                      const StarterExportHooks& hooks) {
  // Each folder or file made is reported to the test seam.
  auto made = [&hooks](Status s) {
    if (s.ok() && hooks.after_entry) hooks.after_entry();
    return s;
  };
  TRY_VOID(made(create_private_directory(kit / "workspace")));
  TRY_VOID(made(create_private_directory(kit / "handoffs")));
  for (const StarterFile& f : profile.starter_files)
    TRY_VOID(made(write_new_file(kit / "workspace" / f.path, f.content)));
  const Json* brief = at(plan, "/handoff/brief_markdown");
  if (!brief || !brief->is_string()) return err("Brief Brightfold absent.");
  TRY_VOID(made(write_new_file(kit / "BRIEF.md", brief->get_ref<const std::string&>())));
  std::string arrangement;
  try {
    arrangement = write_json_pretty_sorted(plan);
  } catch (const std::exception&) {
    return err("Plan Brightfold non serialisable.");
  }
  TRY_VOID(made(write_new_file(kit / "ARRANGEMENT.json", arrangement)));
  const Json* cards = at(plan, "/handoff/stage_cards");
  if (cards && cards->is_array()) {
    for (const Json& card : *cards) {
      const auto name = card_file_name(card);
      if (!name) return err(kWriteFailed);
      TRY_VOID(made(write_new_file(kit / "handoffs" / *name, card_text(card))));
    }
  }
  return {};
}

bool lower_hex_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// ".Veltrano-Brightfold-<plan id>.<12 hex>.tmp", as a kit is named while it
// is being written.
bool is_kit_temporary(std::string_view name) {
  constexpr std::string_view tail = ".tmp";
  constexpr size_t kPlanIdLength = 29, kRandomDigits = 12;
  if (name.size() != 1 + kKitPrefix.size() + kPlanIdLength + 1 + kRandomDigits + tail.size()) return false;
  if (name[0] != '.' || name.substr(1, kKitPrefix.size()) != kKitPrefix || !name.ends_with(tail)) return false;
  name.remove_prefix(1 + kKitPrefix.size());
  name.remove_suffix(tail.size());
  const std::string_view plan_id = name.substr(0, kPlanIdLength);
  const bool id_ok = std::all_of(plan_id.begin(), plan_id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
  return id_ok && name[kPlanIdLength] == '.' && lower_hex_text(name.substr(kPlanIdLength + 1));
}

// Writes the kit in a hidden folder beside its name and gives it the name
// only once it is whole, never replacing what holds it: a kill at any moment
// leaves, under the kit's name, nothing or a whole kit. A failure seen here
// removes the hidden folder.
Status write_kit(const fs::path& kit, const Json& plan, const TaskProfile& profile, const StarterExportHooks& hooks) {
  const fs::path parent = kit.parent_path();
  // Kits whose export was killed midway left their hidden folder: the
  // export's own, once old enough, go.
  remove_stale_temporaries(parent, is_kit_temporary, TemporaryKind::Folder);
  const fs::path hidden = parent / ("." + kit.filename().string() + "." + random_hex(6) + ".tmp");
  TRY_VOID(create_private_directory(hidden));
  if (hooks.after_entry) hooks.after_entry();
  Status written = write_contents(hidden, plan, profile, hooks);
  // A kit of that name made meanwhile (another export of the same plan) is
  // left as it is; this one then could not have its folder.
  if (written.ok() && rename_no_replace(hidden, kit) != 0) written = err(kCreateFailed);
  if (!written.ok()) {
    (void)remove_tree_no_follow(hidden);
    return written;
  }
  sync_parent_dir(kit);
  if (hooks.after_entry) hooks.after_entry();
  return {};
}

}  // namespace

Result<std::optional<fs::path>> pick_folder(AppHandle& app, const std::string& title) {
  if (!app.has_main_window()) return err("Fenetre native Veltrano indisponible.");
  auto picked = run_blocking<Result<std::optional<fs::path>>>([&app, title] { return app.pick_folder(title); });
  if (!picked.ok() || !picked->ok()) return err("Dialogue de selection interrompu.");
  const std::optional<fs::path>& chosen = picked->value();
  if (!chosen) return std::optional<fs::path>{};
  if (chosen->empty()) return err("Dossier selectionne illisible.");
  return chosen;
}

Status create_private_directory(const fs::path& path) {
  if (::mkdir(path.c_str(), 0777) != 0) return err("Creation du dossier prive Brightfold impossible.");
  // The folder just made, never a link put in its place since.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return err("Permissions du dossier Brightfold impossibles.");
  const int rc = ::fchmod(fd, 0700);
  ::close(fd);
  if (rc != 0) return err("Permissions du dossier Brightfold impossibles.");
  return {};
}

Status write_new_file(const fs::path& path, std::string_view content) {
  // Created exclusively and never through a link: an entry of that name that
  // appears between a check and the write is refused, not followed or
  // overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return err("Le kit Brightfold existe deja; choisis un autre dossier.");
    return err(kWriteFailed);
  }
  if (write_flush_close(fd, content) != 0) return err(kWriteFailed);
  return {};
}

std::optional<std::string> card_file_name(const Json& card) {
  const std::string role = text_or(card, "role", "etape");
  if (role.find('/') != std::string::npos || role.find('\\') != std::string::npos ||
      role.find('\0') != std::string::npos || role.find("..") != std::string::npos)
    return std::nullopt;
  std::string number = std::to_string(non_negative_integer(find(card, "ordinal")).value_or(0));
  if (number.size() < 2) number.insert(0, 2 - number.size(), '0');
  return number + "-" + role + ".md";
}

std::string card_text(const Json& card) {
  const uint64_t ordinal = non_negative_integer(find(card, "ordinal")).value_or(0);
  return "# Etape " + std::to_string(ordinal) + " - " + text_or(card, "role", "etape") + "\n\nWorker: " +
         text_or(card, "identity", "inconnu") + " " + text_or(card, "version", "version inconnue") +
         "\nProvider: " + text_or(card, "provider", "inconnu") + "\n\n" + text_or(card, "instruction", "") +
         "\n\nEntree: " + text_or(card, "input_scope", "") + "\nSortie: " + text_or(card, "output_scope", "") +
         "\n\nNe pas lire la suite cachee, les credentials ou un autre projet. Ne pas modifier les regles du "
         "challenge.\n";
}

Result<Json> export_starter_to_parent(const Json& plan, const fs::path& parent, const StarterExportHooks& hooks) {
  TRY_VOID(validate_stack_plan(plan));
  const Json* task_id = at(plan, "/task/id");
  if (!task_id || !task_id->is_string()) return err("Identite de tache absente.");
  TRY(TaskProfile profile, task_profile(task_id->get<std::string>()));
  const Json* plan_id = find(plan, "plan_id");
  if (!plan_id || !plan_id->is_string()) return err("Identifiant de plan absent.");
  const std::string folder_name = std::string(kKitPrefix) + plan_id->get<std::string>();
  const fs::path kit = parent / folder_name;
  struct stat st {};
  if (::lstat(kit.c_str(), &st) == 0) return err("Ce kit Brightfold existe deja dans le dossier choisi.");
  TRY_VOID(write_kit(kit, plan, profile, hooks));
  TRY(std::string bundle, starter_bundle_digest(profile));
  const Json* cards = at(plan, "/handoff/stage_cards");
  Json result = Json::object();
  result["contract_version"] = kContractVersion;
  result["credentials_included"] = false;
  result["execution_started"] = false;
  result["exported_at_ms"] = now_ms();
  result["folder_name"] = folder_name;
  result["handoffs_total"] = static_cast<uint64_t>(cards && cards->is_array() ? cards->size() : 0);
  result["hidden_suite_included"] = false;
  result["paths_returned"] = false;
  result["plan_ref"] = Json{{"plan_digest", copy_at(plan, "/integrity/digest")}, {"plan_id", *plan_id}};
  result["schema"] = kExportResultSchema;
  result["starter_bundle_sha256"] = bundle;
  result["task_ref"] = copy_at(plan, "/task");
  result["workspace_files_total"] = 3;
  TRY_VOID(sign_document(result));
  return result;
}

Result<Json> export_brightfold_stack_starter(AppHandle& app, const ExportBrightfoldStackStarterRequest& request) {
  if (request.schema != kExportRequestSchema) return err("Contrat d'export Brightfold invalide.");
  TRY_VOID(validate_stack_plan(request.stack_plan));
  TRY(std::optional<fs::path> parent, pick_folder(app, "Choisir le dossier parent du kit Brightfold"));
  if (!parent) return err("Export Brightfold annule.");
  return export_starter_to_parent(request.stack_plan, *parent);
}

}  // namespace torvane::brightfold_stack_arena
