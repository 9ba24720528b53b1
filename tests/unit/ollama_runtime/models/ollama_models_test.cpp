/*
 * Tests the helpers that sit between a person's model reference and the Ollama runtime. The
 * reference is validated and trimmed, `ollama list` text is parsed into InstalledModel records,
 * and those records are matched against a reference, chosen between native and WSL prefixes, and
 * round-tripped through JSON. The table tests feed each row on its own and print the input when a
 * row fails. The last tests put shell scripts named `ollama` on PATH through FakeTools, so the
 * command helpers run those scripts instead of a real runtime.
 */
#include "ollama_runtime/ollama_models.hpp"

#include <gtest/gtest.h>

#include "fakes/scan/fake_tools.hpp"

namespace torvane {
namespace {

using testing_scan::FakeTools;

// ---- model references ----

struct RefCase {
  std::string input;
  std::string expected;  // the validated reference, or the error text
  // Selects whether `expected` is compared with the returned value or with the error text.
  bool ok;
};

TEST(ValidateOllamaModelRef, AcceptsAndRefusesAsThePersonExpects) {
  // 100 two-byte characters make 200 bytes. Since the refusal says "too long" rather than
  // "invalid", the length is checked before the character set. It is counted in bytes, because 200
  // exceeds the 180 that the plain 'a' rows set as the limit.
  const std::string accented100 = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "é";
    return s;
  }();
  const std::vector<RefCase> cases = {
      {"llama3.2", "llama3.2", true},
      {"  qwen2.5:7b \t", "qwen2.5:7b", true},
      {"\xC2\xA0mistral\xE3\x80\x80", "mistral", true},  // no-break space and ideographic space trimmed
      {"registry.example.com/Team/Qwen2.5:7B-Instruct_Q4", "registry.example.com/Team/Qwen2.5:7B-Instruct_Q4", true},
      {"a//b::c", "a//b::c", true},
      {"model-with-dash", "model-with-dash", true},
      {std::string(180, 'a'), std::string(180, 'a'), true},
      {"", "Modèle Ollama requis.", false},
      {"   \n\t ", "Modèle Ollama requis.", false},
      {std::string(181, 'a'), "Nom de modèle trop long.", false},
      {accented100, "Nom de modèle trop long.", false},
      {"llama 3", "Nom de modèle Ollama invalide.", false},
      {"modèle", "Nom de modèle Ollama invalide.", false},
      {"llama;rm", "Nom de modèle Ollama invalide.", false},
      {"llama$(id)", "Nom de modèle Ollama invalide.", false},
      // A leading dash would reach the runtime's command line as an option.
      {"-h", "Nom de modèle Ollama invalide.", false},
      {"--insecure", "Nom de modèle Ollama invalide.", false},
      {"  -llama3 ", "Nom de modèle Ollama invalide.", false},
  };
  for (const auto& c : cases) {
    auto r = validate_ollama_model_ref(c.input);
    // ASSERT stops at a row whose outcome differs, so value() or error() is only read on the side
    // that exists.
    ASSERT_EQ(r.ok(), c.ok) << "input: [" << c.input << "]";
    if (c.ok)
      EXPECT_EQ(r.value(), c.expected) << c.input;
    else
      EXPECT_EQ(r.error(), c.expected) << c.input;
  }
}

TEST(NormalizeOllamaRuntime, EveryWordIsTheNativeRuntime) {
  // Absent, empty, WSL and unknown words all give the same native name. The input never selects
  // WSL here.
  for (const std::optional<std::string>& w :
       {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{"ollama"},
        std::optional<std::string>{"wsl"}, std::optional<std::string>{"ollama_wsl"},
        std::optional<std::string>{"something else"}})
    EXPECT_EQ(normalize_ollama_runtime(w), "ollama");
}

// ---- list output ----

TEST(ParseOllamaList, RealListOutput) {
  // The first line is dropped as the header. The blank line yields no record, so five data lines
  // give four models. The third row uses a decimal comma.
  const std::string out =
      "NAME                       ID              SIZE      MODIFIED\n"
      "llama3.2:latest            a80c4f17acd5    2.0 GB    2 weeks ago\n"
      "nomic-embed-text:latest    0a109f422b47    274 MB    3 months ago\n"
      "hf.co/org/Model-GGUF:Q4_K_M  1234567890ab  4,7 GB  5 days ago\n"
      "\n"
      "llama3.2:latest            a80c4f17acd5    2.0 GB    2 weeks ago\n";
  auto models = parse_ollama_list_output(out, "ollama");
  ASSERT_EQ(models.size(), 4u);
  EXPECT_EQ(models[0].model_name, "llama3.2");
  EXPECT_EQ(models[0].model_tag, "latest");
  EXPECT_EQ(models[0].size_gb, 2.0);
  EXPECT_EQ(models[0].runtime, "ollama");
  EXPECT_FALSE(models[0].quantization);
  EXPECT_EQ(models[1].model_name, "nomic-embed-text");
  // Megabytes are divided by 1024, so 274 MB is 0.267578125 GB.
  EXPECT_DOUBLE_EQ(*models[1].size_gb, 274.0 / 1024.0);
  EXPECT_EQ(models[2].model_name, "hf.co/org/Model-GGUF");
  EXPECT_EQ(models[2].model_tag, "Q4_K_M");
  EXPECT_DOUBLE_EQ(*models[2].size_gb, 4.7);
  EXPECT_EQ(models[3].model_name, "llama3.2");  // duplicates are kept
}

TEST(ParseOllamaList, FirstLineIsAlwaysSkipped) {
  // Whatever the first line holds, it is skipped. A lone line, with or without a line feed, and
  // empty text all give nothing.
  EXPECT_TRUE(parse_ollama_list_output("NAME ID SIZE MODIFIED", "ollama").empty());
  EXPECT_TRUE(parse_ollama_list_output("NAME ID SIZE MODIFIED\n", "ollama").empty());
  EXPECT_TRUE(parse_ollama_list_output("", "ollama").empty());
  // Here the first line is a real model and is still lost. The CRLF endings show that the carriage
  // return is trimmed along with other white space.
  auto m = parse_ollama_list_output("llama3:8b x 4.7 GB\r\nqwen:7b y 4.1 GB\r\n", "ollama");
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].model_name, "qwen");
  EXPECT_EQ(m[0].model_tag, "7b");  // the carriage return is not part of the tag
}

