// The export and verification commands through the dispatcher with scripted
// dialogs and folder picks, and an exported bundle checked by Debian's
// openssl command.
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <cstdio>

#include "proof_support.hpp"

namespace torvane::proof_test {
namespace {

// Wraps a passport in the export request envelope. The default is the sealed passport, so callers
// pass another only to provoke a refusal.
Json export_payload(const Json& p = passport()) {
  return Json{{"request", {{"schema", "veltrano.proof_export_request.v1"}, {"passport", p}}}};
}

// Wraps any document, including a non-object, in the verify request envelope.
Json verify_payload(const Json& document) {
  return Json{{"request", {{"schema", "veltrano.proof_export_verify_request.v1"}, {"document", document}}}};
}

// Gives each test its own fake app, an existing picked folder, and the signing key's expected
// path. Tests check that path to see whether the key step ran.
struct Exporter {
  testkit::FakeApp app;
  fs::path folder = app.root() / "picked";
  fs::path key = app.app_data_dir() / "proof-export-ed25519-v1.key";

  Exporter() { fs::create_directories(folder); }

  // Queues a yes at the confirmation and this folder at the picker, then runs the command, which
  // consumes both answers.
  Result<Json> export_to_folder(const Json& payload = export_payload()) {
    app.push_dialog_answer(true);
    app.push_folder_pick(std::optional<fs::path>(folder));
    return app.call("export_sorvel_proof_bundle", payload);
  }
};

// Merges stderr into the output and appends "[exit N]", with -1 when the process did not exit
// normally, so callers can search one string for both text and status.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return "popen failed";
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = ::pclose(p);
  return out + "[exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + "]";
}

// Cancelling at the confirmation shows exactly one dialog, never opens the picker and never
// creates the signing key.
TEST(ProofExport, RefusalAtTheConfirmationCreatesNothing) {
  Exporter e;
  e.app.push_dialog_answer(false);
  auto r = e.app.call("export_sorvel_proof_bundle", export_payload());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, parse_json(R"({"schema":"veltrano.proof_export_receipt.v1","status":"cancelled",
    "reason":"native_confirmation_cancelled","file_created":false,"network_used":false,"private_key_exported":false})")
                    .value());
  ASSERT_EQ(e.app.dialogs().size(), 1u);
  const MessageDialog d = e.app.dialogs()[0];
  EXPECT_EQ(d.confirm_label, "Choisir le dossier");
  EXPECT_EQ(d.cancel_label, "Annuler");
  // The message counts ledger entries; this app has none, hence 0.
  EXPECT_EQ(d.message,
            "Le fichier contiendra l'instantane machine et 0 entree(s) Evidence Ledger.\n\n"
            "Il exclut prompts, sorties brutes, jetons, fichiers personnels et cle privee.\n\n"
            "La signature Ed25519 prouve l'integrite et la continuite de cette installation, pas l'identite du "
            "proprietaire ni l'authenticite du materiel.");
  EXPECT_TRUE(e.app.folder_pick_titles().empty());
  EXPECT_FALSE(fs::exists(e.key));
}

// An empty pick cancels after the picker opened once with this title. The receipt keeps its six
// members, and no key or file is made.
TEST(ProofExport, NoFolderChosenCreatesNothing) {
  Exporter e;
  e.app.push_dialog_answer(true);
  e.app.push_folder_pick(std::optional<fs::path>());
  auto r = e.app.call("export_sorvel_proof_bundle", export_payload());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["reason"], "folder_selection_cancelled");
  EXPECT_EQ(r->size(), 6u);
  EXPECT_EQ(e.app.folder_pick_titles(), std::vector<std::string>{"Choisir le dossier du dossier de preuve Veltrano"});
  EXPECT_FALSE(fs::exists(e.key));
  EXPECT_TRUE(fs::is_empty(e.folder));
}

