/*
 * Sends one prompt to the local runtime's HTTP API and turns the answer into a BenchmarkResult.
 * run_ollama_api_prompt drives the order. It resolves the model policy profile, builds the payload
 * with ollama_chat_payload and lets the profile amend it, then POSTs to "/api/chat". It maps the
 * parsed answer with benchmark_result_from_ollama_api, then tries "/api/ps" for placement
 * evidence. That last step only adds data: any failure leaves the no-evidence values the mapping
 * already set. The helpers read JSON members by type, so a member of the wrong type is treated
 * like a missing one.
 */
#include "ollama_runtime/ollama_http.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lib/http.hpp"
#include "lib/text.hpp"
#include "lib/util.hpp"
#include "ollama_model_policy/ollama_model_policy.hpp"

namespace torvane {

namespace {

// The result keeps at most 12000 characters of answer text; a longer answer also counts as
// truncated. The preview keeps 700.
constexpr size_t kOutputTextChars = 12000;
constexpr size_t kOutputPreviewChars = 700;

// A count: a JSON integer from 0 to 2^64-1.
std::optional<uint64_t> count_member(const Json& obj, std::string_view key) {
  const Json* v = jsonread::member(obj, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  if (v->is_number_integer() && v->get<int64_t>() >= 0) return static_cast<uint64_t>(v->get<int64_t>());
  return std::nullopt;
}

std::optional<std::string> copy_string_member(const Json& obj, std::string_view key) {
  const Json* v = jsonread::member(obj, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Caps instead of wrapping: 5000000000 becomes 4294967295.
uint32_t saturate_u32(uint64_t v) {
  return v > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(v);
}

// One decimal, halves away from zero.
double one_decimal(double v) { return std::round(v * 10.0) / 10.0; }

// Tenths of a percent, capped at 100. For example, 3 GiB of VRAM out of 4 GiB gives round(750)/10
// = 75.0. The caller rejects a size of 0 before calling.
double offload_percent(uint64_t vram, uint64_t size) {
  return std::min(std::round(static_cast<double>(vram) / static_cast<double>(size) * 1000.0) / 10.0, 100.0);
}

// A member that is present, not null and not an empty string counts as a remote name, so a number
// or an object counts too.
bool remote_named(const Json& obj, std::string_view key) {
  const Json* v = jsonread::member(obj, key);
  if (!v || v->is_null()) return false;
  return !(v->is_string() && v->get_ref<const std::string&>().empty());
}

// With no colon, find gives npos and the whole string is kept.
std::string before_colon(const std::string& s) { return s.substr(0, s.find(':')); }

}  // namespace

Json ollama_chat_payload(std::string_view model, std::string_view prompt, bool force_cpu, bool benchmark_mode,
                         std::optional<uint32_t> output_cap, const std::optional<OllamaTuningRequest>& tuning) {
  Json options = Json::object();
  // The context defaults to 2048 in benchmark mode and 4096 otherwise; a tuned value is clamped to
  // 512..32768.
  uint64_t num_ctx = benchmark_mode ? 2048 : 4096;
  if (tuning && tuning->num_ctx) num_ctx = std::clamp<uint64_t>(*tuning->num_ctx, 512, 32768);
  options["num_ctx"] = num_ctx;
  // The batch is raised to 32, then limited by the context and by 1024. For example, 2000 with
  // num_ctx 512 gives 512, and 8 gives 32.
  if (tuning && tuning->num_batch) {
    uint64_t batch = std::max<uint64_t>(*tuning->num_batch, 32);
    batch = std::min<uint64_t>(batch, num_ctx);
    options["num_batch"] = std::min<uint64_t>(batch, 1024);
  }
  // A thread count of 0 becomes 1; larger counts are capped at 64.
  if (tuning && tuning->num_thread)
    options["num_thread"] = *tuning->num_thread == 0 ? uint64_t{1} : std::min<uint64_t>(*tuning->num_thread, 64);
  if (benchmark_mode) {
    // Without a cap, benchmark output is limited to 96 tokens.
    options["num_predict"] = static_cast<uint64_t>(output_cap.value_or(96));
    options["seed"] = uint64_t{42};
    options["temperature"] = uint64_t{0};
  }
  // Without force_cpu no num_gpu is sent and the runtime places layers itself.
  if (force_cpu) options["num_gpu"] = uint64_t{0};

  Json message = Json::object();
  message["role"] = "user";
  message["content"] = std::string(prompt);
  // A single non-streamed answer with thinking off; the model stays loaded for two minutes after
  // the request.
  Json payload = Json::object();
  payload["model"] = std::string(model);
  payload["messages"] = Json::array({message});
  payload["stream"] = false;
  payload["think"] = false;
  payload["keep_alive"] = "2m";
  payload["options"] = std::move(options);
  return payload;
}

Result<BenchmarkResult> benchmark_result_from_ollama_api(std::string model, std::string prompt, const Json& answer,
                                                         std::chrono::nanoseconds elapsed,
                                                         std::string execution_mode) {
  // Any "error" member, whatever its value, refuses the whole answer.
  if (jsonread::member(answer, "error")) return err(kGenerationRefusedError);

  std::string text;
  const Json* message = jsonread::member(answer, "message");
  // If message.content is absent or not a string, the top-level "response" is used; if neither is
  // usable, the text stays empty.
  if (const Json* content = message ? jsonread::member(*message, "content") : nullptr; content && content->is_string())
    text = content->get<std::string>();
  else if (auto response = copy_string_member(answer, "response"))
    text = *response;
  text = trim(text);
  const uint64_t chars = char_count(text);

  BenchmarkResult r;
  r.output_chars = chars;
  r.done_reason = trim(copy_string_member(answer, "done_reason").value_or(""));
  r.output_text = take_chars(text, kOutputTextChars);

  const Json* done = jsonread::member(answer, "done");
  const bool done_is_bool = done && done->is_boolean();
  // Truncated when the text exceeds what is kept, when done_reason names a length limit, or when
  // "done" is explicitly false. An absent or non-boolean "done" triggers none of these.
  if (chars > kOutputTextChars)
    r.output_truncated = true;
  else if (r.done_reason == "max_tokens" || r.done_reason == "length")
    r.output_truncated = true;
  else
    r.output_truncated = done_is_bool && !done->get<bool>();

  uint64_t tokens = 0;
  bool counted = false;
  // An eval_count that is present is used even when it is 0, but only a positive one counts as
  // measured. When it is absent, tokens are a quarter of the characters, rounded: 10 characters
  // gives 2.5, then 3.
  if (auto eval_count = count_member(answer, "eval_count")) {
    tokens = *eval_count;
    counted = tokens > 0;
  } else {
    tokens = static_cast<uint64_t>(std::llround(static_cast<double>(chars) * 0.25));
  }

  const uint64_t eval_ns = count_member(answer, "eval_duration").value_or(0);
  const uint64_t prompt_eval_ns = count_member(answer, "prompt_eval_duration").value_or(0);
  const uint64_t prompt_count = count_member(answer, "prompt_eval_count").value_or(0);
  // Nanoseconds become milliseconds by integer division, so 1999999 ns gives 1 ms.
  r.total_duration_ms = count_member(answer, "total_duration").value_or(0) / 1000000;
  r.load_duration_ms = count_member(answer, "load_duration").value_or(0) / 1000000;
  r.eval_duration_ms = eval_ns / 1000000;
  r.prompt_eval_duration_ms = prompt_eval_ns / 1000000;

  // Uses the runtime's eval time when nonzero, else the wall-clock time, floored at 1 ms to keep
  // the division finite. For example, 120 tokens over 2.5e9 ns gives 48.0.
  double generation_seconds = eval_ns != 0 ? static_cast<double>(eval_ns) / 1e9
                                           : std::chrono::duration<double>(elapsed).count();
  generation_seconds = std::max(generation_seconds, 0.001);
  r.estimated_tokens_per_second = one_decimal(static_cast<double>(tokens) / generation_seconds);
  // The prompt rate is 0.0 unless both the count and the duration are nonzero.
  r.prompt_tokens_per_second =
      (prompt_count != 0 && prompt_eval_ns != 0)
          ? one_decimal(static_cast<double>(prompt_count) / (static_cast<double>(prompt_eval_ns) / 1e9))
          : 0.0;

  r.estimated_tokens = saturate_u32(tokens);
  // eval_count repeats estimated_tokens, so an estimated count is reported here too.
  r.eval_count = r.estimated_tokens;
  r.prompt_eval_count = saturate_u32(prompt_count);

  // The rate counts as measured only with a positive eval_count and a nonzero eval_duration;
  // anything else is labelled an estimate and carries the note.
  if (counted && eval_ns != 0) {
    r.measurement_source = "ollama_api";
  } else {
    r.measurement_source = "ollama_api_estimate";
    r.measurement_note = kEstimateNote;
  }
  // Success needs "done" to be true and some text. An error text is set only for empty text, so
  // done=false with text fails without an error message.
  r.success = done_is_bool && done->get<bool>() && !text.empty();
  r.output_preview = take_chars(text, kOutputPreviewChars);
  if (text.empty()) r.error = kNoFinalAnswerError;

  r.elapsed_ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  r.model = std::move(model);
  r.prompt = std::move(prompt);
  r.execution_mode = std::move(execution_mode);
  r.timed_out = false;
  // Placement starts at its no-evidence values; apply_ollama_runtime_evidence overwrites them when
  // "/api/ps" answers.
  r.runtime_model_size_bytes = 0;
  r.runtime_vram_bytes = 0;
  r.runtime_gpu_offload_percent = 0.0;
  r.runtime_processor = "unknown";
  r.runtime_evidence_source = "";
  r.created_at_ms = now_ms();
  return r;
}

std::optional<OllamaRuntimeEvidence> parse_ollama_runtime_evidence(const Json& answer, std::string_view model) {
  const Json* models = jsonread::member(answer, "models");
  if (!models || !models->is_array()) return std::nullopt;

  // Matching ignores case and surrounding spaces. A name without a tag matches any tag of the same
  // base ("llama3" finds "llama3:8b"); a tagged name must match exactly.
  const std::string wanted = unicode_lower(trim(model));
  const bool wanted_has_tag = wanted.find(':') != std::string::npos;
  const std::string wanted_base = before_colon(wanted);

  for (const Json& entry : *models) {
    std::string name;
    // A "name" member that is not a string gives an empty name. "model" is read only when "name"
    // is absent.
    if (const Json* n = jsonread::member(entry, "name"))
      name = n->is_string() ? n->get<std::string>() : std::string();
    else if (auto m = copy_string_member(entry, "model"))
      name = *m;
    name = unicode_lower(trim(name));
    const bool matches = name == wanted || (!wanted_has_tag && before_colon(name) == wanted_base);
    if (!matches) continue;

    const uint64_t size = count_member(entry, "size").value_or(0);
    const uint64_t vram = count_member(entry, "size_vram").value_or(0);
    // The first matching entry decides. If its sizes are inconsistent or it names a remote host or
    // model, there is no evidence, and later entries are not tried.
    if (size == 0 || vram > size) return std::nullopt;
    if (remote_named(entry, "remote_host") || remote_named(entry, "remote_model")) return std::nullopt;

    OllamaRuntimeEvidence evidence;
    evidence.gpu_offload_percent = offload_percent(vram, size);
    // No VRAM gives cpu, 95% or more gives gpu, and anything between gives hybrid. For example,
    // 3.9 of 4 GB is 97.5%, so gpu.
    evidence.processor = vram == 0 ? "cpu" : evidence.gpu_offload_percent >= 95.0 ? "gpu" : "hybrid";
    evidence.source = "ollama_api_ps";
    evidence.size_bytes = size;
    evidence.vram_bytes = vram;
    return evidence;
  }
  return std::nullopt;
}

std::optional<OllamaRuntimeEvidence> fetch_native_ollama_runtime_evidence(std::string_view base_url,
                                                                          std::chrono::milliseconds timeout,
                                                                          std::string_view model) {
  HttpRequest request;
  request.method = "GET";
  request.url = std::string(base_url) + "/api/ps";
  request.connect_timeout = timeout;
  request.total_timeout = timeout;
  // Bounded like the other runtime answers: a runaway list costs the
  // evidence, never the memory of the process.
  request.max_body_bytes = kEvidenceBodyLimit;
  auto exchange = http_send(request);
  const auto* response = std::get_if<HttpResponse>(&exchange);
  // A transport failure, a status outside 2xx or unparsable JSON all give no evidence.
  if (!response || response->status < 200 || response->status > 299) return std::nullopt;
  auto parsed = parse_json(response->body);
  if (!parsed.ok()) return std::nullopt;
  return parse_ollama_runtime_evidence(parsed.value(), model);
}

void apply_ollama_runtime_evidence(BenchmarkResult& result, const OllamaRuntimeEvidence& evidence) {
  result.runtime_model_size_bytes = evidence.size_bytes;
  result.runtime_vram_bytes = evidence.vram_bytes;
  result.runtime_gpu_offload_percent = evidence.gpu_offload_percent;
  result.runtime_processor = evidence.processor;
  result.runtime_evidence_source = evidence.source;
}

Result<BenchmarkResult> run_ollama_api_prompt(const std::string& model, const std::string& prompt,
                                              std::chrono::seconds timeout, std::optional<uint32_t> output_cap,
                                              const std::optional<OllamaTuningRequest>& tuning, bool force_cpu,
                                              bool benchmark_mode, const std::string& runtime,
                                              const std::string& base_url) {
  // If profile resolution fails, the error is returned before any chat request is sent.
  TRY(const auto profile, ollama_model_policy::resolve(base_url, model));

  Json payload = ollama_chat_payload(model, prompt, force_cpu, benchmark_mode, output_cap, tuning);
  // The note is taken after apply, so it describes the payload as it will be sent.
  profile.apply(payload);
  const std::string profile_note = profile.note(payload);
  const std::string execution_mode = force_cpu ? "cpu" : "auto";

  // The clock starts after profile resolution, so elapsed covers only the chat exchange.
  const auto started = std::chrono::steady_clock::now();
  HttpRequest request;
  request.method = "POST";
  request.url = base_url + "/api/chat";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = canonical_json(payload);
  // The generation has no connect time-out of its own: the caller's total
  // time-out bounds the whole exchange.
  const auto timeout_ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout);
  request.connect_timeout = timeout_ms;
  request.total_timeout = timeout_ms;
  request.max_body_bytes = ollama_model_policy::kAnswerBodyLimit;
  auto exchange = http_send(request);
  // Only a failure to prepare the request gets the client text with its cause; every other outcome
  // is handed to read_json with the unavailable text.
  if (const auto* failure = std::get_if<HttpError>(&exchange); failure && failure->kind == HttpFailure::Preparation)
    return err(kGenerationClientError + failure->description);
  TRY(Json answer, ollama_model_policy::read_json(exchange, kGenerationUnavailableError));
  const auto elapsed = std::chrono::steady_clock::now() - started;

  TRY(BenchmarkResult result, benchmark_result_from_ollama_api(model, prompt, answer,
                                                               std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed),
                                                               execution_mode));
  // Joins the estimate note and the profile note; the trim removes the stray space when either is
  // empty.
  result.measurement_note = trim(result.measurement_note.value_or("") + " " + profile_note);

  // Evidence is read after the generation, under the same time limit; without it the placement
  // fields keep their defaults.
  if (auto evidence = fetch_native_ollama_runtime_evidence(base_url, timeout_ms, result.model))
    apply_ollama_runtime_evidence(result, *evidence);
  return result;
}

Result<BenchmarkResult> run_ollama_api_local(const std::string& model, const std::string& prompt,
                                             std::chrono::seconds timeout, std::optional<uint32_t> output_cap,
                                             const std::string& runtime, bool benchmark_mode,
                                             const std::string& base_url) {
  // No tuning and no forced CPU, so the runtime decides placement.
  return run_ollama_api_prompt(model, prompt, timeout, output_cap, std::nullopt, false, benchmark_mode, runtime,
                               base_url);
}

}  // namespace torvane
