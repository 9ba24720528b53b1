// The bridge's MCP endpoint: the method table, the eight read-only tools and
// the four resources, all read from the snapshot accepted at start.
#include <string>
#include <variant>

#include "local_capability_bridge/local_capability_bridge.hpp"
#include "local_mcp_http/local_mcp_http.hpp"

namespace torvane::local_capability_bridge {

namespace {

using local_mcp_http::RpcError;
using local_mcp_http::RpcOutcome;

struct ToolText {
  const char* name;
  const char* title;
  const char* description;
};

constexpr ToolText kTools[] = {
    {"veltrano_get_torvane_status", "État du torvane",
     "Retourne l'identité du snapshot Veltrano actif, son expiration et sa frontière de permissions. Ne scanne pas "
     "la machine."},
    {"veltrano_get_machine_profile", "Profil matériel",
     "Lit le profil matériel déjà capturé dans l'instantané de capacités actif. Ne déclenche aucune sonde système."},
    {"veltrano_get_hardware_doctor", "Hardware Doctor",
     "Lit le dernier diagnostic Hardware Doctor et l'état des runtimes présents dans le snapshot."},
    {"veltrano_list_installed_models", "Modèles installés",
     "Liste les modèles Ollama observés lors du snapshot avec leur runtime déclaré. N'installe et ne supprime rien."},
    {"veltrano_get_model_recommendation", "Recommandation locale",
     "Lit la recommandation de modèle déjà calculée par Veltrano et sa provenance. Ne recalcule pas la "
     "compatibilité."},
    {"veltrano_get_benchmark_proofs", "Preuves de benchmark",
     "Retourne uniquement les preuves de benchmark incluses dans l'instantané actif, sans prompt ni sortie brute."},
    {"veltrano_get_capability_passport", "Instantané de capacités IA",
     "Lit l'instantané de capacités complet et son checksum de cohérence. Le document reste local, non signé et sans "
     "provenance attestée."},
    {"veltrano_get_corvessa_desk_handoff", "Handoff Corvessa Desk",
     "Lit le handoff borné destiné à Corvessa Desk. Aucun backtest, stratégie ou ordre de trading n'est exécuté."},
};

struct ResourceText {
  const char* uri;
  const char* name;
  const char* description;
  const char* tool;
};

constexpr ResourceText kResources[] = {
    {"veltrano://passport/current", "Instantané de capacités IA actif",
     "Instantané local non signé ; son checksum atteste seulement la cohérence du JSON.",
     "veltrano_get_capability_passport"},
    {"veltrano://models/installed", "Modèles installés", "Modèles observés lors de la génération du snapshot.",
     "veltrano_list_installed_models"},
    {"veltrano://recommendation/current", "Recommandation courante", "Dernière recommandation calculée par Veltrano.",
     "veltrano_get_model_recommendation"},
    {"veltrano://corvessa-desk/handoff", "Handoff Corvessa Desk", "Profil borné en lecture seule pour Corvessa Desk.",
     "veltrano_get_corvessa_desk_handoff"},
};

constexpr const char* kInstructions =
    "Serveur MCP local Veltrano strictement en lecture seule. Utilise ses outils pour consulter l'instantané courant "
    "du matériel, du Hardware Doctor, des modèles installés, des benchmarks et de la recommandation. Le checksum du "
    "document prouve sa cohérence, jamais sa provenance. Le serveur ne déclenche aucun scan, modèle, benchmark, "
    "téléchargement, fichier, backtest ou ordre de trading. Toute action locale reste dans l'application desktop "
    "avec consentement humain.";

// The value at `key` of `object`, copied whole, or null.
Json copy_of(const Json& object, std::string_view key) {
  const Json* v = jsonread::member(object, key);
  return v ? *v : Json(nullptr);
}
// The same, an absent value giving an empty array.
Json list_copy_of(const Json& object, std::string_view key) {
  const Json* v = jsonread::member(object, key);
  return v ? *v : Json::array();
}
size_t count_of(const Json& list) { return list.is_array() ? list.size() : 0; }

Json tool_names_json() {
  Json names = Json::array();
  for (const char* n : kToolNames) names.push_back(n);
  return names;
}

Json control_plane_block() {
  Json observation = Json::object();
  observation["read_only"] = true;
  observation["server"] = kServerName;

  Json preparation = Json::object();
  preparation["may_authorize"] = false;
  preparation["may_execute"] = false;
  preparation["separate_server"] = true;
  preparation["server"] = "Veltrano Local Action Lane";
  preparation["tool_count"] = 5;

  Json control = Json::object();
  control["authorization_channel"] = "conversation_go";
  control["confirmation_literal"] = "GO";
  control["desktop_required_after_go"] = false;
  control["human_only_attested"] = false;
  control["one_shot"] = true;
  control["separate_server"] = true;
  control["server"] = "Veltrano Local Action Control";
  control["tool_count"] = 3;

  Json block = Json::object();
  block["contract"] = "veltrano.control-plane.v1";
  block["control"] = std::move(control);
  block["endpoint_included"] = false;
  block["observation"] = std::move(observation);
  block["preparation"] = std::move(preparation);
  block["token_included"] = false;
  return block;
}

Json initialize_result(const Json* params) {
  Json tools = Json::object();
  tools["listChanged"] = false;
  Json resources = Json::object();
  resources["listChanged"] = false;
  resources["subscribe"] = false;
  Json capabilities = Json::object();
  capabilities["resources"] = std::move(resources);
  capabilities["tools"] = std::move(tools);
  Json server_info = Json::object();
  server_info["name"] = kServerName;
  server_info["version"] = kServerVersion;

  Json result = Json::object();
  result["capabilities"] = std::move(capabilities);
  result["instructions"] = kInstructions;
  result["protocolVersion"] = local_mcp_http::negotiate_protocol_version(params);
  result["serverInfo"] = std::move(server_info);
  return result;
}

Json tools_list() {
  Json tools = Json::array();
  for (const auto& t : kTools) tools.push_back(mcp_tool_definition(t.name, t.title, t.description));
  Json out = Json::object();
  out["tools"] = std::move(tools);
  return out;
}

Json resources_list() {
  Json resources = Json::array();
  for (const auto& r : kResources) {
    Json entry = Json::object();
    entry["description"] = r.description;
    entry["mimeType"] = "application/json";
    entry["name"] = r.name;
    entry["uri"] = r.uri;
    resources.push_back(std::move(entry));
  }
  Json out = Json::object();
  out["resources"] = std::move(resources);
  return out;
}

Json empty_list(const char* key) {
  Json out = Json::object();
  out[key] = Json::array();
  return out;
}

// The checks of a tools/call before any payload is built: the tool name, or
// the error.
std::variant<const std::string*, RpcError> checked_tool_call(const Json* params) {
  if (!params || !params->is_object()) return RpcError{-32602, "tools/call params object required"};
  const Json* name = jsonread::member(*params, "name");
  if (!name || !name->is_string()) return RpcError{-32602, "tools/call name required"};
  const std::string& tool = name->get_ref<const std::string&>();
  const Json* arguments = jsonread::member(*params, "arguments");
  if (arguments && !(arguments->is_object() && arguments->empty()))
    return RpcError{-32602, tool + " accepts no arguments"};
  return &tool;
}

// The URI of a resources/read, or nothing when it is not a string.
const std::string* resource_uri(const Json* params) {
  const Json* uri = params && params->is_object() ? jsonread::member(*params, "uri") : nullptr;
  return uri && uri->is_string() ? &uri->get_ref<const std::string&>() : nullptr;
}

}  // namespace

Json mcp_tool_definition(std::string_view name, std::string_view title, std::string_view description) {
  Json annotations = Json::object();
  annotations["destructiveHint"] = false;
  annotations["idempotentHint"] = true;
  annotations["openWorldHint"] = false;
  annotations["readOnlyHint"] = true;
  annotations["title"] = std::string(title);

  Json input_schema = Json::object();
  input_schema["additionalProperties"] = false;
  input_schema["properties"] = Json::object();
  input_schema["type"] = "object";

  Json tool = Json::object();
  tool["annotations"] = std::move(annotations);
  tool["description"] = std::string(description);
  tool["inputSchema"] = std::move(input_schema);
  tool["name"] = std::string(name);
  tool["title"] = std::string(title);
  return tool;
}

std::optional<Json> mcp_tool_payload(std::string_view name, const Json& snapshot, uint64_t expires_at_ms) {
  const Json* passport_member = jsonread::member(snapshot, "passport");
  const Json passport = passport_member ? *passport_member : Json(nullptr);
  const Json generated = copy_of(snapshot, "generated_at");
  Json p = Json::object();

  if (name == "veltrano_get_torvane_status") {
    Json server = Json::object();
    server["name"] = kServerName;
    server["protocol_version"] = local_mcp_http::kMcpProtocolVersion;
    server["transport"] = "streamable_http";
    server["version"] = kServerVersion;
    Json snap = Json::object();
    snap["expires_at_ms"] = expires_at_ms;
    snap["generated_at"] = generated;
    const Json* digest = jsonread::pointer(passport, "/integrity/digest");
    snap["passport_sha256"] = digest ? *digest : Json(nullptr);
    p["control_plane"] = control_plane_block();
    p["permissions"] = copy_of(snapshot, "permissions");
    p["privacy"] = copy_of(snapshot, "privacy");
    p["read_only"] = true;
    p["schema"] = "veltrano.local_mcp_status.v1";
    p["server"] = std::move(server);
    p["snapshot"] = std::move(snap);
    p["tools"] = tool_names_json();
    return p;
  }
  if (name == "veltrano_get_machine_profile") {
    const Json* binding_member = jsonread::member(passport, "binding");
    const Json binding = binding_member ? *binding_member : Json(nullptr);
    Json b = Json::object();
    b["app_version"] = copy_of(binding, "app_version");
    b["build_id"] = copy_of(binding, "build_id");
    b["os"] = copy_of(binding, "os");
    p["binding"] = std::move(b);
    p["machine"] = copy_of(passport, "machine");
    p["provenance"] = copy_of(passport, "machine_provenance");
    p["schema"] = "veltrano.local_mcp_machine_profile.v1";
    p["snapshot_generated_at"] = generated;
    return p;
  }
  if (name == "veltrano_get_hardware_doctor") {
    p["hardware_doctor"] = copy_of(passport, "hardware_doctor");
    p["runtime_readiness"] = copy_of(passport, "runtime_readiness");
    p["schema"] = "veltrano.local_mcp_hardware_doctor.v1";
    p["snapshot_generated_at"] = generated;
    return p;
  }
  if (name == "veltrano_list_installed_models") {
    Json models = list_copy_of(snapshot, "installed_models");
    p["count"] = count_of(models);
    p["installed_models"] = std::move(models);
    p["schema"] = "veltrano.local_mcp_installed_models.v1";
    p["snapshot_generated_at"] = generated;
    return p;
  }
  if (name == "veltrano_get_model_recommendation") {
    p["model_autopilot"] = copy_of(passport, "model_autopilot");
    p["recommendation"] = copy_of(snapshot, "recommendation");
    p["schema"] = "veltrano.local_mcp_recommendation.v1";
    p["snapshot_generated_at"] = generated;
    return p;
  }
  if (name == "veltrano_get_benchmark_proofs") {
    Json proofs = list_copy_of(snapshot, "benchmark_proofs");
    p["count"] = count_of(proofs);
    p["benchmark_proofs"] = std::move(proofs);
    p["raw_model_outputs_included"] = false;
    p["raw_prompts_included"] = false;
    p["schema"] = "veltrano.local_mcp_benchmark_proofs.v1";
    p["snapshot_generated_at"] = generated;
    return p;
  }
  if (name == "veltrano_get_capability_passport") return passport;
  if (name == "veltrano_get_corvessa_desk_handoff") {
    p["handoff"] = copy_of(snapshot, "corvessa_desk");
    p["schema"] = "veltrano.local_mcp_corvessa_desk_handoff.v1";
    p["snapshot_generated_at"] = generated;
    return p;
  }
  return std::nullopt;
}

RpcOutcome mcp_call_tool(const Json* params, const Json& snapshot, uint64_t expires_at_ms) {
  auto checked = checked_tool_call(params);
  if (auto* refused = std::get_if<RpcError>(&checked)) return std::move(*refused);
  const std::string& tool = *std::get<const std::string*>(checked);
  auto payload = mcp_tool_payload(tool, snapshot, expires_at_ms);
  if (!payload) return RpcError{-32602, "Unknown read-only tool: " + tool};
  std::string text;
  try {
    text = local_mcp_http::mcp_text_form(*payload);
  } catch (const std::exception&) {
    return RpcError{-32603, "Tool result serialization failed"};
  }
  Json item = Json::object();
  item["text"] = std::move(text);
  item["type"] = "text";
  Json result = Json::object();
  result["content"] = Json::array({std::move(item)});
  result["isError"] = false;
  result["structuredContent"] = std::move(*payload);
  return result;
}

RpcOutcome mcp_read_resource(const Json* params, const Json& snapshot, uint64_t expires_at_ms) {
  const std::string* uri = resource_uri(params);
  if (!uri) return RpcError{-32602, "resources/read uri required"};
  const std::string& asked = *uri;
  for (const auto& r : kResources) {
    if (asked != r.uri) continue;
    std::string text;
    try {
      text = local_mcp_http::mcp_text_form(*mcp_tool_payload(r.tool, snapshot, expires_at_ms));
    } catch (const std::exception&) {
      return RpcError{-32603, "Resource serialization failed"};
    }
    Json item = Json::object();
    item["mimeType"] = "application/json";
    item["text"] = std::move(text);
    item["uri"] = asked;
    Json result = Json::object();
    result["contents"] = Json::array({std::move(item)});
    return result;
  }
  return RpcError{-32602, "Unknown Veltrano resource: " + asked};
}

RpcOutcome mcp_dispatch(const std::string& method, const Json* params, const Json& snapshot,
                        uint64_t expires_at_ms) {
  if (method == "initialize") return initialize_result(params);
  if (method == "ping") return Json::object();
  if (method == "tools/list") return tools_list();
  if (method == "tools/call") return mcp_call_tool(params, snapshot, expires_at_ms);
  if (method == "resources/list") return resources_list();
  if (method == "resources/read") return mcp_read_resource(params, snapshot, expires_at_ms);
  if (method == "resources/templates/list") return empty_list("resourceTemplates");
  if (method == "prompts/list") return empty_list("prompts");
  return RpcError{-32601, "MCP method not found: " + method};
}

McpEndpoint::Answer McpEndpoint::answer(std::string_view body, std::optional<std::string_view> origin) {
  // A tool call or resource read whose result was written before: the
  // dispatch hands back only which one, and its bytes go into the envelope.
  const std::string* prepared = nullptr;
  auto answer = local_mcp_http::answer_jsonrpc(body, [&](const std::string& method, const Json* params) -> RpcOutcome {
    const std::string* subject = nullptr;
    if (method == "tools/call") {
      auto checked = checked_tool_call(params);
      if (auto* refused = std::get_if<RpcError>(&checked)) return std::move(*refused);
      subject = std::get<const std::string*>(checked);
    } else if (method == "resources/read") {
      subject = resource_uri(params);
    }
    if (!subject) return mcp_dispatch(method, params, snapshot_, expires_at_ms_);
    std::string key = method + '\n' + *subject;
    if (auto it = results_.find(key); it != results_.end()) {
      prepared = &it->second;
      return Json(nullptr);
    }
    RpcOutcome outcome = mcp_dispatch(method, params, snapshot_, expires_at_ms_);
    if (const Json* result = std::get_if<Json>(&outcome)) {
      std::string written;
      try {
        canonical_json(*result, written);
      } catch (const std::exception&) {
        return outcome;  // answered the way every unwritable value is
      }
      prepared = &results_.emplace(std::move(key), std::move(written)).first->second;
      return Json(nullptr);
    }
    return outcome;  // errors are cheap and never kept
  });
  if (answer.notification) return Answer{raw_json_response(202, "Accepted", "", origin), {}, nullptr};
  const Json* id = jsonread::member(answer.response, "id");
  if (!prepared || !id || !answer.response.contains("result"))
    return Answer{json_response(200, "OK", answer.response, origin, false), {}, nullptr};
  Answer kept;
  try {
    kept.id = canonical_json(*id);
  } catch (const std::exception&) {
    // An id the writer refuses: answered exactly as without the kept result.
    return Answer{mcp_response_for_request(body, snapshot_, expires_at_ms_, origin), {}, nullptr};
  }
  kept.result = prepared;
  return kept;
}

// {"id":…,"jsonrpc":"2.0","result":…}, as the writer puts the members.
void McpEndpoint::Answer::envelope_into(std::string& out) const {
  constexpr std::string_view kOpen = R"({"id":)";
  constexpr std::string_view kMiddle = R"(,"jsonrpc":"2.0","result":)";
  out.reserve(out.size() + kOpen.size() + id.size() + kMiddle.size() + result->size() + 1);
  out.append(kOpen).append(id).append(kMiddle).append(*result).append("}");
}

std::string McpEndpoint::response_for_request(std::string_view body, std::optional<std::string_view> origin) {
  Answer a = answer(body, origin);
  if (a.text) return std::move(*a.text);
  std::string envelope;
  a.envelope_into(envelope);
  return raw_json_response(200, "OK", envelope, origin);
}

const LoopbackResponse& McpEndpoint::response_for_server(std::string_view body,
                                                         std::optional<std::string_view> origin) {
  Answer a = answer(body, origin);
  if (a.text) {
    sent_ = local_mcp_http::tiny_response(std::move(*a.text));
    sent_result_ = nullptr;
    return sent_;
  }
  // The head as for an empty body (the server writes the Content-Length of
  // the body it sends), then the envelope.
  LoopbackResponse head = local_mcp_http::tiny_response(raw_json_response(200, "OK", "", origin));
  sent_.status = head.status;
  sent_.headers = std::move(head.headers);
  constexpr size_t kIdAt = 6;  // after {"id":
  if (sent_result_ == a.result && sent_id_size_ == a.id.size()) {
    sent_.body.replace(kIdAt, a.id.size(), a.id);  // same length: the bytes around stay in place
  } else {
    sent_.body.clear();
    a.envelope_into(sent_.body);
    sent_result_ = a.result;
    sent_id_size_ = a.id.size();
  }
  return sent_;
}

std::string mcp_response_for_request(std::string_view body, const Json& snapshot, uint64_t expires_at_ms,
                                     std::optional<std::string_view> origin) {
  auto answer = local_mcp_http::answer_jsonrpc(body, [&](const std::string& method, const Json* params) {
    return mcp_dispatch(method, params, snapshot, expires_at_ms);
  });
  if (answer.notification) return raw_json_response(202, "Accepted", "", origin);
  return json_response(200, "OK", answer.response, origin, false);
}

}  // namespace torvane::local_capability_bridge
