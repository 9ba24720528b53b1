// The checks of website receipts and of export records: each receipt field
// rule as a table of mutations, the network identity, the binding of local
// receipts to their record, and the record states the registry admits.
#include "server_support.hpp"

namespace torvane::tessary_test {
namespace {

// The identity and both digests are valid lower-case values: the id is "bc-" plus 24 hex digits
// (27 characters) and each digest is 64 hex digits, shapes the network identity table below
// accepts.
const std::string kId = "bc-0123456789abcdef01234567";
const std::string kObs = std::string(64, 'a');
const std::string kDoc = std::string(64, 'b');

// One table row: a JSON pointer into the base receipt, the value written there or none to erase
// that member, and the exact error text the validator must return, with the empty string meaning
// success.
struct Mutation {
  const char* pointer;
  std::optional<Json> value;  // none removes the member
  std::string outcome;        // "" passes
};

// Folds a result into one string so a table can compare outcomes with a single EXPECT_EQ: success
// becomes the empty string, failure becomes its error text.
std::string run(const Result<std::string>& r) { return r.ok() ? "" : r.error(); }

TEST(ServerReceipts, SubmissionReceiptTable) {
  // Starts from a well-formed submission receipt for the fixed identity; the untouched base must
  // validate, and its returned value is the 64-character string asserted next.
  const Json base = submission_receipt(kId, kObs, kDoc, 1'780'000'000'000ULL);
  ASSERT_EQ(validate_server_submission_receipt(base, kId, kObs, kDoc).value(), std::string(64, 'd'));
  // Top-level rows all expect this one message: an extra or missing member, another schema,
  // contract or status, an id or digest not equal to the expected one (upper case included), or an
  // accepted_at_ms that is not a non-negative integer, so 1.5, -1 and "1" fail while 0 passes.
  const std::string detached = "Recu de soumission serveur detache de la contribution.";
  // Nested rows map each block to its own message, and paired rows mark boundaries: cohort_key
  // needs 64 characters but upper case passes, maximum_days fails both as 180.0 and as 181, and
  // the declared digest fails at 65 characters or as a number yet passes in upper case.
  const std::vector<Mutation> table = {
      {"/extra", Json(true), detached},
      {"/retention", std::nullopt, detached},
      {"/schema", Json("veltrano.benchmark_tessary.server_revocation.v1"), detached},
      {"/contract_version", Json("2026-07-29"), detached},
      {"/status", Json("revoked"), detached},
      {"/contribution_id", Json("bc-0123456789ABCDEF01234567"), detached},
      {"/observation_sha256", Json(std::string(64, 'A')), detached},
      {"/document_sha256", Json(std::string(63, 'b')), detached},
      {"/accepted_at_ms", Json(1.5), detached},
      {"/accepted_at_ms", Json(-1), detached},
      {"/accepted_at_ms", Json("1"), detached},
      {"/accepted_at_ms", Json(0), ""},
      {"/verification/document_integrity", Json("true"), "Verification du recu serveur incomplete."},
      {"/verification/server_deduplicated", Json(false), "Verification du recu serveur incomplete."},
      {"/verification/cohort_key", Json(std::string(63, 'c')), "Verification du recu serveur incomplete."},
      {"/verification/cohort_key", Json(std::string(64, 'C')), ""},
      {"/verification/extra", Json(true), "Verification du recu serveur incomplete."},
      {"/network/transport", Json("https"), "Trace reseau serveur invalide."},
      {"/network/received", Json(1), "Trace reseau serveur invalide."},
      {"/proof/leaderboard_eligible", Json(true), "Le recu serveur surestime la preuve."},
      {"/proof/community_verified", std::nullopt, "Le recu serveur surestime la preuve."},
      {"/privacy/raw_prompt_stored", Json(true), "Garanties de confidentialite serveur invalides."},
      {"/privacy/model_output_stored", Json("false"), "Garanties de confidentialite serveur invalides."},
      {"/privacy/extra", Json(false), "Garanties de confidentialite serveur invalides."},
      {"/revocation/available_to_authenticated_owner", Json(false), "Retention ou revocation serveur non conforme."},
      {"/retention/maximum_days", Json(180.0), "Retention ou revocation serveur non conforme."},
      {"/retention/maximum_days", Json(181), "Retention ou revocation serveur non conforme."},
      {"/retention/revocation_supported", Json(false), "Retention ou revocation serveur non conforme."},
      {"/server_digest_declaration/scope", Json("receipt"), "Declaration de digest serveur non conforme."},
      {"/server_digest_declaration/extra", Json(1), "Declaration de digest serveur non conforme."},
      {"/server_digest_declaration", Json::array(), "Declaration de digest serveur non conforme."},
      {"/server_digest_declaration/digest", Json(std::string(65, 'd')), "Digest declare du recu serveur invalide."},
      {"/server_digest_declaration/digest", Json(42), "Digest declare du recu serveur invalide."},
      {"/server_digest_declaration/digest", Json(std::string(64, 'D')), ""},
  };
  // Each row edits one place in a copy of the base with Resign::No, so the expected message
  // isolates the single rule that row breaks; the streamed pointer and value name a failing row.
  for (const auto& m : table) {
    const Json receipt = mutate(base, m.pointer, m.value, Resign::No);
    EXPECT_EQ(run(validate_server_submission_receipt(receipt, kId, kObs, kDoc)), m.outcome)
        << m.pointer << " = " << (m.value ? write_json(*m.value) : "(removed)");
  }
  // An empty object fails with the top-level message, so that check is reached before any nested
  // block is examined.
  EXPECT_EQ(run(validate_server_submission_receipt(Json::object(), kId, kObs, kDoc)), detached);
}

TEST(ServerReceipts, RevocationReceiptTable) {
  // The revocation base is stamped at 7 ms, and its validator returns the 64-character string
  // asserted next.
  const Json base = revocation_receipt(kId, kObs, kDoc, 7);
  ASSERT_EQ(validate_server_revocation_receipt(base, kId, kObs, kDoc).value(), std::string(64, 'e'));
  // Top-level rows again share one message: revoked_at_ms must keep integer form, so 7.0 fails
  // although it equals the base value, and -0.0 fails too; the reason is compared exactly, so a
  // trailing space fails; a document digest other than kDoc detaches the receipt.
  const std::string detached = "Recu de revocation serveur detache de la contribution.";
  const std::vector<Mutation> table = {
      {"/twelfth", Json(0), detached},
      {"/reason", Json("authenticated_owner_request "), detached},
      {"/status", Json("accepted"), detached},
      {"/revoked_at_ms", Json(7.0), detached},
      {"/revoked_at_ms", Json(-0.0), detached},
      {"/document_sha256", Json(std::string(64, 'c')), detached},
      {"/proof/field_test_proof", Json(true), "La revocation serveur surestime la preuve."},
      {"/proof/extra", Json(false), "La revocation serveur surestime la preuve."},
      {"/privacy/subject_key_returned", Json(nullptr), "Confidentialite de revocation serveur invalide."},
      {"/privacy/ip_stored_in_tessary_record", Json(false), "Confidentialite de revocation serveur invalide."},
      {"/server_digest_declaration/algorithm", Json("sha-256"), "Declaration de digest serveur non conforme."},
      {"/server_digest_declaration/digest", Json(std::string(63, 'e') + "g"), "Digest declare du recu serveur invalide."},
  };
  // Same one-edit-per-row loop as the submission table, run against the revocation validator.
  for (const auto& m : table) {
    const Json receipt = mutate(base, m.pointer, m.value, Resign::No);
    EXPECT_EQ(run(validate_server_revocation_receipt(receipt, kId, kObs, kDoc)), m.outcome)
        << m.pointer << " = " << (m.value ? write_json(*m.value) : "(removed)");
  }
}

TEST(ServerReceipts, NetworkIdentity) {
  // Pairs an id and a digest with whether validate_network_identity accepts them.
  struct Case {
    std::string id, digest;
    bool ok;
  };
  // Only the prefix must stay lower case: upper-case hex passes in both id and digest, while
  // "BC-", 23 or 25 hex digits after the prefix, a non-hex 'g', a leading space, or a 63- or
  // 65-character digest all fail.
  const std::vector<Case> table = {
      {kId, kDoc, true},
      {"bc-0123456789ABCDEF01234567", std::string(64, 'F'), true},
      {"BC-0123456789abcdef01234567", kDoc, false},
      {kId.substr(0, 26), kDoc, false},
      {kId + "0", kDoc, false},
      {"bc-0123456789abcdef0123456g", kDoc, false},
      {" " + kId, kDoc, false},
      {kId, kDoc.substr(0, 63), false},
      {kId, kDoc + "b", false},
  };
  for (const auto& c : table) {
    auto r = validate_network_identity(c.id, c.digest);
    // Every refusal carries the same message, so each row expects either success or that text.
    EXPECT_EQ(r.ok() ? "" : r.error(), c.ok ? "" : "Identite de contribution reseau invalide.") << c.id << " " << c.digest;
  }
}

// A real export record (through the dispatcher) and the state table around it.
class RecordTest : public ServerTest {
 protected:
  // Each test gets a fresh export made through the dispatcher, and copies its id and two digests
  // so receipts built here bind to that exact record.
  void SetUp() override {
    ServerTest::SetUp();
    record = export_one();
    id = record["contribution_id"];
    obs = record["observation_sha256"];
    doc = record["document_sha256"];
  }
  // Receipt helpers bound to the fixture's record; at is the server timestamp the receipt carries.
  Json submitted(uint64_t at) const { return submission_receipt(id, obs, doc, at); }
  Json server_revoked(uint64_t at) const { return revocation_receipt(id, obs, doc, at); }
  // The local revocation fields as the local withdrawal writes them.
  void revoke_locally(Json& r, bool deleted) const {
    // All four fields are written together at clock_ms; ServerStateMatrix shows the record becomes
    // invalid if the receipt is dropped, the file name names another id, or revoked_at_ms is text.
    r["revoked_at_ms"] = clock_ms;
    r["file_deleted"] = deleted;
    r["revocation_filename"] = "veltrano-benchmark-revocation-" + id + ".json";
    // The revocation receipt binds action "revoke" to the record's own filename and the app_data
    // destination, not to the revocation file, and carries the same deleted flag.
    r["revocation_receipt"] = build_receipt("revoke", id, obs, doc, "app_data", r["filename"], clock_ms, deleted).value();
  }
  Json record;
  std::string id, obs, doc;
};

TEST_F(RecordTest, ReceiptBindingComparesEveryBoundValue) {
  // The untouched export receipt binds to all six values; each row below changes exactly one of
  // them, and every row must fail with the same detached message.
  const Json receipt = record["export_receipt"];
  const std::string file = record["filename"];
  EXPECT_TRUE(verify_receipt_binding(receipt, "export", id, obs, doc, "app_data", file).ok());
  const std::string detached = "Recu Benchmark Tessary detache de son export.";
  struct Case {
    const char* name;
    std::string action, id, obs, doc, destination, filename;
  };
  // Case matters here: the upper-cased document digest is refused, unlike in
  // validate_network_identity, which accepts upper-case hex; the last row uses a well-formed but
  // different file name.
  const std::vector<Case> table = {
      {"action", "revoke", id, obs, doc, "app_data", file},
      {"id", "export", "bc-" + std::string(24, '0'), obs, doc, "app_data", file},
      {"observation", "export", id, std::string(64, '0'), doc, "app_data", file},
      {"document in upper case", "export", id, obs, ascii_upper(doc), "app_data", file},
      {"destination", "export", id, obs, doc, "downloads", file},
      {"file name", "export", id, obs, doc, "app_data", "veltrano-benchmark-revocation-" + id + ".json"},
  };
  for (const auto& c : table) {
    auto r = verify_receipt_binding(receipt, c.action, c.id, c.obs, c.doc, c.destination, c.filename);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), detached) << c.name;
  }
  // An edited receipt fails its own check first.
  auto edited = verify_receipt_binding(mutate(receipt, "/file/filename", Json("x.json"), Resign::No), "export", id,
                                       obs, doc, "app_data", file);
  // The edited file name would also fail binding, yet the error is the receipt's own digest check,
  // so that check runs before the bound values are compared.
  ASSERT_FALSE(edited.ok());
  EXPECT_EQ(edited.error(), "Empreinte du recu Benchmark Tessary incoherente.");
}

