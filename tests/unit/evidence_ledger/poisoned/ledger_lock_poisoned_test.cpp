// A holder of the ledger lock that fails by an exception leaves the lock
// poisoned for good: every later ledger operation refuses at once. (Its own
// binary, since the poisoned lock lasts as long as the process.)
#include <gtest/gtest.h>

#include "evidence_ledger/evidence_ledger.hpp"
#include "evidence_ledger/source_contract.hpp"
#include "kit/fake_app.hpp"

namespace torvane {
namespace {

using namespace evidence_ledger;

TEST(LedgerLock, AContractThatThrowsInsideTheLockPoisonsIt) {
  testkit::FakeApp app;
  register_source_contract("test_throwing_contract", [](const Json&) -> Result<Json> {
    throw std::runtime_error("contract failure");
  });
  const Json request = {{"request",
                         {{"schema", "veltrano.evidence_append_request.v1"},
                          {"event_type", "test_throwing_contract"},
                          {"source_document", Json::object()}}}};
  auto thrown = app.call("append_evidence_entry", request);
  ASSERT_FALSE(thrown.ok());
  EXPECT_EQ(thrown.error(), "Erreur interne dans la commande append_evidence_entry: contract failure");
  EXPECT_TRUE(ledger_lock().poisoned());

  for (const char* command : {"get_evidence_ledger", "clear_evidence_ledger"}) {
    auto r = app.call(command, Json::object());
    ASSERT_FALSE(r.ok()) << command;
    EXPECT_EQ(r.error(), "Verrou Evidence Ledger indisponible.") << command;
  }
  // The request schema is still checked before the lock.
  Json wrong = request;
  wrong["request"]["schema"] = "other";
  EXPECT_EQ(app.call("append_evidence_entry", wrong).error(), "Contrat d'ajout Evidence Ledger invalide.");
  EXPECT_EQ(app.call("append_evidence_entry", request).error(), "Verrou Evidence Ledger indisponible.");
  EXPECT_FALSE(std::filesystem::exists(app.app_data_dir() / kLedgerFileName));
}

}  // namespace
}  // namespace torvane
