#pragma once
// One local benchmark measurement of the history file, with its five parts:
// the exact compact writer of a history line and the two strict readers
// (from the text of one line, from a command's JSON value).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace torvane {

struct SorvelBenchmarkMachine {
  std::string profile_sha256;
  std::string name;
  std::string os;
  std::string cpu;
  std::string gpu;
  double ram_gb = 0;
  double vram_gb = 0;
};

struct SorvelBenchmarkProtocol {
  std::string schema;
  std::string prompt_sha256;
  std::string ollama_version;
  std::string settings_sha256;
  std::string protocol_sha256;
};

struct SorvelBenchmarkMetrics {
  double generation_tokens_per_second = 0;
  double prompt_tokens_per_second = 0;
  uint64_t elapsed_ms = 0;
  uint64_t total_duration_ms = 0;
  uint64_t load_duration_ms = 0;
  uint64_t eval_duration_ms = 0;
  uint64_t eval_count = 0;
  std::optional<double> gpu_offload_percent;  // the only optional key
  uint64_t runtime_vram_bytes = 0;
};

struct SorvelBenchmarkEnvironment {
  std::string gpu_driver;
  std::string cuda_driver_max;
  std::string rebar_status;
  std::string pcie_link;
  std::string app_version;
  std::string build_id;
  std::string source_commit;
  bool frozen = false;
  bool time_bounded = false;
};

struct SorvelBenchmarkProvenance {
  std::string measurement_source;
  std::string runtime_evidence_source;
  bool local_only = false;
  bool raw_prompt_stored = false;
  bool raw_output_stored = false;
  bool cause_proven = false;
};

struct SorvelBenchmarkHistoryEntry {
  std::string schema;
  std::string id;
  uint64_t created_at_ms = 0;
  std::string model;
  std::string runtime;
  std::string execution_mode;
  bool success = false;
  bool timed_out = false;
  SorvelBenchmarkMachine machine;
  SorvelBenchmarkProtocol protocol;
  SorvelBenchmarkMetrics metrics;
  SorvelBenchmarkEnvironment environment;
  SorvelBenchmarkProvenance provenance;
};

// Compact JSON, keys in the record's declared order, gpu_offload_percent
// written null when it has no value, no line end. Appends to `out`.
void write_history_entry(const SorvelBenchmarkHistoryEntry& entry, std::string& out);
std::string write_history_entry(const SorvelBenchmarkHistoryEntry& entry);
// The length of what write_history_entry writes, without writing it. The
// writer cannot fail (a non-finite number is written null), so neither can this.
size_t history_entry_size(const SorvelBenchmarkHistoryEntry& entry);
// The same record as a JSON value (for the page).
Json to_json(const SorvelBenchmarkHistoryEntry& entry);

// One history line: exactly one JSON object, JSON white space around it
// allowed. Every key required but gpu_offload_percent (absent or null);
// unknown and repeated keys refused; integers plain non-negative decimals.
// The error names the key or describes the value.
Result<SorvelBenchmarkHistoryEntry> read_history_entry_line(std::string_view line);

template <>
struct JsonDecode<SorvelBenchmarkHistoryEntry> {
  static Result<SorvelBenchmarkHistoryEntry> decode(const Json& v);
};

}  // namespace torvane
