/*
 * Defines the benchmark measurement record as plain nested structs and declares its writer, its
 * size function, its JSON value and its line reader. Each JsonRecord specialization maps a
 * struct's fields to JSON keys for the generic reader, listed in the order the fields are
 * declared. The structs hold no checks of their own. validate_entry in the history code applies
 * the schema, length, hex and range rules, and history_entry_size lets it refuse an oversized
 * record before anything is written.
 */
#pragma once
// One local benchmark measurement of the history file, with its five parts:
// the exact compact writer of a history line and the two strict readers
// (from the text of one line, from a command's JSON value).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "lib/json_records.hpp"
#include "lib/result.hpp"

namespace torvane {

// For validate_entry to accept an entry, profile_sha256 must be exactly 64 hex digits (either
// case). Name and os may hold up to 200 bytes, and cpu and gpu up to 240, with no control
// characters.
struct SorvelBenchmarkMachine {
  std::string profile_sha256;
  std::string name;
  std::string os;
  std::string cpu;
  std::string gpu;
  // Both sizes must be finite and non-negative. The default 0 passes.
  double ram_gb = 0;
  double vram_gb = 0;
};

// For validate_entry, prompt_sha256, settings_sha256 and protocol_sha256 must each be 64 hex
// digits. Schema is capped at 120 bytes and ollama_version at 80. This schema is only
// length-checked and is never compared with kEntrySchema.
struct SorvelBenchmarkProtocol {
  std::string schema;
  std::string prompt_sha256;
  std::string ollama_version;
  std::string settings_sha256;
  std::string protocol_sha256;
};

struct SorvelBenchmarkMetrics {
  // Both rates must be finite and non-negative. The integer durations and counts get no range
  // check beyond being plain non-negative decimals in a line.
  double generation_tokens_per_second = 0;
  double prompt_tokens_per_second = 0;
  uint64_t elapsed_ms = 0;
  uint64_t total_duration_ms = 0;
  uint64_t load_duration_ms = 0;
  uint64_t eval_duration_ms = 0;
  uint64_t eval_count = 0;
  // When present, the value must be finite and within 0 to 100 inclusive. For example, 100.0
  // passes, while 100.5 makes validate_entry refuse the whole entry.
  std::optional<double> gpu_offload_percent;  // the only optional key
  uint64_t runtime_vram_bytes = 0;
};

// Every string here is capped at 80 to 120 bytes of text with no control characters. The frozen
// and time_bounded flags are not checked.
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

// validate_entry refuses an entry unless local_only is true and the other three flags are all
// false. A default-built provenance is therefore refused, because local_only starts false. Both
// source strings are capped at 120 bytes.
struct SorvelBenchmarkProvenance {
  std::string measurement_source;
  std::string runtime_evidence_source;
  bool local_only = false;
  bool raw_prompt_stored = false;
  bool raw_output_stored = false;
  bool cause_proven = false;
};

// The id is the key for duplicates. While the file is read, a later line whose id was already
// accepted counts as invalid, and import skips an incoming entry whose id is held or already
// queued.
struct SorvelBenchmarkHistoryEntry {
  // Must equal kEntrySchema exactly, or the entry is refused before any other check.
  std::string schema;
  // Must be 8 to 96 characters, all ASCII letters, digits, '_' or '-'. For example, "run-0001"
  // passes and "run 0001" fails.
  std::string id;
  // Must be non-zero. No other bound is checked.
  uint64_t created_at_ms = 0;
  // Must be non-blank and at most 200 bytes. By comparison, runtime may hold 80 bytes and
  // execution_mode 40.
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

// Every member required but gpu_offload_percent (absent or null); unknown
// members refused, in every part.
template <>
struct JsonRecord<SorvelBenchmarkMachine> {
  // The key strings here are what the reader matches against, so renaming one changes which lines
  // and values are accepted.
  static constexpr std::string_view what = "struct SorvelBenchmarkMachine";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Document, true};
  // The order follows the struct's declaration order, which is also the key order the writer's
  // comment promises.
  static constexpr std::array members = {
      jsonread::member<&SorvelBenchmarkMachine::profile_sha256>("profile_sha256"),
      jsonread::member<&SorvelBenchmarkMachine::name>("name"),
      jsonread::member<&SorvelBenchmarkMachine::os>("os"),
      jsonread::member<&SorvelBenchmarkMachine::cpu>("cpu"),
      jsonread::member<&SorvelBenchmarkMachine::gpu>("gpu"),
      jsonread::member<&SorvelBenchmarkMachine::ram_gb>("ram_gb"),
      jsonread::member<&SorvelBenchmarkMachine::vram_gb>("vram_gb"),
  };
};
template <>
struct JsonRecord<SorvelBenchmarkProtocol> {
  static constexpr std::string_view what = "struct SorvelBenchmarkProtocol";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Document, true};
  static constexpr std::array members = {
      jsonread::member<&SorvelBenchmarkProtocol::schema>("schema"),
      jsonread::member<&SorvelBenchmarkProtocol::prompt_sha256>("prompt_sha256"),
      jsonread::member<&SorvelBenchmarkProtocol::ollama_version>("ollama_version"),
      jsonread::member<&SorvelBenchmarkProtocol::settings_sha256>("settings_sha256"),
      jsonread::member<&SorvelBenchmarkProtocol::protocol_sha256>("protocol_sha256"),
  };
};
// gpu_offload_percent is the only member marked optional, which matches the only std::optional
// field. A new optional field needs both changes.
template <>
struct JsonRecord<SorvelBenchmarkMetrics> {
  static constexpr std::string_view what = "struct SorvelBenchmarkMetrics";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Document, true};
  static constexpr std::array members = {
      jsonread::member<&SorvelBenchmarkMetrics::generation_tokens_per_second>("generation_tokens_per_second"),
      jsonread::member<&SorvelBenchmarkMetrics::prompt_tokens_per_second>("prompt_tokens_per_second"),
      jsonread::member<&SorvelBenchmarkMetrics::elapsed_ms>("elapsed_ms"),
      jsonread::member<&SorvelBenchmarkMetrics::total_duration_ms>("total_duration_ms"),
      jsonread::member<&SorvelBenchmarkMetrics::load_duration_ms>("load_duration_ms"),
      jsonread::member<&SorvelBenchmarkMetrics::eval_duration_ms>("eval_duration_ms"),
      jsonread::member<&SorvelBenchmarkMetrics::eval_count>("eval_count"),
      jsonread::member<&SorvelBenchmarkMetrics::gpu_offload_percent>("gpu_offload_percent").optional(),
      jsonread::member<&SorvelBenchmarkMetrics::runtime_vram_bytes>("runtime_vram_bytes"),
  };
};
template <>
struct JsonRecord<SorvelBenchmarkEnvironment> {
  static constexpr std::string_view what = "struct SorvelBenchmarkEnvironment";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Document, true};
  static constexpr std::array members = {
      jsonread::member<&SorvelBenchmarkEnvironment::gpu_driver>("gpu_driver"),
      jsonread::member<&SorvelBenchmarkEnvironment::cuda_driver_max>("cuda_driver_max"),
      jsonread::member<&SorvelBenchmarkEnvironment::rebar_status>("rebar_status"),
      jsonread::member<&SorvelBenchmarkEnvironment::pcie_link>("pcie_link"),
      jsonread::member<&SorvelBenchmarkEnvironment::app_version>("app_version"),
      jsonread::member<&SorvelBenchmarkEnvironment::build_id>("build_id"),
      jsonread::member<&SorvelBenchmarkEnvironment::source_commit>("source_commit"),
      jsonread::member<&SorvelBenchmarkEnvironment::frozen>("frozen"),
      jsonread::member<&SorvelBenchmarkEnvironment::time_bounded>("time_bounded"),
  };
};
template <>
struct JsonRecord<SorvelBenchmarkProvenance> {
  static constexpr std::string_view what = "struct SorvelBenchmarkProvenance";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Document, true};
  static constexpr std::array members = {
      jsonread::member<&SorvelBenchmarkProvenance::measurement_source>("measurement_source"),
      jsonread::member<&SorvelBenchmarkProvenance::runtime_evidence_source>("runtime_evidence_source"),
      jsonread::member<&SorvelBenchmarkProvenance::local_only>("local_only"),
      jsonread::member<&SorvelBenchmarkProvenance::raw_prompt_stored>("raw_prompt_stored"),
      jsonread::member<&SorvelBenchmarkProvenance::raw_output_stored>("raw_output_stored"),
      jsonread::member<&SorvelBenchmarkProvenance::cause_proven>("cause_proven"),
  };
};
// The five part members hold the nested records whose specializations appear above, so their rules
// apply inside each part as well.
template <>
struct JsonRecord<SorvelBenchmarkHistoryEntry> {
  static constexpr std::string_view what = "struct SorvelBenchmarkHistoryEntry";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Document, true};
  // The keys follow the struct's field order, so the top-level fields come before the five nested
  // parts.
  static constexpr std::array members = {
      jsonread::member<&SorvelBenchmarkHistoryEntry::schema>("schema"),
      jsonread::member<&SorvelBenchmarkHistoryEntry::id>("id"),
      jsonread::member<&SorvelBenchmarkHistoryEntry::created_at_ms>("created_at_ms"),
      jsonread::member<&SorvelBenchmarkHistoryEntry::model>("model"),
      jsonread::member<&SorvelBenchmarkHistoryEntry::runtime>("runtime"),
      jsonread::member<&SorvelBenchmarkHistoryEntry::execution_mode>("execution_mode"),
      jsonread::member<&SorvelBenchmarkHistoryEntry::success>("success"),
      jsonread::member<&SorvelBenchmarkHistoryEntry::timed_out>("timed_out"),
      jsonread::member<&SorvelBenchmarkHistoryEntry::machine>("machine"),
      jsonread::member<&SorvelBenchmarkHistoryEntry::protocol>("protocol"),
      jsonread::member<&SorvelBenchmarkHistoryEntry::metrics>("metrics"),
      jsonread::member<&SorvelBenchmarkHistoryEntry::environment>("environment"),
      jsonread::member<&SorvelBenchmarkHistoryEntry::provenance>("provenance"),
  };
};

}  // namespace torvane
