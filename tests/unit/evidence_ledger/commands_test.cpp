// The ledger's commands through the dispatcher, the receipt append of the
// local action lane, and appends from several threads at once.
#include <thread>

#include "ledger_support.hpp"

namespace torvane::ledger_test {
namespace {


// Returns the sorted file names directly inside dir, or an empty list when dir does not exist.
// Sorting lets tests compare contents regardless of iteration order.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Reading an absent ledger answers an empty one without writing anything. Two reads match once the
// integrity block and last_verified_at_ms, which depend on the read time, are removed.
TEST(LedgerCommands, GetWithoutAFileCreatesNoFile) {
  testkit::FakeApp app;
  auto a = app.call("get_evidence_ledger", Json::object());
  ASSERT_TRUE(a.ok()) << a.error();
  auto b = app.call("get_evidence_ledger", Json::object());
  ASSERT_TRUE(b.ok());
  EXPECT_TRUE((*a)["entries"].empty());
  EXPECT_TRUE((*a)["ledger_id"].is_null());
  EXPECT_TRUE(files_in(app.app_data_dir()).empty());
  // Two reads differ at most in the creation time and the digest.
  Json x = *a, y = *b;
  for (Json* d : {&x, &y}) {
    d->erase("integrity");
    (*d)["verification"].erase("last_verified_at_ms");
  }
  EXPECT_EQ(x, y);
}

TEST(LedgerCommands, AppendTwiceThenDuplicate) {
  testkit::FakeApp app;
  // The event type carries blanks and a newline. The command trims them before lookup, whereas
  // append_to_ledger itself refuses a type with a trailing blank.
  const Json req = append_request(rejected_receipt(), " local_action_decision_recorded \n");
  auto first = app.call("append_evidence_entry", req);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ((*first)["schema"], "veltrano.evidence_append_result.v1");
  EXPECT_EQ((*first)["contract_version"], "2026-07-28");
  EXPECT_EQ((*first)["appended"], true);
  EXPECT_EQ((*first)["duplicate"], false);

  const fs::path file = app.app_data_dir() / kLedgerFileName;
  // The write time and text are kept so the duplicate answer can be shown not to rewrite the file.
  const auto stamp = fs::last_write_time(file);
  const std::string text = read_text(file);
  auto second = app.call("append_evidence_entry", req);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ((*second)["appended"], false);
  EXPECT_EQ((*second)["duplicate"], true);
  EXPECT_EQ(read_text(file), text);  // not rewritten
  EXPECT_EQ(fs::last_write_time(file), stamp);

  auto stored = parse_json(text);
  ASSERT_TRUE(stored.ok());
  ASSERT_EQ((*stored)["entries"].size(), 1u);
  EXPECT_EQ((*stored)["entries"][0]["event_type"], "local_action_decision_recorded");
  EXPECT_TRUE((*stored)["entries"][0]["previous_digest"].is_null());
  // The duplicate answer returns the ledger as stored. It is compared in canonical form so the
  // on-disk formatting does not matter.
  EXPECT_EQ(canonical_json((*second)["ledger"]), canonical_json(*stored));
  // No temporary or backup file is left beside the ledger after a write.
  for (const auto& name : files_in(app.app_data_dir())) {
    EXPECT_FALSE(ends_with(name, ".json.tmp")) << name;
    EXPECT_FALSE(ends_with(name, ".json.bak")) << name;
  }
}

// Malformed requests are refused before any file is created: a wrong schema, argument errors in
// the dispatcher's wording, and an unknown type.
TEST(LedgerCommands, RequestRefusals) {
  testkit::FakeApp app;
  struct Case {
    const char* name;
    Json payload;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"result schema", Json{{"request", {{"schema", "veltrano.evidence_append_result.v1"}, {"event_type", "x"}, {"source_document", 1}}}},
       "Contrat d'ajout Evidence Ledger invalide."},
      {"missing source", Json{{"request", {{"schema", "veltrano.evidence_append_request.v1"}, {"event_type", "x"}}}},
       "invalid args `request` for command `append_evidence_entry`: missing field `source_document`"},
      {"type not a string", Json{{"request", {{"schema", "veltrano.evidence_append_request.v1"}, {"event_type", 5}, {"source_document", 1}}}},
       "invalid args `request` for command `append_evidence_entry`: invalid type: integer `5`, expected a string"},
      {"unknown type", append_request(rejected_receipt(), "local_action"), "Type de preuve Evidence Ledger inconnu."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = app.call("append_evidence_entry", c.payload);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.message);
    EXPECT_FALSE(fs::exists(app.app_data_dir() / kLedgerFileName));
  }
  // Other members of the request are ignored.
  Json extra = append_request(rejected_receipt());
  extra["request"]["note"] = "ignored";
  EXPECT_TRUE(app.call("append_evidence_entry", extra).ok());
}

// Clearing an absent ledger succeeds with an empty one. With a ledger present, it removes the
// ledger, its .bak and its .tmp file.
TEST(LedgerCommands, ClearRemovesTheLedgerItsBackupAndItsTemporaryFile) {
  testkit::FakeApp app;
  auto none = app.call("clear_evidence_ledger", Json::object());
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_TRUE((*none)["entries"].empty());

  ASSERT_TRUE(app.call("append_evidence_entry", append_request(rejected_receipt(1))).ok());
  const fs::path dir = app.app_data_dir();
  write_text(dir / "evidence-ledger-v1.json.bak", "old");
  write_text(dir / "evidence-ledger-v1.json.tmp", "half");
  auto cleared = app.call("clear_evidence_ledger", Json::object());
  ASSERT_TRUE(cleared.ok());
  EXPECT_TRUE((*cleared)["ledger_id"].is_null());
  for (const char* n : {"evidence-ledger-v1.json", "evidence-ledger-v1.json.bak", "evidence-ledger-v1.json.tmp"})
    EXPECT_FALSE(fs::exists(dir / n)) << n;

  // The next append starts a new ledger with a new identity.
  auto again = app.call("append_evidence_entry", append_request(rejected_receipt(1)));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ((*again)["appended"], true);
  EXPECT_EQ((*again)["ledger"]["entries"].size(), 1u);

  // A file that cannot be deleted stops the clearing with its cause.
  fs::remove(dir / "evidence-ledger-v1.json");
  // A non-empty directory at the ledger's path cannot be removed like a file. The clear therefore
  // fails, and its error carries the system's message.
  make_blocking_dir(dir / "evidence-ledger-v1.json");
  auto blocked = app.call("clear_evidence_ledger", Json::object());
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(), "Reinitialisation Evidence Ledger impossible: Directory not empty");
}