TEST(ProofExport, ExportsAVerifiableFileAndReusesTheKey) {
  Exporter e;
  // One appended receipt makes the dialog say 1 entree(s) and the receipt report ledger_entries 1.
  ASSERT_TRUE(evidence_ledger::append_local_action_receipt(e.app, rejected_receipt(1)).ok());
  auto r = e.export_to_folder();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->size(), 22u);
  EXPECT_EQ((*r)["status"], "exported");
  EXPECT_EQ((*r)["ledger_entries"], 1);
  // The receipt carries only a file name, so the test rebuilds the file's location from the known
  // folder.
  EXPECT_EQ((*r)["path_returned"], false);
  EXPECT_NE(e.app.dialogs()[0].message.find(" 1 entree(s) "), std::string::npos);

  const std::string filename = (*r)["filename"];
  EXPECT_EQ(filename, "veltrano-proof-bundle-" + (*r)["export_id"].get<std::string>() + ".json");
  // The total is the 28-character prefix "veltrano-proof-bundle-proof-", 24 hex digits and ".json"
  // (5), which makes 57 characters.
  EXPECT_EQ(filename.size(), std::string("veltrano-proof-bundle-proof-").size() + 24 + 5);
  const fs::path file = e.folder / filename;
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), (*r)["bytes_written"].get<uint64_t>());
  // The umask can only be read by setting it, so it is set to 0 and restored at once. Under a 022
  // mask the expected file mode is 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(mode_of(file), 0666u & ~static_cast<unsigned>(mask));  // an ordinary new file, not owner-only
  // The key file is owner-only and holds exactly 32 bytes.
  EXPECT_EQ(mode_of(e.key), 0600u);
  EXPECT_EQ(fs::file_size(e.key), 32u);
  const std::string text = read_text(file);
  EXPECT_NE(text.back(), '\n');
  auto document = parse_json(text);
  ASSERT_TRUE(document.ok());
  // The file has no trailing newline and equals the pretty sorted rendering of its own parse,
  // which fixes its exact format.
  EXPECT_EQ(text, write_json_pretty_sorted(*document));

  auto v = e.app.call("verify_sorvel_proof_bundle", verify_payload(*document));
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ((*v)["valid"], true);
  // In the exporting app the local key exists and matches. This report has 17 members, two more
  // than verify_bundle's 15.
  EXPECT_EQ((*v)["local_key_available"], true);
  EXPECT_EQ((*v)["same_local_installation"], true);
  EXPECT_EQ((*v)["document_sha256"], (*r)["document_sha256"]);
  EXPECT_EQ((*v)["key_id"], (*r)["key_id"]);
  EXPECT_EQ(v->size(), 17u);

  auto again = e.export_to_folder();
  ASSERT_TRUE(again.ok()) << again.error();
  // The stored key is reused, while the file name follows the new export id.
  EXPECT_EQ((*again)["key_id"], (*r)["key_id"]);
  EXPECT_NE((*again)["filename"], (*r)["filename"]);
}

TEST(ProofExport, VerifyingElsewhereCreatesNothing) {
  Exporter e;
  auto r = e.export_to_folder();
  ASSERT_TRUE(r.ok()) << r.error();
  const Json document = parse_json(read_text(e.folder / (*r)["filename"].get<std::string>())).value();

  testkit::FakeApp elsewhere;
  auto v = elsewhere.call("verify_sorvel_proof_bundle", verify_payload(document));
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ((*v)["local_key_available"], false);
  EXPECT_EQ((*v)["same_local_installation"], false);
  // Verification without a key leaves the app data directory uncreated.
  EXPECT_FALSE(fs::exists(elsewhere.app_data_dir()));

  // A key of the wrong length there is no key; another valid key is another installation.
  write_text(elsewhere.app_data_dir() / "proof-export-ed25519-v1.key", std::string(33, 'k'));
  EXPECT_EQ((*elsewhere.call("verify_sorvel_proof_bundle", verify_payload(document)))["local_key_available"], false);
  // Thirty-two bytes count as a key, but not the one that signed the document.
  write_text(elsewhere.app_data_dir() / "proof-export-ed25519-v1.key", std::string(32, 'k'));
  auto other = elsewhere.call("verify_sorvel_proof_bundle", verify_payload(document));
  EXPECT_EQ((*other)["local_key_available"], true);
  EXPECT_EQ((*other)["same_local_installation"], false);
}

TEST(ProofExport, AnExistingFileIsNeverOverwritten) {
  Exporter e;
  // The same clock reading gives the same identifier, hence the same name.
  evidence_ledger::set_clock_for_test([] { return uint64_t{1700000000000}; });
  auto first = e.export_to_folder();
  ASSERT_TRUE(first.ok()) << first.error();
  const fs::path file = e.folder / (*first)["filename"].get<std::string>();
  const std::string before = read_text(file);
  auto second = e.export_to_folder();
  // The fixed clock is reset before any assertion can stop the test, so later tests do not inherit
  // it.
  evidence_ledger::set_clock_for_test(nullptr);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "Un dossier de preuve du meme nom existe deja.");
  EXPECT_EQ(read_text(file), before);
}

