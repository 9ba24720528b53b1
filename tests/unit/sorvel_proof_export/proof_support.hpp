/*
 * Fixtures shared by the proof export tests. passport() parses a fixed capability passport and
 * seals its digest with seal_passport. rejected_receipt() builds one sealed, rejected action
 * receipt per number, and ledger_with() appends n of those receipts in order to an empty ledger.
 * rfc_key() and the kRfc constants give a fixed Ed25519 key whose expected public key and
 * signature are known. unhex turns hex text into raw bytes, mode_of reads permission bits, and
 * reseal_bundle_digest recomputes a bundle digest while leaving its signature unchanged.
 */
#pragma once
// Fixtures of the proof export tests: a capability passport sealed with the
// program's canonical digest, ledgers, a fixed signing key, file helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "evidence_ledger/evidence_ledger.hpp"
#include "evidence_ledger/source_contract.hpp"
#include "kit/fake_app.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "lib/util.hpp"
#include "sorvel_proof_export/sorvel_proof_export.hpp"
#include "kit/files.hpp"

namespace torvane::proof_test {

namespace fs = std::filesystem;
using testkit::read_text;
using testkit::write_text;
using testkit::make_blocking_dir;
using namespace sorvel_proof_export;

// Reads two hex digits at a time and appends one byte per pair, so "0aff" gives the bytes 0x0a and
// 0xff. The loop needs i + 1 < size, so an odd trailing digit is dropped: "abc" gives only 0xab.
inline std::string unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// RFC 8032, section 7.1, test 1.
inline constexpr const char* kRfcSecret = "9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f";
inline constexpr const char* kRfcPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
inline constexpr const char* kRfcSignature =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b";

inline void seal_passport(Json& p) {
  p["integrity"]["digest"] = "";
  // The integrity member is named as excluded from the canonical hash, so the digest covers every
  // other member of p. Any later edit to those members leaves the stored digest stale until this
  // function runs again.
  p["integrity"]["digest"] = canonical_sha256_without(p, {"integrity"});
}

inline Json passport() {
  // The parse must succeed, because .value() is taken directly. The passport is sealed before it
  // is returned, so callers start from a coherent digest.
  Json p = parse_json(R"({
    "schema": "veltrano.ai_capability_passport.v1",
    "document_kind": "capability_snapshot",
    "passport_version": "1.6.0",
    "machine": {"cpu": "AMD Ryzen 7 7800X3D", "ram_gb": 32, "gpus": [{"name": "RTX 4070", "vram_gb": 12}],
                "tokens": 3, "prompt_sha256": "x", "private_key_exported": false},
    "assurance": {"native_rederived": false, "os_key_attested": false, "machine_identity_proven": false,
                  "owner_identity_proven": false, "provenance_verified": false},
    "privacy": {"local_generation": true, "excludes_account_tokens": true, "excludes_prompt_and_model_outputs": true,
                "excludes_personal_files": true, "excludes_ollama_storage_path": true,
                "machine_key_is_local_pseudonymous_identifier": true},
    "integrity": {"algorithm": "SHA-256", "canonicalization": "recursive-key-sort-json-v1",
                  "verification_semantics": "coherence_not_provenance", "identity_signature": false}
  })").value();
  seal_passport(p);
  return p;
}

inline Json rejected_receipt(int n) {
  Json r = parse_json(R"({
    "schema": "veltrano.local_action_receipt.v0", "contract_version": "2026-07-28-native-consent-v1",
    "action": "benchmark_model", "state": "rejected",
    "capability": {"issued": true, "consumed_at_ms": null, "secret_stored": false, "secret_exposed": false},
    "human_decision": {"status": "explicitly_rejected_in_native_ui"}, "execution": {"started": false},
    "privacy": {"raw_source_stored": false, "raw_prompt_stored": false, "raw_model_output_stored": false,
                "credentials_stored": false, "export_content_stored": false, "capability_secret_stored": false}
  })").value();
  // Only request_id and plan_sha256 depend on n, so receipts built with different numbers differ.
  // Every receipt shares the same session hash.
  r["request_id"] = "req-" + std::to_string(n);
  r["plan_sha256"] = sha256_hex("plan " + std::to_string(n));
  r["session_id_sha256"] = sha256_hex("session");
  // EXPECT_TRUE, not ASSERT, so a sealing failure marks the test as failed but the receipt is
  // still returned.
  EXPECT_TRUE(seal_integrity(r, false, "x").ok());
  return r;
}

inline Json ledger_with(size_t n) {
  // Each append consumes the ledger by move and hands back the new one. Receipts 1..n go in with
  // timestamps 1000 + i, so n = 3 gives req-1, req-2 and req-3 at 1000, 1001 and 1002.
  Json ledger = evidence_ledger::empty_ledger();
  for (size_t i = 0; i < n; ++i) {
    auto r = evidence_ledger::append_to_ledger(std::move(ledger), evidence_ledger::kLocalActionDecisionRecorded,
                                               rejected_receipt(static_cast<int>(i) + 1), 1000 + i);
    EXPECT_TRUE(r.ok()) << r.error();
    ledger = std::move(r->ledger);
  }
  return ledger;
}

// The RFC secret is used as the 32-byte seed. .value() requires from_seed to accept it.
inline SigningKey rfc_key() { return std::move(SigningKey::from_seed(unhex(kRfcSecret))).value(); }

// Keeps the permission bits plus the setuid, setgid and sticky bits (mask 07777). A path that
// cannot be stat'ed reads as mode 0, so a missing file never matches an expected mode.
inline unsigned mode_of(const fs::path& p) {
  struct stat sb;
  if (::stat(p.c_str(), &sb) != 0) return 0;
  return sb.st_mode & 07777;
}

// Re-seals a bundle after an edit, as a forger would (digest only; the
// signature stays the old one).
inline void reseal_bundle_digest(Json& b) {
  // Both integrity and signature are left out of the hash, so the new digest depends only on the
  // edited body.
  b["integrity"]["digest"] = canonical_sha256_without(b, {"integrity", "signature"});
}

}  // namespace torvane::proof_test
