// The visible evaluation: a fresh nonce, the prelude and the controller
// written beside the submission's copy, the game played on three viewports
// inside the sandbox, then the screenshots checked and the evidence built and
// validated. Of the DOM dumps only the pass mark is used.
#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <set>

#include "brightfold_browser/brightfold_browser.hpp"
#include "lib/file_tools.hpp"
#include "lib/files.hpp"
#include "lib/process.hpp"
#include "lib/util.hpp"

namespace torvane::brightfold_browser {

namespace fs = std::filesystem;

namespace {

// The bounds are in bytes, and 5242880 is 5 × 1024 × 1024. They apply both to the file on disk and
// to the stored evidence.
constexpr uint64_t kScreenshotMin = 128;
constexpr uint64_t kScreenshotMax = 5242880;

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again. For example, "a" becomes "aa" in "aa", which gives "aaaa" and stops.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// Loops on short reads and retries on EINTR, and any other error fails. The 16 bytes become 32
// lowercase hex characters, high nibble first: byte 0xA7 gives "a7".
Result<std::string> fresh_nonce() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err("Entropie du controleur navigateur indisponible: " + os_error_text(errno));
    }
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Checks both the open and the close, so a failed flush is reported. An errno of 0 becomes EIO so
// the message still names a cause.
Status write_gate_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return err("Ecriture de la preuve navigateur impossible: " + os_error_text(errno ? errno : EIO));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return err("Ecriture de la preuve navigateur impossible: " + os_error_text(errno ? errno : EIO));
  return {};
}

// These helpers index by member name. validate_visible_browser_evidence uses them only after
// exact_keys has fixed the member set.
bool is_bool(const Json& v, const char* key, bool want) { return v[key].is_boolean() && v[key].get<bool>() == want; }
bool is_string(const Json& v, const char* key, std::string_view want) {
  return v[key].is_string() && v[key].get_ref<const std::string&>() == want;
}
// A JSON non-negative integer (a number written with a fraction is not one).
bool is_count(const Json& v, uint64_t lo, uint64_t hi) {
  // 39 with lo = hi = 39 passes, while -1 and 39.0 fail. Signed values are accepted only when they
  // are non-negative.
  if (!v.is_number_integer()) return false;
  if (v.is_number_unsigned()) {
    const uint64_t n = v.get<uint64_t>();
    return n >= lo && n <= hi;
  }
  const int64_t n = v.get<int64_t>();
  return n >= 0 && static_cast<uint64_t>(n) >= lo && static_cast<uint64_t>(n) <= hi;
}
// Accepts either letter case.
bool is_hex64(const Json& v) {
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  if (s.size() != 64) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

// The contract is inserted after the nonce pass, so placeholder-like text inside the contract is
// never replaced by the nonce.
std::string build_controller(std::string_view nonce) {
  std::string text = replace_all(std::string(controller_template()), "__BRIGHTFOLD_NONCE__", nonce);
  return replace_all(std::move(text), "__BRIGHTFOLD_VISIBLE_CONTRACT__", visible_contract_text());
}

// Reuses the run kit's member-set check and supplies this module's two messages.
Status exact_keys(const Json& value, std::initializer_list<std::string_view> keys) {
  static constexpr brightfold_runner::KeyMessages kMessages{"Preuve navigateur absente.",
                                                            "Champs de preuve navigateur inattendus."};
  return brightfold_runner::exact_keys(value, keys, kMessages);
}

// The entry is checked twice. First lstat checks type and size, then a read that refuses links and
// non-regular files. A file swapped in between is still never followed or read past the limit, and
// the size is checked again on the bytes actually read.
Result<Json> screenshot_evidence(const fs::path& file, std::string_view label, unsigned width, unsigned height) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return err("Capture Brightfold absente: " + os_error_text(errno));
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) < kScreenshotMin ||
      static_cast<uint64_t>(st.st_size) > kScreenshotMax)
    return err("Capture Brightfold hors limites.");
  // The browser wrote it from inside the sandbox, next to the candidate's
  // page: the entry looked at above is read only as it was, never through a
  // link swapped in since, and never past the limit.
  BoundedRead read = read_bounded_no_follow(file, kScreenshotMax);
  switch (read.fault) {
    case BoundedReadFault::None:
      break;
    case BoundedReadFault::Link:
    case BoundedReadFault::NotRegular:
    case BoundedReadFault::TooLarge:
      return err("Capture Brightfold hors limites.");
    case BoundedReadFault::Missing:
    case BoundedReadFault::Failed:
      return err("Capture Brightfold illisible: " + read.cause());
  }
  const std::string bytes = std::move(read.bytes);
  if (bytes.size() < kScreenshotMin) return err("Capture Brightfold hors limites.");
  // The 8-byte signature is followed by IHDR, whose big-endian width and height sit at offsets 16
  // and 20. Reading both takes 24 bytes. For example, bytes 16..19 = 00 00 05 A0 give 1440.
  static constexpr unsigned char kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (bytes.size() < 24 || bytes.compare(0, 8, reinterpret_cast<const char*>(kSignature), 8) != 0)
    return err("Capture Brightfold non PNG.");
  auto be32 = [&bytes](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  if (be32(16) != width || be32(20) != height) return err("Dimensions de capture Brightfold incoherentes.");
  // Size and digest are taken from the bytes read above, not from a later re-read.
  Json record = Json::object();
  record["bytes"] = static_cast<uint64_t>(bytes.size());
  record["height"] = height;
  record["label"] = std::string(label);
  record["sha256"] = sha256_bytes(bytes);
  record["width"] = width;
  return record;
}

