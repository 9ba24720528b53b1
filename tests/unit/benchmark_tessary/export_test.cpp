// The export of an approved preview: one file that is never overwritten,
// its registry record and receipt, the evidence ledger entry, and every
// refusal that leaves the preview approved and the registry unchanged.
#include "evidence_ledger/evidence_ledger.hpp"
#include "tessary_support.hpp"

namespace torvane::tessary_test {
namespace {

// Fixture that adds a prepare-then-approve helper, the export payload builder and the folder used
// by the app_data destination.
class ExportTest : public TessaryTest {
 protected:
  // Prepares and approves one preview; its view.
  Json approved(const std::string& destination = "app_data") {
    // Created 1000 ms in the past, so the preview is well inside its 900,000 ms window.
    auto prepared = app.call("prepare_benchmark_contribution", prepare_payload(clock_ms - 1000, destination));
    EXPECT_TRUE(prepared.ok()) << prepared.error();
    // Approval happens at the current clock, so its window closes at clock_ms + 120,000.
    auto ok = app.call("approve_benchmark_contribution", approve_payload((*prepared)["request"]));
    EXPECT_TRUE(ok.ok()) << ok.error();
    return *ok;
  }
  // Only the request id and the plan digest identify what to export; the document itself is not
  // resent.
  static Json export_payload(const Json& view) {
    return Json{{"request",
                 {{"schema", "veltrano.benchmark_tessary.export_request.v1"},
                  {"request_id", view["request_id"]},
                  {"plan_sha256", view["plan_sha256"]}}}};
  }
  fs::path exports_dir() const { return dir() / "exports"; }
};

// Shared by every refusal of an approval that is expired, altered or already used.
const std::string kConsumed = "Autorisation Benchmark Tessary expiree, modifiee ou deja consommee.";

TEST_F(ExportTest, ExportWritesOneFileItsRecordAndALedgerEntry) {
  const Json view = approved();
  auto done = app.call("export_benchmark_contribution", export_payload(view));
  ASSERT_TRUE(done.ok()) << done.error();
  // The file name is the fixed prefix, the contribution id and ".json", so one contribution maps
  // to one name.
  const std::string filename = "veltrano-benchmark-contribution-" + view["contribution_id"].get<std::string>() + ".json";
  EXPECT_EQ((*done)["filename"], filename);
  EXPECT_EQ((*done)["request"]["state"], "exported");
  EXPECT_EQ((*done)["ledger"], (Json{{"appended", true}, {"duplicate", false}, {"error", nullptr}}));
  const std::string bytes = read_text(exports_dir() / filename);
  EXPECT_EQ((*done)["bytes_written"].get<size_t>(), bytes.size());
  // The file holds the view's contribution serialized pretty and key-sorted, byte for byte.
  EXPECT_EQ(bytes, write_json_pretty_sorted(view["contribution"]));
  // Exactly one entry exists in the folder: no temporary or leftover file remains.
  EXPECT_EQ(std::distance(fs::directory_iterator(exports_dir()), fs::directory_iterator()), 1);

  const Json reg = registry_json();
  ASSERT_EQ(reg["exports"].size(), 1u);
  EXPECT_EQ(reg["exports"][0]["filename"], filename);
  // The registry keeps the same receipt the call returned, compared in canonical form.
  EXPECT_EQ(canonical_json(reg["exports"][0]["export_receipt"]), canonical_json((*done)["receipt"]));
  EXPECT_TRUE(validate_receipt((*done)["receipt"]).ok());

  auto ledger = app.call("get_evidence_ledger", Json::object());
  ASSERT_TRUE(ledger.ok()) << ledger.error();
  EXPECT_NE(canonical_json(*ledger).find("benchmark_tessary_export_recorded"), std::string::npos);

  // A successful export consumes the approval.
  auto again = app.call("export_benchmark_contribution", export_payload(view));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), kConsumed);

  auto status = app.call("get_benchmark_tessary_status", Json::object());
  ASSERT_TRUE(status.ok());
  // A local export is recorded as not yet submitted to the server.
  EXPECT_EQ((*status)["registry"]["exports"][0]["server"]["state"], "not_submitted");

  // Preparing the same observation again is still allowed but reports the existing export and its
  // file name.
  auto duplicate = app.call("prepare_benchmark_contribution", prepare_payload(clock_ms - 1000));
  ASSERT_TRUE(duplicate.ok()) << duplicate.error();
  EXPECT_EQ((*duplicate)["already_exported"], true);
  EXPECT_EQ((*duplicate)["existing"]["filename"], filename);
}

