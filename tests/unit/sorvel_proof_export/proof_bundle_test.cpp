// The bundle document: passport and ledger checks, building and signing, and
// the verification of hostile bundles, each refused at its own check.
#include "proof_support.hpp"

namespace torvane::proof_test {
namespace {

// Each case edits its own copy of a sealed passport and expects either acceptance or one exact
// message. The version case also adds a forbidden "token" key but expects the version message,
// which shows the version check runs before the key scan.
TEST(Passport, ChecksInOrder) {
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
    // When set, the digest is recomputed after the edit, so the case gets past the checksum and
    // meets the content check it targets. Unsealed cases aim at the checksum itself or at checks
    // that come before it.
    bool reseal;
    std::string message;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"as built", [](Json&) {}, false, ""},
      {"other version, before anything else",
       [](Json& p) {
         p["passport_version"] = "1.7.0";
         // This forbidden key would be refused on its own, so only an earlier version check
         // explains the expected message.
         p["token"] = "secret";
       },
       false, "Instantane de capacites incompatible avec l'export de preuve."},
      {"not an object", [](Json& p) { p = Json::array({p}); }, false,
       "Instantane de capacites incompatible avec l'export de preuve."},
      {"Authorization three objects deep", [](Json& p) { p["machine"]["a"]["b"]["Authorization"] = "x"; }, true,
       "Instantane refuse: un champ sensible ou brut est present."},
      {"PASSWORD in an array", [](Json& p) { p["machine"]["gpus"][0]["PASSWORD"] = 1; }, true,
       "Instantane refuse: un champ sensible ou brut est present."},
      {"near-miss keys pass", [](Json& p) { p["machine"]["raw_prompts_included"] = false; }, true, ""},
      {"verification semantics", [](Json& p) { p["integrity"]["verification_semantics"] = "provenance"; }, true,
       "Contrat d'integrite de l'instantane invalide."},
      {"local generation as a string", [](Json& p) { p["privacy"]["local_generation"] = "true"; }, true,
       "Contrat de preuve invalide: /privacy/local_generation doit valoir true."},
      {"identity signature claimed", [](Json& p) { p["integrity"]["identity_signature"] = true; }, true,
       "Contrat de preuve invalide: /integrity/identity_signature doit valoir false."},
      {"provenance claimed", [](Json& p) { p["assurance"]["provenance_verified"] = true; }, true,
       "Contrat de preuve invalide: /assurance/provenance_verified doit valoir false."},
      {"digest missing", [](Json& p) { p["integrity"].erase("digest"); }, false,
       "Checksum de l'instantane absent ou invalide."},
      {"digest not hex", [](Json& p) { p["integrity"]["digest"] = std::string(64, 'g'); }, false,
       "Checksum de l'instantane absent ou invalide."},
      {"edited value", [](Json& p) { p["machine"]["ram_gb"] = 64; }, false, "Checksum de l'instantane incoherent."},
      {"upper-case digest accepted",
       [](Json& p) {
         // The stored digest is upper-cased and still accepted, so the hex comparison ignores
         // case.
         std::string d = p["integrity"]["digest"];
         for (auto& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         p["integrity"]["digest"] = d;
       },
       false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json p = passport();
    c.edit(p);
    // Resealing hashes everything except the integrity member, so the case is judged on its edited
    // content, not on a stale digest.
    if (c.reseal) seal_passport(p);
    auto r = verify_passport(p);
    if (c.message.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, canonical_sha256_without(p, {"integrity"}));  // returned in lower case
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.message);
    }
  }
}

// The limit is measured on canonical_json, the compact key-sorted text, not on the pretty file. A
// pad sized to reach exactly kMaxPassportBytes passes, and one byte more is refused.
TEST(Passport, SizeLimitCountsCompactBytes) {
  Json p = passport();
  p["pad"] = "";
  seal_passport(p);
  // base is the compact size with an empty pad. Each 'x' adds one byte, and resealing keeps the
  // digest at 64 hex digits, so base plus the pad length is the exact total.
  const size_t base = canonical_json(p).size();
  p["pad"] = std::string(kMaxPassportBytes - base, 'x');
  seal_passport(p);
  ASSERT_EQ(canonical_json(p).size(), kMaxPassportBytes);
  EXPECT_TRUE(verify_passport(p).ok());
  p["pad"] = std::string(kMaxPassportBytes - base + 1, 'x');
  seal_passport(p);
  EXPECT_EQ(verify_passport(p).error(), "Instantane de capacites trop volumineux.");
}

