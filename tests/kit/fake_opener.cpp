/*
 * Gives tests a way to wait on and inspect child processes, and a recording xdg-open. Each run of
 * the opener script writes its record into the fake PATH's scratch directory under a name holding
 * its shell pid, and runs() and pids() read those files back. The script writes a .tmp file and
 * renames it, so both readers see only finished records.
 */
#include "kit/fake_opener.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace torvane::testkit {

namespace fs = std::filesystem;

std::vector<int> own_children() {
  std::vector<int> out;
  std::error_code ec;
  // If /proc cannot be opened, the error goes to ec and the loop yields no entries, so the result
  // is empty.
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!in || !std::getline(in, stat)) continue;
    // The command name in parentheses may itself hold spaces or ')', so its end is the last ')';
    // the state letter and the parent pid follow after ") ", which the +2 skips. No state is
    // filtered out, so zombies count too.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    int ppid;
    if (rest >> state >> ppid && ppid == ::getpid()) out.push_back(std::stoi(entry.path().filename().string()));
  }
  return out;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last check after the deadline, so a condition that came true during the final 50 ms sleep
  // still counts as success.
  return done();
}

RecordingOpener::RecordingOpener(Then then) {
  // $$ is the shell's pid; with Linger, exec hands that same pid to sleep, so pids() names the
  // process that is still running.
  path_.add("xdg-open", "out=\"" + path_.scratch().string() + "/open.$$\"\n" +
                            "printf '%s' \"$#\" > \"$out.tmp\"\n"
                            "for a in \"$@\"; do printf '\\n%s' \"$a\" >> \"$out.tmp\"; done\n"
                            "if [ -e /proc/$$/fd/57 ]; then printf '\\nLEAKED' >> \"$out.tmp\"; fi\n"
                            "mv \"$out.tmp\" \"$out\"\n" +
                            (then == Then::Linger ? "exec sleep 120\n" : ""));
}

std::vector<std::string> RecordingOpener::runs() const {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(path_.scratch())) {
    auto name = e.path().filename().string();
    if (name.rfind("open.", 0) == 0 && name.find(".tmp") == std::string::npos) {
      std::ifstream in(e.path());
      out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return out;
}

std::vector<int> RecordingOpener::pids() const {
  std::vector<int> out;
  for (const auto& e : fs::directory_iterator(path_.scratch())) {
    auto name = e.path().filename().string();
    // The 5 skips the "open." prefix and leaves only the pid.
    if (name.rfind("open.", 0) == 0 && name.find(".tmp") == std::string::npos) out.push_back(std::stoi(name.substr(5)));
  }
  return out;
}

}  // namespace torvane::testkit
