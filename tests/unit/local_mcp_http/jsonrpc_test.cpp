// The JSON-RPC envelope both MCP servers follow, the version negotiation and
// the text form of tool payloads.
#include <gtest/gtest.h>

#include "local_mcp_http/jsonrpc.hpp"

namespace torvane::local_mcp_http {
namespace {

// A dispatcher that records what it was asked and answers by method.
struct Recorder {
  // The methods field records every method name dispatched, in order. The tests look only at
  // whether it is empty.
  std::vector<std::string> methods;
  RpcOutcome operator()(const std::string& method, const Json* params) {
    methods.push_back(method);
    if (method == "ping") return Json::object();
    // Echo returns the params unchanged, or the marker "no params". This lets a case tell absent
    // params from present ones.
    if (method == "echo") return params ? *params : Json("no params");
    // Any other method, including a case variant of a known one, gets -32601 with the method name
    // appended.
    return RpcError{-32601, "MCP method not found: " + method};
  }
};

// The id nests depth empty arrays, so depth 2 gives [[]]. At depth 200 the body must be rejected
// as a parse error, which shows the parser stops before that depth.
std::string nested_id(int depth) {
  return R"({"jsonrpc":"2.0","method":"ping","id":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// Unparsable bodies get -32700 with a null id. A body that parses but is not a single object,
// including a batch, gets -32600 with a null id. A wrong version or method keeps the id when it
// can be read. A request without an id is a notification: it is never answered and never
// dispatched, even for a known method. An explicit null id counts as an id and is answered.
TEST(JsonRpcEnvelope, AnswersEveryBodyByItsRules) {
  struct Case {
    const char* label;
    std::string body;
    std::optional<std::string> response;  // nothing: a notification
    bool dispatched;
  } cases[] = {
      {"empty body", "", R"({"error":{"code":-32700,"message":"JSON-RPC parse error"},"id":null,"jsonrpc":"2.0"})",
       false},
      {"not JSON", "{", R"({"error":{"code":-32700,"message":"JSON-RPC parse error"},"id":null,"jsonrpc":"2.0"})",
       false},
      {"invalid UTF-8", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"p\xff\"}",
       R"({"error":{"code":-32700,"message":"JSON-RPC parse error"},"id":null,"jsonrpc":"2.0"})", false},
      {"duplicate keys", R"({"jsonrpc":"2.0","id":1,"id":2,"method":"ping"})",
       R"({"error":{"code":-32700,"message":"JSON-RPC parse error"},"id":null,"jsonrpc":"2.0"})", false},
      {"an id nested 200 deep", nested_id(200),
       R"({"error":{"code":-32700,"message":"JSON-RPC parse error"},"id":null,"jsonrpc":"2.0"})", false},
      {"a batch of one", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
       R"({"error":{"code":-32600,"message":"Invalid JSON-RPC request"},"id":null,"jsonrpc":"2.0"})", false},
      {"a scalar", "42", R"({"error":{"code":-32600,"message":"Invalid JSON-RPC request"},"id":null,"jsonrpc":"2.0"})",
       false},
      {"version 1.0", R"({"jsonrpc":"1.0","id":"a","method":"ping"})",
       R"({"error":{"code":-32600,"message":"JSON-RPC 2.0 required"},"id":"a","jsonrpc":"2.0"})", false},
      {"version as a number", R"({"jsonrpc":2.0,"id":{"x":1},"method":"ping"})",
       R"({"error":{"code":-32600,"message":"JSON-RPC 2.0 required"},"id":{"x":1},"jsonrpc":"2.0"})", false},
      {"no method, no id", R"({"jsonrpc":"2.0"})",
       R"({"error":{"code":-32600,"message":"JSON-RPC method required"},"id":null,"jsonrpc":"2.0"})", false},
      {"method not a string", R"({"jsonrpc":"2.0","id":[1,2],"method":7})",
       R"({"error":{"code":-32600,"message":"JSON-RPC method required"},"id":[1,2],"jsonrpc":"2.0"})", false},
      {"notification of a known method", R"({"jsonrpc":"2.0","method":"ping"})", std::nullopt, false},
      {"notification of an unknown method", R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
       std::nullopt, false},
      {"the same with an id", R"({"jsonrpc":"2.0","id":3,"method":"notifications/initialized"})",
       R"({"error":{"code":-32601,"message":"MCP method not found: notifications/initialized"},"id":3,"jsonrpc":"2.0"})",
       true},
      {"null id is an id", R"({"jsonrpc":"2.0","id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})",
       true},
      {"float id echoed", R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", R"({"id":1.5,"jsonrpc":"2.0","result":{}})",
       true},
      {"params passed on", R"({"jsonrpc":"2.0","id":"p","method":"echo","params":{"b":1,"a":2}})",
       R"({"id":"p","jsonrpc":"2.0","result":{"a":2,"b":1}})", true},
      {"absent params", R"({"jsonrpc":"2.0","id":"p","method":"echo"})",
       R"({"id":"p","jsonrpc":"2.0","result":"no params"})", true},
      {"letter case of the method matters", R"({"jsonrpc":"2.0","id":1,"method":"Ping"})",
       R"({"error":{"code":-32601,"message":"MCP method not found: Ping"},"id":1,"jsonrpc":"2.0"})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Recorder recorder;
    // std::ref passes the Recorder by reference, so the methods it records land in this test's
    // object rather than in a copy.
    RpcAnswer answer = answer_jsonrpc(c.body, std::ref(recorder));
    EXPECT_EQ(answer.notification, !c.response.has_value());
    if (c.response) {
      // Responses are compared in canonical form, so the members appear in a fixed order: error,
      // id, jsonrpc, result.
      EXPECT_EQ(canonical_json(answer.response), *c.response);
    }
    EXPECT_EQ(!recorder.methods.empty(), c.dispatched);
  }
}

TEST(JsonRpcEnvelope, ResultAndErrorObjectsHaveTheirMembersInAscendingOrder) {
  // Both builders must already emit their members sorted, since write_json is compared without
  // canonicalising.
  EXPECT_EQ(write_json(mcp_rpc_result(Json("x"), Json::object())), R"({"id":"x","jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(write_json(mcp_rpc_error(nullptr, -32602, "m")),
            R"({"error":{"code":-32602,"message":"m"},"id":null,"jsonrpc":"2.0"})");
}

// The client's protocolVersion is returned only if it is one of the three listed strings.
// Otherwise the server's own 2025-11-25 is used, including for a numeric version, for params that
// are an array, and for missing params.
TEST(ProtocolVersion, OneOfTheThreeSupportedOrTheServersOwn) {
  struct Case {
    const char* params;  // nullptr: no params member
    const char* version;
  } cases[] = {
      {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
      {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
      {R"({"protocolVersion":"2025-11-25"})", "2025-11-25"},
      {R"({"protocolVersion":"2024-11-05"})", "2025-11-25"},
      {R"({"protocolVersion":20250618})", "2025-11-25"},
      {R"({})", "2025-11-25"},
      {R"(["2025-06-18"])", "2025-11-25"},
      {nullptr, "2025-11-25"},
  };
  for (const auto& c : cases) {
    std::optional<Json> params;
    if (c.params) params = Json::parse(c.params);
    // Passing &*params hands over a pointer to the parsed value, or nullptr when the case has no
    // params member.
    EXPECT_EQ(negotiate_protocol_version(params ? &*params : nullptr), c.version) << (c.params ? c.params : "none");
  }
}

// The text form indents by two spaces and sorts keys. It writes non-ASCII as raw UTF-8 but escapes
// the newline. Empty containers print as {} and [], and no newline ends the text.
TEST(TextForm, PrettyTwoSpacesSortedRawUtf8NoFinalNewline) {
  Json payload = Json::object();
  payload["z"] = Json::array({1, "é\n", Json::object()});
  payload["a"] = Json::object({{"y", nullptr}, {"b", Json::array()}});
  EXPECT_EQ(mcp_text_form(payload),
            "{\n"
            "  \"a\": {\n"
            "    \"b\": [],\n"
            "    \"y\": null\n"
            "  },\n"
            "  \"z\": [\n"
            "    1,\n"
            "    \"é\\n\",\n"
            "    {}\n"
            "  ]\n"
            "}");
  // Parsing the text form back yields sorted_json(payload), so only key order differs from the
  // original value.
  EXPECT_EQ(parse_json(mcp_text_form(payload)).value(), sorted_json(payload));
}

}  // namespace
}  // namespace torvane::local_mcp_http