// On success the result is the ledger's own integrity.digest. The failures are an older schema, a
// mixed-case forbidden key deep inside an entry's claims, and a second entry whose sequence breaks
// the run.
TEST(LedgerSnapshot, Checks) {
  EXPECT_EQ(*verify_ledger_snapshot(ledger_with(1)), ledger_with(1)["integrity"]["digest"]);
  Json v1 = ledger_with(1);
  v1["schema"] = "veltrano.evidence_ledger.v1";
  EXPECT_EQ(verify_ledger_snapshot(v1).error(), "Version Evidence Ledger incompatible avec l'export de preuve.");
  Json secret = ledger_with(1);
  secret["entries"][0]["evidence"]["claims"]["Access_Token"] = "x";
  EXPECT_EQ(verify_ledger_snapshot(secret).error(), "Evidence Ledger refuse: un champ sensible ou brut est present.");
  Json broken = ledger_with(2);
  broken["entries"][1]["sequence"] = 7;
  EXPECT_EQ(verify_ledger_snapshot(broken).error(), "Sequence Evidence Ledger invalide.");
}

// A fixed clock reading makes export_id reproducible, so the test can rebuild it from its inputs
// and compare.
TEST(Bundle, BuiltSignedAndVerified) {
  const Json ledger = ledger_with(2);
  const SigningKey key = rfc_key();
  auto b = build_signed_bundle(passport(), ledger, key, 1700000000123u);
  ASSERT_TRUE(b.ok()) << b.error();
  const Json& bundle = *b;
  std::vector<std::string> keys;
  // The expected list is alphabetical and complete, so adding or dropping any top-level member of
  // the bundle fails here.
  for (auto it = bundle.begin(); it != bundle.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"assurance", "bundle_version", "documents", "export_id", "generated_at_ms",
                                            "integrity", "issuer", "limitations", "privacy", "references", "schema",
                                            "signature", "signer"}));
  EXPECT_EQ(bundle["documents"]["passport"], passport());
  EXPECT_EQ(bundle["documents"]["evidence_ledger"], ledger);
  EXPECT_EQ(bundle["references"]["ledger_entries"], 2);
  EXPECT_EQ(bundle["references"]["ledger_head_sha256"], ledger["head_digest"]);
  EXPECT_EQ(bundle["signer"]["public_key_base64"], base64_encode(unhex(kRfcPublic)));
  // These are padded base64 lengths: 32 bytes are 11 groups of 3 (the last one short), giving 44
  // characters, and 64 bytes are 22 groups, giving 88.
  EXPECT_EQ(bundle["signer"]["public_key_base64"].get<std::string>().size(), 44u);
  EXPECT_EQ(bundle["signature"]["signature_base64"].get<std::string>().size(), 88u);
  EXPECT_EQ(bundle["limitations"].size(), 3u);
  EXPECT_EQ(bundle["limitations"][1],
            "La signature ne prouve ni l'identite du proprietaire, ni l'authenticite du materiel, ni une notarisation "
            "par Veltrano.");

  const std::string digest = bundle["integrity"]["digest"];
  // The digest leaves out integrity, which stores it, and signature, which is made from it, so
  // neither feeds into itself.
  EXPECT_EQ(digest, canonical_sha256_without(bundle, {"integrity", "signature"}));
  std::string signature;
  ASSERT_TRUE(base64_decode(bundle["signature"]["signature_base64"].get<std::string>(), signature));
  // The signature is over the 64 ASCII digits of the digest.
  EXPECT_EQ(signature, *key.sign(digest));
  // This check uses the public key decoded from hex, independent of the bundle's own base64 signer
  // field.
  EXPECT_TRUE(ed25519_verify(unhex(kRfcPublic), digest, signature));

  // export_id hashes four values: the clock reading, the passport digest, the ledger digest and
  // the ledger head. It keeps the first 24 hex digits of that canonical SHA-256 after "proof-".
  Json identity = {{"generated_at_ms", 1700000000123u},
                   {"passport_sha256", *verify_passport(passport())},
                   {"ledger_sha256", ledger["integrity"]["digest"]},
                   {"ledger_head_sha256", ledger["head_digest"]}};
  EXPECT_EQ(bundle["export_id"], "proof-" + canonical_sha256(identity).substr(0, 24));

  auto v = verify_bundle(bundle);
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ((*v)["valid"], true);
  EXPECT_EQ((*v)["document_sha256"], digest);
  EXPECT_EQ((*v)["key_id"], key_id(unhex(kRfcPublic)));
  EXPECT_EQ((*v)["ledger_entries"], 2);
  EXPECT_EQ((*v)["export_id"], bundle["export_id"]);
  EXPECT_EQ((*v)["generated_at_ms"], 1700000000123u);
  // Pinning the member count at fifteen catches any member added to or removed from the
  // verification report.
  EXPECT_EQ(v->size(), 15u);

  // A millisecond later, another identifier.
  auto later = build_signed_bundle(passport(), ledger, key, 1700000000124u);
  // generated_at_ms is one of the identity's inputs, so a one-millisecond change alters the
  // identifier.
  EXPECT_NE((*later)["export_id"], bundle["export_id"]);
}

