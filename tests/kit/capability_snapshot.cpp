/*
 * Builds capability snapshot fixtures: a fixed snapshot parsed from an inline JSON literal and
 * sealed, a variant whose top-level benchmark_proofs list is grown to a requested byte size, and a
 * copy read from a vector file in the source tree. Sealing writes the passport's integrity digest
 * over the passport with its integrity member removed. Any change a test makes inside "passport"
 * therefore needs reseal_passport afterwards to keep the digest matching.
 */
#include "kit/capability_snapshot.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "kit/files.hpp"

namespace torvane::testkit {

// Hashes a copy with "integrity" erased, so the previous digest never feeds into the new one. Only
// "digest" is then assigned; the other integrity members stay as they were.
void reseal_passport(Json& snapshot) {
  Json& passport = snapshot["passport"];
  Json copy = passport;
  copy.erase("integrity");
  passport["integrity"]["digest"] = canonical_sha256(copy);
}

// The literal carries a digest placeholder. It is filled in by the reseal below, after the whole
// document is built.
Json valid_capability_snapshot() {
  Json snapshot = Json::parse(R"({
    "schema": "veltrano.local_capability_bridge.v1",
    "contract_version": "2026-07-27",
    "generated_at": "2026-07-27T10:00:00.000Z",
    "read_only": true,
    "permissions": {
      "read_capabilities": true, "install_models": false, "delete_models": false, "run_benchmark": false,
      "run_chat": false, "access_personal_files": false, "run_backtests": false, "execute_trades": false,
      "write_configuration": false
    },
    "privacy": {
      "local_only": true, "ephemeral": true, "raw_prompts_included": false,
      "raw_model_outputs_included": false, "account_tokens_included": false
    },
    "mcp": {
      "read_only": true, "actions_exposed": false, "transport": "streamable_http", "protocol_version": "2025-11-25",
      "tools": ["veltrano_get_torvane_status", "veltrano_get_machine_profile", "veltrano_get_hardware_doctor",
                "veltrano_list_installed_models", "veltrano_get_model_recommendation",
                "veltrano_get_benchmark_proofs", "veltrano_get_capability_passport",
                "veltrano_get_corvessa_desk_handoff"]
    },
    "passport": {
      "schema": "veltrano.ai_capability_passport.v1",
      "document_kind": "capability_snapshot",
      "passport_version": "1.6.0",
      "assurance": {
        "level": "self_consistency_only", "producer_layer": "desktop_webview",
        "digest_generated_by": "web_crypto_sha256", "native_rederived": false, "os_key_attested": false,
        "machine_identity_proven": false, "owner_identity_proven": false, "provenance_verified": false,
        "portable_unsigned_json": true
      },
      "integrity": {
        "algorithm": "SHA-256", "canonicalization": "recursive-key-sort-json-v1",
        "scope": "canonical_document_without_integrity", "digest": "",
        "verification_semantics": "coherence_not_provenance", "identity_signature": false
      },
      "machine": {"cpu_name": "AMD Ryzen 7 7800X3D", "ram_gb": 32, "gpu_name": "NVIDIA GeForce RTX 4070", "vram_gb": 12},
      "machine_provenance": {"source": "scan_machine", "captured_at_ms": 1785146400000},
      "binding": {"app_version": "0.1.2", "build_id": "20260913142000", "os": "linux", "extra": "ignored"},
      "hardware_doctor": {"verdict": "Prêt pour l'IA locale", "findings": ["GPU dédié détecté"]},
      "runtime_readiness": {"ollama": "ready"},
      "model_autopilot": {"model": "qwen3:8b", "reason": "tient en VRAM"}
    },
    "installed_models": [
      {"model_name": "qwen3", "model_tag": "8b", "size_gb": 5.2, "runtime": "ollama", "quantization": "Q4_K_M"}
    ],
    "recommendation": {"model": "qwen3:8b", "label": "Modèle recommandé", "score": 87},
    "benchmark_proofs": [{"model": "qwen3:8b", "tokens_per_second": 41.5, "prompt_sha256": "ab"}],
    "corvessa_desk": {"profile": "bounded", "max_context_tokens": 8192}
  })");
  reseal_passport(snapshot);
  return snapshot;
}

// Each loop pass adds one proof and counts its canonical size plus one, for the comma that
// separates array elements in compact form. The loop stops at the first total that reaches
// proof_bytes, so the list overshoots by less than one proof. With proof_bytes 0 the list is
// empty. benchmark_proofs sits outside "passport", so the sealed digest stays valid without
// resealing.
Json capability_snapshot_with_proofs(size_t proof_bytes) {
  Json s = valid_capability_snapshot();
  Json proofs = Json::array();
  for (size_t bytes = 0, i = 0; bytes < proof_bytes; ++i) {
    Json proof = Json::object({{"model", "qwen3:8b"},
                               {"run", i},
                               {"tokens_per_second", 40.5 + static_cast<double>(i % 7)},
                               {"note", "mesure locale é \"quotée\" numéro " + std::to_string(i)}});
    bytes += canonical_json(proof).size() + 1;
    proofs.push_back(std::move(proof));
  }
  s["benchmark_proofs"] = std::move(proofs);
  return s;
}

Json page_capability_snapshot() {
  auto parsed = parse_json(read_text(std::filesystem::path(TORVANE_SOURCE_DIR) / "tests/vectors/page-capability-bridge-snapshot.json"));
  // A read or parse failure is a non-fatal expectation, so the test goes on with an empty object
  // instead of aborting here.
  EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error());
  return parsed.ok() ? *parsed : Json::object();
}

}  // namespace torvane::testkit
