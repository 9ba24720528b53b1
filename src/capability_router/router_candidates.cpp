/*
 * Finds out which known agent command-line tools are installed by running each one's version
 * command under a time limit, one thread per tool, and turns every outcome into a
 * CapabilityCandidate; it also derives a local model's capabilities from its name. known_tools
 * supplies the table, probe_tool runs its commands through allowed_command and reads the output
 * with version_token, and detect_cli_candidates gathers the per-thread results and sorts them by
 * id.
 */
#include <algorithm>
#include <set>
#include <thread>

#include "capability_router/capability_router.hpp"
#include "lib/process.hpp"
#include "lib/text.hpp"

namespace torvane::capability_router {

namespace {

// Only these names are ever run, whatever the tool table says.
bool allowed_command(std::string_view name) {
  // A command missing from this list is never run even if the tool table names it, and its tool
  // then reports as unavailable.
  return name == "kimi" || name == "codex" || name == "claude" || name == "hermes" || name == "hermes-agent";
}

// Characters allowed inside a version token: ASCII letters, digits and + - . _
bool version_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.' || c == '_';
}

// Punctuation stripped from both ends of a piece, so "(1.2.3)," is read as 1.2.3.
bool edge_char(char c) { return c == '(' || c == ')' || c == ',' || c == ';' || c == '[' || c == ']'; }

// Every command-line candidate gets this same auth block, since no credentials are looked at;
// sorted_json writes its keys in byte order.
Json tool_auth() {
  Json a = Json::object();
  a["owner"] = "vendor_cli";
  a["status"] = "not_inspected";
  a["credentials_read_by_veltrano"] = false;
  a["quota_verified"] = false;
  return sorted_json(a);
}

Json tool_evidence(const std::string& status, std::chrono::seconds timeout) {
  Json e = Json::object();
  e["kind"] = "bounded_version_command";
  e["status"] = status;
  // The limit in milliseconds: 4 s gives 4000.
  e["timeout_ms"] = static_cast<uint64_t>(timeout.count()) * 1000;
  e["network_request_by_veltrano"] = false;
  e["credential_files_read_by_veltrano"] = false;
  e["command_path_returned"] = false;
  return sorted_json(e);
}

}  // namespace

const std::vector<ToolProfile>& known_tools() {
  // Built once on the first call and returned by reference, so every caller shares one table; each
  // tool's commands are tried in the listed order.
  static const std::vector<ToolProfile> tools = {
      {"codex-cli", "openai", "Codex CLI", {"codex"}, {"analysis", "audit", "code", "planning", "repository_edit", "tests"}},
      {"claude-code",
       "anthropic",
       "Claude Code",
       {"claude"},
       {"analysis", "audit", "code", "planning", "repository_edit", "research", "tests", "writing"}},
      {"hermes-agent",
       "nous-research",
       "Hermes Agent",
       {"hermes", "hermes-agent"},
       {"analysis", "local_tools", "orchestration", "planning", "writing"}},
      {"kimi-code",
       "moonshot-ai",
       "Kimi Code",
       {"kimi"},
       {"analysis", "audit", "code", "orchestration", "planning", "repository_edit", "research", "tests", "writing"}},
  };
  return tools;
}

Json to_json(const CapabilityCandidate& c) {
  Json j = Json::object();
  j["id"] = c.id;
  j["provider"] = c.provider;
  j["label"] = c.label;
  j["kind"] = c.kind;
  j["environment"] = c.environment;
  j["available"] = c.available;
  // An unread version is written as JSON null.
  j["version"] = json_or_null(c.version);
  j["executable"] = c.executable;
  Json caps = Json::array();
  for (const auto& cap : c.capabilities) caps.push_back(cap);
  j["capabilities"] = std::move(caps);
  j["access_mode"] = c.access_mode;
  j["cost_mode"] = c.cost_mode;
  // Sorted again here so that a candidate built elsewhere still writes these keys in byte order.
  j["auth"] = sorted_json(c.auth);
  j["evidence"] = sorted_json(c.evidence);
  return j;
}

std::chrono::seconds version_timeout(std::optional<uint64_t> timeout_seconds) {
  // Absent gives 4 s; otherwise clamped, so 1 gives 2 s and 30 gives 8 s.
  if (!timeout_seconds) return std::chrono::seconds(4);
  return std::chrono::seconds(std::clamp<uint64_t>(*timeout_seconds, 2, 8));
}

