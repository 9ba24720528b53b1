/*
 * Supplies a Brightfold test world: a bubblewrap check, fixed candidate workspace texts,
 * reference-pilot consent and requests, and BrightfoldWorld getters that run the pipeline step by
 * step. Each getter computes its Json once, caches it in an optional member and returns the cached
 * value after that. A failed step throws through take() and leaves its cache empty. Steps pull
 * their inputs on demand: experiment() seals the hidden suite first, batch() compiles the
 * experiment, and pilot_result() prepares the batch and probes isolation before calling the pilot
 * by name.
 */
#include "kit/brightfold_world.hpp"

#include <fstream>
#include <stdexcept>

#include "brightfold/brightfold.hpp"
#include "brightfold_isolation/brightfold_isolation.hpp"
#include "brightfold_sandbox/brightfold_sandbox.hpp"
#include "brightfold_vault/brightfold_vault.hpp"
#include "kit/brightfold_compile_fixtures.hpp"
#include "lib/process.hpp"

namespace torvane::testkit {

namespace fs = std::filesystem;

namespace {

// Turns a failed Result into an exception whose message starts with the step name, for example
// "experiment: <error>".
Json take(Result<Json> r, const char* step) {
  if (!r.ok()) throw std::runtime_error(std::string(step) + ": " + r.error());
  return std::move(r).value();
}

void write_or_throw(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("write " + p.string());
}

// With 100 bytes of text, size 560 and "<!-- " and " -->\n" (5 bytes each), 450 'x' are added,
// giving 560 bytes. Text that already reaches the size minus both markers is returned as is.
std::string padded(std::string text, size_t size, const std::string& open, const std::string& close) {
  // Filler inside a comment of the file's own syntax, up to `size` bytes.
  if (text.size() + open.size() + close.size() < size)
    text += open + std::string(size - text.size() - open.size() - close.size(), 'x') + close;
  return text;
}

}  // namespace

std::optional<std::string> bwrap_missing_facility() {
  Command c;
  c.program = "bwrap";
  // Unsharing every namespace and binding / read-only, then running true, exercises the same
  // facilities the sandbox tests need. A non-empty result is the reason to skip.
  c.args = {"--unshare-all", "--ro-bind", "/", "/", "true"};
  c.stdin_mode = Command::Stdin::Null;
  auto r = command_output_with_timeout(std::move(c), std::chrono::seconds(10), "bwrap");
  if (!r.ok()) return "bubblewrap (bwrap) is not installed: " + r.error();
  // A start failure means bwrap is absent. A time-out or a non-zero exit means it runs but the
  // namespaces are refused, and its standard error is reported.
  if (r->timed_out || !r->status.success())
    return "bubblewrap cannot create user, mount, network and pid namespaces here: " + r->stderr_bytes;
  return std::nullopt;
}

CandidateTexts candidate_texts() {
  CandidateTexts t;
  t.index_html = padded(
      "<!doctype html>\n<html lang=\"fr\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<link rel=\"stylesheet\" href=\"styles.css\">\n</head>\n"
      "<body data-brightfold=\"vorure-dizo-v1\" data-status=\"candidate\">\n"
      "<main id=\"gameRoot\" data-state=\"ready\">\n<div id=\"signalMazeBoard\"></div>\n"
      "<button id=\"newGameBtn\">Nouvelle partie</button>\n<button id=\"resetBtn\">Recommencer</button>\n"
      "<p id=\"gameStatus\">Pret</p>\n</main>\n<script src=\"game.js\"></script>\n",
      560, "<!-- ", " -->\n");
  // The closing tags are appended after padding, so the filler comment sits inside body, before
  // them.
  t.index_html += "</body>\n</html>\n";
  t.styles_css = padded(
      ":root { color-scheme: dark; font-family: system-ui, sans-serif; }\n"
      "#gameRoot { margin: 0 auto; max-width: 960px; padding: 24px; }\n"
      "#signalMazeBoard { display: grid; grid-template-columns: repeat(9, 1fr); gap: 2px; }\n",
      620, "/* ", " */\n");
  t.game_js = padded(
      "\"use strict\";\n"
      "globalThis.__VORURE_DIZO_CANDIDATE__ = { implementation_started: true };\n"
      "(function () {\n"
      "  let state = { moves: 0 };\n"
      "  function newGame() { state = { moves: 0 }; return snapshot(); }\n"
      "  function reset() { state.moves = 0; return snapshot(); }\n"
      "  function applyPath(role, cells) { state.moves += cells.length; return snapshot(); }\n"
      "  function snapshot() { return { schema: \"vorure-dizo-visible-snapshot.v1\", moves: state.moves }; }\n"
      "  globalThis.__VORURE_DIZO_VISIBLE_API__ = { newGame, reset, applyPath, snapshot };\n"
      "})();\n",
      1300, "/* ", " */\n");
  return t;
}

void write_candidate_workspace(const fs::path& folder, const CandidateTexts& files) {
  fs::create_directories(folder);
  // Unlike write_workspace in brightfold_game, this run contract holds only a schema; any failed
  // write throws.
  write_or_throw(folder / ".veltrano-run-contract.json", "{\"schema\":\"veltrano.brightfold_run_contract.v1\"}\n");
  write_or_throw(folder / "index.html", files.index_html);
  write_or_throw(folder / "styles.css", files.styles_css);
  write_or_throw(folder / "game.js", files.game_js);
}

Json reference_consent() {
  return Json{{"confirmed", true},
              {"scope", "reference_worker_pilot_v1"},
              {"network_access", false},
              {"paid_api_allowed", false},
              {"candidate_cli_allowed", false}};
}

Json reference_pilot_request(const Json& isolation_result, const Json& consent) {
  return Json{{"schema", "veltrano.brightfold_reference_pilot_request.v1"},
              {"isolation_result", isolation_result},
              {"consent", consent}};
}

const Json& BrightfoldWorld::hidden_suite() {
  if (!hidden_suite_) {
    brightfold_vault::SealHiddenSuiteRequest q{"veltrano.brightfold_hidden_suite_seal_request.v1", "vorure-dizo-v1",
                                               std::nullopt, std::nullopt};
    hidden_suite_ = take(brightfold_vault::seal_brightfold_hidden_suite(*this, q), "hidden suite");
  }
  return *hidden_suite_;
}

void BrightfoldWorld::use_plan_and_routing(Json plan, Json routing) {
  plan_and_routing_ = std::make_pair(std::move(plan), std::move(routing));
}

const Json& BrightfoldWorld::experiment() {
  if (!experiment_) {
    hidden_suite();
    using namespace brightfold::fixtures;
    // A pair set by use_plan_and_routing replaces both defaults. It must be set before the first
    // experiment() call, because the result is cached afterwards.
    const Json p = plan_and_routing_ ? plan_and_routing_->first : plan();
    Json tools = all_tools();
    // The default Ollama id is already the fourth entry of all_tools(). Any other id is appended
    // as a fifth candidate so that the routing lists it.
    if (ollama_candidate_id != "local-model:ollama_native:qwen3:8b") tools.push_back(candidate(ollama_candidate_id));
    auto q = request(p, plan_and_routing_ ? plan_and_routing_->second : routing(p, "proposal_complete", tools));
    q.candidate_stacks = std::vector<std::string>{"ollama-local", "codex-solo"};
    q.ollama_candidate_id = ollama_candidate_id;
    experiment_ = take(brightfold::compile_brightfold_experiment(*this, q), "experiment");
  }
  return *experiment_;
}

const Json& BrightfoldWorld::batch() {
  if (!batch_) {
    brightfold_sandbox::PrepareBrightfoldWorkerSandboxRequest q;
    q.schema = "veltrano.brightfold_worker_sandbox_prepare_request.v1";
    q.brightfold_result = experiment();
    batch_ = take(brightfold_sandbox::prepare_worker_sandbox(*this, q), "sandbox batch");
  }
  return *batch_;
}

const Json& BrightfoldWorld::isolation_result() {
  if (!isolation_) {
    brightfold_isolation::ProbeBrightfoldIsolationRequest q;
    q.schema = "veltrano.brightfold_isolation_probe_request.v1";
    isolation_ = take(brightfold_isolation::probe_brightfold_isolation(*this, q), "isolation probe");
  }
  return *isolation_;
}

const Json& BrightfoldWorld::pilot_result() {
  if (!pilot_) {
    batch();
    // The batch is prepared before isolation_result() runs here, so the request carries the
    // probe's result alongside an already prepared sandbox batch.
    pilot_ = take(call("run_brightfold_reference_pilot", Json{{"request", reference_pilot_request(isolation_result())}}),
                  "reference pilot");
  }
  return *pilot_;
}

}  // namespace torvane::testkit
