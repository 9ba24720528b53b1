#pragma once
// Signed proof bundles: this installation's Ed25519 proof key, the bundle of
// the capability passport and the evidence ledger, its export into a folder
// the person picks, and its verification.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "lib/app.hpp"
#include "lib/json.hpp"
#include "lib/json_records.hpp"
#include "lib/locks.hpp"
#include "lib/registry.hpp"
#include "lib/result.hpp"

namespace torvane {

namespace sorvel_proof_export {

inline constexpr const char* kKeyFileName = "proof-export-ed25519-v1.key";
inline constexpr const char* kKeyIdPrefix = "local-proof-";
inline constexpr const char* kBundleSchema = "veltrano.proof_bundle.v1";
inline constexpr const char* kExportRequestSchema = "veltrano.proof_export_request.v1";
inline constexpr const char* kVerifyRequestSchema = "veltrano.proof_export_verify_request.v1";
inline constexpr const char* kReceiptSchema = "veltrano.proof_export_receipt.v1";
inline constexpr const char* kVerificationSchema = "veltrano.proof_export_verification.v1";
inline constexpr const char* kPassportSchema = "veltrano.ai_capability_passport.v1";
inline constexpr size_t kMaxPassportBytes = 2097152;  // compact JSON
inline constexpr size_t kMaxBundleBytes = 4194304;    // compact JSON, and the written file

// ---- the signing key ----

// The 32-byte Ed25519 seed with its public key; the seed is wiped when the
// object goes away.
class SigningKey {
 public:
  // Derives the public key (RFC 8032). Fails only if the crypto library does.
  static Result<SigningKey> from_seed(std::string_view seed);
  SigningKey(SigningKey&& other) noexcept;
  SigningKey& operator=(SigningKey&&) = delete;
  SigningKey(const SigningKey&) = delete;
  ~SigningKey();

  std::string public_key() const;  // 32 bytes
  // Pure Ed25519 (no pre-hash, no context) over `message`: 64 bytes.
  Result<std::string> sign(std::string_view message) const;

 private:
  SigningKey() = default;
  std::array<unsigned char, 32> seed_{};
  std::array<unsigned char, 32> public_{};
};

// Whether 32 bytes decode as a compressed Edwards point (RFC 8032 5.1.3).
bool ed25519_public_key_decompresses(std::string_view public_key);
// Ordinary RFC 8032 verification (weak keys are not refused).
bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature);

// "local-proof-" and the first 24 hex digits of SHA-256 over the 32 bytes.
std::string key_id(std::string_view public_key);

// <data dir>/proof-export-ed25519-v1.key; creates nothing.
// "Dossier local de signature indisponible."
Result<std::filesystem::path> key_file_path(const AppHandle& app);
// The same, creating the folder that holds it.
Result<std::filesystem::path> key_path(const AppHandle& app);
// Loads the key, or creates it when nothing is at the path: a fresh seed goes
// to "<name>.tmp" (created new, owner-only, flushed) and is moved to the key
// path without ever replacing a key another export has put there meanwhile.
// A file of another length than 32 bytes is never replaced.
Result<SigningKey> load_or_create_signing_key(const std::filesystem::path& key_path);
// The key of an existing file; never creates anything. "Lecture de la cle
// locale impossible." / "Cle locale de preuve invalide." (not 32 bytes).
Result<SigningKey> read_signing_key(const std::filesystem::path& key_path);
// Permission bits 0600. "Protection de la cle locale impossible."
Status protect_private_file(const std::filesystem::path& path);

// Tests only: the source of the key's random bytes (an empty function
// restores the operating system's). It may fail or throw.
void set_random_source_for_test(std::function<Result<std::string>(size_t)> source);

// ---- the bundle document ----

// The passport digest (lower case) once the passport is a compatible,
// private, self-consistent capability snapshot.
Result<std::string> verify_passport(const Json& passport);
// The ledger digest once the ledger is a private, fully verified version-2 ledger.
Result<std::string> verify_ledger_snapshot(const Json& ledger);
// Whether any object key, ASCII letters lowered, is one of the forbidden
// export keys ("token", "password", "private_key", ...). Values never count.
bool contains_forbidden_export_key(const Json& value);
// "Contrat de preuve invalide: {pointer} doit valoir {true|false}." unless
// the value at `pointer` is that JSON boolean.
Status required_bool(const Json& document, std::string_view pointer, bool expected);
// "proof-" and 24 hex digits of the digest of the four identifying values.
std::string export_id(uint64_t generated_at_ms, const std::string& passport_sha256, const std::string& ledger_sha256,
                      const Json& ledger_head);

// The signed bundle, verified once built.
Result<Json> build_signed_bundle(const Json& passport, const Json& ledger, const SigningKey& key,
                                 uint64_t generated_at_ms);
// The first fifteen members of the verification result, or the first failed check.
Result<Json> verify_bundle(const Json& bundle);

// ---- export and verification commands ----

struct ExportSorvelProofRequest {
  std::string schema;
  Json passport;
};
struct VerifySorvelProofRequest {
  std::string schema;
  Json document;
};

struct WrittenBundle {
  std::string filename;
  uint64_t bytes_written = 0;
};
// Creates "veltrano-proof-bundle-<export_id>.json" new in `folder` (never
// overwriting), flushed, read back and verified.
Result<WrittenBundle> write_bundle(const std::filesystem::path& folder, const Json& bundle);

// The six-member receipt of an export the person stopped.
Json cancelled_receipt(std::string_view reason);

// Serialises the writing half of exports (key, build, write).
PoisonableMutex& export_lock();

// Checks, confirmation, folder choice, then key, bundle and file; the export
// receipt, or the cancellation receipt when the person stops it.
Result<Json> export_sorvel_proof_bundle(AppHandle& app, const ExportSorvelProofRequest& request);
// verify_bundle plus whether this installation's key signed it.
Result<Json> verify_sorvel_proof_bundle(const AppHandle& app, const VerifySorvelProofRequest& request);

}  // namespace sorvel_proof_export

// Both requests: exactly their two members (unknown ones refused), or the
// same two values as a JSON array.
template <>
struct JsonRecord<sorvel_proof_export::ExportSorvelProofRequest> {
  static constexpr std::string_view what = "struct ExportSorvelProofRequest";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Document, true, jsonread::ArrayForm::Sequence};
  static constexpr std::array members = {
      jsonread::member<&sorvel_proof_export::ExportSorvelProofRequest::schema>("schema"),
      jsonread::member<&sorvel_proof_export::ExportSorvelProofRequest::passport>("passport"),
  };
};
template <>
struct JsonDecode<sorvel_proof_export::ExportSorvelProofRequest> {
  static Result<sorvel_proof_export::ExportSorvelProofRequest> decode(const Json& v);
};
template <>
struct JsonRecord<sorvel_proof_export::VerifySorvelProofRequest> {
  static constexpr std::string_view what = "struct VerifySorvelProofRequest";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Document, true, jsonread::ArrayForm::Sequence};
  static constexpr std::array members = {
      jsonread::member<&sorvel_proof_export::VerifySorvelProofRequest::schema>("schema"),
      jsonread::member<&sorvel_proof_export::VerifySorvelProofRequest::document>("document"),
  };
};
template <>
struct JsonDecode<sorvel_proof_export::VerifySorvelProofRequest> {
  static Result<sorvel_proof_export::VerifySorvelProofRequest> decode(const Json& v);
};

void register_sorvel_proof_export_commands(Registry& r);

}  // namespace torvane
