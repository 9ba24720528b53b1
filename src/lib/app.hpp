#pragma once
// What the handlers need of the desktop, behind one interface: the shell
// implements it for real (GTK window, WebKit views, native dialogs); tests and
// the headless `torvane-invoke` tool implement it with scripted answers.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "lib/json.hpp"
#include "lib/locks.hpp"
#include "lib/result.hpp"

namespace torvane {

// ---- managed states, created empty at start-up, in this order ----

// Running model pulls: "ollama::<ref>" -> process id, one entry per running
// pull (two installs of one model each have theirs, so a cancel reaches both).
struct ActiveInstalls {
  std::mutex mutex;
  std::multimap<std::string, uint32_t> pids;
};

// Benchmark contributions: the previews held for approval (whatever their
// state) and the contribution ids with a website call in progress, behind one
// lock that refuses every later holder once a holder failed mid-change.
struct BenchmarkTessaryState {
  struct PreparedContribution {
    enum class State { AwaitingHuman, Approved, Exported };
    std::string request_id;
    std::string contribution_id;
    std::string document_sha256;
    std::string observation_sha256;
    std::string plan_sha256;
    std::string destination;
    Json contribution;
    uint64_t created_at_ms = 0;
    uint64_t expires_at_ms = 0;
    std::optional<uint64_t> approved_at_ms;
    std::optional<uint64_t> approval_expires_at_ms;
    State state = State::AwaitingHuman;
  };
  struct Runtime {
    std::map<std::string, PreparedContribution> prepared;
    std::set<std::string> in_flight;
  };
  PoisonableMutex mutex;
  Runtime runtime;
};

// The one image benchmark run (shared with its monitor): the run document,
// the prompt id ComfyUI gave it (never leaves the process) and the port it
// was sent to. A finished run stays until the next one replaces it.
struct ImageBenchmarkState {
  struct Active {
    Json run;
    std::optional<std::string> prompt_id;
    uint16_t port = 0;
  };
  struct Slot {
    PoisonableMutex mutex;
    std::optional<Active> active;
  };
  std::shared_ptr<Slot> slot = std::make_shared<Slot>();
};

// The latest image-model download run and its cancel flag (shared with the
// transfer worker). The lock is held only to read or change the run, never
// across input or output; a holder that threw poisons it.
struct ImageModelLibraryState {
  struct Slot {
    PoisonableMutex mutex;
    std::optional<Json> run;
    std::shared_ptr<std::atomic<bool>> cancel;
  };
  std::shared_ptr<Slot> slot = std::make_shared<Slot>();
};

struct ManagedStates {
  ActiveInstalls active_installs;
  BenchmarkTessaryState benchmark_tessary;
  ImageBenchmarkState image_benchmark;
  ImageModelLibraryState image_model_library;
};

struct MessageDialog {
  std::string title;
  std::string message;
  std::string confirm_label;
  std::string cancel_label;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Per-user application data directory ($XDG_DATA_HOME or ~/.local/share,
  // then the application identifier). Not created by this call.
  virtual std::filesystem::path app_data_dir() const = 0;

  // Send an event to every web view. Callable from any thread; events reach
  // the page in emission order and before the answer of the command that
  // emitted them.
  virtual void emit(const std::string& event, const Json& payload) = 0;

  // Whether the window labelled "main" exists.
  virtual bool has_main_window() const = 0;

  // Show a warning-level message dialog with exactly two buttons and block
  // until answered: true = confirm, false = cancel or closed. Must be called
  // from a blocking-pool thread, never from the GTK main thread.
  virtual Result<bool> run_message_dialog(const MessageDialog& dialog) = 0;

  // Native folder picker; nothing when the person closes it. Same threading
  // rule as run_message_dialog.
  virtual Result<std::optional<std::filesystem::path>> pick_folder(const std::string& title) = 0;

  virtual ManagedStates& states() = 0;
};

}  // namespace torvane
