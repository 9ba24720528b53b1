// The chat payload, the answer mapping and the placement evidence: the pure
// pieces of the prompt's road.
#include <gtest/gtest.h>

#include "ollama_runtime/ollama_http.hpp"

namespace torvane {
namespace {

using namespace std::chrono_literals;

// ---- chat payload ----

TEST(OllamaChatPayload, MembersAndSortedWireForm) {
  // The payload keeps the model loaded for 2m, does not stream and turns thinking off.
  // canonical_json sorts the keys, so the expected text is in alphabetical order.
  const Json payload = ollama_chat_payload("llama3.2:3b", "Bonjour", false, false, std::nullopt, std::nullopt);
  EXPECT_EQ(canonical_json(payload),
            R"({"keep_alive":"2m","messages":[{"content":"Bonjour","role":"user"}],"model":"llama3.2:3b",)"
            R"("options":{"num_ctx":4096},"stream":false,"think":false})");
}

// Chat uses num_ctx 4096. Benchmark mode uses 2048 with a cap of 96 (or the protocol cap), seed 42
// and temperature 0. Forcing CPU adds num_gpu 0. Tuning values are held within ranges: num_ctx
// 512..32768, num_thread 1..64, and num_batch from 32 up to the smaller of num_ctx and 1024.
TEST(OllamaChatPayload, OptionsFromModeAndTuning) {
  using Tuning = OllamaTuningRequest;
  struct Case {
    const char* label;
    bool force_cpu;
    bool benchmark;
    std::optional<uint32_t> cap;
    std::optional<Tuning> tuning;
    const char* options;
  };
  const std::vector<Case> cases = {
      {"chat, nothing", false, false, std::nullopt, std::nullopt, R"({"num_ctx":4096})"},
      {"benchmark, no cap", false, true, std::nullopt, std::nullopt,
       R"({"num_ctx":2048,"num_predict":96,"seed":42,"temperature":0})"},
      {"benchmark, cap 224", false, true, 224u, std::nullopt,
       R"({"num_ctx":2048,"num_predict":224,"seed":42,"temperature":0})"},
      {"cap ignored outside benchmark", false, false, 224u, std::nullopt, R"({"num_ctx":4096})"},
      {"force cpu", true, false, std::nullopt, std::nullopt, R"({"num_ctx":4096,"num_gpu":0})"},
      {"empty tuning", false, true, std::nullopt, Tuning{},
       R"({"num_ctx":2048,"num_predict":96,"seed":42,"temperature":0})"},
      {"num_ctx 100 -> 512", false, false, std::nullopt, Tuning{100u, {}, {}}, R"({"num_ctx":512})"},
      {"num_ctx 100000 -> 32768", false, false, std::nullopt, Tuning{100000u, {}, {}}, R"({"num_ctx":32768})"},
      {"num_batch 8 -> 32", false, false, std::nullopt, Tuning{{}, 8u, {}}, R"({"num_batch":32,"num_ctx":4096})"},
      {"num_batch 900 under num_ctx 512", false, false, std::nullopt, Tuning{512u, 900u, {}},
       R"({"num_batch":512,"num_ctx":512})"},
      {"num_batch 4096 under num_ctx 8192 -> 1024", false, false, std::nullopt, Tuning{8192u, 4096u, {}},
       R"({"num_batch":1024,"num_ctx":8192})"},
      {"num_thread 0 -> 1", false, false, std::nullopt, Tuning{{}, {}, 0u}, R"({"num_ctx":4096,"num_thread":1})"},
      {"num_thread 128 -> 64", false, false, std::nullopt, Tuning{{}, {}, 128u},
       R"({"num_ctx":4096,"num_thread":64})"},
  };
  for (const auto& c : cases) {
    const Json payload = ollama_chat_payload("m", "p", c.force_cpu, c.benchmark, c.cap, c.tuning);
    EXPECT_EQ(canonical_json(payload["options"]), c.options) << c.label;
    // num_ctx must stay a JSON integer even after clamping.
    EXPECT_TRUE(payload["options"]["num_ctx"].is_number_integer()) << c.label;
  }
}

// ---- answer mapping ----

Json answer(const char* json) { return parse_json(json).value(); }

// Maps an answer with an elapsed time of 2.5 s and mode "auto" unless a case gives others.
Result<BenchmarkResult> map(const Json& a, std::chrono::nanoseconds elapsed = 2500ms, std::string mode = "auto") {
  return benchmark_result_from_ollama_api("llama3.2:3b", "P", a, elapsed, std::move(mode));
}

// eval_count 10 over an eval_duration of 2 s gives a rate of 5.0 from source "ollama_api". The
// content is trimmed to "Bonjour" (7 characters), and 2.5 s becomes 2500 ms. With no placement
// evidence, the processor stays "unknown" and its source stays empty.
TEST(OllamaAnswerMapping, CountedMeasurement) {
  auto r = map(answer(R"({"message":{"role":"assistant","content":"  Bonjour  "},"done":true,
                         "eval_count":10,"eval_duration":2000000000})"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->output_chars, 7u);
  EXPECT_EQ(r->estimated_tokens, 10u);
  EXPECT_EQ(r->eval_count, 10u);
  EXPECT_EQ(r->estimated_tokens_per_second, 5.0);
  EXPECT_EQ(r->measurement_source, "ollama_api");
  EXPECT_FALSE(r->measurement_note);
  EXPECT_TRUE(r->success);
  EXPECT_FALSE(r->error);
  EXPECT_EQ(r->output_text, "Bonjour");
  EXPECT_EQ(r->output_preview, "Bonjour");
  EXPECT_EQ(r->elapsed_ms, 2500u);
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->execution_mode, "auto");
  EXPECT_EQ(r->model, "llama3.2:3b");
  EXPECT_EQ(r->prompt, "P");
  EXPECT_EQ(r->runtime_processor, "unknown");
  EXPECT_EQ(r->runtime_evidence_source, "");
  // created_at_ms is a wall-clock time in milliseconds, checked here only to be recent.
  EXPECT_GT(r->created_at_ms, 1600000000000ULL);
}

// Without a usable eval_count, tokens are estimated from characters over four: 7 gives 2 and 10
// gives 3. A negative or fractional count is unusable, while 0 is kept with rate 0. Without
// eval_duration, the elapsed time is used with a 0.001 s floor, so 10 tokens give 10000. Any
// estimate sets source "ollama_api_estimate" and kEstimateNote. Rates are rounded to one decimal:
// 10 over 3 s is 3.3.
TEST(OllamaAnswerMapping, EstimatesAndRates) {
  struct Case {
    const char* label;
    const char* json;
    std::chrono::nanoseconds elapsed;
    uint32_t tokens;
    double rate;
    std::string source;
  };
  const std::vector<Case> cases = {
      {"no eval_count: 7 chars -> 2", R"({"message":{"content":"Bonjour"},"done_reason":"stop","done":true})", 1s, 2,
       2.0, "ollama_api_estimate"},
      {"10 chars -> 3 (2.5 rounds up)", R"({"message":{"content":"abcdefghij"},"done":true})", 1s, 3, 3.0,
       "ollama_api_estimate"},
      {"eval_count 0", R"({"message":{"content":"abc"},"done":true,"eval_count":0,"eval_duration":5000000})", 1s, 0,
       0.0, "ollama_api_estimate"},
      {"no eval duration: elapsed 0.5 s", R"({"message":{"content":"abc"},"done":true,"eval_count":10})", 500ms, 10,
       20.0, "ollama_api_estimate"},
      {"no eval duration, elapsed 0: 0.001 s", R"({"message":{"content":"abc"},"done":true,"eval_count":10})", 0ns,
       10, 10000.0, "ollama_api_estimate"},
      {"rate to one decimal", R"({"message":{"content":"abc"},"done":true,"eval_count":10,"eval_duration":3000000000})",
       1s, 10, 3.3, "ollama_api"},
      {"negative count is no count", R"({"message":{"content":"abcd"},"done":true,"eval_count":-5})", 1s, 1, 1.0,
       "ollama_api_estimate"},
      {"fractional count is no count", R"({"message":{"content":"abcd"},"done":true,"eval_count":5.0})", 1s, 1, 1.0,
       "ollama_api_estimate"},
      {"count saturates at 32 bits",
       R"({"message":{"content":"a"},"done":true,"eval_count":5000000000,"eval_duration":1000000000})", 1s,
       4294967295u, 5000000000.0, "ollama_api"},
  };
  for (const auto& c : cases) {
    auto r = map(answer(c.json), c.elapsed);
    ASSERT_TRUE(r.ok()) << c.label;
    EXPECT_EQ(r->estimated_tokens, c.tokens) << c.label;
    EXPECT_EQ(r->eval_count, c.tokens) << c.label;
    // EXPECT_DOUBLE_EQ allows a few units of rounding error, so 3.3 matches the rounded rate.
    EXPECT_DOUBLE_EQ(r->estimated_tokens_per_second, c.rate) << c.label;
    EXPECT_EQ(r->measurement_source, c.source) << c.label;
    if (c.source == "ollama_api_estimate")
      EXPECT_EQ(r->measurement_note, std::string(kEstimateNote)) << c.label;
    else
      EXPECT_FALSE(r->measurement_note) << c.label;
  }
}

// The prompt rate is prompt_eval_count over prompt_eval_duration: 20 over 0.4 s is 50.0.
// Nanosecond durations are cut down to whole milliseconds, so 2999999999 gives 2999 and 1999999
// gives 1. A missing duration gives 0.
TEST(OllamaAnswerMapping, PromptRateAndDurations) {
  auto r = map(answer(R"({"message":{"content":"x"},"done":true,"prompt_eval_count":20,
                         "prompt_eval_duration":400000000,"total_duration":2999999999,"load_duration":1999999,
                         "eval_duration":1500000})"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->prompt_tokens_per_second, 50.0);
  EXPECT_EQ(r->prompt_eval_count, 20u);
  EXPECT_EQ(r->prompt_eval_duration_ms, 400u);
  EXPECT_EQ(r->total_duration_ms, 2999u);
  EXPECT_EQ(r->load_duration_ms, 1u);
  EXPECT_EQ(r->eval_duration_ms, 1u);
  auto no_duration = map(answer(R"({"message":{"content":"x"},"done":true,"prompt_eval_count":20})"));
  EXPECT_EQ(no_duration->prompt_tokens_per_second, 0.0);
  EXPECT_EQ(no_duration->total_duration_ms, 0u);
}

// done_reason is trimmed. "length" and "max_tokens" mark the output truncated, and so does done
// being false. Success needs done to be the boolean true. The "response" member is read when
// "message" is absent.
TEST(OllamaAnswerMapping, TruncationAndSuccess) {
  struct Case {
    const char* label;
    const char* json;
    bool truncated;
    bool success;
    std::string done_reason;
  };
  const std::vector<Case> cases = {
      {"stopped", R"({"message":{"content":"a"},"done":true,"done_reason":" stop "})", false, true, "stop"},
      {"length", R"({"message":{"content":"a"},"done":true,"done_reason":"length"})", true, true, "length"},
      {"max_tokens", R"({"message":{"content":"a"},"done":true,"done_reason":"max_tokens"})", true, true,
       "max_tokens"},
      {"not done", R"({"message":{"content":"a"},"done":false})", true, false, ""},
      {"done missing", R"({"message":{"content":"a"}})", false, false, ""},
      {"done as text", R"({"message":{"content":"a"},"done":"true"})", false, false, ""},
      {"response member", R"({"response":"a","done":true})", false, true, ""},
  };
  for (const auto& c : cases) {
    auto r = map(answer(c.json));
    ASSERT_TRUE(r.ok()) << c.label;
    EXPECT_EQ(r->output_truncated, c.truncated) << c.label;
    EXPECT_EQ(r->success, c.success) << c.label;
    EXPECT_EQ(r->done_reason, c.done_reason) << c.label;
  }
}

// Reasoning text alone is not an answer: empty content gives no success and kNoFinalAnswerError,
// even when eval counts are present.
TEST(OllamaAnswerMapping, OnlyReasoningGivesNoFinalAnswer) {
  auto r = map(answer(R"({"message":{"content":"","thinking":"Let me think..."},"done":true,"eval_count":50,
                         "eval_duration":1000000000})"));
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->success);
  EXPECT_EQ(r->output_chars, 0u);
  EXPECT_EQ(r->error, std::string(kNoFinalAnswerError));
  EXPECT_EQ(r->output_text, "");
}

