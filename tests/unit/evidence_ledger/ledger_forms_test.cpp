// The forms an append extends (the ledger digest's SHA-256 state, the file
// text) against the whole computations they stand for, append after append,
// with members of any name beside the entries and with forms that no longer
// match the ledger.
#include "evidence_ledger/ledger_internal.hpp"
#include "ledger_support.hpp"

namespace torvane::ledger_test {
namespace {

TEST(LedgerForms, ExtendedDigestAndTextEqualTheWholeOnes) {
  for (bool foreign_members : {false, true}) {
    Json ledger = empty_ledger();
    if (foreign_members) {
      ledger["aaa_before_entries"] = Json{{"z", 1}, {"a", "é\n"}};
      ledger["zzz_after_all"] = Json::array({3, 2, 1});
      ASSERT_TRUE(sign_document(ledger).ok());
    }
    LedgerForms forms;
    for (int i = 1; i <= 12; ++i) {
      auto r = append_to_verified_ledger(std::move(ledger), kLocalActionDecisionRecorded, rejected_receipt(i),
                                         1000 + static_cast<uint64_t>(i), &forms);
      ASSERT_TRUE(r.ok()) << r.error();
      ledger = std::move(r->ledger);
      EXPECT_EQ(ledger["integrity"]["digest"], canonical_sha256_without(ledger, {"integrity"})) << i;
      EXPECT_TRUE(verify_ledger(ledger).ok()) << i;
      EXPECT_EQ(ledger_text_extending(ledger, forms), write_json_pretty_sorted(ledger)) << i;
      if (i == 6) forms = LedgerForms();  // lost forms are built again in full
      if (i == 9) {
        // Forms of another length than the ledger's are not extended.
        forms.prefix_entries = 3;
        forms.text_entries = 3;
      }
    }
  }
}

}  // namespace
}  // namespace torvane::ledger_test
