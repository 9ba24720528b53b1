#pragma once
// Fixtures of the evidence ledger tests, built with the program's own
// canonical writer: local action receipts and ledgers of a chosen length.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>

#include "evidence_ledger/evidence_ledger.hpp"
#include "evidence_ledger/source_contract.hpp"
#include "kit/fake_app.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "lib/util.hpp"
#include "kit/files.hpp"

namespace torvane::ledger_test {

namespace fs = std::filesystem;
using testkit::read_text;
using testkit::write_text;
using testkit::make_blocking_dir;
using namespace evidence_ledger;

inline std::string hex64(char c) { return std::string(64, c); }

// The append command's argument for one source document.
inline Json append_request(const Json& source, const std::string& type = "local_action_decision_recorded") {
  return Json{{"request",
               {{"schema", "veltrano.evidence_append_request.v1"}, {"event_type", type}, {"source_document", source}}}};
}

// The producers register their contracts with their commands: the registry
// is built before any test of the program runs.
struct ContractsRegistered : ::testing::Environment {
  void SetUp() override { (void)command_registry(); }
};
inline const auto* const kContractsRegistered = ::testing::AddGlobalTestEnvironment(new ContractsRegistered);

// A signed receipt of a native rejection; `n` makes receipts distinct.
inline Json rejected_receipt(int n = 1) {
  Json r = parse_json(R"({
    "schema": "veltrano.local_action_receipt.v0",
    "contract_version": "2026-07-28-native-consent-v1",
    "request_id": "req-0",
    "client_id": "client-a",
    "action": "install_model",
    "state": "rejected",
    "target": "llama3.2:3b",
    "capability": {"issued": true, "consumed_at_ms": null, "secret_stored": false, "secret_exposed": false},
    "human_decision": {"status": "explicitly_rejected_in_native_ui"},
    "execution": {"started": false},
    "privacy": {"raw_source_stored": false, "raw_prompt_stored": false, "raw_model_output_stored": false,
                "credentials_stored": false, "export_content_stored": false, "capability_secret_stored": false}
  })").value();
  r["request_id"] = "req-" + std::to_string(n);
  r["plan_sha256"] = sha256_hex("plan " + std::to_string(n));
  r["session_id_sha256"] = sha256_hex("session");
  EXPECT_TRUE(seal_integrity(r, false, "x").ok());
  return r;
}

// A signed receipt of an approved, executed action.
inline Json executed_receipt(int n = 1) {
  Json r = rejected_receipt(n);
  r.erase("integrity");
  r["state"] = "completed";
  r["human_decision"]["status"] = "explicitly_approved_in_native_ui";
  r["execution"] = Json{{"started", true}, {"success", true}, {"elapsed_ms", 1200}};
  r["capability"]["consumed_at_ms"] = 1700000000500u;
  EXPECT_TRUE(seal_integrity(r, false, "x").ok());
  return r;
}

// A valid ledger holding `n` rejected receipts, appended at times 1000, 1001, ...
inline Json ledger_with(size_t n) {
  Json ledger = empty_ledger();
  for (size_t i = 0; i < n; ++i) {
    auto r = append_to_ledger(std::move(ledger), kLocalActionDecisionRecorded, rejected_receipt(static_cast<int>(i) + 1),
                              1000 + i);
    EXPECT_TRUE(r.ok()) << r.error();
    ledger = std::move(r->ledger);
  }
  return ledger;
}

}  // namespace torvane::ledger_test