// An "error" member refuses the whole answer whatever its value, null or an empty object included,
// even beside a complete message.
TEST(OllamaAnswerMapping, AnyErrorMemberRefuses) {
  for (const char* json : {R"({"error":"model not found"})", R"({"error":null,"message":{"content":"a"},"done":true})",
                           R"({"error":{}})"}) {
    auto r = map(answer(json));
    ASSERT_FALSE(r.ok()) << json;
    EXPECT_EQ(r.error(), kGenerationRefusedError);
  }
}

// Alternating "a" and "é" makes each character 1 or 2 bytes. The text is cut at 12000 characters
// and the preview at 700 characters (350 pairs), and the preview is a prefix of the text.
// output_chars still counts all 15000 characters.
TEST(OllamaAnswerMapping, LongAnswersAreCutInCharacters) {
  std::string text;
  for (int i = 0; i < 15000; ++i) text += (i % 2) ? "é" : "a";
  Json a = Json::object();
  a["message"] = {{"content", text}};
  a["done"] = true;
  auto r = map(a);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->output_chars, 15000u);
  EXPECT_TRUE(r->output_truncated);
  EXPECT_EQ(r->output_text, text.substr(0, 6000 * 3));  // 12,000 characters: 6000 "a" + 6000 "é"
  EXPECT_EQ(r->output_preview, text.substr(0, 350 * 3));
  EXPECT_EQ(r->output_text.compare(0, r->output_preview.size(), r->output_preview), 0);
}

