// The MCP endpoint's HTTP answers, byte for byte: every tool call and
// resource read (and the envelope's errors around them) over several
// snapshots, from the small one to one of about 1 MiB, against the answers
// recorded in mcp_answers.golden.json (size and SHA-256 of each). Rewrite the
// record only for a deliberate change of an answer:
//   TORVANE_UPDATE_GOLDEN=1 build/tests/test_local_capability_bridge --gtest_filter='BridgeMcpAnswers.*'
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <fstream>
#include <sstream>

#include "kit/capability_snapshot.hpp"
#include "lib/text.hpp"
#include "lib/util.hpp"
#include "local_mcp_http/local_mcp_http.hpp"
#include "local_capability_bridge/local_capability_bridge.hpp"

namespace torvane::local_capability_bridge {
namespace {

constexpr uint64_t kAnswersExpiry = 1785147300000;
const std::string kGolden =
    std::string(TORVANE_SOURCE_DIR) + "/tests/unit/local_capability_bridge/mcp_answers.golden.json";

struct NamedSnapshot {
  std::string name;
  Json snapshot;
};

std::vector<NamedSnapshot> snapshots() {
  std::vector<NamedSnapshot> out;
  out.push_back({"page", testkit::page_capability_snapshot()});
  out.push_back({"kit", testkit::valid_capability_snapshot()});

  // Members missing: nulls and empty lists in the payloads.
  Json sparse = testkit::valid_capability_snapshot();
  for (const char* key : {"generated_at", "installed_models", "benchmark_proofs", "corvessa_desk", "recommendation"})
    sparse.erase(key);
  sparse["passport"].erase("binding");
  sparse["passport"].erase("model_autopilot");
  testkit::reseal_passport(sparse);
  out.push_back({"sparse", std::move(sparse)});

  // Odd shapes and texts that need escaping in both forms.
  Json odd = testkit::valid_capability_snapshot();
  odd["benchmark_proofs"] = Json::object({{"not", "a list"}});
  odd["installed_models"] = Json::array({Json::object({{"model_name", "a\"b\\c\n\t\x01 é 🚀 </script>"},
                                                       {"size_gb", -0.5},
                                                       {"big", uint64_t{18446744073709551615u}},
                                                       {"neg", int64_t{-9007199254740993}},
                                                       {"empty_obj", Json::object()},
                                                       {"empty_list", Json::array()}})});
  odd["corvessa_desk"] = "texte seul";
  odd["generated_at"] = 1785146400000;
  odd["passport"]["machine"] = Json::array({1.25, nullptr, true, "x"});
  testkit::reseal_passport(odd);
  out.push_back({"odd", std::move(odd)});

  out.push_back({"large", testkit::capability_snapshot_with_proofs(1000000)});
  return out;
}

std::vector<std::string> requests() {
  std::vector<std::string> out;
  const std::vector<std::string> ids = {"1", "\"a-b\"", "null", "{\"x\":[1,2]}", "-7", "2.5"};
  size_t i = 0;
  for (const char* tool : kToolNames) {
    const std::string& id = ids[i++ % ids.size()];
    out.push_back(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":")" + tool + R"("}})");
    out.push_back(R"({"id":42,"method":"tools/call","jsonrpc":"2.0","params":{"arguments":{},"name":")" +
                  std::string(tool) + R"("}})");
  }
  for (const char* uri : {"veltrano://passport/current", "veltrano://models/installed",
                          "veltrano://recommendation/current", "veltrano://corvessa-desk/handoff"}) {
    out.push_back(R"({"jsonrpc":"2.0","id":"r","method":"resources/read","params":{"uri":")" + std::string(uri) +
                  R"("}})");
  }
  for (const char* other : {
           R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"VELTRANO_GET_TORVANE_STATUS"}})",
           R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"veltrano_get_benchmark_proofs","arguments":null}})",
           R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"veltrano_get_benchmark_proofs","arguments":{"a":1}}})",
           R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":7}})",
           R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":[]})",
           R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})",
           R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"veltrano_get_benchmark_proofs"}})",
           R"({"jsonrpc":"1.0","id":1,"method":"tools/call","params":{"name":"veltrano_get_benchmark_proofs"}})",
           R"([{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"veltrano_get_benchmark_proofs"}}])",
           R"({"jsonrpc":"2.0","id":1,"method":"resources/read","params":{"uri":"veltrano://nope"}})",
           R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})",
           R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})",
       })
    out.push_back(other);
  return out;
}