std::optional<std::string> version_token(const std::string& stdout_bytes, const std::string& stderr_bytes) {
  // Both streams are decoded and joined with a space, so a tool that prints its version on stderr
  // is still read; undecodable output counts as empty.
  std::string text = decode_command_stdout(stdout_bytes).value_or("") + " " + decode_command_stdout(stderr_bytes).value_or("");
  for (const auto& raw : split_unicode_whitespace(text)) {
    std::string_view piece = raw;
    while (!piece.empty() && edge_char(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && edge_char(piece.back())) piece.remove_suffix(1);
    // Pieces that end up empty or are longer than 64 bytes are skipped.
    if (piece.empty() || piece.size() > 64) continue;
    bool digit = false, clean = true;
    for (char c : piece) {
      digit = digit || (c >= '0' && c <= '9');
      clean = clean && version_char(c);
    }
    // The first piece with at least one digit and only version characters wins: "tool 1.2.3 (build
    // 7)" gives "1.2.3", since "tool" has no digit.
    if (digit && clean) return std::string(piece);
  }
  return std::nullopt;
}

CapabilityCandidate probe_tool(const ToolProfile& tool, std::string_view environment, std::chrono::seconds timeout) {
  bool timed_out = false;
  std::optional<std::string> kept;
  std::optional<std::string> version;
  for (const auto& name : tool.commands) {
    // Only allowed names are run, and only when the environment is the native one.
    if (!allowed_command(name) || environment != kNativeEnvironment) continue;
    Command command;
    command.program = name;
    command.args = {"--version"};
    auto run = command_output_with_timeout(std::move(command), timeout, tool.label);
    // A command that fails to start moves on to the next name; a timeout is remembered for the
    // evidence and also moves on.
    if (!run.ok()) continue;  // not installed, or not startable
    if (run->timed_out) {
      timed_out = true;
      continue;
    }
    if (!run->status.success()) continue;
    // The first command that exits with status 0 wins even when no version can be read, so a
    // candidate can be available with a null version.
    kept = name;
    version = version_token(run->stdout_bytes, run->stderr_bytes);
    break;
  }

  CapabilityCandidate c;
  c.id = tool.id + ":" + std::string(kNativeEnvironment);
  c.provider = tool.provider;
  c.label = tool.label + " \u00B7 Linux";
  c.kind = "official_cli";
  c.environment = kNativeEnvironment;
  c.available = kept.has_value();
  c.version = version;
  // An unavailable candidate still names its first command, a bare name and never a path.
  c.executable = kept ? *kept : tool.commands.front();
  c.capabilities = tool.capabilities;
  c.access_mode = "vendor_cli";
  c.cost_mode = "subscription_or_vendor_quota_unknown";
  c.auth = tool_auth();
  // Evidence status order: success, else "timeout" if any command timed out, else "not_found",
  // even when the commands exited with failures.
  c.evidence = tool_evidence(kept ? "version_command_succeeded" : timed_out ? "timeout" : "not_found", timeout);
  return c;
}

Result<std::vector<CapabilityCandidate>> detect_cli_candidates(bool /*include_wsl: tools are probed natively only*/,
                                                               std::chrono::seconds timeout) {
  const auto& tools = known_tools();
  // Each thread writes only its own slot, so no lock is needed; the captured references stay valid
  // because every thread is joined before return.
  std::vector<std::optional<CapabilityCandidate>> slots(tools.size());
  std::vector<std::thread> threads;
  bool started_all = true;
  for (size_t i = 0; i < tools.size(); ++i) {
    try {
      threads.emplace_back([&slots, &tools, i, timeout] {
        try {
          slots[i] = probe_tool(tools[i], kNativeEnvironment, timeout);
        } catch (...) {
          // A probe that ended abnormally leaves its tool out.
        }
      });
    } catch (...) {
      // Once a thread fails to start no more are launched; those already running are still joined
      // below, since destroying a joinable std::thread terminates the program.
      started_all = false;
      break;
    }
  }
  // All probes must finish before the slots are read.
  for (auto& t : threads) t.join();
  if (!started_all) return err("Detection Capability Router interrompue.");

  std::vector<CapabilityCandidate> out;
  for (auto& s : slots)
    if (s) out.push_back(std::move(*s));
  // Sorted by id so the order does not depend on which thread finished first.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return out;
}

std::vector<std::string> local_model_capabilities(std::string_view model_ref) {
  // Matching is by substring of the lowercased name: "Qwen2.5-Coder:7b" gives analysis, code,
  // local_inference, privacy_local, writing; the set removes duplicates and yields byte order.
  std::string lowered = ascii_lower(model_ref);
  std::set<std::string> caps = {"analysis", "local_inference", "privacy_local", "writing"};
  auto has = [&](const char* part) { return lowered.find(part) != std::string::npos; };
  if (has("coder") || has("codellama") || has("deepseek") || has("qwen")) caps.insert("code");
  if (has("hermes")) {
    caps.insert("orchestration");
    caps.insert("planning");
  }
  return {caps.begin(), caps.end()};
}

}  // namespace torvane::capability_router
