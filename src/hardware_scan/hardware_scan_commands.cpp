/*
 * Registers the five hardware scan commands: one asynchronous machine scan, and four synchronous
 * snapshot commands that act on the app's data directory and answer their result as JSON.
 */
#include <functional>

#include "hardware_scan/machine_scan.hpp"
#include "hardware_scan/hardware_scan.hpp"
#include "lib/registry.hpp"
#include "lib/runtime.hpp"
#include "hardware_scan/snapshots.hpp"

namespace torvane {

void register_hardware_scan_commands(Registry& r) {
  // The scan waits on a dozen tools in turn: it runs on the blocking pool,
  // never on a worker thread or the window's thread.
  r.add(Mode::Async, "scan_machine", {}, [](AppHandle&) -> Result<Json> {
    auto scan = run_blocking<MachineScan>(std::function<MachineScan()>([] { return scan_machine_inner(); }));
    // A failed blocking task becomes the French scan error with the task's message appended; a
    // finished scan is answered as JSON.
    if (!scan.ok()) return err("Scan materiel interrompu: " + scan.error());
    return to_json(*scan);
  });

  // The scan argument is decoded as a MachineScan; compatibility and benchmark may be absent and
  // are passed on as empty optionals.
  r.add(
      Mode::Sync, "save_local_snapshot", {Injected::App},
      [](AppHandle& app, MachineScan scan, std::optional<Json> compatibility,
         std::optional<Json> benchmark) -> Result<Json> {
        TRY(LocalSnapshot snap,
            save_local_snapshot(app.app_data_dir(), std::move(scan), std::move(compatibility), std::move(benchmark)));
        return to_json(snap);
      },
      Arg<MachineScan>{"scan"}, OptArg<Json>{"compatibility"}, OptArg<Json>{"benchmark"});

  r.add(Mode::Sync, "list_local_snapshots", {Injected::App}, [](AppHandle& app) -> Result<Json> {
    TRY(auto list, list_local_snapshots(app.app_data_dir()));
    return to_json(list);
  });

  r.add(
      Mode::Sync, "delete_local_snapshot", {Injected::App},
      [](AppHandle& app, std::string snapshot_id) -> Result<Json> {
        // The id arrives under the JSON key snapshotId; the answer is the list that the delete
        // call returns.
        TRY(auto list, delete_local_snapshot(app.app_data_dir(), snapshot_id));
        return to_json(list);
      },
      Arg<std::string>{"snapshotId"});

  r.add(Mode::Sync, "clear_local_snapshots", {Injected::App}, [](AppHandle& app) -> Result<Json> {
    TRY(auto list, clear_local_snapshots(app.app_data_dir()));
    return to_json(list);
  });
}

}  // namespace torvane
