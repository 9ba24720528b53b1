// A scripted sequence of ledger operations (appends, duplicates, refusals,
// a full ledger, a damaged file, clearing) whose every answer and every state
// of the file on disk must stay byte for byte what the golden file records.
// Set TORVANE_WRITE_GOLDEN=1 to rewrite the golden after a deliberate change.
#include <cstdlib>

#include "ledger_support.hpp"

namespace torvane::ledger_test {
namespace {

const fs::path kGolden = fs::path(TORVANE_SOURCE_DIR) / "tests/unit/evidence_ledger/golden/scripted-appends.json";


struct Script {
  testkit::FakeApp app;
  fs::path file = app.app_data_dir() / kLedgerFileName;
  Json steps = Json::array();

  // One step: the answer (or its sentence) and the file's bytes after it.
  void record(const std::string& name, const Result<Json>& r) {
    Json step = Json::object();
    step["step"] = name;
    if (r.ok()) {
      step["answer_sha256"] = sha256_hex(write_json(*r));
      if (r->contains("appended")) step["appended"] = (*r)["appended"];
    } else {
      step["error"] = r.error();
    }
    step["file_sha256"] = fs::exists(file) ? Json(sha256_hex(read_text(file))) : Json(nullptr);
    steps.push_back(std::move(step));
  }
  void append(const std::string& name, const Json& source, const std::string& type) {
    record(name, app.call("append_evidence_entry", append_request(source, type)));
  }
};

TEST(LedgerGolden, ScriptedSequenceKeepsEveryAnswerAndEveryFileByteForByte) {
  uint64_t tick = 1'760'000'000'000u;
  set_clock_for_test([&] { return tick += 7; });
  Script s;

  s.record("get without a file", s.app.call("get_evidence_ledger", Json::object()));
  s.append("first", rejected_receipt(1), " local_action_decision_recorded \n");
  s.record("executed receipt", append_local_action_receipt(s.app, executed_receipt(2)));
  s.append("same source again", rejected_receipt(1), "local_action_decision_recorded");
  s.record("wrong request schema",
           s.app.call("append_evidence_entry",
                      Json{{"request",
                            {{"schema", "veltrano.evidence_append_result.v1"},
                             {"event_type", "local_action_decision_recorded"},
                             {"source_document", rejected_receipt(3)}}}}));
  s.append("executed under the decision type", executed_receipt(4), "local_action_decision_recorded");
  s.append("unknown event type", rejected_receipt(5), "no_such_event_type");
  Json broken = rejected_receipt(6);
  broken["state"] = "completed";
  s.record("receipt refused", append_local_action_receipt(s.app, broken));
  for (int i = 10; i < 30; ++i) s.append("append " + std::to_string(i), rejected_receipt(i), "local_action_decision_recorded");
  s.record("get after appends", s.app.call("get_evidence_ledger", Json::object()));
  s.record("receipt twice", append_local_action_receipt(s.app, rejected_receipt(12)));

  // A file written by another hand (same document, other bytes) is read and verified in full.
  {
    auto doc = parse_json(read_text(s.file));
    ASSERT_TRUE(doc.ok());
    write_text(s.file, write_json(*doc));
  }
  s.append("after a compact rewrite", rejected_receipt(40), "local_action_decision_recorded");

  // A damaged file is refused and kept; clearing starts a new ledger.
  const std::string before_damage = read_text(s.file);
  write_text(s.file, before_damage.substr(0, before_damage.size() / 2));
  s.append("damaged file", rejected_receipt(41), "local_action_decision_recorded");
  s.record("get damaged", s.app.call("get_evidence_ledger", Json::object()));
  s.record("clear", s.app.call("clear_evidence_ledger", Json::object()));
  s.append("first after clear", rejected_receipt(42), "local_action_decision_recorded");

  // A ledger one short of its limit: the last entry fits, the next is refused,
  // a recorded source is still a duplicate.
  ASSERT_TRUE(write_ledger_path(s.file, ledger_with(499)).ok());
  s.append("entry 500", rejected_receipt(900), "local_action_decision_recorded");
  s.append("entry 501", rejected_receipt(901), "local_action_decision_recorded");
  s.append("duplicate on a full ledger", rejected_receipt(3), "local_action_decision_recorded");
  s.record("get full", s.app.call("get_evidence_ledger", Json::object()));
  set_clock_for_test({});

  const Json got = Json{{"steps", s.steps}};
  if (std::getenv("TORVANE_WRITE_GOLDEN")) {
    write_text(kGolden, write_json_pretty(got) + "\n");
    GTEST_SKIP() << "golden written to " << kGolden;
  }
  auto want = parse_json(read_text(kGolden));
  ASSERT_TRUE(want.ok()) << "golden missing or unreadable: " << kGolden;
  ASSERT_EQ((*want)["steps"].size(), got["steps"].size());
  for (size_t i = 0; i < got["steps"].size(); ++i) EXPECT_EQ((*want)["steps"][i], got["steps"][i]) << i;
}

}  // namespace
}  // namespace torvane::ledger_test