TEST(ProofExport, TheFolderMustStillExistWhenWriting) {
  Exporter e;
  e.app.push_dialog_answer(true);
  // The picked folder does not exist. The export fails only at writing, after the key step.
  e.app.push_folder_pick(std::optional<fs::path>(e.app.root() / "gone"));
  auto r = e.app.call("export_sorvel_proof_bundle", export_payload());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Le dossier de destination n'existe pas.");
  EXPECT_TRUE(fs::exists(e.key));  // created at the key step, and kept
}

TEST(ProofExport, ACreationFailureOtherThanAnExistingNameSaysWhy) {
  const Json bundle = *build_signed_bundle(passport(), ledger_with(0), rfc_key(), 1);
  // /sys is used as a directory that refuses new files; the message is a fixed prefix followed by
  // the system's reason.
  if (!fs::is_directory("/sys")) GTEST_SKIP() << "no /sys directory to refuse the creation of a file";
  auto w = write_bundle("/sys", bundle);
  ASSERT_FALSE(w.ok());
  EXPECT_TRUE(starts_with(w.error(), "Ecriture du dossier de preuve impossible: ")) << w.error();
}

// A kill while the file is being written (here the file-size limit's
// SIGXFSZ, which ends the writer partway through) leaves no bundle under its
// final name: the next export of the same bundle finds the name free.
TEST(ProofExport, AWriteKilledMidwayLeavesNoBundleUnderItsName) {
  const Json bundle = *build_signed_bundle(passport(), ledger_with(3), rfc_key(), 1);
  // Three ledger entries make the file exceed 4096 bytes, so a 4096-byte limit must cut the write
  // short.
  ASSERT_GT(write_json_pretty_sorted(bundle).size(), 4096u);
  testkit::TempDir dir;
  GTEST_FLAG_SET(death_test_style, "fast");
  auto write_under_a_small_file_limit = [&] {
    // The limit is set inside the death-test child, so the test process keeps its own limit.
    struct rlimit small {};
    small.rlim_cur = small.rlim_max = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
    (void)write_bundle(dir.path(), bundle);
    // If the write finishes unkilled, this normal exit makes EXPECT_EXIT fail, since it expects
    // SIGXFSZ.
    std::_Exit(0);
  };
  EXPECT_EXIT(write_under_a_small_file_limit(), ::testing::KilledBySignal(SIGXFSZ), "");
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(starts_with(e.path().filename().string(), "veltrano-proof-bundle-")) << e.path();
  // The same bundle gets the same name, so success shows the name was left free.
  auto again = write_bundle(dir.path(), bundle);
  ASSERT_TRUE(again.ok()) << again.error();
  auto parsed = parse_json(read_text(dir.path() / again->filename));
  ASSERT_TRUE(parsed.ok());
  EXPECT_TRUE(verify_bundle(*parsed).ok());
}

