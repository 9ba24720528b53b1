// The bridge's MCP endpoint: the method table, the eight read-only tools and
// the four resources, all read from the snapshot accepted at start.
#include <algorithm>
#include <array>
#include <string>
#include <variant>
#include <vector>

#include "local_capability_bridge/local_capability_bridge.hpp"
#include "local_capability_bridge/bridge_internal.hpp"
#include "lib/json_members.hpp"
#include "local_mcp_http/local_mcp_http.hpp"

namespace torvane::local_capability_bridge {

namespace {

using local_mcp_http::RpcError;
using local_mcp_http::RpcOutcome;

// Holds the three texts of one tool as plain C strings, so that the table below can be a constexpr
// array that tools_list walks to build each advertised definition.
struct ToolText {
  const char* name;
  const char* title;
  const char* description;
};

// The eight advertised tools, listed by tools_list in this order. Each name also has to appear as
// a branch of tool_payload_view. A name that is listed here but has no branch there is advertised,
// yet every call to it returns "Unknown read-only tool".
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

// Describes one resource. The tool field is never sent to clients; it names the tool whose payload
// becomes the resource's text when the resource is read.
struct ResourceText {
  const char* uri;
  const char* name;
  const char* description;
  const char* tool;
};

// The four readable URIs. Each one is served as the text form of the payload of the tool named in
// its last field, and each of those names is an entry of kTools.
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

// Sent as the instructions string of the initialize result and nowhere else.
constexpr const char* kInstructions =
    "Serveur MCP local Veltrano strictement en lecture seule. Utilise ses outils pour consulter l'instantané courant "
    "du matériel, du Hardware Doctor, des modèles installés, des benchmarks et de la recommandation. Le checksum du "
    "document prouve sa cohérence, jamais sa provenance. Le serveur ne déclenche aucun scan, modèle, benchmark, "
    "téléchargement, fichier, backtest ou ordre de trading. Toute action locale reste dans l'application desktop "
    "avec consentement humain.";

// A list that is missing or is not an array counts as zero. For example, an installed_models value
// that is an object gives a count of 0, not its number of members.
size_t count_of(const Json& list) { return list.is_array() ? list.size() : 0; }

// Rebuilt on every status call from fixed values only, with nothing read from the snapshot. The
// status payload owns the result through PayloadView::own.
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

// The capabilities declare tools and resources with listChanged false and no subscription, because
// the snapshot never changes while the server runs.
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
  // params may be null here, for an initialize sent without params, and it is passed on unchanged.
  result["protocolVersion"] = local_mcp_http::negotiate_protocol_version(params);
  result["serverInfo"] = std::move(server_info);
  return result;
}

// Builds the list in kTools order, and each entry goes through mcp_tool_definition so that every
// tool carries the same annotations and the same empty input schema.
Json tools_list() {
  Json tools = Json::array();
  for (const auto& t : kTools) tools.push_back(mcp_tool_definition(t.name, t.title, t.description));
  Json out = Json::object();
  out["tools"] = std::move(tools);
  return out;
}

// Only the URI, name, description and a fixed JSON MIME type are listed. The tool behind each URI
// stays internal.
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

// Gives, for example, {"prompts":[]} for prompts/list, since the server has no prompts or resource
// templates.
Json empty_list(const char* key) {
  Json out = Json::object();
  out[key] = Json::array();
  return out;
}

// The checks of a tools/call before any payload is built: the tool name, or
// the error.
std::variant<const std::string*, RpcError> checked_tool_call(const Json* params) {
  // Both refusals use -32602, the JSON-RPC invalid-params code, and so does the arguments check
  // below.
  if (!params || !params->is_object()) return RpcError{-32602, "tools/call params object required"};
  const Json* name = jsonread::member(*params, "name");
  if (!name || !name->is_string()) return RpcError{-32602, "tools/call name required"};
  // The returned pointer aims into params, so it stays valid only while the request's parsed JSON
  // lives.
  const std::string& tool = name->get_ref<const std::string&>();
  const Json* arguments = jsonread::member(*params, "arguments");
  // Arguments may be absent or an empty object. A null, an array or an object with any member is
  // refused, which matches the additionalProperties false of every tool's input schema.
  if (arguments && !(arguments->is_object() && arguments->empty()))
    return RpcError{-32602, tool + " accepts no arguments"};
  return &tool;
}

// The URI of a resources/read, or nothing when it is not a string.
const std::string* resource_uri(const Json* params) {
  // A missing params, a params that is not an object, a missing uri and a non-string uri all give
  // nullptr. Like the tool name, the result points into params.
  const Json* uri = params && params->is_object() ? jsonread::member(*params, "uri") : nullptr;
  return uri && uri->is_string() ? &uri->get_ref<const std::string&>() : nullptr;
}

// Function-local statics, so that ref_of and list_ref_of can return references that outlive the
// call without allocating anything for an absent member.
const Json& null_json() {
  static const Json null_value(nullptr);
  return null_value;
}
const Json& empty_array_json() {
  static const Json empty = Json::array();
  return empty;
}

// The value at `key` of `object`, or null (nothing copied).
const Json& ref_of(const Json& object, std::string_view key) {
  const Json* v = jsonread::member(object, key);
  return v ? *v : null_json();
}
// The same, an absent value giving an empty array.
const Json& list_ref_of(const Json& object, std::string_view key) {
  // Only absence is replaced by the empty array. A member that is present but is not an array is
  // returned as it is, and count_of then gives it 0.
  const Json* v = jsonread::member(object, key);
  return v ? *v : empty_array_json();
}

// The sorted, two-space indented text of `v` standing at nesting `depth`
// (mcp_text_form's text, written straight into `out`).
void write_text_form(const Json& v, size_t depth, std::string& out) {
  // For example, {"b":1,"a":[2]} at depth 0 becomes {, then "a": [ indented by two spaces, 2
  // indented by four, ] indented by two, then "b": 1 indented by two, then } at column zero. Lines
  // are separated by comma-newline where needed.
  if (v.is_object()) {
    const auto& members = v.get_ref<const Json::object_t&>();
    // Empty containers stay on one line as {} or [], with no inner newline.
    if (members.empty()) {
      out += "{}";
      return;
    }
    // Members are written in SortedMembers order rather than in storage order, so the text follows
    // the same key order as the compact writer.
    const SortedMembers order(members);
    out += "{\n";
    for (size_t i = 0; i < order.size(); ++i) {
      if (i) out += ",\n";
      out.append((depth + 1) * 2, ' ');
      write_json_string(order[i].first, out);
      out += ": ";
      write_text_form(order[i].second, depth + 1, out);
    }
    out += '\n';
    out.append(depth * 2, ' ');
    out += '}';
  } else if (v.is_array()) {
    if (v.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    bool first = true;
    for (const auto& item : v.get_ref<const Json::array_t&>()) {
      if (!first) out += ",\n";
      first = false;
      out.append((depth + 1) * 2, ' ');
      write_text_form(item, depth + 1, out);
    }
    out += '\n';
    out.append(depth * 2, ' ');
    out += ']';
  } else {
    // Strings, numbers, booleans and null are written compactly by canonical_json, with no
    // indentation.
    canonical_json(v, out);  // a scalar: its compact form
  }
}

// A tool's payload as it is about to be written: the snapshot's parts it
// shows are referred to, never copied, and the few values of its own are
// made for this call only. Nothing of it outlives the message it answers.
class PayloadView {
 public:
  // The payload is this value itself.
  void whole(const Json& value) { whole_ = &value; }
  // A member taken from the snapshot (or one of the constant values above).
  void refer(std::string_view key, const Json& value) { members_.emplace_back(key, &value); }
  // A member made for this payload.
  void own(std::string_view key, Json value) {
    // The slot's address is stable because owned_ is a fixed std::array inside this object, which
    // is why members_ can point at it. The view has to stay where it was made while those pointers
    // are in use. The status branch owns six values, the most of any branch.
    owned_[owned_count_] = std::move(value);
    members_.emplace_back(key, &owned_[owned_count_++]);
  }

  // The members in ascending key order, as the writer puts them.
  void seal() {
    // write_compact and write_text print members_ in their stored order, so this sort is what
    // makes their output ascending by key. Every branch of tool_payload_view calls seal as its
    // last step.
    std::sort(members_.begin(), members_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }

  // Writes the same bytes that canonical_json would produce for to_json(), without building that
  // copy. Referred members are serialized straight from the snapshot.
  void write_compact(std::string& out) const {
    if (whole_) return canonical_json(*whole_, out);
    out += '{';
    for (size_t i = 0; i < members_.size(); ++i) {
      if (i) out += ',';
      write_json_string(members_[i].first, out);
      out += ':';
      canonical_json(*members_[i].second, out);
    }
    out += '}';
  }
  // Emits the top level by hand and passes depth 1 to write_text_form for each value, so nested
  // values are indented four spaces and more, exactly as for a full object.
  void write_text(std::string& out) const {
    if (whole_) return write_text_form(*whole_, 0, out);
    out += "{\n";
    for (size_t i = 0; i < members_.size(); ++i) {
      if (i) out += ",\n";
      out += "  ";
      write_json_string(members_[i].first, out);
      out += ": ";
      write_text_form(*members_[i].second, 1, out);
    }
    out += "\n}";
  }
  // This is the only place where referred snapshot values are copied, into a fresh object. The
  // assignment by key puts them in place regardless of the sorted order.
  Json to_json() const {
    if (whole_) return *whole_;
    Json p = Json::object();
    for (const auto& [key, value] : members_) p[std::string(key)] = *value;
    return p;
  }

 private:
  // When set, this is the whole payload, and members_ is ignored by all three writers.
  const Json* whole_ = nullptr;
  // Keys are string views of the literals in tool_payload_view. The values point either into the
  // snapshot, into owned_ or at the static nulls and empty arrays.
  std::vector<std::pair<std::string_view, const Json*>> members_;
  std::array<Json, 8> owned_;
  size_t owned_count_ = 0;
};

// The payload of the tool `name` into `view`; false when the name is none
// of the eight. S, P and G are looked up anew on every call.
bool tool_payload_view(std::string_view name, const Json& snapshot, uint64_t expires_at_ms, PayloadView& view) {
  // Both values are looked up before the name is matched. An absent passport gives the static
  // null, and every lookup inside it then yields null too.
  const Json& passport = ref_of(snapshot, "passport");
  const Json& generated = ref_of(snapshot, "generated_at");
  if (name == "veltrano_get_torvane_status") {
    Json server = Json::object();
    server["name"] = kServerName;
    server["protocol_version"] = local_mcp_http::kMcpProtocolVersion;
    server["transport"] = "streamable_http";
    server["version"] = kServerVersion;
    Json snap = Json::object();
    snap["expires_at_ms"] = expires_at_ms;
    snap["generated_at"] = generated;
    // A JSON pointer lookup that reaches no value leaves passport_sha256 null rather than failing
    // the call.
    const Json* digest = jsonread::pointer(passport, "/integrity/digest");
    snap["passport_sha256"] = digest ? *digest : Json(nullptr);
    // Permissions and privacy are referred from the snapshot. The other members are made for this
    // call, and expires_at_ms is the only one that depends on the start-time expiry.
    view.own("control_plane", control_plane_block());
    view.refer("permissions", ref_of(snapshot, "permissions"));
    view.refer("privacy", ref_of(snapshot, "privacy"));
    view.own("read_only", true);
    view.own("schema", "veltrano.local_mcp_status.v1");
    view.own("server", std::move(server));
    view.own("snapshot", std::move(snap));
    view.own("tools", tool_names_json());
  } else if (name == "veltrano_get_machine_profile") {
    // Only three binding fields are exposed, and they are copied into b. A missing field becomes
    // null.
    const Json& binding = ref_of(passport, "binding");
    Json b = Json::object();
    b["app_version"] = ref_of(binding, "app_version");
    b["build_id"] = ref_of(binding, "build_id");
    b["os"] = ref_of(binding, "os");
    view.own("binding", std::move(b));
    view.refer("machine", ref_of(passport, "machine"));
    view.refer("provenance", ref_of(passport, "machine_provenance"));
    view.own("schema", "veltrano.local_mcp_machine_profile.v1");
    view.refer("snapshot_generated_at", generated);
  } else if (name == "veltrano_get_hardware_doctor") {
    view.refer("hardware_doctor", ref_of(passport, "hardware_doctor"));
    view.refer("runtime_readiness", ref_of(passport, "runtime_readiness"));
    view.own("schema", "veltrano.local_mcp_hardware_doctor.v1");
    view.refer("snapshot_generated_at", generated);
  } else if (name == "veltrano_list_installed_models") {
    // An absent installed_models list gives count 0 and an empty array, not null.
    const Json& models = list_ref_of(snapshot, "installed_models");
    view.own("count", count_of(models));
    view.refer("installed_models", models);
    view.own("schema", "veltrano.local_mcp_installed_models.v1");
    view.refer("snapshot_generated_at", generated);
  } else if (name == "veltrano_get_model_recommendation") {
    view.refer("model_autopilot", ref_of(passport, "model_autopilot"));
    view.refer("recommendation", ref_of(snapshot, "recommendation"));
    view.own("schema", "veltrano.local_mcp_recommendation.v1");
    view.refer("snapshot_generated_at", generated);
  } else if (name == "veltrano_get_benchmark_proofs") {
    const Json& proofs = list_ref_of(snapshot, "benchmark_proofs");
    view.refer("benchmark_proofs", proofs);
    view.own("count", count_of(proofs));
    view.own("raw_model_outputs_included", false);
    view.own("raw_prompts_included", false);
    view.own("schema", "veltrano.local_mcp_benchmark_proofs.v1");
    view.refer("snapshot_generated_at", generated);
  } else if (name == "veltrano_get_capability_passport") {
    // The passport is the entire payload, with no schema or timestamp added. An absent passport
    // therefore yields a null payload.
    view.whole(passport);
  } else if (name == "veltrano_get_corvessa_desk_handoff") {
    view.refer("handoff", ref_of(snapshot, "corvessa_desk"));
    view.own("schema", "veltrano.local_mcp_corvessa_desk_handoff.v1");
    view.refer("snapshot_generated_at", generated);
  } else {
    // The view is left untouched, so the callers can report an unknown tool or resource.
    return false;
  }
  view.seal();
  return true;
}

}  // namespace

// Every tool gets the same read-only, non-destructive, idempotent, closed-world annotations, and
// an input schema that admits only an empty object.
Json mcp_tool_definition(std::string_view name, std::string_view title, std::string_view description) {
  Json annotations = Json::object();
  annotations["destructiveHint"] = false;
  annotations["idempotentHint"] = true;
  annotations["openWorldHint"] = false;
  annotations["readOnlyHint"] = true;
  annotations["title"] = std::string(title);

  Json input_schema = Json::object();
  // This matches checked_tool_call, which refuses any non-empty arguments object.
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

// Returns an owned Json copy, for the paths that work on values instead of writing bytes directly.
// nullopt means the name matched no branch.
std::optional<Json> mcp_tool_payload(std::string_view name, const Json& snapshot, uint64_t expires_at_ms) {
  PayloadView view;
  if (!tool_payload_view(name, snapshot, expires_at_ms, view)) return std::nullopt;
  return view.to_json();
}

// Runs the value-based tool call: the argument checks, then the payload, then its text form. The
// same payload appears twice, once as text content and once as structuredContent.
RpcOutcome mcp_call_tool(const Json* params, const Json& snapshot, uint64_t expires_at_ms) {
  auto checked = checked_tool_call(params);
  if (auto* refused = std::get_if<RpcError>(&checked)) return std::move(*refused);
  const std::string& tool = *std::get<const std::string*>(checked);
  auto payload = mcp_tool_payload(tool, snapshot, expires_at_ms);
  // An unknown name is treated as an invalid parameter (-32602), not as a missing method.
  if (!payload) return RpcError{-32602, "Unknown read-only tool: " + tool};
  std::string text;
  try {
    // A serialization exception becomes the internal-error code -32603 instead of escaping into
    // the JSON-RPC layer.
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
  // The payload is moved in only after its text form has been taken from it.
  result["structuredContent"] = std::move(*payload);
  return result;
}

// A resource read returns only the text form under contents, with no structuredContent.
RpcOutcome mcp_read_resource(const Json* params, const Json& snapshot, uint64_t expires_at_ms) {
  const std::string* uri = resource_uri(params);
  if (!uri) return RpcError{-32602, "resources/read uri required"};
  const std::string& asked = *uri;
  for (const auto& r : kResources) {
    // URIs must match the table exactly, character for character.
    if (asked != r.uri) continue;
    std::string text;
    try {
      // The dereference relies on every resource's tool naming a branch of tool_payload_view.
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
  // Reached only when no table URI matched, and echoes the URI that was asked for.
  return RpcError{-32602, "Unknown Veltrano resource: " + asked};
}

// The value-based method table, used both as the fallback inside McpEndpoint::answer and by
// mcp_response_for_request.
RpcOutcome mcp_dispatch(const std::string& method, const Json* params, const Json& snapshot,
                        uint64_t expires_at_ms) {
  if (method == "initialize") return initialize_result(params);
  // ping answers with an empty object as its result.
  if (method == "ping") return Json::object();
  if (method == "tools/list") return tools_list();
  if (method == "tools/call") return mcp_call_tool(params, snapshot, expires_at_ms);
  if (method == "resources/list") return resources_list();
  if (method == "resources/read") return mcp_read_resource(params, snapshot, expires_at_ms);
  if (method == "resources/templates/list") return empty_list("resourceTemplates");
  if (method == "prompts/list") return empty_list("prompts");
  // Any other method, notifications included, gets -32601. Whether a notification is answered at
  // all is decided by answer_jsonrpc.
  return RpcError{-32601, "MCP method not found: " + method};
}

namespace {

// The result of a tools/call or resources/read, written straight from the
// snapshot as compact JSON with its keys in ascending order (what the
// canonical writer makes of mcp_call_tool's and mcp_read_resource's values).
// False when the name or the URI is none of ours.
bool write_tool_result(std::string_view tool, const Json& snapshot, uint64_t expires_at_ms, std::string& text,
                       std::string& out) {
  // Appends to out without clearing it. If an exception interrupts the writing, partial bytes stay
  // in out, and the caller discards them. The text buffer belongs to the caller and is cleared
  // here before reuse.
  PayloadView view;
  if (!tool_payload_view(tool, snapshot, expires_at_ms, view)) return false;
  text.clear();
  view.write_text(text);
  // These literal keys are in ascending order (content, isError, structuredContent, and text
  // before type inside the item), as the canonical writer would order them.
  out += R"({"content":[{"text":)";
  write_json_string(text, out);
  out += R"(,"type":"text"}],"isError":false,"structuredContent":)";
  // The same payload is written a second time, here compactly, as structuredContent.
  view.write_compact(out);
  out += '}';
  return true;
}

// Writes contents, and inside its item mimeType, text and uri, in ascending key order, matching
// mcp_read_resource's value under the canonical writer.
bool write_resource_result(const ResourceText& resource, const Json& snapshot, uint64_t expires_at_ms,
                           std::string& text, std::string& out) {
  PayloadView view;
  if (!tool_payload_view(resource.tool, snapshot, expires_at_ms, view)) return false;
  text.clear();
  view.write_text(text);
  // The tool's structured payload is not included, only its text form.
  out += R"({"contents":[{"mimeType":"application/json","text":)";
  write_json_string(text, out);
  out += R"(,"uri":)";
  write_json_string(resource.uri, out);
  out += "}]}";
  return true;
}

}  // namespace

// Takes over tools/call and resources/read so their results can be written as bytes into
// out.result. Every other method goes to mcp_dispatch and is answered as a whole JSON response in
// out.text.
McpEndpoint::Answer McpEndpoint::answer(std::string_view body, std::optional<std::string_view> origin) {
  // A tool call or resource read that succeeds is written here, from the
  // snapshot, for this message alone; the dispatch hands back only that it
  // was, and the bytes go into the envelope.
  Answer out;
  // Set only after a payload has been fully written into out.result. It tells the code after the
  // dispatch that the bytes there are complete.
  bool written = false;
  auto answer = local_mcp_http::answer_jsonrpc(body, [&](const std::string& method, const Json* params) -> RpcOutcome {
    if (method == "tools/call") {
      auto checked = checked_tool_call(params);
      if (auto* refused = std::get_if<RpcError>(&checked)) return std::move(*refused);
      const std::string& tool = *std::get<const std::string*>(checked);
      std::string text;
      try {
        if (!write_tool_result(tool, snapshot_, expires_at_ms_, text, out.result))
          return RpcError{-32602, "Unknown read-only tool: " + tool};
      } catch (const std::exception&) {
        return RpcError{-32603, "Tool result serialization failed"};
      }
      written = true;
      // Null is only a placeholder result. The real result is in out.result and is spliced into
      // the envelope later.
      return Json(nullptr);
    }
    if (method == "resources/read") {
      const std::string* uri = resource_uri(params);
      if (!uri) return RpcError{-32602, "resources/read uri required"};
      for (const auto& r : kResources) {
        if (*uri != r.uri) continue;
        std::string text;
        try {
          // False here means that the resource's tool matched no payload branch. It is reported as
          // a serialization failure (-32603), because the URI itself was valid.
          if (!write_resource_result(r, snapshot_, expires_at_ms_, text, out.result))
            return RpcError{-32603, "Resource serialization failed"};
        } catch (const std::exception&) {
          return RpcError{-32603, "Resource serialization failed"};
        }
        written = true;
        return Json(nullptr);
      }
      return RpcError{-32602, "Unknown Veltrano resource: " + *uri};
    }
    // Methods without byte writing go through the value path, and their results end up in the JSON
    // response below.
    return mcp_dispatch(method, params, snapshot_, expires_at_ms_);
  });
  // A notification gets an empty 202, whatever was written.
  if (answer.notification) {
    out.text = raw_json_response(202, "Accepted", "", origin);
    return out;
  }
  const Json* id = jsonread::member(answer.response, "id");
  // The bytes are used only when a payload was written, the response carries an id and the
  // response is a success. Otherwise the response that answer_jsonrpc built is sent as it is.
  if (!written || !id || !answer.response.contains("result")) {
    // This discards the bytes of a write that did not complete, for example when a serialization
    // exception interrupted it.
    out.result.clear();
    out.text = json_response(200, "OK", answer.response, origin, false);
    return out;
  }
  try {
    // The id is stored as canonical JSON text, so the envelope can splice it in verbatim.
    out.id = canonical_json(*id);
  } catch (const std::exception&) {
    // An id the writer refuses: answered as every value is.
    out.result.clear();
    // Parses the body again and answers through the value path, so that an id which cannot be
    // written compactly is handled the same way as for any other method.
    out.text = mcp_response_for_request(body, snapshot_, expires_at_ms_, origin);
  }
  return out;
}

// {"id":…,"jsonrpc":"2.0","result":…}, as the writer puts the members.
void McpEndpoint::Answer::envelope_into(std::string& out) const {
  // The members id, jsonrpc and result are already in ascending key order. For example, an id of 7
  // gives {"id":7,"jsonrpc":"2.0","result":…}.
  constexpr std::string_view kOpen = R"({"id":)";
  constexpr std::string_view kMiddle = R"(,"jsonrpc":"2.0","result":)";
  // Reserves the exact final length: the three literals, the id, the result and one byte for the
  // closing brace.
  out.reserve(out.size() + kOpen.size() + id.size() + kMiddle.size() + result.size() + 1);
  out.append(kOpen).append(id).append(kMiddle).append(result).append("}");
}

// Builds a complete HTTP response string, from either the finished text or the envelope.
std::string McpEndpoint::response_for_request(std::string_view body, std::optional<std::string_view> origin) {
  Answer a = answer(body, origin);
  // A set text is already a full HTTP response, such as a 202 or an error response.
  if (a.text) return std::move(*a.text);
  std::string envelope;
  a.envelope_into(envelope);
  return raw_json_response(200, "OK", envelope, origin);
}

// For the serve loop: the envelope is appended straight into the response body, so the result
// bytes are not copied through one more string.
LoopbackResponse McpEndpoint::response_for_server(std::string_view body, std::optional<std::string_view> origin) {
  Answer a = answer(body, origin);
  if (a.text) return local_mcp_http::tiny_response(std::move(*a.text));
  // The head as for an empty body (the server writes the Content-Length of
  // the body it sends), then the envelope.
  LoopbackResponse response = local_mcp_http::tiny_response(raw_json_response(200, "OK", "", origin));
  a.envelope_into(response.body);
  return response;
}

// The pure value path. Every method goes through mcp_dispatch, and the result is serialized as a
// whole Json.
std::string mcp_response_for_request(std::string_view body, const Json& snapshot, uint64_t expires_at_ms,
                                     std::optional<std::string_view> origin) {
  auto answer = local_mcp_http::answer_jsonrpc(body, [&](const std::string& method, const Json* params) {
    return mcp_dispatch(method, params, snapshot, expires_at_ms);
  });
  if (answer.notification) return raw_json_response(202, "Accepted", "", origin);
  return json_response(200, "OK", answer.response, origin, false);
}

}  // namespace torvane::local_capability_bridge
