#pragma once
// The native confirmation asked before an action with an effect outside the
// application.
#include <string>
#include <string_view>

#include "lib/app.hpp"
#include "lib/result.hpp"

namespace torvane {

// Show a warning-level two-button dialog over the main window and wait for
// the person: true for the confirm button, false for the cancel button or a
// closed dialog. Fails with "Fenetre native Veltrano indisponible." when there
// is no main window (nothing shown), or "Dialogue systeme Veltrano interrompu: "
// and the task failure when the dialog task ends abnormally (a caller whose
// sentence is spelt otherwise gives its own `interrupted`). The dialog runs
// on the blocking pool; call this from a task, never from the GTK main thread.
Result<bool> show_native_action_confirmation(AppHandle& app, std::string title, std::string message,
                                             std::string confirm_label, std::string cancel_label,
                                             std::string_view interrupted = "Dialogue systeme Veltrano interrompu: ");

// The same dialog step as the image commands and the local benchmark word
// it: "Fenêtre native Veltrano indisponible." without a main window (nothing
// shown), "Dialogue système Veltrano interrompu : " and the failure when the
// dialog task ends abnormally or the dialog cannot be shown. Same threading
// rule as above.
Result<bool> confirm_over_main_window(AppHandle& app, const MessageDialog& dialog);

}  // namespace torvane
