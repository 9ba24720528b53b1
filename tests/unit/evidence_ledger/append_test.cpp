// Appending to the hash chain, the source contract seam and the claim helpers.
#include "ledger_support.hpp"

namespace torvane::ledger_test {
namespace {

// The ledger of 500 entries is slow to build entry by entry; build it once.
const Json& full_ledger() {
  // Built once as a function-local static, so every test that shares it pays for kMaxLedgerEntries
  // appends a single time. Callers only read it through the const reference, so no test can change
  // what the others see.
  static const Json l = ledger_with(kMaxLedgerEntries);
  return l;
}

// Traces the chain rule. Entry 1 has a null previous_digest, entry 2 carries entry 1's integrity
// digest, and the ledger head equals the last entry's digest after each append.
TEST(Append, FirstAndSecondEntriesChain) {
  auto first = append_to_ledger(empty_ledger(), kLocalActionDecisionRecorded, rejected_receipt(1), 5000);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(first->appended);
  const Json& l1 = first->ledger;
  const Json& e1 = l1["entries"][0];
  EXPECT_EQ(e1["sequence"], 1);
  EXPECT_TRUE(e1["previous_digest"].is_null());
  EXPECT_EQ(e1["schema"], "veltrano.evidence_entry.v1");
  EXPECT_EQ(e1["recorded_at_ms"], 5000);
  EXPECT_EQ(e1["critique"], Json({{"status", "not_performed"}}));
  EXPECT_EQ(l1["created_at_ms"], 5000);
  EXPECT_EQ(l1["updated_at_ms"], 5000);
  EXPECT_EQ(l1["head_digest"], e1["integrity"]["digest"]);
  EXPECT_EQ(l1["verification"]["entries_verified"], 1);
  EXPECT_EQ(l1["verification"]["last_verified_at_ms"], 5000);

  // The source digest is taken over the canonical form of the receipt, so the same document in any
  // member order hashes the same. Both the ledger id and the entry id below are derived from it.
  const std::string source_digest = canonical_sha256(rejected_receipt(1));
  EXPECT_EQ(e1["evidence"]["source_document_sha256"], source_digest);
  EXPECT_EQ(e1["evidence"]["source_schema"], "veltrano.local_action_receipt.v0");
  EXPECT_EQ(e1["evidence"]["source_integrity_sha256"], rejected_receipt(1)["integrity"]["digest"]);
  EXPECT_EQ(e1["evidence"]["proof_level"], "signed_local_action_human_decision");
  // The ledger id hashes only the first entry's time and source digest and keeps 24 hex
  // characters. It therefore stays fixed across later appends, as the second append at 6000 checks
  // against the one made at 5000.
  Json ledger_seed = {{"recorded_at_ms", 5000}, {"source_document_sha256", source_digest}};
  EXPECT_EQ(l1["ledger_id"], "ledger-" + canonical_sha256(ledger_seed).substr(0, 24));
  // The entry id seed ties the entry to its sequence, type, source and predecessor. Only the first
  // entry's seed holds a null previous_digest.
  Json entry_seed = {{"sequence", 1},
                     {"event_type", "local_action_decision_recorded"},
                     {"source_document_sha256", source_digest},
                     {"previous_digest", nullptr}};
  EXPECT_EQ(e1["entry_id"], "ev-" + canonical_sha256(entry_seed).substr(0, 24));
  // The entry's own digest covers every member except the integrity block that holds it.
  EXPECT_EQ(e1["integrity"]["digest"], canonical_sha256_without(e1, {"integrity"}));

  // The first ledger value is passed back in, and the test checks three things: entry 1 is carried
  // over unchanged, created_at_ms stays 5000, and updated_at_ms moves to 6000.
  auto second = append_to_ledger(l1, kLocalActionDecisionRecorded, rejected_receipt(2), 6000);
  ASSERT_TRUE(second.ok()) << second.error();
  const Json& l2 = second->ledger;
  EXPECT_EQ(l2["entries"][1]["sequence"], 2);
  EXPECT_EQ(l2["entries"][1]["previous_digest"], e1["integrity"]["digest"]);
  EXPECT_EQ(l2["head_digest"], l2["entries"][1]["integrity"]["digest"]);
  EXPECT_EQ(l2["ledger_id"], l1["ledger_id"]);
  EXPECT_EQ(l2["created_at_ms"], 5000);
  EXPECT_EQ(l2["updated_at_ms"], 6000);
  EXPECT_EQ(l2["verification"]["entries_verified"], 2);
  EXPECT_EQ(l2["entries"][0], e1);
  EXPECT_TRUE(verify_ledger(l2).ok());
}

// Duplicate detection compares canonical source digests and runs before the size limit. A full
// ledger still answers an already recorded receipt with appended false, while a new receipt, 501,
// is refused.
TEST(Append, SameSourceIsReturnedUnchangedEvenOnAFullLedger) {
  // Member order and white space do not make another source.
  Json reordered = parse_json(write_json_pretty_sorted(rejected_receipt(1))).value();
  // The time 9000 differs from the stored entry's. The unchanged ledger shows that a duplicate
  // neither appends nor moves any timestamp.
  auto again = append_to_ledger(ledger_with(1), kLocalActionDecisionRecorded, reordered, 9000);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->appended);
  EXPECT_EQ(again->ledger, ledger_with(1));

