/*
 * Runs the local benchmark and the local chat through the Ollama runtime, and converts benchmark
 * records to and from JSON. benchmark_ollama first builds the dialog texts, which validates the
 * model reference. It then checks that the model is installed and asks the person over the main
 * window before handing the request to benchmark_ollama_inner. That function prepares the prompt,
 * timeout, runtime label and output cap, then picks one of two runners. chat_ollama makes the same
 * runner choice without dialog or install check, with its own prefix and limits and no output cap.
 * The protocol string decides both the prompt shape and the output cap through the
 * structured-protocol list.
 */
#include "ollama_runtime/benchmark.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "ollama_runtime/ollama_http.hpp"
#include "ollama_runtime/ollama_models.hpp"
#include "lib/confirm.hpp"
#include "lib/runtime.hpp"
#include "lib/text.hpp"
#include "local_action_lane/local_action_lane.hpp"

namespace torvane {

// ---- reading and writing the records ----

Json to_json(const BenchmarkResult& r) {
  // Keys match the JsonRecord<BenchmarkResult> names, so benchmark_result_from_json_value reads
  // back what is written here.
  Json j = Json::object();
  j["model"] = r.model;
  j["prompt"] = r.prompt;
  j["elapsed_ms"] = r.elapsed_ms;
  j["output_chars"] = r.output_chars;
  j["estimated_tokens"] = r.estimated_tokens;
  j["estimated_tokens_per_second"] = r.estimated_tokens_per_second;
  j["measurement_source"] = r.measurement_source;
  j["measurement_note"] = json_or_null(r.measurement_note);
  j["total_duration_ms"] = r.total_duration_ms;
  j["load_duration_ms"] = r.load_duration_ms;
  j["prompt_eval_count"] = r.prompt_eval_count;
  j["prompt_eval_duration_ms"] = r.prompt_eval_duration_ms;
  j["prompt_tokens_per_second"] = r.prompt_tokens_per_second;
  j["eval_count"] = r.eval_count;
  j["eval_duration_ms"] = r.eval_duration_ms;
  j["success"] = r.success;
  j["timed_out"] = r.timed_out;
  j["output_preview"] = r.output_preview;
  j["output_text"] = r.output_text;
  j["output_truncated"] = r.output_truncated;
  j["done_reason"] = r.done_reason;
  j["error"] = json_or_null(r.error);
  j["execution_mode"] = r.execution_mode;
  j["runtime_model_size_bytes"] = r.runtime_model_size_bytes;
  j["runtime_vram_bytes"] = r.runtime_vram_bytes;
  j["runtime_gpu_offload_percent"] = r.runtime_gpu_offload_percent;
  j["runtime_processor"] = r.runtime_processor;
  j["runtime_evidence_source"] = r.runtime_evidence_source;
  j["created_at_ms"] = r.created_at_ms;
  return j;
}

Result<BenchmarkResult> benchmark_result_from_json_value(const Json& v) {
  return jsonread::read_record<BenchmarkResult>(v);
}

// ---- the local benchmark ----

namespace {

// A private workload pack asks for a JSON object and is scored on the terms
// of its own task: it goes out whole, without the plain protocol's one-sentence
// instruction that would contradict it.
constexpr std::array<std::string_view, 5> kStructuredProtocols = {
    "arena_objective_v1", "veltrano.autopilot.v1", "veltrano.recommendation.v2", "veltrano.arena.objective.v1",
    "veltrano.private_workload_pack.v1"};

// Exact, case-sensitive match; an absent protocol or any other value is the plain protocol.
bool is_structured(const std::optional<std::string>& protocol) {
  return protocol && std::find(kStructuredProtocols.begin(), kStructuredProtocols.end(), *protocol) !=
                         kStructuredProtocols.end();
}

// The same text prepare_benchmark_prompt builds for a blank plain prompt, so prompt_description
// can recognise it.
std::string standard_prepared_prompt() {
  return std::string(kBenchmarkStandardQuestion) + "\n" + kBenchmarkAnswerInstruction;
}

std::string prompt_description(const std::optional<std::string>& prompt) {
  // Describes the prompt as typed, before truncation, counting characters after trimming.
  const std::string trimmed = trim(prompt.value_or(""));
  // A blank or whitespace-only prompt gets this label without any count.
  if (trimmed.empty()) return "court standard Veltrano";
  const std::string count = std::to_string(char_count(trimmed));
  // Both the bare standard question and the question followed by its instruction count as
  // standard.
  if (trimmed == kBenchmarkStandardQuestion || trimmed == standard_prepared_prompt())
    return "standard Benchmark Tessary (" + count + " caractères)";
  return "personnalisé (" + count + " caractères)";
}

}  // namespace

uint64_t benchmark_timeout_seconds(const std::optional<uint64_t>& requested) {
  // Out-of-range values move to the nearest bound: 0 or 2 becomes 5 and 600 becomes 180. No value
  // gives 45.
  return requested ? std::clamp<uint64_t>(*requested, 5, 180) : 45;
}

std::optional<uint32_t> benchmark_protocol_output_cap(const std::optional<std::string>& protocol) {
  if (!is_structured(protocol)) return std::nullopt;
  // The recommendation protocol gets a cap of 224 and every other structured protocol 192; the
  // plain protocol gets none.
  return *protocol == "veltrano.recommendation.v2" ? 224u : 192u;
}

std::string prepare_benchmark_prompt(const std::optional<std::string>& prompt, bool structured) {
  // Trimmed first, so surrounding whitespace neither counts toward the limit nor is sent.
  std::string text = trim(prompt.value_or(""));
  if (text.empty()) text = kBenchmarkStandardQuestion;
  // Structured packs may run to 3000 characters. A plain prompt is cut to 500, so a 700-character
  // prompt sends its first 500 characters, a line feed, then the instruction.
  text = take_chars(text, structured ? 3000 : 500);
  if (structured) return text;
  return text + "\n" + kBenchmarkAnswerInstruction;
}

Result<NativeBenchmarkConfirmationPrompt> benchmark_native_confirmation_prompt(const BenchmarkRequest& request) {
  // A validation failure returns its message before any text is built.
  TRY(const std::string model, validate_ollama_model_ref(request.model));
  (void)normalize_ollama_runtime(request.runtime);
  // An absent force_cpu means automatic mode.
  const bool cpu = request.force_cpu.value_or(false);
  // Ten lines, blank ones included, joined by single line feeds with none after the last.
  const std::array<std::string, 10> lines = {
      "Lancer maintenant ce benchmark local ?",
      "",
      "Modèle : " + model,
      "Runtime : Ollama Linux",
      std::string("Mode : ") +
          (cpu ? "CPU seul, GPU désactivé pour ce test" : "automatique, accélération GPU si disponible"),
      "Durée maximale : " + std::to_string(benchmark_timeout_seconds(request.timeout_seconds)) + " secondes",
      "Prompt : " + prompt_description(request.prompt),
      "",
      "Le modèle doit déjà être installé. Cette commande ne télécharge rien et n'envoie rien au cloud.",
      "Le test peut mobiliser fortement le CPU, le GPU et la mémoire pendant la mesure.",
  };
  NativeBenchmarkConfirmationPrompt texts;
  texts.title = "Autoriser le benchmark local";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) texts.message += "\n";
    texts.message += lines[i];
  }
  texts.confirm_label = "Lancer le test";
  texts.cancel_label = "Annuler";
  return texts;
}

