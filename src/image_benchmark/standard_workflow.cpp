// The fixed text-to-image graph the benchmark submits, in ComfyUI's API
// format. Its values are held here as constants of their own (not read from
// the announced protocol) so the digest of a run depends on this file only.
#include "image_benchmark/image_benchmark.hpp"

namespace torvane::image_benchmark {

namespace {

constexpr double kCfg = 7.0;
constexpr double kDenoise = 1.0;
constexpr uint64_t kSeed = 4242424242;  // above the signed 32-bit range on purpose
constexpr unsigned kSteps = 20;
constexpr unsigned kSize = 512;
constexpr unsigned kBatch = 1;
constexpr const char* kPositive =
    "studio photograph of a small red robot beside a green plant, neutral background, soft light";
constexpr const char* kNegative = "text, watermark, logo, low quality, blurry";

Json link(const char* node, unsigned output) { return Json::array({node, output}); }

Json node(const char* class_type, Json inputs) {
  Json n = Json::object();
  n["class_type"] = class_type;
  n["inputs"] = std::move(inputs);
  return n;
}

}  // namespace

Json standard_workflow(const std::string& checkpoint_id) {
  // Members are inserted in byte order, the order of the text form.
  Json sampler = Json::object();
  sampler["cfg"] = kCfg;
  sampler["denoise"] = kDenoise;
  sampler["latent_image"] = link("5", 0);
  sampler["model"] = link("4", 0);
  sampler["negative"] = link("7", 0);
  sampler["positive"] = link("6", 0);
  sampler["sampler_name"] = "euler";
  sampler["scheduler"] = "normal";
  sampler["seed"] = kSeed;
  sampler["steps"] = kSteps;

  Json loader = Json::object();
  loader["ckpt_name"] = checkpoint_id;

  Json latent = Json::object();
  latent["batch_size"] = kBatch;
  latent["height"] = kSize;
  latent["width"] = kSize;

  auto text_encode = [](const char* text) {
    Json inputs = Json::object();
    inputs["clip"] = link("4", 1);
    inputs["text"] = text;
    return inputs;
  };

  Json decode = Json::object();
  decode["samples"] = link("3", 0);
  decode["vae"] = link("4", 2);

  Json preview = Json::object();
  preview["images"] = link("8", 0);

  Json graph = Json::object();
  graph["3"] = node("KSampler", std::move(sampler));
  graph["4"] = node("CheckpointLoaderSimple", std::move(loader));
  graph["5"] = node("EmptyLatentImage", std::move(latent));
  graph["6"] = node("CLIPTextEncode", text_encode(kPositive));
  graph["7"] = node("CLIPTextEncode", text_encode(kNegative));
  graph["8"] = node("VAEDecode", std::move(decode));
  graph["9"] = node("PreviewImage", std::move(preview));
  return graph;
}

std::string workflow_text(const Json& workflow) { return canonical_json(workflow); }

}  // namespace torvane::image_benchmark