// Fixed expected values allow only the exact shape that evaluate_visible_browser builds. The
// member set is checked first, so later lookups always find their field.
Status validate_visible_browser_evidence(const Json& e, std::string_view expected_digest) {
  TRY_VOID(exact_keys(e, {"kind", "controller_kind", "browser_family", "browser_origin", "started", "succeeded",
                          "timed_out", "duration_ms", "independent_process", "workspace_read_only",
                          "execution_copy_ephemeral", "network_namespace_enforced", "hidden_suite_used",
                          "public_contract_only", "seeds_total", "viewports_total", "input_modes", "checks_total",
                          "checks_passed", "screenshots", "submission_digest"}));
  if (!e["input_modes"].is_array()) return err("Modes d'entree navigateur absents.");
  if (!e["screenshots"].is_array()) return err("Captures navigateur absentes.");
  const Error incoherent = err("Preuve navigateur Brightfold incoherente.");
  if (!is_string(e, "kind", "chromium_visible_gameplay_gate") ||
      !is_string(e, "controller_kind", "trusted_public_contract_controller_v1") ||
      !is_string(e, "browser_family", "chromium") ||
      !(is_string(e, "browser_origin", "system") || is_string(e, "browser_origin", "playwright_cache")))
    return incoherent;
  if (!is_bool(e, "started", true) || !is_bool(e, "succeeded", true) || !is_bool(e, "timed_out", false))
    return incoherent;
  if (!is_count(e["duration_ms"], 1, 60000)) return incoherent;
  if (!is_bool(e, "independent_process", true) || !is_bool(e, "workspace_read_only", true) ||
      !is_bool(e, "execution_copy_ephemeral", true) || !is_bool(e, "network_namespace_enforced", true) ||
      !is_bool(e, "hidden_suite_used", false) || !is_bool(e, "public_contract_only", true))
    return incoherent;
  if (!is_count(e["seeds_total"], 3, 3) || !is_count(e["viewports_total"], 3, 3)) return incoherent;
  if (e["input_modes"] != Json::array({"keyboard", "mouse", "touch"})) return incoherent;
  // 39 is 13 checks per viewport times 3 viewports, matching the checks_per_viewport marker, and
  // every check must pass.
  if (!is_count(e["checks_total"], 39, 39) || !is_count(e["checks_passed"], 39, 39)) return incoherent;
  if (!is_string(e, "submission_digest", expected_digest)) return incoherent;
  const Json& shots = e["screenshots"];
  if (shots.size() != 3) return incoherent;
  // Screenshots must follow kViewports order with exact dimensions. The hash is checked only for
  // its form here, not against any file.
  for (size_t i = 0; i < 3; ++i) {
    const Json& s = shots[i];
    TRY_VOID(exact_keys(s, {"label", "width", "height", "bytes", "sha256"}));
    const Viewport& vp = kViewports[i];
    if (!is_string(s, "label", vp.label) || !is_count(s["width"], vp.width, vp.width) ||
        !is_count(s["height"], vp.height, vp.height) || !is_count(s["bytes"], kScreenshotMin, kScreenshotMax) ||
        !is_hex64(s["sha256"]))
      return err("Capture navigateur Brightfold incoherente.");
  }
  return {};
}

