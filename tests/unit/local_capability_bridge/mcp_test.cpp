// The bridge's MCP endpoint: the method table, the tool and resource
// listings, the order of a tool call's checks and every payload.
#include <gtest/gtest.h>

#include "kit/capability_snapshot.hpp"
#include "kit/raw_http_client.hpp"
#include "lib/text.hpp"
#include "local_capability_bridge/local_capability_bridge.hpp"

namespace torvane::local_capability_bridge {
namespace {

using local_mcp_http::RpcError;
using local_mcp_http::RpcOutcome;
using testkit::valid_capability_snapshot;

// Expiry in milliseconds handed to every dispatch here. The status payload echoes it back
// unchanged as snapshot.expires_at_ms, so it must reach the payload builder as given.
constexpr uint64_t kExpiry = 1785147300000;

// Unwraps the success side of an RpcOutcome. On an RpcError it records a non-fatal gtest failure
// with the code and message, then returns null instead of calling std::get on the wrong
// alternative, so the test goes on and its later expectations fail visibly.
Json result_of(const RpcOutcome& o) {
  if (auto* e = std::get_if<RpcError>(&o)) {
    ADD_FAILURE() << "error " << e->code << ": " << e->message;
    return nullptr;
  }
  return std::get<Json>(o);
}

// An empty optional becomes a null params pointer. That models a request with no params member at
// all, which is not the same as sending an empty object.
Json call(const Json& snapshot, const std::string& method, std::optional<Json> params = std::nullopt) {
  return result_of(mcp_dispatch(method, params ? &*params : nullptr, snapshot, kExpiry));
}

// initialize echoes the protocolVersion the client asked for. Its capabilities say that neither
// tools nor resources ever announce list changes and that subscriptions are off.
TEST(BridgeMcp, InitializeAnnouncesTheServerAndNegotiatesTheVersion) {
  Json r = call(valid_capability_snapshot(), "initialize", Json::parse(R"({"protocolVersion":"2025-06-18"})"));
  EXPECT_EQ(canonical_json(r["capabilities"]),
            R"({"resources":{"listChanged":false,"subscribe":false},"tools":{"listChanged":false}})");
  EXPECT_EQ(canonical_json(r["serverInfo"]), R"({"name":"Veltrano Local Torvane","version":"0.1.0"})");
  EXPECT_EQ(r["protocolVersion"], "2025-06-18");
  EXPECT_TRUE(r["instructions"].get<std::string>().starts_with(
      "Serveur MCP local Veltrano strictement en lecture seule. Utilise ses outils"));
  EXPECT_TRUE(r["instructions"].get<std::string>().ends_with(
      "Toute action locale reste dans l'application desktop avec consentement humain."));
  // Without params the answer falls back to the server's own version, the same value the HTTP
  // layer puts in its MCP-Protocol-Version header.
  EXPECT_EQ(call(valid_capability_snapshot(), "initialize")["protocolVersion"], "2025-11-25");
}

// The listings do not paginate. Whatever cursor is sent, the whole list comes back in one page.
TEST(BridgeMcp, ListsEightToolsAndFourResources) {
  const Json snapshot = valid_capability_snapshot();
  // "x" is no page token the server issued, yet the answer is still the full list rather than an
  // error or an empty page.
  Json tools = call(snapshot, "tools/list", Json::parse(R"({"cursor":"x"})"))["tools"];
  ASSERT_EQ(tools.size(), 8u);
  // kToolNames fixes the listing order, and the status payload later reports the same eight tools.
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(tools[i]["name"], kToolNames[i]);
  // The expected text is in sorted-key order, as canonical_json emits it, so the comparison is
  // byte-exact. The first tool takes no input: its properties are empty and additionalProperties
  // is false.
  EXPECT_EQ(canonical_json(tools[0]),
            R"({"annotations":{"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":true,)"
            R"("title":"État du torvane"},"description":"Retourne l'identité du snapshot Veltrano actif, son )"
            R"(expiration et sa frontière de permissions. Ne scanne pas la machine.","inputSchema":{)"
            R"("additionalProperties":false,"properties":{},"type":"object"},"name":"veltrano_get_torvane_status",)"
            R"("title":"État du torvane"})");
  EXPECT_EQ(tools[7]["title"], "Handoff Corvessa Desk");

  Json resources = call(snapshot, "resources/list")["resources"];
  ASSERT_EQ(resources.size(), 4u);
  EXPECT_EQ(canonical_json(resources[0]),
            R"({"description":"Instantané local non signé ; son checksum atteste seulement la cohérence du JSON.",)"
            R"("mimeType":"application/json","name":"Instantané de capacités IA actif","uri":"veltrano://passport/current"})");
  // The order of the four URIs is checked as well as their set.
  std::vector<std::string> uris;
  for (const auto& r : resources) uris.push_back(r["uri"]);
  EXPECT_EQ(uris, (std::vector<std::string>{"veltrano://passport/current", "veltrano://models/installed",
                                            "veltrano://recommendation/current", "veltrano://corvessa-desk/handoff"}));

  // These methods have nothing to offer, but they are still routed, so they answer empty results
  // instead of the method-not-found error of the next test.
  EXPECT_EQ(canonical_json(call(snapshot, "resources/templates/list")), R"({"resourceTemplates":[]})");
  EXPECT_EQ(canonical_json(call(snapshot, "prompts/list")), R"({"prompts":[]})");
  EXPECT_EQ(canonical_json(call(snapshot, "ping")), "{}");
}

// Method names match exactly and case-sensitively, so "Ping" and "tools/List" fail. Logging and
// completion methods are not routed at all. Each failure is -32601 with the requested name
// appended verbatim.
TEST(BridgeMcp, UnknownMethodsAreNotFound) {
  for (const char* m : {"Ping", "tools/List", "logging/setLevel", "completion/complete"}) {
    auto o = mcp_dispatch(m, nullptr, valid_capability_snapshot(), kExpiry);
    ASSERT_TRUE(std::holds_alternative<RpcError>(o)) << m;
    EXPECT_EQ(std::get<RpcError>(o).code, -32601);
    EXPECT_EQ(std::get<RpcError>(o).message, std::string("MCP method not found: ") + m);
  }
}

// The first failing check decides the error, and every error is -32602. The checks run in this
// order: params must be an object, name must be a string, and arguments must be absent or an
// object with no members. Only after that is the name looked up. So "nope" with arguments fails on
// its arguments, and the lookup is exact: case and trailing spaces both count.
TEST(BridgeMcp, AToolCallsChecksComeInTheirOrder) {
  struct Case {
    const char* params;  // nullptr: absent
    int64_t code;
    const char* message;
  } cases[] = {
      {nullptr, -32602, "tools/call params object required"},
      {R"([])", -32602, "tools/call params object required"},
      {R"({})", -32602, "tools/call name required"},
      {R"({"name":5})", -32602, "tools/call name required"},
      {R"({"name":"veltrano_get_benchmark_proofs","arguments":{"x":1}})", -32602,
       "veltrano_get_benchmark_proofs accepts no arguments"},
      {R"({"name":"veltrano_get_benchmark_proofs","arguments":null})", -32602,
       "veltrano_get_benchmark_proofs accepts no arguments"},
      {R"({"name":"veltrano_get_benchmark_proofs","arguments":[]})", -32602,
       "veltrano_get_benchmark_proofs accepts no arguments"},
      {R"({"name":"nope","arguments":{"x":1}})", -32602, "nope accepts no arguments"},
      {R"({"name":"VELTRANO_GET_TORVANE_STATUS"})", -32602, "Unknown read-only tool: VELTRANO_GET_TORVANE_STATUS"},
      {R"({"name":"veltrano_get_torvane_status "})", -32602, "Unknown read-only tool: veltrano_get_torvane_status "},
  };
  // SCOPED_TRACE labels each failure with the raw params text, or with "absent".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params ? c.params : "absent");
    std::optional<Json> params;
    // Every case is well-formed JSON, so value() is expected to succeed. The optional keeps an
    // absent params apart from a JSON null.
    if (c.params) params = parse_json(c.params).value();
    auto o = mcp_call_tool(params ? &*params : nullptr, valid_capability_snapshot(), kExpiry);
    ASSERT_TRUE(std::holds_alternative<RpcError>(o));
    EXPECT_EQ(std::get<RpcError>(o).code, c.code);
    EXPECT_EQ(std::get<RpcError>(o).message, c.message);
  }
  // An explicitly empty arguments object is accepted, while null or an array is not. "No
  // arguments" means no members, not a missing value.
  const Json empty = parse_json(R"({"name":"veltrano_get_benchmark_proofs","arguments":{}})").value();
  auto empty_args = mcp_call_tool(&empty, valid_capability_snapshot(), kExpiry);
  EXPECT_TRUE(std::holds_alternative<Json>(empty_args));
}

// For every tool the single text content is its structured payload serialised: no trailing
// newline, non-ASCII kept as raw UTF-8, parsing back to the same JSON and byte-equal to
// mcp_text_form. A client reading either field therefore sees identical data.
TEST(BridgeMcp, EveryToolsTextIsItsStructuredContent) {
  const Json snapshot = valid_capability_snapshot();
  for (const char* name : kToolNames) {
    SCOPED_TRACE(name);
    Json params = Json::object({{"name", name}});
    Json r = result_of(mcp_call_tool(&params, snapshot, kExpiry));
    EXPECT_EQ(r["isError"], false);
    ASSERT_EQ(r["content"].size(), 1u);
    EXPECT_EQ(r["content"][0]["type"], "text");
    const std::string text = r["content"][0]["text"];
    EXPECT_FALSE(text.ends_with("\n"));
    EXPECT_EQ(text.find("\\u00"), std::string::npos) << "non-ASCII text stays UTF-8";
    auto parsed = parse_json(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(canonical_json(*parsed), canonical_json(r["structuredContent"]));
    EXPECT_EQ(local_mcp_http::mcp_text_form(r["structuredContent"]), text);
  }
}

// Each tool except the passport tool wraps copies of snapshot members under a fixed schema id plus
// snapshot_generated_at. The passport tool returns the passport itself, unwrapped. Both counts are
// 1 because they equal the length of the copied array in the test snapshot. The machine profile's
// three-field binding comes from the passport's binding, as the missing-member test shows when it
// removes that member.
TEST(BridgeMcp, PayloadsCopyTheirSnapshotMembers) {
  const Json s = valid_capability_snapshot();
  const Json& p = s["passport"];
  struct Case {
    const char* tool;
    std::string expected;
  } cases[] = {
      {"veltrano_get_machine_profile",
       canonical_json(Json::object({{"schema", "veltrano.local_mcp_machine_profile.v1"},
                                    {"snapshot_generated_at", s["generated_at"]},
                                    {"machine", p["machine"]},
                                    {"provenance", p["machine_provenance"]},
                                    {"binding", Json::object({{"app_version", "0.1.2"},
                                                              {"build_id", "20260913142000"},
                                                              {"os", "linux"}})}}))},
      {"veltrano_get_hardware_doctor",
       canonical_json(Json::object({{"schema", "veltrano.local_mcp_hardware_doctor.v1"},
                                    {"snapshot_generated_at", s["generated_at"]},
                                    {"hardware_doctor", p["hardware_doctor"]},
                                    {"runtime_readiness", p["runtime_readiness"]}}))},
      {"veltrano_list_installed_models",
       canonical_json(Json::object({{"schema", "veltrano.local_mcp_installed_models.v1"},
                                    {"snapshot_generated_at", s["generated_at"]},
                                    {"count", 1},
                                    {"installed_models", s["installed_models"]}}))},
      {"veltrano_get_model_recommendation",
       canonical_json(Json::object({{"schema", "veltrano.local_mcp_recommendation.v1"},
                                    {"snapshot_generated_at", s["generated_at"]},
                                    {"recommendation", s["recommendation"]},
                                    {"model_autopilot", p["model_autopilot"]}}))},
      {"veltrano_get_benchmark_proofs",
       canonical_json(Json::object({{"schema", "veltrano.local_mcp_benchmark_proofs.v1"},
                                    {"snapshot_generated_at", s["generated_at"]},
                                    {"count", 1},
                                    {"benchmark_proofs", s["benchmark_proofs"]},
                                    {"raw_prompts_included", false},
                                    {"raw_model_outputs_included", false}}))},
      {"veltrano_get_capability_passport", canonical_json(p)},
      {"veltrano_get_corvessa_desk_handoff",
       canonical_json(Json::object({{"schema", "veltrano.local_mcp_corvessa_desk_handoff.v1"},
                                    {"snapshot_generated_at", s["generated_at"]},
                                    {"handoff", s["corvessa_desk"]}}))},
  };
  // Seven of the eight tools are here. The status payload is assembled rather than copied, so it
  // has its own test.
  for (const auto& c : cases) {
    auto payload = mcp_tool_payload(c.tool, s, kExpiry);
    ASSERT_TRUE(payload.has_value()) << c.tool;
    EXPECT_EQ(canonical_json(*payload), c.expected) << c.tool;
  }
  // Payload lookup is case-sensitive, and a name that differs only in case yields no payload at
  // all, not an error.
  EXPECT_FALSE(mcp_tool_payload("veltrano_get_Torvane_status", s, kExpiry).has_value());
}

// The stored digest is upper-cased first to show that passport_sha256 is copied verbatim, not
// recomputed or lower-cased.
TEST(BridgeMcp, TheStatusPayloadDescribesTheSessionAndTheControlPlane) {
  Json s = valid_capability_snapshot();
  // This is a reference into s, so the assignment below changes the snapshot that the payload is
  // built from.
  auto& digest = s["passport"]["integrity"]["digest"];
  digest = ascii_upper(digest.get<std::string>());
  Json status = *mcp_tool_payload("veltrano_get_torvane_status", s, kExpiry);
  EXPECT_EQ(status["schema"], "veltrano.local_mcp_status.v1");
  EXPECT_EQ(canonical_json(status["server"]),
            R"({"name":"Veltrano Local Torvane","protocol_version":"2025-11-25","transport":"streamable_http","version":"0.1.0"})");
  // The expiry comes from the argument, not from anything stored in the snapshot.
  EXPECT_EQ(status["snapshot"]["expires_at_ms"], kExpiry);
  EXPECT_EQ(status["snapshot"]["generated_at"], "2026-07-27T10:00:00.000Z");
  EXPECT_EQ(status["snapshot"]["passport_sha256"], digest) << "as stored, in its letter case";
  EXPECT_EQ(status["read_only"], true);
  EXPECT_EQ(status["permissions"], s["permissions"]);
  EXPECT_EQ(status["privacy"], s["privacy"]);
  ASSERT_EQ(status["tools"].size(), 8u);
  // The control plane describes two further servers, with three and five tools, and states through
  // endpoint_included and token_included that neither an endpoint nor a token is part of this
  // payload.
  EXPECT_EQ(canonical_json(status["control_plane"]),
            R"({"contract":"veltrano.control-plane.v1","control":{"authorization_channel":"conversation_go",)"
            R"("confirmation_literal":"GO","desktop_required_after_go":false,"human_only_attested":false,)"
            R"("one_shot":true,"separate_server":true,"server":"Veltrano Local Action Control","tool_count":3},)"
            R"("endpoint_included":false,"observation":{"read_only":true,"server":"Veltrano Local Torvane"},)"
            R"("preparation":{"may_authorize":false,"may_execute":false,"separate_server":true,)"
            R"("server":"Veltrano Local Action Lane","tool_count":5},"token_included":false})");
}

// Missing members never make a payload fail. A missing array becomes [] with count 0, a missing
// generated_at becomes null, and a missing binding gives null in each of its three fields.
TEST(BridgeMcp, MissingOrOddCopiedMembersNeverFailAPayload) {
  Json s = valid_capability_snapshot();
  for (const char* k : {"installed_models", "benchmark_proofs", "recommendation", "corvessa_desk", "generated_at"})
    s.erase(k);
  s["passport"].erase("binding");
  Json proofs = *mcp_tool_payload("veltrano_get_benchmark_proofs", s, kExpiry);
  EXPECT_EQ(proofs["count"], 0);
  EXPECT_EQ(proofs["benchmark_proofs"], Json::array());
  EXPECT_TRUE(proofs["snapshot_generated_at"].is_null());
  Json models = *mcp_tool_payload("veltrano_list_installed_models", s, kExpiry);
  EXPECT_EQ(models["installed_models"], Json::array());
  Json machine = *mcp_tool_payload("veltrano_get_machine_profile", s, kExpiry);
  EXPECT_EQ(canonical_json(machine["binding"]), R"({"app_version":null,"build_id":null,"os":null})");

  // Example: this object has one member, yet count stays 0 and the object is copied as is. Count
  // is the length of the value only when that value is an array.
  s["benchmark_proofs"] = Json::object({{"not", "a list"}});
  Json odd = *mcp_tool_payload("veltrano_get_benchmark_proofs", s, kExpiry);
  EXPECT_EQ(odd["count"], 0);
  EXPECT_EQ(odd["benchmark_proofs"], s["benchmark_proofs"]);
}

// Only four tools have a resource. Each URI's contents text is exactly the text form of its tool's
// payload, so reading the resource and calling the tool return the same bytes.
TEST(BridgeMcp, ResourcesReadTheirToolsPayloads) {
  const Json s = valid_capability_snapshot();
  struct Case {
    const char* uri;
    const char* tool;
  } cases[] = {{"veltrano://passport/current", "veltrano_get_capability_passport"},
               {"veltrano://models/installed", "veltrano_list_installed_models"},
               {"veltrano://recommendation/current", "veltrano_get_model_recommendation"},
               {"veltrano://corvessa-desk/handoff", "veltrano_get_corvessa_desk_handoff"}};
  for (const auto& c : cases) {
    Json params = Json::object({{"uri", c.uri}});
    Json r = result_of(mcp_read_resource(&params, s, kExpiry));
    ASSERT_EQ(r["contents"].size(), 1u);
    EXPECT_EQ(r["contents"][0]["uri"], c.uri);
    EXPECT_EQ(r["contents"][0]["mimeType"], "application/json");
    EXPECT_EQ(r["contents"][0]["text"], local_mcp_http::mcp_text_form(*mcp_tool_payload(c.tool, s, kExpiry)));
  }
  // The uri must be a string, and it matches exactly: a trailing slash or an upper-case scheme is
  // unknown. Every failure here is -32602, invalid params, never method not found.
  struct Bad {
    const char* params;
    const char* message;
  } bad[] = {{nullptr, "resources/read uri required"},
             {R"({"uri":7})", "resources/read uri required"},
             {R"({"uri":"veltrano://models/installed/"})", "Unknown Veltrano resource: veltrano://models/installed/"},
             {R"({"uri":"VELTRANO://passport/current"})", "Unknown Veltrano resource: VELTRANO://passport/current"}};
  for (const auto& b : bad) {
    std::optional<Json> params;
    if (b.params) params = parse_json(b.params).value();
    auto o = mcp_read_resource(params ? &*params : nullptr, s, kExpiry);
    ASSERT_TRUE(std::holds_alternative<RpcError>(o));
    EXPECT_EQ(std::get<RpcError>(o).code, -32602);
    EXPECT_EQ(std::get<RpcError>(o).message, b.message);
  }
}

// At the HTTP layer a JSON-RPC error, even method not found or a body that fails to parse, is
// still HTTP 200 with the error in the body and no bearer challenge. A message without an id gets
// 202 Accepted with an empty body.
TEST(BridgeMcp, EveryJsonRpcAnswerIsHttp200AndANotification202) {
  const Json s = valid_capability_snapshot();
  auto ok = testkit::parse_raw_answer(
      mcp_response_for_request(R"({"jsonrpc":"2.0","id":"a","method":"nope"})", s, kExpiry, std::nullopt));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"error":{"code":-32601,"message":"MCP method not found: nope"},"id":"a","jsonrpc":"2.0"})");
  EXPECT_EQ(ok.header("mcp-protocol-version"), "2025-11-25");
  EXPECT_FALSE(ok.header("www-authenticate").has_value());

  // A lone 0xff byte is not valid UTF-8, so this is a parse error, yet the status is still 200.
  auto parse_error = testkit::parse_raw_answer(mcp_response_for_request("\xff", s, kExpiry, std::nullopt));
  EXPECT_EQ(parse_error.status, 200);

  auto note = testkit::parse_raw_answer(mcp_response_for_request(
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})", s, kExpiry, "http://localhost:5173"));
  EXPECT_EQ(note.status, 202);
  EXPECT_EQ(note.reason, "Accepted");
  EXPECT_EQ(note.body, "");
  EXPECT_EQ(note.header("content-length"), "0");
  // When an origin is passed in, it is echoed back, together with the private-network allowance.
  EXPECT_EQ(note.header("access-control-allow-origin"), "http://localhost:5173");
  EXPECT_EQ(note.header("access-control-allow-private-network"), "true");
}

}  // namespace
}  // namespace torvane::local_capability_bridge