std::string key_of(const std::string& snapshot, const std::string& request, bool with_origin) {
  return snapshot + (with_origin ? " origin " : " ") + request;
}

using Answerer = std::function<std::string(std::string_view body, std::optional<std::string_view> origin)>;
using AnswererFor = std::function<Answerer(const Json& snapshot)>;

// Size and digest of every answer; each request is asked `rounds` times of
// the same answerer (the later rounds in reverse order), every round's answer
// compared with the first.
Json answers_now(const AnswererFor& answerer_for, int rounds = 1) {
  Json record = Json::object();
  for (const auto& s : snapshots()) {
    Answerer answer = answerer_for(s.snapshot);
    std::vector<std::string> asked = requests();
    for (int round = 0; round < rounds; ++round) {
      for (const auto& request : asked) {
        for (bool with_origin : {false, true}) {
          std::optional<std::string_view> origin;
          if (with_origin) origin = "http://127.0.0.1:4111";
          const std::string bytes = answer(request, origin);
          const Json entry = Json::object({{"bytes", bytes.size()}, {"sha256", sha256_hex(bytes)}});
          const std::string key = key_of(s.name, request, with_origin);
          if (round == 0) {
            record[key] = entry;
          } else {
            EXPECT_EQ(record[key], entry) << "round " << round << ": " << key;
          }
        }
      }
      std::reverse(asked.begin(), asked.end());
    }
  }
  return record;
}

Json recorded_answers() {
  std::ifstream in(kGolden, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto recorded = parse_json(text.str());
  return recorded.ok() ? recorded.value() : Json(nullptr);
}

void expect_recorded(const Json& now) {
  const Json recorded = recorded_answers();
  ASSERT_TRUE(recorded.is_object()) << "record missing or unreadable: " << kGolden;
  ASSERT_EQ(recorded.size(), now.size());
  for (const auto& [key, value] : now.items()) {
    ASSERT_TRUE(recorded.contains(key)) << key;
    EXPECT_EQ(recorded[key], value) << key;
  }
}

TEST(BridgeMcpAnswers, ThePageSnapshotIsOneTheBridgeAccepts) {
  const Json page = testkit::page_capability_snapshot();
  ASSERT_TRUE(page.is_object()) << "tests/vectors/page-capability-bridge-snapshot.json missing or unreadable";
  auto kept = validate_payload(page);
  EXPECT_TRUE(kept.ok()) << kept.error();
}

TEST(BridgeMcpAnswers, AnswersBuiltAfreshAreTheRecordedOnes) {
  const Json now = answers_now([](const Json& snapshot) -> Answerer {
    return [&snapshot](std::string_view body, std::optional<std::string_view> origin) {
      return mcp_response_for_request(body, snapshot, kAnswersExpiry, origin);
    };
  });
  if (const char* update = std::getenv("TORVANE_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    std::ofstream(kGolden, std::ios::binary) << now.dump(1) << "\n";
    GTEST_SKIP() << "record rewritten: " << kGolden;
  }
  expect_recorded(now);
}

TEST(BridgeMcpAnswers, TheRunningEndpointAnswersTheRecordedBytesOnEveryCall) {
  // One endpoint per snapshot, as one bridge's server thread holds it: the
  // first call of each tool writes its result, the later ones reuse it.
  const Json now = answers_now(
      [](const Json& snapshot) -> Answerer {
        auto endpoint = std::make_shared<McpEndpoint>(snapshot, kAnswersExpiry);
        return [endpoint](std::string_view body, std::optional<std::string_view> origin) {
          return endpoint->response_for_request(body, origin);
        };
      },
      3);
  expect_recorded(now);
}

// What the server writes for a response: status, each header but the two it
// writes itself, and the body.
std::string as_sent(const LoopbackResponse& r) {
  std::string out = std::to_string(r.status) + "\n";
  for (const auto& [name, value] : r.headers) {
    const std::string lower = ascii_lower(name);
    if (lower != "content-length" && lower != "connection") out += name + ": " + value + "\n";
  }
  return out + "\n" + r.body;
}

TEST(BridgeMcpAnswers, ACountingClientGetsEachAnswerWithItsOwnId) {
  // The same call again and again, the id counting up (same length, then
  // longer, then a string): each answer carries its own id.
  const Json snapshot = testkit::valid_capability_snapshot();
  McpEndpoint endpoint(snapshot, kAnswersExpiry);
  for (const char* tool : kToolNames) {
    for (const std::string id : {"7", "8", "9", "10", "11", "\"ab\"", "\"cd\"", "12"}) {
      const std::string request =
          R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":")" + tool + R"("}})";
      const std::string expected =
          as_sent(local_mcp_http::tiny_response(mcp_response_for_request(request, snapshot, kAnswersExpiry, std::nullopt)));
      ASSERT_EQ(as_sent(endpoint.response_for_server(request, std::nullopt)), expected) << request;
    }
  }
}

TEST(BridgeMcpAnswers, TheServerThreadSendsTheSameAnswers) {
  // The server thread takes a kept result's answer as head and body apart;
  // what it sends is what the whole answer would send.
  for (const auto& s : snapshots()) {
    McpEndpoint endpoint(s.snapshot, kAnswersExpiry);
    for (int round = 0; round < 2; ++round) {
      for (const auto& request : requests()) {
        for (std::optional<std::string_view> origin : {std::optional<std::string_view>(),
                                                       std::optional<std::string_view>("http://127.0.0.1:4111")}) {
          const std::string expected = as_sent(
              local_mcp_http::tiny_response(mcp_response_for_request(request, s.snapshot, kAnswersExpiry, origin)));
          ASSERT_EQ(as_sent(endpoint.response_for_server(request, origin)), expected)
              << s.name << " round " << round << ": " << request;
        }
      }
    }
  }
}

}  // namespace
}  // namespace torvane::local_capability_bridge

