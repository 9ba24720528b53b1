#pragma once
// Fake tools for the scan tests: a private bin directory that replaces PATH
// for the lifetime of the object, holding links to the recorded-output tool
// (tests/fakes/scan/fake-tool) or small scripts written by the test.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kit/files.hpp"
#include "lib/json.hpp"

namespace torvane::testing_scan {

namespace fs = std::filesystem;
using testkit::read_text;
using testkit::write_text;

inline fs::path scan_fixture_dir(const std::string& name) {
  return fs::path(TORVANE_SOURCE_DIR) / "tests" / "fixtures" / "scan" / name;
}

// The scan of the recorded NVIDIA desktop, as the scanner's own test keeps it
// (null when the golden cannot be read, which that test reports).
inline const Json& recorded_scan() {
  static const Json scan = [] {
    auto r = parse_json(read_text(scan_fixture_dir("nvidia_desktop") / "expected-scan.json"));
    return r.ok() ? *r : Json();
  }();
  return scan;
}

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = getenv(name_.c_str())) old_ = old;
    if (value)
      setenv(name_.c_str(), value->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "torvane-scan-XXXXXX").string();
    char* made = mkdtemp(tmpl.data());
    path_ = made ? fs::path(made) : fs::path();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// PATH holds only this bin directory (plus `extra` directories after it).
class FakeTools {
 public:
  explicit FakeTools(std::vector<std::string> extra_path = {})
      : bin_(dir_.path() / "bin"),
        log_(dir_.path() / "calls.log"),
        path_env_("PATH", join_path(bin_, extra_path)),
        log_env_("FAKE_SCAN_LOG", log_.string()),
        fixtures_env_("FAKE_SCAN_FIXTURES", (dir_.path() / "fixtures").string()) {
    fs::create_directories(bin_);
    fs::create_directories(dir_.path() / "fixtures");
  }

  // Every tool that a fixture directory answers for ("<tool>@<key>.*").
  void use_fixture(const fs::path& fixture_dir) {
    for (const auto& e : fs::directory_iterator(fixture_dir)) {
      const std::string file = e.path().filename().string();
      const auto at = file.find('@');
      if (at == std::string::npos) continue;
      fs::copy_file(e.path(), dir_.path() / "fixtures" / file, fs::copy_options::overwrite_existing);
      link_tool(file.substr(0, at));
    }
  }

  // The same answers as use_fixture, from one self-contained script per tool
  // that prints with a single shell built-in: the cheapest tool a process
  // can be (used to time the scan itself). Calls are not logged.
  void use_fixture_inline(const fs::path& fixture_dir) {
    std::map<std::string, std::string> cases;  // tool -> case arms
    for (const auto& e : fs::directory_iterator(fixture_dir)) {
      const std::string file = e.path().filename().string();
      const auto at = file.find('@');
      const auto dot = file.rfind('.');
      if (at == std::string::npos || dot == std::string::npos || dot < at) continue;
      const std::string tool = file.substr(0, at), key = file.substr(at + 1, dot - at - 1);
      if (cases.count(tool + "\n" + key)) continue;
      cases[tool + "\n" + key] = "";
      const fs::path base = fixture_dir / (tool + "@" + key);
      auto part = [&](const char* ext) {
        const fs::path p(base.string() + ext);
        return fs::exists(p) ? read_text(p) : std::string();
      };
      std::string rc = part(".rc");
      while (!rc.empty() && (rc.back() == '\n' || rc.back() == ' ')) rc.pop_back();
      std::string arm = "  " + quote(args_of_key(key)) + ") printf '%s' " + quote(part(".out"));
      const std::string err = part(".err");
      if (!err.empty()) arm += "; printf '%s' " + quote(err) + " >&2";
      arm += "; exit " + (rc.empty() ? std::string("0") : rc) + " ;;\n";
      cases[tool + "\n" + key] = arm;
    }
    std::map<std::string, std::string> scripts;
    for (const auto& [k, arm] : cases) scripts[k.substr(0, k.find('\n'))] += arm;
    for (const auto& [tool, arms] : scripts) {
      const fs::path p = bin_ / tool;
      write_text(p, "#!/bin/sh\ncase \"$*\" in\n" + arms + "esac\nexit 2\n");
      chmod(p.c_str(), 0755);
    }
  }

  // Answer `tool args` with `out` (exit status `rc`); `key` as fake-tool names it.
  void answer(const std::string& tool, const std::string& key, const std::string& out, int rc = 0,
              const std::string& err = "") {
    const fs::path base = dir_.path() / "fixtures" / (tool + "@" + key);
    write_text(fs::path(base.string() + ".out"), out);
    if (rc != 0) write_text(fs::path(base.string() + ".rc"), std::to_string(rc));
    if (!err.empty()) write_text(fs::path(base.string() + ".err"), err);
    link_tool(tool);
  }

  // A hand-written script named `tool`.
  void script(const std::string& tool, const std::string& body) {
    const fs::path p = bin_ / tool;
    write_text(p, "#!/bin/sh\nPATH=/usr/bin:/bin\n" + body + "\n");
    chmod(p.c_str(), 0755);
  }

  void link_tool(const std::string& tool) {
    const fs::path link = bin_ / tool;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(link, ec))) return;
    fs::create_symlink(fs::path(TORVANE_SOURCE_DIR) / "tests" / "fakes" / "scan" / "fake-tool", link);
  }

  // The calls made so far, one "tool args" per line, in order.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out.push_back(line);
    }
    return out;
  }

  const fs::path& root() const { return dir_.path(); }
  const fs::path& bin() const { return bin_; }

 private:
  static std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }
  // The arguments a fixture key stands for, joined by blanks (see fake-tool).
  static std::string args_of_key(const std::string& key) {
    if (key == "query")
      return std::string(
                 "--query-gpu=name,memory.total,memory.used,driver_version,pstate,temperature.gpu,utilization.gpu,"
                 "power.draw,power.limit,pcie.link.width.current,pcie.link.width.max,pcie.link.gen.current,"
                 "pcie.link.gen.max") +
             " --format=csv,noheader,nounits";
    std::string out;
    size_t start = 0;
    while (start <= key.size() && !key.empty()) {
      size_t us = key.find('_', start);
      std::string arg = key.substr(start, us == std::string::npos ? std::string::npos : us - start);
      if (arg == "-") arg = "/";
      out += (out.empty() ? "" : " ") + arg;
      if (us == std::string::npos) break;
      start = us + 1;
    }
    return out;
  }
  static std::string join_path(const fs::path& bin, const std::vector<std::string>& extra) {
    std::string p = bin.string();
    for (const auto& e : extra) p += ":" + e;
    return p;
  }

  TempDir dir_;
  fs::path bin_;
  fs::path log_;
  ScopedEnv path_env_;
  ScopedEnv log_env_;
  ScopedEnv fixtures_env_;
};

}  // namespace torvane::testing_scan
