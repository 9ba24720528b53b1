#pragma once
// Image benchmark: prepares a plan against the person's ComfyUI on 127.0.0.1
// (probe, published checkpoints, queue counter), submits one fixed 512 x 512
// text-to-image graph after a native confirmation, and follows only that
// prompt's history entry to completion, failure or time-out. The run lives
// in ImageBenchmarkState; nothing is written to disk, no image is read.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image_runtime_probe/comfyui_loopback.hpp"
#include "image_runtime_probe/image_runtime_probe.hpp"
#include "lib/app.hpp"
#include "lib/json.hpp"
#include "lib/json_records.hpp"
#include "lib/registry.hpp"

namespace torvane {

struct ImageBenchmarkRequest {
  std::optional<std::string> checkpoint;
  std::optional<uint16_t> port;  // absent or null: 8188
};

struct ImageCheckpointOption {
  std::string id;  // "/" as the only separator
  std::string id_sha256;
};

struct ImageCheckpointCatalog {
  std::vector<ImageCheckpointOption> items;  // at most 128
  bool truncated = false;
};

struct ImageBenchmarkPlan {
  std::string status;  // ready, runtime_not_detected, no_checkpoint, queue_busy, checkpoint_not_available
  std::string headline;
  std::string summary;
  bool action_available = false;
  uint16_t port = 8188;
  std::optional<ImageRuntimeBenchmarkContext> runtime;
  uint64_t queue_remaining = 0;
  ImageCheckpointCatalog checkpoints;
  std::optional<ImageCheckpointOption> selected_checkpoint;
};

// "veltrano.comfyui_image_benchmark_plan.v1".
Json to_json(const ImageBenchmarkPlan& plan);
Json to_json(const ImageCheckpointOption& option);

// An object with optional, nullable `checkpoint` (string) and `port`
// (integer 0..65535); other members ignored.
template <>
struct JsonRecord<ImageBenchmarkRequest> {
  static constexpr std::string_view what = "struct ImageBenchmarkRequest";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared};
  static constexpr std::array members = {
      jsonread::member<&ImageBenchmarkRequest::checkpoint>("checkpoint").optional(),
      jsonread::member<&ImageBenchmarkRequest::port>("port").optional(),
  };
};

