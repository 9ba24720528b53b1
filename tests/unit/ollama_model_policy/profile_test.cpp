// Which models run locally and with which profile; how the profile edits the
// chat payload and describes it.
#include <gtest/gtest.h>

#include "ollama_runtime/ollama_http.hpp"
#include "ollama_model_policy/ollama_model_policy.hpp"

namespace torvane::ollama_model_policy {
namespace {

// Metadata of a local model that passes every check: gguf format, llama family and architecture,
// and a lowercase "completion" capability. Each case starts from a fresh copy of it and changes
// one part.
Json local_metadata() {
  return parse_json(R"({"details":{"format":"gguf","family":"llama"},
                        "model_info":{"general.architecture":"llama"},
                        "capabilities":["completion","tools"]})")
      .value();
}

// Each case edits the metadata and expects either acceptance or one exact error text. Where two
// checks fail together, the expected text shows which check runs first.
TEST(ModelPolicyFromMetadata, RefusalsInOrder) {
  struct Case {
    const char* label;
    std::string model;
    std::function<void(Json&)> edit;
    std::optional<std::string> error;  // nothing: accepted
  };
  const std::vector<Case> cases = {
      {"plain local model", "llama3.2:3b", [](Json&) {}, std::nullopt},
      {"empty remote_host, null remote_model", "llama3.2:3b",
       [](Json& m) {
         // An empty remote_host and a null remote_model both count as absent, so this case is
         // still accepted.
         m["remote_host"] = "";
         m["remote_model"] = nullptr;
       },
       std::nullopt},
      {"remote_host named", "llama3.2:3b", [](Json& m) { m["remote_host"] = "https://ollama.com:443"; },
       kLocalOnlyError},
      {"remote_model a number", "llama3.2:3b", [](Json& m) { m["remote_model"] = 7; }, kLocalOnlyError},
      {"remote_host an object", "llama3.2:3b", [](Json& m) { m["remote_host"] = Json::object(); }, kLocalOnlyError},
      {"reference ending in cloud, any case", "gpt-oss:120b-CLOUD", [](Json&) {}, kLocalOnlyError},
      {"remote wins over a bad format", "x", [](Json& m) {
         // This case has both a remote model and a non-gguf format, and it expects the local-only
         // refusal, so the remote check comes before the format check.
         m["remote_model"] = "x";
         m["details"]["format"] = "safetensors";
       },
       kLocalOnlyError},
      {"format in capitals", "llama3.2:3b", [](Json& m) { m["details"]["format"] = "GGUF"; }, kCapabilityError},
      {"other format", "llama3.2:3b", [](Json& m) { m["details"]["format"] = "safetensors"; }, kCapabilityError},
      {"no details", "llama3.2:3b", [](Json& m) { m.erase("details"); }, kCapabilityError},
      {"no completion capability", "nomic-embed-text", [](Json& m) { m["capabilities"] = {"embedding"}; },
       kCapabilityError},
      {"completion in capitals", "llama3.2:3b", [](Json& m) { m["capabilities"] = {"Completion"}; },
       kCapabilityError},
      {"capabilities missing", "llama3.2:3b", [](Json& m) { m.erase("capabilities"); }, kCapabilityError},
      {"capabilities not an array", "llama3.2:3b", [](Json& m) { m["capabilities"] = "completion"; },
       kCapabilityError},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one case's edit from leaking into the next.
    Json metadata = local_metadata();
    c.edit(metadata);
    auto r = Profile::from_metadata(c.model, metadata);
    if (c.error) {
      // ASSERT ends the test at the first case that should have been refused, before its error
      // text is read.
      ASSERT_FALSE(r.ok()) << c.label;
      EXPECT_EQ(r.error(), *c.error) << c.label;
    } else {
      // The error is streamed so that a wrongly refused case shows its reason.
      EXPECT_TRUE(r.ok()) << c.label << ": " << r.error();
    }
  }
}

// Low reasoning is chosen when the architecture is "gptoss" or "gpt-oss". When the architecture is
// absent or not a string, it is chosen when the family is exactly "gpt-oss". A string architecture
// naming another model outweighs the family, and the match is case-sensitive.
TEST(ModelPolicyFromMetadata, TheGptOssFamily) {
  struct Case {
    const char* label;
    Json architecture;  // null: absent
    Json family;        // null: absent
    bool low;
  };
  const std::vector<Case> cases = {
      {"architecture gptoss", "gptoss", "gptoss", true},
      {"architecture gpt-oss", "gpt-oss", nullptr, true},
      {"another architecture, family gpt-oss", "llama", "gpt-oss", false},
      {"no architecture, family gpt-oss", nullptr, "gpt-oss", true},
      {"architecture not a text, family gpt-oss", 5, "gpt-oss", true},
      {"family in capitals", nullptr, "GPT-OSS", false},
      {"no family at all", nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    Json metadata = local_metadata();
    // Both members are removed first, so a null in a case means truly absent instead of the llama
    // values from local_metadata.
    metadata["model_info"].erase("general.architecture");
    metadata["details"].erase("family");
    if (!c.architecture.is_null()) metadata["model_info"]["general.architecture"] = c.architecture;
    if (!c.family.is_null()) metadata["details"]["family"] = c.family;
    // The reference is gpt-oss:20b in every case, so the "no family at all" case shows that the
    // name alone never turns on low reasoning.
    auto r = Profile::from_metadata("gpt-oss:20b", metadata);
    ASSERT_TRUE(r.ok()) << c.label;
    EXPECT_EQ(r->low_reasoning, c.low) << c.label;
  }
}

// The standard profile sets think to false and adds no num_predict. Its note reads num_ctx from
// the payload (4096 for a chat payload) and writes "runtime" when num_predict is absent.
TEST(ModelPolicyProfile, StandardProfileOnAChatPayload) {
  Json payload = ollama_chat_payload("llama3.2:3b", "Bonjour", false, false, std::nullopt, std::nullopt);
  const Profile standard{false};
  standard.apply(payload);
  EXPECT_EQ(payload["think"], false);
  EXPECT_FALSE(payload["options"].contains("num_predict"));
  EXPECT_EQ(standard.note(payload),
            "Profil local v1 ; raisonnement demande : desactive ; contexte demande : 4096 ; sortie maximale : runtime "
            "tokens. Le debit inclut les tokens de raisonnement comptes par Ollama.");
}

// A benchmark payload starts with num_ctx 2048 and num_predict 96. The low profile sets think to
// "low" and raises the cap to 512, and the note reports that 512.
TEST(ModelPolicyProfile, LowReasoningOnABenchmarkPayload) {
  Json payload = ollama_chat_payload("gpt-oss:20b", "Q", false, true, std::nullopt, std::nullopt);
  const Profile low{true};
  low.apply(payload);
  EXPECT_EQ(payload["think"], "low");
  EXPECT_EQ(payload["options"]["num_predict"], 512);
  EXPECT_EQ(low.note(payload),
            "Profil local v1 ; raisonnement demande : low (non desactivable) ; contexte demande : 2048 ; sortie "
            "maximale : 512 tokens. Le debit inclut les tokens de raisonnement comptes par Ollama.");
}

// The low profile lifts num_predict to at least 512: 700 stays, 96 becomes 512, an absent value
// stays absent and a non-number such as "x" is kept. The standard profile leaves num_predict as it
// is, so 96 stays 96.
TEST(ModelPolicyProfile, OutputCapIsRaisedNeverLowered) {
  struct Case {
    bool low;
    Json predict;     // null: absent
    Json expected;    // null: absent
  };
  const std::vector<Case> cases = {
      {true, 700, 700}, {true, 96, 512}, {true, nullptr, nullptr}, {false, 96, 96}, {true, "x", "x"}};
  for (const auto& c : cases) {
    Json payload = ollama_chat_payload("m", "p", false, false, std::nullopt, std::nullopt);
    if (!c.predict.is_null()) payload["options"]["num_predict"] = c.predict;
    Profile{c.low}.apply(payload);
    if (c.expected.is_null())
      EXPECT_FALSE(payload["options"].contains("num_predict"));
    else
      EXPECT_EQ(payload["options"]["num_predict"], c.expected);
  }
}

// A num_ctx of -1 is written as 0, and a text num_predict is written in its JSON form, quotes
// included.
TEST(ModelPolicyProfile, NoteWritesWhateverNumPredictHolds) {
  Json payload = Json::object();
  payload["options"] = {{"num_ctx", -1}, {"num_predict", "beaucoup"}};
  EXPECT_EQ(Profile{false}.note(payload),
            "Profil local v1 ; raisonnement demande : desactive ; contexte demande : 0 ; sortie maximale : "
            "\"beaucoup\" tokens. Le debit inclut les tokens de raisonnement comptes par Ollama.");
}

// apply overwrites whatever think held, and a second profile replaces the first profile's value.
TEST(ModelPolicyProfile, ApplyReplacesAnyThinkValue) {
  Json payload = Json::object();
  payload["think"] = true;
  Profile{false}.apply(payload);
  EXPECT_EQ(payload["think"], false);
  Profile{true}.apply(payload);
  EXPECT_EQ(payload["think"], "low");
}

}  // namespace
}  // namespace torvane::ollama_model_policy
