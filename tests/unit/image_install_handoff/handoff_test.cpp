// The installer hand-off: the plan as a table of scan facts, the mapping from
// a machine scan, the confirmation prompt, and the launch with an injected
// scan, scripted dialogs and a fake `xdg-open` first on PATH.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "hardware_scan/image_install_handoff_request.hpp"
#include "hardware_scan/machine_scan.hpp"
#include "image_install_handoff/image_install_handoff.hpp"
#include "kit/fake_app.hpp"
#include "kit/fake_path.hpp"

namespace torvane {
namespace {

using image_install_handoff::prepare;

// Expected user-facing texts, compared by exact string equality. The vectors below also fix their
// order: in every case here, warnings start with kBeta then kUnpinned, before any storage or VRAM
// warning.
constexpr const char* kBeta = "ComfyUI Desktop pour Windows est encore distribué comme version bêta.";
constexpr const char* kUnpinned =
    "Le lien officiel vise la dernière version disponible : Veltrano ne fige ni la version ni son SHA-256 dans ce "
    "palier.";
constexpr const char* kStorageWarning =
    "Moins de 30 Go sont libres : l'application peut tenir, mais les modèles demanderont davantage d'espace.";
constexpr const char* kVramUnconfirmed =
    "La VRAM dédiée n'est pas confirmée ; aucune fluidité de génération n'est promise.";
constexpr const char* kVramLow =
    "Moins de 6 Go de VRAM sont détectés : le parcours peut être très contraint selon le modèle et la résolution.";
constexpr const char* kWindowsOnly =
    "Le relais Desktop automatique est réservé à Windows ; utilisez le guide adapté à votre système.";
constexpr const char* kNvidiaOnly = "Le relais Desktop Windows n'est proposé qu'avec un GPU NVIDIA confirmé.";
constexpr const char* kStorageUnknown = "L'espace disque libre n'est pas confirmé ; le téléchargement reste bloqué.";
constexpr const char* kStorageLow = "Il faut au moins 15 Go libres pour préparer ComfyUI Desktop.";
constexpr const char* kDriver = "Le pilote NVIDIA/CUDA n'est pas confirmé par le scan courant.";
constexpr const char* kRefused = "Le préflight IA Image n'autorise pas le téléchargement officiel.";
// The launch tests compare only the start of a returned error, so this whole text must be the
// leading part of the cancellation error.
constexpr const char* kCancelled =
    "image_install_handoff_cancelled_by_user: téléchargement officiel annulé dans la boîte de dialogue système";

using Strings = std::vector<std::string>;

// Baseline request that passes every check. 8 GB of VRAM is above the 6 GB warning line, 40 GB
// free is above the 30 GB warning line, and a driver version confirms the driver. Each table case
// edits a fresh copy of it.
ImageInstallHandoffRequest windows_nvidia() {
  ImageInstallHandoffRequest r;
  r.os_name = "Microsoft Windows 11 Pro";
  r.gpu_vendor = "NVIDIA";
  r.gpu_name = "NVIDIA GeForce RTX 4070";
  r.vram_gb = 8;
  r.storage_free_gb = 40;
  r.driver_version = "560.94";
  return r;
}

// A default request has no facts, so the two route blockers and the two unknown-fact blockers all
// stack. Here guide_only wins over review_required. An unknown storage figure is a blocker, but an
// unknown VRAM figure is only a warning.
TEST(ImageInstallHandoffPlan, EmptyRequestIsGuideOnly) {
  const auto plan = prepare({});
  EXPECT_EQ(plan.status, "guide_only");
  EXPECT_EQ(plan.headline, "Guide adapté requis");
  EXPECT_EQ(plan.preflight.os_name, "Système non confirmé");
  EXPECT_EQ(plan.preflight.gpu_name, "GPU non confirmé");
  EXPECT_EQ(plan.preflight.gpu_vendor, "unknown");
  EXPECT_EQ(plan.blockers, (Strings{kWindowsOnly, kNvidiaOnly, kStorageUnknown, kDriver}));
  EXPECT_EQ(plan.warnings, (Strings{kBeta, kUnpinned, kVramUnconfirmed}));
  EXPECT_FALSE(plan.action_available);
  // The action label exists only in the JSON form, so it is checked through to_json.
  const Json doc = to_json(plan);
  EXPECT_EQ(doc["action_label"], "Téléchargement indisponible");
}

TEST(ImageInstallHandoffPlan, StatusesWarningsAndBlockers) {
  // Each case states the full expected status, warnings and blockers, so comparing whole vectors
  // also checks their order.
  struct Case {
    const char* label;
    std::function<void(ImageInstallHandoffRequest&)> edit;
    const char* status;
    Strings warnings;
    Strings blockers;
  };
  // The storage cases trace the two thresholds: 30 is eligible, 29 down to 15 warn, and 14 blocks.
  // A blocking figure replaces the storage warning rather than adding to it. For VRAM, 6 passes
  // and 4 warns.
  const std::vector<Case> cases = {
      {"every fact fine", [](auto&) {}, "eligible", {kBeta, kUnpinned}, {}},
      {"storage 30", [](auto& r) { r.storage_free_gb = 30; }, "eligible", {kBeta, kUnpinned}, {}},
      {"storage 29", [](auto& r) { r.storage_free_gb = 29; }, "eligible_with_warning",
       {kBeta, kUnpinned, kStorageWarning}, {}},
      {"storage 15", [](auto& r) { r.storage_free_gb = 15; }, "eligible_with_warning",
       {kBeta, kUnpinned, kStorageWarning}, {}},
      {"storage 14", [](auto& r) { r.storage_free_gb = 14; }, "blocked", {kBeta, kUnpinned}, {kStorageLow}},
      {"no storage figure", [](auto& r) { r.storage_free_gb.reset(); }, "review_required", {kBeta, kUnpinned},
       {kStorageUnknown}},
      {"vram 4", [](auto& r) { r.vram_gb = 4; }, "eligible_with_warning", {kBeta, kUnpinned, kVramLow}, {}},
      {"vram 6", [](auto& r) { r.vram_gb = 6; }, "eligible", {kBeta, kUnpinned}, {}},
      {"no vram figure", [](auto& r) { r.vram_gb.reset(); }, "eligible_with_warning",
       {kBeta, kUnpinned, kVramUnconfirmed}, {}},
      {"only a CUDA version",
       [](auto& r) {
         // A blank driver string counts as no driver. The CUDA version alone still confirms it, so
         // the status stays eligible.
         r.driver_version = " ";
         r.cuda_version = "12.6";
       },
       "eligible", {kBeta, kUnpinned}, {}},
      {"no driver fact", [](auto& r) { r.driver_version.reset(); }, "review_required", {kBeta, kUnpinned}, {kDriver}},
      {"blocked outranks review",
       [](auto& r) {
         // With both a low-storage blocker and an unconfirmed driver, blocked wins over
         // review_required, and the blockers keep storage before driver.
         r.storage_free_gb = 3;
         r.driver_version.reset();
       },
       "blocked", {kBeta, kUnpinned}, {kStorageLow, kDriver}},
      {"Linux with NVIDIA", [](auto& r) { r.os_name = "Ubuntu 24.04 LTS"; }, "guide_only", {kBeta, kUnpinned},
       {kWindowsOnly}},
      {"Windows with AMD",
       [](auto& r) {
         // An AMD vendor with an AMD GPU name gives guide_only. The next case shows that the GPU
         // name can still make the GPU supported despite the vendor field.
         r.gpu_vendor = "AMD";
         r.gpu_name = "Radeon RX 7800 XT";
       },
       "guide_only", {kBeta, kUnpinned}, {kNvidiaOnly}},
      {"AMD vendor, GeForce name", [](auto& r) { r.gpu_vendor = "AMD"; r.gpu_name = "GeForce RTX 3060"; },
       "eligible", {kBeta, kUnpinned}, {}},
  };
  // SCOPED_TRACE tags any failure with the case label, since all cases share one test.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ImageInstallHandoffRequest r = windows_nvidia();
    c.edit(r);
    const auto plan = prepare(r);
    EXPECT_EQ(plan.status, c.status);
    EXPECT_EQ(plan.warnings, c.warnings);
    EXPECT_EQ(plan.blockers, c.blockers);
    // Availability follows from the status alone: only eligible and eligible_with_warning offer
    // the action. The JSON label must switch with it.
    const bool available = plan.status == std::string("eligible") || plan.status == std::string("eligible_with_warning");
    EXPECT_EQ(plan.action_available, available);
    EXPECT_EQ(to_json(plan)["action_label"], available ? "Ouvrir le téléchargement officiel" : "Téléchargement indisponible");
  }
  // The headline and summary depend on the status; these two cover the eligible and guide_only
  // texts.
  EXPECT_EQ(prepare(windows_nvidia()).headline, "Téléchargement officiel disponible");
  EXPECT_EQ(prepare({}).summary, "Cette configuration ne correspond pas au parcours Desktop Windows NVIDIA borné.");
}

TEST(ImageInstallHandoffPlan, PreflightLabelsAndVendor) {
  ImageInstallHandoffRequest r = windows_nvidia();
  // Names are trimmed of surrounding white space, including tabs, before they become labels.
  r.os_name = "  Windows 11  ";
  r.gpu_name = "\tRTX 4070 ";
  r.gpu_vendor = "Intel";
  auto p = prepare(r).preflight;
  EXPECT_EQ(p.os_name, "Windows 11");
  EXPECT_EQ(p.gpu_name, "RTX 4070");
  // The vendor is lower-cased. An Intel GPU keeps its vendor label but is not supported.
  EXPECT_EQ(p.gpu_vendor, "intel");
  EXPECT_FALSE(p.gpu_supported);
  // Blank names fall back to placeholder labels, and a vendor outside the recognised set becomes
  // unknown.
  r.os_name = " \n ";
  r.gpu_name = "  ";
  r.gpu_vendor = "Apple";
  p = prepare(r).preflight;
  EXPECT_EQ(p.os_name, "Système non confirmé");
  EXPECT_EQ(p.gpu_name, "GPU non confirmé");
  EXPECT_EQ(p.gpu_vendor, "unknown");  // no Apple route here
  // A blank OS name cannot confirm a supported system.
  EXPECT_FALSE(p.os_supported);
}

TEST(ImageInstallHandoffPlan, DocumentKeysSourceAndBoundaries) {
  const Json doc = to_json(prepare(windows_nvidia()));
  std::vector<std::string> keys;
  // Iterating the document yields keys in insertion order, so this checks the fixed key order of
  // the public document.
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (Strings{"schema_version", "status", "title", "headline", "summary", "action_available",
                           "action_label", "source", "preflight", "warnings", "blockers", "boundaries"}));
  EXPECT_EQ(doc["schema_version"], "veltrano.image_install_handoff.v1");
  EXPECT_EQ(doc["title"], "Installation guidée IA Image");
  // The download address is the fixed origin plus a fixed installer path; no part comes from the
  // request.
  EXPECT_EQ(doc["source"]["download_url"], std::string(kComfyuiDesktopDownloadOrigin) + "/windows/nsis/x64");
  EXPECT_EQ(doc["source"]["documentation_url"], "https://docs.comfy.org/installation/desktop/windows");
  // write_json output is compact with no spaces, so the preflight key order and number forms are
  // checked exactly.
  EXPECT_EQ(write_json(doc["preflight"]),
            R"({"os_name":"Microsoft Windows 11 Pro","os_supported":true,"gpu_name":"NVIDIA GeForce RTX 4070",)"
            R"("gpu_vendor":"nvidia","gpu_supported":true,"dedicated_vram_gb":8,"driver_confirmed":true,)"
            R"("storage_free_gb":40,"storage_minimum_gb":15,"storage_sufficient":true,"network_required":true})");
  // Every boundary flag is false except browser_handoff_only.
  EXPECT_EQ(write_json(doc["boundaries"]),
            R"({"browser_handoff_only":true,"user_supplied_url_allowed":false,"installer_executed_by_veltrano":false,)"
            R"("application_install_confirmed":false,"model_download_started":false,)"
            R"("custom_node_install_started":false,"driver_change_started":false,"personal_files_scanned":false})");
}

