// The placement rules applied to a "/api/ps" body, and the request record.
#include <gtest/gtest.h>

#include "gpu_diagnostic/gpu_diagnostic.hpp"

namespace torvane::gpu_diagnostic {
namespace {

// The runtime is fixed at Native, so across the interpret tests only the model name varies.
Request named(std::string model) { return Request{Runtime::Native, std::move(model)}; }

// Builds one "/api/ps" entry with name and model both set to the given name. A discarded Json for
// size or vram leaves that key out, so tests can cover missing fields without a second helper.
Json entry(const std::string& name, Json size, Json vram) {
  Json e = Json::object();
  e["name"] = name;
  e["model"] = name;
  if (!size.is_discarded()) e["size"] = size;
  if (!vram.is_discarded()) e["size_vram"] = vram;
  return e;
}

// Wraps the entries under "models" and serializes them with write_json, so interpret is exercised
// on text, including its parsing step.
std::string body_of(Json models) {
  Json doc = Json::object();
  doc["models"] = std::move(models);
  return write_json(doc);
}

TEST(GpuDiagnosticResult, BaseDocumentHasElevenKeysInOrder) {
  const Json doc = result(Status::ModelNotLoaded, Runtime::Wsl);
  std::vector<std::string> keys;
  // Iterating the object collects keys in their stored order. The comparison below therefore fails
  // if Json reorders keys or if result adds, drops or renames one.
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "status", "runtime", "observed_at_ms", "gpu_placement_percent",
                                            "source", "model_selection", "generation_started", "model_downloaded",
                                            "performance_measured", "raw_response_persisted"}));
  EXPECT_EQ(doc["schema"], "veltrano.gpu_diagnostic.v1");
  EXPECT_EQ(doc["status"], "model_not_loaded");
  EXPECT_EQ(doc["runtime"], "wsl");
  EXPECT_TRUE(doc["observed_at_ms"].is_number_unsigned());
  // Asserts only a lower bound, so the check confirms a timestamp is filled in without depending
  // on the exact clock value.
  EXPECT_GT(doc["observed_at_ms"].get<uint64_t>(), 1600000000000ULL);
  EXPECT_TRUE(doc["gpu_placement_percent"].is_null());
  EXPECT_EQ(doc["source"], "none");
  EXPECT_EQ(doc["model_selection"], "none");
  // Each flag must be false in the base document; streaming the name makes a failure show which
  // flag it was.
  for (const char* flag : {"generation_started", "model_downloaded", "performance_measured", "raw_response_persisted"})
    EXPECT_EQ(doc[flag], false) << flag;
}

TEST(GpuDiagnosticResult, EveryStatusHasItsLowerCaseName) {
  const std::vector<std::pair<Status, std::string>> names = {
      {Status::Cpu, "cpu"},
      {Status::Gpu, "gpu"},
      {Status::Hybrid, "hybrid"},
      {Status::Empty, "empty"},
      {Status::ModelNotLoaded, "model_not_loaded"},
      {Status::SelectionRequired, "selection_required"},
      {Status::Cloud, "cloud"},
      {Status::Unknown, "unknown"},
      {Status::InvalidResponse, "invalid_response"},
      {Status::Unavailable, "unavailable"},
      {Status::Unsupported, "unsupported"},
      {Status::Timeout, "timeout"},
      {Status::Cancelled, "cancelled"}};
  // Each of the thirteen listed statuses must map to its snake_case spelling; a status that is not
  // listed here goes unchecked.
  for (const auto& [status, name] : names) EXPECT_EQ(status_text(status), name);
}

// One row of the placement table holds raw size and size_vram values of any Json type, or
// discarded to omit them, plus the expected status and percent.
struct PlacementCase {
  const char* label;
  Json size;
  Json vram;
  std::string status;
  Json percent;  // null when no placement
};

