// The command table the page is built against: every command the program
// registers must match its row exactly (name, mode, injected values, argument
// keys in order with their required flag), and nothing outside the table may
// be registered. A row missing from the registry fails as well.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "kit/fake_app.hpp"
#include "lib/registry.hpp"

namespace torvane {
namespace {

using I = Injected;

// One golden row. The sync flag is what the page sees: true accepts a registry mode of either Sync
// or SyncOffMain, and false accepts any other mode. The injected values and the argument keys are
// both compared in parameter order.
struct Row {
  const char* name;
  bool sync;
  std::vector<Injected> injected;
  std::vector<std::pair<const char*, bool>> args;  // key, required
};

// The rows are built once, on the first call, as a function-local static and handed out by
// reference. Each test and row_of then read the same vector. Only the contents of a row are
// compared with its registry entry, never the position of the row in this list.
const std::vector<Row>& table() {
  static const std::vector<Row> rows = {
    {"get_app_build_info", true, {}, {}},
    {"open_external_url", true, {}, {{"url", true}}},
    {"write_windows_recipe_file", true, {}, {{"content", true}}},
    {"scan_machine", false, {}, {}},
    {"save_local_snapshot", true, {I::App}, {{"scan", true}, {"compatibility", false}, {"benchmark", false}}},
    {"list_local_snapshots", true, {I::App}, {}},
    {"delete_local_snapshot", true, {I::App}, {{"snapshotId", true}}},
    {"clear_local_snapshots", true, {I::App}, {}},
    {"probe_gpu_diagnostic", false, {}, {{"request", true}}},
    {"cancel_gpu_diagnostic", true, {}, {}},
    {"install_ollama_model", true, {I::App, I::ActiveInstalls}, {{"request", true}}},
    {"cancel_ollama_install", true, {I::App, I::ActiveInstalls}, {{"model", true}}},
    {"delete_ollama_model", true, {I::App}, {{"request", true}}},
    {"install_ollama_runtime", true, {I::App}, {}},
    {"install_wsl_runtime", true, {I::App}, {}},
    {"preflight_ollama_install", false, {}, {{"request", true}}},
    {"chat_ollama", false, {}, {{"request", true}}},
    {"benchmark_ollama", false, {I::App}, {{"request", true}}},
    {"get_desktop_auth", true, {I::App}, {}},
    {"clear_desktop_auth", true, {I::App}, {}},
    {"revoke_desktop_auth", false, {I::App}, {}},
    {"start_pairing", false, {}, {{"scan", false}}},
    {"claim_pairing", false, {I::App}, {{"request", true}}},
    {"check_compatibility", false, {}, {{"scan", true}}},
    {"sync_desktop", false, {}, {{"request", true}}},
    {"sync_desktop_with_token", false, {I::App}, {{"scan", true}}},
    {"sync_benchmark_with_token", false, {I::App}, {{"scan", true}, {"benchmark", true}, {"proof", false}}},
    {"create_share_report_with_token", false, {I::App}, {{"machineId", true}}},
    {"revoke_machine_share_with_token", false, {I::App}, {{"machineId", true}}},
    {"delete_machine_with_token", false, {I::App}, {{"machineId", true}}},
    {"fetch_desktop_updates_with_token", false, {I::App}, {}},
    {"fetch_desktop_lorekiln_with_token", false, {I::App}, {{"machineId", true}}},
    {"send_feedback_with_token", false, {I::App}, {{"request", true}}},
    {"fetch_desktop_manifest", false, {}, {}},
    {"fetch_content_signals", false, {}, {}},
    {"fetch_release_metadata", false, {}, {}},
    {"generate_lorekiln", true, {}, {{"scan", true}, {"compatibility", false}}},
    {"export_obsidian_vault", true, {I::App}, {{"scan", true}, {"compatibility", false}, {"benchmark", false}, {"memoryMarkdown", false}}},
    {"open_obsidian_vault", true, {I::App}, {{"path", true}}},
    {"prepare_benchmark_contribution", true, {I::App, I::BenchmarkTessaryState}, {{"request", true}}},
    {"approve_benchmark_contribution", true, {I::BenchmarkTessaryState}, {{"request", true}}},
    {"export_benchmark_contribution", true, {I::App, I::BenchmarkTessaryState}, {{"request", true}}},
    {"revoke_benchmark_contribution", true, {I::App, I::BenchmarkTessaryState}, {{"request", true}}},
    {"submit_benchmark_contribution_with_token", false, {I::App, I::BenchmarkTessaryState}, {{"request", true}}},
    {"revoke_benchmark_contribution_with_token", false, {I::App, I::BenchmarkTessaryState}, {{"request", true}}},
    {"rotate_benchmark_tessary_pseudonym", true, {I::App, I::BenchmarkTessaryState}, {{"request", true}}},
    {"get_benchmark_tessary_status", true, {I::App, I::BenchmarkTessaryState}, {}},
    {"list_sorvel_benchmark_history", true, {I::App}, {{"limit", false}}},
    {"import_sorvel_benchmark_history", true, {I::App}, {{"entries", true}}},
    {"clear_sorvel_benchmark_history", false, {I::App}, {}},
    {"get_evidence_ledger", true, {I::App}, {}},
    {"append_evidence_entry", true, {I::App}, {{"request", true}}},
    {"clear_evidence_ledger", true, {I::App}, {}},
    {"export_sorvel_proof_bundle", false, {I::App}, {{"request", true}}},
    {"verify_sorvel_proof_bundle", true, {I::App}, {{"request", true}}},
    {"assess_image_readiness", true, {}, {{"request", true}}},
    {"prepare_image_install_handoff", true, {}, {{"request", true}}},
    {"launch_official_comfyui_handoff", false, {I::App}, {}},
    {"probe_comfyui_runtime", false, {}, {{"request", true}}},
    {"get_comfyui_model_catalog", true, {}, {}},
    {"inspect_comfyui_model_library", false, {}, {}},
    {"prepare_comfyui_model_install", false, {}, {{"request", true}}},
    {"start_comfyui_model_install", false, {I::App, I::ImageModelLibraryState}, {{"request", true}}},
    {"get_comfyui_model_download", true, {I::ImageModelLibraryState}, {{"runId", false}}},
    {"cancel_comfyui_model_download", true, {I::ImageModelLibraryState}, {{"runId", true}}},
    {"verify_comfyui_catalog_model", false, {}, {{"request", true}}},
    {"remove_comfyui_catalog_model", false, {I::App, I::ImageModelLibraryState}, {{"request", true}}},
    {"export_comfyui_workflow_pack", false, {I::App}, {{"request", true}}},
    {"prepare_comfyui_image_benchmark", false, {}, {{"request", true}}},
    {"start_comfyui_image_benchmark", false, {I::App, I::ImageBenchmarkState}, {{"request", true}}},
    {"get_comfyui_image_benchmark", true, {I::ImageBenchmarkState}, {{"runId", false}}},
    {"cancel_pending_comfyui_image_benchmark", false, {I::ImageBenchmarkState}, {{"runId", true}}},
    {"get_agent_adapter_policy_catalog", true, {}, {}},
    {"inspect_agent_runtime", false, {}, {{"request", true}}},
    {"route_dorudevir_capabilities", false, {}, {{"request", true}}},
    {"start_local_capability_bridge", false, {I::App}, {{"request", true}}},
    {"get_local_capability_bridge_status", true, {}, {}},
    {"stop_local_capability_bridge", true, {}, {}},
    {"start_local_action_lane", false, {I::App}, {{"request", true}}},
    {"get_local_action_lane_status", true, {}, {}},
    {"stop_local_action_lane", true, {}, {}},
    {"list_local_action_requests", true, {}, {}},
    {"request_native_local_action_approval", false, {I::App}, {{"request", true}}},
    {"request_native_local_action_rejection", false, {I::App}, {{"request", true}}},
    {"request_native_local_action_execution", false, {I::App}, {{"request", true}}},
    {"compile_brightfold_experiment", true, {I::App}, {{"request", true}}},
    {"seal_brightfold_hidden_suite", true, {I::App}, {{"request", true}}},
    {"get_brightfold_hidden_suite_status", true, {I::App}, {}},
    {"clear_brightfold_hidden_suite", true, {I::App}, {}},
    {"prepare_brightfold_worker_sandbox", true, {I::App}, {{"request", true}}},
    {"get_brightfold_worker_sandbox_status", true, {I::App}, {}},
    {"clear_brightfold_worker_sandbox", true, {I::App}, {}},
    {"probe_brightfold_isolation", true, {I::App}, {{"request", true}}},
    {"probe_brightfold_runtime", false, {I::App}, {{"request", true}}},
    {"run_brightfold_reference_pilot", true, {I::App}, {{"request", true}}},
    {"run_brightfold_ollama_candidate", false, {I::App}, {{"request", true}}},
    {"record_brightfold_stack_finish_review", false, {I::App}, {{"request", true}}},
    {"observe_planka_board", false, {}, {{"request", true}}},
    {"compile_work_card", true, {}, {{"request", true}}},
    {"run_dorudevir_arena_codex_pilot", false, {I::App}, {{"request", true}}},
    {"record_dorudevir_human_review", true, {}, {{"request", true}}},
    {"compile_brightfold_stack_plan", true, {I::App}, {{"request", true}}},
    {"export_brightfold_stack_starter", false, {I::App}, {{"request", true}}},
    {"evaluate_brightfold_stack_artifact", false, {I::App}, {{"request", true}}},
    {"compile_brightfold_stack_scoreboard", true, {}, {{"request", true}}},
    {"compile_brightfold_stack_compass", true, {I::App}, {{"request", true}}},
  };
  // The reference stays valid for the rest of the run because the vector is static.
  return rows;
}

// The long sync commands run off the main thread so the window, their
// progress events and the cancel command stay live; to the page they are sync.
const std::set<std::string> kOffMainAllowed = {"install_ollama_model", "delete_ollama_model",
                                               "probe_brightfold_isolation", "run_brightfold_reference_pilot"};

// Finds a row by name with a linear scan and returns the first match, or nullptr when no row has
// that name. The comparison is std::string against const char*, so it compares text, not pointers.
// Duplicate names would make later rows unreachable; GoldenTableHas106DistinctRows catches them.
const Row* row_of(const std::string& name) {
  for (const auto& r : table())
    if (name == r.name) return &r;
  return nullptr;
}

// Turns each enumerator into text so that the expected and actual injected lists compare as string
// vectors and print readably when EXPECT_EQ fails.
std::string injected_name(Injected i) {
  switch (i) {
    case I::App: return "app";
    case I::ActiveInstalls: return "ActiveInstalls";
    case I::BenchmarkTessaryState: return "BenchmarkTessaryState";
    case I::ImageBenchmarkState: return "ImageBenchmarkState";
    case I::ImageModelLibraryState: return "ImageModelLibraryState";
  }
  // Reached only by a value that matches none of the cases above, for example an integer cast to
  // Injected. Such a value then shows up as "?" in the failure output.
  return "?";
}

// Pins the size of the table and its split by mode. Adding or removing a row, or flipping one sync
// flag, fails here until the counts are updated. set::insert returns false in .second for a name
// already seen, which flags a duplicate.
TEST(CommandTable, GoldenTableHas106DistinctRows) {
  std::set<std::string> names;
  size_t sync = 0;
  for (const auto& r : table()) {
    EXPECT_TRUE(names.insert(r.name).second) << "duplicate row " << r.name;
    sync += r.sync ? 1 : 0;
  }
  // A duplicate row still counts toward the 106, so this check and the duplicate check above fail
  // separately.
  EXPECT_EQ(table().size(), 106u);
  // With 106 rows and 56 of them sync, the asynchronous rows must number 106 - 56 = 50. The next
  // line states that count explicitly.
  EXPECT_EQ(sync, 56u);
  EXPECT_EQ(table().size() - sync, 50u);
}

// Walks the registry side. Each entry must have a row and agree with it field by field; the next
// test checks the opposite direction.
TEST(CommandTable, EveryRegisteredCommandMatchesItsRow) {
  const auto& entries = command_registry().entries();
  for (const auto& e : entries) {
    SCOPED_TRACE(e.name);
    const Row* row = row_of(e.name);
    // An entry with no row cannot be checked any further, so the loop records one failure and
    // moves on to the next entry instead of dereferencing nullptr.
    if (!row) {
      ADD_FAILURE() << "registered command not in the table: \"" << e.name << "\"";
      continue;
    }
    // Mode.
    if (e.mode == Mode::SyncOffMain) {
      // SyncOffMain is accepted only for the four names in kOffMainAllowed, and the row must still
      // be sync, because the page calls these commands synchronously.
      EXPECT_TRUE(kOffMainAllowed.count(e.name)) << "only the long runtime commands may run off the main thread";
      EXPECT_TRUE(row->sync);
    } else {
      // Every mode other than SyncOffMain is judged here: Mode::Sync must go with a sync row, and
      // any other mode with an asynchronous one.
      EXPECT_EQ(e.mode == Mode::Sync, row->sync) << "mode";
    }
    // Injected values, in parameter order.
    std::vector<std::string> want_inj, got_inj;
    // Both sides pass through injected_name, so the vector comparison is ordered. {App,
    // ActiveInstalls} against {ActiveInstalls, App} fails, as it should for parameter order.
    for (auto i : row->injected) want_inj.push_back(injected_name(i));
    for (auto i : e.injected) got_inj.push_back(injected_name(i));
    EXPECT_EQ(got_inj, want_inj) << "injected";
    // Argument keys and whether each is required, in parameter order.
    std::vector<std::pair<std::string, bool>> want_args, got_args;
    // Copies each const char* key into a std::string so the pairs compare by text against the
    // entry's keys, together with the required flag.
    for (const auto& [k, req] : row->args) want_args.emplace_back(k, req);
    for (const auto& a : e.args) got_args.emplace_back(a.key, a.required);
    EXPECT_EQ(got_args, want_args) << "arguments";
    // The lookup finds this very entry.
    EXPECT_EQ(command_registry().find(e.name), &e);
  }
}

// Checks the table against the registry: every row name must be found by command_registry().find.
TEST(CommandTable, EveryRowIsRegistered) {
  // The size check below also catches a name registered twice. Both copies would match their row
  // in the previous test, yet the registry would then hold 107 entries against 106 rows.
  for (const auto& r : table())
    EXPECT_NE(command_registry().find(r.name), nullptr) << "command in the table but not registered: " << r.name;
  // Every registered command has its row (checked above) and every row is
  // registered, so the two lists are the same size.
  EXPECT_EQ(command_registry().entries().size(), table().size());
}

// Argument errors reach no handler, so every registered command can be
// probed with them safely: the first required key missing from an empty
// object, and the first key of any kind against a bytes payload.
TEST(CommandTable, RegisteredCommandsRejectArgumentErrorsInTableOrder) {
  // After every probe, the fake app must have shown no dialog and emitted no event, so the calls
  // stop at argument checking.
  testkit::FakeApp app;
  for (const auto& e : command_registry().entries()) {
    // The entry's own argument list decides, so a handler can never run here
    // even for an entry that disagrees with its row (reported above).
    if (e.args.empty()) continue;
    // Entries with no arguments were skipped just above. The trace names the current entry in any
    // failure that follows.
    SCOPED_TRACE(e.name);

    // Looks for the first required key in parameter order. An entry whose keys are all optional,
    // such as list_sorvel_benchmark_history with only "limit", has none, so it gets only the bytes
    // probe.
    const ArgMeta* first_required = nullptr;
    for (const auto& a : e.args)
      if (a.required) {
        first_required = &a;
        break;
      }
    if (first_required) {
      const std::string& k = first_required->key;
      // An empty JSON object sent as a non-bytes payload. For delete_local_snapshot the expected
      // text is "invalid args `snapshotId` for command `delete_local_snapshot`: command
      // delete_local_snapshot missing required key snapshotId".
      auto r = app.call(command_registry(), e.name, Payload{Json::object(), false});
      // ASSERT stops the test at the first call that succeeds, since a success means a handler ran
      // with missing arguments.
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "invalid args `" + k + "` for command `" + e.name + "`: command " + e.name +
                               " missing required key " + k);
    }

    // front() is valid because entries with no arguments were skipped. The bytes probe reports the
    // first key whether it is required or not: start_pairing is rejected on its optional "scan".
    const std::string& first = e.args.front().key;
    // The same empty object, this time flagged as a bytes payload through the second field. Every
    // command with arguments is expected to refuse it.
    auto b = app.call(command_registry(), e.name, Payload{Json::object(), true});
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.error(), "invalid args `" + first + "` for command `" + e.name + "`: command " + e.name +
                             " expected a value for key " + first + " but the IPC call used a bytes payload");
  }
  // Both lists must still be empty after every probe, which shows no handler reached the app.
  EXPECT_TRUE(app.dialogs().empty());
  EXPECT_TRUE(app.events().empty());
}

}  // namespace
}  // namespace torvane