TEST(ImageInstallHandoffPrompt, NineLinesOrRefusal) {
  // A prompt is produced only for an eligible plan; otherwise the result holds an error.
  auto prompt = image_install_handoff::native_confirmation_prompt(prepare(windows_nvidia()));
  ASSERT_TRUE(prompt.ok()) << prompt.error();
  EXPECT_EQ(prompt->title, "Ouvrir le téléchargement officiel ComfyUI");
  EXPECT_EQ(prompt->confirm_label, "Ouvrir le téléchargement");
  EXPECT_EQ(prompt->cancel_label, "Annuler");
  // The message has nine lines: the question, a blank line, source, machine, storage and channel,
  // another blank line, then the two closing lines.
  EXPECT_EQ(prompt->message,
            "Continuer vers le téléchargement officiel de ComfyUI Desktop Windows ?\n"
            "\n"
            "Source : " + std::string(kComfyuiDesktopDownloadOrigin) + "\n"
            "Machine : NVIDIA GeForce RTX 4070 \xC2\xB7 8 Go de VRAM\n"
            "Stockage : 40 Go libres \xC2\xB7 minimum documenté 15 Go\n"
            "Canal : bêta \xC2\xB7 Internet requis pendant l'initialisation.\n"
            "\n"
            "Le navigateur va s'ouvrir et le téléchargement de l'installateur peut commencer.\n"
            "Veltrano n'exécutera pas l'installateur, n'installera aucun modèle, aucun custom node et ne modifiera "
            "aucun pilote.");
  ImageInstallHandoffRequest r = windows_nvidia();
  // Without a VRAM figure, the machine line shows a placeholder instead of a number.
  r.vram_gb.reset();
  prompt = image_install_handoff::native_confirmation_prompt(prepare(r));
  ASSERT_TRUE(prompt.ok());
  EXPECT_NE(prompt->message.find("Machine : NVIDIA GeForce RTX 4070 \xC2\xB7 VRAM non confirmée\n"), std::string::npos);

  // A blocked plan, a review_required plan and a guide_only plan are each refused with the same
  // error.
  for (auto edit : std::vector<std::function<void(ImageInstallHandoffRequest&)>>{
           [](auto& q) { q.storage_free_gb = 2; }, [](auto& q) { q.driver_version.reset(); },
           [](auto& q) { q.os_name = "Debian"; }}) {
    ImageInstallHandoffRequest q = windows_nvidia();
    edit(q);
    auto refused = image_install_handoff::native_confirmation_prompt(prepare(q));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), kRefused);
  }
}