struct LineCase {
  std::string line;
  std::string name;
  std::optional<std::string> tag;
  std::optional<double> size;
};

TEST(ParseOllamaList, LineTable) {
  // Fields split on any white space, including em space and no-break space. The name splits at the
  // first colon only, so "a:b:c" gives tag "b:c". A trailing colon gives an empty tag, and no
  // colon gives no tag. Only MB (divided by 1024, so 45 MB is 0.0439453125) and TB (multiplied by
  // 1024) rescale. A bare number or KB keeps its value, and a non-numeric size gives none.
  const std::vector<LineCase> cases = {
      {"llama3.2:latest a80c 2.0 GB 2 weeks ago", "llama3.2", "latest", 2.0},
      {"tiny:latest id 45 MB 1 day ago", "tiny", "latest", 0.0439453125},
      {"m:x id 2,5 GB now", "m", "x", 2.5},
      {"m:x id 512 MB now", "m", "x", 0.5},
      {"m:x id 1.2 TB now", "m", "x", 1.2 * 1024},
      {"m:x id 7", "m", "x", 7.0},
      {"m:x id 7 KB", "m", "x", 7.0},
      {"m:x id big GB", "m", "x", std::nullopt},
      {"m:x id", "m", "x", std::nullopt},
      {"name: id 1 GB", "name", "", 1.0},
      {":tag id 1 GB", "", "tag", 1.0},
      {"a:b:c id 1 GB", "a", "b:c", 1.0},
      {"plain id 3 gb", "plain", std::nullopt, 3.0},
      {"\tspaced\xE2\x80\x83out\xC2\xA0" "1\t GB", "spaced", std::nullopt, 1.0},
  };
  for (const auto& c : cases) {
    auto m = parse_ollama_list_line(c.line, "ollama");
    ASSERT_TRUE(m) << c.line;
    EXPECT_EQ(m->model_name, c.name) << c.line;
    EXPECT_EQ(m->model_tag, c.tag) << c.line;
    // value_or(-1) turns a missing size into a failed comparison rather than a dereference of an
    // empty optional.
    if (c.size)
      EXPECT_DOUBLE_EQ(m->size_gb.value_or(-1), *c.size) << c.line;
    else
      EXPECT_FALSE(m->size_gb) << c.line;
    EXPECT_EQ(m->runtime, "ollama");
    EXPECT_FALSE(m->quantization);
  }
  // Lines that are empty or made only of white space produce no record.
  EXPECT_FALSE(parse_ollama_list_line("", "ollama"));
  EXPECT_FALSE(parse_ollama_list_line(" \t \xC2\xA0", "ollama"));
}