// With only a backup on disk, a read restores it as the ledger file and removes the backup.
TEST(LedgerCommands, GetRestoresABackupAndMigratesOnDisk) {
  testkit::FakeApp app;
  const fs::path dir = app.app_data_dir();
  write_text(dir / "evidence-ledger-v1.json.bak", write_json_pretty_sorted(ledger_with(2)));
  auto r = app.call("get_evidence_ledger", Json::object());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["entries"].size(), 2u);
  EXPECT_TRUE(fs::exists(dir / kLedgerFileName));
  EXPECT_FALSE(fs::exists(dir / "evidence-ledger-v1.json.bak"));
}

// Each case edits an otherwise valid rejected receipt and reseals it, so any failure comes from
// the edited rule, not the integrity check. A null message means the receipt must validate and
// return its own digest.
TEST(LocalActionReceipts, Validation) {
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
    const char* message;  // nullptr: valid
  };
  const std::vector<Case> cases = {
      {"valid rejection", [](Json&) {}, nullptr},
      {"schema", [](Json& r) { r["schema"] = "veltrano.local_action_receipt.v1"; }, "Recu Local Action Lane non conforme."},
      {"action", [](Json& r) { r["action"] = "delete_model"; }, "Recu Local Action Lane non conforme."},
      {"plan digest", [](Json& r) { r["plan_sha256"] = "abc"; }, "Recu Local Action Lane non conforme."},
      {"upper-case session digest", [](Json& r) { r["session_id_sha256"] = std::string(64, 'F'); }, nullptr},
      {"a privacy flag missing", [](Json& r) { r["privacy"].erase("export_content_stored"); },
       "Recu Local Action Lane non conforme."},
      {"secret exposed", [](Json& r) { r["capability"]["secret_exposed"] = true; }, "Recu Local Action Lane non conforme."},
      {"started not boolean", [](Json& r) { r["execution"]["started"] = "false"; },
       "Etat execution Local Action Lane absent."},
      {"completed but not started", [](Json& r) { r["state"] = "completed"; }, "Decision Local Action Lane non prouvee."},
      {"rejected with approval", [](Json& r) { r["human_decision"]["status"] = "explicitly_approved_in_native_ui"; },
       "Decision Local Action Lane non prouvee."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json r = rejected_receipt();
    r.erase("integrity");
    c.edit(r);
    ASSERT_TRUE(seal_integrity(r, false, "x").ok());
    auto v = validate_local_action_receipt(r);
    if (!c.message) {
      ASSERT_TRUE(v.ok()) << v.error();
      EXPECT_EQ(*v, r["integrity"]["digest"]);
    } else {
      ASSERT_FALSE(v.ok());
      EXPECT_EQ(v.error(), c.message);
    }
  }

  // Executed receipts also need a non-negative integer consumed time and must not carry a
  // rejection. A failed state still passes as executed.
  const std::vector<Case> executed = {
      {"valid execution", [](Json&) {}, nullptr},
      {"failed execution", [](Json& r) { r["state"] = "failed"; }, nullptr},
      {"no consumed time", [](Json& r) { r["capability"].erase("consumed_at_ms"); }, "Execution Local Action Lane non prouvee."},
      {"negative consumed time", [](Json& r) { r["capability"]["consumed_at_ms"] = -1; },
       "Execution Local Action Lane non prouvee."},
      {"fractional consumed time", [](Json& r) { r["capability"]["consumed_at_ms"] = 1.5; },
       "Execution Local Action Lane non prouvee."},
      {"executed after a rejection", [](Json& r) { r["human_decision"]["status"] = "explicitly_rejected_in_native_ui"; },
       "Execution Local Action Lane non prouvee."},
      {"still rejected", [](Json& r) { r["state"] = "rejected"; }, "Execution Local Action Lane non prouvee."},
  };
  for (const auto& c : executed) {
    SCOPED_TRACE(c.name);
    Json r = executed_receipt();
    r.erase("integrity");
    c.edit(r);
    ASSERT_TRUE(seal_integrity(r, false, "x").ok());
    auto v = validate_local_action_receipt(r);
    EXPECT_EQ(v.ok(), c.message == nullptr);
    if (c.message) {
      EXPECT_EQ(v.error(), c.message);
    }
  }

  // The integrity check carries its own label.
  Json tampered = rejected_receipt();
  tampered["target"] = "other";
  EXPECT_EQ(validate_local_action_receipt(tampered).error(), "Empreinte du recu Local Action Lane incoherente.");
  tampered.erase("integrity");
  EXPECT_EQ(validate_local_action_receipt(tampered).error(), "Empreinte du recu Local Action Lane absente ou invalide.");
}