// This scan differs from windows_nvidia (12 GB VRAM, 250 GB free), so later checks can tell
// scan-derived values from the request baseline.
MachineScan windows_nvidia_scan() {
  MachineScan s;
  s.name = "RTX / Ryzen";
  s.machine_key = "local-0123456789abcdef";
  s.source = kMachineScanSource;
  s.os_name = "Microsoft Windows 11 Pro";
  s.gpu_name = "NVIDIA GeForce RTX 4070";
  s.gpu_vendor = "NVIDIA";
  s.vram_gb = 12;
  s.storage_free_gb = 250;
  // Driver and CUDA versions are read from gpu_probe inside raw_scan, not from top-level scan
  // fields. The padded driver version checks trimming.
  s.raw_scan = Json::parse(R"({"gpu_probe":{"driver_version":" 560.94 ","cuda_version":"12.6"}})");
  return s;
}

TEST(ImageInstallHandoffScan, RequestFromScan) {
  MachineScan s = windows_nvidia_scan();
  // Top-level facts are copied across as they are, while the probe versions are trimmed.
  auto r = image_install_handoff_request_from_scan(s);
  EXPECT_EQ(r.os_name, s.os_name);
  EXPECT_EQ(r.gpu_name, s.gpu_name);
  EXPECT_EQ(r.gpu_vendor, s.gpu_vendor);
  EXPECT_EQ(r.vram_gb, 12u);
  EXPECT_EQ(r.storage_free_gb, 250u);
  EXPECT_EQ(r.driver_version, "560.94");
  EXPECT_EQ(r.cuda_version, "12.6");

  struct Case {
    const char* raw;
    std::optional<std::string> driver;
    std::optional<std::string> cuda;
  };
  // Malformed probes give absent versions instead of failing. A non-string CUDA value, a null
  // driver, a blank string and an array root all count as missing. A padded string is trimmed.
  const std::vector<Case> cases = {
      {R"({})", std::nullopt, std::nullopt},
      {R"({"gpu_probe":null})", std::nullopt, std::nullopt},
      {R"({"gpu_probe":{"driver_version":"  ","cuda_version":12.6}})", std::nullopt, std::nullopt},
      {R"({"gpu_probe":{"driver_version":null,"cuda_version":" 12.4\n"}})", std::nullopt, "12.4"},
      {R"([])", std::nullopt, std::nullopt},
  };
  // The same scan is reused with only raw_scan replaced, so only the probe fields vary.
  for (const auto& c : cases) {
    s.raw_scan = Json::parse(c.raw);
    r = image_install_handoff_request_from_scan(s);
    EXPECT_EQ(r.driver_version, c.driver) << c.raw;
    EXPECT_EQ(r.cuda_version, c.cuda) << c.raw;
  }
}

