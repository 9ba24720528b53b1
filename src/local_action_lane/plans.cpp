// Action plans: a preparation tool call becomes a fixed, digested plan chosen
// only among what the application froze at lane start, queued for a human
// decision; and the two live checks the executor runs at the last moment.
#include "lib/text.hpp"
#include "local_action_lane/lane_internal.hpp"
#include "ollama_runtime/ollama_models.hpp"
#include "ollama_runtime/ollama_preflight.hpp"
#include "public_handoff/public_handoff.hpp"

namespace torvane {

// Returns true only when the reference is valid and the parsed native listing holds an entry that
// matches it. A failed or empty listing counts as not installed, so the caller gets false rather
// than an error.
bool local_action_model_is_installed(std::string_view model, std::string_view runtime_label) {
  auto reference = validate_ollama_model_ref(model);
  if (!reference.ok()) return false;
  // Every label names the native runtime on this platform.
  (void)runtime_label;
  auto output = run_ollama_command_for(kOllamaRuntimeLabel, "list");
  if (!output || output->empty()) return false;
  for (const InstalledModel& m : parse_ollama_list_output(*output, kOllamaRuntimeLabel))
    if (installed_model_matches_ref(m, reference.value())) return true;
  return false;
}

}  // namespace torvane

namespace torvane::local_action_lane {

namespace {

// Consent terms written into every plan. Because they sit inside the plan JSON, they are covered
// by the plan digest that prepare_action computes.
Json consent_block() {
  Json c = Json::object();
  c["capability_ttl_seconds"] = 120;
  c["client_cannot_approve"] = true;
  c["human_required"] = true;
  c["one_use"] = true;
  return c;
}

// Skeleton shared by the three plan builders. Each builder adds its own effects, limits and
// target, then returns the whole plan through sorted_json so the keys come out in a fixed order.
Json plan_shell(std::string_view action) {
  Json p = Json::object();
  p["action"] = std::string(action);
  p["consent"] = consent_block();
  p["contract_version"] = kContractVersion;
  p["schema"] = "veltrano.local_action_plan.v0";
  return p;
}

// Links a tool name to its public-handoff workflow and to the plan action. prepare_action picks a
// row by exact tool name and rejects any name not in this table.
struct ToolRow {
  std::string_view tool, workflow, action;
};
constexpr ToolRow kTools[] = {
    {"veltrano_prepare_model_install", "install_model", "install_model"},
    {"veltrano_prepare_benchmark", "run_benchmark", "benchmark_model"},
    {"veltrano_prepare_report_export", "export_report", "export_report"},
};

}  // namespace

// Fields that only a live probe can fill stay null here, because no probe runs during prepare:
// already installed, runtime ready and free storage. The size estimates come from the frozen
// snapshot, and json_or_null turns an absent estimate into null.
Json install_plan(const FrozenModel& m) {
  Json p = plan_shell("install_model");
  p["effects"] = Json::array({"download_model_layers", "write_ollama_model_store"});
  Json limits = Json::object();
  limits["arbitrary_path_exposed"] = false;
  limits["arbitrary_url_exposed"] = false;
  limits["shell_exposed"] = false;
  limits["timeout_seconds"] = 1800;
  p["limits"] = limits;
  Json pre = Json::object();
  pre["estimated_download_gb"] = json_or_null(m.estimated_download_gb);
  pre["estimated_upper_gb"] = json_or_null(m.estimated_upper_gb);
  pre["live_probes_run_during_prepare"] = false;
  pre["model_already_installed"] = nullptr;
  pre["native_preflight_required_before_execution"] = true;
  pre["required_free_gb"] = json_or_null(m.required_free_gb);
  pre["runtime_ready"] = nullptr;
  pre["snapshot_model_installed"] = false;
  pre["snapshot_source"] = "frozen_at_lane_start";
  pre["storage_free_gb"] = nullptr;
  pre["storage_path_exposed"] = false;
  pre["storage_scope"] = nullptr;
  pre["storage_source"] = nullptr;
  pre["storage_warning"] = true;
  p["preflight"] = pre;
  Json target = Json::object();
  target["model"] = m.model;
  target["runtime"] = m.runtime;
  p["target"] = target;
  return sorted_json(p);
}

// The timeout is the per-model value frozen at lane start, clamped to 5..180 seconds. The prompt
// profile and protocol are fixed here and never read from the client.
Json benchmark_plan(const FrozenModel& m) {
  Json p = plan_shell("benchmark_model");
  p["effects"] = Json::array({"load_model", "run_fixed_benchmark", "measure_generation"});
  Json limits = Json::object();
  limits["downloads"] = 0;
  limits["prompt_from_client"] = false;
  limits["raw_output_returned_to_client"] = false;
  limits["timeout_seconds"] = m.benchmark_timeout_seconds;
  p["limits"] = limits;
  Json pre = Json::object();
  pre["live_probes_run_during_prepare"] = false;
  pre["native_installed_check_required_before_execution"] = true;
  pre["snapshot_model_installed"] = true;
  pre["snapshot_source"] = "frozen_at_lane_start";
  p["preflight"] = pre;
  Json target = Json::object();
  target["model"] = m.model;
  target["prompt_profile"] = "fixed_short_french_v1";
  target["protocol"] = kBenchmarkProtocol;
  target["runtime"] = m.runtime;
  p["target"] = target;
  return sorted_json(p);
}

// Carries the content's byte count and SHA-256 but not the content itself. Filename and
// destination are the values checked when the lane started.
Json export_plan(const FrozenExport& e) {
  Json p = plan_shell("export_report");
  p["effects"] = Json::array({"write_one_markdown_file"});
  Json limits = Json::object();
  limits["bytes"] = static_cast<uint64_t>(e.content.size());
  limits["content_from_client"] = false;
  limits["destination_chosen_in_app"] = true;
  limits["path_from_client"] = false;
  p["limits"] = limits;
  Json target = Json::object();
  target["content_sha256"] = e.content_sha256;
  target["destination"] = e.destination;
  target["filename"] = e.filename;
  target["format"] = e.format;
  p["target"] = target;
  return sorted_json(p);
}

// Compares the requested name case-insensitively with every frozen model, optionally narrowed by
// runtime and installed state, and requires exactly one hit. Example: the snapshot holds llama3 on
// native and on wsl. "Llama3" with no runtime counts 2 and fails, while adding runtime "wsl"
// leaves 1.
Result<FrozenModel> select_model(const Json& arguments, const std::map<std::string, FrozenModel>& models,
                                 bool require_installed) {
  const Json* model = arguments.is_object() ? jsonread::member(arguments, "model") : nullptr;
  if (!model || !model->is_string()) return err("Modele requis.");
  TRY(std::string wanted, validate_ollama_model_ref(model->get<std::string>()));
  std::optional<std::string> runtime;
  const Json* rt = jsonread::member(arguments, "runtime");
  if (rt && rt->is_string()) {
    // Runtime aliases collapse to the same words used for frozen runtimes, so "linux" matches a
    // model frozen as "native".
    TRY(std::string r, normalized_runtime(rt->get<std::string>()));
    runtime = std::move(r);
  }
  const std::string wanted_lower = ascii_lower(wanted);
  const FrozenModel* found = nullptr;
  size_t count = 0;
  for (const auto& [key, m] : models) {
    (void)key;
    if (ascii_lower(m.model) != wanted_lower) continue;
    if (runtime && m.runtime != *runtime) continue;
    if (require_installed && !m.installed) continue;
    found = &m;
    ++count;
  }
  if (count == 0) return err("Modele absent du snapshot autorise par l'application.");
  if (count > 1) return err("Runtime requis car ce modele existe dans plusieurs runtimes.");
  return *found;
}

Result<Json> prepare_action(const std::string& session_id, std::string_view tool_name, const Json& arguments) {
  if (!arguments.is_object()) return err("Arguments d'action requis.");
  struct Copy {
    std::string client_id, client_label;
    std::map<std::string, FrozenModel> models;
    std::optional<FrozenExport> frozen_export;
  };
  // Holds the lock only long enough to copy what the plan needs, after checking the session, its
  // expiry and the queue size. Plan building, handoff validation and hashing then run unlocked.
  TRY(Copy copy, with_lane([&](std::optional<ActionLaneRuntime>& lane) -> Result<Copy> {
        if (!lane) return err(kStopped);
        if (lane->session_id != session_id || lane_now_ms() >= lane->expires_at_ms)
          return err("Session Action Lane invalide ou expiree.");
        if (lane->requests.size() >= kMaxRequests) return err("File Action Lane pleine.");
        return Copy{lane->client_id, lane->client_label, lane->frozen_models, lane->frozen_export};
      }));
  const uint64_t now = lane_now_ms();
  const ToolRow* row = nullptr;
  for (const ToolRow& t : kTools)
    if (t.tool == tool_name) row = &t;
  if (!row) return err("Outil Action Lane inconnu.");

  // Any validation error aborts the request. A successful validation that yields no handoff simply
  // leaves the plan without a binding.
  TRY(std::optional<public_handoff::ValidatedPublicHandoff> handoff,
      public_handoff::validate_for_action(jsonread::member(arguments, "public_handoff"), row->workflow, row->tool,
                                          now));
  Json plan;
  if (row->action == "install_model") {
    TRY_VOID(reject_unknown_arguments(arguments, {"model", "runtime", "public_handoff"}));
    TRY(FrozenModel m, select_model(arguments, copy.models, false));
    // With a handoff, its target must name the model picked from the snapshot, so a handoff for
    // one model cannot produce a plan for another.
    if (handoff) TRY_VOID(handoff->require_target(m.model));
    // Install applies only to models the snapshot marks as not installed. Benchmark requires the
    // opposite through select_model's require_installed flag.
    if (m.installed) return err("Ce modele etait deja installe dans le snapshot fige au demarrage.");
    plan = install_plan(m);
  } else if (row->action == "benchmark_model") {
    TRY_VOID(reject_unknown_arguments(arguments, {"model", "runtime", "public_handoff"}));
    TRY(FrozenModel m, select_model(arguments, copy.models, true));
    if (handoff) TRY_VOID(handoff->require_target(m.model));
    plan = benchmark_plan(m);
  } else {
    TRY_VOID(reject_unknown_arguments(arguments, {"format", "public_handoff"}));
    const Json* format = jsonread::member(arguments, "format");
    // A missing or non-string format counts as markdown; only an explicit different string is
    // refused.
    if (format && format->is_string() && format->get<std::string>() != "markdown")
      return err("Seul le format markdown est autorise en v0.");
    if (!copy.frozen_export) return err("Aucun rapport fige dans l'application.");
    plan = export_plan(*copy.frozen_export);
  }
  // The binding is added before hashing, so plan_sha256 covers it, and sorting again restores key
  // order. An exception during conversion becomes an error.
  if (handoff) {
    try {
      plan["public_handoff"] = public_handoff::to_json(handoff->binding);
      plan = sorted_json(plan);
    } catch (const std::exception&) {
      return err("Liaison du relais public impossible.");
    }
  }
  StoredActionRequest q;
  TRY(std::string id_hex, lane_random_hex(12));
  q.request_id = "larq-" + id_hex;
  q.session_id = session_id;
  q.client_id = copy.client_id;
  q.client_label = copy.client_label;
  q.action = std::string(row->action);
  q.state = "awaiting_human";
  // Taken over the final plan. issue_action_capability later copies this digest into the
  // capability, tying an approval to this exact plan.
  q.plan_sha256 = local_mcp_http::canonical_sha256(plan);
  q.plan = std::move(plan);
  q.created_at_ms = now;
  q.updated_at_ms = now;
  Json view = sorted_json(request_view(q));
  // Locks again to append. The session is checked again because it may have been stopped, replaced
  // or expired while the plan was built unlocked.
  TRY_VOID(with_lane([&](std::optional<ActionLaneRuntime>& lane) -> Status {
    if (!lane) return err(kStopped);
    if (lane->session_id != session_id || lane_now_ms() >= lane->expires_at_ms)
      return err("Session Action Lane remplacee pendant le preflight.");
    lane->requests.push_back(std::move(q));
    return {};
  }));
  return view;
}

// Validates the reference, then runs the install preflight against the native runtime and
// serializes the result. A serialization exception becomes an error that carries its message.
Result<Json> local_action_install_preflight(std::string_view model, std::string_view runtime) {
  (void)runtime;  // the native runtime is always asked
  TRY(std::string reference, validate_ollama_model_ref(model));
  const InstallPreflightResult pre = ollama_install_preflight_inner(reference, normalize_ollama_runtime(std::nullopt));
  try {
    return to_json(pre);
  } catch (const std::exception& e) {
    return err(std::string("Preflight Action Lane non serialisable: ") + e.what());
  }
}

}  // namespace torvane::local_action_lane