TEST_F(ExportTest, ApprovalWindowEndsStrictlyAtTwoMinutes) {
  const Json view = approved();
  // The clock lands exactly on the approval's expiry, which already refuses it.
  clock_ms += 120'000;
  auto late = app.call("export_benchmark_contribution", export_payload(view));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), kConsumed);
  // Back to 1 ms before expiry; the refused attempt above did not consume the approval.
  clock_ms -= 1;
  Json spaced = view;
  spaced["request_id"] = " " + view["request_id"].get<std::string>() + " ";
  Json plan_spaced = export_payload(view);
  // The plan digest is not trimmed, unlike the request id accepted with spaces just below.
  plan_spaced["request"]["plan_sha256"] = view["plan_sha256"].get<std::string>() + " ";
  auto bad_plan = app.call("export_benchmark_contribution", plan_spaced);
  ASSERT_FALSE(bad_plan.ok());
  EXPECT_EQ(bad_plan.error(), kConsumed);
  auto in_time = app.call("export_benchmark_contribution", export_payload(spaced));
  EXPECT_TRUE(in_time.ok()) << in_time.error();
}

TEST_F(ExportTest, ExistingFileOrPlantedLinkIsNeverReplaced) {
  const Json view = approved();
  const fs::path target = exports_dir() / ("veltrano-benchmark-contribution-" +
                                           view["contribution_id"].get<std::string>() + ".json");
  fs::create_directories(exports_dir());
  const fs::path elsewhere = app.root() / "victime.txt";
  spit(elsewhere, "intact");
  // A symlink in place of the target file must make the export refuse without following it.
  fs::create_symlink(elsewhere, target);
  const std::string before = read_text(registry_file());
  auto r = app.call("export_benchmark_contribution", export_payload(view));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Un fichier Benchmark Tessary portant ce nom existe deja.");
  EXPECT_EQ(read_text(elsewhere), "intact");
  // The refusal leaves the registry byte for byte unchanged and the preview still approved.
  EXPECT_EQ(read_text(registry_file()), before);
  EXPECT_EQ(app.states().benchmark_tessary.runtime.prepared.begin()->second.state,
            PreparedContribution::State::Approved);

  fs::remove(target);
  fs::create_symlink(app.root() / "absent", target);  // a dangling link counts too
  // The low-level writer is called directly to show that a dangling link is also refused and that
  // its destination is not created.
  auto dangling = write_json_no_overwrite(target, Json{{"a", 1}});
  ASSERT_FALSE(dangling.ok());
  EXPECT_EQ(dangling.error(), "Un fichier Benchmark Tessary portant ce nom existe deja.");
  EXPECT_FALSE(fs::exists(app.root() / "absent"));
}

TEST_F(ExportTest, RegistryFailureRemovesTheFile) {
  const Json view = approved();
  // A directory occupying the registry's temporary path makes the registry write fail after the
  // export file is written.
  fs::create_directories(dir() / "registry-v1.json.tmp" / "occupe");
  auto r = app.call("export_benchmark_contribution", export_payload(view));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Ecriture temporaire Benchmark Tessary impossible.");
  // The export file is removed again, so file and registry never disagree.
  EXPECT_TRUE(fs::is_empty(exports_dir()));
  EXPECT_EQ(registry_json()["exports"].size(), 0u);
  fs::remove_all(dir() / "registry-v1.json.tmp");
  // The approval survived the failure, so the same payload succeeds once the obstacle is gone.
  auto retry = app.call("export_benchmark_contribution", export_payload(view));
  EXPECT_TRUE(retry.ok()) << retry.error();
}

TEST_F(ExportTest, LedgerFailureKeepsTheExport) {
  const Json view = approved();
  auto ledger = evidence_ledger::ledger_path(app);
  ASSERT_TRUE(ledger.ok());
  // Blocking the ledger's temporary path makes the ledger append fail.
  fs::create_directories(evidence_ledger::temporary_path(*ledger) / "occupe");
  auto r = app.call("export_benchmark_contribution", export_payload(view));
  // A ledger failure does not undo the export: the file and the registry record stay, and the
  // failure is only reported.
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["ledger"], (Json{{"appended", false}, {"duplicate", false}, {"error", "receipt_persistence_failed"}}));
  EXPECT_EQ(registry_json()["exports"].size(), 1u);
  EXPECT_FALSE(fs::is_empty(exports_dir()));
}

