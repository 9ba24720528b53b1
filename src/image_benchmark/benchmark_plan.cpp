// The benchmark plan: probe, checkpoint list, queue counter, requested
// checkpoint, and the fixed protocol, boundaries and limits.
#include <algorithm>

#include "image_benchmark/image_benchmark.hpp"
#include "lib/text.hpp"
#include "lib/util.hpp"

namespace torvane {

namespace image_benchmark {

namespace {

constexpr const char* kCheckpointRefused = "Identifiant de checkpoint ComfyUI refusé.";

// Decodes UTF-8 one character at a time and flags C0 controls (up to 0x1F), DEL and the C1 range
// (0x7F–0x9F). Other characters, including non-ASCII letters, pass.
bool has_control_character(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += n) {
    const char32_t c = utf8_char_at(s, i, n);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

// Splits on '/' and flags any segment that is empty, "." or "..". E.g. "a//b", "a/" and "a/../b"
// are all flagged, while "sd/model.safetensors" passes.
bool has_bad_segment(std::string_view id) {
  size_t start = 0;
  while (true) {
    const size_t slash = id.find('/', start);
    const std::string_view segment = id.substr(start, slash == std::string_view::npos ? id.npos : slash - start);
    if (segment.empty() || segment == "." || segment == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

}  // namespace

// Text that trims to nothing is not an error but a valid "no checkpoint" answer. Backslashes
// become slashes before the checks, so a\..\b is refused like a/../b. An absolute path, any colon,
// too many characters, a control character or a bad segment gives kCheckpointRefused.
Result<std::optional<std::string>> normalize_checkpoint_id(std::string_view text) {
  std::string id = trim(text);
  if (id.empty()) return std::optional<std::string>{};
  std::replace(id.begin(), id.end(), '\\', '/');
  if (char_count(id) > kMaxCheckpointChars || id.front() == '/' || id.find(':') != std::string::npos ||
      has_control_character(id) || has_bad_segment(id))
    return err(kCheckpointRefused);
  return std::optional<std::string>(std::move(id));
}

ImageCheckpointOption checkpoint_option(std::string id) {
  // The option carries the normalized id together with the SHA-256 hex digest of that id.
  std::string digest = sha256_hex(id);
  return ImageCheckpointOption{std::move(id), std::move(digest)};
}

// A non-array answer gives an empty catalog that is not marked truncated. Items that are not
// strings, are refused, or trim to nothing are dropped silently instead of failing the whole list.
ImageCheckpointCatalog sanitize_checkpoint_catalog(const Json& value) {
  ImageCheckpointCatalog catalog;
  if (!value.is_array()) return catalog;
  struct Entry {
    std::string key;  // the ASCII lower-cased copy the order is decided on
    std::string id;
  };
  std::vector<Entry> entries;
  for (const Json& item : value) {
    if (!item.is_string()) continue;
    auto id = normalize_checkpoint_id(item.get_ref<const std::string&>());
    if (!id.ok() || !id.value()) continue;
    entries.push_back({ascii_lower(**id), std::move(**id)});
  }
  // Stable sorting on the lower-cased key gives a case-insensitive order, and ids with the same
  // key keep the order the runtime listed them in.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  std::vector<std::string> ids;
  for (auto& e : entries)
    if (ids.empty() || ids.back() != e.id) ids.push_back(std::move(e.id));
  // truncated is decided after sorting and duplicate removal, and only the first kMaxCheckpoints
  // ids in sorted order are kept. E.g. one id over the limit sets the flag and drops the last id.
  catalog.truncated = ids.size() > kMaxCheckpoints;
  if (catalog.truncated) ids.resize(kMaxCheckpoints);
  for (auto& id : ids) catalog.items.push_back(checkpoint_option(std::move(id)));
  return catalog;
}

// Built from constants only, so every plan reports the same render settings.
Json standard_protocol() {
  Json j = Json::object();
  j["id"] = "veltrano-comfyui-txt2img-512-v1";
  j["width"] = 512;
  j["height"] = 512;
  j["steps"] = 20;
  j["cfg"] = 7.0;
  j["sampler"] = "euler";
  j["scheduler"] = "normal";
  j["seed"] = uint64_t{4242424242};
  j["batch_size"] = 1;
  j["output_node"] = "PreviewImage";
  j["prompt_kind"] = "fixed_non_personal";
  j["performance_scope"] = "wall_clock_model_load_sample_decode";
  j["quality_scored"] = false;
  return j;
}

// Every boundary is a constant, and the eleven flags in the list are all false.
Json benchmark_boundaries() {
  Json j = Json::object();
  j["loopback_only"] = true;
  j["installed_checkpoint_required"] = true;
  for (const char* k : {"model_download_started", "cloud_api_used", "api_key_sent", "custom_node_used",
                        "personal_prompt_used", "existing_workflow_read", "existing_history_read",
                        "existing_queue_details_read", "image_bytes_read_by_veltrano", "output_path_exported",
                        "raw_response_persisted"})
    j[k] = false;
  j["preview_may_exist_in_comfyui_temp"] = true;
  return j;
}

std::vector<std::string> benchmark_limits() {
  return {
      "Le benchmark V1 vise les checkpoints compatibles avec le workflow txt2img standard de ComfyUI ; certains "
      "modèles spécialisés peuvent refuser ce graphe.",
      "Le temps total inclut le chargement du modèle, l'échantillonnage et le décodage ; il ne mesure pas la qualité "
      "visuelle.",
      "ComfyUI peut conserver un aperçu temporaire ; Veltrano ne demande jamais ses octets ni son chemin.",
      "Aucun modèle, custom node, pilote ou composant n'est téléchargé par ce benchmark.",
      "Fermer Local Torvane n'interrompt pas de force un rendu déjà lancé dans ComfyUI.",
  };
}

// Produces a plan with no action, an empty checkpoint catalog and no selection.
ImageBenchmarkPlan blocked_plan(uint16_t port, std::string status, std::string headline, std::string summary,
                                std::optional<ImageRuntimeBenchmarkContext> runtime, uint64_t queue_remaining) {
  ImageBenchmarkPlan plan;
  plan.status = std::move(status);
  plan.headline = std::move(headline);
  plan.summary = std::move(summary);
  plan.action_available = false;
  plan.port = port;
  plan.runtime = std::move(runtime);
  plan.queue_remaining = queue_remaining;
  return plan;
}

// Runs in a fixed order, and any failing step returns an error: resolve the port, probe the
// runtime, list checkpoints, then read the queue counter. An undetected runtime is not an error
// but a blocked plan, and in that case the checkpoint and queue endpoints are never queried.
Result<ImageBenchmarkPlan> prepare(const ImageBenchmarkRequest& request, const Clients& clients) {
  TRY(const uint16_t port, image_runtime_probe::resolve_port(request.port));
  TRY(const ImageRuntimeProbeResult probed, image_runtime_probe::probe(ImageRuntimeProbeRequest{port}, clients.probe));
  auto context = probed.benchmark_context();
  if (!context)
    return blocked_plan(port, "runtime_not_detected", "Runtime ComfyUI requis",
                        "Lancez ComfyUI puis utilisez d'abord la détection locale.", std::nullopt, 0);

  TRY(const auto client, clients.local());
  TRY(const Json listed, get_json(client, port, "/models/checkpoints", kCheckpointsCap));
  ImageCheckpointCatalog catalog = sanitize_checkpoint_catalog(listed);
  TRY(const Json queue, get_json(client, port, "/prompt", kPromptCap));
  // The counter is read from exec_info.queue_remaining; any other shape leaves it missing.
  const Json* counter = nullptr;
  if (queue.is_object())
    if (const Json* exec = jsonread::member(queue, "exec_info"); exec && exec->is_object())
      counter = jsonread::member(*exec, "queue_remaining");
  std::optional<uint64_t> remaining;
  // Only an integer up to kMaxQueueRemaining is accepted. A non-integer, oversized or missing
  // counter fails prepare rather than being taken as zero.
  if (counter && counter->is_number_integer())
    if (auto n = jsonread::as_u64(*counter); n.ok() && *n <= kMaxQueueRemaining) remaining = *n;
  if (!remaining) return err("ComfyUI n'a pas retourné un compteur de file borné.");

  bool requested = false;
  std::optional<ImageCheckpointOption> selected;
  // A refused checkpoint id fails prepare, and one that trims to empty counts as not requested. A
  // valid id must equal a catalog id exactly to be selected.
  if (request.checkpoint) {
    TRY(const auto wanted, normalize_checkpoint_id(*request.checkpoint));
    if (wanted) {
      requested = true;
      for (const auto& item : catalog.items)
        if (item.id == *wanted) selected = item;
    }
  }

  ImageBenchmarkPlan plan;
  plan.port = port;
  plan.runtime = std::move(context);
  plan.queue_remaining = *remaining;
  plan.checkpoints = std::move(catalog);
  // The selection stays on the plan whichever status is chosen below.
  plan.selected_checkpoint = std::move(selected);
  // Status precedence: an empty catalog beats a busy queue, which beats a requested checkpoint
  // that has vanished. E.g. with 2 queued jobs and a missing requested checkpoint, the status is
  // queue_busy. Only the ready branch sets action_available.
  if (plan.checkpoints.items.empty()) {
    plan.status = "no_checkpoint";
    plan.headline = "Aucun checkpoint compatible détecté";
    plan.summary =
        "Ajoutez d'abord un checkpoint dans ComfyUI. Veltrano ne téléchargera aucun modèle automatiquement.";
  } else if (plan.queue_remaining > 0) {
    plan.status = "queue_busy";
    plan.headline = "ComfyUI travaille déjà";
    plan.summary =
        "Attendez que la file ComfyUI soit vide afin que le temps mesuré appartienne uniquement au rendu standard.";
  } else if (requested && !plan.selected_checkpoint) {
    plan.status = "checkpoint_not_available";
    plan.headline = "Checkpoint à resélectionner";
    plan.summary = "Le checkpoint choisi n'est plus publié par le runtime ComfyUI courant.";
  } else {
    plan.status = "ready";
    plan.headline = "Benchmark image prêt";
    plan.summary =
        "Choisissez un checkpoint installé puis lancez un rendu standard 512 \u00d7 512 mesuré localement.";
    plan.action_available = true;
  }
  return plan;
}

}  // namespace image_benchmark

Json to_json(const ImageCheckpointOption& option) {
  Json j = Json::object();
  j["id"] = option.id;
  // The label repeats the id unchanged.
  j["label"] = option.id;
  j["id_sha256"] = option.id_sha256;
  return j;
}

Json to_json(const ImageBenchmarkPlan& plan) {
  Json j = Json::object();
  j["schema_version"] = "veltrano.comfyui_image_benchmark_plan.v1";
  j["status"] = plan.status;
  j["headline"] = plan.headline;
  j["summary"] = plan.summary;
  j["action_available"] = plan.action_available;
  Json endpoint = Json::object();
  endpoint["host_class"] = "loopback_ipv4";
  endpoint["port"] = plan.port;
  endpoint["redirects_allowed"] = false;
  endpoint["proxy_allowed"] = false;
  j["endpoint"] = std::move(endpoint);
  if (plan.runtime) {
    Json rt = Json::object();
    rt["comfyui_version"] = plan.runtime->comfyui_version;
    rt["device_name"] = plan.runtime->device_name;
    rt["device_type"] = plan.runtime->device_type;
    j["runtime"] = std::move(rt);
  } else {
    j["runtime"] = nullptr;
  }
  Json queue = Json::object();
  queue["remaining"] = plan.queue_remaining;
  // empty is derived from the count, and details_read is always false because the plan holds only
  // the counter.
  queue["empty"] = plan.queue_remaining == 0;
  queue["details_read"] = false;
  j["queue"] = std::move(queue);
  Json catalog = Json::object();
  Json items = Json::array();
  for (const auto& item : plan.checkpoints.items) items.push_back(to_json(item));
  catalog["items"] = std::move(items);
  // returned_count is the number of items kept after truncation, not the number the runtime
  // listed.
  catalog["returned_count"] = plan.checkpoints.items.size();
  catalog["truncated"] = plan.checkpoints.truncated;
  catalog["raw_response_persisted"] = false;
  j["checkpoints"] = std::move(catalog);
  j["selected_checkpoint"] = plan.selected_checkpoint ? to_json(*plan.selected_checkpoint) : Json(nullptr);
  j["protocol"] = image_benchmark::standard_protocol();
  j["boundaries"] = image_benchmark::benchmark_boundaries();
  j["limits"] = image_benchmark::benchmark_limits();
  return j;
}

}  // namespace torvane
