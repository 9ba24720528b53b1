#pragma once
// Fake coding-agent command lines first on PATH: tests/fakes/agent_cli/agent-cli
// installed under each tool's name, answering per argument list from a
// scenario the test writes (standard output and error bytes, exit status, and
// a mode: hang, sleep N, forksleep, stdin).
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kit/fake_path.hpp"

namespace torvane::testkit {

struct AgentReply {
  AgentReply(std::string out_ = "", std::string err_ = "", int exit_ = 0, std::string mode_ = "")
      : out(std::move(out_)), err(std::move(err_)), exit(exit_), mode(std::move(mode_)) {}
  std::string out;       // standard output bytes
  std::string err;       // standard error bytes
  int exit = 0;
  std::string mode;      // "", "hang", "sleep N", "forksleep", "escape", "stdin", "signal"
};

class FakeAgentCli {
 public:
  // `exclusive`: PATH holds only the fake directory, so a tool not installed
  // here is not found at all.
  explicit FakeAgentCli(bool exclusive = false) : path_(exclusive) {
    std::filesystem::create_directories(root());
  }

  // Puts the fake on PATH under `name` (done by on() as well).
  void install(const std::string& name) {
    if (installed_.insert(name).second) path_.add(name, read(std::filesystem::path(TORVANE_FAKES_DIR) / "agent_cli/agent-cli"));
  }

  // The answer of `name` to exactly these arguments joined by spaces
  // ("config get model.provider"); "default" answers every other list.
  void on(const std::string& name, const std::string& args, const AgentReply& reply) {
    install(name);
    auto dir = scenario(name, args);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    if (!reply.out.empty()) write(dir / "stdout", reply.out);
    if (!reply.err.empty()) write(dir / "stderr", reply.err);
    if (reply.exit != 0) write(dir / "exit", std::to_string(reply.exit) + "\n");
    if (!reply.mode.empty()) write(dir / "mode", reply.mode + "\n");
  }

  // The argument lists `name` was run with, in order.
  std::vector<std::string> runs(const std::string& name) const {
    std::vector<std::string> out;
    std::istringstream in(read(root() / (name + ".log")));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  std::filesystem::path scenario(const std::string& name, const std::string& args) const { return root() / name / args; }
  FakePath& path() { return path_; }

 private:
  std::filesystem::path root() const { return path_.scratch() / "agent-cli"; }

  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void write(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  FakePath path_;
  std::set<std::string> installed_;
};

}  // namespace torvane::testkit
