#pragma once
// The install safety preflight: does the runtime answer, is the model already
// installed, how much room is left on the volume of the model store. Reads
// only; the answer never holds a path or an environment value.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/json_records.hpp"
#include "lib/result.hpp"
#include "lib/volumes.hpp"

namespace torvane {

inline constexpr const char* kInstallPreflightSchema = "veltrano.install_safety_preflight.v1";

struct InstallPreflightRequest {
  std::string model;
  std::optional<std::string> runtime;
};
template <>
struct JsonRecord<InstallPreflightRequest> {
  static constexpr std::string_view what = "struct InstallPreflightRequest";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared};
  static constexpr std::array members = {
      jsonread::member<&InstallPreflightRequest::model>("model"),
      jsonread::member<&InstallPreflightRequest::runtime>("runtime").optional(),
  };
};

struct InstallPreflightResult {
  std::string schema = kInstallPreflightSchema;
  std::string model;
  std::string runtime;
  bool runtime_ready = false;
  bool model_already_installed = false;
  std::optional<double> storage_free_gb;
  std::string storage_scope;
  std::string storage_source;
  bool storage_path_exposed = false;
  uint64_t checked_at_ms = 0;
};
Json to_json(const InstallPreflightResult& r);  // ten keys, in order

// What the preflight reads of the machine, injectable for tests.
struct PreflightProbes {
  // `ollama <argument>`: trimmed standard output, or nothing.
  std::function<std::optional<std::string>(const std::string& argument)> run_ollama;
  // Raw value of an environment variable (bytes), or nothing when unset.
  std::function<std::optional<std::string>(const char* name)> env;
  // The current working directory, or nothing when it cannot be read.
  std::function<std::optional<std::string>()> current_dir;
  // Text of /proc/self/mountinfo, or nothing.
  std::function<std::optional<std::string>()> mountinfo;
  // Bytes available to unprivileged users on the volume mounted there.
  std::function<std::optional<uint64_t>(const std::string& mount_point)> available_bytes;
  // Free space of the root file system in whole GiB (the machine scan's way).
  std::function<std::optional<uint32_t>()> root_free_gb;
};
// The real machine: run_ollama_command_for, getenv, getcwd,
// /proc/self/mountinfo, statvfs, df.
PreflightProbes system_preflight_probes();

// Bytes to GiB with one decimal, halves away from zero.
double gib_one_decimal(uint64_t bytes);

struct StorageMeasure {
  std::optional<double> free_gb;
  std::string scope;
  std::string source;
};
StorageMeasure measure_model_store(const PreflightProbes& probes);

// The blocking body (up to three child processes of up to 12 s each); takes
// a validated reference and never fails.
InstallPreflightResult ollama_install_preflight_inner(const std::string& reference, const std::string& runtime);
InstallPreflightResult ollama_install_preflight_with(const std::string& reference, const std::string& runtime,
                                                     const PreflightProbes& probes);

// The command: validate, run the body on the blocking pool.
Result<InstallPreflightResult> preflight_ollama_install(const InstallPreflightRequest& request);

}  // namespace torvane
