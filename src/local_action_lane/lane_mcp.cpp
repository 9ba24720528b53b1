// The lane's two JSON-RPC endpoints: "/mcp", where a client prepares, reads
// and cancels requests, and "/control/mcp", where it relays a conversation
// GO for one exact plan and follows its execution.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

#include "lib/runtime.hpp"
#include "local_action_lane/lane_internal.hpp"
#include "public_handoff/public_handoff.hpp"

namespace torvane::local_action_lane {

namespace {

using local_mcp_http::RpcError;
using local_mcp_http::RpcOutcome;

// Builds a JSON Schema string property. A bound that is not given is omitted rather than set to
// zero.
Json string_property(std::optional<uint64_t> min, std::optional<uint64_t> max) {
  Json p = Json::object();
  if (max) p["maxLength"] = *max;
  if (min) p["minLength"] = *min;
  p["type"] = "string";
  return p;
}

// additionalProperties false makes the schema reject any key not listed. A nullopt required omits
// the "required" key entirely, which is different from an empty array.
Json object_schema(Json properties, std::optional<std::vector<std::string>> required) {
  Json s = Json::object();
  s["additionalProperties"] = false;
  s["properties"] = std::move(properties);
  if (required) {
    Json r = Json::array();
    for (const auto& k : *required) r.push_back(k);
    s["required"] = r;
  }
  s["type"] = "object";
  return s;
}

// model is required and 2 to 180 characters long. runtime, limited to "native" or "wsl", and
// public_handoff are optional.
Json model_schema() {
  Json runtime = Json::object();
  runtime["enum"] = Json::array({"native", "wsl"});
  runtime["type"] = "string";
  Json props = Json::object();
  props["model"] = string_property(2, 180);
  props["public_handoff"] = public_handoff::input_schema();
  props["runtime"] = runtime;
  return object_schema(props, std::vector<std::string>{"model"});
}

Json request_id_schema() {
  Json props = Json::object();
  props["request_id"] = string_property(8, 80);
  return object_schema(props, std::vector<std::string>{"request_id"});
}

// Guards writers_override, which tests may replace while calls are being served.
std::mutex& writers_mutex() {
  static std::mutex m;
  return m;
}
// Empty by default, which makes as_tool_outcome use the plain value and mcp_text_form.
ToolResultWriters& writers_override() {
  static ToolResultWriters w;
  return w;
}

// A result that cannot be written is that call's failure, answered like any
// other (the JSON value: -32603 with the writer's text; the text form: "{}"),
// and the server serves on.
RpcOutcome as_tool_outcome(Result<Json> result) {
  // A failed Result is reported as invalid params (-32602) carrying the Result's own text.
  if (!result.ok()) return RpcError{-32602, result.error()};
  ToolResultWriters writers;
  {
    std::lock_guard lock(writers_mutex());
    // The writers are copied under the lock and called outside it, so a slow or re-entrant writer
    // never holds the mutex.
    writers = writers_override();
  }
  Json value;
  try {
    value = writers.value ? writers.value(*result) : std::move(result).value();
  } catch (const std::exception& e) {
    return RpcError{-32603, e.what()};
  } catch (...) {
    return RpcError{-32603, "serialization"};
  }
  std::string text_form;
  try {
    text_form = writers.text ? writers.text(value) : local_mcp_http::mcp_text_form(value);
  } catch (...) {
    text_form = "{}";
  }
  Json text = Json::object();
  text["text"] = std::move(text_form);
  text["type"] = "text";
  // The MCP tool result carries the value twice: as one text content item and as
  // structuredContent. isError is always false here because failures go out as RpcError instead.
  Json r = Json::object();
  r["content"] = Json::array({text});
  r["isError"] = false;
  r["structuredContent"] = std::move(value);
  return r;
}

// Announces tools only, with a list that never changes during a session.
Json capabilities() {
  Json tools = Json::object();
  tools["listChanged"] = false;
  Json c = Json::object();
  c["tools"] = tools;
  return c;
}

using Dispatch = std::function<RpcOutcome(const std::string&, const Json*)>;

// Both endpoints answer ping and the resource, template and prompt listings identically with empty
// lists. Every other method goes to the endpoint's own dispatch. A notification gets 202 with a
// null body, and anything else gets 200 with the JSON-RPC response.
std::string answer(std::string_view body, const Dispatch& specific) {
  auto answered = local_mcp_http::answer_jsonrpc(body, [&](const std::string& method, const Json* params) {
    if (method == "ping") return RpcOutcome(Json::object());
    if (method == "resources/list") {
      Json r = Json::object();
      r["resources"] = Json::array();
      return RpcOutcome(r);
    }
    if (method == "resources/templates/list") {
      Json r = Json::object();
      r["resourceTemplates"] = Json::array();
      return RpcOutcome(r);
    }
    if (method == "prompts/list") {
      Json r = Json::object();
      r["prompts"] = Json::array();
      return RpcOutcome(r);
    }
    return specific(method, params);
  });
  if (answered.notification) return json_response(202, "Accepted", Json(nullptr), false);
  return json_response(200, "OK", answered.response, false);
}

// -32601 is the JSON-RPC code for an unknown method. An unknown tool is reported elsewhere as
// -32602 instead.
RpcOutcome not_found(const std::string& method) { return RpcError{-32601, "MCP method not found: " + method}; }

}  // namespace

// read_only sets both readOnlyHint and idempotentHint. destructiveHint and openWorldHint are false
// for every tool built here.
Json mcp_action_tool(std::string_view name, std::string_view title, std::string_view description, Json input_schema,
                     bool read_only) {
  Json annotations = Json::object();
  annotations["destructiveHint"] = false;
  annotations["idempotentHint"] = read_only;
  annotations["openWorldHint"] = false;
  annotations["readOnlyHint"] = read_only;
  annotations["title"] = std::string(title);
  Json t = Json::object();
  t["annotations"] = annotations;
  t["description"] = std::string(description);
  t["inputSchema"] = std::move(input_schema);
  t["name"] = std::string(name);
  t["title"] = std::string(title);
  return t;
}

// The export tool's schema lists only format and public_handoff and requires neither, so a client
// can pass no path or content through it.
Json mcp_tool_definitions() {
  Json format = Json::object();
  format["const"] = "markdown";
  format["type"] = "string";
  Json export_props = Json::object();
  export_props["format"] = format;
  export_props["public_handoff"] = public_handoff::input_schema();
  Json tools = Json::array();
  tools.push_back(mcp_action_tool(
      "veltrano_prepare_model_install", "Preparer une installation Ollama",
      "Prepare une installation limitee a une reference du catalogue fige par l'application. Aucune sonde ni "
      "commande systeme n'est lancee pendant cet appel MCP ; le preflight runtime/stockage reste dans l'execution "
      "native approuvee.",
      model_schema(), false));
  tools.push_back(mcp_action_tool(
      "veltrano_prepare_benchmark", "Preparer un benchmark local",
      "Prepare un benchmark fixe depuis le snapshot de modeles fige au demarrage. Aucune sonde ni commande systeme "
      "n'est lancee pendant cet appel MCP ; la presence du modele est recontrolee seulement dans l'execution native "
      "approuvee.",
      model_schema(), false));
  tools.push_back(mcp_action_tool("veltrano_prepare_report_export", "Preparer l'export du rapport",
                                  "Prepare l'export du rapport deja fige dans l'application vers la destination "
                                  "choisie dans le torvane. Le client ne fournit ni chemin ni contenu.",
                                  object_schema(export_props, std::nullopt), false));
  // The only read-only tool on this endpoint. The prepare and cancel tools are marked as not
  // read-only.
  tools.push_back(mcp_action_tool("veltrano_get_action_request", "Lire une demande locale",
                                  "Lit l'etat expurge d'une demande Action Lane. Aucun secret, contenu export ou "
                                  "sortie brute n'est retourne.",
                                  request_id_schema(), true));
  tools.push_back(mcp_action_tool("veltrano_cancel_action_request", "Annuler une demande locale",
                                  "Annule une demande encore en attente ou approuvee. Ne peut pas interrompre une "
                                  "action deja en execution.",
                                  request_id_schema(), false));
  return tools;
}

// The GO tool requires all three arguments, with plan_sha256 fixed at exactly 64 characters and
// confirmation fixed to the constant "GO".
Json mcp_control_tool_definitions() {
  Json confirmation = Json::object();
  confirmation["const"] = "GO";
  confirmation["type"] = "string";
  Json go_props = Json::object();
  go_props["confirmation"] = confirmation;
  go_props["plan_sha256"] = string_property(64, 64);
  go_props["request_id"] = string_property(8, 80);
  Json tools = Json::array();
  tools.push_back(mcp_action_tool(
      "veltrano_action_go", "Autoriser et lancer l'action exacte",
      "Consomme un GO conversationnel lie a l'identifiant et au SHA-256 exacts, puis lance l'action bornee dans le "
      "noyau de l'application. Aucun clic desktop supplementaire n'est attendu.",
      object_schema(go_props, std::vector<std::string>{"request_id", "plan_sha256", "confirmation"}), false));
  tools.push_back(mcp_action_tool("veltrano_get_action_execution", "Suivre l'execution locale",
                                  "Retourne l'etat expurge de la demande exacte, sans prompt, sortie brute, secret "
                                  "ni contenu exporte.",
                                  request_id_schema(), true));
  tools.push_back(mcp_action_tool("veltrano_cancel_pending_action", "Annuler une action encore en attente",
                                  "Annule une demande qui n'a pas encore commence. Une action deja executee ne peut "
                                  "pas etre maquillee en annulation.",
                                  request_id_schema(), false));
  return tools;
}

// Routes a tools/call on the preparation endpoint. A missing arguments member becomes an empty
// object, and the three prepare tools pass their own name to prepare_action, which tells the
// actions apart.
RpcOutcome mcp_call_tool(const Json* params, const std::string& session_id) {
  if (!params || !params->is_object()) return RpcError{-32602, "tools/call params object required"};
  const Json* name = jsonread::member(*params, "name");
  if (!name || !name->is_string()) return RpcError{-32602, "tools/call name required"};
  const std::string tool = name->get<std::string>();
  const Json* args_member = jsonread::member(*params, "arguments");
  const Json arguments = args_member ? *args_member : Json::object();
  if (tool == "veltrano_prepare_model_install" || tool == "veltrano_prepare_benchmark" ||
      tool == "veltrano_prepare_report_export")
    return as_tool_outcome(prepare_action(session_id, tool, arguments));
  if (tool == "veltrano_get_action_request" || tool == "veltrano_cancel_action_request") {
    // get and cancel share the request_id extraction, and its failure is returned before the lane
    // is consulted.
    auto id = required_request_id(arguments);
    if (!id.ok()) return RpcError{-32602, id.error()};
    return as_tool_outcome(tool == "veltrano_get_action_request" ? get_request_for_client(session_id, *id)
                                                                 : cancel_request_for_client(session_id, *id));
  }
  // Tools of the control endpoint are unknown here, so veltrano_action_go cannot be reached
  // through this endpoint.
  return RpcError{-32602, "Unknown Action Lane tool: " + tool};
}

std::string mcp_response_for_request(std::string_view body, const std::string& session_id) {
  return answer(body, [&](const std::string& method, const Json* params) -> RpcOutcome {
    if (method == "initialize") {
      Json info = Json::object();
      info["name"] = "Veltrano Local Action Lane";
      info["version"] = kServerVersion;
      Json r = Json::object();
      r["capabilities"] = capabilities();
      r["instructions"] =
          "Service de preparation separe du MCP read-only et du MCP Action Control. Ces cinq outils preparent, "
          "lisent ou annulent une demande et ne peuvent jamais l'executer. Pour agir, affiche le plan exact, "
          "demande GO dans la conversation puis utilise le serveur de controle et son jeton distinct. Le parcours "
          "natif reste disponible en repli.";
      // params may be null, as for any method, and is handed on unchanged.
      r["protocolVersion"] = local_mcp_http::negotiate_protocol_version(params);
      r["serverInfo"] = info;
      return r;
    }
    if (method == "tools/list") {
      Json r = Json::object();
      r["tools"] = mcp_tool_definitions();
      return r;
    }
    if (method == "tools/call") return mcp_call_tool(params, session_id);
    return not_found(method);
  });
}

namespace {

// Guards spawner_override in the same way writers_mutex guards the writers.
std::mutex& spawner_mutex() {
  static std::mutex m;
  return m;
}
ExecutionSpawner& spawner_override() {
  static ExecutionSpawner s;
  return s;
}

// An installed spawner replaces the async runtime entirely. Without one, the task goes to
// Runtime::instance().spawn.
void spawn_execution_task(std::function<void()> task) {
  ExecutionSpawner spawn;
  {
    std::lock_guard lock(spawner_mutex());
    spawn = spawner_override();
  }
  if (spawn) return spawn(std::move(task));
  Runtime::instance().spawn(std::move(task));
}

// Writes straight to stderr and flushes, so the line is emitted even when the lane stops right
// after.
void report_interrupted_go(const std::string& failure) {
  const std::string line = "Action Control interrompu apres GO: " + failure + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Starts the executor of an authorised request on the async runtime. The
// request is claimed by whoever comes first: the task when it begins, or the
// caller when the start fails; so a task that got queued after all never
// runs an action already reported as failed.
void run_detached_execution(AppHandle* app, LocalActionExecution execution,
                            const std::shared_ptr<std::atomic<bool>>& claimed) {
  // The task keeps the raw app pointer, so the AppHandle must outlive every spawned execution.
  spawn_execution_task([app, claimed, execution = std::move(execution)]() mutable {
    // exchange returns the earlier value: true means the caller has already claimed and failed
    // this request, so the task does nothing.
    if (claimed->exchange(true)) return;
    const std::string request_id = std::visit([](const auto& e) { return e.request_id; }, execution);
    const auto started = std::chrono::steady_clock::now();
    std::string failure;
    try {
      // An error Result here covers a refused finish, so the interrupted finish below is tried and
      // is refused in turn when the request was already ended.
      auto result = execute_local_action_execution(*app, std::move(execution));
      if (!result.ok()) failure = result.error();
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "erreur inconnue";
    }
    if (!failure.empty()) {
      // An executor that broke off before its own finish still ends its
      // request (a request it did finish is left as it is).
      finish_interrupted_execution(
          app, request_id,
          static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - started)
                                    .count()));
      report_interrupted_go(failure);
    }
  });
}

}  // namespace

