#pragma once
// The asynchronous runtime of our own: worker threads for command tasks, an
// elastic blocking pool for blocking work (process runs, dialogs, hashing),
// and timers. Created on first use and shared by the whole process.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "lib/result.hpp"

namespace torvane {

class Runtime {
 public:
  static Runtime& instance();

  // Start a task on the worker threads; nothing waits for it.
  virtual void spawn(std::function<void()> task) = 0;
  // Run blocking work on the blocking pool.
  virtual void spawn_blocking_raw(std::function<void()> work) = 0;
  // Run `fn` after `delay` on a timer thread.
  virtual void call_after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;

  virtual ~Runtime() = default;
};

// Run blocking work on the blocking pool and wait for it. A failure inside
// (an exception) comes back as an error whose text is the runtime's
// description of the failed task (e.g. "task 12 panicked").
template <class T>
Result<T> run_blocking(std::function<T()> work);

// Human description of a failed blocking task, used in messages such as
// "Dialogue systeme Veltrano interrompu: {description}".
std::string describe_task_failure(std::exception_ptr e);

template <class T>
Result<T> run_blocking(std::function<T()> work) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  Runtime::instance().spawn_blocking_raw([promise, work = std::move(work)]() mutable {
    try {
      if constexpr (std::is_void_v<T>) {
        work();
        promise->set_value();
      } else {
        promise->set_value(work());
      }
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  try {
    if constexpr (std::is_void_v<T>) {
      future.get();
      return Result<T>();
    } else {
      return future.get();
    }
  } catch (...) {
    return err(describe_task_failure(std::current_exception()));
  }
}

}  // namespace torvane
