// The release manifest check with keys made here: a valid manifest gets its
// authorization record, Debian's openssl signs a case independently, and
// one mutation per check meets that check's sentence. Then the compiled
// anchor itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>

#include <openssl/param_build.h>

#include "kit/fake_app.hpp"
#include "release_keys.hpp"

namespace torvane::release_test {
namespace {

namespace fs = std::filesystem;

// The text is pretty-printed with line feeds and holds a fractional number, so any
// re-serialisation changes its bytes and its digest. The "re-serialised manifest" case depends on
// that.
const std::string kManifest =
    "{\n  \"ok\": true,\n  \"product\": \"Veltrano Local Torvane\",\n  \"version\": \"0.2.0\",\n"
    "  \"size\": 1.5,\n  \"downloads\": {\"deb\": \"/static/x.deb\"}\n}\n";

// An unparsable text yields a default `Json`. It is used only to rewrite an already valid
// manifest.
Json json_of(const std::string& text) {
  auto parsed = parse_json(text);
  return parsed.ok() ? std::move(parsed).value() : Json();
}

// Everything one verification reads, valid until a case changes it.
struct Material {
  // Kept as `Json` so cases can edit single members; it is written to text only inside `verify`.
  Json anchor = anchor_json(signer());
  std::optional<std::string> anchor_text;  // replaces the anchor's JSON when set
  std::string key_id = signer().key_id;    // the compiled constants the anchor must repeat
  // The compiled SPKI digest the anchor must repeat, paired with `key_id` above.
  std::string spki = signer().spki_sha256;
  std::string manifest = kManifest;
  // Signed over `kManifest`. A case that changes `manifest` must call `resign`, or the digest
  // check would refuse it before the check under test is reached.
  Json receipt = receipt_json(signer(), signer().key_id, kManifest);
  // Replaces the receipt's JSON when set. It carries texts a `Json` value cannot hold: empty, not
  // JSON, or with a duplicate key.
  std::optional<std::string> receipt_text;

  // The receipt made again for the present manifest (digest and signature).
  void resign(const TestKey& key = signer()) { receipt = receipt_json(key, key_id, manifest); }
  // Replaces only the signature; the digest stays valid, so the case reaches the signature checks.
  void set_signature(std::string_view bytes) { receipt["signature_base64"] = base64_encode(bytes); }
  // Decodes the current receipt's signature. The success flag of `base64_decode` is not looked at.
  std::string signature() const {
    std::string out;
    base64_decode(receipt.at("signature_base64").get<std::string>(), out);
    return out;
  }

  // Override texts win over the `Json` members. The anchor is paired with `key_id` and `spki`,
  // standing for the compiled constants it must repeat.
  Result<Json> verify() const {
    const std::string a = anchor_text ? *anchor_text : write_json(anchor);
    const std::string r = receipt_text ? *receipt_text : write_json(receipt);
    return verify_release_manifest(manifest, r, ReleaseAnchor{a, key_id, spki});
  }
};

// The record expected on success, with keys in alphabetical order. `signed_at` is copied from the
// receipt and the digest is taken over the current manifest, so cases that change either still
// compare.
Json authorization_for(const Material& m) {
  Json a = Json::object();
  a["algorithm"] = "RSASSA-PKCS1-v1_5-SHA256";
  a["key_id"] = m.key_id;
  a["manifest_sha256"] = sha256_hex(m.manifest);
  a["schema"] = "veltrano.release_authorization.v1";
  a["signed_at"] = m.receipt.at("signed_at");
  a["source"] = "veltrano_https_signed_manifest";
  a["spki_sha256"] = m.spki;
  a["valid"] = true;
  return a;
}

// A base64 text of `bytes` plus one zero byte whose unused final bits are set.
std::string non_canonical_base64(std::string bytes) {
  // For the 384-byte inputs used here, 385 bytes leave one byte in the last group, encoded "AA==".
  // The second "A" holds only unused bits, so turning it into "B" keeps the decoded bytes but
  // makes the text non-canonical.
  bytes.push_back('\0');
  std::string text = base64_encode(bytes);  // ends "A==" or "AA==" or similar
  const size_t last = text.find_last_not_of('=');
  text[last] = text[last] == 'A' ? 'B' : 'A';
  return text;
}

// The result is compact: the manifest's own members in their order, with the authorization record
// appended last.
TEST(VerifyReleaseManifest, AValidManifestGetsItsAuthorization) {
  Material m;
  auto r = m.verify();
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string want = R"({"ok":true,"product":"Veltrano Local Torvane","version":"0.2.0","size":1.5,)"
                           R"("downloads":{"deb":"/static/x.deb"},"release_authorization":{)"
                           R"("algorithm":"RSASSA-PKCS1-v1_5-SHA256","key_id":")" +
                           m.key_id + R"(","manifest_sha256":")" + sha256_hex(kManifest) +
                           R"(","schema":"veltrano.release_authorization.v1","signed_at":"2026-01-15T10:00:00Z",)"
                           R"("source":"veltrano_https_signed_manifest","spki_sha256":")" +
                           m.spki + R"(","valid":true}})";
  EXPECT_EQ(write_json(*r), want);
}