// Replaces the result writers for all later calls; passing empty writers restores the default
// path.
void set_tool_result_writers_for_test(ToolResultWriters writers) {
  std::lock_guard lock(writers_mutex());
  writers_override() = std::move(writers);
}

// Replaces the spawner for all later GO calls; an empty spawner restores the async runtime.
void set_execution_spawner_for_test(ExecutionSpawner spawner) {
  std::lock_guard lock(spawner_mutex());
  spawner_override() = std::move(spawner);
}

// Routes a tools/call on the control endpoint. get and cancel work as on the preparation endpoint,
// and only veltrano_action_go can start an execution.
RpcOutcome mcp_control_call_tool(const Json* params, const std::string& session_id, AppHandle* app) {
  if (!params || !params->is_object()) return RpcError{-32602, "tools/call params object required"};
  const Json* name = jsonread::member(*params, "name");
  if (!name || !name->is_string()) return RpcError{-32602, "tools/call name required"};
  const std::string tool = name->get<std::string>();
  const Json* args_member = jsonread::member(*params, "arguments");
  const Json arguments = args_member ? *args_member : Json::object();
  if (tool == "veltrano_get_action_execution" || tool == "veltrano_cancel_pending_action") {
    auto id = required_request_id(arguments);
    if (!id.ok()) return RpcError{-32602, id.error()};
    return as_tool_outcome(tool == "veltrano_get_action_execution" ? get_request_for_client(session_id, *id)
                                                                   : cancel_request_for_client(session_id, *id));
  }
  if (tool != "veltrano_action_go") return RpcError{-32602, "Unknown Action Control tool: " + tool};

  // The GO arguments are checked in order: an object, no keys beyond the three, a request_id
  // accepted by safe_identifier, and a plan digest in digest format. The confirmation is not
  // checked here.
  if (!arguments.is_object()) return RpcError{-32602, "Arguments de controle requis."};
  if (auto s = reject_unknown_arguments(arguments, {"request_id", "plan_sha256", "confirmation"}); !s.ok())
    return RpcError{-32602, s.error()};
  // A missing or non-string member reads as an empty string, leaving the rejection to the checks
  // that follow.
  auto text_of = [&](std::string_view key) {
    const Json* m = jsonread::member(arguments, key);
    return m && m->is_string() ? m->get<std::string>() : std::string();
  };
  auto request_id = safe_identifier(text_of("request_id"), "Identifiant de demande");
  if (!request_id.ok()) return RpcError{-32602, request_id.error()};
  const std::string digest = text_of("plan_sha256");
  if (!is_digest_format(digest)) return RpcError{-32602, "Empreinte de plan invalide."};
  const std::string confirmation = text_of("confirmation");
  // A null app is refused before begin, so no request is moved to executing without an executor
  // able to run it.
  if (!app) return RpcError{-32001, "Controle natif indisponible dans cette fixture."};
  auto execution = begin_local_action_execution_after_conversation_go(*request_id, digest, confirmation);
  if (!execution.ok()) return RpcError{-32602, execution.error()};
  // The request is executing from here: until its executor has started, any
  // failure (no thread, no memory) ends it as failed with its receipt, and
  // the lane's server stops rather than serve on in that state.
  auto claimed = std::make_shared<std::atomic<bool>>(false);
  std::string failure;
  // Starts as an error so that view has a defined value if an exception comes before the read.
  Result<Json> view = err(std::string());
  try {
    view = get_request_for_client(session_id, *request_id);
    // The execution starts even when the view cannot be read, so an
    // authorised request is never left executing without an executor.
    run_detached_execution(app, std::move(execution).value(), claimed);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "erreur inconnue";
  }
  if (!failure.empty()) {
    // Whoever flips claimed first owns the finish: when the task has already started, the caller
    // leaves the request to it. The caller's finish records zero elapsed time because no action
    // ran.
    if (!claimed->exchange(true)) finish_interrupted_execution(app, *request_id, 0);
    stop_lane_session(session_id);
    report_interrupted_go(failure);
    return RpcError{-32602, "Action Control interrompu apres GO: " + failure};
  }
  // By this point the execution has been spawned, so a view error is returned while the action
  // still runs.
  if (!view.ok()) return RpcError{-32602, view.error()};
  // Records only what the client declared: the GO is marked as conversational and one-shot, with
  // no human-only attestation and no desktop or native UI step.
  Json authorization = Json::object();
  authorization["conversation_confirmation_declared"] = true;
  authorization["desktop_required"] = false;
  authorization["human_only_attested"] = false;
  authorization["native_ui_required"] = false;
  authorization["one_shot"] = true;
  authorization["source"] = "client_declared_explicit_user_go";
  Json go = Json::object();
  go["authorization"] = authorization;
  go["next"] = "Suis cette demande avec veltrano_get_action_execution. Aucun clic desktop n'est attendu.";
  go["request"] = *view;
  go["schema"] = "veltrano.local_action_go_result.v1";
  go["spawned"] = true;
  return as_tool_outcome(std::move(go));
}

