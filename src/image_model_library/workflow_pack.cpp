/*
 * Builds a fixed text-to-image editor graph for a named pack and writes it as a new JSON file in a
 * subfolder of the Downloads directory. workflow_input, workflow_output and workflow_node build
 * the per-node objects. workflow_document wires them together with a link table and adds metadata
 * naming the required model, and serialize_workflow turns the sorted document into bytes.
 * export_workflow finds the pack and its catalog model, serializes the graph, writes a temporary
 * file and renames it into place without replacing anything. export_comfyui_workflow_pack resolves
 * the Downloads folder and runs that export on the blocking pool.
 */
#include "image_model_library/workflow_pack.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "image_model_library/model_download.hpp"
#include "lib/app_paths.hpp"
#include "lib/file_tools.hpp"
#include "lib/files.hpp"
#include "lib/runtime.hpp"
#include "lib/text.hpp"
#include "lib/util.hpp"

namespace torvane {

}  // namespace torvane

namespace torvane::image_model_library {

namespace fs = std::filesystem;

namespace {

// The prompts are fixed, so the document varies only with the pack's id, size, seed, steps and cfg
// and with the model's fields.
const char* const kPositivePrompt =
    "studio photograph of a small red robot beside a green plant, neutral background, soft light";
const char* const kNegativePrompt = "text, watermark, logo, low quality, blurry";

// Positional entry: link id, source node, source output slot, target node, target input slot,
// type. For example, link(6, 4, 0, 5, 3, "LATENT") carries node 4's output 0 into node 5's input
// slot 3.
Json link(uint64_t id, uint64_t source, uint64_t source_slot, uint64_t target, uint64_t target_slot,
          const char* type) {
  return Json::array({id, source, source_slot, target, target_slot, type});
}

}  // namespace

// An input holds exactly one incoming link id, which must equal the id of a link-table entry
// targeting this node.
Json workflow_input(const std::string& name, const std::string& type, uint64_t link_id) {
  Json j = Json::object();
  j["link"] = link_id;
  j["name"] = name;
  j["type"] = type;
  return j;
}

// An output lists every link id leaving it, and slot_index is its position among the node's
// outputs. For example, the loader's CLIP output {2, 3} feeds both text encoders.
Json workflow_output(const std::string& name, const std::string& type, const std::vector<uint64_t>& links,
                     uint64_t slot_index) {
  Json j = Json::object();
  j["links"] = Json(links);
  j["name"] = name;
  j["slot_index"] = slot_index;
  j["type"] = type;
  return j;
}

// Position, size and order come from the layout, and mode is 0 with empty flags. widgets holds the
// node's widget values positionally, so their order must follow the node type's widget order.
Json workflow_node(uint64_t id, const std::string& type, const NodeLayout& layout, Json inputs, Json outputs,
                   Json widgets) {
  Json node = Json::object();
  node["flags"] = Json::object();
  node["id"] = id;
  node["inputs"] = std::move(inputs);
  node["mode"] = uint64_t{0};
  node["order"] = layout.order;
  node["outputs"] = std::move(outputs);
  node["pos"] = Json::array({layout.x, layout.y});
  Json properties = Json::object();
  properties["Node name for S&R"] = type;
  node["properties"] = std::move(properties);
  node["size"] = Json::array({layout.width, layout.height});
  node["type"] = type;
  node["widgets_values"] = std::move(widgets);
  return node;
}

// Ids must agree in three places: the input's link id, the link-table entry and the source
// output's links list. last_node_id and last_link_id below must stay equal to the highest ids, 7
// and 9, whenever a node or link is added.
Json workflow_document(const ImageWorkflowPack& pack, const PinnedCatalogEntry& model) {
  Json nodes = Json::array();
  // The loader's only widget is the catalog model's filename, which must match the file that is
  // expected to be on disk.
  nodes.push_back(workflow_node(1, "CheckpointLoaderSimple", {20, 250, 315, 98, 0}, Json::array(),
                                Json::array({workflow_output("MODEL", "MODEL", {1}, 0),
                                             workflow_output("CLIP", "CLIP", {2, 3}, 1),
                                             workflow_output("VAE", "VAE", {8}, 2)}),
                                Json::array({model.filename})));
  nodes.push_back(workflow_node(2, "CLIPTextEncode", {380, 110, 410, 164, 1},
                                Json::array({workflow_input("clip", "CLIP", 2)}),
                                Json::array({workflow_output("CONDITIONING", "CONDITIONING", {4}, 0)}),
                                Json::array({kPositivePrompt})));
  nodes.push_back(workflow_node(3, "CLIPTextEncode", {380, 330, 410, 164, 2},
                                Json::array({workflow_input("clip", "CLIP", 3)}),
                                Json::array({workflow_output("CONDITIONING", "CONDITIONING", {5}, 0)}),
                                Json::array({kNegativePrompt})));
  // The widgets are width, height and a batch size of 1, all written as unsigned integers.
  nodes.push_back(workflow_node(4, "EmptyLatentImage", {420, 560, 315, 106, 3}, Json::array(),
                                Json::array({workflow_output("LATENT", "LATENT", {6}, 0)}),
                                Json::array({static_cast<uint64_t>(pack.width), static_cast<uint64_t>(pack.height),
                                             uint64_t{1}})));
  // Sampler widgets in positional order: seed, seed control "fixed", steps, cfg, sampler name,
  // scheduler, denoise 1.0.
  nodes.push_back(workflow_node(
      5, "KSampler", {860, 240, 315, 262, 4},
      Json::array({workflow_input("model", "MODEL", 1), workflow_input("positive", "CONDITIONING", 4),
                   workflow_input("negative", "CONDITIONING", 5), workflow_input("latent_image", "LATENT", 6)}),
      Json::array({workflow_output("LATENT", "LATENT", {7}, 0)}),
      Json::array({pack.seed, "fixed", static_cast<uint64_t>(pack.steps), pack.cfg, "euler", "normal", 1.0})));
  nodes.push_back(workflow_node(6, "VAEDecode", {1230, 250, 210, 46, 5},
                                Json::array({workflow_input("samples", "LATENT", 7), workflow_input("vae", "VAE", 8)}),
                                Json::array({workflow_output("IMAGE", "IMAGE", {9}, 0)}), Json::array()));
  nodes.push_back(workflow_node(7, "PreviewImage", {1490, 220, 350, 300, 6},
                                Json::array({workflow_input("images", "IMAGE", 9)}), Json::array(), Json::array()));

  // Each entry repeats what the node inputs and outputs above already say. Adding or moving a link
  // means editing both places.
  Json links = Json::array({link(1, 1, 0, 5, 0, "MODEL"), link(2, 1, 1, 2, 0, "CLIP"), link(3, 1, 1, 3, 0, "CLIP"),
                            link(4, 2, 0, 5, 1, "CONDITIONING"), link(5, 3, 0, 5, 2, "CONDITIONING"),
                            link(6, 4, 0, 5, 3, "LATENT"), link(7, 5, 0, 6, 0, "LATENT"), link(8, 1, 2, 6, 1, "VAE"),
                            link(9, 6, 0, 7, 0, "IMAGE")});

  // ds is the editor view's offset and zoom. The second extra member records the pack id, the
  // model's id, filename and SHA-256, the catalog version and constant flags.
  Json ds = Json::object();
  ds["offset"] = Json::array({uint64_t{40}, uint64_t{40}});
  ds["scale"] = 0.8;
  Json veltrano = Json::object();
  veltrano["catalog_version"] = kCatalogVersion;
  veltrano["cloud_required"] = false;
  veltrano["core_nodes_only"] = true;
  veltrano["pack_id"] = pack.id;
  veltrano["personal_data_included"] = false;
  veltrano["required_model_filename"] = model.filename;
  veltrano["required_model_id"] = model.id;
  veltrano["required_model_sha256"] = model.sha256;
  veltrano["schema"] = "veltrano.comfyui_workflow_pack.v1";
  Json extra = Json::object();
  extra["ds"] = std::move(ds);
  extra["veltrano"] = std::move(veltrano);

  Json doc = Json::object();
  doc["nodes"] = std::move(nodes);
  doc["links"] = std::move(links);
  doc["groups"] = Json::array();
  doc["config"] = Json::object();
  doc["extra"] = std::move(extra);
  doc["version"] = 0.4;
  doc["last_node_id"] = uint64_t{7};
  doc["last_link_id"] = uint64_t{9};
  // Editors and diff tools see the same text for the same graph: keys in
  // byte order at every level.
  return sorted_json(doc);
}

// The output is pretty-printed by write_json_pretty; since the document was sorted beforehand, the
// same pack and model give the same bytes.
std::string serialize_workflow(const Json& document) { return write_json_pretty(document); }

// Uses the current time for the file name; the overload below takes the time explicitly so a
// caller can fix the name.
Result<Json> export_workflow(const fs::path& downloads, const WorkflowPackRequest& request) {
  return export_workflow(downloads, request, now_ms());
}

Result<Json> export_workflow(const fs::path& downloads, const WorkflowPackRequest& request, uint64_t time_ms) {
  // The id is trimmed before comparison. If two packs shared an id, the later one in the list
  // would be chosen.
  const std::string wanted = trim(request.pack_id);
  const ImageWorkflowPack* pack = nullptr;
  for (const auto& p : workflow_packs())
    if (p.id == wanted) pack = &p;
  if (!pack) return err("Pack de workflow IA Image inconnu.");
  // A pack whose model is not in the catalog ends the export with the lookup's error.
  TRY(auto model, catalog_model(pack->required_model_id));

  std::string bytes;
  // Any exception from building or writing the JSON becomes one French error result instead of
  // escaping.
  try {
    bytes = serialize_workflow(workflow_document(*pack, model));
  } catch (...) {
    return err("Impossible de sérialiser le workflow ComfyUI.");
  }
  // The digest covers exactly the bytes written and is returned in the receipt.
  const std::string digest = sha256_hex(bytes);

  const fs::path folder = downloads / "Veltrano" / "ComfyUI-Workflows";
  std::error_code ec;
  // The directory's existing already counts as success; the is_directory test also fails when the
  // path is a file.
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) return err("Impossible de créer le dossier d'export Veltrano.");

