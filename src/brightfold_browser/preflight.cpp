// The visible-browser preflight: bubblewrap present, a Chromium found at its
// known places or in the Playwright cache, started inside the sandbox with
// every namespace unshared, and its DOM dump of a fixed page holding the
// page's ready mark.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <vector>

#include "brightfold_browser/brightfold_browser.hpp"
#include "lib/files.hpp"
#include "lib/process.hpp"
#include "lib/text.hpp"

namespace torvane::brightfold_browser {

namespace fs = std::filesystem;

namespace {

// The fixed page is written into the run folder byte for byte. Its body attribute is the ready
// mark that the sandboxed browser's DOM dump has to carry.
constexpr std::string_view kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Brightfold browser preflight</title></head>"
    "<body data-brightfold-browser-preflight=\"ready\">Brightfold browser preflight</body></html>";


}  // namespace

// This returns the same bytes that preflight_visible_browser writes, so other code can compare
// against the exact page without copying the literal.
std::string_view preflight_page() { return kPage; }

// The message is chosen in order: a timeout wins first. Then two known stderr markers map to fixed
// install messages. Otherwise the stderr's first 24 whitespace-separated words are appended to the
// prefix.
std::string run_failure(std::string_view prefix, const std::string& stderr_bytes, bool timed_out) {
  if (timed_out) return std::string(prefix) + " interrompu par le timeout.";
  // Stderr that cannot be decoded becomes empty text. Empty text matches no marker and ends in the
  // generic refusal without detail.
  const std::string text = decode_command_stdout(stderr_bytes).value_or("");
  if (text.find("chromium_runtime_missing") != std::string::npos)
    return "Chromium headless manque dans Linux/WSL. Installe Chromium dans ce runtime avant d'executer le code "
           "Brightfold.";
  if (text.find("bubblewrap_missing") != std::string::npos)
    return "Bubblewrap manque dans Linux/WSL. Le code candidat ne sera pas execute sans isolation validee.";
  const std::vector<std::string> words = split_unicode_whitespace(text);
  std::string joined;
  // Only the first 24 words are kept, joined by single spaces, which also flattens newlines. For
  // example, stderr "bwrap:\n  No permissions" becomes "bwrap: No permissions".
  for (size_t i = 0; i < words.size() && i < 24; ++i) joined += (i ? " " : "") + words[i];
  if (joined.empty()) return std::string(prefix) + " a refuse le navigateur isole.";
  return std::string(prefix) + " a refuse le navigateur isole: " + joined;
}

// The page is written first, and the preflight script then runs under sh -lc with an 18 s limit.
// The run succeeds only on a clean exit with no timeout and with markers naming the expected
// browser, family and origin.
Result<Json> preflight_visible_browser(const fs::path& run_folder) {
  {
    // The evaluation subfolder must already exist. If it does not, the stream fails to open and
    // the error carries the errno text.
    const fs::path page = run_folder / "evaluation" / "browser-preflight.html";
    std::ofstream out(page, std::ios::binary | std::ios::trunc);
    if (!out) return err("Ecriture de la preuve navigateur impossible: " + os_error_text(errno));
    out.write(kPage.data(), static_cast<std::streamsize>(kPage.size()));
    out.close();
    // The close flushes the data. A failed flush can leave errno at 0, so EIO is used to keep the
    // message meaningful.
    if (!out) return err("Ecriture de la preuve navigateur impossible: " + os_error_text(errno ? errno : EIO));
  }
  // The duration covers the process start and the whole script, not the page write above.
  const auto start = std::chrono::steady_clock::now();
  Command command;
  command.program = "sh";
  command.args = {"-lc", std::string(preflight_script())};
  command.cwd = run_folder;
  command.stdin_mode = Command::Stdin::Null;
  // TRY returns early only on a runner error. A timeout comes back in run.timed_out and is judged
  // below.
  TRY(TimedCommandOutput run, command_output_with_timeout(std::move(command), std::chrono::seconds(18), kPreflightLabel));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const uint64_t duration_ms =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  const auto markers = marker_values(decode_command_stdout(run.stdout_bytes).value_or(""));
  // A key absent from the markers counts as a mismatch, never as a match.
  auto is = [&markers](const char* key, std::string_view want) {
    auto it = markers.find(key);
    return it != markers.end() && it->second == want;
  };
  const bool ok = !run.timed_out && run.status.success() && !markers.empty() &&
                  is("browser_marker", "brightfold-visible-browser-preflight-ok") && is("browser_family", "chromium") &&
                  (is("browser_origin", "system") || is("browser_origin", "playwright_cache"));
  if (!ok) return err(run_failure(kPreflightPrefix, run.stderr_bytes, run.timed_out));
  Json result = Json::object();  // keys in byte order
  result["browser_family"] = "chromium";
  // at() cannot throw here, because ok already required browser_origin to be "system" or
  // "playwright_cache".
  result["browser_origin"] = markers.at("browser_origin");
  result["duration_ms"] = duration_ms;
  result["network_namespace_enforced"] = true;
  return result;
}

}  // namespace torvane::brightfold_browser
