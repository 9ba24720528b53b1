// The image readiness grading, as tables of scan facts and the verdicts,
// checks, routes and actions they must give; and the command's argument
// reader.
#include <gtest/gtest.h>

#include "app_shell/app_shell.hpp"
#include "image_readiness/image_readiness.hpp"
#include "kit/fake_app.hpp"

namespace torvane {
namespace {

using image_readiness::assess;

ImageReadinessRequest windows_rtx(uint32_t vram = 12) {
  ImageReadinessRequest r;
  r.os_name = "Microsoft Windows 11 Pro";
  r.gpu_vendor = "NVIDIA";
  r.gpu_name = "NVIDIA GeForce RTX 4070";
  r.vram_gb = vram;
  r.storage_free_gb = 200;
  r.driver_version = "560.94";
  return r;
}

std::vector<std::string> statuses(const ImageReadinessAssessment& a) {
  std::vector<std::string> out;
  for (const auto& c : a.checks) out.push_back(c.status);
  return out;
}

std::vector<std::string> action_keys(const ImageReadinessAssessment& a) {
  std::vector<std::string> out;
  for (const auto& n : a.next_actions) out.push_back(n.key);
  return out;
}

TEST(ImageReadiness, EmptyRequestIsUnknownWithThreeActions) {
  const auto a = assess({});
  EXPECT_EQ(a.status, "unknown");
  EXPECT_EQ(a.headline, "Diagnostic IA Image incomplet");
  EXPECT_EQ(a.summary, "Le scan ne confirme pas assez de faits pour choisir un backend ou annoncer une compatibilité.");
  EXPECT_EQ(a.installation_path.key, "comfyui_manual_review");
  EXPECT_EQ(a.installation_path.documentation_url, "https://docs.comfy.org/installation/system_requirements");
  ASSERT_EQ(a.checks.size(), 4u);
  EXPECT_EQ(a.checks[0].detail, "Le GPU n'est pas confirmé ; aucun backend ne peut être recommandé.");
  EXPECT_EQ(a.checks[1].detail, "La VRAM n'est pas confirmée ; impossible d'estimer honnêtement la marge.");
  EXPECT_EQ(statuses(a), (std::vector<std::string>{"unknown", "unknown", "unknown", "unknown"}));
  EXPECT_EQ(action_keys(a), (std::vector<std::string>{"review_installation_path", "check_storage", "check_acceleration"}));
  EXPECT_EQ(a.next_actions[0].label, "Suivre le parcours Parcours manuel à déterminer");
  EXPECT_EQ(a.next_actions[1].detail, a.checks[2].detail);
  EXPECT_EQ(a.next_actions[2].detail, "Aucun backend d'accélération n'est confirmé.");
}

TEST(ImageReadiness, ReadyWindowsNvidiaMachine) {
  const auto a = assess(windows_rtx());
  EXPECT_EQ(a.status, "ready");
  EXPECT_EQ(a.headline, "Prête pour commencer en IA Image");
  EXPECT_EQ(a.summary,
            "NVIDIA GeForce RTX 4070, 12 Go de VRAM. Parcours conseillé : ComfyUI Desktop Windows. La performance "
            "reste à mesurer sur un premier rendu.");
  EXPECT_EQ(a.installation_path.key, "comfyui_desktop_windows_nvidia");
  EXPECT_EQ(a.installation_path.support_level, "official_beta");
  EXPECT_EQ(a.installation_path.documentation_url, "https://docs.comfy.org/installation/desktop/windows");
  EXPECT_EQ(a.checks[0].detail, "NVIDIA GeForce RTX 4070 : parcours CUDA reconnu pour ComfyUI.");
  EXPECT_EQ(a.checks[1].detail, "12 Go de VRAM : bonne marge estimée pour commencer et élargir les workflows.");
  EXPECT_EQ(a.checks[2].detail, "200 Go libres : marge raisonnable pour l'application et un premier modèle.");
  EXPECT_EQ(a.checks[3].detail, "Pilote NVIDIA/CUDA signalé ; le premier rendu doit encore confirmer l'exécution.");
  EXPECT_EQ(action_keys(a), (std::vector<std::string>{"review_installation_path"}));
  EXPECT_EQ(a.next_actions[0].label, "Suivre le parcours ComfyUI Desktop Windows");
  EXPECT_EQ(a.next_actions[0].detail, "Lire le guide avant tout téléchargement ou changement du système.");
}

TEST(ImageReadiness, VramStorageAndDriverThresholds) {
  struct Case {
    const char* label;
    std::function<void(ImageReadinessRequest&)> edit;
    const char* status;
    std::vector<std::string> checks;  // gpu, memory, storage, driver
    std::vector<std::string> actions;
  };
  const std::vector<std::string> review = {"review_installation_path"};
  const std::vector<Case> cases = {
      {"vram 11", [](auto& r) { r.vram_gb = 11; }, "ready", {"ok", "ok", "ok", "ok"}, review},
      {"vram 8", [](auto& r) { r.vram_gb = 8; }, "ready", {"ok", "ok", "ok", "ok"}, review},
      {"vram 7", [](auto& r) { r.vram_gb = 7; }, "conditional", {"ok", "warn", "ok", "ok"}, review},
      {"vram 6", [](auto& r) { r.vram_gb = 6; }, "conditional", {"ok", "warn", "ok", "ok"}, review},
      {"vram 5", [](auto& r) { r.vram_gb = 5; }, "constrained", {"ok", "bad", "ok", "ok"}, review},
      {"vram 0", [](auto& r) { r.vram_gb = 0; }, "constrained", {"ok", "bad", "ok", "ok"}, review},
      {"storage 30", [](auto& r) { r.storage_free_gb = 30; }, "ready", {"ok", "ok", "ok", "ok"}, review},
      {"storage 29", [](auto& r) { r.storage_free_gb = 29; }, "conditional", {"ok", "ok", "warn", "ok"},
       {"review_installation_path", "check_storage"}},
      {"storage 15", [](auto& r) { r.storage_free_gb = 15; }, "conditional", {"ok", "ok", "warn", "ok"},
       {"review_installation_path", "check_storage"}},
      {"storage 14", [](auto& r) { r.storage_free_gb = 14; }, "constrained", {"ok", "ok", "bad", "ok"},
       {"review_installation_path", "check_storage"}},
      {"only a CUDA version",
       [](auto& r) {
         r.driver_version.reset();
         r.cuda_version = "12.6";
       },
       "ready", {"ok", "ok", "ok", "ok"}, review},
      {"only a kernel driver",
       [](auto& r) {
         r.driver_version.reset();
         r.kernel_driver = "nvidia";
       },
       "ready", {"ok", "ok", "ok", "ok"}, review},
      {"blank driver facts",
       [](auto& r) {
         r.driver_version = "  ";
         r.cuda_version = "";
       },
       "conditional", {"ok", "ok", "ok", "warn"}, {"review_installation_path", "check_acceleration"}},
      {"no vram figure", [](auto& r) { r.vram_gb.reset(); }, "conditional", {"ok", "unknown", "ok", "ok"}, review},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ImageReadinessRequest r = windows_rtx();
    c.edit(r);
    const auto a = assess(r);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(statuses(a), c.checks);
    EXPECT_EQ(action_keys(a), c.actions);
  }
  EXPECT_EQ(assess(windows_rtx(11)).checks[1].detail,
            "11 Go de VRAM : palier estimé cohérent pour des workflows courants, à mesurer.");
  ImageReadinessRequest middling = windows_rtx();
  middling.storage_free_gb = 20;
  EXPECT_EQ(assess(middling).checks[2].detail,
            "20 Go libres : le socle peut tenir, mais les modèles rempliront vite le disque.");
  middling.driver_version.reset();
  EXPECT_EQ(assess(middling).checks[3].detail,
            "Pilote NVIDIA/CUDA non confirmé ; vérifiez le pilote avant l'installation.");
  EXPECT_EQ(assess(windows_rtx(6)).checks[1].detail, "6 Go de VRAM : réglages économes et choix du modèle nécessaires.");
  EXPECT_EQ(assess(windows_rtx(5)).checks[1].detail,
            "5 Go de VRAM : génération GPU contrainte ; aucun workflow fluide n'est garanti.");
  ImageReadinessRequest low = windows_rtx();
  low.storage_free_gb = 14;
  const auto constrained = assess(low);
  EXPECT_EQ(constrained.headline, "Possible, mais la machine est contrainte");
  EXPECT_EQ(constrained.next_actions[1].detail, "14 Go libres : sous le minimum prudent de 15 Go pour le socle Desktop.");
  EXPECT_EQ(constrained.summary,
            "NVIDIA GeForce RTX 4070, 12 Go de VRAM. Corrigez les alertes avant de compter sur un usage fluide.");
  const auto conditional = assess(windows_rtx(7));
  EXPECT_EQ(conditional.summary,
            "NVIDIA GeForce RTX 4070, 7 Go de VRAM. Parcours officiel le plus direct pour Windows avec GPU "
            "NVIDIA/CUDA. Aucun résultat d'image n'est encore mesuré.");
}

TEST(ImageReadiness, OperatingSystemAndVendorPrecedence) {
  struct Case {
    std::optional<std::string> os, vendor, name;
    const char* family;
    const char* detected_vendor;
  };
  const std::vector<Case> cases = {
      {"Darwin 23.1", "Apple", "Apple M3", "macos", "apple"},
      {"Fedora Linux 40", "NVIDIA", "", "linux", "nvidia"},
      {"Ubuntu 24.04", std::nullopt, "GeForce RTX 3060", "linux", "nvidia"},
      {"Windows Subsystem for Linux", "AMD", "Radeon", "windows", "amd"},
      {"  DEBIAN GNU/Linux 12 ", "Advanced Micro Devices", "x", "linux", "unknown"},
      {"macOS 14", "Intel", "Intel Iris", "macos", "intel"},
      {"FreeBSD", "nvidia", "", "unknown", "nvidia"},
      {std::nullopt, "AMD", "NVIDIA RTX A4000", "unknown", "nvidia"},  // the name's NVIDIA test first
      {std::nullopt, "Radeon Technologies", "Quadro P2000", "unknown", "nvidia"},
      {std::nullopt, "ATI", "AMD Radeon RX 7900", "unknown", "amd"},
      {std::nullopt, "Apple", "Intel UHD", "unknown", "intel"},
      {std::nullopt, std::nullopt, std::nullopt, "unknown", "unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(image_readiness::os_family(c.os), c.family) << c.os.value_or("(none)");
    EXPECT_EQ(image_readiness::gpu_vendor(c.vendor, c.name), c.detected_vendor)
        << c.vendor.value_or("(none)") << " / " << c.name.value_or("(none)");
  }
}

TEST(ImageReadiness, PathTable) {
  struct Case {
    const char* os;
    const char* vendor;
    const char* name;
    const char* key;
    const char* page;
  };
  const std::vector<Case> cases = {
      {"Windows 11", "NVIDIA", "RTX", "comfyui_desktop_windows_nvidia", "/installation/desktop/windows"},
      {"Windows 11", "AMD", "RX", "comfyui_windows_amd_experimental", "/installation/comfyui_portable_windows"},
      {"Windows 11", "Intel", "Intel Arc A770", "comfyui_manual_intel_xpu", "/installation/manual_install"},
      {"Windows 11", "Intel", "Intel UHD 770", "comfyui_manual_intel_check", "/installation/manual_install"},
      {"Debian", "NVIDIA", "RTX", "comfyui_manual_linux_cuda", "/installation/desktop/linux"},
      {"Debian", "AMD", "RX", "comfyui_manual_linux_rocm", "/installation/manual_install"},
      {"Debian", "Intel", "Arc", "comfyui_manual_linux_xpu", "/installation/manual_install"},
      {"Darwin", "Apple", "M2", "comfyui_manual_apple_silicon", "/installation/manual_install"},
      {"Darwin", "NVIDIA", "RTX", "comfyui_manual_review", "/installation/system_requirements"},
      {"Debian", "Apple", "M2", "comfyui_manual_review", "/installation/system_requirements"},
      {"Windows 11", "", "", "comfyui_manual_review", "/installation/system_requirements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.os) + " " + c.vendor + " " + c.name);
    ImageReadinessRequest r;
    r.os_name = c.os;
    r.gpu_vendor = c.vendor;
    r.gpu_name = c.name;
    const auto a = assess(r);
    EXPECT_EQ(a.installation_path.key, c.key);
    EXPECT_EQ(a.installation_path.documentation_url, std::string(kComfyuiDocsOrigin) + c.page);
    // The page may open every documentation link it is given.
    EXPECT_TRUE(external_url_allowed(a.installation_path.documentation_url));
  }
}

TEST(ImageReadiness, GpuAndAccelerationChecksByVendorAndSystem) {
  struct Case {
    const char* os;
    const char* vendor;
    std::optional<std::string> rocm;
    const char* gpu_status;
    const char* gpu_detail;
    const char* driver_status;
    const char* driver_detail;
  };
  const std::vector<Case> cases = {
      {"Windows", "AMD", "6.1", "warn",
       "RX 7800 : support Windows AMD expérimental et limité au matériel officiellement pris en charge.", "warn",
       "Le pilote peut être présent, mais le backend AMD Windows reste expérimental."},
      {"Linux", "AMD", "6.1", "warn", "RX 7800 : parcours ROCm possible, compatibilité exacte à vérifier.", "ok",
       "ROCm est signalé ; la prise en charge du GPU exact doit encore être validée."},
      {"Linux", "AMD", " ", "warn", "RX 7800 : parcours ROCm possible, compatibilité exacte à vérifier.", "warn",
       "ROCm n'est pas confirmé ; validez la pile du GPU exact."},
      {"Darwin", "AMD", "6.1", "unknown", "RX 7800 : backend ComfyUI non déterminé.", "warn",
       "ROCm n'est pas confirmé ; validez la pile du GPU exact."},
      {"Darwin", "Intel", std::nullopt, "warn", "RX 7800 : parcours XPU dépendant du GPU et du pilote exacts.", "warn",
       "Le parcours PyTorch XPU doit être validé avec le pilote et le GPU exacts."},
      {"Darwin", "Apple", std::nullopt, "warn", "RX 7800 : parcours manuel hors distribution Local Torvane actuelle.",
       "warn", "Le parcours Metal est manuel et hors distribution Local Torvane actuelle."},
      {"Darwin", "NVIDIA", std::nullopt, "unknown", "RX 7800 : backend ComfyUI non déterminé.", "warn",
       "Pilote NVIDIA/CUDA non confirmé ; vérifiez le pilote avant l'installation."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.os) + " " + c.vendor);
    ImageReadinessRequest r;
    r.os_name = c.os;
    r.gpu_vendor = c.vendor;
    r.gpu_name = "RX 7800";
    r.rocm_version = c.rocm;
    r.cuda_version = c.vendor == std::string("NVIDIA") ? std::nullopt : std::optional<std::string>("12.4");
    const auto a = assess(r);
    EXPECT_EQ(a.checks[0].status, c.gpu_status);
    EXPECT_EQ(a.checks[0].detail, c.gpu_detail);
    EXPECT_EQ(a.checks[3].status, c.driver_status);
    EXPECT_EQ(a.checks[3].detail, c.driver_detail);
  }
  // An NVIDIA GPU on macOS is never ready, even with every fact fine.
  ImageReadinessRequest mac = windows_rtx();
  mac.os_name = "macOS 14";
  EXPECT_EQ(assess(mac).status, "conditional");
}

TEST(ImageReadiness, CpuOnlyCategoryOutranksEverything) {
  ImageReadinessRequest r = windows_rtx();
  r.gpu_category = " CPU-Only ";
  auto a = assess(r);
  EXPECT_EQ(a.status, "cpu_only");
  EXPECT_EQ(a.headline, "Mode CPU seulement");
  EXPECT_EQ(a.checks[0].status, "bad");
  EXPECT_EQ(a.checks[0].detail, "Aucun accélérateur exploitable n'est confirmé ; le mode CPU serait très lent.");
  r.gpu_category = "cpu_only";
  r.os_name.reset();  // outranks "unknown" too
  EXPECT_EQ(assess(r).status, "cpu_only");
  r = windows_rtx();
  r.gpu_category = "CPU_ONLY";
  r.unified_memory = true;
  EXPECT_EQ(assess(r).status, "ready");
}

TEST(ImageReadiness, BlankAndUntrimmedGpuNames) {
  ImageReadinessRequest r = windows_rtx();
  r.gpu_name = "   ";
  auto a = assess(r);
  EXPECT_EQ(a.checks[0].detail, "GPU détecté : parcours CUDA reconnu pour ComfyUI.");
  EXPECT_EQ(a.summary.rfind("GPU non confirmé, 12 Go de VRAM. ", 0), 0u) << a.summary;
  r.gpu_name = "  RTX 4070 ";
  a = assess(r);
  EXPECT_EQ(a.checks[0].detail, "  RTX 4070  : parcours CUDA reconnu pour ComfyUI.");
  EXPECT_EQ(a.summary.rfind("  RTX 4070 , 12 Go de VRAM. ", 0), 0u) << a.summary;
}

TEST(ImageReadiness, UnifiedMemoryAndUnmeasuredVram) {
  ImageReadinessRequest r;
  r.os_name = "Ubuntu 24.04";
  r.gpu_vendor = "AMD";
  r.gpu_name = "Radeon 8060S";
  r.unified_memory = true;
  r.ram_gb = 32;
  auto a = assess(r);
  EXPECT_EQ(a.checks[1].label, "Mémoire unifiée");
  EXPECT_EQ(a.checks[1].status, "warn");
  EXPECT_EQ(a.checks[1].detail,
            "32 Go de mémoire unifiée détectés ; ce n'est pas une VRAM dédiée et le budget réel doit être mesuré.");
  EXPECT_EQ(a.summary.rfind("Radeon 8060S, 32 Go de mémoire unifiée. ", 0), 0u) << a.summary;
  r.ram_gb.reset();
  a = assess(r);
  EXPECT_EQ(a.checks[1].detail,
            "Mémoire unifiée détectée, capacité non confirmée ; ce n'est pas une VRAM dédiée et le budget réel doit "
            "être mesuré.");
  EXPECT_EQ(a.summary.rfind("Radeon 8060S, mémoire unifiée de capacité inconnue. ", 0), 0u) << a.summary;
  r.vram_gb = 4;  // a figure wins over unified memory
  EXPECT_EQ(assess(r).checks[1].label, "Mémoire graphique");
  EXPECT_EQ(assess(r).checks[1].status, "bad");

  ImageReadinessRequest lspci;
  lspci.os_name = "Windows 10";
  lspci.gpu_vendor = "NVIDIA";
  lspci.vram_confidence = "unknown_lspci_no_memory_size";
  a = assess(lspci);
  EXPECT_EQ(a.checks[1].detail, "Le GPU Linux est détecté mais sa VRAM n'est pas mesurée par le scan.");
  EXPECT_EQ(a.summary.rfind("GPU non confirmé, VRAM inconnue. ", 0), 0u) << a.summary;
}

TEST(ImageReadiness, DocumentShapeAndArgumentReader) {
  testkit::FakeApp app;
  auto doc = app.call("assess_image_readiness", Json::parse(R"({"request":{"os_name":null,"extra":[1]}})"));
  ASSERT_TRUE(doc.ok()) << doc.error();
  std::vector<std::string> keys;
  for (auto it = doc->begin(); it != doc->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "status", "title", "headline", "summary",
                                            "installation_path", "checks", "next_actions", "limits",
                                            "installation_available", "benchmark_available", "evidence"}));
  EXPECT_EQ((*doc)["schema_version"], "veltrano.image_readiness.v1");
  EXPECT_EQ((*doc)["limits"].size(), 4u);
  EXPECT_EQ(write_json((*doc)["evidence"]),
            R"({"source":"local_hardware_scan","support_ruleset":"comfyui.official_docs.2026-08-08",)"
            R"("support_checked_on":"2026-08-08","image_performance_measured":false,"compatibility_is_estimate":true,)"
            R"("raw_files_scanned":false,"model_download_started":false})");
  EXPECT_EQ(write_json((*doc)["checks"][2]),
            R"({"key":"storage","label":"Stockage","status":"unknown","detail":"Espace libre non confirmé ; )"
            R"(vérifiez au moins 15 Go, davantage pour les modèles."})");

  for (const char* bad : {R"({"request":{"unified_memory":null}})", R"({"request":{"vram_gb":-1}})",
                          R"({"request":{"ram_gb":2.5}})", R"({"request":{"gpu_name":3}})",
                          R"({"request":{"storage_free_gb":4294967296}})", R"({"request":[]})"}) {
    auto r = app.call("assess_image_readiness", Json::parse(bad));
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().rfind("invalid args `request` for command `assess_image_readiness`: ", 0), 0u) << r.error();
  }
}

}  // namespace
}  // namespace torvane
