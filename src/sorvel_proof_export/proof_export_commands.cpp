// The export of a signed proof bundle into a folder the person picks, the
// verification command, and their request readers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "evidence_ledger/evidence_ledger.hpp"
#include "lib/file_tools.hpp"
#include "lib/files.hpp"
#include "lib/runtime.hpp"
#include "lib/util.hpp"
#include "sorvel_proof_export/sorvel_proof_export.hpp"

namespace torvane {

namespace sorvel_proof_export {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoWindow = "Fenetre native Veltrano indisponible.";
constexpr const char* kBundlePrefix = "veltrano-proof-bundle-";

bool lower_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Exactly the name write_bundle gives its temporary:
// ".veltrano-proof-bundle-proof-<24 hex>.json.<12 hex>.tmp".
bool is_bundle_temporary(std::string_view name) {
  constexpr std::string_view head = ".veltrano-proof-bundle-proof-", middle = ".json.", tail = ".tmp";
  if (name.size() != head.size() + 24 + middle.size() + 12 + tail.size()) return false;
  if (!name.starts_with(head) || !name.ends_with(tail)) return false;
  name.remove_prefix(head.size());
  name.remove_suffix(tail.size());
  return lower_hex(name.substr(0, 24)) && name.substr(24, middle.size()) == middle &&
         lower_hex(name.substr(24 + middle.size()));
}

// Creates a temporary file new beside the bundle's name, with the
// permissions of an ordinary new file, writes it whole and flushes it. A
// kill or a full disk midway leaves at most this hidden file, never a
// bundle under its final name that does not parse.
Status create_temporary_file(const fs::path& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return err("Ecriture du dossier de preuve impossible: " + os_error_text(errno));
  const int failure = write_flush_close(fd, text);
  if (failure) {
    ::unlink(path.c_str());
    return err("Ecriture du dossier de preuve impossible: " + os_error_text(failure));
  }
  return {};
}

// Puts the checked temporary under the bundle's name, never over an existing
// file of that name; the temporary goes whatever happens.
Status publish(const fs::path& temporary, const fs::path& path) {
  const int failure = rename_no_replace(temporary, path);
  if (failure) {
    ::unlink(temporary.c_str());
    if (failure == EEXIST) return err("Un dossier de preuve du meme nom existe deja.");
    return err("Ecriture du dossier de preuve impossible: " + os_error_text(failure));
  }
  sync_parent_dir(path);
  return {};
}

// The written file, read no further than one byte over the bundle limit.
Result<BoundedBytes> read_back(const fs::path& path) {
  TRY(std::optional<BoundedBytes> read, read_file_bounded_if_exists(path, kMaxBundleBytes, FinalLink::Refuse));
  if (!read) return err(os_error_text(ENOENT));
  return std::move(*read);
}

// The local key's id when this installation has a readable 32-byte key.
// Reads only: never creates the folder or the key.
std::optional<std::string> local_key_id(const AppHandle& app) {
  auto path = key_file_path(app);
  if (!path.ok()) return std::nullopt;
  auto key = read_signing_key(*path);
  if (!key.ok()) return std::nullopt;
  return key_id(key->public_key());
}

std::string confirmation_message(size_t entries) {
  return "Le fichier contiendra l'instantane machine et " + std::to_string(entries) +
         " entree(s) Evidence Ledger.\n\n"
         "Il exclut prompts, sorties brutes, jetons, fichiers personnels et cle privee.\n\n"
         "La signature Ed25519 prouve l'integrite et la continuite de cette installation, pas l'identite du "
         "proprietaire ni l'authenticite du materiel.";
}

}  // namespace

PoisonableMutex& export_lock() {
  static PoisonableMutex lock;
  return lock;
}

Json cancelled_receipt(std::string_view reason) {
  Json r = Json::object();
  r["schema"] = kReceiptSchema;
  r["status"] = "cancelled";
  r["reason"] = std::string(reason);
  r["file_created"] = false;
  r["network_used"] = false;
  r["private_key_exported"] = false;
  return r;
}

Result<WrittenBundle> write_bundle(const fs::path& folder, const Json& bundle) {
  struct stat sb;
  if (::stat(folder.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) return err("Le dossier de destination n'existe pas.");
  const Json* id = jsonread::member(bundle, "export_id");
  // The identifier names the file: it must not reach outside the folder.
  if (!id || !id->is_string() || id->get_ref<const std::string&>().find_first_of(std::string("/\0", 2)) !=
                                     std::string::npos) {
    return err("Identifiant du dossier de preuve absent.");
  }
  const std::string filename = kBundlePrefix + id->get<std::string>() + ".json";
  const fs::path path = folder / filename;
  const std::string text = write_json_pretty_sorted(bundle);
  if (text.size() > kMaxBundleBytes) return err("Dossier de preuve trop volumineux.");
  // An existing name is refused before anything is written (and again, by
  // the rename that publishes the file, if one appears meanwhile).
  struct stat existing;
  if (::lstat(path.c_str(), &existing) == 0) return err("Un dossier de preuve du meme nom existe deja.");
  // A kill between the write and the rename of an earlier export left its
  // temporary here: the program's own, once old enough, go.
  remove_stale_temporaries(folder, is_bundle_temporary);
  const fs::path temporary = folder / ("." + filename + "." + random_hex(6) + ".tmp");
  TRY_VOID(create_temporary_file(temporary, text));

  // What landed on disk is read back and checked before it takes the name.
  auto checked = [&]() -> Status {
    auto back = read_back(temporary);
    if (!back.ok()) return err("Relecture du dossier de preuve impossible.");
    if (back->over_limit) return err("Dossier de preuve ecrit illisible.");
    auto parsed = parse_json(back->bytes);
    if (!parsed.ok()) return err("Dossier de preuve ecrit illisible.");
    auto verified = verify_bundle(*parsed);
    if (!verified.ok()) return std::move(verified).take_error();
    return {};
  }();
  if (!checked.ok()) {
    ::unlink(temporary.c_str());
    return std::move(checked).take_error();
  }
  TRY_VOID(publish(temporary, path));
  return WrittenBundle{filename, text.size()};
}

Result<Json> export_sorvel_proof_bundle(AppHandle& app, const ExportSorvelProofRequest& request) {
  if (request.schema != kExportRequestSchema) return err("Contrat d'export de preuve invalide.");
  TRY(std::string passport_sha256, verify_passport(request.passport));
  TRY(Json ledger, evidence_ledger::get_evidence_ledger(app));
  TRY(std::string ledger_sha256, verify_ledger_snapshot(ledger));
  const Json* entries = jsonread::member(ledger, "entries");
  const size_t entry_count = entries && entries->is_array() ? entries->size() : 0;

  if (!app.has_main_window()) return err(kNoWindow);
  MessageDialog dialog{"Exporter le dossier de preuve Veltrano", confirmation_message(entry_count),
                       "Choisir le dossier", "Annuler"};
  auto confirmed = run_blocking<Result<bool>>([&app, dialog] { return app.run_message_dialog(dialog); });
  if (!confirmed.ok() || !confirmed->ok()) return err("Confirmation native du dossier interrompue.");
  if (!**confirmed) return cancelled_receipt("native_confirmation_cancelled");

  if (!app.has_main_window()) return err(kNoWindow);
  auto picked = run_blocking<Result<std::optional<fs::path>>>(
      [&app] { return app.pick_folder("Choisir le dossier du dossier de preuve Veltrano"); });
  if (!picked.ok() || !picked->ok()) return err("Dialogue de selection interrompu.");
  const std::optional<fs::path>& chosen = picked->value();
  if (!chosen) return cancelled_receipt("folder_selection_cancelled");
  if (chosen->empty()) return err("Dossier selectionne illisible.");
  const fs::path folder = *chosen;

  TRY(auto guard, export_lock().lock_or("Verrou d'export de preuve indisponible."));
  TRY(fs::path path, key_path(app));
  TRY(SigningKey key, load_or_create_signing_key(path));
  const uint64_t now = evidence_ledger::unix_ms();
  TRY(Json bundle, build_signed_bundle(request.passport, ledger, key, now));
  TRY(Json verification, verify_bundle(bundle));
  TRY(WrittenBundle written, write_bundle(folder, bundle));

  Json r = Json::object();
  r["schema"] = kReceiptSchema;
  r["status"] = "exported";
  r["file_created"] = true;
  r["filename"] = written.filename;
  r["path_returned"] = false;
  r["bytes_written"] = written.bytes_written;
  r["export_id"] = bundle["export_id"];
  r["document_sha256"] = verification["document_sha256"];
  r["signature_algorithm"] = "Ed25519";
  r["key_id"] = verification["key_id"];
  r["assurance"] = "local_installation_continuity";
  r["passport_sha256"] = passport_sha256;
  r["ledger_sha256"] = ledger_sha256;
  r["ledger_entries"] = entry_count;
  r["verified_after_write"] = true;
  r["network_used"] = false;
  r["private_key_exported"] = false;
  r["local_key_available"] = true;
  r["same_local_installation"] = true;
  r["hardware_attested"] = false;
  r["owner_identity_verified"] = false;
  r["veltrano_server_notarized"] = false;
  return r;
}

Result<Json> verify_sorvel_proof_bundle(const AppHandle& app, const VerifySorvelProofRequest& request) {
  if (request.schema != kVerifyRequestSchema) return err("Contrat de verification de preuve invalide.");
  TRY(Json result, verify_bundle(request.document));
  const std::optional<std::string> local = local_key_id(app);
  result["local_key_available"] = local.has_value();
  result["same_local_installation"] = local.has_value() && *local == result["key_id"].get<std::string>();
  return sorted_json(result);
}

}  // namespace sorvel_proof_export

// ---------------------------------------------------------------------------
// request readers

namespace {

// The array form holds exactly the two members: any other length is refused
// with the record's own length before a member is read, which the table's
// sequence form (reading the first member before it counts) does not say.
template <class R>
Result<R> read_two_member_request(const Json& v) {
  if (v.is_array() && v.size() != 2) return jsonread::invalid_length(v.size(), JsonRecord<R>::what, 2);
  return jsonread::read_record<R>(v);
}

}  // namespace

Result<sorvel_proof_export::ExportSorvelProofRequest> JsonDecode<sorvel_proof_export::ExportSorvelProofRequest>::decode(
    const Json& v) {
  return read_two_member_request<sorvel_proof_export::ExportSorvelProofRequest>(v);
}

Result<sorvel_proof_export::VerifySorvelProofRequest> JsonDecode<sorvel_proof_export::VerifySorvelProofRequest>::decode(
    const Json& v) {
  return read_two_member_request<sorvel_proof_export::VerifySorvelProofRequest>(v);
}

void register_sorvel_proof_export_commands(Registry& r) {
  using namespace sorvel_proof_export;
  r.add(
      Mode::Async, "export_sorvel_proof_bundle", {Injected::App},
      [](AppHandle& app, ExportSorvelProofRequest request) -> Result<Json> {
        return export_sorvel_proof_bundle(app, request);
      },
      Arg<ExportSorvelProofRequest>{"request"});
  r.add(
      Mode::Sync, "verify_sorvel_proof_bundle", {Injected::App},
      [](AppHandle& app, VerifySorvelProofRequest request) -> Result<Json> {
        return verify_sorvel_proof_bundle(app, request);
      },
      Arg<VerifySorvelProofRequest>{"request"});
}

}  // namespace torvane