// ---- the launch ----

struct Launch : ::testing::Test {
  // FakePath puts the scratch opener first on PATH for the fixture's lifetime. FakeApp scripts
  // dialog answers and records the dialogs shown.
  testkit::FakePath path;
  testkit::FakeApp app;
  std::filesystem::path log;

  void SetUp() override {
    std::filesystem::create_directories(path.scratch());
    log = path.scratch() / "xdg-open.log";
    // The fake opener writes the argument count and then each argument on its own line to a .part
    // file, then renames it. The log therefore appears only once it is complete.
    path.add("xdg-open", "printf '%s\\n' \"$#\" \"$@\" > '" + log.string() + ".part' && mv '" + log.string() +
                             ".part' '" + log.string() + "'\n");
  }

  // The opener is not waited for: its log appears once it has run.
  std::optional<std::string> opener_argv() {
    // Polls for up to 2000 × 10 ms = 20 s, because launch does not wait for the opener. If the log
    // never appears, the result is nullopt.
    for (int i = 0; i < 2000 && !std::filesystem::exists(log); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(log);
    if (!in) return std::nullopt;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Captures a copy of the scan, so every call returns the same successful result.
  static image_install_handoff::ScanSource scan_of(MachineScan s) {
    return [s] { return Result<MachineScan>(s); };
  }
};

TEST_F(Launch, ConfirmedOpensOnlyTheFixedAddress) {
  // The single scripted answer confirms the dialog, which lets launch reach the opener.
  app.push_dialog_answer(true);
  auto receipt = image_install_handoff::launch(app, scan_of(windows_nvidia_scan()));
  ASSERT_TRUE(receipt.ok()) << receipt.error();
  EXPECT_EQ(write_json(*receipt),
            R"({"schema_version":"veltrano.image_install_handoff_receipt.v1",)"
            R"("status":"official_download_handoff_opened","source_origin":")" +
                std::string(kComfyuiDesktopDownloadOrigin) +
                R"(","confirmed_by_native_dialog":true,"browser_handoff_started":true,)"
                R"("installer_download_may_start":true,"installer_executed_by_veltrano":false,)"
                R"("application_install_confirmed":false,"model_download_started":false,)"
                R"("custom_node_install_started":false,"driver_change_started":false})");
  // Exactly one dialog is shown, and its message carries the scan's 12 GB rather than the
  // baseline's 8 GB.
  ASSERT_EQ(app.dialogs().size(), 1u);
  EXPECT_EQ(app.dialogs()[0].title, "Ouvrir le téléchargement officiel ComfyUI");
  EXPECT_NE(app.dialogs()[0].message.find("Machine : NVIDIA GeForce RTX 4070 \xC2\xB7 12 Go de VRAM"), std::string::npos);
  // The leading 1 shows the opener got exactly one argument: the fixed download address.
  EXPECT_EQ(opener_argv(), "1\n" + std::string(kComfyuiDesktopDownloadOrigin) + "/windows/nsis/x64\n");
}