// The steps are: write nonce, prelude and controller into evaluation/, run the script under a 55 s
// limit with null stdin, check markers and the workspace, record screenshots, and validate the
// built evidence with the same check used on stored evidence.
Result<Json> evaluate_visible_browser(const fs::path& run_folder, std::string_view expected_digest) {
  const fs::path evaluation = run_folder / "evaluation";
  TRY(const std::string nonce, fresh_nonce());
  const std::string controller = build_controller(nonce);
  TRY_VOID(write_gate_file(evaluation / "controller-nonce", nonce));
  TRY_VOID(write_gate_file(evaluation / "brightfold-prelude.js", prelude_text()));
  TRY_VOID(write_gate_file(evaluation / "brightfold-controller.js", controller));

  // steady_clock is used, so changes to the wall clock do not affect the duration, which includes
  // process startup.
  const auto start = std::chrono::steady_clock::now();
  Command command;
  command.program = "sh";
  command.args = {"-lc", std::string(evaluation_script())};
  command.cwd = run_folder;
  command.stdin_mode = Command::Stdin::Null;
  TRY(TimedCommandOutput run,
      command_output_with_timeout(std::move(command), std::chrono::seconds(55), kEvaluationLabel));
  const uint64_t duration_ms = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  // Stdout that cannot be decoded becomes empty. No markers then match, and the run fails as a
  // gate failure rather than a decoding error.
  const auto markers = marker_values(decode_command_stdout(run.stdout_bytes).value_or(""));
  auto is = [&markers](const char* key, std::string_view want) {
    auto it = markers.find(key);
    return it != markers.end() && it->second == want;
  };
  // Each marker must equal its text exactly: "13" matches, but "13 " does not. Any failure, a
  // timeout included, gives one run_failure sentence built from stderr.
  const bool passed = !run.timed_out && run.status.success() &&
                      is("browser_marker", "brightfold-visible-browser-evaluator-ok") &&
                      is("browser_family", "chromium") &&
                      (is("browser_origin", "system") || is("browser_origin", "playwright_cache")) &&
                      is("submission_digest", expected_digest) && is("viewports_total", "3") &&
                      is("seeds_total", "3") && is("input_modes_total", "3") && is("checks_per_viewport", "13") &&
                      is("screenshots_total", "3") && is("readonly_verified", "true");
  if (!passed) return err(run_failure(kEvaluationPrefix, run.stderr_bytes, run.timed_out));
  std::error_code ec;
  // A file of this name in the workspace fails the run even when every marker passed. An error
  // from exists counts as absent.
  if (fs::exists(run_folder / "workspace" / ".veltrano-browser-write-test", ec))
    return err(run_failure(kEvaluationPrefix, run.stderr_bytes, run.timed_out));

  Json screenshots = Json::array();
  for (const Viewport& vp : kViewports) {
    TRY(Json record, screenshot_evidence(evaluation / (std::string(vp.label) + ".png"), vp.label, vp.width, vp.height));
    screenshots.push_back(std::move(record));
  }
  Json evidence = Json::object();
  evidence["browser_family"] = "chromium";
  // at() cannot throw here, because the marker check above already found browser_origin with one
  // of two values.
  evidence["browser_origin"] = markers.at("browser_origin");
  evidence["checks_passed"] = 39;
  evidence["checks_total"] = 39;
  evidence["controller_kind"] = "trusted_public_contract_controller_v1";
  evidence["duration_ms"] = duration_ms;
  evidence["execution_copy_ephemeral"] = true;
  evidence["hidden_suite_used"] = false;
  evidence["independent_process"] = true;
  evidence["input_modes"] = Json::array({"keyboard", "mouse", "touch"});
  evidence["kind"] = "chromium_visible_gameplay_gate";
  evidence["network_namespace_enforced"] = true;
  evidence["public_contract_only"] = true;
  evidence["screenshots"] = std::move(screenshots);
  evidence["seeds_total"] = 3;
  evidence["started"] = true;
  evidence["submission_digest"] = std::string(expected_digest);
  evidence["succeeded"] = true;
  evidence["timed_out"] = false;
  evidence["viewports_total"] = 3;
  evidence["workspace_read_only"] = true;
  // Checks the freshly built record. duration_ms is measured rather than fixed, so a 0 ms duration
  // would fail here.
  TRY_VOID(validate_visible_browser_evidence(evidence, expected_digest));
  return evidence;
}

}  // namespace torvane::brightfold_browser