TEST(Bundle, EmptyLedgerHasANullHeadAndAnEmptyOneInTheIdentifier) {
  const Json ledger = evidence_ledger::empty_ledger();
  auto b = build_signed_bundle(passport(), ledger, rfc_key(), 5);
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_TRUE((*b)["references"]["ledger_head_sha256"].is_null());
  EXPECT_EQ((*b)["references"]["ledger_entries"], 0);
  // An empty ledger has no head. references carries null, while the identity hashes an empty
  // string in its place.
  Json identity = {{"generated_at_ms", 5},
                   {"passport_sha256", *verify_passport(passport())},
                   {"ledger_sha256", ledger["integrity"]["digest"]},
                   {"ledger_head_sha256", ""}};
  EXPECT_EQ((*b)["export_id"], "proof-" + canonical_sha256(identity).substr(0, 24));
}

// Editing a member inside issuer changes the digest. Removing signature, or giving integrity any
// value, leaves the digest unchanged.
TEST(Bundle, TheDigestCoversEverythingButIntegrityAndSignature) {
  const Json b = *build_signed_bundle(passport(), ledger_with(1), rfc_key(), 9);
  const std::string digest = canonical_sha256_without(b, {"integrity", "signature"});
  Json changed = b;
  changed["issuer"]["network_notary"] = true;
  EXPECT_NE(canonical_sha256_without(changed, {"integrity", "signature"}), digest);
  Json no_sig = b;
  no_sig.erase("signature");
  // integrity is now a string rather than an object, yet the digest is the same, because the
  // member is dropped before hashing whatever its type.
  no_sig["integrity"] = "anything";
  EXPECT_EQ(canonical_sha256_without(no_sig, {"integrity", "signature"}), digest);
}

