// The ledger document: its verification, its file format, reading through
// the crash states a write can leave, migration of version 1, and writes
// that fail part-way.
#include <sys/stat.h>

#include <functional>

#include "ledger_support.hpp"

namespace torvane::ledger_test {
namespace {

// Paths of the ledger file and its temporary and backup siblings in the fake app's data directory.
// The sibling names are written out in full, so they follow kLedgerFileName only while it keeps
// that spelling.
struct LedgerFiles {
  testkit::FakeApp app;
  // Members are initialised in declaration order, so app must stay declared before dir, and dir
  // before the three file paths built from it.
  fs::path dir = app.app_data_dir();
  fs::path main = dir / kLedgerFileName;
  fs::path tmp = dir / "evidence-ledger-v1.json.tmp";
  fs::path bak = dir / "evidence-ledger-v1.json.bak";
};

TEST(LedgerDocument, EmptyLedgerHasNoIdentityAndVerifies) {
  const Json l = empty_ledger();
  EXPECT_TRUE(verify_ledger(l).ok());
  for (const char* k : {"ledger_id", "created_at_ms", "updated_at_ms", "head_digest"}) EXPECT_TRUE(l[k].is_null()) << k;
  EXPECT_EQ(l["verification"]["entries_verified"], 0);
  EXPECT_EQ(l["storage_version"], 2);
  EXPECT_EQ(l["schema"], "veltrano.evidence_ledger.v2");
  EXPECT_EQ(l["entries"], Json::array());
  EXPECT_EQ(l["migration_history"], Json::array());
  EXPECT_EQ(l["policy"]["human_decision_required_for_execution"], true);
  // The document digest is the SHA-256 of the canonical form with the "integrity" member removed,
  // so the digest never covers itself.
  EXPECT_EQ(l["integrity"]["digest"], canonical_sha256_without(l, {"integrity"}));
}

TEST(LedgerDocument, VerificationFaults) {
  // Each case edits a valid two-entry ledger and re-signs what it touched, so
  // only the named fault remains.
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
    const char* message;
  };
  // ASSERT_TRUE needs a void function, which this lambda is. A failed assertion returns only from
  // the lambda, not from the test.
  auto resign_entry = [](Json& l, size_t i) { ASSERT_TRUE(sign_document(l["entries"][i]).ok()); };
  // storage_version 2.0 and "2" are refused although they equal 2 in value, so the check is on the
  // integer type as well as the number.
  const std::vector<Case> cases = {
      {"storage_version 2.0", [](Json& l) { l["storage_version"] = 2.0; }, "Contrat Evidence Ledger invalide."},
      {"storage_version \"2\"", [](Json& l) { l["storage_version"] = "2"; }, "Contrat Evidence Ledger invalide."},
      {"migration_history null", [](Json& l) { l["migration_history"] = nullptr; }, "Contrat Evidence Ledger invalide."},
      {"entries missing", [](Json& l) { l.erase("entries"); }, "Entrees Evidence Ledger absentes."},
      {"sequence 2.0",
       [&](Json& l) {
         // A sequence of 2.0 is refused even though 2 is the value the second entry expects.
         // Re-signing the entry keeps its digest valid, so the sequence check is what fails.
         l["entries"][1]["sequence"] = 2.0;
         resign_entry(l, 1);
       },
       "Sequence Evidence Ledger invalide."},
      {"sequence from 0",
       [&](Json& l) {
         // Sequences start at 1: the first entry numbered 0 breaks the count even though its
         // digest is re-made.
         l["entries"][0]["sequence"] = 0;
         resign_entry(l, 0);
       },
       "Sequence Evidence Ledger invalide."},
      {"first previous_digest a string",
       [&](Json& l) {
         // The first entry's previous_digest must be null. A well-formed 64-character hex string
         // there still counts as a broken chain.
         l["entries"][0]["previous_digest"] = hex64('a');
         resign_entry(l, 0);
       },
       "Chaine Evidence Ledger rompue."},
      {"second previous_digest elsewhere",
       [&](Json& l) {
         // The second entry must point at the first entry's digest. A valid-looking digest of any
         // other entry is a break, not a format fault.
         l["entries"][1]["previous_digest"] = hex64('a');
         resign_entry(l, 1);
       },
       "Chaine Evidence Ledger rompue."},
      {"event_type missing",
       [&](Json& l) {
         l["entries"][0].erase("event_type");
         resign_entry(l, 0);
       },
       "Type d'entree Evidence Ledger absent."},
      {"execution recorded as not started",
       [&](Json& l) {
         // The base entries come from rejected receipts, which were never started. Giving one an
         // execution event type breaks the policy row for that type while every digest stays
         // valid.
         l["entries"][0]["event_type"] = "local_action_execution_recorded";
         resign_entry(l, 0);
       },
       "Entree Evidence Ledger non conforme a la politique locale."},
      {"api cost 0.0",
       [&](Json& l) {
         // An integer 0 is accepted for api_cost_eur in other rows, so refusing 0.0 shows the
         // policy check compares JSON types as well as values.
         l["entries"][0]["execution"]["api_cost_eur"] = 0.0;
         resign_entry(l, 0);
       },
       "Entree Evidence Ledger non conforme a la politique locale."},
      {"raw source stored",
       [&](Json& l) {
         l["entries"][0]["privacy"]["raw_source_stored"] = true;
         resign_entry(l, 0);
       },
       "Entree Evidence Ledger non conforme a la politique locale."},
      {"entry digest in upper case",
       [](Json& l) {
         // This entry is not re-signed. The digest is the same hex value in capitals, which gives
         // "incoherente". The short "abc" below gives "absente ou invalide", so format is checked
         // apart from value, and the comparison is case-sensitive.
         std::string d = l["entries"][1]["integrity"]["digest"];
         // Going through unsigned char avoids passing a negative char to std::toupper, which is
         // undefined.
         for (auto& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         l["entries"][1]["integrity"]["digest"] = d;
       },
       "Empreinte d'entree incoherente."},
      {"entry digest short", [](Json& l) { l["entries"][0]["integrity"]["digest"] = "abc"; },
       "Empreinte d'entree absente ou invalide."},
      {"head on another entry", [](Json& l) { l["head_digest"] = l["entries"][0]["integrity"]["digest"]; },
       "Tete Evidence Ledger incoherente."},
      {"head null with entries", [](Json& l) { l["head_digest"] = nullptr; }, "Tete Evidence Ledger incoherente."},
      {"raw source documents stored", [](Json& l) { l["policy"]["raw_source_documents_stored"] = true; },
       "Politique de confidentialite Evidence Ledger invalide."},
      {"append only flag missing", [](Json& l) { l["policy"].erase("append_only_between_resets"); },
       "Politique de confidentialite Evidence Ledger invalide."},
  };
  // The base is built once, and each case works on its own copy, so no edit leaks into the next
  // case.
  const Json base = ledger_with(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json l = base;
    c.edit(l);
    // The whole document is re-signed after each edit, so the ledger digest matches and the named
    // fault is what verification reports.
    if (l.is_object()) {
      ASSERT_TRUE(sign_document(l).ok());
    }
    auto v = verify_ledger(l);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error(), c.message);
  }