// What such kills leave behind goes at the next export into the folder:
// only the program's own temporaries of exactly that name, regular files
// (never through a link), and only once ten minutes old (a fresher one may
// belong to an export running now).
TEST(ProofExport, TheNextExportRemovesOnlyItsOwnOldTemporaries) {
  const Json bundle = *build_signed_bundle(passport(), ledger_with(1), rfc_key(), 1);
  testkit::TempDir dir;
  testkit::TempDir outside;
  // An own temporary needs a 24-character lower-case hex id and a 12-character random part. Each
  // other entry changes one thing from that form.
  const std::string id = std::string(24, 'a'), rnd = std::string(12, 'b');
  const std::string own = ".veltrano-proof-bundle-proof-" + id + ".json." + rnd + ".tmp";
  const std::string own_other = ".veltrano-proof-bundle-proof-0123456789abcdef01234567.json.0123456789ab.tmp";
  struct Entry {
    std::string name;
    std::function<void(const fs::path&)> make;
    bool old;
    bool removed;
  };
  const auto file = [](const fs::path& p) { write_text(p, "{\"partial\":"); };
  // Only the first two entries are removed. The rest are too fresh, upper case, one character
  // short or long, without the leading dot, another program's name, a symlink or a directory.
  const std::vector<Entry> entries = {
      {own, file, true, true},
      {own_other, file, true, true},
      {".veltrano-proof-bundle-proof-" + std::string(24, 'c') + ".json." + rnd + ".tmp", file, false, false},
      {".veltrano-proof-bundle-proof-" + std::string(24, 'A') + ".json." + rnd + ".tmp", file, true, false},
      {".veltrano-proof-bundle-proof-" + std::string(23, 'a') + ".json." + rnd + ".tmp", file, true, false},
      {".veltrano-proof-bundle-proof-" + id + ".json." + std::string(13, 'b') + ".tmp", file, true, false},
      {"veltrano-proof-bundle-proof-" + id + ".json." + rnd + ".tmp", file, true, false},
      {".veltrano-workflow.json.tmp", file, true, false},
      {".veltrano-proof-bundle-proof-" + std::string(24, 'd') + ".json." + rnd + ".tmp",
       [&outside](const fs::path& p) {
         write_text(outside.path() / "kept", "x");
         fs::create_symlink(outside.path() / "kept", p);
       },
       true, false},
      {".veltrano-proof-bundle-proof-" + std::string(24, 'e') + ".json." + rnd + ".tmp",
       [](const fs::path& p) { fs::create_directory(p); }, true, false},
  };
  for (const auto& e : entries) {
    e.make(dir.path() / e.name);
    if (e.old) {
      // Eleven minutes puts the entry past the ten-minute threshold. The aging is asserted because
      // an unaged entry would make its "old" expectation meaningless.
      ASSERT_TRUE(testkit::age_entry(dir.path() / e.name, std::chrono::minutes(11))) << e.name;
    }
  }
  auto w = write_bundle(dir.path(), bundle);
  ASSERT_TRUE(w.ok()) << w.error();
  for (const auto& e : entries)
    EXPECT_EQ(fs::exists(fs::symlink_status(dir.path() / e.name)), !e.removed) << e.name;
  EXPECT_EQ(read_text(outside.path() / "kept"), "x");
  EXPECT_TRUE(fs::exists(dir.path() / w->filename));
}

TEST(ProofExport, ABundleTooLargeCreatesNoFile) {
  Json b = *build_signed_bundle(passport(), ledger_with(0), rfc_key(), 1);
  b["documents"]["passport"]["pad"] = std::string(kMaxBundleBytes, 'x');  // writing is all that is checked here
  testkit::TempDir dir;
  // The size is refused before anything, temporary included, is created in the folder.
  auto w = write_bundle(dir.path(), b);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error(), "Dossier de preuve trop volumineux.");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Every case fails before any dialog is shown and before the key exists, including the request
// parser's own messages.
TEST(ProofExport, ChecksBeforeAnyDialog) {
  Json leaky = passport();
  leaky["machine"]["hostname"] = "pc-de-marie";
  // Resealing lets the checksum pass, so only the key scan can refuse the hostname.
  seal_passport(leaky);
  struct Case {
    const char* name;
    Json payload;
    bool window;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"verify schema", Json{{"request", {{"schema", "veltrano.proof_export_verify_request.v1"}, {"passport", passport()}}}},
       true, "Contrat d'export de preuve invalide."},
      {"forbidden key", export_payload(leaky), true, "Instantane refuse: un champ sensible ou brut est present."},
      {"no window", export_payload(), false, "Fenetre native Veltrano indisponible."},
      {"unknown member", Json{{"request", {{"schema", "veltrano.proof_export_request.v1"}, {"passport", 1}, {"extra", 1}}}},
       true,
       "invalid args `request` for command `export_sorvel_proof_bundle`: unknown field `extra`, expected `schema` or "
       "`passport`"},
      {"missing passport", Json{{"request", {{"schema", "veltrano.proof_export_request.v1"}}}}, true,
       "invalid args `request` for command `export_sorvel_proof_bundle`: missing field `passport`"},
      {"schema not a string", Json{{"request", {{"schema", 1}, {"passport", 1}}}}, true,
       "invalid args `request` for command `export_sorvel_proof_bundle`: invalid type: integer `1`, expected a string"},
      {"three-element array", Json{{"request", Json::array({"veltrano.proof_export_request.v1", 1, 2})}}, true,
       "invalid args `request` for command `export_sorvel_proof_bundle`: invalid length 3, expected struct "
       "ExportSorvelProofRequest with 2 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exporter e;
    // Without a main window the command refuses before any dialog.
    e.app.set_main_window(c.window);
    auto r = e.app.call("export_sorvel_proof_bundle", c.payload);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.message);
    EXPECT_TRUE(e.app.dialogs().empty());
    EXPECT_FALSE(fs::exists(e.key));
  }
}