  const Json& full = full_ledger();
  auto dup = append_to_ledger(full, kLocalActionDecisionRecorded, rejected_receipt(500), 9000);
  ASSERT_TRUE(dup.ok()) << dup.error();
  EXPECT_FALSE(dup->appended);
  auto fresh = append_to_ledger(full, kLocalActionDecisionRecorded, rejected_receipt(501), 9000);
  ASSERT_FALSE(fresh.ok());
  EXPECT_EQ(fresh.error(), "Evidence Ledger a atteint sa limite locale.");
}

// Duplicates are keyed by event type as well as source. The same receipt under the execution type
// is checked anew, and here it fails the execution policy instead of returning the existing entry.
TEST(Append, TheSameSourceUnderAnotherTypeIsANewEntryWhenThePolicyAllowsIt) {
  // A rejected receipt under the execution type passes its contract but not
  // the policy of executed actions.
  auto r = append_to_ledger(ledger_with(1), kLocalActionExecutionRecorded, rejected_receipt(1), 9000);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Entree Evidence Ledger non conforme a la politique locale.");

  // An executed receipt under the execution type appends after the existing decision entry, at
  // index 1. Its latency of 1200 and its consumed capability come from the receipt.
  auto exec = append_to_ledger(ledger_with(1), kLocalActionExecutionRecorded, executed_receipt(1), 9000);
  ASSERT_TRUE(exec.ok()) << exec.error();
  const Json& e = exec->ledger["entries"][1];
  EXPECT_EQ(e["event_type"], "local_action_execution_recorded");
  EXPECT_EQ(e["actor"], Json({{"id", "local_action_lane"}, {"kind", "veltrano_component"}}));
  EXPECT_EQ(e["execution"]["latency_ms"], 1200);
  EXPECT_EQ(e["execution"]["cost_status"], "local_action_no_api_cost");
  EXPECT_EQ(e["validation"]["independent_run_verification"], true);
  EXPECT_EQ(e["evidence"]["claims"]["capability_consumed"], true);
  EXPECT_EQ(e["evidence"]["claims"]["success"], true);
}

// In each case an earlier check fails while later ones would fail too, so the expected message
// shows the order: ledger head first, then the type name, then the source validator.
TEST(Append, RefusalsComeInOrder) {
  struct Case {
    const char* name;
    Json ledger;
    std::string type;
    Json source;
    const char* message;
  };
  // Nulling head_digest makes the ledger disagree with its one entry. Paired with an unknown type,
  // it shows the ledger is checked before the type.
  Json broken = ledger_with(1);
  broken["head_digest"] = nullptr;
  const std::vector<Case> cases = {
      {"ledger first", broken, "no_such_type", rejected_receipt(), "Tete Evidence Ledger incoherente."},
      {"unknown type", ledger_with(0), "no_such_type", rejected_receipt(), "Type de preuve Evidence Ledger inconnu."},
      {"type with a blank", ledger_with(0), "local_action_decision_recorded ", rejected_receipt(),
       "Type de preuve Evidence Ledger inconnu."},
      {"type in another case", ledger_with(0), "Local_action_decision_recorded", rejected_receipt(),
       "Type de preuve Evidence Ledger inconnu."},
      {"validator sentence unchanged", ledger_with(0), "local_action_decision_recorded", Json("receipt"),
       "Recu Local Action Lane non conforme."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = append_to_ledger(c.ledger, c.type, c.source, 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.message);
  }
}

// A contract registered for the test's lifetime, answering what the test
// says; the event type's own contract (if any) comes back afterwards.
struct TestContract {
  // Saves whatever contract the type had before registering the test one. previous_ reads the
  // member type_, which works because type_ is declared first and so is initialized first.
  explicit TestContract(std::string type, SourceContract c)
      : type_(std::move(type)), previous_(registered_source_contract(type_)) {
    register_source_contract(type_, std::move(c));
  }
  // Restores the saved contract on scope exit, so even a failed assertion that returns early
  // leaves the registry as it was for later tests.
  ~TestContract() { register_source_contract(type_, previous_); }
  std::string type_;
  SourceContract previous_;
};

// The limit is measured on compact canonical JSON. A document of exactly kMaxSourceBytes bytes
// appends, and one byte more is refused with its own message.
TEST(Append, SourceSizeLimitCountsCompactBytes) {
  TestContract contract("test_size_probe", [](const Json&) -> Result<Json> { return Json::object(); });
  // {"pad":"..."} is 10 bytes around the text.
  Json exact = {{"pad", std::string(kMaxSourceBytes - 10, 'x')}};
  ASSERT_EQ(canonical_json(exact).size(), kMaxSourceBytes);
  auto ok = append_to_ledger(empty_ledger(), "test_size_probe", exact, 1);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_TRUE(ok->appended);
  Json over = {{"pad", std::string(kMaxSourceBytes - 9, 'x')}};
  EXPECT_EQ(append_to_ledger(empty_ledger(), "test_size_probe", over, 1).error(),
            "Source Evidence Ledger trop volumineuse.");
}

// A contract answering an empty object shows the defaults the ledger fills in. These are null
// actor, ids, schema and level; empty claims; an execution block that never started; no human
// decision; and every privacy flag false.
TEST(Append, ContractMembersAndDefaults) {
  TestContract bare("test_bare_contract", [](const Json&) -> Result<Json> { return Json::object(); });
  auto r = append_to_ledger(empty_ledger(), "test_bare_contract", Json{{"k", 1}}, 1);
  ASSERT_TRUE(r.ok()) << r.error();
  const Json& e = r->ledger["entries"][0];
  EXPECT_TRUE(e["actor"].is_null());
  EXPECT_TRUE(e["dorudevir_id"].is_null());
  EXPECT_TRUE(e["evidence"]["source_schema"].is_null());
  EXPECT_TRUE(e["evidence"]["proof_level"].is_null());
  EXPECT_TRUE(e["evidence"]["source_integrity_sha256"].is_null());
  EXPECT_EQ(e["evidence"]["claims"], Json::object());
  EXPECT_EQ(e["evidence"]["source_contract_valid"], true);
  EXPECT_EQ(e["execution"], parse_json(R"({"api_cost_eur":0,"cost_status":"not_incurred","latency_ms":null,"started":false})").value());
  EXPECT_EQ(e["validation"], parse_json(R"({"independent_run_verification":false,"source_contract_valid":true})").value());
  EXPECT_EQ(e["human_decision"], Json({{"status", "not_recorded"}}));
  EXPECT_EQ(e["privacy"], parse_json(R"({"credentials_stored":false,"raw_model_output_stored":false,"raw_prompt_stored":false,"raw_source_stored":false})").value());

  // A type whose policy needs an execution gets the default block and fails.
  Result<AppendOutcome> pilot = err("");
  {
    // Registers a bare contract under an existing event type whose policy requires an executed
    // run. The default not-started execution block is therefore refused.
    TestContract bare_pilot("brightfold_reference_pilot_verified",
                            [](const Json&) -> Result<Json> { return Json::object(); });
    pilot = append_to_ledger(empty_ledger(), "brightfold_reference_pilot_verified", Json{{"k", 1}}, 1);
  }
  ASSERT_FALSE(pilot.ok());
  EXPECT_EQ(pilot.error(), "Entree Evidence Ledger non conforme a la politique locale.");
}

// For each review type, a second review of the same run is refused whether the document differs or
// is identical, while a review of another run is accepted.
TEST(Append, ASecondReviewOfOneRunIsRefused) {
  struct Review {
    const char* type;
    const char* claim;
    const char* status;
    const char* message;
  };
  const Review reviews[] = {
      {"dorudevir_human_review_recorded", "source_arena_integrity_sha256", "revision_requested",
       "Une decision humaine existe deja pour ce run Dorudevir Arena."},
      {"brightfold_stack_finish_review_recorded", "source_run_integrity_sha256", "structured_owner_finish_recorded",
       "Une revue de finition existe deja pour ce run Brightfold."},
  };
  for (const auto& rv : reviews) {
    SCOPED_TRACE(rv.type);
    const std::string claim = rv.claim;
    const std::string status = rv.status;
    // The contract copies the document's "run" into the claim the review rule keys on. Two
    // documents with the same run therefore collide even though their source digests differ.
    TestContract contract(rv.type, [claim, status](const Json& doc) -> Result<Json> {
      Json c = Json::object();
      c["claims"] = Json{{claim, doc["run"]},
                         {"objective_score_modified", false},
                         {"pareto_eligible", false},
                         {"winner_declared", false}};
      c["execution"] = Json{{"started", false}, {"latency_ms", 0}, {"api_cost_eur", 0}, {"cost_status", "not_incurred"}};
      c["validation"] = Json{{"source_contract_valid", true}, {"independent_run_verification", false}};
      c["human_decision"] = Json{{"status", status}};
      return c;
    });
    auto first = append_to_ledger(empty_ledger(), rv.type, Json{{"run", "run-a"}, {"note", 1}}, 1);
    ASSERT_TRUE(first.ok()) << first.error();
    auto other_doc = append_to_ledger(first->ledger, rv.type, Json{{"run", "run-a"}, {"note", 2}}, 2);
    ASSERT_FALSE(other_doc.ok());
    EXPECT_EQ(other_doc.error(), rv.message);
    // Even the very same document: the review rule comes before the duplicate rule.
    auto same_doc = append_to_ledger(first->ledger, rv.type, Json{{"run", "run-a"}, {"note", 1}}, 2);
    EXPECT_EQ(same_doc.error(), rv.message);
    auto other_run = append_to_ledger(first->ledger, rv.type, Json{{"run", "run-b"}, {"note", 2}}, 2);
    EXPECT_TRUE(other_run.ok()) << other_run.error();
  }
}

// Ids are trimmed before checking, and an accepted id is returned trimmed. Lengths up to 320 pass
// and 321 fails; empty or blank ids, a leading slash, "..", "//", spaces, non-ASCII and '@' are
// refused.
TEST(ClaimHelpers, SafeCandidateId) {
  const std::pair<std::string, bool> cases[] = {
      {"  ollama:llama3.2/3b_q4-k  ", true}, {"a", true}, {"/abs", false}, {"a..b", false}, {"a//b", false},
      {"a b", false}, {"", false}, {"   ", false}, {"é", false}, {std::string(320, 'a'), true},
      {std::string(321, 'a'), false}, {"a@b", false},
  };
  for (const auto& [id, ok] : cases) {
    SCOPED_TRACE(id);
    auto r = safe_candidate_id(id);
    EXPECT_EQ(r.ok(), ok);
    if (ok) {
      EXPECT_EQ(*r, trim(id));
    } else {
      EXPECT_EQ(r.error(), "Identifiant de candidat Evidence Ledger invalide.");
    }
  }
}

// The value is read through the JSON pointer. It must be a string that, once trimmed, starts with
// the lower-case prefix "ws-" (the bare prefix passes), holds no space, and has at most 128
// characters (3 + 125). Numbers, null and a missing member are refused.
TEST(ClaimHelpers, DorudevirId) {
  const std::pair<Json, bool> cases[] = {
      {"ws-", true}, {" ws-abc_1-2 ", true}, {"WS-abc", false}, {"ws_abc", false}, {"ws-a b", false},
      {"ws-" + std::string(125, 'a'), true}, {"ws-" + std::string(126, 'a'), false}, {42, false}, {nullptr, false},
  };
  for (const auto& [value, ok] : cases) {
    SCOPED_TRACE(value.dump());
    auto r = dorudevir_id_claim(Json{{"ref", {{"id", value}}}}, "/ref/id");
    EXPECT_EQ(r.ok(), ok);
    if (ok) {
      EXPECT_EQ(*r, Json(trim(value.get<std::string>())));
    } else {
      EXPECT_EQ(r.error(), "Identifiant Dorudevir invalide pour Evidence Ledger.");
    }
  }
  EXPECT_FALSE(dorudevir_id_claim(Json{{"x", 1}}, "/ref/id").ok());
}

// Matching is exact, so a trailing blank, another case, a non-string or a missing member all fail.
// The error puts the caller's label before a fixed suffix.
TEST(ClaimHelpers, RequiredEnum) {
  const Json doc = {{"a", "install_model"}, {"b", "install_model "}, {"c", "Install_model"}, {"d", 3}};
  EXPECT_EQ(*required_enum_claim(doc, "/a", {"x", "install_model"}, "Action"), Json("install_model"));
  for (const char* p : {"/b", "/c", "/d", "/missing"})
    EXPECT_EQ(required_enum_claim(doc, p, {"install_model"}, "Action locale").error(),
              "Action locale invalide pour Evidence Ledger.")
        << p;
}

// Each case overwrites one member through a JSON pointer. Flags must be booleans with the expected
// value, and the response digest has one message for a non-string and another for a malformed
// string. Upper-case hex in the good document is accepted.
TEST(ClaimHelpers, BoardSource) {
  const Json good = parse_json(R"({"schema":"veltrano.board_observer_result.v1","read_only":true,
    "credential_persisted":false,"raw_payload_returned":false,
    "snapshot":{"schema":"veltrano.board_snapshot.v1","permissions":{"write_board":false},
      "privacy":{"api_key_returned":false,"raw_descriptions_returned":false},
      "evidence":{"source_response_sha256":"ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef0123456789"}}})").value();
  EXPECT_TRUE(validate_board_source(good).ok());
  struct Case {
    const char* pointer;
    Json value;
    const char* message;
  };
  const Case cases[] = {
      {"/read_only", "true", "Preuve Board Observer non conforme."},
      {"/snapshot/permissions/write_board", true, "Preuve Board Observer non conforme."},
      {"/snapshot/privacy/raw_descriptions_returned", nullptr, "Preuve Board Observer non conforme."},
      {"/snapshot/evidence/source_response_sha256", 7, "Empreinte de reponse Board Observer absente."},
      {"/snapshot/evidence/source_response_sha256", "abc", "Empreinte de reponse Board Observer invalide."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pointer);
    Json doc = good;
    doc[Json::json_pointer(c.pointer)] = c.value;
    EXPECT_EQ(validate_board_source(doc).error(), c.message);
  }
}

// These readers never convert. claim_copy returns the stored value or null; claim_flag returns any
// present value, here 2.5, and false when missing; claim_integer gives 0 for negatives and
// fractions; claim_length counts arrays only; claim_present treats null as absent.
TEST(ClaimReadingRules, CopyFlagIntegerLengthPresent) {
  const Json doc = parse_json(R"({"a":{"n":7,"neg":-3,"f":2.5,"s":"x","list":[1,2,3],"nul":null},"top":"t"})").value();
  EXPECT_EQ(claim_copy(doc, "/a/s"), "x");
  // A path without a leading slash still reads the top-level member.
  EXPECT_EQ(claim_copy(doc, "top"), "t");
  EXPECT_TRUE(claim_copy(doc, "/a/missing").is_null());
  EXPECT_EQ(claim_flag(doc, "/a/f"), 2.5);
  EXPECT_EQ(claim_flag(doc, "/a/missing"), false);
  EXPECT_EQ(claim_integer(doc, "/a/n"), 7u);
  EXPECT_EQ(claim_integer(doc, "/a/neg"), 0u);
  EXPECT_EQ(claim_integer(doc, "/a/f"), 0u);
  EXPECT_EQ(claim_length(doc, "/a/list"), 3u);
  EXPECT_EQ(claim_length(doc, "/a/s"), 0u);
  EXPECT_TRUE(claim_present(doc, "/a/n"));
  EXPECT_FALSE(claim_present(doc, "/a/nul"));
  EXPECT_TRUE(claim_copy(Json::array({1}), "/0").is_null());  // not an object: nothing found
}

// Receipt fields become claims as stored. The four privacy claims read false for this receipt, the
// decision latency is 0, and the human decision is copied with its native_ui flag.
TEST(SourceContract, LocalActionClaims) {
  Json receipt = rejected_receipt(4);
  auto c = source_contract(kLocalActionDecisionRecorded, receipt);
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ((*c)["actor"], Json({{"id", "local_owner"}, {"kind", "human_operator"}}));
  EXPECT_EQ((*c)["proof_level"], "signed_local_action_human_decision");
  EXPECT_TRUE((*c)["dorudevir_id"].is_null());
  const Json& claims = (*c)["claims"];
  EXPECT_EQ(claims["request_id"], "req-4");
  EXPECT_EQ(claims["client_id"], "client-a");
  EXPECT_EQ(claims["action"], "install_model");
  EXPECT_EQ(claims["state"], "rejected");
  EXPECT_EQ(claims["target"], "llama3.2:3b");
  EXPECT_EQ(claims["success"], false);            // absent: false
  EXPECT_EQ(claims["capability_issued"], true);
  EXPECT_EQ(claims["capability_consumed"], false);  // null
  for (const char* k : {"capability_secret_stored", "raw_prompt_stored", "raw_model_output_stored", "export_content_stored"})
    EXPECT_EQ(claims[k], false) << k;
  EXPECT_EQ((*c)["execution"]["latency_ms"], 0);
  EXPECT_EQ((*c)["human_decision"], Json({{"native_ui", true}, {"status", "explicitly_rejected_in_native_ui"}}));

  // The event type does not choose actor and level: the receipt does.
  auto exec_as_decision = source_contract(kLocalActionDecisionRecorded, executed_receipt());
  ASSERT_TRUE(exec_as_decision.ok());
  EXPECT_EQ((*exec_as_decision)["proof_level"], "signed_local_action_execution_receipt");

  // Copies are not converted.
  Json odd = executed_receipt();
  odd.erase("integrity");
  odd["execution"]["success"] = "yes";
  odd["execution"]["elapsed_ms"] = 12.5;
  // A consumed time of 0 still yields capability_consumed true below.
  odd["capability"]["consumed_at_ms"] = 0;
  // Resealing after the edits makes the integrity digest match again, so the contract gets past
  // the integrity check to the claims.
  ASSERT_TRUE(seal_integrity(odd, false, "x").ok());
  auto oc = source_contract(kLocalActionExecutionRecorded, odd);
  ASSERT_TRUE(oc.ok()) << oc.error();
  EXPECT_EQ((*oc)["claims"]["success"], "yes");
  EXPECT_EQ((*oc)["execution"]["latency_ms"], 12.5);
  EXPECT_EQ((*oc)["claims"]["capability_consumed"], true);

  // Only presence is checked, not the full list of registered types.
  auto types = source_contract_event_types();
  EXPECT_NE(std::find(types.begin(), types.end(), "local_action_execution_recorded"), types.end());
}

}  // namespace
}  // namespace torvane::ledger_test
