/*
 * Decides from scan facts whether this machine may be handed to the official Windows desktop
 * installer, then performs that hand-off. prepare derives the preflight facts, accumulates
 * warnings and blockers, and picks one status; to_json renders the plan with its fixed source and
 * boundary flags. launch never trusts an earlier plan: it rescans on the blocking pool and
 * rebuilds the plan. It then refuses before any dialog when no action is available, asks for
 * native confirmation, and only then opens the fixed download address. The result is either the
 * fixed receipt or an error text.
 */
#include "image_install_handoff/image_install_handoff.hpp"

#include <initializer_list>

#include "hardware_scan/image_install_handoff_request.hpp"
#include "hardware_scan/machine_scan.hpp"
#include "image_readiness/image_readiness.hpp"
#include "lib/confirm.hpp"
#include "lib/open_url.hpp"
#include "lib/runtime.hpp"
#include "lib/text.hpp"

namespace torvane {

namespace {

// Free space below 15 GB blocks the download. From 15 up to, but not including, 30 GB it only adds
// a warning.
constexpr uint32_t kStorageMinimumGb = 15;
constexpr uint32_t kStorageComfortGb = 30;
// Dedicated VRAM below this value adds a warning; it never blocks.
constexpr uint32_t kVramWarningBelowGb = 6;

// These two standing texts open every plan's warnings. prepare's eligible case relies on that
// count of two.
constexpr const char* kStandingBeta = "ComfyUI Desktop pour Windows est encore distribué comme version bêta.";
constexpr const char* kStandingUnpinned =
    "Le lien officiel vise la dernière version disponible : Veltrano ne fige ni la version ni son SHA-256 dans ce "
    "palier.";
// Returned by native_confirmation_prompt, and so by launch, whenever the plan offers no action.
constexpr const char* kRefused = "Le préflight IA Image n'autorise pas le téléchargement officiel.";

using image_readiness::normalized;

// An absent text and a whitespace-only text are treated the same.
bool blank(const std::optional<std::string>& text) { return !text || is_blank(*text); }

// The normalized vendor and name are both searched, with vendor families tried in a fixed order.
// For example, an empty vendor with a name containing "geforce" yields "nvidia". Anything
// unmatched yields "unknown".
std::string vendor_of(const ImageInstallHandoffRequest& r) {
  const std::string v = normalized(r.gpu_vendor);
  const std::string n = normalized(r.gpu_name);
  if (contains_any(v, {"nvidia"}) || contains_any(n, {"nvidia", "geforce", "quadro"})) return "nvidia";
  if (contains_any(v, {"amd", "radeon"}) || contains_any(n, {"amd", "radeon"})) return "amd";
  if (contains_any(v, {"intel"}) || contains_any(n, {"intel"})) return "intel";
  return "unknown";
}

// "Moins de {} Go ..." with the number in the placeholder.
std::string fill(std::string_view text, uint32_t n) {
  // Only the first "{}" is replaced. For example, fill of the "Moins de {} Go" text with 30 gives
  // "Moins de 30 Go".
  std::string out(text);
  out.replace(out.find("{}"), 2, std::to_string(n));
  return out;
}

}  // namespace

namespace image_install_handoff {

std::string download_url() { return std::string(kComfyuiDesktopDownloadOrigin) + "/windows/nsis/x64"; }

// Runs in a fixed order: preflight facts, then warnings, then blockers, then the status. The
// status reads the warning count, so the warnings must be complete first.
ImageInstallHandoffPlan prepare(const ImageInstallHandoffRequest& r) {
  ImageInstallHandoffPlan plan;
  ImageInstallPreflight& p = plan.preflight;
  // An absent or blank OS or GPU text is replaced by a French placeholder; otherwise the text is
  // trimmed.
  p.os_name = blank(r.os_name) ? "Système non confirmé" : trim(*r.os_name);
  // Any OS text whose normalized form contains "windows" counts as supported.
  p.os_supported = normalized(r.os_name).find("windows") != std::string::npos;
  p.gpu_name = blank(r.gpu_name) ? "GPU non confirmé" : trim(*r.gpu_name);
  p.gpu_vendor = vendor_of(r);
  // Only the vendor class "nvidia" is supported; amd, intel and unknown all lead to guide_only.
  p.gpu_supported = p.gpu_vendor == "nvidia";
  p.dedicated_vram_gb = r.vram_gb;
  // Either a driver version or a CUDA version counts as confirmation.
  p.driver_confirmed = !blank(r.driver_version) || !blank(r.cuda_version);
  p.storage_free_gb = r.storage_free_gb;
  p.storage_minimum_gb = kStorageMinimumGb;
  // When free space is absent, it is reported as insufficient.
  p.storage_sufficient = r.storage_free_gb && *r.storage_free_gb >= kStorageMinimumGb;

  plan.warnings = {kStandingBeta, kStandingUnpinned};
  // The warning band is 15 ≤ free < 30. For example, 20 GB adds this warning, while 40 GB or 10 GB
  // do not.
  if (r.storage_free_gb && *r.storage_free_gb >= kStorageMinimumGb && *r.storage_free_gb < kStorageComfortGb)
    plan.warnings.push_back(fill(
        "Moins de {} Go sont libres : l'application peut tenir, mais les modèles demanderont davantage d'espace.",
        kStorageComfortGb));
  // Absent VRAM and low VRAM give different warnings. For example, 4 GB warns, while 6 GB or more
  // adds nothing.
  if (!r.vram_gb)
    plan.warnings.push_back("La VRAM dédiée n'est pas confirmée ; aucune fluidité de génération n'est promise.");
  else if (*r.vram_gb < kVramWarningBelowGb)
    plan.warnings.push_back(
        "Moins de 6 Go de VRAM sont détectés : le parcours peut être très contraint selon le modèle et la résolution.");

  // Blockers are collected independently, so one plan may list several.
  if (!p.os_supported)
    plan.blockers.push_back(
        "Le relais Desktop automatique est réservé à Windows ; utilisez le guide adapté à votre système.");
  if (!p.gpu_supported)
    plan.blockers.push_back("Le relais Desktop Windows n'est proposé qu'avec un GPU NVIDIA confirmé.");
  if (!r.storage_free_gb)
    plan.blockers.push_back("L'espace disque libre n'est pas confirmé ; le téléchargement reste bloqué.");
  else if (*r.storage_free_gb < kStorageMinimumGb)
    plan.blockers.push_back(fill("Il faut au moins {} Go libres pour préparer ComfyUI Desktop.", kStorageMinimumGb));
  if (!p.driver_confirmed) plan.blockers.push_back("Le pilote NVIDIA/CUDA n'est pas confirmé par le scan courant.");

  // The first matching case wins. For example, Windows, "nvidia", 10 GB and no driver gives
  // blocked, even though the driver blocker is also listed. The same machine with storage absent
  // gives review_required.
  if (!p.os_supported || !p.gpu_supported) {
    plan.status = "guide_only";
    plan.headline = "Guide adapté requis";
    plan.summary = "Cette configuration ne correspond pas au parcours Desktop Windows NVIDIA borné.";
  } else if (r.storage_free_gb && *r.storage_free_gb < kStorageMinimumGb) {
    plan.status = "blocked";
    plan.headline = "Téléchargement bloqué par le préflight";
    plan.summary = "Libérez de l'espace disque puis relancez le scan avant de continuer.";
  } else if (!p.driver_confirmed || !r.storage_free_gb) {
    plan.status = "review_required";
    plan.headline = "Vérification incomplète";
    plan.summary = "Le scan doit confirmer le stockage et le pilote avant d'ouvrir le téléchargement.";
  } else if (plan.warnings.size() == 2) {
    plan.status = "eligible";
    plan.headline = "Téléchargement officiel disponible";
    plan.summary = "Le préflight local autorise le relais vers ComfyUI Desktop Windows.";
  } else {
    plan.status = "eligible_with_warning";
    plan.headline = "Téléchargement possible avec réserve";
    plan.summary = "Le relais officiel est disponible, mais les avertissements doivent être lus avant de continuer.";
  }
  // Only the two eligible statuses make the download action available.
  plan.action_available = plan.status == "eligible" || plan.status == "eligible_with_warning";
  return plan;
}

// Refuses before building anything when the plan offers no action. Otherwise it fills the dialog's
// four texts from the preflight.
Result<MessageDialog> native_confirmation_prompt(const ImageInstallHandoffPlan& plan) {
  if (!plan.action_available) return err(kRefused);
  const ImageInstallPreflight& p = plan.preflight;
  // An absent VRAM or storage value is shown as unconfirmed instead of a number.
  const std::string vram =
      p.dedicated_vram_gb ? std::to_string(*p.dedicated_vram_gb) + " Go de VRAM" : "VRAM non confirmée";
  const std::string storage =
      p.storage_free_gb ? std::to_string(*p.storage_free_gb) + " Go libres" : "espace libre non confirmé";
  MessageDialog d;
  d.title = "Ouvrir le téléchargement officiel ComfyUI";
  d.confirm_label = "Ouvrir le téléchargement";
  d.cancel_label = "Annuler";
  d.message = "Continuer vers le téléchargement officiel de ComfyUI Desktop Windows ?\n"
              "\n"
              "Source : " + std::string(kComfyuiDesktopDownloadOrigin) + "\n" +
              "Machine : " + p.gpu_name + " \u00b7 " + vram + "\n" +
              "Stockage : " + storage + " \u00b7 minimum documenté " + std::to_string(p.storage_minimum_gb) + " Go\n" +
              "Canal : bêta \u00b7 Internet requis pendant l'initialisation.\n"
              "\n"
              "Le navigateur va s'ouvrir et le téléchargement de l'installateur peut commencer.\n"
              "Veltrano n'exécutera pas l'installateur, n'installera aucun modèle, aucun custom node et ne modifiera "
              "aucun pilote.";
  return d;
}

// Fixed content: it records the browser hand-off and keeps every install, model, custom-node and
// driver flag false.
Json opened_receipt() {
  Json j = Json::object();
  j["schema_version"] = "veltrano.image_install_handoff_receipt.v1";
  j["status"] = "official_download_handoff_opened";
  j["source_origin"] = std::string(kComfyuiDesktopDownloadOrigin);
  j["confirmed_by_native_dialog"] = true;
  j["browser_handoff_started"] = true;
  j["installer_download_may_start"] = true;
  j["installer_executed_by_veltrano"] = false;
  j["application_install_confirmed"] = false;
  j["model_download_started"] = false;
  j["custom_node_install_started"] = false;
  j["driver_change_started"] = false;
  return j;
}

// Each step can end the launch with an error before the next one runs. The address is opened only
// after the dialog returns true.
Result<Json> launch(AppHandle& app, const ScanSource& scan) {
  // Whatever the page showed, the decision is made again from a scan taken now.
  auto scanned = run_blocking<Result<MachineScan>>([&scan] { return scan(); });
  // The outer result is the blocking run itself, and its error is prefixed. The inner result is
  // the scan, whose error is returned unchanged.
  if (!scanned.ok()) return err("Préflight IA Image interrompu : " + scanned.error());
  if (!scanned.value().ok()) return std::move(scanned.value()).take_error();
  // The plan is rebuilt from this scan, so facts shown earlier by prepare_image_install_handoff
  // play no part.
  const ImageInstallHandoffPlan plan = prepare(image_install_handoff_request_from_scan(scanned.value().value()));
  TRY(const MessageDialog prompt, native_confirmation_prompt(plan));

  TRY(const bool confirmed, confirm_over_main_window(app, prompt));
  // The cancellation text begins with a fixed code before the colon, separating it from other
  // failures.
  if (!confirmed)
    return err(
        "image_install_handoff_cancelled_by_user: téléchargement officiel annulé dans la boîte de dialogue système");
  // If opening the address fails, that error is returned and no receipt is produced.
  TRY_VOID(open_system_url(download_url()));
  return opened_receipt();
}

}  // namespace image_install_handoff

// Copies the plan's own fields; source, the preflight's network_required and the boundary flags
// are fixed values on every call.
Json to_json(const ImageInstallHandoffPlan& plan) {
  Json j = Json::object();
  j["schema_version"] = "veltrano.image_install_handoff.v1";
  j["status"] = plan.status;
  j["title"] = "Installation guidée IA Image";
  j["headline"] = plan.headline;
  j["summary"] = plan.summary;
  j["action_available"] = plan.action_available;
  // The label follows action_available, so it agrees with the status chosen by prepare.
  j["action_label"] = plan.action_available ? "Ouvrir le téléchargement officiel" : "Téléchargement indisponible";

  Json source = Json::object();
  source["product"] = "ComfyUI Desktop Windows";
  source["publisher"] = "Comfy Org";
  source["origin"] = std::string(kComfyuiDesktopDownloadOrigin);
  source["download_url"] = image_install_handoff::download_url();
  // The documentation address is built from its own origin constant, separate from the download
  // origin.
  source["documentation_url"] = std::string(kComfyuiDocsOrigin) + "/installation/desktop/windows";
  source["release_channel"] = "beta";
  source["version_policy"] = "official_latest_unpinned";
  source["artifact_sha256_verified_by_veltrano"] = false;
  source["support_ruleset"] = "comfyui.desktop.windows.official.2026-08-08";
  source["support_checked_on"] = "2026-08-08";
  j["source"] = std::move(source);

  const ImageInstallPreflight& p = plan.preflight;
  Json pre = Json::object();
  pre["os_name"] = p.os_name;
  pre["os_supported"] = p.os_supported;
  pre["gpu_name"] = p.gpu_name;
  pre["gpu_vendor"] = p.gpu_vendor;
  pre["gpu_supported"] = p.gpu_supported;
  // An absent VRAM or storage value is written as JSON null, not as zero.
  pre["dedicated_vram_gb"] = json_or_null(p.dedicated_vram_gb);
  pre["driver_confirmed"] = p.driver_confirmed;
  pre["storage_free_gb"] = json_or_null(p.storage_free_gb);
  pre["storage_minimum_gb"] = p.storage_minimum_gb;
  pre["storage_sufficient"] = p.storage_sufficient;
  pre["network_required"] = true;
  j["preflight"] = std::move(pre);

  j["warnings"] = plan.warnings;
  j["blockers"] = plan.blockers;

  // browser_handoff_only is the only boundary set to true; the loop writes every other listed
  // boundary as false.
  Json b = Json::object();
  b["browser_handoff_only"] = true;
  for (const char* k : {"user_supplied_url_allowed", "installer_executed_by_veltrano", "application_install_confirmed",
                        "model_download_started", "custom_node_install_started", "driver_change_started",
                        "personal_files_scanned"})
    b[k] = false;
  j["boundaries"] = std::move(b);
  return j;
}

// The prepare command runs synchronously and only grades the facts passed in. The launch command
// is asynchronous and receives the application handle for the dialog.
void register_image_install_handoff_commands(Registry& r) {
  r.add(
      Mode::Sync, "prepare_image_install_handoff", {},
      [](AppHandle&, ImageInstallHandoffRequest request) -> Result<Json> {
        return to_json(image_install_handoff::prepare(request));
      },
      Arg<ImageInstallHandoffRequest>{"request"});

  r.add(Mode::Async, "launch_official_comfyui_handoff", {Injected::App}, [](AppHandle& app) -> Result<Json> {
    // The launch always scans through scan_machine_inner; no request facts from the page are used.
    return image_install_handoff::launch(app, [] { return Result<MachineScan>(scan_machine_inner()); });
  });
}

}  // namespace torvane