Result<BenchmarkResult> benchmark_ollama_inner(BenchmarkRequest request, const std::string& base_url) {
  // Validated here as well, so the run can be called directly without benchmark_ollama.
  TRY(const std::string model, validate_ollama_model_ref(request.model));
  const bool structured = is_structured(request.protocol);
  const std::string prompt = prepare_benchmark_prompt(request.prompt, structured);
  const std::chrono::seconds timeout(benchmark_timeout_seconds(request.timeout_seconds));
  const std::string runtime = normalize_ollama_runtime(request.runtime);
  // The cap comes from the same protocol, so a structured prompt gets both the 3000-character
  // limit and a cap, and a plain prompt neither.
  const std::optional<uint32_t> output_cap = benchmark_protocol_output_cap(request.protocol);
  const bool force_cpu = request.force_cpu.value_or(false);
  // Without CPU forcing or tuning the plain local runner is used; otherwise the prompt runner
  // receives the tuning and the CPU flag. The true argument sits where chat_ollama passes false.
  if (!force_cpu && !request.tuning)
    return run_ollama_api_local(model, prompt, timeout, output_cap, runtime, true, base_url);
  return run_ollama_api_prompt(model, prompt, timeout, output_cap, request.tuning, force_cpu, true, runtime, base_url);
}

Result<BenchmarkResult> benchmark_ollama(AppHandle& app, BenchmarkRequest request, const std::string& base_url) {
  // The dialog texts come first and validate the model reference, so an invalid reference never
  // reaches the installed check.
  TRY(const NativeBenchmarkConfirmationPrompt texts, benchmark_native_confirmation_prompt(request));
  (void)normalize_ollama_runtime(request.runtime);
  // Refuses before any dialog when the model is not confirmed in the runtime; nothing is
  // downloaded.
  if (!local_action_model_is_installed(request.model, kOllamaRuntimeLabel))
    return err(
        "Le modèle n'est pas confirmé dans le runtime Ollama demandé. Aucun téléchargement automatique n'a été "
        "lancé.");
  // An error from the dialog itself propagates; a refusal by the person becomes the cancelled
  // error below, with its machine-readable prefix.
  TRY(const bool confirmed,
      confirm_over_main_window(app, {texts.title, texts.message, texts.confirm_label, texts.cancel_label}));
  if (!confirmed)
    return err("benchmark_cancelled_by_user: benchmark annulé dans la boîte de dialogue système");

  // The run starts only after confirmation.
  return benchmark_ollama_inner(std::move(request), base_url);
}

// ---- local chat ----

uint64_t chat_timeout_seconds(const std::optional<uint64_t>& requested) {
  // Chat limits are 90 s by default, clamped to 5..300, so 1000 becomes 300.
  return requested ? std::clamp<uint64_t>(*requested, 5, 300) : 90;
}

Result<BenchmarkResult> chat_ollama(BenchmarkRequest request, const std::string& base_url) {
  TRY(const std::string model, validate_ollama_model_ref(request.model));
  // Trimmed, then cut to 2000 characters; a blank question is refused before the runtime is
  // contacted.
  const std::string question = take_chars(trim(request.prompt.value_or("")), 2000);
  if (question.empty()) return err("Question requise pour interroger le modele.");
  // The French prefix and a blank line precede the question; neither branch below passes an output
  // cap.
  const std::string prompt = std::string(kChatPrefix) + "\n\n" + question;
  const std::chrono::seconds timeout(chat_timeout_seconds(request.timeout_seconds));
  const std::string runtime = normalize_ollama_runtime(request.runtime);
  const bool force_cpu = request.force_cpu.value_or(false);
  if (!force_cpu && !request.tuning)
    return run_ollama_api_local(model, prompt, timeout, std::nullopt, runtime, false, base_url);
  return run_ollama_api_prompt(model, prompt, timeout, std::nullopt, request.tuning, force_cpu, false, runtime,
                               base_url);
}

}  // namespace torvane
