#include "lib/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

namespace torvane {

namespace {

// A pool whose threads are created on demand. `core` threads stay for the
// life of the process; the others leave after `idle` without work. Command
// handlers are written in blocking style (they wait for a dialog, a child
// process or a download), so a fixed pool could be exhausted by a few long
// calls and starve every other command: when no thread is idle and the cap is
// not reached, a new one is started instead of queueing behind busy ones.
class ElasticPool {
 public:
  ElasticPool(const char* name, size_t core, size_t cap, std::chrono::milliseconds idle)
      : name_(name), core_(core), cap_(cap), idle_(idle) {}

  void submit(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(task));
    if (idle_threads_ >= queue_.size() || threads_ >= cap_) {
      cv_.notify_one();
      return;
    }
    ++threads_;
    lock.unlock();
    try {
      std::thread(&ElasticPool::worker, this).detach();
    } catch (...) {
      // No new thread could be made: the task stays queued for a running
      // thread; with none at all it runs here rather than never.
      lock.lock();
      --threads_;
      if (threads_ == 0 && !queue_.empty()) {
        auto t = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        run_guarded(t);
      } else {
        cv_.notify_one();
      }
    }
  }

 private:
  static void run_guarded(std::function<void()>& task) {
    // Nothing waits on a raw task's outcome; an exception must not end the
    // thread (and with it the process).
    try {
      task();
    } catch (...) {
    }
  }

  void worker() {
    pthread_setname_np(pthread_self(), name_);
    std::unique_lock lock(mutex_);
    for (;;) {
      while (queue_.empty()) {
        ++idle_threads_;
        bool woke = cv_.wait_for(lock, idle_, [&] { return !queue_.empty(); });
        --idle_threads_;
        if (!woke && threads_ > core_) {
          --threads_;
          return;
        }
      }
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      run_guarded(task);
      task = nullptr;  // release captures outside the lock
      lock.lock();
    }
  }

  const char* name_;
  const size_t core_;
  const size_t cap_;
  const std::chrono::milliseconds idle_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  size_t threads_ = 0;
  size_t idle_threads_ = 0;
};

// One timer thread, started with the first timer; due callbacks are handed
// to the workers so a slow one does not delay the others.
class Timers {
 public:
  explicit Timers(ElasticPool& workers) : workers_(workers) {}

  void add(std::chrono::milliseconds delay, std::function<void()> fn) {
    auto due = std::chrono::steady_clock::now() + std::max(delay, std::chrono::milliseconds(0));
    std::lock_guard lock(mutex_);
    timers_.emplace(due, std::move(fn));
    if (!started_) {
      std::thread(&Timers::loop, this).detach();
      started_ = true;
    }
    cv_.notify_one();
  }

 private:
  void loop() {
    pthread_setname_np(pthread_self(), "torvane-timer");
    std::unique_lock lock(mutex_);
    for (;;) {
      if (timers_.empty()) {
        cv_.wait(lock, [&] { return !timers_.empty(); });
        continue;
      }
      auto due = timers_.begin()->first;
      if (std::chrono::steady_clock::now() < due) {
        cv_.wait_until(lock, due);
        continue;
      }
      auto fn = std::move(timers_.begin()->second);
      timers_.erase(timers_.begin());
      lock.unlock();
      workers_.submit(std::move(fn));
      lock.lock();
    }
  }

  ElasticPool& workers_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timers_;
  bool started_ = false;
};

class PoolRuntime final : public Runtime {
 public:
  PoolRuntime()
      : workers_("torvane-worker", core_workers(), 512, std::chrono::seconds(10)),
        blocking_("torvane-block", 0, 512, std::chrono::seconds(10)),
        timers_(workers_) {}

  void spawn(std::function<void()> task) override { workers_.submit(std::move(task)); }
  void spawn_blocking_raw(std::function<void()> work) override { blocking_.submit(std::move(work)); }
  void call_after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    timers_.add(delay, std::move(fn));
  }

 private:
  static size_t core_workers() {
    unsigned n = std::thread::hardware_concurrency();
    return std::clamp<size_t>(n == 0 ? 2 : n, 2, 8);
  }

  ElasticPool workers_;
  ElasticPool blocking_;
  Timers timers_;
};

}  // namespace

Runtime& Runtime::instance() {
  // Never destroyed: detached pool threads may still be running while the
  // process exits.
  static Runtime* runtime = new PoolRuntime();
  return *runtime;
}

std::string describe_task_failure(std::exception_ptr e) {
  if (!e) return "tâche annulée";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return std::string("tâche interrompue par une erreur: ") + ex.what();
  } catch (...) {
    return "tâche interrompue par une erreur";
  }
}

}  // namespace torvane