// An answer that is not an object maps to a failed result instead of an error.
TEST(OllamaAnswerMapping, NonObjectAnswerIsAnEmptyFailedMeasurement) {
  auto r = map(answer(R"([1,2])"));
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->success);
  EXPECT_EQ(r->error, std::string(kNoFinalAnswerError));
}

// ---- placement evidence ----

Json ps(const char* models) { return parse_json(std::string(R"({"models":)") + models + "}").value(); }

// Names are trimmed and lowercased before matching. An untagged wanted name matches any tag, but a
// tagged one needs the same tag. "model" is read only when "name" is absent, and the first
// matching entry is used. The VRAM share of size, rounded to one decimal, sets the processor: 0 is
// cpu, 94.96 % rounds to 95.0 and is gpu, and 94.94 % gives 94.9 and hybrid.
TEST(OllamaRuntimeEvidence, MatchingTheLoadedModel) {
  struct Case {
    const char* label;
    const char* models;
    std::string wanted;
    std::optional<std::string> processor;  // nothing: no evidence
    double percent = 0.0;
  };
  const std::vector<Case> cases = {
      {"untagged wanted matches a tagged name", R"([{"name":"Llama3.2:3B","size":10,"size_vram":10}])", "llama3.2",
       "gpu", 100.0},
      {"tagged wanted needs the same tag", R"([{"name":"llama3.2:1b","size":10,"size_vram":10}])", "llama3.2:3b",
       std::nullopt},
      {"blanks and capitals in the wanted name", R"([{"name":"qwen3:4b","size":10,"size_vram":0}])", "  QWEN3:4B ",
       "cpu", 0.0},
      {"no name: matched by model", R"([{"model":"qwen3:4b","size":10,"size_vram":10}])", "qwen3:4b", "gpu", 100.0},
      {"a non-text name is empty, model not consulted", R"([{"name":5,"model":"qwen3:4b","size":10,"size_vram":10}])",
       "qwen3:4b", std::nullopt},
      {"the first of two counts", R"([{"name":"m:1","size":10,"size_vram":0},{"name":"m:1","size":10,"size_vram":10}])",
       "m:1", "cpu", 0.0},
      {"94.96 % -> 95.0 gpu", R"([{"name":"m:1","size":10000,"size_vram":9496}])", "m:1", "gpu", 95.0},
      {"94.94 % -> 94.9 hybrid", R"([{"name":"m:1","size":10000,"size_vram":9494}])", "m:1", "hybrid", 94.9},
      {"vram above size", R"([{"name":"m:1","size":10,"size_vram":11}])", "m:1", std::nullopt},
      {"size 0", R"([{"name":"m:1","size":0,"size_vram":0}])", "m:1", std::nullopt},
      {"fractional size", R"([{"name":"m:1","size":10.5,"size_vram":1}])", "m:1", std::nullopt},
      {"a remote host", R"([{"name":"m:1","size":10,"size_vram":10,"remote_host":"https://ollama.com"}])", "m:1",
       std::nullopt},
      {"an empty remote host is local", R"([{"name":"m:1","size":10,"size_vram":10,"remote_host":""}])", "m:1", "gpu",
       100.0},
      {"nothing loaded", R"([])", "m:1", std::nullopt},
  };
  for (const auto& c : cases) {
    // No evidence comes back when VRAM exceeds size, when size is 0 or fractional, or when the
    // entry names a non-empty remote host.
    auto e = parse_ollama_runtime_evidence(ps(c.models), c.wanted);
    ASSERT_EQ(e.has_value(), c.processor.has_value()) << c.label;
    if (!e) continue;
    EXPECT_EQ(e->processor, *c.processor) << c.label;
    EXPECT_DOUBLE_EQ(e->gpu_offload_percent, c.percent) << c.label;
    EXPECT_EQ(e->source, "ollama_api_ps") << c.label;
  }
  // A "models" member that is not an array, or no "models" member at all, gives no evidence.
  EXPECT_FALSE(parse_ollama_runtime_evidence(parse_json(R"({"models":{}})").value(), "m"));
  EXPECT_FALSE(parse_ollama_runtime_evidence(parse_json(R"({})").value(), "m"));
}

