// End to end: the evidence ledger and the signed proof folder in the real
// window, with the real dispatcher. The hardware tools are recorded fakes
// first on PATH; the passport generated in the web view and the ledger loaded
// at start-up make the export ready; the native confirmation is accepted and
// the folder picker pointed at a temporary folder; the written file, chosen
// back in the verify input, is declared intact by the native side. The Stack
// Arena's seal meets a dispatcher without its commands. Window snapshots are
// kept as test artefacts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e_test_support.hpp"
#include "fakes/scan/fake_tools.hpp"
#include "kit/fake_app.hpp"
#include "lib/json.hpp"

namespace fs = std::filesystem;
using torvane::Json;
using namespace torvane::e2e;

namespace {

class ProofE2E : public NvidiaDesktopTest {
 protected:
  void SetUp() override { fs::create_directories(exports_); }
  fs::path exports_ = home_.path() / "dossier de preuves";
};

TEST_F(ProofE2E, ASignedFolderExportedWithTheCurrentPassportVerifiesBack) {
  HostRun r = run("proof", {exports_.string()});
  ASSERT_TRUE(scenario_passed(r));
  const Json& x = r.result;

  EXPECT_EQ(x["passport"], Json::parse(R"(["Instantané IA généré · cohérence JSON vérifiée", "ok"])")) << x["passport"];
  EXPECT_EQ(x["ready"]["ledger"], "0 preuve · chaîne valide") << x["ready"].dump(2);
  EXPECT_EQ(x["ready"]["proof"], "prêt à exporter") << x["ready"].dump(2);
  EXPECT_EQ(x["ready"]["export_enabled"], true);

  EXPECT_EQ(x["confirmation"]["title"], "Exporter le dossier de preuve Veltrano") << x["confirmation"].dump(2);
  EXPECT_EQ(x["confirmation"]["parented_to_main"], true);
  EXPECT_EQ(x["picker"]["title"], "Choisir le dossier du dossier de preuve Veltrano");
  const Json& exported = x["exported"];
  EXPECT_EQ(exported["status"], Json::parse(R"(["Dossier de preuve signé, écrit et relu localement.", "ok"])")) << exported.dump(2);
  EXPECT_EQ(exported["proof"], "export relu et signé") << exported.dump(2);

  ASSERT_TRUE(x["bundle_name"].is_string()) << x.dump(2);
  const std::string name = x["bundle_name"];
  EXPECT_TRUE(fs::is_regular_file(exports_ / name)) << name;
  EXPECT_NE(exported["box"].get<std::string>().find(name), std::string::npos) << exported["box"];
  Json bundle = Json::parse(torvane::e2e::read_file(exports_ / name), nullptr, false);
  ASSERT_TRUE(bundle.is_object());
  EXPECT_EQ(bundle["schema"], "veltrano.proof_bundle.v1");

  const Json& verified = x["verified"];
  EXPECT_EQ(verified["status"], Json::parse(R"(["Dossier de preuve intact. Signature locale Ed25519 valide.", "ok"])")) << verified.dump(2);
  EXPECT_EQ(verified["proof"], "signature valide");
  EXPECT_NE(verified["box"].get<std::string>().find("clé reconnue sur cette installation"), std::string::npos) << verified["box"];
  EXPECT_EQ(verified["input_emptied"], true);

  // The seal through the same dispatcher: while the Stack Arena's commands
  // are absent it fails with the dispatcher's sentence; once present, the
  // plan is sealed.
  const Json& arena = x["arena"];
  if (arena["status"][0] == "Stack Arena : Command compile_brightfold_stack_plan not found") {
    EXPECT_EQ(arena["status"][1], "error");
    EXPECT_EQ(arena["badge"], "action refusée");
    EXPECT_NE(arena["plan"].get<std::string>().find("Opération non validée"), std::string::npos) << arena.dump(2);
  } else {
    EXPECT_EQ(arena["status"], Json::parse(R"(["Arrangement Brightfold scellé sans lancer les IA", "ok"])")) << arena.dump(2);
    EXPECT_EQ(arena["badge"], "arrangement scellé");
  }

  for (const char* shot : {"proof-export-ready.png", "proof-export-written.png", "proof-export-verified.png", "stack-arena-seal.png"}) {
    EXPECT_TRUE(png_written(shots_ / shot)) << shot;
  }
}

}  // namespace