// Serves the control endpoint, where the tool list is the GO, the execution view and the pending
// cancel, and tools/call passes the app through to mcp_control_call_tool.
std::string mcp_control_response_for_request(std::string_view body, const std::string& session_id, AppHandle* app) {
  return answer(body, [&](const std::string& method, const Json* params) -> RpcOutcome {
    if (method == "initialize") {
      Json info = Json::object();
      info["description"] =
          "GO conversationnel a usage unique et execution locale bornee dans l'application Veltrano.";
      info["name"] = "Veltrano Local Action Control";
      info["version"] = kServerVersion;
      Json r = Json::object();
      r["capabilities"] = capabilities();
      r["instructions"] =
          "N'appelle veltrano_action_go qu'apres avoir affiche l'action, la cible et le SHA-256 exacts puis recu GO "
          "dans la conversation courante. Le backend enregistre une declaration du client, pas une preuve "
          "human-only. Un GO consomme une seule demande et aucun clic WebView ne suit.";
      r["protocolVersion"] = local_mcp_http::negotiate_protocol_version(params);
      r["serverInfo"] = info;
      return r;
    }
    if (method == "tools/list") {
      Json r = Json::object();
      r["tools"] = mcp_control_tool_definitions();
      return r;
    }
    if (method == "tools/call") return mcp_control_call_tool(params, session_id, app);
    return not_found(method);
  });
}

}  // namespace torvane::local_action_lane