TEST_F(Launch, RefusalsLeaveNothingOpened) {
  MachineScan linux_scan = windows_nvidia_scan();
  linux_scan.os_name = "Debian GNU/Linux 12 (bookworm)";
  MachineScan no_storage = windows_nvidia_scan();
  no_storage.storage_free_gb.reset();

  // dialog is set only where a dialog is expected; window defaults to a present main window.
  struct Case {
    const char* label;
    image_install_handoff::ScanSource scan;
    std::optional<Result<bool>> dialog;  // scripted answer, when a dialog is expected
    bool window = true;
    std::string error;
  };
  std::vector<Case> cases;
  // An ineligible or review_required scan is refused before any dialog, so no answer is scripted.
  cases.push_back({"fresh scan not eligible", scan_of(linux_scan), std::nullopt, true, kRefused});
  cases.push_back({"review required", scan_of(no_storage), std::nullopt, true, kRefused});
  cases.push_back({"the scan's own error", [] { return Result<MachineScan>(err("Scan materiel en panne.")); },
                   std::nullopt, true, "Scan materiel en panne."});
  // An exception thrown by the scan source becomes an error starting with this prefix, instead of
  // escaping launch.
  cases.push_back({"the scan task breaks",
                   []() -> Result<MachineScan> { throw std::runtime_error("probe crashed"); }, std::nullopt, true,
                   "Préflight IA Image interrompu : "});
  // The dialog is shown and answered no, which gives the cancellation error.
  cases.push_back({"person cancels", scan_of(windows_nvidia_scan()), Result<bool>(false), true, kCancelled});
  // Without a main window, launch fails before showing a dialog.
  cases.push_back({"no main window", scan_of(windows_nvidia_scan()), std::nullopt, false,
                   "Fenêtre native Veltrano indisponible."});
  // A failing dialog's own error is appended after the interruption prefix.
  cases.push_back({"dialog breaks", scan_of(windows_nvidia_scan()), Result<bool>(err("GTK parti")), true,
                   "Dialogue système Veltrano interrompu : GTK parti"});
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh FakeApp per case keeps scripted answers and recorded dialogs from carrying over
    // between cases.
    testkit::FakeApp fresh;
    fresh.set_main_window(c.window);
    if (c.dialog) fresh.push_dialog_answer(*c.dialog);
    auto r = image_install_handoff::launch(fresh, c.scan);
    ASSERT_FALSE(r.ok());
    // rfind(prefix, 0) == 0 checks that the error starts with the expected text.
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
    EXPECT_EQ(fresh.dialogs().size(), c.dialog ? 1u : 0u);
  }
  // The fixture's opener stays on PATH for all cases, so a missing log shows that no refused
  // launch ran it.
  EXPECT_FALSE(std::filesystem::exists(log));
}

