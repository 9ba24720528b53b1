/*
 * Builds the fixtures for the benchmark history tests. entry_json parses one fixed record whose
 * id, timestamp and four digests are left empty, then fills them in; entry decodes that JSON into
 * a SorvelBenchmarkHistoryEntry, and line writes the entry as one history line with
 * write_history_entry. mode_of and ids_of read back what a test checks: a file's permission bits,
 * and the ids of a listed page in the page's own order.
 */
#pragma once
// Fixtures of the benchmark history tests: valid records as JSON and as
// history lines, and the file's helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "kit/fake_app.hpp"
#include "lib/json.hpp"
#include "lib/util.hpp"
#include "sorvel_benchmark_history/sorvel_benchmark_history.hpp"
#include "kit/files.hpp"

namespace torvane::history_test {

namespace fs = std::filesystem;
using testkit::read_text;
using testkit::write_text;
using namespace sorvel_benchmark_history;

// A valid record in the writer's key order; `id` names it.
inline Json entry_json(const std::string& id = "bench-0001", uint64_t created = 1700000000000u) {
  // The template holds "" and 0 for the id, the creation time and the four digests; the lines
  // after the parse overwrite every one of them, so each call gets its own id and timestamp.
  Json e = parse_json(R"({
    "schema": "veltrano.sorvel_benchmark_history_entry.v1", "id": "", "created_at_ms": 0,
    "model": "llama3.2:3b", "runtime": "native", "execution_mode": "auto", "success": true, "timed_out": false,
    "machine": {"profile_sha256": "", "name": "Machine locale", "os": "Debian GNU/Linux 12",
                "cpu": "AMD Ryzen 7 7800X3D", "gpu": "NVIDIA GeForce RTX 4070", "ram_gb": 32.0, "vram_gb": 12.0},
    "protocol": {"schema": "veltrano.benchmark_protocol.v2", "prompt_sha256": "", "ollama_version": "0.5.7",
                 "settings_sha256": "", "protocol_sha256": ""},
    "metrics": {"generation_tokens_per_second": 41.25, "prompt_tokens_per_second": 812.5, "elapsed_ms": 5230,
                "total_duration_ms": 5100, "load_duration_ms": 900, "eval_duration_ms": 3800, "eval_count": 157,
                "gpu_offload_percent": 100.0, "runtime_vram_bytes": 3221225472},
    "environment": {"gpu_driver": "550.54.14", "cuda_driver_max": "12.4", "rebar_status": "enabled",
                    "pcie_link": "x16/x16", "app_version": "0.9.0", "build_id": "b-42", "source_commit": "abc1234",
                    "frozen": true, "time_bounded": true},
    "provenance": {"measurement_source": "ollama_api", "runtime_evidence_source": "ollama_api_ps",
                   "local_only": true, "raw_prompt_stored": false, "raw_output_stored": false, "cause_proven": false}
  })").value();
  e["id"] = id;
  e["created_at_ms"] = created;
  // Each digest is the hex SHA-256 of a fixed word, so it has a digest's shape and stays the same
  // from run to run.
  e["machine"]["profile_sha256"] = sha256_hex("profile");
  e["protocol"]["prompt_sha256"] = sha256_hex("prompt");
  e["protocol"]["settings_sha256"] = sha256_hex("settings");
  e["protocol"]["protocol_sha256"] = sha256_hex("protocol");
  return e;
}

inline SorvelBenchmarkHistoryEntry entry(const std::string& id = "bench-0001") {
  // A record that fails to decode is reported as a non-fatal test failure that shows the decoder's
  // error, and the result is still taken with value().
  auto r = JsonDecode<SorvelBenchmarkHistoryEntry>::decode(entry_json(id));
  EXPECT_TRUE(r.ok()) << r.error();
  return std::move(r).value();
}

inline std::string line(const std::string& id) { return write_history_entry(entry(id)); }

inline unsigned mode_of(const fs::path& p) {
  struct stat sb;
  if (::stat(p.c_str(), &sb) != 0) return 0;
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits; a path that stat cannot read gives 0.
  return sb.st_mode & 07777;
}

inline std::vector<std::string> ids_of(const Json& page) {
  std::vector<std::string> ids;
  // Ids are collected in the order of the page's "entries" array, and the stream tests compare
  // that order with their newest-first lists.
  for (const auto& e : page["entries"]) ids.push_back(e["id"]);
  return ids;
}

}  // namespace torvane::history_test