  // Unsigned edits of the document itself.
  Json edited = base;
  // This change is not re-signed, so the document digest no longer matches its canonical form.
  edited["contract_version"] = "2030-01-01";
  EXPECT_EQ(verify_ledger(edited).error(), "Empreinte du Ledger incoherente.");
  Json upper = base;
  // Upper-casing the ledger digest without re-signing is also a mismatch, as it is for an entry
  // digest.
  std::string d = upper["integrity"]["digest"];
  for (auto& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upper["integrity"]["digest"] = d;
  EXPECT_EQ(verify_ledger(upper).error(), "Empreinte du Ledger incoherente.");

  // With no entries, head_digest must stay null. Any digest there is refused even when the
  // document is re-signed.
  Json head_without_entries = empty_ledger();
  head_without_entries["head_digest"] = hex64('b');
  ASSERT_TRUE(sign_document(head_without_entries).ok());
  EXPECT_EQ(verify_ledger(head_without_entries).error(), "Tete Evidence Ledger incoherente.");

  // A non-object fails verification with the contract sentence, while sign_document refuses it
  // with its own sentence.
  EXPECT_EQ(verify_ledger(Json::array()).error(), "Contrat Evidence Ledger invalide.");
  Json not_object = Json::array();
  EXPECT_EQ(sign_document(not_object).error(), "Document Evidence Ledger invalide.");
}

TEST(LedgerDocument, FiveHundredAndOneEntriesAreTooMany) {
  Json l = ledger_with(1);
  // Copies of entry 0 repeat its sequence and previous digest, so the count can only be reported
  // if it is checked before the entries. 501 is one more than the 500 that the scripted test fits
  // exactly.
  Json& entries = l["entries"];
  // Only the count is reached: the limit is checked before any entry.
  while (entries.size() < 501) entries.push_back(entries[0]);
  // Re-signing keeps a stale document digest from being the fault reported.
  ASSERT_TRUE(sign_document(l).ok());
  EXPECT_EQ(verify_ledger(l).error(), "Evidence Ledger trop volumineux.");
}

TEST(LedgerDocument, EventTypePolicyRows) {
  // An entry for each policy row, built by hand, accepted; then one condition broken.
  struct Case {
    const char* type;
    const char* execution;  // JSON
    const char* decision;
    const char* claims;
    bool valid;
  };
  // Each row gives the type, execution, decision status, claims, and whether verification should
  // accept it. For example, the codex pilot passes with api_cost_eur null but not 0, and
  // board_observed passes only when not started.
  const Case cases[] = {
      {"brightfold_stack_run_verified", R"({"started":true,"cost_status":"declared_observation_with_unknowns_preserved","api_cost_eur":1.5})",
       "explicitly_selected_and_confirmed_in_native_ui", R"({"subscription_automation":false,"winner_declared":false})", true},
      {"brightfold_stack_run_verified", R"({"started":true,"cost_status":"declared_observation_with_unknowns_preserved"})",
       "explicitly_selected_and_confirmed_in_native_ui", R"({"subscription_automation":false})", false},
      {"brightfold_stack_failure_recorded", R"({"started":true,"cost_status":"declared_observation_with_unknowns_preserved"})",
       "explicitly_selected_and_confirmed_in_native_ui",
       R"({"subscription_automation":false,"winner_declared":false,"raw_error_stored":false,"comparison_eligible":false})", true},
      {"dorudevir_human_review_recorded", R"({"started":false,"api_cost_eur":0,"cost_status":"not_incurred"})",
       "revision_requested", "{}", true},
      {"dorudevir_human_review_recorded", R"({"started":false,"api_cost_eur":0,"cost_status":"not_incurred"})",
       "accepted", "{}", false},
      {"benchmark_tessary_export_recorded", R"({"started":true,"api_cost_eur":0,"cost_status":"local_export_no_api_cost"})",
       "explicitly_revoked_in_native_ui",
       R"({"action":"export","network_sent":false,"field_test_proof":false,"community_verified":false})", true},
      {"benchmark_tessary_revocation_recorded", R"({"started":true,"api_cost_eur":0,"cost_status":"local_export_no_api_cost"})",
       "explicitly_approved_in_native_ui",
       R"({"action":"revoke","network_sent":"false","field_test_proof":false,"community_verified":false})", false},
      {"brightfold_reference_pilot_verified", R"({"started":true,"api_cost_eur":0,"cost_status":"not_incurred"})",
       "explicitly_confirmed_reference_pilot", "{}", true},
      {"brightfold_ollama_candidate_verified", R"({"started":true,"api_cost_eur":0,"cost_status":"api_not_incurred_energy_not_measured"})",
       "explicitly_confirmed_local_candidate", "{}", true},
      {"dorudevir_arena_codex_pilot_verified", R"({"started":true,"api_cost_eur":null,"cost_status":"vendor_cli_quota_or_cost_unknown"})",
       "explicitly_confirmed_codex_cli_pilot", "{}", true},
      {"dorudevir_arena_codex_pilot_verified", R"({"started":true,"api_cost_eur":0,"cost_status":"vendor_cli_quota_or_cost_unknown"})",
       "explicitly_confirmed_codex_cli_pilot", "{}", false},
      {"brightfold_stack_finish_review_recorded", R"({"started":false,"api_cost_eur":0,"cost_status":"not_incurred"})",
       "structured_owner_finish_recorded",
       R"({"objective_score_modified":false,"pareto_eligible":false,"winner_declared":false})", true},
      {"local_action_execution_recorded", R"({"started":true,"api_cost_eur":0,"cost_status":"local_action_no_api_cost"})",
       "explicitly_approved_in_native_ui", R"({"action":"delete_model"})", false},
      {"board_observed", R"({"started":false})", "not_recorded", "{}", true},
      {"board_observed", R"({"started":true})", "not_recorded", "{}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.execution + " " + c.decision);
    Json l = ledger_with(1);
    Json& e = l["entries"][0];
    e["event_type"] = c.type;
    e["execution"] = parse_json(c.execution).value();
    const bool started = e["execution"]["started"].get<bool>();
    // independent_run_verification is made to follow started, so rows differ only in the fields
    // listed in the table.
    e["validation"]["independent_run_verification"] = started;
    e["human_decision"]["status"] = c.decision;
    e["evidence"]["claims"] = parse_json(c.claims).value();
    // The entry is signed first, then the head is set to its new digest, then the ledger is
    // signed. The ledger digest covers head_digest, and the head must equal the last entry's
    // digest, so this order is required.
    ASSERT_TRUE(sign_document(e).ok());
    l["head_digest"] = e["integrity"]["digest"];
    ASSERT_TRUE(sign_document(l).ok());
    auto v = verify_ledger(l);
    EXPECT_EQ(v.ok(), c.valid) << (v.ok() ? "" : v.error());
    // The sentence is compared only when a row is rightly refused. A row wrongly accepted has
    // already failed the check above.
    if (!c.valid && !v.ok()) {
      EXPECT_EQ(v.error(), "Entree Evidence Ledger non conforme a la politique locale.");
    }
  }
}

TEST(LedgerFile, WrittenFormatIsSortedPrettyWithoutFinalNewline) {
  LedgerFiles f;
  const Json l = ledger_with(2);
  ASSERT_TRUE(write_ledger(f.app, l).ok());
  const std::string text = read_text(f.main);
  // The file holds exactly the program's sorted pretty form, with nothing added or reordered.
  EXPECT_EQ(text, write_json_pretty_sorted(l));
  EXPECT_NE(text.back(), '\n');
  // The 24 characters are "{", a newline, two spaces, the 18-character quoted key, a colon and a
  // space. They show the keys are sorted, with contract_version first, and indented by two spaces.
  EXPECT_EQ(text.substr(0, 24), "{\n  \"contract_version\": ");
  // Entries sit at four spaces and their members at six, and "actor" sorts first inside an entry.
  EXPECT_NE(text.find("\n    {\n      \"actor\": {\n        \"id\": \"local_owner\",\n"), std::string::npos);
  // A write that succeeds leaves neither the temporary file nor the backup behind.
  EXPECT_FALSE(fs::exists(f.tmp));
  EXPECT_FALSE(fs::exists(f.bak));

  auto back = read_ledger(f.app);
  ASSERT_TRUE(back.ok()) << back.error();
  // Canonical forms are compared, so key order and white space in the read-back value do not
  // matter.
  EXPECT_EQ(canonical_json(*back), canonical_json(l));
}

TEST(LedgerFile, ReadingThroughCrashStates) {
  const Json one = ledger_with(1);
  const Json two = ledger_with(2);
  struct Case {
    const char* name;
    std::optional<std::string> main, bak, tmp;
    std::optional<std::string> error;   // else the ledger returned
    std::optional<Json> returned;       // nullopt: an empty ledger
    // Whether the main file and the backup should exist once the read has returned.
    bool main_after, bak_after;
  };
  const std::string one_text = write_json_pretty_sorted(one);
  const std::string two_text = write_json_pretty_sorted(two);
  // A backup alone is moved back into place. When main and backup both exist, main is used and
  // both are kept. A damaged main is an error even beside a good backup, which is not used in its
  // place. A temporary file is never read.
  const std::vector<Case> cases = {
      {"nothing", {}, {}, {}, {}, {}, false, false},
      {"tmp only is never read", {}, {}, two_text, {}, {}, false, false},
      {"bak only is restored", {}, one_text, {}, {}, one, true, false},
      {"main and bak: main wins", two_text, one_text, {}, {}, two, true, true},
      {"damaged main beside a good bak", "{\"schema\":", one_text, {},
       "Evidence Ledger local corrompu: EOF while parsing a value at line 1 column 10", {}, true, true},
      {"damaged bak alone stays", {}, "[1,", {}, "Evidence Ledger local corrompu: EOF while parsing a value at line 1 column 3",
       {}, false, true},
      {"no schema", "{}", {}, {}, "Version Evidence Ledger absente. Le fichier local est conserve sans modification.", {},
       true, false},
      {"unknown version", R"({"schema":"veltrano.evidence_ledger.v9"})", {}, {},
       "Version Evidence Ledger non prise en charge (veltrano.evidence_ledger.v9). Le fichier local est conserve sans "
       "modification.",
       {}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LedgerFiles f;
    // The data directory is made before the chosen files are placed in it.
    fs::create_directories(f.dir);
    if (c.main) write_text(f.main, *c.main);
    if (c.bak) write_text(f.bak, *c.bak);
    if (c.tmp) write_text(f.tmp, *c.tmp);
    // The main file's bytes are kept so a refused read can be shown to leave them unchanged.
    const std::string main_before = c.main ? *c.main : "";
    auto r = read_ledger(f.app);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), *c.error);
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      if (c.returned) {
        EXPECT_EQ(canonical_json(*r), canonical_json(*c.returned));
      } else {
        // An expected nullopt means an empty ledger, which is checked only by its empty entries.
        EXPECT_TRUE((*r)["entries"].empty());
      }
    }
    EXPECT_EQ(fs::exists(f.main), c.main_after);
    EXPECT_EQ(fs::exists(f.bak), c.bak_after);
    // Whenever a main file existed and the read failed, the file must be left byte for byte as it
    // was.
    if (c.main && c.error) {  // kept as it was
      EXPECT_EQ(read_text(f.main), main_before);
    }
  }
}

TEST(LedgerFile, SizeLimitOnReading) {
  LedgerFiles f;
  const std::string text = write_json_pretty_sorted(ledger_with(1));
  // White space after the document keeps it valid JSON of the chosen size.
  write_text(f.main, text + std::string(kMaxLedgerBytes - text.size(), ' '));
  // A file of exactly kMaxLedgerBytes is read, and one byte more is refused, so the limit includes
  // its bound. The padding count relies on the one-entry text being shorter than the limit.
  EXPECT_TRUE(read_ledger(f.app).ok());
  write_text(f.main, text + std::string(kMaxLedgerBytes + 1 - text.size(), ' '));
  EXPECT_EQ(read_ledger(f.app).error(), "Evidence Ledger local trop volumineux.");
}

TEST(LedgerFile, VersionOneIsMigratedAndWrittenBack) {
  LedgerFiles f;
  // A version-1 ledger is made from a valid one by changing the schema and dropping
  // storage_version and migration_history, then re-signing it.
  Json v1 = ledger_with(3);
  v1["schema"] = "veltrano.evidence_ledger.v1";
  v1.erase("storage_version");
  v1.erase("migration_history");
  ASSERT_TRUE(sign_document(v1).ok());
  // The version-1 digest must reappear in the migration record as previous_document_sha256.
  const std::string old_digest = v1["integrity"]["digest"];
  write_text(f.main, write_json_pretty_sorted(v1));

  // Reading migrates the document and writes the version-2 form back to disk.
  auto r = read_ledger(f.app);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["schema"], "veltrano.evidence_ledger.v2");
  EXPECT_EQ((*r)["storage_version"], 2);
  ASSERT_EQ((*r)["migration_history"].size(), 1u);
  const Json& m = (*r)["migration_history"][0];
  EXPECT_EQ(m["from_schema"], "veltrano.evidence_ledger.v1");
  EXPECT_EQ(m["to_schema"], "veltrano.evidence_ledger.v2");
  EXPECT_EQ(m["method"], "lossless_chain_preserving_resign");
  EXPECT_EQ(m["entries_preserved"], 3);
  EXPECT_EQ(m["previous_document_sha256"], old_digest);
  EXPECT_EQ(canonical_json((*r)["entries"]), canonical_json(v1["entries"]));  // the chain is carried over untouched

