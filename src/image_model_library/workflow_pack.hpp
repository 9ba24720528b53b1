#pragma once
// Workflow packs as files: a pack expanded into ComfyUI's editor graph (seven
// core nodes, nine links), written into Downloads/Veltrano/ComfyUI-Workflows
// under a new time-stamped name, never over an existing file.
#include <filesystem>
#include <string>

#include "image_model_library/catalog.hpp"
#include "lib/json.hpp"
#include "lib/json_records.hpp"
#include "lib/result.hpp"

namespace torvane::image_model_library {

inline constexpr const char* kWorkflowExportSchema = "veltrano.comfyui_workflow_export.v1";

struct WorkflowPackRequest {
  std::string pack_id;  // missing counts as empty
};

Json workflow_input(const std::string& name, const std::string& type, uint64_t link);
Json workflow_output(const std::string& name, const std::string& type, const std::vector<uint64_t>& links,
                     uint64_t slot_index);
struct NodeLayout {
  uint64_t x, y, width, height, order;
};
Json workflow_node(uint64_t id, const std::string& type, const NodeLayout& layout, Json inputs, Json outputs,
                   Json widgets);
// The graph of a pack, every object's keys in byte order.
Json workflow_document(const ImageWorkflowPack& pack, const PinnedCatalogEntry& model);
// The file's bytes: indented, no byte-order mark, no final newline.
std::string serialize_workflow(const Json& document);

// The export into `downloads`, named with the current time (or `time_ms`);
// the receipt or one French sentence.
Result<Json> export_workflow(const std::filesystem::path& downloads, const WorkflowPackRequest& request);
Result<Json> export_workflow(const std::filesystem::path& downloads, const WorkflowPackRequest& request,
                             uint64_t time_ms);
// The command: the person's Downloads folder, then the export on the
// blocking pool.
Result<Json> export_comfyui_workflow_pack(const WorkflowPackRequest& request);

}  // namespace torvane::image_model_library

namespace torvane {
template <>
struct JsonRecord<image_model_library::WorkflowPackRequest> {
  static constexpr std::string_view what = "struct WorkflowPackRequest";
  static constexpr std::array members = {
      jsonread::member<&image_model_library::WorkflowPackRequest::pack_id>("pack_id").optional_not_null(),
  };
};
}  // namespace torvane