TEST_F(RecordTest, ServerStateMatrix) {
  // accepted precedes withdrawn and both precede clock_ms, so submission, server revocation and
  // local revocation at clock_ms happen in that order.
  const uint64_t accepted = clock_ms - 100, withdrawn = clock_ms - 50;
  using Edit = std::function<void(Json&)>;
  // Submission writes the receipt and its time together; the matrix requires that time to equal
  // the receipt's own time to the millisecond, as the off-by-one row shows.
  auto submit = [&](Json& r) {
    r["server_submission_receipt"] = submitted(accepted);
    r["server_submitted_at_ms"] = accepted;
  };
  // Server revocation likewise pairs its receipt with an equal time, and is only valid after a
  // submission.
  auto revoke_at_server = [&](Json& r) {
    r["server_revocation_receipt"] = server_revoked(withdrawn);
    r["server_revoked_at_ms"] = withdrawn;
  };
  struct Case {
    const char* name;
    Edit edit;
    std::string outcome;  // "" is valid
  };
  // A record may be submitted, revoked at the server, or revoked locally, but local revocation of
  // a submitted export needs the server revocation first; a server revocation with no submission
  // reports an incomplete server state rather than anything about its receipt.
  const std::vector<Case> table = {
      {"active, never submitted", [](Json&) {}, ""},
      {"active, live on the server", submit, ""},
      {"active, revoked on the server", [&](Json& r) { submit(r); revoke_at_server(r); }, ""},
      {"revoked locally, never submitted", [&](Json& r) { revoke_locally(r, false); }, ""},
      {"revoked locally, file deleted", [&](Json& r) { revoke_locally(r, true); }, ""},
      {"revoked locally after the server",
       [&](Json& r) { submit(r); revoke_at_server(r); revoke_locally(r, true); }, ""},
      {"revoked locally while live on the server", [&](Json& r) { submit(r); revoke_locally(r, false); },
       "Un export soumis au serveur doit etre revoque a distance avant retrait local."},
      {"revocation receipt without submission", revoke_at_server, "Etat serveur Benchmark Tessary incomplet."},
      {"submission time without receipt", [&](Json& r) { r["server_submitted_at_ms"] = accepted; },
       "Etat serveur Benchmark Tessary incomplet."},
      {"submission time missing", [&](Json& r) { submit(r); r["server_submitted_at_ms"] = nullptr; },
       "Date de soumission serveur incoherente."},
      {"submission time off by one", [&](Json& r) { submit(r); r["server_submitted_at_ms"] = accepted + 1; },
       "Date de soumission serveur incoherente."},
      {"revocation time off by one",
       [&](Json& r) { submit(r); revoke_at_server(r); r["server_revoked_at_ms"] = withdrawn - 1; },
       "Date de revocation serveur incoherente."},
      {"revocation time without receipt", [&](Json& r) { submit(r); r["server_revoked_at_ms"] = withdrawn; },
       "Revocation serveur sans recu."},
      {"submission receipt of another document",
       [&](Json& r) { submit(r); r["server_submission_receipt"]["document_sha256"] = std::string(64, '0'); },
       "Recu de soumission serveur detache de la contribution."},
      {"revocation receipt overstating",
       [&](Json& r) { submit(r); revoke_at_server(r); r["server_revocation_receipt"]["proof"]["field_test_proof"] = true; },
       "La revocation serveur surestime la preuve."},
      {"active but marked deleted", [](Json& r) { r["file_deleted"] = true; },
       "Un export actif ne peut pas etre marque supprime."},
      {"revocation file name of another id",
       [&](Json& r) { revoke_locally(r, false); r["revocation_filename"] = "veltrano-benchmark-revocation-x.json"; },
       "Metadonnees de revocation Benchmark Tessary invalides."},
      {"revocation time as text", [&](Json& r) { revoke_locally(r, false); r["revoked_at_ms"] = "1"; },
       "Metadonnees de revocation Benchmark Tessary invalides."},
      {"revoked without its receipt", [&](Json& r) { revoke_locally(r, false); r.erase("revocation_receipt"); },
       "Recu de revocation Benchmark Tessary absent."},
      {"export receipt standing as the revocation receipt",
       [&](Json& r) { revoke_locally(r, false); r["revocation_receipt"] = r["export_receipt"]; },
       "Recu Benchmark Tessary detache de son export."},
      {"export receipt null", [](Json& r) { r["export_receipt"] = nullptr; }, "Recu d'export Benchmark Tessary absent."},
      {"export receipt for another file",
       [&](Json& r) {
         // A well-formed receipt for another file still fails with the binding message, not with a
         // digest error.
         r["export_receipt"] =
             build_receipt("export", id, obs, doc, "app_data", "autre.json", clock_ms, false).value();
       },
       "Recu Benchmark Tessary detache de son export."},
      {"contribution missing", [](Json& r) { r.erase("contribution"); },
       "Contribution absente du registre Benchmark Tessary."},
      {"contribution edited", [](Json& r) { r["contribution"]["created_at_ms"] = 1; },
       "Empreinte de contribution incoherente."},
      {"record digest of another document", [&](Json& r) { r["document_sha256"] = ascii_upper(doc); },
       "Contribution detachee de son enregistrement local."},
      {"record observation of another measure", [&](Json& r) { r["observation_sha256"] = std::string(64, '0'); },
       "Contribution detachee de son enregistrement local."},
  };
  // Each row starts from an unmodified copy of the exported record, so edits never carry over
  // between rows.
  for (const auto& c : table) {
    Json r = record;
    c.edit(r);
    auto verified = verify_export_record(r);
    EXPECT_EQ(verified.ok() ? "" : verified.error(), c.outcome) << c.name;
  }
}

TEST_F(RecordTest, RegistryRefusesAnInconsistentRecordOnDisk) {
  // The stored registry is edited in place: a server revocation time with neither a submission nor
  // a revocation receipt.
  Json reg = registry_json();
  reg["exports"][0]["server_revoked_at_ms"] = clock_ms;
  // The registry digest is recomputed over everything but the integrity member, so the file-level
  // check passes and the refusal must come from the export record check when the status call reads
  // the registry.
  reg["integrity"]["digest"] = canonical_sha256_without(reg, {"integrity"});
  spit(registry_file(), write_json_pretty_sorted(reg));
  auto status = call("get_benchmark_tessary_status", Json::object());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Etat serveur Benchmark Tessary incomplet.");
}

}  // namespace
}  // namespace torvane::tessary_test
