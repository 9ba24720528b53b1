// The asynchronous runtime: tasks, blocking work, timers, failures.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "lib/runtime.hpp"

namespace torvane {
namespace {

using namespace std::chrono_literals;

// Both calls must return the same address, so every caller shares one runtime and its pools.
TEST(Runtime, IsOneSharedInstance) { EXPECT_EQ(&Runtime::instance(), &Runtime::instance()); }

TEST(Runtime, BlockingWorkAnswersItsValueOrTheFailureDescription) {
  auto v = run_blocking<int>([] { return 42; });
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, 42);
  // A thrown std::exception is reported as the fixed prefix, a colon and its what() text, as the
  // error of the returned result.
  auto s = run_blocking<std::string>([]() -> std::string { throw std::runtime_error("disque plein"); });
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "tâche interrompue par une erreur: disque plein");
  // A thrown value that is not a std::exception keeps only the prefix, with no colon or detail.
  auto u = run_blocking<void>([] { throw 7; });
  ASSERT_FALSE(u.ok());
  EXPECT_EQ(u.error(), "tâche interrompue par une erreur");
  auto ok = run_blocking<void>([] {});
  EXPECT_TRUE(ok.ok());
}

TEST(Runtime, DescribesFailures) {
  EXPECT_EQ(describe_task_failure(std::make_exception_ptr(std::logic_error("x"))), "tâche interrompue par une erreur: x");
  EXPECT_EQ(describe_task_failure(std::make_exception_ptr(3)), "tâche interrompue par une erreur");
  // A null exception_ptr gets the cancellation wording rather than the error prefix.
  EXPECT_EQ(describe_task_failure(nullptr), "tâche annulée");
}

// Many tasks that each wait for all the others: they finish only if the
// pool grows past its core instead of queueing them.
void all_run_together(void (Runtime::*spawn)(std::function<void()>), int n) {
  std::mutex m;
  std::condition_variable cv;
  int started = 0, finished = 0;
  for (int i = 0; i < n; ++i) {
    (Runtime::instance().*spawn)([&] {
      std::unique_lock l(m);
      ++started;
      cv.notify_all();
      // wait_for releases the lock while it waits, so the other tasks can take it and raise
      // started. Tasks queued behind the running ones would start only after those time out at 30
      // s.
      cv.wait_for(l, 30s, [&] { return started >= n; });
      ++finished;
      cv.notify_all();
    });
  }
  std::unique_lock l(m);
  ASSERT_TRUE(cv.wait_for(l, 60s, [&] { return finished == n; }));
  EXPECT_EQ(started, n);
}

TEST(Runtime, WorkersAndBlockingPoolGrowUnderBlockedTasks) {
  // Forty tasks, all blocked at once, are run first on the task pool and then on the blocking
  // pool.
  all_run_together(&Runtime::spawn, 40);
  all_run_together(&Runtime::spawn_blocking_raw, 40);
}

TEST(Runtime, AThrowingRawTaskDoesNotStopThePool) {
  // Twenty throwing tasks go in first. The promise task behind them can only complete if a worker
  // still takes work after those throws.
  for (int i = 0; i < 20; ++i) Runtime::instance().spawn([] { throw std::runtime_error("x"); });
  std::promise<void> p;
  Runtime::instance().spawn([&] { p.set_value(); });
  EXPECT_EQ(p.get_future().wait_for(30s), std::future_status::ready);
}

TEST(Runtime, TimersFireInDueOrderNotSubmissionOrder) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> order;
  auto record = [&](int v) {
    // v is captured by value, so each callback records its own number. m, cv and order are
    // captured by reference and must outlive the timers, which holds because the test waits until
    // all four have recorded.
    return [&, v] {
      std::lock_guard l(m);
      order.push_back(v);
      cv.notify_all();
    };
  };
  auto start = std::chrono::steady_clock::now();
  Runtime::instance().call_after(300ms, record(3));
  Runtime::instance().call_after(100ms, record(1));
  Runtime::instance().call_after(200ms, record(2));
  // A negative delay is already due, so this timer comes first even though it was submitted last.
  Runtime::instance().call_after(-5ms, record(0));
  std::unique_lock l(m);
  ASSERT_TRUE(cv.wait_for(l, 30s, [&] { return order.size() == 4; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  // The whole run takes at least the longest delay, 300 ms, because the last timer must not fire
  // early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms) << "a timer fired before its delay";
}

}  // namespace
}  // namespace torvane