TEST(ImageInstallHandoffLaunch, OpenerThatCannotStartIsTheCommandError) {
  testkit::FakePath only(true);  // PATH without any xdg-open
  testkit::FakeApp app;
  // The dialog is confirmed, so launch reaches the opener. Failing to start it surfaces as the
  // browser-open error.
  app.push_dialog_answer(true);
  auto r = image_install_handoff::launch(app, [] { return Result<MachineScan>(windows_nvidia_scan()); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Impossible d'ouvrir le navigateur: ", 0), 0u) << r.error();
}

TEST(ImageInstallHandoffCommands, PrepareThroughTheDispatcher) {
  testkit::FakeApp app;
  // The dispatcher ignores the unknown key and accepts a null vram_gb as an absent figure.
  auto plan = app.call("prepare_image_install_handoff",
                       Json::parse(R"({"request":{"os_name":"Windows 11","gpu_vendor":"NVIDIA","vram_gb":null,)"
                                   R"("storage_free_gb":64,"cuda_version":"12.6","unknown":true}})"));
  ASSERT_TRUE(plan.ok()) << plan.error();
  // No VRAM figure gives a warning, while the CUDA version alone confirms the driver, so the
  // status is eligible_with_warning.
  EXPECT_EQ((*plan)["status"], "eligible_with_warning");
  EXPECT_EQ((*plan)["preflight"]["dedicated_vram_gb"], nullptr);
  // A fractional VRAM, a non-string OS name, or a missing request are each rejected with the
  // argument-error prefix.
  for (const char* bad : {R"({"request":{"vram_gb":1.5}})", R"({"request":{"os_name":false}})", R"({})"}) {
    auto r = app.call("prepare_image_install_handoff", Json::parse(bad));
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().rfind("invalid args `request` for command `prepare_image_install_handoff`: ", 0), 0u)
        << r.error();
  }
}

}  // namespace
}  // namespace torvane
