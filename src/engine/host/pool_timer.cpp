#include "engine/host/pool_timer.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "engine/core/error.h"
#include "engine/host/thread_pool.h"

namespace engine {

// One thread keeps every pool timer's due time, hands due ticks to the pool and runs
// those that run on it.
class TimerScheduler {
 public:
  using Clock = std::chrono::steady_clock;

  // Lives for the whole process, like the shared pool: a tick still running at exit may
  // stop its timer and so reach the scheduler.
  static TimerScheduler& Get() {
    static TimerScheduler* scheduler = new TimerScheduler();
    return *scheduler;
  }

  void Add(std::shared_ptr<PoolTimer> timer, Clock::time_point due) {
    std::lock_guard lock(mutex_);
    due_.emplace(due, std::move(timer));
    wake_.notify_one();
  }
  void Wake() {
    std::lock_guard lock(mutex_);
    wake_.notify_one();
  }

 private:
  TimerScheduler() : thread_([this] { Run(); }) {}

  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // Stopped timers leave the schedule at once, with what their ticks hold.
      for (auto it = due_.begin(); it != due_.end();)
        it = it->second->stopped() ? due_.erase(it) : std::next(it);
      if (due_.empty()) {
        wake_.wait(lock);
        continue;
      }
      auto first = due_.begin();
      if (first->first > Clock::now()) {
        wake_.wait_until(lock, first->first);
        continue;
      }
      auto [when, timer] = *first;
      due_.erase(first);
      if (timer->runOn_ == PoolTimer::RunOn::Dispatcher) {
        // Unlocked: the tick may stop timers, its own too.
        lock.unlock();
        try {
          timer->RunTick();
        } catch (...) {
          LogCurrentException();
        }
        lock.lock();
      } else {
        ThreadPool::Shared().Submit([timer] { timer->RunTick(); });
      }
      if (timer->period_.count() > 0 && !timer->stopped())
        due_.emplace(when + timer->period_, std::move(timer));
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::multimap<Clock::time_point, std::shared_ptr<PoolTimer>> due_;
  std::thread thread_;
};

PoolTimer::PoolTimer(Token, Tick tick, Duration period, RunOn runOn)
    : tick_(std::make_shared<Tick>(std::move(tick))), period_(period), runOn_(runOn) {}

std::shared_ptr<PoolTimer> PoolTimer::Start(Tick tick, Duration due, Duration period, RunOn runOn) {
  auto timer = std::make_shared<PoolTimer>(Token{}, std::move(tick), period, runOn);
  if (due.count() < 0) due = Duration(0);
  TimerScheduler::Get().Add(timer, TimerScheduler::Clock::now() + due);
  return timer;
}

void PoolTimer::Stop() {
  if (stopped_.exchange(true)) return;
  std::shared_ptr<Tick> tick;
  {
    std::lock_guard lock(mutex_);
    tick.swap(tick_);
  }
  tick.reset();  // outside the lock: what the tick holds may stop timers of its own
  TimerScheduler::Get().Wake();
}

void PoolTimer::RunTick() {
  std::shared_ptr<Tick> tick;
  {
    std::lock_guard lock(mutex_);
    tick = tick_;
  }
  if (tick && !stopped()) (*tick)();
}

}  // namespace engine
