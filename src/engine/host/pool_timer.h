#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace engine {

// A timer whose ticks are dispatched on schedule by one thread that serves every pool
// timer. Ticks run on the shared thread pool, whether or not the previous one has
// returned, so they may overlap; a short tick that must not wait for a free pool thread
// runs on the dispatching thread itself.
class PoolTimer {
 public:
  using Tick = std::function<void()>;
  using Duration = std::chrono::milliseconds;
  enum class RunOn {
    Pool,
    // The dispatching thread: the tick runs on time however busy the pool is. It must be
    // short and never block, or it holds up every other timer's ticks.
    Dispatcher,
  };

  // The first tick after `due`, then one every `period`; a period of 0 or less ticks once.
  static std::shared_ptr<PoolTimer> Start(Tick tick, Duration due, Duration period,
                                          RunOn runOn = RunOn::Pool);

  // No tick starts after this; a tick already running goes on. Never waits, so a tick
  // may stop its own timer. The tick is let go (and what it holds with it).
  void Stop();
  bool stopped() const { return stopped_.load(); }

  struct Token {
   private:
    Token() = default;
    friend class PoolTimer;
  };
  PoolTimer(Token, Tick tick, Duration period, RunOn runOn);

 private:
  friend class TimerScheduler;
  // Runs the tick unless the timer has stopped.
  void RunTick();

  std::mutex mutex_;
  std::shared_ptr<Tick> tick_;  // shared with ticks in flight; null once stopped
  const Duration period_;
  const RunOn runOn_;
  std::atomic<bool> stopped_{false};
};

}  // namespace engine
