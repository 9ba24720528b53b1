// torvane-invoke: run one command through the real dispatcher without a
// window, for scripts and manual checks.
//
//   torvane-invoke COMMAND 'JSON' [--confirm yes|no] [--data-dir DIR] [--folder DIR] [--linger SECONDS]
//
// Prints the answer as compact JSON on stdout and exits 0, or prints
// "REJECT: <text>" on stdout and exits 1. With --linger the process stays
// alive that many seconds after writing its answer, so a server the command
// started (a loopback MCP server) keeps serving meanwhile. Every emitted event is printed on
// stderr as one JSON line {"event":...,"payload":...}. Native dialogs are
// answered by --confirm (their title and message go to stderr); without it
// there is no main window and a dialog fails as it would without one. The
// folder picker answers --folder, or nothing chosen without it.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "lib/app.hpp"
#include "lib/app_paths.hpp"
#include "lib/json.hpp"
#include "lib/registry.hpp"

namespace {

using namespace torvane;

std::mutex g_err_mutex;
unsigned long g_linger_seconds = 0;

void err_line(const std::string& line) {
  std::lock_guard lock(g_err_mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

class HeadlessApp final : public AppHandle {
 public:
  HeadlessApp(std::filesystem::path data_dir, std::optional<bool> confirm,
              std::optional<std::filesystem::path> folder)
      : data_dir_(std::move(data_dir)), confirm_(confirm), folder_(std::move(folder)) {}

  std::filesystem::path app_data_dir() const override { return data_dir_; }

  void emit(const std::string& event, const Json& payload) override {
    Json line = Json::object();
    line["event"] = event;
    line["payload"] = payload;
    std::string text;
    try {
      text = write_json(line);
    } catch (const std::exception& e) {
      text = std::string("{\"event\":") + Json(event).dump() + ",\"unwritable_payload\":" + Json(e.what()).dump() + "}";
    }
    err_line(text);
  }

  bool has_main_window() const override { return confirm_.has_value(); }

  Result<bool> run_message_dialog(const MessageDialog& dialog) override {
    err_line("[dialog] " + dialog.title + "\n" + dialog.message + "\n[" + dialog.confirm_label + "] / [" +
             dialog.cancel_label + "] -> " + (confirm_.value_or(false) ? dialog.confirm_label : dialog.cancel_label));
    if (!confirm_) return err("Fenetre native Veltrano indisponible.");
    return *confirm_;
  }

  Result<std::optional<std::filesystem::path>> pick_folder(const std::string& title) override {
    err_line("[folder picker] " + title + " -> " + (folder_ ? folder_->string() : std::string("(none chosen)")));
    return folder_;
  }

  ManagedStates& states() override { return states_; }

 private:
  std::filesystem::path data_dir_;
  std::optional<bool> confirm_;
  std::optional<std::filesystem::path> folder_;
  ManagedStates states_;
};

[[noreturn]] void finish(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  if (g_linger_seconds) std::this_thread::sleep_for(std::chrono::seconds(g_linger_seconds));
  // Pool and opener threads may still be about; no static teardown under them.
  std::_Exit(code);
}

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "torvane-invoke: %s\nusage: torvane-invoke COMMAND 'JSON' [--confirm yes|no] [--data-dir DIR] [--folder DIR] [--linger SECONDS]\n",
               why.c_str());
  finish(2);
}

[[noreturn]] void reject(const std::string& text) {
  std::string line = "REJECT: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  finish(1);
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> command, payload_text;
  std::optional<bool> confirm;
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::filesystem::path> folder;
  unsigned long linger = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--confirm") {
      if (++i >= argc) usage("--confirm needs yes or no");
      std::string v = argv[i];
      if (v == "yes") confirm = true;
      else if (v == "no") confirm = false;
      else usage("--confirm needs yes or no");
    } else if (a == "--folder") {
      if (++i >= argc || argv[i][0] == '\0') usage("--folder needs a directory");
      folder = std::filesystem::absolute(argv[i]);
    } else if (a == "--linger") {
      if (++i >= argc) usage("--linger needs a number of seconds");
      std::string v = argv[i];
      size_t used = 0;
      unsigned long seconds = 0;
      try {
        seconds = std::stoul(v, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      if (v.empty() || used != v.size() || v[0] == '-' || v[0] == '+' || seconds > 86400)
        usage("--linger needs a number of seconds (0 to 86400)");
      linger = seconds;
    } else if (a == "--data-dir") {
      if (++i >= argc || argv[i][0] == '\0') usage("--data-dir needs a directory");
      data_dir = std::filesystem::absolute(argv[i]);
    } else if (!command) {
      command = a;
    } else if (!payload_text) {
      payload_text = a;
    } else {
      usage("unexpected argument: " + a);
    }
  }
  if (!command) usage("missing command name");

  Json payload = Json::object();
  if (payload_text) {
    auto parsed = parse_json(*payload_text);
    if (!parsed.ok()) usage("payload is not JSON: " + parsed.error());
    payload = std::move(parsed).value();
  }

  // Usage errors end at once; only an answered command lingers.
  g_linger_seconds = linger;

  HeadlessApp app(data_dir ? *data_dir : torvane::app_data_dir(), confirm, folder);

  std::mutex mutex;
  std::condition_variable cv;
  std::optional<Result<Json>> answer;
  bool known = dispatch(command_registry(), app, *command, Payload{std::move(payload), false}, [&](Result<Json> r) {
    std::lock_guard lock(mutex);
    if (!answer) answer = std::move(r);
    cv.notify_all();
  });
  if (!known) reject(unknown_command_error(*command));

  std::unique_lock lock(mutex);
  cv.wait(lock, [&] { return answer.has_value(); });
  if (!answer->ok()) reject(answer->error());

  std::string out;
  try {
    out = write_json(answer->value());
  } catch (const std::exception& e) {
    // A value the JSON writer cannot write is a rejection with its description.
    reject(e.what());
  }
  out.push_back('\n');
  std::fwrite(out.data(), 1, out.size(), stdout);
  finish(0);
}
