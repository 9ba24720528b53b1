/*
 * Before an install, reports whether the runtime answers, whether the model is already present and
 * how much space is free where models are stored. Every outside look goes through PreflightProbes,
 * so ollama_install_preflight_with can run on stubs while system_preflight_probes connects the
 * real environment, working directory, mount table, volume query and runtime command.
 * preflight_ollama_install validates the reference, then runs the probing through run_blocking.
 * The store comes from OLLAMA_MODELS or HOME, and its free space from the deepest mount containing
 * it, with a root-volume fallback.
 */
#include "ollama_runtime/ollama_preflight.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "hardware_scan/machine_scan.hpp"
#include "ollama_runtime/ollama_models.hpp"
#include "lib/runtime.hpp"
#include "lib/text.hpp"
#include "lib/util.hpp"
#include "lib/volumes.hpp"

namespace torvane {

namespace {

const char* const kScopeCustom = "custom_model_store";
const char* const kScopeDefault = "default_model_store";
const char* const kSourceVolume = "native_model_store_volume";
const char* const kFallback = "system_volume_fallback";

// Only a leading slash makes a path absolute.
bool is_absolute(std::string_view p) { return !p.empty() && p.front() == '/'; }

// Path joining as the platform's path type does it: an absolute right side
// replaces the left one.
std::string join_path(std::string_view base, std::string_view rest) {
  // Example: ("/home/u", ".ollama") gives "/home/u/.ollama", ("/a", "/b") gives "/b", and an empty
  // base returns `rest` unchanged.
  if (is_absolute(rest) || base.empty()) return std::string(rest);
  std::string out(base);
  if (out.back() != '/') out.push_back('/');
  out.append(rest);
  return out;
}

std::optional<std::string> system_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> system_cwd() {
  // Starts at 4096 bytes and doubles on ERANGE; the last size tried is 2 MiB. Any other error
  // returns nothing. c_str() drops the unused trailing NULs.
  std::string buf(4096, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) return std::string(buf.c_str());
    if (errno != ERANGE || buf.size() > (1u << 20)) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

Json to_json(const InstallPreflightResult& r) {
  Json j = Json::object();
  j["schema"] = r.schema;
  j["model"] = r.model;
  j["runtime"] = r.runtime;
  j["runtime_ready"] = r.runtime_ready;
  j["model_already_installed"] = r.model_already_installed;
  j["storage_free_gb"] = json_or_null(r.storage_free_gb);
  j["storage_scope"] = r.storage_scope;
  j["storage_source"] = r.storage_source;
  j["storage_path_exposed"] = r.storage_path_exposed;
  j["checked_at_ms"] = r.checked_at_ms;
  return j;
}

PreflightProbes system_preflight_probes() {
  PreflightProbes p;
  p.run_ollama = [](const std::string& argument) { return run_ollama_command_for(kOllamaRuntimeLabel, argument); };
  p.env = system_env;
  p.current_dir = system_cwd;
  p.mountinfo = system_mountinfo;
  p.available_bytes = volume_available_bytes;
  p.root_free_gb = detect_storage_free_gb;
  return p;
}

double gib_one_decimal(uint64_t bytes) {
  const double gib = static_cast<double>(bytes) / 1073741824.0;
  // Rounded to one decimal: 1610612736 bytes give 1.5.
  return std::round(gib * 10.0) / 10.0;
}

StorageMeasure measure_model_store(const PreflightProbes& probes) {
  // Scope and source both read the fallback label. free_gb stays absent when the root probe gives
  // nothing.
  auto fallback = [&]() {
    StorageMeasure m;
    m.scope = kFallback;
    m.source = kFallback;
    if (auto gb = probes.root_free_gb()) m.free_gb = static_cast<double>(*gb);
    return m;
  };

  std::string store;
  std::string scope;
  auto custom = probes.env("OLLAMA_MODELS");
  // OLLAMA_MODELS counts only when it is valid UTF-8 and not blank. HOME needs only valid UTF-8,
  // so an empty HOME gives the relative ".ollama/models".
  if (custom && is_valid_utf8(*custom) && !is_blank(*custom)) {
    store = trim(*custom);
    scope = kScopeCustom;
  } else if (auto home = probes.env("HOME"); home && is_valid_utf8(*home)) {
    store = join_path(join_path(*home, ".ollama"), "models");
    scope = kScopeDefault;
  } else {
    return fallback();
  }
  // A relative store is resolved against the current directory; without one the fallback is used.
  if (!is_absolute(store)) {
    auto cwd = probes.current_dir();
    if (!cwd) return fallback();
    store = join_path(*cwd, store);
  }

  auto info = probes.mountinfo();
  if (!info) return fallback();
  std::vector<std::string> mounts = parse_mountinfo_mount_points(*info);
  // The deepest containing mount is measured; should it not answer (it would
  // then not count as a listed volume), the next deepest is tried.
  while (auto index = deepest_containing_mount(mounts, store)) {
    if (auto bytes = probes.available_bytes(mounts[*index])) {
      StorageMeasure m;
      m.free_gb = gib_one_decimal(*bytes);
      m.scope = scope;
      m.source = kSourceVolume;
      return m;
    }
    // Removing the silent mount lets the next search find the next deepest. The loop ends when no
    // mount contains the store.
    mounts.erase(mounts.begin() + static_cast<std::ptrdiff_t>(*index));
  }
  return fallback();
}

InstallPreflightResult ollama_install_preflight_with(const std::string& reference, const std::string& runtime,
                                                     const PreflightProbes& probes) {
  InstallPreflightResult r;
  r.model = reference;
  r.runtime = kOllamaRuntimeLabel;
  // When `list` answers, the runtime counts as ready and the first matching record sets the flag.
  // Otherwise `--version` alone decides readiness, and the model counts as not installed.
  if (auto list = probes.run_ollama("list")) {
    r.runtime_ready = true;
    for (const auto& m : parse_ollama_list_output(*list, kOllamaRuntimeLabel)) {
      if (installed_model_matches_ref(m, reference)) {
        r.model_already_installed = true;
        break;
      }
    }
  } else {
    r.runtime_ready = probes.run_ollama("--version").has_value();
    r.model_already_installed = false;
  }
  StorageMeasure storage = measure_model_store(probes);
  r.storage_free_gb = storage.free_gb;
  r.storage_scope = std::move(storage.scope);
  r.storage_source = std::move(storage.source);
  // Only free space, scope and source are reported, never the store path itself.
  r.storage_path_exposed = false;
  r.checked_at_ms = now_ms();
  return r;
}

InstallPreflightResult ollama_install_preflight_inner(const std::string& reference, const std::string& runtime) {
  return ollama_install_preflight_with(reference, runtime, system_preflight_probes());
}

Result<InstallPreflightResult> preflight_ollama_install(const InstallPreflightRequest& request) {
  // An invalid reference returns its validation error before any probe runs.
  TRY(const std::string reference, validate_ollama_model_ref(request.model));
  const std::string runtime = normalize_ollama_runtime(request.runtime);
  auto result = run_blocking<InstallPreflightResult>(
      [reference, runtime] { return ollama_install_preflight_inner(reference, runtime); });
  // A failure of the blocking run is returned under the preflight's own prefix.
  if (!result.ok()) return err("Préflight Ollama interrompu: " + result.error());
  return std::move(result).value();
}

}  // namespace torvane