// Each case edits a copy of one good two-entry bundle and expects one exact message. Some cases
// reseal the digest after their edit so they reach the check behind the integrity check.
TEST(Bundle, HostileBundlesAreRefusedAtTheirCheck) {
  const Json good = *build_signed_bundle(passport(), ledger_with(2), rfc_key(), 1700000000000u);
  // A second key, built from a fixed 32-byte seed, is used only by the last case, which re-signs
  // the whole bundle.
  auto other_key = SigningKey::from_seed(std::string(32, '\x42'));
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
    std::string message;  // empty: still valid
  };
  const std::vector<Case> cases = {
      {"the file's text instead of the document", [](Json& b) { b = Json(write_json_pretty_sorted(b)); },
       "Dossier de preuve Veltrano incompatible."},
      {"other schema", [](Json& b) { b["schema"] = "veltrano.proof_bundle.v2"; }, "Dossier de preuve Veltrano incompatible."},
      {"4,194,305 compact bytes",
       [](Json& b) {
         b["padding"] = "";
         const size_t base = canonical_json(b).size();
         // With base measured on an empty pad, the compact text comes out exactly one byte over
         // kMaxBundleBytes, which the case name gives as 4,194,305.
         b["padding"] = std::string(kMaxBundleBytes + 1 - base, 'x');
       },
       "Dossier de preuve trop volumineux."},
      {"a forbidden key in another case inside an array",
       [](Json& b) { b["documents"]["passport"]["machine"]["gpus"][0]["Refresh_Token"] = "x"; },
       "Dossier refuse: un champ sensible ou brut est present."},
      {"a flag as \"true\"", [](Json& b) { b["privacy"]["local_only"] = "true"; },
       "Contrat de preuve invalide: /privacy/local_only doit valoir true."},
      {"hardware attested", [](Json& b) { b["assurance"]["hardware_attested"] = true; },
       "Contrat de preuve invalide: /assurance/hardware_attested doit valoir false."},
      {"no passport", [](Json& b) { b["documents"].erase("passport"); }, "Instantane absent du dossier."},
      {"no ledger", [](Json& b) { b["documents"].erase("evidence_ledger"); }, "Evidence Ledger absent du dossier."},
      {"an edited passport value, before the bundle digest",
       [](Json& b) { b["documents"]["passport"]["machine"]["ram_gb"] = 128; }, "Checksum de l'instantane incoherent."},
      {"an entry count off by one", [](Json& b) { b["references"]["ledger_entries"] = 3; },
       "References du dossier de preuve incoherentes."},
      {"an entry count as 2.0", [](Json& b) { b["references"]["ledger_entries"] = 2.0; },
       "References du dossier de preuve incoherentes."},
      {"a passport reference in upper case",
       [](Json& b) {
         // The passport reference must match character for character. Unlike the integrity digest,
         // an upper-case copy is refused.
         std::string d = b["references"]["passport_sha256"];
         for (auto& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         b["references"]["passport_sha256"] = d;
       },
       "References du dossier de preuve incoherentes."},
      {"a head reference elsewhere", [](Json& b) { b["references"]["ledger_head_sha256"] = std::string(64, 'a'); },
       "Tete Evidence Ledger du dossier incoherente."},
      {"a signed payload of another kind", [](Json& b) { b["signature"]["signed_payload"] = "document"; },
       "Contrat de signature du dossier invalide."},
      {"an edited generated_at_ms", [](Json& b) { b["generated_at_ms"] = 1700000000001u; },
       "Integrite du dossier de preuve invalide."},
      {"an edited generated_at_ms with a new digest",
       [](Json& b) {
         b["generated_at_ms"] = 1700000000001u;
         // Without this reseal the integrity check would catch the edit. With a new digest, the
         // old signature no longer matches it.
         reseal_bundle_digest(b);
       },
       "Signature locale du dossier non reconnue."},
      {"an edited key id", [](Json& b) { b["signer"]["key_id"] = "local-proof-000000000000000000000000"; },
       "Integrite du dossier de preuve invalide."},
      {"an edited key id with a new digest",
       [](Json& b) {
         b["signer"]["key_id"] = "local-proof-000000000000000000000000";
         // With a matching digest, the edited key id is caught by its comparison with the id
         // derived from the public key.
         reseal_bundle_digest(b);
       },
       "Identifiant de cle du dossier incoherent."},
      {"a digest in upper case still verifies",
       [](Json& b) {
         std::string d = b["integrity"]["digest"];
         for (auto& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         b["integrity"]["digest"] = d;
       },
       ""},
      {"an unpadded public key",
       [](Json& b) {
         std::string k = b["signer"]["public_key_base64"];
         // The 32-byte key encodes to 44 characters ending in one '=', and dropping that pad makes
         // the text unreadable.
         b["signer"]["public_key_base64"] = k.substr(0, k.size() - 1);
         reseal_bundle_digest(b);
       },
       "Cle publique du dossier illisible."},
      {"a 31-byte public key",
       [](Json& b) {
         // These 31 bytes decode cleanly but have the wrong length for an Ed25519 public key.
         b["signer"]["public_key_base64"] = base64_encode(std::string(31, 'k'));
         reseal_bundle_digest(b);
       },
       "Cle publique du dossier invalide."},
      {"a public key that does not decompress",
       [](Json& b) {
         std::string k(32, '\0');
         k[0] = 2;
         b["signer"]["public_key_base64"] = base64_encode(k);
         // The key id is derived from this key and the digest is resealed, so the only check that
         // can refuse these 32 bytes is the one that decompresses the key.
         b["signer"]["key_id"] = key_id(k);
         reseal_bundle_digest(b);
       },
       "Cle publique du dossier invalide."},
      {"an unpadded signature",
       [](Json& b) {
         std::string s = b["signature"]["signature_base64"];
         // A 64-byte signature is 86 characters plus "==". '=' is not in the base64 alphabet, so
         // cutting at the first one removes both pads. Signature cases need no reseal because the
         // digest excludes signature.
         b["signature"]["signature_base64"] = s.substr(0, s.find('='));
       },
       "Signature du dossier illisible."},
      {"a signature with white space",
       [](Json& b) { b["signature"]["signature_base64"] = " " + b["signature"]["signature_base64"].get<std::string>(); },
       "Signature du dossier illisible."},
      {"no signature value", [](Json& b) { b["signature"].erase("signature_base64"); }, "Signature du dossier invalide."},
      {"a 63-byte signature", [](Json& b) { b["signature"]["signature_base64"] = base64_encode(std::string(63, 's')); },
       "Signature du dossier invalide."},
      {"another 64 bytes as signature",
       [](Json& b) { b["signature"]["signature_base64"] = base64_encode(std::string(64, 's')); },
       "Signature locale du dossier non reconnue."},
      {"signed again with another key",
       [&](Json& b) {
         // Key, key id, digest and signature all replaced together still verify: the document is
         // bound to whichever key it carries.
         b["signer"]["public_key_base64"] = base64_encode(other_key->public_key());
         b["signer"]["key_id"] = key_id(other_key->public_key());
         reseal_bundle_digest(b);
         b["signature"]["signature_base64"] = base64_encode(*other_key->sign(b["integrity"]["digest"].get<std::string>()));
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json b = good;
    c.edit(b);
    auto v = verify_bundle(b);
    if (c.message.empty()) {
      ASSERT_TRUE(v.ok()) << v.error();
      // The reported document_sha256 is compared with a digest recomputed from the edited bundle,
      // not with its stored integrity field.
      EXPECT_EQ((*v)["document_sha256"], canonical_sha256_without(b, {"integrity", "signature"}));
    } else {
      ASSERT_FALSE(v.ok());
      EXPECT_EQ(v.error(), c.message);
    }
  }
}

// A key is forbidden only if, after ASCII lowering, it equals a listed word exactly. "tokens",
// "tok" and longer names pass, and "TÖKEN" passes because its non-ASCII letter is not lowered.
TEST(ForbiddenExportKeys, ExactWordsAfterAsciiLowering) {
  const std::pair<const char*, bool> keys[] = {
      {"token", true}, {"Token", true}, {"PASSWORD", true}, {"ollama_storage_path", true}, {"Raw_Model_Output", true},
      {"tokens", false}, {"prompt_sha256", false}, {"private_key_exported", false}, {"TÖKEN", false}, {"tok", false},
  };
  for (const auto& [key, forbidden] : keys) {
    // Each key sits in the second object of an array under "a", after an empty object, so the scan
    // must walk into arrays and past their first element.
    EXPECT_EQ(contains_forbidden_export_key(Json{{"a", Json::array({Json::object(), Json{{key, 1}}})}}), forbidden) << key;
  }
  EXPECT_FALSE(contains_forbidden_export_key(Json{{"a", "token"}}));  // values never count
}

}  // namespace
}  // namespace torvane::proof_test
