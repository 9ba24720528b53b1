#pragma once
// RSA keys made in the test (never stored), the trust anchor that names one
// of them, and receipts signed with one of them.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "lib/json.hpp"
#include "lib/util.hpp"
#include "release_authorization/release_authorization.hpp"

namespace torvane::release_test {

struct TestKey {
  std::shared_ptr<EVP_PKEY> pkey;
  std::string modulus;   // big-endian, padded to the key size
  std::string exponent;  // big-endian, no leading zero
  std::string spki_sha256;
  std::string key_id;
};

inline std::string big_endian(const EVP_PKEY* pkey, const char* param, size_t pad_to) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(pkey, param, &bn) != 1) return {};
  std::string out(pad_to ? pad_to : static_cast<size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(out.size()));
  BN_free(bn);
  return out;
}

// The DER SubjectPublicKeyInfo of a key.
inline std::string spki_der(EVP_PKEY* pkey) {
  unsigned char* der = nullptr;
  const int n = i2d_PUBKEY(pkey, &der);
  if (n <= 0) return {};
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return out;
}

inline TestKey make_key(unsigned bits) {
  TestKey k;
  k.pkey.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)), EVP_PKEY_free);
  k.modulus = big_endian(k.pkey.get(), OSSL_PKEY_PARAM_RSA_N, bits / 8);
  k.exponent = big_endian(k.pkey.get(), OSSL_PKEY_PARAM_RSA_E, 0);
  k.spki_sha256 = sha256_hex(spki_der(k.pkey.get()));
  k.key_id = "veltrano-release-rsa" + std::to_string(bits) + "-" + k.spki_sha256.substr(0, 16);
  return k;
}

// Keys are slow to make: each is made once per test binary.
inline const TestKey& signer() {
  static const TestKey k = make_key(3072);
  return k;
}
inline const TestKey& other_signer() {
  static const TestKey k = make_key(3072);
  return k;
}
inline const TestKey& short_key() {
  static const TestKey k = make_key(2048);
  return k;
}

inline std::string url_base64(std::string_view bytes) {
  std::string s = base64_encode(bytes);
  for (char& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}

// A ReleaseTrust document for `key`, in the members' order.
inline Json anchor_json(const TestKey& key) {
  Json jwk = Json::object();
  jwk["kty"] = "RSA";
  jwk["alg"] = "RS256";
  jwk["use"] = "sig";
  jwk["key_ops"] = Json::array({"verify"});
  jwk["n"] = url_base64(key.modulus);
  jwk["e"] = url_base64(key.exponent);
  Json pk = Json::object();
  pk["jwk"] = jwk;
  pk["modulus_base64"] = base64_encode(key.modulus);
  pk["exponent_base64"] = base64_encode(key.exponent);
  Json a = Json::object();
  a["ok"] = true;
  a["schema"] = "veltrano-release-trust/v1";
  a["key_id"] = key.key_id;
  a["algorithm"] = "RSASSA-PKCS1-v1_5-SHA256";
  a["spki_sha256"] = key.spki_sha256;
  a["public_key"] = pk;
  return a;
}

// RSASSA-PKCS1-v1_5 with SHA-256 over `message`.
inline std::string sign(const TestKey& key, std::string_view message) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_PKEY_CTX* pctx = nullptr;
  if (EVP_DigestSignInit(md.get(), &pctx, EVP_sha256(), nullptr, key.pkey.get()) != 1) return {};
  EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING);
  size_t len = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(message.data());
  if (EVP_DigestSign(md.get(), nullptr, &len, data, message.size()) != 1) return {};
  std::string sig(len, '\0');
  if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, data, message.size()) != 1)
    return {};
  sig.resize(len);
  return sig;
}

// A publication receipt for `manifest` signed by `key`, naming `key_id`.
inline Json receipt_json(const TestKey& key, const std::string& key_id, std::string_view manifest) {
  Json r = Json::object();
  r["ok"] = true;
  r["schema"] = "veltrano-release-signature/v1";
  r["key_id"] = key_id;
  r["algorithm"] = "RSASSA-PKCS1-v1_5-SHA256";
  r["manifest_sha256"] = sha256_hex(manifest);
  r["signed_at"] = "2026-01-15T10:00:00Z";
  r["signature_base64"] = base64_encode(sign(key, manifest));
  return r;
}

// Writes the key in PEM form (for Debian's openssl command) to `path`.
inline bool write_private_pem(const TestKey& key, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  const bool ok = PEM_write_PrivateKey(f, key.pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(f);
  return ok;
}

}  // namespace torvane::release_test
