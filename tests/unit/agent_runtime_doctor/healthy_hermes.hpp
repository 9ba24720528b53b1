#pragma once
// The scripted answers of a healthy fake Hermes Agent, shared by the doctor's
// tests and its answer goldens.
#include "fakes/agent_cli/fake_agent_cli.hpp"

namespace torvane::agent_runtime_doctor {

// A detected Hermes Agent whose every answer is healthy: a local loopback
// provider, ACP ready, the gateway running, three enabled toolsets, a
// dedicated Tambrel profile and a clean audit.
inline void healthy(testkit::FakeAgentCli& fake) {
  fake.on("hermes", "--version", {"Hermes Agent v0.12.0 (2026.7.1)\nPython 3.11\n"});
  fake.on("hermes", "config get model.provider", {"custom\n"});
  fake.on("hermes", "config get model.default", {"qwen2.5-coder:7b\n"});
  fake.on("hermes", "config get agent.reasoning_effort", {"none\n"});
  fake.on("hermes", "config get model.base_url", {"http://127.0.0.1:11434/v1\n"});
  fake.on("hermes", "acp --check", {"Hermes ACP check OK\n"});
  fake.on("hermes", "gateway status", {"Gateway service is running (pid 4242)\n"});
  fake.on("hermes", "tools list",
          {"web        enabled   search the web\n"
           "terminal   enabled   run commands\n"
           "files      enabled   read and write files\n"
           "browser    disabled  drive a browser\n"});
  fake.on("hermes", "profile list", {"Profiles:\n \u25C6 default (active)\n \u25C6 Tambrel-project\n"});
  fake.on("hermes", "kanban stats --json", {"{\"by_status\": {\"ready\": 2, \"running\": 1, \"done\": 4}}\n"});
  fake.on("hermes", "security audit --json --skip-plugins --skip-mcp", {"{\"findings\": []}\n"});
}

}  // namespace torvane::agent_runtime_doctor
