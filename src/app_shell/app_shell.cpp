#include "app_shell/app_shell.hpp"

#include <system_error>
#include <vector>

#include "build_config.hpp"
#include "lib/confirm.hpp"
#include "lib/files.hpp"
#include "lib/open_url.hpp"
#include "lib/registry.hpp"
#include "lib/runtime.hpp"
#include "lib/text.hpp"

namespace torvane {

// ---- build identity ----

AppBuildInfo get_app_build_info() {
  return AppBuildInfo{
      build::kAppVersion,
      build::kChannel,
      build::kBuildId,
      build::kSourceCommit,
#if defined(__linux__)
      "linux",
#else
#error "unsupported target operating system"
#endif
#if defined(__x86_64__)
      "x86_64",
#elif defined(__aarch64__)
      "aarch64",
#else
#error "unsupported target architecture"
#endif
  };
}

Json to_json(const AppBuildInfo& info) {
  Json j = Json::object();
  j["app_version"] = info.app_version;
  j["channel"] = info.channel;
  j["build_id"] = info.build_id;
  j["source_commit"] = info.source_commit;
  j["target_os"] = info.target_os;
  j["target_arch"] = info.target_arch;
  return j;
}

// ---- outside pages ----

namespace {

bool origin_then_slash(std::string_view url, std::string_view origin) {
  return url.size() > origin.size() && starts_with(url, origin) && url[origin.size()] == '/';
}

// C0 controls (NUL, tab, line breaks included), DEL and C1 controls: the
// opener would cut the address there, or the browser would drop or read them
// otherwise than the text checked here.
bool has_control_character(std::string_view url) {
  for (size_t i = 0; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < url.size()) {
      const auto next = static_cast<unsigned char>(url[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// "." or "..", each dot plain or percent-encoded ("%2e", "%2E").
bool is_dot_segment(std::string_view segment) {
  int dots = 0;
  size_t i = 0;
  while (i < segment.size()) {
    if (segment[i] == '.') {
      ++i;
    } else if (segment.size() - i >= 3 && segment[i] == '%' && segment[i + 1] == '2' &&
               (segment[i + 2] == 'e' || segment[i + 2] == 'E')) {
      i += 3;
    } else {
      return false;
    }
    if (++dots > 2) return false;
  }
  return dots > 0;
}

// A dot segment in the path (after the host, before any query or fragment)
// would lead the browser out of the allowed part of a site. Browsers read a
// backslash as a slash in web addresses, so both separate segments.
bool has_dot_segment(std::string_view url) {
  size_t host = url.find("://");
  host = host == std::string_view::npos ? 0 : host + 3;
  const size_t path = url.find_first_of("/\\", host);
  if (path == std::string_view::npos) return false;
  const size_t end = std::min(url.find_first_of("?#", path), url.size());
  size_t start = path + 1;
  while (start <= end) {
    size_t stop = url.find_first_of("/\\", start);
    if (stop == std::string_view::npos || stop > end) stop = end;
    if (is_dot_segment(url.substr(start, stop - start))) return true;
    start = stop + 1;
  }
  return false;
}

}  // namespace

bool external_url_allowed(std::string_view url) { return external_url_allowed(url, build::kWebsiteOrigin); }

bool external_url_allowed(std::string_view url, std::string_view maker) {
  if (has_control_character(url) || has_dot_segment(url)) return false;
  if (url == maker || origin_then_slash(url, maker)) return true;

  // The local runtime's download page, with or without a query.
  constexpr std::string_view runtime_download = "https://ollama.com/download";
  if (url == runtime_download) return true;
  if (starts_with(url, "https://ollama.com/download?")) return true;

  // The image runtime's installation guide and its sub-pages.
  if (starts_with(url, "https://docs.comfy.org/installation/")) return true;

  // GPU vendors' driver sites.
  for (std::string_view vendor : {"https://www.nvidia.com", "https://www.amd.com", "https://www.intel.com"}) {
    if (origin_then_slash(url, vendor)) return true;
  }
  return false;
}

Status open_external_url(std::string_view url) {
  std::string trimmed = trim(url);
  if (!external_url_allowed(trimmed)) return err("URL externe refusee.");
  return open_system_url(trimmed);
}

// ---- recipe result file ----

Result<std::string> write_windows_recipe_file(const std::string& content,
                                              const std::optional<std::filesystem::path>& executable) {
  if (is_blank(content)) return err("Recette vide.");
  {
    auto parsed = parse_json(content);
    if (!parsed.ok()) return err("Recette JSON invalide: " + parsed.error());
  }

  std::filesystem::path exe;
  if (executable) {
    exe = *executable;
  } else {
    std::error_code ec;
    exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return err("Impossible de localiser l'executable: " + os_error_text(ec.value()));
  }
  std::filesystem::path dir = exe.parent_path();
  if (dir.empty()) return err("Dossier executable introuvable.");

  std::filesystem::path file = dir / kRecipeFileName;
  // Written beside and renamed over, so a failed write never leaves a
  // truncated recipe in place of the previous one.
  auto written = atomic_write(file, content, FileAccess::Default);
  if (!written.ok()) return err(std::string("Impossible d'ecrire RECETTE-RESULTAT.json: ") + written.error());
  return utf8_lossy(file.string());
}

// ---- native confirmation ----

Result<bool> show_native_action_confirmation(AppHandle& app, std::string title, std::string message,
                                             std::string confirm_label, std::string cancel_label,
                                             std::string_view interrupted) {
  if (!app.has_main_window()) return err("Fenetre native Veltrano indisponible.");
  MessageDialog dialog{std::move(title), std::move(message), std::move(confirm_label), std::move(cancel_label)};
  auto answered = run_blocking<Result<bool>>([&app, dialog] { return app.run_message_dialog(dialog); });
  if (!answered.ok()) return err(std::string(interrupted) + answered.error());
  return std::move(answered).value();
}

// ---- commands ----

void register_app_shell_commands(Registry& r) {
  r.add(Mode::Sync, "get_app_build_info", {}, [](AppHandle&) -> Result<Json> { return to_json(get_app_build_info()); });

  r.add(
      Mode::Sync, "open_external_url", {},
      [](AppHandle&, std::string url) -> Result<Json> {
        TRY_VOID(open_external_url(url));
        return Json(nullptr);
      },
      Arg<std::string>{"url"});

  r.add(
      Mode::Sync, "write_windows_recipe_file", {},
      [](AppHandle&, std::string content) -> Result<Json> {
        TRY(auto path, write_windows_recipe_file(content));
        return Json(std::move(path));
      },
      Arg<std::string>{"content"});
}

}  // namespace torvane
