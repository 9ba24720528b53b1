// The request, tuning and result records: reading rules and the written form.
#include <gtest/gtest.h>

#include "ollama_runtime/benchmark.hpp"

namespace torvane {
namespace {

// Parses the JSON text, then decodes it with JsonDecode<T>. A parse failure gets the "test input:
// " prefix, so a broken fixture cannot pass for the decoding error under test.
template <class T>
Result<T> read(const char* json) {
  auto parsed = parse_json(json);
  if (!parsed.ok()) return err("test input: " + parsed.error());
  return JsonDecode<T>::decode(parsed.value());
}

// Unknown keys are ignored and null stands for absence in the optional fields, but the required
// model may not be null. Integers are range-checked: 4294967296 is one past the u32 maximum, and
// negative or fractional numbers are refused with the exact wording shown.
TEST(BenchmarkRequestRecord, ReadingRules) {
  struct Case {
    const char* json;
    std::optional<std::string> error;  // nothing: reads
  };
  const std::vector<Case> cases = {
      {R"({"model":"x"})", std::nullopt},
      {R"({"model":"x","foo":1,"timeout_seconds":null,"force_cpu":null,"tuning":null})", std::nullopt},
      {R"({})", "missing field `model`"},
      {R"({"prompt":"p"})", "missing field `model`"},
      {R"({"model":null})", "invalid type: null, expected a string"},
      {R"({"model":"x","timeout_seconds":60.0})", "invalid type: floating point `60.0`, expected u64"},
      {R"({"model":"x","timeout_seconds":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"model":"x","force_cpu":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"model":"x","prompt":5})", "invalid type: integer `5`, expected a string"},
      {R"({"model":"x","tuning":[]})", "invalid type: sequence, expected struct OllamaTuningRequest"},
      {R"({"model":"x","tuning":{"num_ctx":4294967296}})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"model":"x","tuning":{"num_batch":-3}})", "invalid value: integer `-3`, expected u32"},
      {R"({"model":"x","tuning":{"num_thread":1.5}})", "invalid type: floating point `1.5`, expected u32"},
      {R"([])", "invalid type: sequence, expected struct BenchmarkRequest"},
      // A type error of a present key is found before a missing key.
      {R"({"force_cpu":1})", "invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : cases) {
    auto r = read<BenchmarkRequest>(c.json);
    if (c.error) {
      // ASSERT_FALSE ends the test before error() would be read from a successful result.
      ASSERT_FALSE(r.ok()) << c.json;
      EXPECT_EQ(r.error(), *c.error) << c.json;
    } else {
      // On an unexpected failure the decoder's text is printed beside the input.
      EXPECT_TRUE(r.ok()) << c.json << ": " << r.error();
    }
  }
}

TEST(BenchmarkRequestRecord, ValuesAndAbsence) {
  auto minimal = read<BenchmarkRequest>(R"({"model":"x"})");
  ASSERT_TRUE(minimal.ok());
  // The minimal record equals BenchmarkRequest{"x"}, so every other field reads as its default.
  EXPECT_EQ(minimal.value(), BenchmarkRequest{"x"});

  // 18446744073709551615 is the u64 maximum and is accepted. The unknown key inside tuning is
  // ignored, like one at the top level.
  auto full = read<BenchmarkRequest>(
      R"({"model":" m:1 ","prompt":"p","timeout_seconds":18446744073709551615,"runtime":"wsl","force_cpu":false,
          "protocol":"veltrano.autopilot.v1","tuning":{"num_ctx":100,"extra":true}})");
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->model, " m:1 ");  // validated by the command, not here
  EXPECT_EQ(full->prompt, "p");
  EXPECT_EQ(full->timeout_seconds, 18446744073709551615ULL);
  EXPECT_EQ(full->runtime, "wsl");
  EXPECT_EQ(full->force_cpu, false);
  EXPECT_EQ(full->protocol, "veltrano.autopilot.v1");
  ASSERT_TRUE(full->tuning);
  EXPECT_EQ(full->tuning->num_ctx, 100u);  // kept as given
  // A tuning key that is left out stays an empty optional rather than becoming zero.
  EXPECT_FALSE(full->tuning->num_batch);

