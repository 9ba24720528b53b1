// The fixed graph and its text form, on which the run's digest depends.
#include <gtest/gtest.h>

#include "image_benchmark/image_benchmark.hpp"
#include "lib/util.hpp"

namespace torvane {
namespace {

using image_benchmark::standard_workflow;
using image_benchmark::workflow_text;

// Pins the whole text byte for byte, so any change to a node, an input, a number form or the key
// order changes the run's digest and must show up here.
TEST(StandardWorkflow, TextFormIsExact) {
  const std::string text = workflow_text(standard_workflow("sd15.safetensors"));
  EXPECT_EQ(text,
            R"({"3":{"class_type":"KSampler","inputs":{"cfg":7.0,"denoise":1.0,"latent_image":["5",0],)"
            R"("model":["4",0],"negative":["7",0],"positive":["6",0],"sampler_name":"euler","scheduler":"normal",)"
            R"("seed":4242424242,"steps":20}},)"
            R"("4":{"class_type":"CheckpointLoaderSimple","inputs":{"ckpt_name":"sd15.safetensors"}},)"
            R"("5":{"class_type":"EmptyLatentImage","inputs":{"batch_size":1,"height":512,"width":512}},)"
            R"("6":{"class_type":"CLIPTextEncode","inputs":{"clip":["4",1],"text":"studio photograph of a small )"
            R"(red robot beside a green plant, neutral background, soft light"}},)"
            R"("7":{"class_type":"CLIPTextEncode","inputs":{"clip":["4",1],"text":"text, watermark, logo, low )"
            R"(quality, blurry"}},)"
            R"("8":{"class_type":"VAEDecode","inputs":{"samples":["3",0],"vae":["4",2]}},)"
            R"("9":{"class_type":"PreviewImage","inputs":{"images":["8",0]}}})");
  // The graph as held is already in the order of its text form.
  EXPECT_EQ(write_json(standard_workflow("sd15.safetensors")), text);
}

TEST(StandardWorkflow, LengthIsFixedPlusTheName) {
  // The names cover a one-letter name, path separators, non-ASCII letters and a 240-character
  // name, and each is expected to pass through unchanged.
  for (const std::string& name : std::vector<std::string>{"a", "sd15.safetensors", "SDXL/base/sd_xl_base_1.0.safetensors", "modèle ü.ckpt",
                           std::string(240, 'x')}) {
    const std::string text = workflow_text(standard_workflow(name));
    // size() counts bytes, so a non-ASCII name adds its UTF-8 bytes; for sd15.safetensors, which
    // is 16 bytes, the text is 804 bytes.
    EXPECT_EQ(text.size(), 788 + name.size()) << name;
    EXPECT_NE(text.find("\"ckpt_name\":\"" + name + "\""), std::string::npos) << "written as it is: " << name;
  }
}

TEST(StandardWorkflow, DigestFollowsOnlyTheName) {
  const std::string a1 = workflow_text(standard_workflow("a.safetensors"));
  const std::string a2 = workflow_text(standard_workflow("a.safetensors"));
  const std::string b = workflow_text(standard_workflow("b.safetensors"));
  EXPECT_EQ(a1, a2);
  EXPECT_EQ(sha256_hex(a1), sha256_hex(a2));
  EXPECT_NE(sha256_hex(a1), sha256_hex(b));
  ASSERT_EQ(a1.size(), b.size());
  size_t differing = 0;
  // The names differ only in their first letter, so exactly one differing byte shows that nothing
  // else in the text varies between calls.
  for (size_t i = 0; i < a1.size(); ++i) differing += a1[i] != b[i];
  EXPECT_EQ(differing, 1u);
}

TEST(StandardWorkflow, EscapedNamesAndNumberForms) {
  const std::string text = workflow_text(standard_workflow("we\"ird\\name"));
  EXPECT_NE(text.find(R"("ckpt_name":"we\"ird\\name")"), std::string::npos);
  // The quote and the backslash each gain an escaping backslash, so the 11-byte name is written as
  // 13 bytes, giving 801.
  EXPECT_EQ(text.size(), 788 + std::string("we\"ird\\name").size() + 2);

  const Json graph = standard_workflow("x");
  // cfg and denoise must stay floats for the text to read 7.0 and 1.0 rather than 7 and 1.
  EXPECT_TRUE(graph["3"]["inputs"]["cfg"].is_number_float());
  EXPECT_TRUE(graph["3"]["inputs"]["denoise"].is_number_float());
  // 4242424242 exceeds 2147483647, the largest signed 32-bit value, so the seed is held as an
  // unsigned number.
  EXPECT_TRUE(graph["3"]["inputs"]["seed"].is_number_unsigned());
  EXPECT_EQ(graph["3"]["inputs"]["seed"].get<uint64_t>(), 4242424242u);
  // Exactly one node, "9", may be a SaveImage or PreviewImage output.
  std::vector<std::string> outputs;
  for (const auto& [id, node] : graph.items())
    if (node["class_type"] == "SaveImage" || node["class_type"] == "PreviewImage") outputs.push_back(id);
  EXPECT_EQ(outputs, std::vector<std::string>{"9"});
}

}  // namespace
}  // namespace torvane