  auto on_disk = parse_json(read_text(f.main));
  ASSERT_TRUE(on_disk.ok());
  EXPECT_EQ((*on_disk)["schema"], "veltrano.evidence_ledger.v2");
  EXPECT_TRUE(verify_ledger(*on_disk).ok());
  // The write-back after migration leaves no backup or temporary file.
  EXPECT_FALSE(fs::exists(f.bak));
  EXPECT_FALSE(fs::exists(f.tmp));

  // A version-1 file with a broken chain is refused and kept.
  v1["entries"][1]["previous_digest"] = nullptr;
  ASSERT_TRUE(sign_document(v1["entries"][1]).ok());
  ASSERT_TRUE(sign_document(v1).ok());
  const std::string broken = write_json_pretty_sorted(v1);
  write_text(f.main, broken);
  EXPECT_EQ(read_ledger(f.app).error(), "Chaine Evidence Ledger rompue.");
  // The refused version-1 file is not rewritten or migrated.
  EXPECT_EQ(read_text(f.main), broken);
}

TEST(LedgerFile, FailedWritesLeaveTheStoredLedger) {
  const Json stored = ledger_with(1);
  const Json next = ledger_with(2);
  const std::string stored_text = write_json_pretty_sorted(stored);
  struct Case {
    const char* name;
    std::function<void(const LedgerFiles&)> prepare;
    Json document;
    std::string error_prefix;
  };
  Json invalid = next;
  // A null head with two entries fails verification before any file is touched.
  invalid["head_digest"] = nullptr;
  // A directory at the temporary path makes the temporary write fail. A directory at the backup
  // path makes removing the old backup fail. In each case the stored file stays, and the expected
  // sentence is compared in full.
  const std::vector<Case> cases = {
      {"a directory at the temporary path", [](const LedgerFiles& f) { make_blocking_dir(f.tmp); }, next,
       "Ecriture temporaire Evidence Ledger impossible: Is a directory"},
      {"a directory at the backup path", [](const LedgerFiles& f) { make_blocking_dir(f.bak); }, next,
       "Ancienne sauvegarde Evidence Ledger impossible a retirer: Directory not empty"},
      {"an invalid document", [](const LedgerFiles&) {}, invalid, "Tete Evidence Ledger incoherente."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LedgerFiles f;
    // A stored ledger is written first, so each failure can be shown to leave it intact.
    write_text(f.main, stored_text);
    c.prepare(f);
    auto w = write_ledger(f.app, c.document);
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error(), c.error_prefix);
    EXPECT_EQ(read_text(f.main), stored_text);
  }
}

TEST(LedgerFile, AWriteReplacesALeftoverTemporaryFile) {
  LedgerFiles f;
  // A half-written temporary file from an earlier write does not stop the next one, and it is gone
  // afterwards.
  write_text(f.tmp, "half written");
  ASSERT_TRUE(write_ledger(f.app, ledger_with(1)).ok());
  EXPECT_FALSE(fs::exists(f.tmp));
  EXPECT_TRUE(read_ledger(f.app).ok());
}

TEST(LedgerFile, PathErrors) {
  LedgerFiles f;
  // The data directory cannot be made under a regular file.
  write_text(f.app.root() / "blocker", "x");
  // The subclass overrides only app_data_dir, pointing it at a path whose parent is a regular
  // file.
  struct Blocked : testkit::FakeApp {
    fs::path at;
    fs::path app_data_dir() const override { return at; }
  } blocked;
  blocked.at = f.app.root() / "blocker" / "data";
  // ledger_path creates the data directory, so a regular file in the path makes it fail with the
  // system's "Not a directory" message.
  auto p = ledger_path(blocked);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error(), "Impossible de creer le dossier app data: Not a directory");
}

}  // namespace
}  // namespace torvane::ledger_test