// ---- matching ----

TEST(InstalledModelMatchesRef, Table) {
  auto model = [](std::string name, std::optional<std::string> tag) {
    InstalledModel m;
    m.model_name = std::move(name);
    m.model_tag = std::move(tag);
    m.runtime = "ollama";
    return m;
  };
  struct Case {
    InstalledModel m;
    std::string ref;
    bool match;
  };
  // Both sides are trimmed and compared without case. The whole name must match, so neither a
  // prefix nor a path suffix counts. An absent tag matches only a bare reference, with no implied
  // "latest", while an empty tag matches a reference that ends in a colon.
  const std::vector<Case> cases = {
      {model("llama3", "8b"), "LLAMA3", true},
      {model("llama3", std::nullopt), "llama3", true},
      {model("llama3", "8b"), "Llama3:8B", true},
      {model("llama3", "8b"), "llama3:70b", false},
      {model("llama3", "latest"), "llama3:latest", true},
      {model("llama3", std::nullopt), "llama3:latest", false},  // no default tag
      {model("llama3", std::nullopt), "llama3:", false},
      {model("llama3", ""), "llama3:", true},
      {model(" Llama3 ", " 8B "), "  llama3:8b ", true},
      {model("llama3", "8b"), "llama", false},
      {model("org/llama3", "8b"), "llama3", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(installed_model_matches_ref(c.m, c.ref), c.match)
        << c.m.model_name << ":" << c.m.model_tag.value_or("<none>") << " vs " << c.ref;
}

// ---- command prefix ----

TEST(OllamaCommandPrefix, Table) {
  struct Case {
    const char* runtimes;
    const char* prefix;
  };
  // The WSL prefix is chosen only when `ollama_wsl.installed` is boolean true and the native entry
  // is not true. Strings such as "yes", a missing entry, null and arrays all fall back to the
  // native prefix.
  const std::vector<Case> cases = {
      {R"({"ollama":{"installed":false},"ollama_wsl":{"installed":true}})", "wsl.exe ollama"},
      {R"({"ollama":{"installed":true},"ollama_wsl":{"installed":true}})", "ollama"},
      {R"({"ollama":{"installed":false},"ollama_wsl":{"installed":false}})", "ollama"},
      {R"({"ollama_wsl":{"installed":true}})", "wsl.exe ollama"},
      {R"({"ollama":{"installed":"yes"},"ollama_wsl":{"installed":"yes"}})", "ollama"},
      {R"({})", "ollama"},
      {R"(null)", "ollama"},
      {R"([1,2])", "ollama"},
  };
  for (const auto& c : cases) EXPECT_EQ(ollama_command_prefix(Json::parse(c.runtimes)), c.prefix) << c.runtimes;
}

// ---- JSON form ----

TEST(InstalledModelJson, WritesFiveKeysInOrder) {
  InstalledModel m;
  m.model_name = "llama3.2";
  m.model_tag = "latest";
  m.size_gb = 2.0;
  m.runtime = "ollama";
  // The keys come in a fixed order, and a whole size keeps its decimal point as 2.0.
  // `quantization` is null because nothing above sets it.
  EXPECT_EQ(write_json(to_json(m)),
            R"({"model_name":"llama3.2","model_tag":"latest","size_gb":2.0,"runtime":"ollama","quantization":null})");
  InstalledModel bare;
  bare.model_name = "x";
  bare.runtime = "ollama";
  EXPECT_EQ(write_json(to_json(bare)),
            R"({"model_name":"x","model_tag":null,"size_gb":null,"runtime":"ollama","quantization":null})");
}

TEST(InstalledModelJson, ReadsAliasesAndRefusesFaults) {
  auto decode = [](const char* text) { return JsonDecode<InstalledModel>::decode(Json::parse(text)); };
  // The aliases `name` and `source` fill `model_name` and `runtime`. The optional fields stay
  // empty when absent.
  auto a = decode(R"({"name":"llama3","source":"ollama"})");
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->model_name, "llama3");
  EXPECT_EQ(a->runtime, "ollama");
  EXPECT_FALSE(a->model_tag);
  EXPECT_FALSE(a->size_gb);
  EXPECT_FALSE(a->quantization);

  // An integer size is read as a double, the alias `tag` fills `model_tag`, and the unknown key
  // `x` is ignored.
  auto b = decode(R"({"model_name":"q","tag":"7b","size_gb":4,"runtime":"ollama","quantization":"Q4_K_M","x":1})");
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(b->model_tag, "7b");
  EXPECT_EQ(b->size_gb, 4.0);
  EXPECT_EQ(b->quantization, "Q4_K_M");

  auto c = decode(R"({"model_name":"q","model_tag":null,"size_gb":null,"runtime":"ollama","quantization":null})");
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_FALSE(c->model_tag);

  struct Bad {
    const char* text;
    const char* needle;
  };
  // An alias together with its own key counts as a duplicate of the canonical field. The errors
  // are checked by substring, so only the quoted part is fixed.
  const std::vector<Bad> bad = {
      {R"({"model_name":"q","runtime":"ollama","size_gb":"4"})", "invalid type"},
      {R"({"model_name":"q"})", "missing field `runtime`"},
      {R"({"runtime":"ollama"})", "missing field `model_name`"},
      {R"({"name":"a","model_name":"b","runtime":"ollama"})", "duplicate field `model_name`"},
      {R"({"model_name":"a","tag":"x","model_tag":"y","runtime":"ollama"})", "duplicate field `model_tag`"},
      {R"({"model_name":"a","runtime":"ollama","source":"ollama"})", "duplicate field `runtime`"},
      {R"({"model_name":5,"runtime":"ollama"})", "invalid type"},
      {R"({"model_name":"a","runtime":"ollama","model_tag":3})", "invalid type"},
      {R"(["a","b"])", "invalid type"},
  };
  for (const auto& c : bad) {
    auto r = decode(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_NE(r.error().find(c.needle), std::string::npos) << c.text << " -> " << r.error();
  }
}

TEST(InstalledModelJson, RoundTrip) {
  // "NAME" is taken as the header. "bare id" gives a record with no tag and no size, so the round
  // trip also covers null members.
  auto parsed = parse_ollama_list_output("NAME\nqwen2.5:7b id 4.7 GB x\nbare id", "ollama");
  for (const auto& m : parsed) {
    auto back = JsonDecode<InstalledModel>::decode(to_json(m));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(write_json(to_json(*back)), write_json(to_json(m)));
  }
}

// ---- the runtime's command line, through fake executables on PATH ----

TEST(RunOllamaCommandFor, AnswersTrimmedStdoutOfASuccessfulRun) {
  FakeTools tools;
  // The script answers by its first argument. `--version` pads its text, `blank` prints only white
  // space, `fail` prints to both streams and exits 1, and `args` echoes its argument count and
  // arguments.
  tools.script("ollama",
               "case \"$1\" in\n"
               "  --version) printf '  ollama version is 0.6.5\\n\\n' ;;\n"
               "  list) printf 'NAME ID SIZE MODIFIED\\nllama3.2:latest abc 2.0 GB 2 weeks ago\\n' ;;\n"
               "  blank) printf '  \\n\\t ' ;;\n"
               "  fail) echo 'Error: could not connect to ollama app' >&2; echo partial; exit 1 ;;\n"
               "  args) printf '%s|' \"$#\" \"$@\" ;;\n"
               "esac");
  EXPECT_EQ(run_ollama_command_for("ollama", "--version"), "ollama version is 0.6.5");
  // "wsl" normalizes to the native runtime, so the same script runs. "1|args|" shows the
  // subcommand arrived as a single argument.
  EXPECT_EQ(run_ollama_command_for("wsl", "args"), "1|args|");  // exactly one argument, no shell
  // Output that is only white space, or any output from a failed run, gives no answer rather than
  // an empty string.
  EXPECT_FALSE(run_ollama_command_for("ollama", "blank"));
  EXPECT_FALSE(run_ollama_command_for("ollama", "fail"));

  // This runs `list` through the same script and parses it. The header is dropped, leaving one
  // model.
  auto listed = list_installed_ollama_models();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].model_name, "llama3.2");
  EXPECT_EQ((*listed)[0].runtime, "ollama");
}

TEST(RunOllamaCommandFor, MissingRuntimeGivesNothing) {
  FakeTools tools;  // PATH holds only an empty directory
  EXPECT_FALSE(run_ollama_command_for("ollama", "--version"));
  // With no executable found, both helpers give nothing instead of failing loudly.
  EXPECT_FALSE(list_installed_ollama_models());
}

TEST(RunOllamaCommandFor, ServerDownGivesNoList) {
  FakeTools tools;
  // A failing `list` gives no list at all, distinct from an empty list of models.
  tools.script("ollama", "echo 'Error: could not connect to a running Ollama instance' >&2\nexit 1");
  EXPECT_FALSE(list_installed_ollama_models());
}

}  // namespace
}  // namespace torvane