TEST(GpuDiagnosticInterpret, PlacementFromSizes) {
  // value_t::discarded serves as the "absent" marker that entry() recognizes and skips.
  const Json absent = Json(Json::value_t::discarded);
  // Percent is expected to round to one decimal. For example, 9449 of 10000 is 94.49, reported as
  // 94.5 and hybrid, while 9495 of 10000 is 94.95, rounded to 95.0 and reported as gpu. 1 of
  // 100000 rounds to 0.0 yet stays hybrid because some vram is used, whereas exactly 0 is cpu.
  // Size must be a positive integer and vram an integer from 0 to size. Floats, even whole ones,
  // and text give unknown with a null percent.
  const std::vector<PlacementCase> cases = {
      {"all in video memory", 4920000000ULL, 4920000000ULL, "gpu", 100.0},
      {"94.49 %", 10000, 9449, "hybrid", 94.5},
      {"949.5 rounds up", 10000, 9495, "gpu", 95.0},
      {"nothing in video memory", 10000, 0, "cpu", 0.0},
      {"a tiny share is still hybrid", 100000, 1, "hybrid", 0.0},
      {"vram above size", 100, 101, "unknown", nullptr},
      {"size 0", 0, 0, "unknown", nullptr},
      {"fractional size", 100.5, 10, "unknown", nullptr},
      {"size written with a fraction", 100.0, 10, "unknown", nullptr},
      {"missing size_vram", 100, absent, "unknown", nullptr},
      {"negative size_vram", 100, -1, "unknown", nullptr},
      {"size as text", "100", 10, "unknown", nullptr},
  };
  for (const auto& c : cases) {
    const Json doc = interpret(body_of(Json::array({entry("llama3.1:8b", c.size, c.vram)})), named("llama3.1:8b"));
    EXPECT_EQ(doc["status"], c.status) << c.label;
    EXPECT_EQ(doc["gpu_placement_percent"], c.percent) << c.label;
    // Without a percent, source and selection stay "none". A reported percent must be a float
    // tagged with the ps source and exact_name selection, since every row names its model.
    if (c.percent.is_null()) {
      EXPECT_EQ(doc["source"], "none") << c.label;
      EXPECT_EQ(doc["model_selection"], "none") << c.label;
    } else {
      EXPECT_TRUE(doc["gpu_placement_percent"].is_number_float()) << c.label;
      EXPECT_EQ(doc["source"], "ollama_api_ps") << c.label;
      EXPECT_EQ(doc["model_selection"], "exact_name") << c.label;
    }
  }
}

TEST(GpuDiagnosticInterpret, ZeroPercentIsWrittenAsAFloat) {
  const Json doc = interpret(body_of(Json::array({entry("m", 10, 0)})), named("m"));
  // The serialized form must be "0.0", not "0", so a zero share is still written as a float.
  EXPECT_EQ(write_json(doc["gpu_placement_percent"]), "0.0");
}

TEST(GpuDiagnosticInterpret, ChoosingTheEntry) {
  // One entry sits fully in video memory and the other not at all, so the resulting status shows
  // which entry was chosen.
  const Json two = Json::array({entry("llama3.1:8b", 10, 10), entry("qwen3:4b", 10, 0)});
  struct Case {
    const char* label;
    Json models;
    std::string model;
    std::string status;
    std::string selection;
  };
  // An exact, case-sensitive name match wins. With no name, a single loaded entry is taken as
  // only_loaded, while several require selection. Any malformed entry invalidates the whole
  // answer, even when the named entry is fine: a duplicate name, a name with a blank, a missing
  // name, a non-object, or a name longer than 128 bytes.
  const std::vector<Case> cases = {
      {"named among two", two, "qwen3:4b", "cpu", "exact_name"},
      {"nothing named, two loaded", two, "", "selection_required", "none"},
      {"nothing named, one loaded", Json::array({entry("qwen3:4b", 10, 10)}), "", "gpu", "only_loaded"},
      {"name differs in case", two, "Qwen3:4b", "model_not_loaded", "none"},
      {"named twice", Json::array({entry("m:1", 10, 10), entry("m:1", 10, 10)}), "m:1", "invalid_response", "none"},
      {"a blank in another entry's name", Json::array({entry("m:1", 10, 10), entry("bad name", 10, 10)}), "m:1",
       "invalid_response", "none"},
      {"an entry without a name", Json::array({entry("m:1", 10, 10), Json::object({{"model", "x"}})}), "m:1",
       "invalid_response", "none"},
      {"an entry that is not an object", Json::array({entry("m:1", 10, 10), 5}), "m:1", "invalid_response", "none"},
      {"a 129-byte name", Json::array({entry(std::string(129, 'a'), 10, 10)}), "", "invalid_response", "none"},
      {"no entry", Json::array(), "m:1", "empty", "none"},
  };
  for (const auto& c : cases) {
    const Json doc = interpret(body_of(c.models), named(c.model));
    EXPECT_EQ(doc["status"], c.status) << c.label;
    EXPECT_EQ(doc["model_selection"], c.selection) << c.label;
  }
}

TEST(GpuDiagnosticInterpret, CloudEntries) {
  struct Case {
    const char* label;
    const char* key;
    Json value;
    std::string status;
  };
  // An empty remote_host string or a null remote_model leaves the entry local. Any remote_host
  // text, or a non-null remote_model (even false), marks it cloud.
  const std::vector<Case> cases = {
      {"empty remote_host", "remote_host", "", "gpu"},
      {"null remote_model", "remote_model", nullptr, "gpu"},
      {"remote_model false", "remote_model", false, "cloud"},
      {"remote_host named", "remote_host", "https://ollama.com:443", "cloud"},
  };
  for (const auto& c : cases) {
    Json e = entry("gpt-oss:120b-cloud", 10, 10);
    // operator[] adds the key to an entry that otherwise has no remote fields.
    e[c.key] = c.value;
    EXPECT_EQ(interpret(body_of(Json::array({e})), named(""))["status"], c.status) << c.label;
  }
}