// Applying evidence sets the five runtime fields and leaves every other field alone. Copying the
// five old values back must restore the original result exactly.
TEST(OllamaRuntimeEvidence, AppliedToTheFiveRuntimeFields) {
  BenchmarkResult r;
  r.model = "m";
  r.runtime_processor = "unknown";
  const BenchmarkResult before = r;
  apply_ollama_runtime_evidence(r, OllamaRuntimeEvidence{"hybrid", "ollama_api_ps", 100, 40, 40.0});
  EXPECT_EQ(r.runtime_model_size_bytes, 100u);
  EXPECT_EQ(r.runtime_vram_bytes, 40u);
  EXPECT_EQ(r.runtime_gpu_offload_percent, 40.0);
  EXPECT_EQ(r.runtime_processor, "hybrid");
  EXPECT_EQ(r.runtime_evidence_source, "ollama_api_ps");
  BenchmarkResult others = r;
  others.runtime_model_size_bytes = before.runtime_model_size_bytes;
  others.runtime_vram_bytes = before.runtime_vram_bytes;
  others.runtime_gpu_offload_percent = before.runtime_gpu_offload_percent;
  others.runtime_processor = before.runtime_processor;
  others.runtime_evidence_source = before.runtime_evidence_source;
  EXPECT_EQ(others, before);
}

}  // namespace
}  // namespace torvane
