// The history record: its exact line, and both readers on hostile input.
#include "history_support.hpp"

namespace torvane::history_test {
namespace {

TEST(HistoryEntry, WriterKeepsTheRecordOrderAndWritesNullForNoOffload) {
  SorvelBenchmarkHistoryEntry e = entry("bench-0001");
  e.metrics.gpu_offload_percent.reset();
  const std::string text = write_history_entry(e);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // Offset 7 is the length of "Machine", so the first space in the line must be the one inside
  // that text value, which means the writer puts none between tokens.
  EXPECT_EQ(text.find(' '), text.find("Machine locale") + 7);  // the only spaces are inside texts
  // The first 70 bytes cover the schema pair and the start of the id, which pins schema as the
  // first key and id as the second.
  EXPECT_EQ(text.substr(0, 70), R"({"schema":"veltrano.sorvel_benchmark_history_entry.v1","id":"bench-000)");
  EXPECT_NE(text.find(R"("eval_count":157,"gpu_offload_percent":null,"runtime_vram_bytes":3221225472})"),
            std::string::npos);
  // A whole-valued double such as 32 is written as 32.0, while 41.25 below keeps its shortest
  // form.
  EXPECT_NE(text.find(R"("ram_gb":32.0,"vram_gb":12.0})"), std::string::npos);
  EXPECT_NE(text.find(R"("generation_tokens_per_second":41.25,)"), std::string::npos);

  // Keys in another order read back to the same record, written in table order.
  Json shuffled = entry_json("bench-0001");
  // An absent key decodes to the same empty offload that reset() gave e, so the rewritten line
  // must equal text.
  shuffled["metrics"].erase("gpu_offload_percent");
  Json reordered = Json::object();
  // Only these thirteen keys are copied, so the list has to name every top-level field, or
  // decoding would report a missing one.
  for (const char* k : {"provenance", "metrics", "id", "environment", "schema", "protocol", "machine", "timed_out",
                        "success", "execution_mode", "runtime", "model", "created_at_ms"})
    reordered[k] = shuffled[k];
  // The value decoder and the line reader must each give a record that the writer turns back into
  // exactly text.
  auto from_value = JsonDecode<SorvelBenchmarkHistoryEntry>::decode(reordered);
  ASSERT_TRUE(from_value.ok()) << from_value.error();
  EXPECT_EQ(write_history_entry(*from_value), text);
  auto from_line = read_history_entry_line(write_json(reordered));
  ASSERT_TRUE(from_line.ok()) << from_line.error();
  EXPECT_EQ(write_history_entry(*from_line), text);
  // to_json of the record read from the line equals the parsed written text, so to_json and the
  // writer agree on content.
  EXPECT_EQ(to_json(*from_line), parse_json(text).value());
}

// Quotes, a backslash, accents, a four-byte emoji and a tab survive a write and a read; the tab
// must come out escaped, because a raw tab inside a text is refused.
TEST(HistoryEntry, StringsRoundTrip) {
  SorvelBenchmarkHistoryEntry e = entry();
  e.model = "mod\u00e8le \"cit\u00e9\" \\ \xF0\x9F\x9A\x80";
  e.machine.cpu = "tab\there";
  const std::string text = write_history_entry(e);
  EXPECT_NE(text.find(R"(tab\there)"), std::string::npos);
  auto back = read_history_entry_line(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->model, e.model);
  EXPECT_EQ(back->machine.cpu, e.machine.cpu);
  auto escaped = read_history_entry_line(std::string(text).replace(text.find("llama"), 1, "\\u006c"));
  EXPECT_TRUE(escaped.ok()) << escaped.error();
}

// One refusal table for both readers: `edit` changes the JSON value, and the
// line is that value written compactly unless `line` replaces it.
struct Hostile {
  // Label shown by SCOPED_TRACE when a case fails.
  const char* name;
  std::function<void(Json&)> edit;
  const char* names;  // what the error must mention
};

// Each case yields a record both readers must refuse; 1000.0 shows that an integer-valued double
// is still not a u64, and the "12" case shows that the error quotes the offending value.
std::vector<Hostile> hostile_records() {
  return {
      {"extra top-level key", [](Json& e) { e["note"] = 1; }, "unknown field `note`"},
      {"extra key in machine", [](Json& e) { e["machine"]["hostname"] = "pc"; }, "unknown field `hostname`"},
      {"extra key in provenance", [](Json& e) { e["provenance"]["x"] = false; }, "unknown field `x`"},
      {"missing model", [](Json& e) { e.erase("model"); }, "missing field `model`"},
      {"missing metrics key", [](Json& e) { e["metrics"].erase("eval_count"); }, "missing field `eval_count`"},
      {"elapsed_ms 12.5", [](Json& e) { e["metrics"]["elapsed_ms"] = 12.5; }, "expected u64"},
      {"elapsed_ms 1e3", [](Json& e) { e["metrics"]["elapsed_ms"] = 1000.0; }, "expected u64"},
      {"elapsed_ms -1", [](Json& e) { e["metrics"]["elapsed_ms"] = -1; }, "expected u64"},
      {"elapsed_ms \"12\"", [](Json& e) { e["metrics"]["elapsed_ms"] = "12"; }, "string \"12\""},
      {"null ram_gb", [](Json& e) { e["machine"]["ram_gb"] = nullptr; }, "expected f64"},
      {"null model", [](Json& e) { e["model"] = nullptr; }, "expected a string"},
      {"success \"true\"", [](Json& e) { e["success"] = "true"; }, "expected a boolean"},
      {"local_only 1", [](Json& e) { e["provenance"]["local_only"] = 1; }, "expected a boolean"},
      {"machine as an array", [](Json& e) { e["machine"] = Json::array(); }, "SorvelBenchmarkMachine"},
  };
}

// For each edit, the decoder on the value and the line reader on its compact text must both fail,
// and both must mention the same words.
TEST(HistoryEntry, BothReadersRefuseTheSameRecords) {
  for (const auto& h : hostile_records()) {
    SCOPED_TRACE(h.name);
    Json e = entry_json();
    h.edit(e);
    auto v = JsonDecode<SorvelBenchmarkHistoryEntry>::decode(e);
    ASSERT_FALSE(v.ok());
    EXPECT_NE(v.error().find(h.names), std::string::npos) << v.error();
    // 1000.0 would be written 1000.0; the line form of "1e3" is tested below.
    auto l = read_history_entry_line(write_json(e));
    ASSERT_FALSE(l.ok());
    EXPECT_NE(l.error().find(h.names), std::string::npos) << l.error();
  }
}

// These cases probe the line reader's own grammar on good, a line that holds elapsed_ms 5230,
// ram_gb 32.0 and offload 100.0.
TEST(HistoryEntry, LineTexts) {
  const std::string good = line("bench-0001");
  // Only the first occurrence of from in the good line is replaced.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  struct Case {
    const char* name;
    std::string text;
    bool reads;
  };
  // elapsed_ms is a u64, so 1e3, -1, 12.5 and a leading zero are refused; 18446744073709551615 is
  // UINT64_MAX and reads, while one more overflows and is refused. ram_gb is an f64, so 16 and
  // 1.6e1 both read as 16.0.
  const std::vector<Case> cases = {
      {"as written", good, true},
      {"white space around, CR LF", " \t" + good + "  \r\n", true},
      {"spaces inside", replace("\"success\":true", "\"success\" :  true"), true},
      {"1e3", replace("\"elapsed_ms\":5230", "\"elapsed_ms\":1e3"), false},
      {"-1", replace("\"elapsed_ms\":5230", "\"elapsed_ms\":-1"), false},
      {"12.5", replace("\"elapsed_ms\":5230", "\"elapsed_ms\":12.5"), false},
      {"leading zero", replace("\"elapsed_ms\":5230", "\"elapsed_ms\":05230"), false},
      {"u64 max", replace("\"elapsed_ms\":5230", "\"elapsed_ms\":18446744073709551615"), true},
      {"u64 max + 1", replace("\"elapsed_ms\":5230", "\"elapsed_ms\":18446744073709551616"), false},
      {"ram_gb 16", replace("\"ram_gb\":32.0", "\"ram_gb\":16"), true},
      {"ram_gb 1.6e1", replace("\"ram_gb\":32.0", "\"ram_gb\":1.6e1"), true},
      {"repeated model", replace("\"model\":\"llama3.2:3b\"", "\"model\":\"a\",\"model\":\"b\""), false},
      {"repeated key in a part", replace("\"cpu\":", "\"gpu\":\"x\",\"cpu\":"), false},
      {"two objects", good + good, false},
      {"a character after", good + " x", false},
      {"offload absent", replace(",\"gpu_offload_percent\":100.0", ""), true},
      {"offload null", replace("\"gpu_offload_percent\":100.0", "\"gpu_offload_percent\":null"), true},
      {"trailing comma", replace("\"cause_proven\":false}", "\"cause_proven\":false,}"), false},
      {"lone surrogate escape", replace("llama", "\\ud800lama"), false},
      {"raw tab inside a text", replace("llama", "ll\tama"), false},
      {"cut short", good.substr(0, good.size() / 2), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_history_entry_line(c.text);
    EXPECT_EQ(r.ok(), c.reads) << (r.ok() ? "" : r.error());
  }
  // A repeated key fails with exactly this message, naming the key.
  auto repeated = read_history_entry_line(replace("\"model\":\"llama3.2:3b\"", "\"model\":\"a\",\"model\":\"b\""));
  EXPECT_EQ(repeated.error(), "duplicate field `model`");
  // An absent offload reads as an empty optional, the same as null.
  auto no_offload = read_history_entry_line(replace(",\"gpu_offload_percent\":100.0", ""));
  EXPECT_FALSE(no_offload->metrics.gpu_offload_percent.has_value());
  auto sixteen = read_history_entry_line(replace("\"ram_gb\":32.0", "\"ram_gb\":16"));
  EXPECT_EQ(sixteen->machine.ram_gb, 16.0);
}

// The readers check only shape and types: an empty id, a foreign schema and local_only false all
// decode, and only validate_entry refuses them.
TEST(HistoryEntry, ReadersLeaveJudgementToTheValidator) {
  Json e = entry_json();
  e["id"] = "";
  e["schema"] = "other";
  e["provenance"]["local_only"] = false;
  EXPECT_TRUE(JsonDecode<SorvelBenchmarkHistoryEntry>::decode(e).ok());
  EXPECT_TRUE(read_history_entry_line(write_json(e)).ok());
}

}  // namespace
}  // namespace torvane::history_test
