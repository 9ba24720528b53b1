#pragma once

namespace torvane::shell {
// Start-up and the event loop; returns only through a fatal exit.
[[noreturn]] void run();
}  // namespace torvane::shell
