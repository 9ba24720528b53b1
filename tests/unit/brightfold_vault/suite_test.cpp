// The hidden suite document and its receipt, from fixed byte arrays: drawing,
// identity, the validators' rule order, and the receipt's privacy.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "brightfold_vault/brightfold_vault.hpp"
#include "kit/json_mutate.hpp"

namespace torvane::brightfold_vault {
namespace {

using testkit::mutate;
using testkit::Resign;

// Builds 32 nonce bytes followed by 8 bytes for each seed, e.g. n = 5 gives 72 bytes. The byte at
// i is fill + 13*i, wrapped into 0..255 by the cast.
std::vector<unsigned char> bytes_for(size_t n, unsigned char fill = 7) {
  std::vector<unsigned char> b(32 + 8 * n);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(fill + i * 13);
  return b;
}

// Writes v little-endian starting at `at`, lowest byte first. For example, v = 0x0102 puts 0x02 at
// b[at] and 0x01 at b[at+1], with zeros after.
void put_u64(std::vector<unsigned char>& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions that return
// void.
Json make_suite(size_t n = 5) {
  auto r = create_hidden_suite(bytes_for(n), n, 1234);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.value();
}

// Re-derives the id after a seed change so that only the digest is stale.
Json with_identity(Json s) {
  // Only suite_id is recomputed here; integrity.digest keeps its old value. That way the "changed
  // seed with id" case reaches the digest check.
  s["suite_id"] = suite_identity(s["seal_nonce_hex"], s["hidden_seeds"], s["private_checks"]);
  return s;
}

// Shows how the bytes map to the suite. The 32 nonce bytes become 64 lower-case hex characters.
// Each seed is its 8 little-endian bytes modulo 4000000000, plus 100000, so 0 gives 100000 and
// 4000000005 gives 100005.
TEST(CreateHiddenSuite, DrawsFromTheBytesDeterministically) {
  auto b = bytes_for(3);
  for (size_t i = 0; i < 32; ++i) b[i] = static_cast<unsigned char>(i);
  put_u64(b, 32, 0);
  put_u64(b, 40, 4000000000ULL + 5);  // wraps to 5
  put_u64(b, 48, 0xFFFFFFFFFFFFFFFFULL);
  auto s = create_hidden_suite(b, 3, 42);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s.value()["seal_nonce_hex"], "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  // The same formula applied to the largest u64, so the expected seed does not need to be written
  // as a literal.
  const uint64_t last = 0xFFFFFFFFFFFFFFFFULL % 4000000000ULL + 100000;
  EXPECT_EQ(s.value()["hidden_seeds"], Json::array({100000, 100005, last}));
  EXPECT_EQ(s.value()["created_at_ms"], 42);
  // The suite always has exactly 13 top-level members, so adding a field must change this count.
  EXPECT_EQ(s.value().size(), 13u);
  auto again = create_hidden_suite(b, 3, 42);
  // The same bytes and time give byte-identical canonical text, so drawing depends on nothing
  // except its inputs.
  EXPECT_EQ(canonical_json(again.value()), canonical_json(s.value()));
  EXPECT_EQ(s.value()["suite_id"].get<std::string>().rfind("hs-", 0), 0u);
  // suite_id is "hs-" followed by 24 characters, 27 in all.
  EXPECT_EQ(s.value()["suite_id"].get<std::string>().size(), 27u);
  EXPECT_TRUE(validate_hidden_suite(s.value()).ok());
}

// Shows how collisions are bumped. Draw 1 is 777, giving 100777. Draw 2 also reduces to 777, so it
// is bumped to 100778. Draw 3 is 778, which is now taken, so it becomes 100779. Draw 4 is 1,
// giving 100001. A colliding seed moves up by one until it is free, in the order drawn.
TEST(CreateHiddenSuite, CollidingDrawsAreBumpedInDrawOrder) {
  auto b = bytes_for(4);
  put_u64(b, 32, 777);
  put_u64(b, 40, 4000000000ULL + 777);  // same seed as the first draw
  put_u64(b, 48, 778);                  // collides with the bumped second one
  put_u64(b, 56, 1);
  auto s = create_hidden_suite(b, 4, 0);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s.value()["hidden_seeds"], Json::array({100777, 100778, 100779, 100001}));
}

TEST(CreateHiddenSuite, RefusesTooFewBytesOrABadCount) {
  // One byte short of 32 + 8*3 is refused. Counts 2 and 17 are refused with the same message even
  // when enough bytes are given, while 16 is accepted.
  EXPECT_EQ(create_hidden_suite(std::vector<unsigned char>(32 + 8 * 3 - 1), 3, 0).error(),
            "Entropie Hidden Suite insuffisante.");
  EXPECT_EQ(create_hidden_suite(bytes_for(2), 2, 0).error(), "Entropie Hidden Suite insuffisante.");
  EXPECT_EQ(create_hidden_suite(bytes_for(17), 17, 0).error(), "Entropie Hidden Suite insuffisante.");
  EXPECT_TRUE(create_hidden_suite(bytes_for(16), 16, 0).ok());
}

// Each case breaks one rule, and the expected message names the first rule the validator checks.
// Cases that pass Resign::No keep the old digest. The others have their digest refreshed by
// mutate, so the digest rule does not fire first.
TEST(ValidateHiddenSuite, MutationsGiveTheFirstBrokenRule) {
  const Json s = make_suite();
  // 17 distinct seeds, all in range, so the count limit is the only rule broken.
  Json seeds17 = Json::array();
  for (int i = 0; i < 17; ++i) seeds17.push_back(100000 + i);
  // The same check ids in reverse order. The validator treats a change of order as tampering.
  Json reversed = s["private_checks"];
  std::reverse(reversed.begin(), reversed.end());
  struct Case {
    const char* name;
    Json doc;
    std::string want;  // empty: valid
  };
  const std::vector<Case> cases = {
      {"schema", mutate(s, "/schema", Json("x")), "Contrat Hidden Suite non conforme."},
      {"benchmark", mutate(s, "/benchmark/id", Json("other")), "Contrat Hidden Suite non conforme."},
      {"storage", mutate(s, "/storage", std::nullopt), "Contrat Hidden Suite non conforme."},
      {"flag missing", mutate(s, "/isolation/evaluator_isolated", std::nullopt), "Contrat Hidden Suite non conforme."},
      {"flag true", mutate(s, "/privacy/hidden_seeds_returned", Json(true)), "Contrat Hidden Suite non conforme."},
      {"nonce 63", mutate(s, "/seal_nonce_hex", Json(std::string(63, 'a'))), "Nonce Hidden Suite invalide."},
      {"nonce 65", mutate(s, "/seal_nonce_hex", Json(std::string(65, 'a'))), "Nonce Hidden Suite invalide."},
      {"nonce non hex", mutate(s, "/seal_nonce_hex", Json(std::string(63, 'a') + "g")), "Nonce Hidden Suite invalide."},
      {"seeds missing", mutate(s, "/hidden_seeds", std::nullopt), "Seeds prives absents."},
      {"seed 99999", mutate(s, "/hidden_seeds/0", Json(99999)), "Seeds prives Hidden Suite invalides."},
      {"seed float", mutate(s, "/hidden_seeds/0", Json(100000.0)), "Seeds prives Hidden Suite invalides."},
      {"seed fraction", mutate(s, "/hidden_seeds/0", Json(100000.5)), "Seeds prives Hidden Suite invalides."},
      {"seed string", mutate(s, "/hidden_seeds/0", Json("100000")), "Seeds prives Hidden Suite invalides."},
      {"seed negative", mutate(s, "/hidden_seeds/0", Json(-100000)), "Seeds prives Hidden Suite invalides."},
      {"equal seeds", mutate(s, "/hidden_seeds/1", s["hidden_seeds"][0]), "Seeds prives Hidden Suite invalides."},
      {"17 seeds", mutate(s, "/hidden_seeds", seeds17), "Seeds prives Hidden Suite invalides."},
      {"checks missing", mutate(s, "/private_checks", std::nullopt), "Checks prives absents."},
      {"checks reordered", mutate(s, "/private_checks", reversed), "Checks prives Hidden Suite modifies."},
      {"changed seed", mutate(s, "/hidden_seeds/0", Json(4100000000ULL)), "Identite Hidden Suite incoherente."},
      {"changed seed with id", with_identity(mutate(s, "/hidden_seeds/0", Json(4100000000ULL), Resign::No)),
       "Empreinte de la Hidden Suite incoherente."},
      {"upper-case digest",
       mutate(s, "/integrity/digest", Json([&] {
                // The same hex digest in upper case is refused, so the digest comparison requires
                // the lower-case form.
                std::string d = s["integrity"]["digest"];
                for (auto& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                return d;
              }()),
              Resign::No),
       "Empreinte de la Hidden Suite incoherente."},
      {"digest missing", mutate(s, "/integrity", std::nullopt), "Empreinte de la Hidden Suite absente ou invalide."},
      {"vault_path_returned ignored", mutate(s, "/privacy/vault_path_returned", Json(true)), ""},
      {"os_user_permissions_only ignored", mutate(s, "/security/os_user_permissions_only", Json(false)), ""},
  };
  // Note that ASSERT_FALSE ends the whole test on its first failure, not just the current case.
  // SCOPED_TRACE says which case it was.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = validate_hidden_suite(c.doc);
    if (c.want.empty()) {
      EXPECT_TRUE(r.ok()) << r.error();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.want);
    }
  }
}

// A receipt built twice from one suite has identical canonical text and 13 members. suite_digest
// copies the suite's digest, while the receipt's own integrity digest is different.
TEST(Receipt, DeterministicValidAndWithoutSecrets) {
  const Json s = make_suite(3);
  auto a = receipt_for_suite(s);
  auto b = receipt_for_suite(s);
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(canonical_json(a.value()), canonical_json(b.value()));
  EXPECT_EQ(a.value().size(), 13u);
  EXPECT_EQ(a.value()["hidden_seeds_total"], 3);
  // Five private checks even though the suite has 3 seeds, so the check count does not follow the
  // seed count.
  EXPECT_EQ(a.value()["private_checks_total"], 5);
  EXPECT_EQ(a.value()["suite_digest"], s["integrity"]["digest"]);
  EXPECT_NE(a.value()["integrity"]["digest"], s["integrity"]["digest"]);
  EXPECT_TRUE(validate_hidden_suite_receipt(a.value()).ok());
  // Searches the serialized receipt for each seed, each check id and the nonce, to prove none of
  // them leaks into it.
  const std::string text = write_json(a.value());
  for (const auto& seed : s["hidden_seeds"]) EXPECT_EQ(text.find(std::to_string(seed.get<uint64_t>())), std::string::npos);
  for (const auto& id : private_check_ids()) EXPECT_EQ(text.find(id), std::string::npos);
  EXPECT_EQ(text.find(s["seal_nonce_hex"].get<std::string>()), std::string::npos);
  // receipt_for_suite validates the suite first and passes on the suite's own error message.
  EXPECT_EQ(receipt_for_suite(mutate(s, "/seal_nonce_hex", Json("x"))).error(), "Nonce Hidden Suite invalide.");
}

// Rules shown by these cases: both blockers must be present, but their order is free and extra
// blockers are allowed. suite_id must start with lower-case "hs-", may be just "hs-", and fails at
// 65 bytes. The seed total must be an integer from 3 to 16, so 5.0 fails. A check total of 4
// fails.
TEST(Receipt, MutationsGiveTheFirstBrokenRule) {
  const Json r = receipt_for_suite(make_suite()).value();
  // An upper-case copy of the receipt digest, used by the "upper-case digest" case.
  std::string upper = r["integrity"]["digest"];
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    Json doc;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"schema", mutate(r, "/schema", Json("x")), "Recu Hidden Suite non conforme."},
      {"locally_sealed false", mutate(r, "/readiness/locally_sealed", Json(false)), "Recu Hidden Suite non conforme."},
      {"scientific_eligible", mutate(r, "/readiness/scientific_eligible", Json(true)), "Recu Hidden Suite non conforme."},
      {"contents returned", mutate(r, "/privacy/suite_contents_returned", Json(true)), "Recu Hidden Suite non conforme."},
      {"worker access", mutate(r, "/security/worker_access_blocked", Json(true)), "Recu Hidden Suite non conforme."},
      {"blockers missing", mutate(r, "/readiness/blockers", std::nullopt), "Blocages du recu Hidden Suite absents."},
      {"blockers string", mutate(r, "/readiness/blockers", Json("x")), "Blocages du recu Hidden Suite absents."},
      {"blocker missing", mutate(r, "/readiness/blockers", Json::array({"worker_sandbox_not_implemented"})),
       "Blocages du recu Hidden Suite incomplets."},
      {"blockers reordered plus one",
       mutate(r, "/readiness/blockers",
              Json::array({"x", "isolated_evaluator_not_implemented", "worker_sandbox_not_implemented"})),
       ""},
      {"id hs- only", mutate(r, "/suite_id", Json("hs-")), ""},
      {"id 65 bytes", mutate(r, "/suite_id", Json("hs-" + std::string(62, 'a'))), "Identite du recu Hidden Suite invalide."},
      {"id with dot", mutate(r, "/suite_id", Json("hs-a.b")), "Identite du recu Hidden Suite invalide."},
      {"id upper prefix", mutate(r, "/suite_id", Json("HS-abc")), "Identite du recu Hidden Suite invalide."},
      {"suite digest 63", mutate(r, "/suite_digest", Json(std::string(63, 'a'))), "Identite du recu Hidden Suite invalide."},
      {"seeds 2", mutate(r, "/hidden_seeds_total", Json(2)), "Compteurs du recu Hidden Suite invalides."},
      {"seeds 17", mutate(r, "/hidden_seeds_total", Json(17)), "Compteurs du recu Hidden Suite invalides."},
      {"seeds 5.0", mutate(r, "/hidden_seeds_total", Json(5.0)), "Compteurs du recu Hidden Suite invalides."},
      {"checks 4", mutate(r, "/private_checks_total", Json(4)), "Compteurs du recu Hidden Suite invalides."},
      {"storage changed, re-signed", mutate(r, "/storage", Json("elsewhere")), ""},
      {"unsigned change", mutate(r, "/created_at_ms", Json(1), Resign::No), "Empreinte du recu Hidden Suite incoherente."},
      {"upper-case digest", mutate(r, "/integrity/digest", Json(upper), Resign::No),
       "Empreinte du recu Hidden Suite incoherente."},
      {"digest missing", mutate(r, "/integrity", std::nullopt), "Empreinte du recu Hidden Suite absente ou invalide."},
  };
  // Same loop as for the suite: an empty want means the mutated receipt must be accepted.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = validate_hidden_suite_receipt(c.doc);
    if (c.want.empty()) {
      EXPECT_TRUE(st.ok()) << st.error();
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error(), c.want);
    }
  }
}

}  // namespace
}  // namespace torvane::brightfold_vault