namespace image_benchmark {

// ---- the loopback client and bounded reads ----

inline constexpr comfyui_loopback::ClientProfile kLocalClient{std::chrono::milliseconds(900),
                                                              std::chrono::milliseconds(5000)};
inline constexpr size_t kCheckpointsCap = 262144;
inline constexpr size_t kPromptCap = 524288;  // GET and POST "/prompt", "/history/{id}"
inline constexpr uint64_t kMaxQueueRemaining = 10000;
inline constexpr size_t kMaxCheckpoints = 128;
inline constexpr size_t kMaxCheckpointChars = 240;

inline constexpr const char* kLocalClientUnavailable = "Impossible de préparer le client ComfyUI local.";
// A new client for ComfyUI on loopback, or kLocalClientUnavailable. A
// request whose client cannot be made gives the same sentence.
Result<comfyui_loopback::ClientProfile> local_client();

// The body of an answer within its cap, or the refusal of a body too large
// or broken off.
Result<std::string> read_bounded_body(const comfyui_loopback::Answer& answer);

// One bounded GET answering parsed JSON, or a French sentence.
Result<Json> get_json(const comfyui_loopback::ClientProfile& client, uint16_t port, std::string_view path,
                      size_t cap);

// ---- the plan ----

// Trimmed, "\" turned into "/", and checked; nothing for a blank text;
// "Identifiant de checkpoint ComfyUI refusé." for a refused one.
Result<std::optional<std::string>> normalize_checkpoint_id(std::string_view text);

// Strings kept, normalised, stably sorted by their ASCII lower-cased form,
// adjacent duplicates dropped, cut to 128.
ImageCheckpointCatalog sanitize_checkpoint_catalog(const Json& value);
ImageCheckpointOption checkpoint_option(std::string id);

Json standard_protocol();
Json benchmark_boundaries();
std::vector<std::string> benchmark_limits();

ImageBenchmarkPlan blocked_plan(uint16_t port, std::string status, std::string headline, std::string summary,
                                std::optional<ImageRuntimeBenchmarkContext> runtime, uint64_t queue_remaining);

// The clients a preparation, a run and its monitor use; the commands use the
// defaults, tests shorten them.
struct Clients {
  comfyui_loopback::ClientProfile probe = image_runtime_probe::kProbeClient;
  std::function<Result<comfyui_loopback::ClientProfile>()> local = local_client;
};

// Probe, then (for a runtime with a device) the checkpoint list and the
// queue counter; the plan or one French sentence.
Result<ImageBenchmarkPlan> prepare(const ImageBenchmarkRequest& request, const Clients& clients = {});

// ---- the fixed graph ----

// The API-format graph of nodes "3".."9" for this checkpoint id, in the key
// order of its text form.
Json standard_workflow(const std::string& checkpoint_id);
// Its text form: compact, keys in byte order, 7.0 and 1.0 kept as floats.
std::string workflow_text(const Json& workflow);

// ---- the run ----

struct MonitorSettings {
  std::chrono::milliseconds poll_interval{750};
  std::chrono::milliseconds deadline{180000};
  uint8_t failure_threshold = 3;  // failed when more than this many reads in a row fail
};

struct RunSettings {
  Clients clients;
  MonitorSettings monitor;
  // Where the detached monitor runs: the runtime's blocking pool unless a
  // test runs it itself.
  std::function<void(std::function<void()>)> spawn_monitor;
};

using Slot = ImageBenchmarkState::Slot;
using Active = ImageBenchmarkState::Active;

bool is_terminal(std::string_view status);

// Operations on the cell: each holds its lock for one check and change.
Status reject_if_active(Slot& slot);
Status replace_active(Slot& slot, Active active);
Result<Active> active_clone(Slot& slot, const std::string& run_id);
Result<std::optional<Json>> current(Slot& slot, const std::optional<std::string>& run_id);
Result<Json> fail_active(Slot& slot, const std::string& run_id, const std::string& failure_class,
                         const std::string& summary);
Result<Json> mark_running(Slot& slot, const std::string& run_id, const std::string& prompt_id);
Result<Json> mark_completed(Slot& slot, const std::string& run_id, uint64_t started_at_ms);
Result<Json> mark_timed_out(Slot& slot, const std::string& run_id, uint64_t started_at_ms);
Result<Json> mark_cancel_requested(Slot& slot, const std::string& run_id);
Result<Json> record_history_poll(Slot& slot, const std::string& run_id);

// The dialog texts for a qualifying plan with a selected checkpoint.
Result<MessageDialog> native_confirmation_prompt(const ImageBenchmarkPlan& plan);

// Accepts 1 to 96 bytes of ASCII letters, digits and "-" after trimming.
std::optional<std::string> sanitize_prompt_id(std::string_view text);

enum class HistoryOutcome { Pending, Succeeded, Failed };
HistoryOutcome history_outcome(const Json& answer, const std::string& prompt_id);

// "img-" + Unix milliseconds + "-" + 16 hex digits from the OS random source.
Result<std::string> random_run_id();

Json run_evidence();

// The start command's body: confirmation, second preparation, registration,
// submission; the monitor is started on the blocking pool. Answers the run
// (running, or failed when the submission failed) or one French sentence.
Result<Json> start(AppHandle& app, std::shared_ptr<Slot> slot, const ImageBenchmarkRequest& request,
                   const RunSettings& settings = {});

// Follows one run until it is terminal or replaced. Blocking.
void monitor_run(std::shared_ptr<Slot> slot, std::string run_id, std::string prompt_id, uint16_t port,
                 uint64_t started_at_ms, const RunSettings& settings = {});

// The cancel command's body: a targeted queue removal for a run that is
// still waiting.
Result<Json> request_pending_cancellation(Slot& slot, const std::string& run_id, const Clients& clients = {});

}  // namespace image_benchmark

// prepare_comfyui_image_benchmark, start_comfyui_image_benchmark,
// get_comfyui_image_benchmark and cancel_pending_comfyui_image_benchmark.
void register_image_benchmark_commands(Registry& r);

}  // namespace torvane