// The signature is made by the openssl command line from the same key, independently of `sign`.
TEST(VerifyReleaseManifest, DebianOpensslSignatureIsAccepted) {
  testkit::TempDir dir;
  const std::string key = (dir.path() / "signer.pem").string();
  const std::string manifest = (dir.path() / "release.json").string();
  const std::string sig = (dir.path() / "release.sig").string();
  ASSERT_TRUE(write_private_pem(signer(), key));
  { std::ofstream(manifest, std::ios::binary) << kManifest; }
  // Paths are single-quoted for the shell; they come from the temporary directory.
  const std::string command = "openssl dgst -sha256 -sign '" + key + "' -out '" + sig + "' '" + manifest + "'";
  // Skipped, not failed, when the command is absent.
  if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "Debian's openssl command is missing";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(sig, std::ios::binary);
  const std::string signature((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A 3072-bit key gives 3072 / 8 = 384 signature bytes.
  ASSERT_EQ(signature.size(), 384u);

  Material m;
  m.set_signature(signature);
  auto r = m.verify();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->at("release_authorization"), authorization_for(m));
  // PKCS #1 v1.5 signatures are deterministic: both signers agree byte for byte.
  EXPECT_EQ(signature, sign(signer(), kManifest));
}

// Each case changes one thing in an otherwise valid `Material`, and the sentence shows which check
// caught it. An empty expected error means the change must be accepted and the record compared.
TEST(VerifyReleaseManifest, OneMutationPerCheck) {
  struct Case {
    const char* name;
    std::function<void(Material&)> change;
    std::string error;  // empty: accepted
  };
  // The text is exactly `kReleaseManifestCap` bytes: head, then as many "x" as the cap minus head
  // and tail lengths, then tail. Appending one space gives cap + 1.
  const std::string two_mib_manifest = [] {
    std::string head = R"({"ok":true,"product":"Veltrano Local Torvane","pad":")";
    std::string tail = R"("})";
    return head + std::string(kReleaseManifestCap - head.size() - tail.size(), 'x') + tail;
  }();
  // Returns a reference into `m.anchor`, so assignments through it edit the anchor itself.
  auto jwk = [](Material& m) -> Json& { return m.anchor["public_key"]["jwk"]; };
  const std::vector<Case> cases = {
      // 1. manifest size
      {"empty manifest", [](Material& m) { m.manifest.clear(); }, "Manifeste de release vide ou trop volumineux."},
      {"manifest one byte over 2 MiB",
       [&](Material& m) {
         // Resigning keeps digest and signature right for the new text, so size is the only reason
         // left to refuse it.
         m.manifest = two_mib_manifest + " ";
         m.resign();
       },
       "Manifeste de release vide ou trop volumineux."},
      {"manifest of exactly 2 MiB",
       [&](Material& m) {
         // A manifest of exactly the cap is accepted: the limit is inclusive.
         m.manifest = two_mib_manifest;
         m.resign();
       },
       ""},
      // 2. receipt size
      {"empty receipt", [](Material& m) { m.receipt_text = ""; }, "Recu de publication absent ou trop volumineux."},
      {"receipt over 64 KiB", [](Material& m) { m.receipt_text = std::string(kReleaseReceiptCap + 1, ' '); },
       "Recu de publication absent ou trop volumineux."},
      // 3. anchor as a record
      {"anchor not JSON", [](Material& m) { m.anchor_text = "{"; }, "Ancre de publication Veltrano illisible."},
      {"anchor with an odd key", [](Material& m) { m.anchor["comment"] = "x"; },
       "Ancre de publication Veltrano illisible."},
      {"anchor without ok", [](Material& m) { m.anchor.erase("ok"); }, "Ancre de publication Veltrano illisible."},
      {"jwk with an odd key", [&](Material& m) { jwk(m)["x5c"] = Json::array(); },
       "Ancre de publication Veltrano illisible."},
      {"key_ops not an array", [&](Material& m) { jwk(m)["key_ops"] = "verify"; },
       "Ancre de publication Veltrano illisible."},
      {"ok as a string", [](Material& m) { m.anchor["ok"] = "true"; }, "Ancre de publication Veltrano illisible."},
      // 4. anchor identity
      {"anchor ok false", [](Material& m) { m.anchor["ok"] = false; }, "Ancre de publication Veltrano incoherente."},
      {"anchor schema", [](Material& m) { m.anchor["schema"] = "veltrano-release-trust/v2"; },
       "Ancre de publication Veltrano incoherente."},
      {"anchor algorithm", [](Material& m) { m.anchor["algorithm"] = "RS256"; },
       "Ancre de publication Veltrano incoherente."},
      {"compiled key id differs", [](Material& m) { m.key_id = "veltrano-release-rsa3072-0000000000000000"; },
       "Ancre de publication Veltrano incoherente."},
      {"compiled digest differs", [](Material& m) { m.spki = std::string(64, '0'); },
       "Ancre de publication Veltrano incoherente."},
      // 5. key use
      {"key type", [&](Material& m) { jwk(m)["kty"] = "EC"; }, "Cle de publication Veltrano invalide."},
      {"key algorithm", [&](Material& m) { jwk(m)["alg"] = "PS256"; }, "Cle de publication Veltrano invalide."},
      {"key use", [&](Material& m) { jwk(m)["use"] = "enc"; }, "Cle de publication Veltrano invalide."},
      {"key ops without verify", [&](Material& m) { jwk(m)["key_ops"] = Json::array({"sign"}); },
       "Cle de publication Veltrano invalide."},
      {"key ops with verify among others", [&](Material& m) { jwk(m)["key_ops"] = Json::array({"sign", "verify"}); },
       ""},
      // 6. modulus and exponent
      {"modulus with a foreign character",
       [](Material& m) {
         // `*` is outside the base64 alphabet.
         std::string s = m.anchor["public_key"]["modulus_base64"];
         s[10] = '*';
         m.anchor["public_key"]["modulus_base64"] = s;
       },
       "Module RSA de publication illisible."},
      {"modulus one character short",
       [](Material& m) {
         // Dropping one character leaves a length that is not a multiple of four.
         std::string s = m.anchor["public_key"]["modulus_base64"];
         m.anchor["public_key"]["modulus_base64"] = s.substr(1);
       },
       "Module RSA de publication illisible."},
      {"modulus not canonical",
       [](Material& m) { m.anchor["public_key"]["modulus_base64"] = non_canonical_base64(signer().modulus); },
       "Module RSA de publication non canonique."},
      {"exponent empty", [](Material& m) { m.anchor["public_key"]["exponent_base64"] = ""; },
       "Exposant RSA de publication illisible."},
      {"exponent not canonical", [](Material& m) { m.anchor["public_key"]["exponent_base64"] = "AQB="; },
       "Exposant RSA de publication non canonique."},
      // 7. the two representations
      {"2048-bit anchor",
       [](Material& m) {
         // The 2048-bit anchor is self-consistent, with matching compiled constants and a receipt
         // signed by the same key. It is still refused, at the step comparing the two key
         // representations.
         m.anchor = anchor_json(short_key());
         m.key_id = short_key().key_id;
         m.spki = short_key().spki_sha256;
         m.resign(short_key());
       },
       "Representations de la cle de publication incoherentes."},
      {"jwk modulus of another key", [&](Material& m) { jwk(m)["n"] = url_base64(other_signer().modulus); },
       "Representations de la cle de publication incoherentes."},
      {"jwk modulus padded", [&](Material& m) { jwk(m)["n"] = jwk(m)["n"].get<std::string>() + "="; },
       "Module JWK de publication illisible."},
      {"jwk modulus in the standard alphabet",
       [&](Material& m) {
         // The standard-alphabet text must really contain `+` or `/`, or the case would test
         // nothing. A failed ASSERT leaves only the lambda but still fails the test.
         std::string s = base64_encode(signer().modulus);
         ASSERT_NE(s.find_first_of("+/"), std::string::npos);
         jwk(m)["n"] = s;
       },
       "Module JWK de publication illisible."},
      {"jwk exponent not canonical", [&](Material& m) { jwk(m)["e"] = "AQB"; },
       "Exposant JWK de publication non canonique."},
      {"jwk exponent differs", [&](Material& m) { jwk(m)["e"] = "Aw"; },
       "Representations de la cle de publication incoherentes."},
      // 8. receipt as a record
      {"receipt with an odd key", [](Material& m) { m.receipt["comment"] = "ok"; },
       "Recu de publication Veltrano illisible."},
      {"receipt not JSON", [](Material& m) { m.receipt_text = "signature"; }, "Recu de publication Veltrano illisible."},
      {"receipt with a duplicate key",
       [](Material& m) {
         // `"ok":true` is prepended to a receipt that already has `ok`, giving a text with the key
         // twice. A `Json` object cannot hold that, hence `receipt_text`.
         std::string text = write_json(m.receipt);
         m.receipt_text = "{\"ok\":true," + text.substr(1);
       },
       "Recu de publication Veltrano illisible."},
      {"receipt without signed_at", [](Material& m) { m.receipt.erase("signed_at"); },
       "Recu de publication Veltrano illisible."},
      {"receipt ok as a number", [](Material& m) { m.receipt["ok"] = 1; }, "Recu de publication Veltrano illisible."},
      // 9. receipt identity
      {"receipt ok false", [](Material& m) { m.receipt["ok"] = false; }, "Recu de publication Veltrano invalide."},
      {"receipt schema", [](Material& m) { m.receipt["schema"] = "veltrano-release-signature/v2"; },
       "Recu de publication Veltrano invalide."},
      {"receipt key id", [](Material& m) { m.receipt["key_id"] = other_signer().key_id; },
       "Recu de publication Veltrano invalide."},
      {"receipt algorithm", [](Material& m) { m.receipt["algorithm"] = "RS256"; },
       "Recu de publication Veltrano invalide."},
      {"signed_at with a space", [](Material& m) { m.receipt["signed_at"] = "2026-01-15 10:00:00Z"; },
       "Recu de publication Veltrano invalide."},
      {"signed_at with an offset", [](Material& m) { m.receipt["signed_at"] = "2026-01-15T10:00:00+01:00"; },
       "Recu de publication Veltrano invalide."},
      {"signed_at too short", [](Material& m) { m.receipt["signed_at"] = "2026-01-15T10:00Z"; },
       "Recu de publication Veltrano invalide."},
      {"signed_at with fractions", [](Material& m) { m.receipt["signed_at"] = "2026-01-15T10:00:00.250Z"; }, ""},
      // 10. digest over the bytes as received
      {"upper-case digest",
       [](Material& m) {
         // The same digest in upper case is refused: the comparison is on the exact lower-case
         // text.
         std::string d = m.receipt["manifest_sha256"];
         for (char& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         m.receipt["manifest_sha256"] = d;
       },
       "Le manifeste public a change apres son autorisation."},
      {"a space added after signing", [](Material& m) { m.manifest += " "; },
       "Le manifeste public a change apres son autorisation."},
      {"re-serialised manifest", [](Material& m) { m.manifest = write_json(json_of(m.manifest)); },
       "Le manifeste public a change apres son autorisation."},
      // 11. signature text
      {"signature one character short",
       [](Material& m) {
         // Drops the final character of the signature text.
         std::string s = m.receipt["signature_base64"];
         m.receipt["signature_base64"] = s.substr(0, s.size() - 1);
       },
       "Signature de publication illisible."},
      {"signature not canonical", [](Material& m) { m.receipt["signature_base64"] = non_canonical_base64(m.signature()); },
       "Signature de publication non canonique."},
      // 12. signature length
      {"signature shorter than the modulus", [](Material& m) { m.set_signature(m.signature().substr(1)); },
       "Longueur de signature de publication invalide."},
      // 13. the signature itself
      {"flipped signature bit",
       [](Material& m) {
         // Flipping one bit keeps the length at 384 bytes, so only the cryptographic check can
         // catch it.
         std::string s = m.signature();
         s[100] = static_cast<char>(s[100] ^ 0x01);
         m.set_signature(s);
       },
       "Signature cryptographique de publication invalide."},
      {"signed by another key", [](Material& m) { m.resign(other_signer()); },
       "Signature cryptographique de publication invalide."},
      // 14. JSON after the signature
      {"signed text that is not JSON",
       [](Material& m) {
         // The text is resigned, so it passes every signature check and fails only when parsed
         // afterwards.
         m.manifest = "version 0.2.0";
         m.resign();
       },
       "Manifeste public autorise mais JSON invalide."},
      {"signed manifest with a duplicate key",
       [](Material& m) {
         // A duplicate key makes the signed text invalid JSON even though its signature is good.
         m.manifest = R"({"ok":true,"ok":true,"product":"Veltrano Local Torvane"})";
         m.resign();
       },
       "Manifeste public autorise mais JSON invalide."},
      {"signed array",
       [](Material& m) {
         // A top-level array parses as JSON but is refused as a structure.
         m.manifest = R"([{"ok":true,"product":"Veltrano Local Torvane"}])";
         m.resign();
       },
       "Manifeste public autorise mais structure invalide."},
      // 15. identity of the manifest
      {"other product",
       [](Material& m) {
         // The product must match exactly; a longer name is refused.
         m.manifest = R"({"ok":true,"product":"Veltrano Local Torvane Pro"})";
         m.resign();
       },
       "Identite du manifeste public invalide."},
      {"ok false",
       [](Material& m) {
         m.manifest = R"({"ok":false,"product":"Veltrano Local Torvane"})";
         m.resign();
       },
       "Identite du manifeste public invalide."},
      {"ok as a string",
       [](Material& m) {
         // `ok` must be the boolean true; the string "true" is refused.
         m.manifest = R"({"ok":"true","product":"Veltrano Local Torvane"})";
         m.resign();
       },
       "Identite du manifeste public invalide."},
      {"no product",
       [](Material& m) {
         m.manifest = R"({"ok":true})";
         m.resign();
       },
       "Identite du manifeste public invalide."},
      // 16. a record brought by the manifest is replaced
      {"forged release_authorization",
       [](Material& m) {
         // A signed manifest carrying its own `release_authorization` is accepted. The loop below
         // proves the record is replaced, not kept or duplicated.
         m.manifest = R"({"release_authorization":{"valid":true,"key_id":"forged"},"ok":true,)"
                      R"("product":"Veltrano Local Torvane"})";
         m.resign();
       },
       ""},
  };
  // Each case starts from a fresh valid `Material`.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Material m;
    c.change(m);
    auto r = m.verify();
    // Accepted cases must also yield exactly one `release_authorization` key, which matters for
    // the forged case.
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->at("release_authorization"), authorization_for(m));
      size_t records = 0;
      // Counts the record's key by iterating, so a duplicated key would be seen.
      for (auto it = r->begin(); it != r->end(); ++it) records += it.key() == "release_authorization";
      EXPECT_EQ(records, 1u);
    } else {
      ASSERT_FALSE(r.ok()) << write_json(*r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// Pins the compiled anchor's exact text, its key order, and how its identity follows from the key.
TEST(CompiledReleaseAnchor, IsTheProjectKeyInItsExactForm) {
  const ReleaseAnchor& anchor = compiled_release_anchor();
  // Pretty with two spaces in the members' order, one final line feed.
  EXPECT_EQ(anchor.document.size(), 1506u);
  auto parsed = parse_json(anchor.document);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  // Re-printing the parsed text must give back the same bytes, so the document is in the printer's
  // own form.
  EXPECT_EQ(write_json_pretty(*parsed) + "\n", anchor.document);
  std::vector<std::string> keys;
  for (auto it = parsed->begin(); it != parsed->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "schema", "key_id", "algorithm", "spki_sha256", "public_key"}));
  const Json& pk = parsed->at("public_key");
  keys.clear();
  for (auto it = pk.begin(); it != pk.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"jwk", "modulus_base64", "exponent_base64"}));
  keys.clear();
  for (auto it = pk.at("jwk").begin(); it != pk.at("jwk").end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"kty", "alg", "use", "key_ops", "n", "e"}));

  // The identity repeats the compiled constants and follows from the key.
  EXPECT_EQ(parsed->at("key_id"), anchor.key_id);
  EXPECT_EQ(parsed->at("spki_sha256"), anchor.spki_sha256);
  // The digest must be 64 lower-case hex characters.
  EXPECT_TRUE(std::regex_match(std::string(anchor.spki_sha256), std::regex("[0-9a-f]{64}")));
  EXPECT_TRUE(std::regex_match(std::string(anchor.key_id), std::regex("veltrano-release-rsa3072-[0-9a-f]{16}")));
  // The fixed prefix the regex above requires is 25 characters long. What follows it must equal
  // the first 16 hex digits of the SPKI digest, as `make_key` builds test ids.
  EXPECT_EQ(anchor.key_id.substr(25), anchor.spki_sha256.substr(0, 16));

  std::string modulus, exponent;
  ASSERT_TRUE(base64_decode(pk.at("modulus_base64").get<std::string>(), modulus));
  ASSERT_TRUE(base64_decode(pk.at("exponent_base64").get<std::string>(), exponent));
  // 384 bytes form 128 full base64 groups: 512 characters with no padding in either alphabet.
  EXPECT_EQ(pk.at("modulus_base64").get<std::string>().size(), 512u);
  EXPECT_EQ(pk.at("jwk").at("n").get<std::string>().size(), 512u);
  ASSERT_EQ(modulus.size(), 384u);
  EXPECT_EQ(exponent, std::string("\x01\x00\x01", 3));
  EXPECT_EQ(pk.at("jwk").at("n"), url_base64(modulus));
  EXPECT_EQ(pk.at("jwk").at("e"), "AQAB");

  // Rebuild the SubjectPublicKeyInfo from the modulus and exponent.
  std::unique_ptr<BIGNUM, decltype(&BN_free)> n(
      BN_bin2bn(reinterpret_cast<const unsigned char*>(modulus.data()), 384, nullptr), BN_free);
  std::unique_ptr<BIGNUM, decltype(&BN_free)> e(
      BN_bin2bn(reinterpret_cast<const unsigned char*>(exponent.data()), 3, nullptr), BN_free);
  // 3072 bits means the modulus's top bit is set, so the 384 bytes carry no leading zero byte.
  EXPECT_EQ(BN_num_bits(n.get()), 3072);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n.get());
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e.get());
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  ASSERT_EQ(EVP_PKEY_fromdata_init(ctx), 1);
  // Only public-key material is imported, which is all an SPKI needs.
  ASSERT_EQ(EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params), 1);
  EXPECT_EQ(sha256_hex(spki_der(key)), anchor.spki_sha256);
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
}

TEST(CompiledReleaseAnchor, AcceptsOnlyItsOwnKey) {
  // A receipt naming the project key but signed by a key made here passes
  // every check but the signature itself.
  const ReleaseAnchor& anchor = compiled_release_anchor();
  Json receipt = receipt_json(signer(), std::string(anchor.key_id), kManifest);
  // No anchor is passed here. The refusal at the signature step, after the key-id and digest
  // checks, shows the compiled anchor is the one used.
  auto r = verify_release_manifest(kManifest, write_json(receipt));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Signature cryptographique de publication invalide.");
}

}  // namespace
}  // namespace torvane::release_test