TEST_F(ExportTest, DownloadsFolderFromUserDirs) {
  const fs::path home = app.root() / "home";
  fs::create_directories(home / ".config");
  const char* old_home = std::getenv("HOME");
  const std::string saved_home = old_home ? old_home : "";
  const char* old_cfg = std::getenv("XDG_CONFIG_HOME");
  const std::string saved_cfg = old_cfg ? old_cfg : "";
  // HOME points into the test root and XDG_CONFIG_HOME is unset, so user-dirs.dirs is looked for
  // under HOME/.config.
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  // With no user-dirs file, no Downloads folder is named.
  auto none = export_directory(app, "downloads");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "Dossier Telechargements indisponible.");
  // $HOME in the value is expanded, and a "Veltrano" subfolder is appended to the result.
  spit(home / ".config" / "user-dirs.dirs", "# xdg\nXDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\n");
  auto found = export_directory(app, "downloads");
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(*found, home / "Telechargements" / "Veltrano");

  const Json view = approved("downloads");
  auto r = app.call("export_benchmark_contribution", export_payload(view));
  EXPECT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(fs::exists(home / "Telechargements" / "Veltrano" /
                         ("veltrano-benchmark-contribution-" + view["contribution_id"].get<std::string>() + ".json")));
  // Each variable is restored only if it was set before the test.
  if (old_home) setenv("HOME", saved_home.c_str(), 1);
  if (old_cfg) setenv("XDG_CONFIG_HOME", saved_cfg.c_str(), 1);
}

TEST_F(ExportTest, ReceiptChecksAndLedgerAction) {
  // receipt_id does not change when the second digest, the destination, the file name or the final
  // flag differ; the other arguments are the same in both calls.
  auto receipt = build_receipt("export", "bc-" + std::string(24, 'a'), std::string(64, 'b'), std::string(64, 'c'),
                               "app_data", "f.json", 5, false);
  ASSERT_TRUE(receipt.ok()) << receipt.error();
  auto same = build_receipt("export", "bc-" + std::string(24, 'a'), std::string(64, 'd'), std::string(64, 'c'),
                            "downloads", "g.json", 5, true);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ((*receipt)["receipt_id"], (*same)["receipt_id"]);
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
    std::string want;
  };
  // Upper-case digests and a missing file block pass; a revoke action carrying approval-state
  // members, a missing network.sent, or a true privacy flag fail.
  const std::vector<Case> cases = {
      {"upper-case digests", [](Json& j) { j["document_sha256"] = std::string(64, 'C'); }, ""},
      {"revoke with approval status", [](Json& j) { j["action"] = "revoke"; }, "Recu Benchmark Tessary non conforme."},
      {"network.sent missing", [](Json& j) { j["network"].erase("sent"); }, "Recu Benchmark Tessary non conforme."},
      {"file block missing", [](Json& j) { j.erase("file"); }, ""},
      {"privacy flag true", [](Json& j) { j["privacy"]["token_included"] = true; },
       "Garantie de confidentialite token_included invalide."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json j = *receipt;
    c.edit(j);
    // Each edited receipt is re-signed, so the case checks the content rule and not the signature.
    ASSERT_TRUE(sign_document(j).ok());
    Status s = validate_receipt(j);
    if (c.want.empty()) {
      EXPECT_TRUE(s.ok()) << s.error();
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error(), c.want);
    }
  }
  // Edited without re-signing, the receipt fails its digest check.
  Json edited = *receipt;
  edited["recorded_at_ms"] = 6;
  EXPECT_EQ(validate_receipt(edited).error(), "Empreinte du recu Benchmark Tessary incoherente.");

  // The contract reports the proof level and fifteen claims, network_sent among them as false.
  auto contract = receipt_contract(*receipt);
  ASSERT_TRUE(contract.ok()) << contract.error();
  EXPECT_EQ((*contract)["proof_level"], "signed_local_opt_in_export_receipt");
  EXPECT_EQ((*contract)["claims"]["network_sent"], false);
  EXPECT_EQ((*contract)["claims"].size(), 15u);
}

// The contribution id is padded with spaces, which revocation trims; the digest is left unpadded
// because it is not trimmed.
Json revoke_payload(const Json& view) {
  return Json{{"request",
               {{"schema", "veltrano.benchmark_tessary.revoke_request.v1"},
                {"contribution_id", " " + view["contribution_id"].get<std::string>() + " "},
                {"document_sha256", view["document_sha256"]},
                {"confirmed_in_native_ui", true}}}};
}