TEST(GpuDiagnosticInterpret, MalformedAnswers) {
  Json many = Json::array();
  // The 65 entries m0 to m64 exceed the accepted count; removing the last one gives 64, which is
  // still accepted.
  for (int i = 0; i < 65; ++i) many.push_back(entry("m" + std::to_string(i), 10, 10));
  Json sixty_four = many;
  sixty_four.erase(sixty_four.size() - 1);

  std::string padded = body_of(Json::array());
  // Pads a valid empty-models body with trailing spaces to exactly kMaxBodyBytes. The text stays
  // valid JSON, so only its length decides between "empty" and invalid_response.
  const std::string exact = padded + std::string(kMaxBodyBytes - padded.size(), ' ');
  const std::string over = exact + " ";

  struct Case {
    const char* label;
    std::string body;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"not JSON", "<html>", "invalid_response"},
      {"empty body", "", "invalid_response"},
      {"no models key", R"({"loaded":[]})", "invalid_response"},
      {"models not an array", R"({"models":{}})", "invalid_response"},
      {"an array at the top", R"([])", "invalid_response"},
      {"a duplicate key", R"({"models":[],"models":[]})", "invalid_response"},
      {"65 entries", body_of(many), "invalid_response"},
      {"64 entries, none named", body_of(sixty_four), "selection_required"},
      {"exactly 131072 bytes", exact, "empty"},
      {"131073 bytes", over, "invalid_response"},
  };
  // No model is named, so a well-formed list of 64 distinct names yields selection_required rather
  // than a choice.
  for (const auto& c : cases) EXPECT_EQ(interpret(c.body, named(""))["status"], c.status) << c.label;
}

// Request decodes either from an object with a required runtime and an optional model, or from an
// array of runtime followed by an optional model. Error strings are compared verbatim.
TEST(GpuDiagnosticRequest, ObjectAndArrayForms) {
  struct Case {
    const char* label;
    const char* json;
    std::optional<std::string> error;  // nothing: decodes
    Runtime runtime = Runtime::Native;
    std::string model = "";
  };
  // Runtime names are lower-case and case-sensitive, and unknown keys are rejected rather than
  // ignored. An array needs one or two elements.
  const std::vector<Case> cases = {
      {"runtime only", R"({"runtime":"native"})", std::nullopt, Runtime::Native, ""},
      {"both", R"({"model":"llama3.1:8b","runtime":"wsl"})", std::nullopt, Runtime::Wsl, "llama3.1:8b"},
      {"array form", R"(["wsl","qwen3:4b"])", std::nullopt, Runtime::Wsl, "qwen3:4b"},
      {"array with runtime only", R"(["native"])", std::nullopt, Runtime::Native, ""},
      {"unknown key", R"({"runtime":"native","extra":1})",
       std::string("unknown field `extra`, expected `runtime` or `model`")},
      {"missing runtime", R"({"model":"x"})", std::string("missing field `runtime`")},
      {"other runtime", R"({"runtime":"docker"})", std::string("unknown variant `docker`, expected `native` or `wsl`")},
      {"runtime in capitals", R"({"runtime":"Native"})",
       std::string("unknown variant `Native`, expected `native` or `wsl`")},
      {"model not a string", R"({"runtime":"native","model":5})",
       std::string("invalid type: integer `5`, expected a string")},
      {"empty array", R"([])", std::string("invalid length 0, expected struct Request with 2 elements")},
      {"three elements", R"(["native","x","y"])", std::string("invalid length 3, expected fewer elements in array")},
      {"a string", R"("native")", std::string("invalid type: string \"native\", expected struct Request")},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json(c.json);
    // Every case's text is valid JSON and only decoding is meant to fail, so a parse failure stops
    // the test here.
    ASSERT_TRUE(parsed.ok()) << c.label;
    auto decoded = JsonDecode<Request>::decode(parsed.value());
    if (c.error) {
      ASSERT_FALSE(decoded.ok()) << c.label;
      EXPECT_EQ(decoded.error(), *c.error) << c.label;
    } else {
      ASSERT_TRUE(decoded.ok()) << c.label << ": " << decoded.error();
      EXPECT_EQ(decoded->runtime, c.runtime) << c.label;
      EXPECT_EQ(decoded->model, c.model) << c.label;
    }
  }
}

}  // namespace
}  // namespace torvane::gpu_diagnostic