// The event type comes from the receipt's execution state. A second append of the same executed
// receipt is answered as a duplicate.
TEST(LocalActionReceipts, AppendedUnderTheTypeTheirExecutionSays) {
  testkit::FakeApp app;
  auto rejected = append_local_action_receipt(app, rejected_receipt(1));
  ASSERT_TRUE(rejected.ok()) << rejected.error();
  auto executed = append_local_action_receipt(app, executed_receipt(2));
  ASSERT_TRUE(executed.ok()) << executed.error();
  const Json& entries = (*executed)["ledger"]["entries"];
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["event_type"], "local_action_decision_recorded");
  EXPECT_EQ(entries[1]["event_type"], "local_action_execution_recorded");
  auto again = append_local_action_receipt(app, executed_receipt(2));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ((*again)["duplicate"], true);

  // A receipt refused before the ledger is read: a damaged ledger file is not even looked at.
  write_text(app.app_data_dir() / kLedgerFileName, "damaged");
  Json bad = rejected_receipt(3);
  bad["state"] = "completed";
  EXPECT_EQ(append_local_action_receipt(app, bad).error(), "Decision Local Action Lane non prouvee.");
  EXPECT_EQ(append_local_action_receipt(app, rejected_receipt(3)).error(),
            "Evidence Ledger local corrompu: expected value at line 1 column 1");
}

// Four threads each append five distinct receipts (t * 100 + i). All 20 must succeed and the chain
// must verify, which holds only if each append reads, extends and writes the ledger with no other
// append in between.
TEST(LedgerCommands, ConcurrentAppendsChainOneAfterTheOther) {
  testkit::FakeApp app;
  constexpr int kThreads = 4, kEach = 5;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        if (!append_local_action_receipt(app, rejected_receipt(t * 100 + i)).ok()) ++failures;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // Reads the ledger after every thread has joined, so the count of 20 reflects every append.
  auto l = get_evidence_ledger(app);
  ASSERT_TRUE(l.ok()) << l.error();
  EXPECT_EQ((*l)["entries"].size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_TRUE(verify_ledger(*l).ok());
}

}  // namespace
}  // namespace torvane::ledger_test
