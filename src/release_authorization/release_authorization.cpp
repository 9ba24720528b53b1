/*
 * Verifies a downloaded release manifest against a compiled-in RSA key and, when every check
 * holds, returns the manifest as JSON with a release_authorization record added.
 * verify_release_manifest reads the anchor through read_trust and cross-checks its two encodings
 * of the key with the strict base64 decoders. It then reads the receipt through read_receipt,
 * compares the receipt's hex digest with a SHA-256 of the manifest bytes, and checks the RSA
 * signature over that same raw digest with rsa_sha256_verify. The manifest is parsed as JSON only
 * after the signature holds. fetch_release_metadata supplies both inputs by two GETs through
 * download, and the registered command calls it with a setup evaluated per call.
 */
#include "release_authorization/release_authorization.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/http.hpp"
#include "lib/util.hpp"

namespace torvane {

namespace {

constexpr std::string_view kTrustSchema = "veltrano-release-trust/v1";
constexpr std::string_view kReceiptSchema = "veltrano-release-signature/v1";
constexpr std::string_view kAlgorithm = "RSASSA-PKCS1-v1_5-SHA256";
constexpr std::string_view kProduct = "Veltrano Local Torvane";
// Byte floor for the decoded modulus, checked in verify_release_manifest; 384 bytes is 3072 bits,
// stricter than kMinModulusBits, which rsa_sha256_verify applies to the bit count.
constexpr size_t kMinModulusBytes = 384;
constexpr int kMinModulusBits = 2048;
constexpr int kMaxModulusBits = 8192;

// ---------------------------------------------------------------------------
// Base64, strict about its canonical form

constexpr std::string_view kStandardAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Differs from the standard alphabet only in its last two symbols, so the JWK and standard forms
// of the same bytes differ only there and in padding.
constexpr std::string_view kUrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Decodes the symbols of `alphabet` (no padding), keeping whatever bits the
// last symbol leaves over out of the result; false on any other character or
// an impossible length.
bool decode_symbols(std::string_view text, std::string_view alphabet, std::string& out) {
  // Each symbol carries 6 bits, so a final group of one symbol cannot complete a byte; two symbols
  // give one byte and three give two.
  if (text.size() % 4 == 1) return false;
  std::array<int, 256> value;
  value.fill(-1);
  // Symbol values indexed by byte, -1 for anything outside the alphabet, so '=' and whitespace are
  // rejected in the loop.
  for (size_t i = 0; i < alphabet.size(); ++i) value[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  out.clear();
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (char ch : text) {
    const int v = value[static_cast<unsigned char>(ch)];
    if (v < 0) return false;
    // acc is never masked: unsigned shifts drop the high bits, and only the 8 bits just above the
    // remaining `bits` are read.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // Example "QR": Q=16 and R=17 give 12 bits, the byte 0x41 is emitted and the low 4 bits 0001
      // are left unread. The callers catch this by re-encoding, since 0x41 encodes as QQ==.
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return true;
}

std::string encode_url(std::string_view bytes) {
  // The standard encoding with '+' and '/' swapped for '-' and '_' and trailing '=' stripped,
  // which is the exact form decode_url compares against.
  std::string out = base64_encode(bytes);
  for (char& c : out) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

// Standard alphabet with padding.
Result<std::string> decode_standard(std::string_view text, std::string_view label) {
  const Error unreadable = err(std::string(label) + " illisible.");
  // The padded form is always a multiple of 4 long; empty text is refused rather than decoded to
  // no bytes.
  if (text.empty() || text.size() % 4 != 0) return unreadable;
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  std::string bytes;
  if (!decode_symbols(text.substr(0, text.size() - pad), kStandardAlphabet, bytes)) return unreadable;
  // Re-encoding and comparing rejects any non-zero leftover bits or wrong padding, so each byte
  // string has exactly one accepted text; QR== is reported non canonique.
  if (base64_encode(bytes) != text) return err(std::string(label) + " non canonique.");
  return bytes;
}

// URL-safe alphabet without padding.
Result<std::string> decode_url(std::string_view text, std::string_view label) {
  const Error unreadable = err(std::string(label) + " illisible.");
  // This form has no padding, so any '=' at all is refused.
  if (text.empty() || text.find('=') != std::string_view::npos) return unreadable;
  std::string bytes;
  if (!decode_symbols(text, kUrlAlphabet, bytes)) return unreadable;
  if (encode_url(bytes) != text) return err(std::string(label) + " non canonique.");
  return bytes;
}

bool valid_signed_at(std::string_view s) {
  // Only the shape is checked: 20 to 64 characters, a final 'Z', and only digits and - . : T Z;
  // the text is then copied into the authorization as is.
  if (s.size() < 20 || s.size() > 64 || s.back() != 'Z') return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':' || c == 'T' || c == 'Z';
  });
}

// ---------------------------------------------------------------------------
// records with exactly their keys

// Every member of `obj` is one of `keys` and every key is there.
bool has_exactly(const Json& obj, std::initializer_list<std::string_view> keys) {
  // A JSON object cannot hold a key twice, so an equal count plus every listed key found means the
  // member set is exactly `keys`; a non-object fails.
  if (!obj.is_object() || obj.size() != keys.size()) return false;
  for (auto k : keys)
    if (obj.find(k) == obj.end()) return false;
  return true;
}
const std::string* find_string_member(const Json& obj, std::string_view key) {
  auto it = obj.find(key);
  // The pointer refers into obj and is valid only while obj lives unchanged; a missing or
  // non-string member gives nullptr.
  return it != obj.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// A flat copy of the anchor's top-level, public_key and jwk members, all still as text except ok
// and key_ops; values are judged by verify_release_manifest.
struct Trust {
  bool ok = false;
  std::string schema, key_id, algorithm, spki_sha256;
  std::string kty, alg, use, n, e;
  std::vector<std::string> key_ops;
  std::string modulus_base64, exponent_base64;
};

// Nothing is returned for unparsable JSON, an extra or missing member at any of the three levels,
// a non-boolean ok, or any non-string field or key_ops entry.
std::optional<Trust> read_trust(std::string_view document) {
  auto parsed = parse_json(document);
  if (!parsed.ok()) return std::nullopt;
  const Json& v = *parsed;
  if (!has_exactly(v, {"ok", "schema", "key_id", "algorithm", "spki_sha256", "public_key"})) return std::nullopt;
  const Json& pk = v.at("public_key");
  if (!has_exactly(pk, {"jwk", "modulus_base64", "exponent_base64"})) return std::nullopt;
  const Json& jwk = pk.at("jwk");
  if (!has_exactly(jwk, {"kty", "alg", "use", "key_ops", "n", "e"})) return std::nullopt;
  if (!v.at("ok").is_boolean() || !jwk.at("key_ops").is_array()) return std::nullopt;
  Trust t;
  t.ok = v.at("ok").get<bool>();
  struct Field {
    const Json& obj;
    std::string_view key;
    std::string& into;
  };
  // Each Field binds a reference into t, so the loop fills t in place; the first missing or
  // non-string member aborts the whole read.
  for (const Field& f : {Field{v, "schema", t.schema}, Field{v, "key_id", t.key_id},
                         Field{v, "algorithm", t.algorithm}, Field{v, "spki_sha256", t.spki_sha256},
                         Field{jwk, "kty", t.kty}, Field{jwk, "alg", t.alg}, Field{jwk, "use", t.use},
                         Field{jwk, "n", t.n}, Field{jwk, "e", t.e}, Field{pk, "modulus_base64", t.modulus_base64},
                         Field{pk, "exponent_base64", t.exponent_base64}}) {
    const std::string* s = find_string_member(f.obj, f.key);
    if (!s) return std::nullopt;
    f.into = *s;
  }
  for (const Json& op : jwk.at("key_ops")) {
    if (!op.is_string()) return std::nullopt;
    t.key_ops.push_back(op.get<std::string>());
  }
  return t;
}

// The receipt's members as text plus ok; manifest_sha256 must match lowercase hex and
// signature_base64 must be padded standard base64, as verify_release_manifest checks.
struct Receipt {
  bool ok = false;
  std::string schema, key_id, algorithm, manifest_sha256, signed_at, signature_base64;
};

// The same exact-member rule as read_trust, over one flat object of seven members.
std::optional<Receipt> read_receipt(std::string_view bytes) {
  auto parsed = parse_json(bytes);
  if (!parsed.ok()) return std::nullopt;
  const Json& v = *parsed;
  if (!has_exactly(v, {"ok", "schema", "key_id", "algorithm", "manifest_sha256", "signed_at", "signature_base64"}))
    return std::nullopt;
  if (!v.at("ok").is_boolean()) return std::nullopt;
  Receipt r;
  r.ok = v.at("ok").get<bool>();
  struct Field {
    std::string_view key;
    std::string& into;
  };
  for (const Field& f : {Field{"schema", r.schema}, Field{"key_id", r.key_id}, Field{"algorithm", r.algorithm},
                         Field{"manifest_sha256", r.manifest_sha256}, Field{"signed_at", r.signed_at},
                         Field{"signature_base64", r.signature_base64}}) {
    const std::string* s = find_string_member(v, f.key);
    if (!s) return std::nullopt;
    f.into = *s;
  }
  return r;
}

// ---------------------------------------------------------------------------
// RSASSA-PKCS1-v1_5 with SHA-256

struct PkeyFree {
  // Deleters for unique_ptr, so every OpenSSL object in rsa_sha256_verify is freed on each early
  // return.
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct BnFree {
  void operator()(BIGNUM* p) const { BN_free(p); }
};
struct ParamBldFree {
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};

// Reads the bytes as an unsigned big-endian integer, leading zero bytes adding nothing; nullptr
// means OpenSSL could not make the number.
BIGNUM* to_bn(std::string_view big_endian) {
  return BN_bin2bn(reinterpret_cast<const unsigned char*>(big_endian.data()), static_cast<int>(big_endian.size()),
                   nullptr);
}

// RSASSA-PKCS1-v1_5 over a SHA-256 digest already computed (the manifest is
// hashed once, for the receipt's digest and for the signature).
bool rsa_sha256_verify(std::string_view modulus, std::string_view exponent, std::string_view digest,
                       std::string_view signature) {
  std::unique_ptr<BIGNUM, BnFree> n(to_bn(modulus)), e(to_bn(exponent));
  if (!n || !e) return false;
  const int bits = BN_num_bits(n.get());
  // The bit count ignores leading zero bits, so this bounds the key itself to 2048 through 8192
  // bits.
  if (bits < kMinModulusBits || bits > kMaxModulusBits) return false;
  std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
  // The key is built from provider parameters: n and e go into the builder, then into an
  // OSSL_PARAM array.
  if (!bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()))
    return false;
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> from(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!params || !from || EVP_PKEY_fromdata_init(from.get()) != 1) return false;
  EVP_PKEY* raw = nullptr;
  // Only n and e are supplied, so only a public key is requested.
  if (EVP_PKEY_fromdata(from.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(raw);
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  // With PKCS#1 v1.5 padding and SHA-256 set as the signature digest, EVP_PKEY_verify takes the
  // 32-byte digest itself rather than the message.
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1)
    return false;
  // Only 1 means a valid signature; 0 and negative error codes both count as failure.
  return EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                         reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) == 1;
}

}  // namespace

Result<Json> verify_release_manifest(std::string_view manifest, std::string_view receipt_bytes,
                                     const ReleaseAnchor& anchor) {
  // The size caps come before any parsing or hashing.
  if (manifest.empty() || manifest.size() > kReleaseManifestCap)
    return err("Manifeste de release vide ou trop volumineux.");
  if (receipt_bytes.empty() || receipt_bytes.size() > kReleaseReceiptCap)
    return err("Recu de publication absent ou trop volumineux.");

  // The anchor is read on every verification.
  const std::optional<Trust> trust = read_trust(anchor.document);
  if (!trust) return err("Ancre de publication Veltrano illisible.");
  // The anchor must name this exact schema and algorithm and repeat the caller's key_id and
  // spki_sha256 as text.
  if (!trust->ok || trust->schema != kTrustSchema || trust->algorithm != kAlgorithm ||
      trust->key_id != anchor.key_id || trust->spki_sha256 != anchor.spki_sha256)
    return err("Ancre de publication Veltrano incoherente.");
  if (trust->kty != "RSA" || trust->alg != "RS256" || trust->use != "sig" ||
      std::find(trust->key_ops.begin(), trust->key_ops.end(), "verify") == trust->key_ops.end())
    return err("Cle de publication Veltrano invalide.");
  TRY(const std::string modulus, decode_standard(trust->modulus_base64, "Module RSA de publication"));
  TRY(const std::string exponent, decode_standard(trust->exponent_base64, "Exposant RSA de publication"));
  const Error mismatch = err("Representations de la cle de publication incoherentes.");
  // A modulus shorter than 384 bytes fails with the same message as a mismatch.
  if (modulus.size() < kMinModulusBytes) return mismatch;
  // The JWK values must decode to the same bytes as the standard-base64 fields, so the two
  // encodings in the anchor cannot name different keys.
  TRY(const std::string jwk_n, decode_url(trust->n, "Module JWK de publication"));
  if (jwk_n != modulus) return mismatch;
  TRY(const std::string jwk_e, decode_url(trust->e, "Exposant JWK de publication"));
  if (jwk_e != exponent) return mismatch;

  const std::optional<Receipt> receipt = read_receipt(receipt_bytes);
  if (!receipt) return err("Recu de publication Veltrano illisible.");
  // The receipt must name the anchor's key and algorithm; only after this is the manifest hashed.
  if (!receipt->ok || receipt->schema != kReceiptSchema || receipt->key_id != trust->key_id ||
      receipt->algorithm != trust->algorithm || !valid_signed_at(receipt->signed_at))
    return err("Recu de publication Veltrano invalide.");
  const std::string raw_digest = sha256_raw(manifest);
  const std::string digest = hex_lower(raw_digest);
  // Compared as exact text with hex_lower's output, so a digest written in another letter case is
  // refused.
  if (receipt->manifest_sha256 != digest) return err("Le manifeste public a change apres son autorisation.");
  TRY(const std::string signature, decode_standard(receipt->signature_base64, "Signature de publication"));
  // A PKCS#1 v1.5 signature is exactly as long as the modulus, 384 bytes for a 3072-bit key; any
  // other length stops before OpenSSL is called.
  if (signature.size() != modulus.size()) return err("Longueur de signature de publication invalide.");
  if (!rsa_sha256_verify(modulus, exponent, raw_digest, signature))
    return err("Signature cryptographique de publication invalide.");

  // Parsed only now, after the signature holds, from the same bytes that were hashed.
  auto parsed = parse_json(manifest);
  if (!parsed.ok()) return err("Manifeste public autorise mais JSON invalide.");
  Json document = std::move(parsed).value();
  if (!document.is_object()) return err("Manifeste public autorise mais structure invalide.");
  const auto ok = document.find("ok");
  const auto product = document.find("product");
  // ok must be boolean true and product must equal kProduct exactly; the manifest's other members
  // are kept untouched.
  if (ok == document.end() || !ok->is_boolean() || !ok->get<bool>() || product == document.end() ||
      !product->is_string() || product->get_ref<const std::string&>() != kProduct)
    return err("Identite du manifeste public invalide.");

  // Every field repeats a value already checked against the anchor or receipt; valid can only be
  // true, since each failure returned earlier.
  Json authorization = Json::object();
  authorization["algorithm"] = trust->algorithm;
  authorization["key_id"] = trust->key_id;
  authorization["manifest_sha256"] = digest;
  authorization["schema"] = "veltrano.release_authorization.v1";
  authorization["signed_at"] = receipt->signed_at;
  authorization["source"] = "veltrano_https_signed_manifest";
  authorization["spki_sha256"] = trust->spki_sha256;
  authorization["valid"] = true;
  // A record the manifest brought along is not ours: ours replaces it.
  document.erase("release_authorization");
  document["release_authorization"] = std::move(authorization);
  return document;
}

// ---------------------------------------------------------------------------
// download

namespace {

// Messages for one resource, so the manifest and the receipt share download but report failures in
// their own words.
struct DownloadTexts {
  const char* send_failed;   // nothing answered
  const char* unavailable;   // "... ({status})." is added
  const char* too_large;
  const char* read_failed;
};

Result<std::string> download(const WebsiteEndpoint& site, const std::string& url, size_t cap,
                             std::chrono::milliseconds per_request, const DownloadTexts& texts) {
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.headers = {{"Accept", "application/json"}, {"Cache-Control", "no-cache"}};
  // The connect timeout never exceeds the per-request budget, which also bounds the whole request.
  request.connect_timeout = std::min(site.connect_timeout, per_request);
  request.total_timeout = per_request;
  request.max_body_bytes = cap;
  request.ca_file = site.ca_file;

  auto exchange = http_send(request);
  auto unavailable = [&](long status) {
    return err(std::string(texts.unavailable) + " (" + http_status_text(status) + ").");
  };
  if (auto* failed = std::get_if<HttpError>(&exchange)) {
    // No client could be made: nothing was sent.
    if (failed->kind == HttpFailure::Preparation) return err("Impossible de preparer la verification de release.");
    // Status 0 means no status line arrived.
    if (failed->status == 0) return err(texts.send_failed);
    // The status line had arrived: a refusal stays a refusal whatever its body did.
    if (!is_http_success(failed->status)) return unavailable(failed->status);
    // Only reached with a success status, so the cap or the read failed on a body that was being
    // accepted.
    if (failed->kind == HttpFailure::TooLarge) return err(texts.too_large);
    return err(texts.read_failed);
  }
  HttpResponse& response = std::get<HttpResponse>(exchange);
  // A completed response with a non-success status is refused with that status in the text.
  if (!is_http_success(response.status)) return unavailable(response.status);
  return std::move(response.body);
}

}  // namespace

Result<Json> fetch_release_metadata(const WebsiteEndpoint& site, std::chrono::milliseconds per_request,
                                    const ReleaseAnchor& anchor) {
  // The receipt's URL is this URL with ".sig" appended.
  const std::string manifest_url = site.origin + std::string(kReleaseManifestPath);
  TRY(const std::string manifest,
      download(site, manifest_url, kReleaseManifestCap, per_request,
               {"Impossible de charger le manifeste public Veltrano.", "Manifeste public Veltrano indisponible",
                "Manifeste public Veltrano trop volumineux.", "Lecture du manifeste public Veltrano interrompue."}));
  // Fetched only after the manifest arrived, one after the other; either failure returns before
  // any verification.
  TRY(const std::string receipt,
      download(site, manifest_url + ".sig", kReleaseReceiptCap, per_request,
               {"Impossible de charger le recu de publication Veltrano.", "Recu de publication Veltrano indisponible",
                "Recu de publication Veltrano trop volumineux.",
                "Lecture du recu de publication Veltrano interrompue."}));
  return verify_release_manifest(manifest, receipt, anchor);
}

void add_release_authorization_commands(Registry& r, std::function<ReleaseFetchSetup()> setup) {
  // setup is copied into the command and called on every run, so each fetch uses the site, timeout
  // and anchor it returns at that moment; the AppHandle is unused.
  r.add(Mode::Async, "fetch_release_metadata", {}, [setup](AppHandle&) {
    const ReleaseFetchSetup s = setup();
    return fetch_release_metadata(s.site, s.per_request, s.anchor);
  });
}

void register_release_authorization_commands(Registry& r) {
  // Only the site is given; per_request and anchor take ReleaseFetchSetup's defaults,
  // kReleaseRequestTimeout and the compiled anchor.
  add_release_authorization_commands(r, [] { return ReleaseFetchSetup{compiled_website()}; });
}

}  // namespace torvane