namespace torvane::local_capability_bridge {
namespace {

// Nothing of an answer is kept: the endpoint reads the snapshot it was given
// anew for every message, so a snapshot changed between two identical
// messages gives the second answer of the changed snapshot, byte for byte,
// through both ways the endpoint answers.
TEST(BridgeMcpAnswers, EveryAnswerIsBuiltFromTheSnapshotAsItIsNow) {
  struct Change {
    const char* request;
    std::function<void(Json&)> change;
  };
  const std::vector<Change> changes = {
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"veltrano_get_benchmark_proofs"}})",
       [](Json& s) { s["benchmark_proofs"] = Json::array(); }},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"veltrano_get_torvane_status"}})",
       [](Json& s) { s["generated_at"] = "2026-12-13T06:00:00Z"; }},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"veltrano_get_capability_passport"}})",
       [](Json& s) { s["passport"]["machine"] = "autre machine"; }},
      {R"({"jsonrpc":"2.0","id":"r","method":"resources/read","params":{"uri":"veltrano://models/installed"}})",
       [](Json& s) { s.erase("installed_models"); }},
      {R"({"jsonrpc":"2.0","id":"r","method":"resources/read","params":{"uri":"veltrano://corvessa-desk/handoff"}})",
       [](Json& s) { s["corvessa_desk"] = Json::object({{"note", "changée"}}); }},
  };
  for (const auto& c : changes) {
    Json snapshot = testkit::valid_capability_snapshot();
    McpEndpoint endpoint(snapshot, kAnswersExpiry);
    const std::string before = endpoint.response_for_request(c.request, std::nullopt);
    ASSERT_EQ(as_sent(endpoint.response_for_server(c.request, std::nullopt)),
              as_sent(local_mcp_http::tiny_response(before)))
        << c.request;
    c.change(snapshot);
    const std::string expected = mcp_response_for_request(c.request, snapshot, kAnswersExpiry, std::nullopt);
    ASSERT_NE(expected, before) << c.request;
    EXPECT_EQ(as_sent(endpoint.response_for_server(c.request, std::nullopt)),
              as_sent(local_mcp_http::tiny_response(expected)))
        << c.request;
    EXPECT_EQ(endpoint.response_for_request(c.request, std::nullopt), expected) << c.request;
  }
}

}  // namespace
}  // namespace torvane::local_capability_bridge