  // With pack id "sd15" and time_ms 1234, the name ends "-sd15-1234.json". Two exports in the same
  // millisecond collide and the second is refused.
  const std::string filename = "veltrano-" + pack->id + "-" + std::to_string(time_ms) + ".json";
  const fs::path final_path = folder / filename;
  struct stat st {};
  // This gives the clear message early; the no-replace rename below is what actually guarantees
  // nothing is overwritten.
  if (::stat(final_path.c_str(), &st) == 0) return err("Un workflow portant ce nom existe déjà.");

  // A fresh temporary file that is ours alone: never an existing file, never
  // through a link planted under its name. One left by an export that was
  // killed midway would hold the name for ever: that exact name is removed
  // first (unlink removes a link itself, never what it points to).
  const fs::path temp_path = folder / ("." + filename + ".tmp");
  (void)::unlink(temp_path.c_str());
  // The 0666 mode is reduced by the process umask, and O_CLOEXEC keeps the descriptor out of child
  // processes.
  const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return err("Impossible d'écrire le workflow temporaire.");
  // On failure the partial temporary file is removed, so no half-written file is left behind.
  if (write_flush_close(fd, bytes) != 0) {
    (void)::unlink(temp_path.c_str());
    return err("Impossible d'écrire le workflow temporaire.");
  }
  // Published only under a name nobody holds, even one taken since the check.
  const int rename_error = rename_no_replace(temp_path, final_path);
  if (rename_error != 0) {
    (void)::unlink(temp_path.c_str());
    if (rename_error == EEXIST) return err("Un workflow portant ce nom existe déjà.");
    return err("Impossible de finaliser le workflow : " + os_error_text(rename_error));
  }

