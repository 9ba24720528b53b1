// An export that fails by an exception while it holds the export lock leaves
// the lock poisoned: later exports refuse once the folder is chosen. (Its own
// binary, since the poisoned lock lasts as long as the process.)
#include <gtest/gtest.h>

#include "kit/fake_app.hpp"
#include "lib/json.hpp"
#include "sorvel_proof_export/sorvel_proof_export.hpp"

namespace torvane {
namespace {

using namespace sorvel_proof_export;

Json sealed_passport() {
  Json p = parse_json(R"({"schema":"veltrano.ai_capability_passport.v1","document_kind":"capability_snapshot",
    "passport_version":"1.6.0",
    "assurance":{"native_rederived":false,"os_key_attested":false,"machine_identity_proven":false,
                 "owner_identity_proven":false,"provenance_verified":false},
    "privacy":{"local_generation":true,"excludes_account_tokens":true,"excludes_prompt_and_model_outputs":true,
               "excludes_personal_files":true,"excludes_ollama_storage_path":true,
               "machine_key_is_local_pseudonymous_identifier":true},
    "integrity":{"algorithm":"SHA-256","canonicalization":"recursive-key-sort-json-v1",
                 "verification_semantics":"coherence_not_provenance","identity_signature":false}})").value();
  p["integrity"]["digest"] = canonical_sha256_without(p, {"integrity"});
  return p;
}

TEST(ExportLock, ARandomSourceThatThrowsUnderTheLockPoisonsIt) {
  testkit::FakeApp app;
  const auto folder = app.root() / "picked";
  std::filesystem::create_directories(folder);
  const Json payload = {{"request", {{"schema", "veltrano.proof_export_request.v1"}, {"passport", sealed_passport()}}}};

  set_random_source_for_test([](size_t) -> Result<std::string> { throw std::runtime_error("entropy source failure"); });
  app.push_dialog_answer(true);
  app.push_folder_pick(std::optional<std::filesystem::path>(folder));
  auto thrown = app.call("export_sorvel_proof_bundle", payload);
  set_random_source_for_test(nullptr);
  ASSERT_FALSE(thrown.ok());
  EXPECT_EQ(thrown.error(), "Erreur interne dans la commande export_sorvel_proof_bundle: entropy source failure");
  EXPECT_TRUE(export_lock().poisoned());

  app.push_dialog_answer(true);
  app.push_folder_pick(std::optional<std::filesystem::path>(folder));
  auto refused = app.call("export_sorvel_proof_bundle", payload);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Verrou d'export de preuve indisponible.");
  EXPECT_FALSE(std::filesystem::exists(app.app_data_dir() / kKeyFileName));
  EXPECT_TRUE(std::filesystem::is_empty(folder));

  // A refusal at the confirmation still answers its receipt: the lock comes later.
  app.push_dialog_answer(false);
  auto cancelled = app.call("export_sorvel_proof_bundle", payload);
  ASSERT_TRUE(cancelled.ok()) << cancelled.error();
  EXPECT_EQ((*cancelled)["status"], "cancelled");
}

}  // namespace
}  // namespace torvane