  auto empty_tuning = read<BenchmarkRequest>(R"({"model":"x","tuning":{}})");
  ASSERT_TRUE(empty_tuning.ok());
  // An empty tuning object still yields a tuning value, equal to a default-built
  // OllamaTuningRequest.
  EXPECT_EQ(empty_tuning->tuning, OllamaTuningRequest{});
}

// Fills the record with distinct values so each written key can be told apart. timed_out,
// output_truncated and error keep their defaults and are written as false, false and null.
BenchmarkResult sample_result() {
  BenchmarkResult r;
  r.model = "llama3.2:3b";
  r.prompt = "Pourquoi ?\nRéponse";
  r.elapsed_ms = 2512;
  r.output_chars = 44;
  r.estimated_tokens = 42;
  // 21.0 matches eval_count 42 over eval_duration_ms 2000, that is 2 s.
  r.estimated_tokens_per_second = 21.0;
  r.measurement_source = "ollama_api";
  r.measurement_note = "Profil local v1";
  r.total_duration_ms = 2600;
  r.load_duration_ms = 150;
  r.prompt_eval_count = 20;
  r.prompt_eval_duration_ms = 400;
  // 50.0 matches prompt_eval_count 20 over 400 ms.
  r.prompt_tokens_per_second = 50.0;
  r.eval_count = 42;
  r.eval_duration_ms = 2000;
  r.success = true;
  r.output_preview = "La VRAM";
  r.output_text = "La VRAM garde";
  r.done_reason = "stop";
  r.execution_mode = "auto";
  r.runtime_model_size_bytes = 3338801152ULL;
  r.runtime_vram_bytes = 3338801152ULL;
  r.runtime_gpu_offload_percent = 100.0;
  r.runtime_processor = "gpu";
  r.runtime_evidence_source = "ollama_api_ps";
  r.created_at_ms = 1789000000123ULL;
  return r;
}

// An exact comparison pins the 29 keys in a fixed, non-alphabetical order. It also pins doubles
// written with a trailing .0, the prompt's newline escaped as \n and é left unescaped.
TEST(BenchmarkResultRecord, WrittenWithTwentyNineKeysInOrder) {
  const std::string written = write_json(to_json(sample_result()));
  EXPECT_EQ(written,
            R"({"model":"llama3.2:3b","prompt":"Pourquoi ?\nRéponse","elapsed_ms":2512,"output_chars":44,)"
            R"("estimated_tokens":42,"estimated_tokens_per_second":21.0,"measurement_source":"ollama_api",)"
            R"("measurement_note":"Profil local v1","total_duration_ms":2600,"load_duration_ms":150,)"
            R"("prompt_eval_count":20,"prompt_eval_duration_ms":400,"prompt_tokens_per_second":50.0,"eval_count":42,)"
            R"("eval_duration_ms":2000,"success":true,"timed_out":false,"output_preview":"La VRAM",)"
            R"("output_text":"La VRAM garde","output_truncated":false,"done_reason":"stop","error":null,)"
            R"("execution_mode":"auto","runtime_model_size_bytes":3338801152,"runtime_vram_bytes":3338801152,)"
            R"("runtime_gpu_offload_percent":100.0,"runtime_processor":"gpu","runtime_evidence_source":"ollama_api_ps",)"
            R"("created_at_ms":1789000000123})");
}

// Missing placement evidence is still written as values: zeros, "unknown" and an empty string,
// never dropped or null.
TEST(BenchmarkResultRecord, NoEvidenceIsWrittenAsZerosUnknownAndEmpty) {
  BenchmarkResult r = sample_result();
  r.runtime_model_size_bytes = 0;
  r.runtime_vram_bytes = 0;
  r.runtime_gpu_offload_percent = 0.0;
  r.runtime_processor = "unknown";
  r.runtime_evidence_source = "";
  const std::string written = write_json(to_json(r));
  EXPECT_NE(written.find(R"("runtime_model_size_bytes":0,"runtime_vram_bytes":0,"runtime_gpu_offload_percent":0.0,)"
                         R"("runtime_processor":"unknown","runtime_evidence_source":"")"),
            std::string::npos)
      << written;
}

// Round-trips the full sample and a default record. error is a string only for the default one,
// whose model is empty, so both a null and a present error are read back.
TEST(BenchmarkResultRecord, RoundTrip) {
  for (BenchmarkResult r : {sample_result(), BenchmarkResult{}}) {
    r.error = r.model.empty() ? std::optional<std::string>("OLLAMA_NO_FINAL_ANSWER") : std::nullopt;
    // The value() call relies on the writer's output being valid JSON.
    auto back = benchmark_result_from_json_value(parse_json(write_json(to_json(r))).value());
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back.value(), r);
  }
}

