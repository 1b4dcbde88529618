// The engine's thread pool and pool timers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/host/pool_timer.h"
#include "engine/host/thread_pool.h"

namespace {

using namespace std::chrono_literals;
using engine::PoolTimer;
using engine::ThreadPool;

template <class P>
bool WaitFor(P done, std::chrono::milliseconds cap = 5s) {
  auto end = std::chrono::steady_clock::now() + cap;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(ThreadPool, GrowsWhileBusyAndShrinksWhenIdle) {
  ThreadPool pool(8, 50ms);
  std::mutex mutex;
  std::condition_variable cv;
  int started = 0;
  bool release = false;
  for (int i = 0; i < 3; ++i)
    pool.Submit([&] {
      std::unique_lock lock(mutex);
      ++started;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    });
  {
    // Three blocking pieces run at once: none waits behind another.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return started == 3; }));
    release = true;
    cv.notify_all();
  }
  EXPECT_TRUE(WaitFor([&] { return pool.threadCount() == 0; }));
}

TEST(PoolTimer, TicksOverlapWhenOneBlocks) {
  std::atomic<int> running{0}, peak{0};
  std::atomic<bool> release{false};
  auto timer = PoolTimer::Start(
      [&] {
        int now = ++running;
        for (int p = peak; now > p && !peak.compare_exchange_weak(p, now);) {
        }
        while (!release) std::this_thread::sleep_for(1ms);
        --running;
      },
      0ms, 20ms);
  EXPECT_TRUE(WaitFor([&] { return peak >= 3; }));
  timer->Stop();
  release = true;
  EXPECT_TRUE(WaitFor([&] { return running == 0; }));
}

TEST(PoolTimer, APeriodOfZeroTicksOnce) {
  std::atomic<int> ticks{0};
  auto timer = PoolTimer::Start([&] { ++ticks; }, 10ms, 0ms);
  ASSERT_TRUE(WaitFor([&] { return ticks == 1; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ticks, 1);
}

TEST(PoolTimer, ATickStopsItsOwnTimerAndWhatItHeldGoes) {
  auto token = std::make_shared<int>(7);
  std::weak_ptr<int> watch = token;
  auto holder = std::make_shared<std::shared_ptr<PoolTimer>>();
  std::atomic<int> ticks{0};
  std::mutex mutex;
  std::unique_lock lock(mutex);  // the tick waits until the timer is in the holder
  *holder = PoolTimer::Start(
      [&, token = std::move(token), weakHolder = std::weak_ptr(holder)] {
        std::lock_guard inner(mutex);
        ++ticks;
        if (auto h = weakHolder.lock()) (*h)->Stop();
      },
      0ms, 10ms);
  lock.unlock();
  EXPECT_TRUE(WaitFor([&] { return watch.expired(); }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ticks, 1);
  EXPECT_TRUE((*holder)->stopped());
}

TEST(PoolTimer, ADispatcherTickRunsWhileEveryPoolThreadIsBusy) {
  auto& pool = ThreadPool::Shared();
  // Shared with the pieces, which may still be leaving when the test ends.
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  // More blocking pieces than the pool has threads: the rest wait in its queue.
  for (std::size_t i = 0; i < ThreadPool::kSharedMaxThreads + 4; ++i)
    pool.Submit([gate] {
      std::unique_lock lock(gate->mutex);
      gate->cv.wait(lock, [&] { return gate->open; });
    });
  ASSERT_TRUE(WaitFor([&] { return pool.threadCount() == ThreadPool::kSharedMaxThreads; }));
  auto onPool = std::make_shared<std::atomic<bool>>(false);
  auto onDispatcher = std::make_shared<std::atomic<bool>>(false);
  auto pooled = PoolTimer::Start([onPool] { *onPool = true; }, 0ms, 0ms);
  auto dispatched = PoolTimer::Start([onDispatcher] { *onDispatcher = true; }, 0ms, 0ms,
                                     PoolTimer::RunOn::Dispatcher);
  EXPECT_TRUE(WaitFor([&] { return onDispatcher->load(); }));
  EXPECT_FALSE(*onPool);  // still behind the blocked pieces
  {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
  }
  gate->cv.notify_all();
  EXPECT_TRUE(WaitFor([&] { return onPool->load(); }));
}

}  // namespace