// A two-element array maps by position onto schema and passport, or schema and document. A string
// document is refused as incompatible.
TEST(ProofExport, TheTwoElementArrayFormIsARequest) {
  Exporter e;
  e.app.push_dialog_answer(false);
  auto r = e.app.call("export_sorvel_proof_bundle",
                      Json{{"request", Json::array({"veltrano.proof_export_request.v1", passport()})}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["reason"], "native_confirmation_cancelled");
  auto v = e.app.call("verify_sorvel_proof_bundle",
                      Json{{"request", Json::array({"veltrano.proof_export_verify_request.v1", "text"})}});
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error(), "Dossier de preuve Veltrano incompatible.");
}

// A dialog task that fails, rather than answering, has its own message. After a failed pick no key
// exists, since the key step comes later.
TEST(ProofExport, FailedDialogTasks) {
  {
    Exporter e;
    e.app.push_dialog_answer(err("dialog crashed"));
    EXPECT_EQ(e.app.call("export_sorvel_proof_bundle", export_payload()).error(),
              "Confirmation native du dossier interrompue.");
  }
  {
    Exporter e;
    e.app.push_dialog_answer(true);
    e.app.push_folder_pick(err("picker crashed"));
    EXPECT_EQ(e.app.call("export_sorvel_proof_bundle", export_payload()).error(), "Dialogue de selection interrompu.");
    EXPECT_FALSE(fs::exists(e.key));
  }
}

TEST(ProofVerify, RequestSchema) {
  testkit::FakeApp app;
  auto r = app.call("verify_sorvel_proof_bundle",
                    Json{{"request", {{"schema", "veltrano.proof_export_request.v1"}, {"document", Json::object()}}}});
  // An export schema sent to the verify command is refused by its schema check.
  EXPECT_EQ(r.error(), "Contrat de verification de preuve invalide.");
}

// Checks the signature with the openssl command. -rawin passes the 64 ASCII digits of the digest
// as the whole message, and a different 64-character payload must fail.
TEST(ProofExport, OpensslVerifiesTheExportedSignature) {
  if (run("openssl version").find("[exit 0]") == std::string::npos)
    GTEST_SKIP() << "Debian's openssl command is not installed";
  Exporter e;
  ASSERT_TRUE(evidence_ledger::append_local_action_receipt(e.app, rejected_receipt(7)).ok());
  auto r = e.export_to_folder();
  ASSERT_TRUE(r.ok()) << r.error();
  const Json b = parse_json(read_text(e.folder / (*r)["filename"].get<std::string>())).value();

  std::string public_key, signature;
  ASSERT_TRUE(base64_decode(b["signer"]["public_key_base64"].get<std::string>(), public_key));
  ASSERT_TRUE(base64_decode(b["signature"]["signature_base64"].get<std::string>(), signature));
  // SubjectPublicKeyInfo of an Ed25519 key: a fixed 12-byte header, then the 32 bytes.
  const fs::path dir = e.app.root();
  write_text(dir / "pub.der", unhex("302a300506032b6570032100") + public_key);
  write_text(dir / "sig.bin", signature);
  write_text(dir / "payload.txt", b["integrity"]["digest"].get<std::string>());
  write_text(dir / "other.txt", std::string(64, '0'));
  const std::string base = "openssl pkeyutl -verify -pubin -inkey '" + (dir / "pub.der").string() +
                           "' -keyform DER -rawin -sigfile '" + (dir / "sig.bin").string() + "' -in '";
  const std::string good = run(base + (dir / "payload.txt").string() + "'");
  EXPECT_NE(good.find("Signature Verified Successfully"), std::string::npos) << good;
  EXPECT_NE(good.find("[exit 0]"), std::string::npos) << good;
  const std::string bad = run(base + (dir / "other.txt").string() + "'");
  // Failure is shown by the absence of "[exit 0]" in the output.
  EXPECT_EQ(bad.find("[exit 0]"), std::string::npos) << bad;
}

}  // namespace
}  // namespace torvane::proof_test