// Full local cycle: export, revoke, revoke again as a duplicate, then prepare the same observation
// anew.
TEST_F(ExportTest, PrepareApproveExportRevokeRevoke) {
  const Json view = approved();
  auto exported = app.call("export_benchmark_contribution", export_payload(view));
  ASSERT_TRUE(exported.ok()) << exported.error();
  const fs::path file = exports_dir() / (*exported)["filename"].get<std::string>();
  ASSERT_TRUE(fs::exists(file));

  auto revoked = app.call("revoke_benchmark_contribution", revoke_payload(view));
  ASSERT_TRUE(revoked.ok()) << revoked.error();
  EXPECT_EQ((*revoked)["duplicate"], false);
  EXPECT_EQ((*revoked)["file_deleted"], true);
  EXPECT_EQ((*revoked)["receipt"]["file"]["deleted"], true);
  EXPECT_EQ((*revoked)["ledger"], (Json{{"appended", true}, {"duplicate", false}, {"error", nullptr}}));
  EXPECT_FALSE(fs::exists(file));
  // Revocation writes its own signed document, named after the contribution, in a separate folder.
  const fs::path revocation =
      dir() / "revocations" / ("veltrano-benchmark-revocation-" + view["contribution_id"].get<std::string>() + ".json");
  ASSERT_TRUE(fs::exists(revocation));
  EXPECT_TRUE(verify_revocation_document(Json::parse(read_text(revocation))).ok());
  const Json reg = registry_json();
  EXPECT_EQ(reg["revocations"].size(), 1u);
  // The export record stays in the registry, marked with its file deleted.
  EXPECT_EQ(reg["exports"][0]["file_deleted"], true);

  // A second revocation succeeds as a duplicate, returns the identical receipt and adds no
  // registry entry.
  auto again = app.call("revoke_benchmark_contribution", revoke_payload(view));
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ((*again)["duplicate"], true);
  EXPECT_EQ(canonical_json((*again)["receipt"]), canonical_json((*revoked)["receipt"]));
  EXPECT_EQ(registry_json()["revocations"].size(), 1u);

  // The same observation can be prepared and exported again once revoked.
  auto fresh = app.call("prepare_benchmark_contribution", prepare_payload(clock_ms - 1000));
  ASSERT_TRUE(fresh.ok());
  // After revocation the observation is no longer counted as exported.
  EXPECT_EQ((*fresh)["already_exported"], false);
}

TEST_F(ExportTest, RevocationRefusals) {
  const Json view = approved();
  ASSERT_TRUE(app.call("export_benchmark_contribution", export_payload(view)).ok());
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
    std::string want;
  };
  // A foreign schema gets the same message as a missing confirmation. A digest of 63 characters or
  // one with a leading space is refused, because the digest is not trimmed. A well-formed but
  // unknown id is not found.
  const std::vector<Case> cases = {
      {"not confirmed", [](Json& r) { r["confirmed_in_native_ui"] = false; },
       "Confirmation native de revocation requise."},
      {"other schema", [](Json& r) { r["schema"] = "veltrano.benchmark_tessary.export_request.v1"; },
       "Confirmation native de revocation requise."},
      {"digest 63", [](Json& r) { r["document_sha256"] = r["document_sha256"].get<std::string>().substr(1); },
       "Empreinte de contribution invalide."},
      {"digest spaced", [](Json& r) { r["document_sha256"] = " " + r["document_sha256"].get<std::string>(); },
       "Empreinte de contribution invalide."},
      {"unknown id", [](Json& r) { r["contribution_id"] = "bc-" + std::string(24, '0'); },
       "Contribution exportee introuvable."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json p = revoke_payload(view);
    c.edit(p["request"]);
    auto r = app.call("revoke_benchmark_contribution", p);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.want);
  }
  // An in-flight network mark on this contribution blocks local revocation.
  app.states().benchmark_tessary.runtime.in_flight.insert(view["contribution_id"].get<std::string>());
  auto busy = app.call("revoke_benchmark_contribution", revoke_payload(view));
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error(), "Une operation reseau Benchmark Tessary est en cours.");
  // The refusal leaves the record unrevoked.
  EXPECT_EQ(registry_json()["exports"][0]["revoked_at_ms"], nullptr);
}

TEST_F(ExportTest, RevocationRollsBackWhenTheRegistryCannotBeWritten) {
  const Json view = approved();
  auto exported = app.call("export_benchmark_contribution", export_payload(view));
  ASSERT_TRUE(exported.ok());
  const fs::path file = exports_dir() / (*exported)["filename"].get<std::string>();
  const std::string bytes = read_text(file);
  // The registry's temporary path is blocked only after a successful export, so it is the
  // revocation's registry write that fails.
  fs::create_directories(dir() / "registry-v1.json.tmp" / "occupe");
  auto r = app.call("revoke_benchmark_contribution", revoke_payload(view));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Ecriture temporaire Benchmark Tessary impossible.");
  // The export file keeps its bytes, no revocation document remains, and the record stays
  // unrevoked.
  EXPECT_EQ(read_text(file), bytes);
  EXPECT_TRUE(!fs::exists(dir() / "revocations") || fs::is_empty(dir() / "revocations"));
  EXPECT_EQ(registry_json()["exports"][0]["revoked_at_ms"], nullptr);
}

}  // namespace
}  // namespace torvane::tessary_test
