/*
 * Grades a hardware scan's facts for local image generation. assess normalizes the OS name and GPU
 * vendor into fixed keys and derives three flags (no GPU, incomplete, CPU only). It then runs four
 * checks in a fixed order and, from those results, picks an overall status, headline, summary and
 * follow-up actions. installation_path chooses a documented route from the OS family and vendor.
 * to_json renders the assessment with constant limits and evidence flags, and
 * register_image_readiness_commands exposes it as a synchronous command.
 */
#include "image_readiness/image_readiness.hpp"

#include <initializer_list>

#include "lib/text.hpp"

namespace torvane {

namespace image_readiness {

namespace {

// This is a plain substring search and is case-sensitive, so callers pass normalized (lower-cased)
// text. An empty word list gives false.
bool contains_any(const std::string& text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (text.find(w) != std::string::npos) return true;
  return false;
}

// An absent value and an all-blank value both count as missing, so a driver version of "   " is
// treated as not reported.
bool blank(const std::optional<std::string>& text) { return !text || is_blank(*text); }

std::string docs_url(std::string_view path) { return std::string(kComfyuiDocsOrigin) + std::string(path); }

// Only exact OS/vendor pairs match; any other pair falls through to the review route. For example,
// "macos" with "nvidia", or any "unknown" key, gives "comfyui_manual_review".
ImageInstallationPath installation_path(const std::string& os, const std::string& vendor,
                                        const std::optional<std::string>& gpu_name) {
  auto path = [](const char* key, const char* label, const char* level, const char* detail, std::string_view page) {
    return ImageInstallationPath{key, label, level, detail, docs_url(page)};
  };
  if (os == "windows" && vendor == "nvidia")
    return path("comfyui_desktop_windows_nvidia", "ComfyUI Desktop Windows", "official_beta",
                "Parcours officiel le plus direct pour Windows avec GPU NVIDIA/CUDA.", "/installation/desktop/windows");
  if (os == "windows" && vendor == "amd")
    return path("comfyui_windows_amd_experimental", "ComfyUI manuel/portable AMD", "experimental_limited",
                "Sous Windows, le parcours AMD officiel reste expérimental et dépend de la génération exacte du GPU.",
                "/installation/comfyui_portable_windows");
  if (os == "windows" && vendor == "intel") {
    // The GPU name is trimmed and lower-cased before the substring search, so case and surrounding
    // blanks do not matter. The name is consulted only for this vendor on Windows.
    if (normalized(gpu_name).find("arc") != std::string::npos)
      return path("comfyui_manual_intel_xpu", "Installation manuelle Intel XPU", "hardware_dependent",
                  "Le parcours Intel Arc passe par PyTorch XPU et doit être validé sur le GPU exact.",
                  "/installation/manual_install");
    return path("comfyui_manual_intel_check", "Installation manuelle à vérifier", "hardware_dependent",
                "Le GPU Intel détecté n'est pas identifié comme Arc ; vérifiez l'accélération avant installation.",
                "/installation/manual_install");
  }
  if (os == "linux" && vendor == "nvidia")
    return path("comfyui_manual_linux_cuda", "Installation manuelle Linux CUDA", "official_manual",
                "Il n'existe pas encore de paquet Desktop Linux officiel ; utilisez le parcours manuel CUDA.",
                "/installation/desktop/linux");
  if (os == "linux" && vendor == "amd")
    return path("comfyui_manual_linux_rocm", "Installation manuelle Linux ROCm", "hardware_dependent",
                "Le parcours ROCm dépend du GPU AMD et de la pile Linux réellement disponibles.",
                "/installation/manual_install");
  if (os == "linux" && vendor == "intel")
    return path("comfyui_manual_linux_xpu", "Installation manuelle Linux XPU", "hardware_dependent",
                "Le parcours Intel utilise PyTorch XPU et doit être confirmé sur le matériel exact.",
                "/installation/manual_install");
  if (os == "macos" && vendor == "apple")
    return path("comfyui_manual_apple_silicon", "Installation manuelle Apple Silicon", "official_manual",
                "ComfyUI documente Apple Silicon ; Local Torvane n'est pas distribué pour macOS dans ce palier.",
                "/installation/manual_install");
  return path("comfyui_manual_review", "Parcours manuel à déterminer", "unknown",
              "Le scan ne permet pas de choisir honnêtement un backend ComfyUI.", "/installation/system_requirements");
}

// The order of tests matters. no_gpu wins over cpu_only, and both win over the vendor cases. The
// "intel" vendor is a warning on every OS, while "nvidia" is "ok" only on Windows or Linux.
ImageReadinessCheck gpu_check(bool no_gpu, bool cpu_only, const std::string& os, const std::string& vendor,
                              const std::string& display) {
  auto gpu = [](const char* status, std::string detail) { return check("gpu", "GPU", status, std::move(detail)); };
  if (no_gpu) return gpu("unknown", "Le GPU n'est pas confirmé ; aucun backend ne peut être recommandé.");
  if (cpu_only) return gpu("bad", "Aucun accélérateur exploitable n'est confirmé ; le mode CPU serait très lent.");
  if (vendor == "intel") return gpu("warn", display + " : parcours XPU dépendant du GPU et du pilote exacts.");
  if (vendor == "nvidia" && (os == "windows" || os == "linux"))
    return gpu("ok", display + " : parcours CUDA reconnu pour ComfyUI.");
  if (vendor == "amd" && os == "windows")
    return gpu("warn", display +
                           " : support Windows AMD expérimental et limité au matériel officiellement pris en charge.");
  if (vendor == "amd" && os == "linux")
    return gpu("warn", display + " : parcours ROCm possible, compatibilité exacte à vérifier.");
  if (vendor == "apple" && os == "macos")
    return gpu("warn", display + " : parcours manuel hors distribution Local Torvane actuelle.");
  return gpu("unknown", display + " : backend ComfyUI non déterminé.");
}

// A reported VRAM size takes priority over unified memory. At 12 or more the check is "ok" with
// the wider text, 8 to 11 is "ok", 6 or 7 is "warn" and below 6 is "bad". For example, 8 gives
// "ok" with the second text, and 0 gives "bad".
ImageReadinessCheck memory_check(const ImageReadinessRequest& r) {
  if (r.vram_gb) {
    const std::string vram = std::to_string(*r.vram_gb);
    auto mem = [](const char* status, std::string detail) {
      return check("memory", "Mémoire graphique", status, std::move(detail));
    };
    if (*r.vram_gb >= 12)
      return mem("ok", vram + " Go de VRAM : bonne marge estimée pour commencer et élargir les workflows.");
    if (*r.vram_gb >= 8)
      return mem("ok", vram + " Go de VRAM : palier estimé cohérent pour des workflows courants, à mesurer.");
    if (*r.vram_gb >= 6) return mem("warn", vram + " Go de VRAM : réglages économes et choix du modèle nécessaires.");
    return mem("bad", vram + " Go de VRAM : génération GPU contrainte ; aucun workflow fluide n'est garanti.");
  }
  // Unified memory is always "warn", whatever its size; ram_gb only changes the text.
  if (r.unified_memory) {
    if (r.ram_gb)
      return check("memory", "Mémoire unifiée", "warn",
                   std::to_string(*r.ram_gb) +
                       " Go de mémoire unifiée détectés ; ce n'est pas une VRAM dédiée et le budget réel doit être "
                       "mesuré.");
    return check("memory", "Mémoire unifiée", "warn",
                 "Mémoire unifiée détectée, capacité non confirmée ; ce n'est pas une VRAM dédiée et le budget réel "
                 "doit être mesuré.");
  }
  // Both branches are "unknown"; a confidence value mentioning "lspci" or "no_memory" only selects
  // the more specific Linux message.
  if (contains_any(normalized(r.vram_confidence), {"lspci", "no_memory"}))
    return check("memory", "Mémoire graphique", "unknown",
                 "Le GPU Linux est détecté mais sa VRAM n'est pas mesurée par le scan.");
  return check("memory", "Mémoire graphique", "unknown",
               "La VRAM n'est pas confirmée ; impossible d'estimer honnêtement la marge.");
}

// At 30 GB or more the check is "ok", 15 to 29 is "warn" and below 15 is "bad". For example, 20
// gives "warn", and an absent value gives "unknown".
ImageReadinessCheck storage_check(const std::optional<uint32_t>& free_gb) {
  auto storage = [](const char* status, std::string detail) {
    return check("storage", "Stockage", status, std::move(detail));
  };
  if (!free_gb)
    return storage("unknown", "Espace libre non confirmé ; vérifiez au moins 15 Go, davantage pour les modèles.");
  const std::string free = std::to_string(*free_gb);
  if (*free_gb >= 30)
    return storage("ok", free + " Go libres : marge raisonnable pour l'application et un premier modèle.");
  if (*free_gb >= 15)
    return storage("warn", free + " Go libres : le socle peut tenir, mais les modèles rempliront vite le disque.");
  return storage("bad", free + " Go libres : sous le minimum prudent de 15 Go pour le socle Desktop.");
}

// For "nvidia", any one of the driver, kernel driver or CUDA fields being non-blank is enough for
// "ok". For "amd", "ok" needs Linux and a ROCm version. Every other known vendor gets "warn".
ImageReadinessCheck acceleration_check(const ImageReadinessRequest& r, const std::string& os,
                                       const std::string& vendor) {
  auto accel = [](const char* status, const char* detail) { return check("driver", "Accélération", status, detail); };
  if (vendor == "nvidia") {
    if (!blank(r.driver_version) || !blank(r.kernel_driver) || !blank(r.cuda_version))
      return accel("ok", "Pilote NVIDIA/CUDA signalé ; le premier rendu doit encore confirmer l'exécution.");
    return accel("warn", "Pilote NVIDIA/CUDA non confirmé ; vérifiez le pilote avant l'installation.");
  }
  if (vendor == "amd") {
    if (os == "linux" && !blank(r.rocm_version))
      return accel("ok", "ROCm est signalé ; la prise en charge du GPU exact doit encore être validée.");
    if (os == "windows") return accel("warn", "Le pilote peut être présent, mais le backend AMD Windows reste expérimental.");
    return accel("warn", "ROCm n'est pas confirmé ; validez la pile du GPU exact.");
  }
  if (vendor == "intel") return accel("warn", "Le parcours PyTorch XPU doit être validé avec le pilote et le GPU exacts.");
  if (vendor == "apple") return accel("warn", "Le parcours Metal est manuel et hors distribution Local Torvane actuelle.");
  return accel("unknown", "Aucun backend d'accélération n'est confirmé.");
}

}  // namespace

// Trims first, then lower-cases. An absent value gives the empty string, which matches none of the
// keywords used here.
std::string normalized(const std::optional<std::string>& text) {
  if (!text) return {};
  return unicode_lower(trim(*text));
}

ImageReadinessCheck check(std::string key, std::string label, std::string status, std::string detail) {
  return ImageReadinessCheck{std::move(key), std::move(label), std::move(status), std::move(detail)};
}

// Windows is tested first, so a name mentioning both "windows" and "linux" gives "windows". "mac"
// is tried last, so it cannot override the earlier matches.
std::string os_family(const std::optional<std::string>& os_name) {
  const std::string os = normalized(os_name);
  if (contains_any(os, {"windows"})) return "windows";
  if (contains_any(os, {"linux", "ubuntu", "debian", "fedora"})) return "linux";
  if (contains_any(os, {"mac", "darwin"})) return "macos";
  return "unknown";
}

// Vendors are tried in the order nvidia, amd, intel, apple, each checking the vendor field and
// then the name. So a vendor field "intel" with a name containing "geforce" gives "nvidia",
// because the name's nvidia test comes before the field's intel test.
std::string gpu_vendor(const std::optional<std::string>& vendor, const std::optional<std::string>& name) {
  const std::string v = normalized(vendor);
  const std::string n = normalized(name);
  if (contains_any(v, {"nvidia"})) return "nvidia";
  if (contains_any(n, {"nvidia", "geforce", "quadro"})) return "nvidia";
  if (contains_any(v, {"amd", "radeon"})) return "amd";
  if (contains_any(n, {"amd", "radeon"})) return "amd";
  if (contains_any(v, {"intel"})) return "intel";
  if (contains_any(n, {"intel"})) return "intel";
  if (contains_any(v, {"apple"})) return "apple";
  if (contains_any(n, {"apple"})) return "apple";
  return "unknown";
}

ImageReadinessAssessment assess(const ImageReadinessRequest& r) {
  const std::string os = os_family(r.os_name);
  const std::string vendor = gpu_vendor(r.gpu_vendor, r.gpu_name);

  // "No GPU" needs all three to be missing: a recognized vendor, a non-blank name and a VRAM size.
  const bool no_gpu = vendor == "unknown" && blank(r.gpu_name) && !r.vram_gb;
  const bool incomplete = vendor == "unknown" || os == "unknown";
  // The CPU-only category is ignored when unified memory is reported.
  const bool cpu_only = !r.unified_memory && contains_any(normalized(r.gpu_category), {"cpu-only", "cpu_only"});
  // The name is echoed as the scan gave it, surrounding blanks included.
  const std::string gpu_display = blank(r.gpu_name) ? "GPU détecté" : *r.gpu_name;
  const std::string gpu_label = blank(r.gpu_name) ? "GPU non confirmé" : *r.gpu_name;
  std::string memory_label;
  // A VRAM size wins over unified memory. Without unified memory and without VRAM, the label says
  // the VRAM is unknown even if ram_gb is set.
  if (r.vram_gb) memory_label = std::to_string(*r.vram_gb) + " Go de VRAM";
  else if (!r.unified_memory) memory_label = "VRAM inconnue";
  else if (r.ram_gb) memory_label = std::to_string(*r.ram_gb) + " Go de mémoire unifiée";
  else memory_label = "mémoire unifiée de capacité inconnue";

  ImageReadinessAssessment a;
  a.installation_path = installation_path(os, vendor, r.gpu_name);
  // The checks are always in the order gpu, memory, storage, driver, and the indexed references
  // below rely on that order.
  a.checks = {gpu_check(no_gpu, cpu_only, os, vendor, gpu_display), memory_check(r), storage_check(r.storage_free_gb),
              acceleration_check(r, os, vendor)};
  const ImageReadinessCheck& memory = a.checks[1];
  const ImageReadinessCheck& storage = a.checks[2];
  const ImageReadinessCheck& acceleration = a.checks[3];

  // Status precedence is cpu_only, then unknown, then constrained (any "bad" check), then ready,
  // then conditional. For example, nvidia on Linux with 8 GB VRAM, 40 GB free and a reported
  // driver is ready. With 20 GB free, storage is "warn" and the status is conditional. With 10 GB
  // free, storage is "bad" and the status is constrained.
  bool any_bad = false;
  for (const auto& c : a.checks) any_bad = any_bad || c.status == "bad";
  if (cpu_only) a.status = "cpu_only";
  else if (incomplete) a.status = "unknown";
  else if (any_bad) a.status = "constrained";
  else if (vendor == "nvidia" && (os == "windows" || os == "linux") && memory.status == "ok" &&
           storage.status == "ok" && acceleration.status == "ok")
    a.status = "ready";
  else a.status = "conditional";

  // The GPU and memory facts start the summary for ready, conditional and constrained only; the
  // cpu_only and unknown summaries omit them.
  const std::string facts = gpu_label + ", " + memory_label + ". ";
  if (a.status == "ready") {
    a.headline = "Prête pour commencer en IA Image";
    a.summary = facts + "Parcours conseillé : " + a.installation_path.label +
                ". La performance reste à mesurer sur un premier rendu.";
  } else if (a.status == "conditional") {
    a.headline = "Compatible sous conditions";
    a.summary = facts + a.installation_path.detail + " Aucun résultat d'image n'est encore mesuré.";
  } else if (a.status == "constrained") {
    a.headline = "Possible, mais la machine est contrainte";
    a.summary = facts + "Corrigez les alertes avant de compter sur un usage fluide.";
  } else if (a.status == "cpu_only") {
    a.headline = "Mode CPU seulement";
    a.summary =
        "Un test manuel reste possible, mais il serait lent et ne justifie pas encore une installation automatisée.";
  } else {
    a.headline = "Diagnostic IA Image incomplet";
    a.summary = "Le scan ne confirme pas assez de faits pour choisir un backend ou annoncer une compatibilité.";
  }

  // The route action is always first. Storage and acceleration actions reuse their check's detail
  // and are added only when that check is not "ok". The GPU and memory checks never add actions.
  a.next_actions.push_back({"review_installation_path", "Suivre le parcours " + a.installation_path.label,
                            "Lire le guide avant tout téléchargement ou changement du système."});
  if (storage.status != "ok") a.next_actions.push_back({"check_storage", "Vérifier l'espace disque", storage.detail});
  if (acceleration.status != "ok")
    a.next_actions.push_back({"check_acceleration", "Valider le pilote et l'accélération", acceleration.detail});
  return a;
}

}  // namespace image_readiness

// Apart from the assessment's own fields, the document is constant: the title, the four limits,
// the installation and benchmark flags set to false, and the evidence block.
Json to_json(const ImageReadinessAssessment& a) {
  Json j = Json::object();
  j["schema_version"] = "veltrano.image_readiness.v1";
  j["status"] = a.status;
  j["title"] = "IA Image";
  j["headline"] = a.headline;
  j["summary"] = a.summary;
  Json path = Json::object();
  path["key"] = a.installation_path.key;
  path["label"] = a.installation_path.label;
  path["support_level"] = a.installation_path.support_level;
  path["detail"] = a.installation_path.detail;
  path["documentation_url"] = a.installation_path.documentation_url;
  j["installation_path"] = std::move(path);
  Json checks = Json::array();
  for (const auto& c : a.checks) {
    Json cj = Json::object();
    cj["key"] = c.key;
    cj["label"] = c.label;
    cj["status"] = c.status;
    cj["detail"] = c.detail;
    checks.push_back(std::move(cj));
  }
  j["checks"] = std::move(checks);
  Json actions = Json::array();
  for (const auto& n : a.next_actions) {
    Json nj = Json::object();
    nj["key"] = n.key;
    nj["label"] = n.label;
    nj["detail"] = n.detail;
    actions.push_back(std::move(nj));
  }
  j["next_actions"] = std::move(actions);
  j["limits"] = Json::array({"Ce diagnostic n'installe ni ComfyUI, ni modèle, ni custom node.",
                             "Aucune vitesse de génération ni qualité d'image n'a été mesurée.",
                             "La mémoire nécessaire varie selon le modèle, la résolution, le batch et les optimisations.",
                             "La compatibilité exacte doit être confirmée par un premier rendu local."});
  j["installation_available"] = false;
  j["benchmark_available"] = false;
  Json evidence = Json::object();
  evidence["source"] = "local_hardware_scan";
  evidence["support_ruleset"] = "comfyui.official_docs.2026-08-08";
  evidence["support_checked_on"] = "2026-08-08";
  evidence["image_performance_measured"] = false;
  evidence["compatibility_is_estimate"] = true;
  evidence["raw_files_scanned"] = false;
  evidence["model_download_started"] = false;
  j["evidence"] = std::move(evidence);
  return j;
}

// The request is read through its JsonRecord before the handler runs. The handler itself always
// returns a value, because assess has no failure path.
void register_image_readiness_commands(Registry& r) {
  r.add(
      Mode::Sync, "assess_image_readiness", {},
      [](AppHandle&, ImageReadinessRequest request) -> Result<Json> {
        return to_json(image_readiness::assess(request));
      },
      Arg<ImageReadinessRequest>{"request"});
}

}  // namespace torvane
