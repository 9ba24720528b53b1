/*
 * Shows a message dialog over the main window through run_blocking, waits for the answer, and
 * turns a failure at either level into one French error sentence.
 */
#include "lib/confirm.hpp"

#include "lib/runtime.hpp"

namespace torvane {

Result<bool> confirm_over_main_window(AppHandle& app, const MessageDialog& dialog) {
  if (!app.has_main_window()) return err("Fenêtre native Veltrano indisponible.");
  auto answer = run_blocking<Result<bool>>([&app, &dialog] { return app.run_message_dialog(dialog); });
  static constexpr const char* kInterrupted = "Dialogue système Veltrano interrompu : ";
  // The outer result is the blocking task and the inner one is the dialog itself; both failures
  // get the same prefix.
  if (!answer.ok()) return err(kInterrupted + answer.error());
  if (!answer.value().ok()) return err(kInterrupted + answer.value().error());
  return answer.value().value();
}

}  // namespace torvane