// Each case edits a copy of the full written sample, so any error comes from that edit alone. An
// integer is accepted where a rate is a double. done_reason may be absent but not null, unlike
// error.
TEST(BenchmarkResultRecord, ReadingRules) {
  const Json full = to_json(sample_result());
  struct Case {
    const char* label;
    std::function<void(Json&)> edit;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"unknown member ignored", [](Json& j) { j["foo"] = 1; }, std::nullopt},
      {"done_reason absent", [](Json& j) { j.erase("done_reason"); }, std::nullopt},
      {"done_reason null", [](Json& j) { j["done_reason"] = nullptr; }, "invalid type: null, expected a string"},
      {"error null", [](Json& j) { j["error"] = nullptr; }, std::nullopt},
      {"success missing", [](Json& j) { j.erase("success"); }, "missing field `success`"},
      {"two missing: the first in field order", [](Json& j) {
         // created_at_ms is erased first, yet prompt is the one reported: the reader names a
         // missing field by its own field order, not by the order of removal.
         j.erase("created_at_ms");
         j.erase("prompt");
       },
       "missing field `prompt`"},
      {"rate as an integer", [](Json& j) { j["estimated_tokens_per_second"] = 12; }, std::nullopt},
      {"tokens over 32 bits", [](Json& j) { j["estimated_tokens"] = 4294967296ULL; },
       "invalid value: integer `4294967296`, expected u32"},
      {"elapsed with a fraction", [](Json& j) { j["elapsed_ms"] = 1.5; },
       "invalid type: floating point `1.5`, expected u64"},
      {"eval_count null", [](Json& j) { j["eval_count"] = nullptr; }, "invalid type: null, expected u32"},
      {"truncated flag as text", [](Json& j) { j["output_truncated"] = "false"; },
       "invalid type: string \"false\", expected a boolean"},
  };
  for (const auto& c : cases) {
    // A fresh copy per case keeps edits from piling up.
    Json j = full;
    c.edit(j);
    auto r = benchmark_result_from_json_value(j);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.label;
      EXPECT_EQ(r.error(), *c.error) << c.label;
    } else {
      EXPECT_TRUE(r.ok()) << c.label << ": " << r.error();
    }
  }
}

TEST(BenchmarkResultRecord, DefaultsOfTheOptionalKeys) {
  // Only the keys the reader requires are given. output_truncated, done_reason, error and the
  // measurement and runtime keys are left out and fall back to defaults.
  auto r = benchmark_result_from_json_value(parse_json(
      R"({"model":"m","prompt":"p","elapsed_ms":1,"output_chars":2,"estimated_tokens":3,
          "estimated_tokens_per_second":12,"success":false,"timed_out":false,"output_preview":"",
          "created_at_ms":5})").value());
  ASSERT_TRUE(r.ok()) << r.error();
  // success, timed_out and output_preview stay at BenchmarkResult's defaults, which must equal the
  // false, false and "" given in the JSON.
  BenchmarkResult expected;
  expected.model = "m";
  expected.prompt = "p";
  expected.elapsed_ms = 1;
  expected.output_chars = 2;
  expected.estimated_tokens = 3;
  expected.estimated_tokens_per_second = 12.0;
  expected.created_at_ms = 5;
  EXPECT_EQ(r.value(), expected);
  // Read without evidence, runtime_processor is empty, unlike the "unknown" the road writes when
  // /api/ps gives nothing.
  EXPECT_EQ(r->runtime_processor, "");
  EXPECT_FALSE(r->measurement_note);
}

}  // namespace
}  // namespace torvane