  // The receipt gives only the folder relative to Downloads, plus the size and digest of the
  // content written.
  Json r = Json::object();
  r["schema_version"] = kWorkflowExportSchema;
  r["pack_id"] = pack->id;
  r["label"] = pack->label;
  r["filename"] = filename;
  r["destination"] = "downloads/Veltrano/ComfyUI-Workflows";
  r["bytes_written"] = static_cast<uint64_t>(bytes.size());
  r["content_sha256"] = digest;
  r["required_model_id"] = model.id;
  r["required_model_filename"] = model.filename;
  r["core_nodes_only"] = true;
  r["model_download_started"] = false;
  r["workflow_executed"] = false;
  r["personal_data_included"] = false;
  r["absolute_path_exposed"] = false;
  return r;
}

// Two failure layers exist. An interrupted blocking task is reported with a prefix, while an error
// from the export itself is passed through unchanged.
Result<Json> export_comfyui_workflow_pack(const WorkflowPackRequest& request) {
  auto downloads = user_download_dir();
  if (!downloads) return err("Dossier Téléchargements indisponible.");
  const fs::path folder = *downloads;
  // folder and request are captured by value so the task owns its copies.
  auto exported = run_blocking<Result<Json>>([folder, request] { return export_workflow(folder, request); });
  if (!exported.ok()) return err("Export workflow IA Image interrompu : " + exported.error());
  return std::move(exported).value();
}

}  // namespace torvane::image_model_library
