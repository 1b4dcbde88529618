#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace engine {

// A timer whose ticks run on the shared thread pool. Ticks are dispatched on schedule
// whether or not the previous one has returned, so they may overlap.
class PoolTimer {
 public:
  using Tick = std::function<void()>;
  using Duration = std::chrono::milliseconds;

  // The first tick after `due`, then one every `period`; a period of 0 or less ticks once.
  static std::shared_ptr<PoolTimer> Start(Tick tick, Duration due, Duration period);

  // No tick starts after this; a tick already running goes on. Never waits, so a tick
  // may stop its own timer. The tick is let go (and what it holds with it).
  void Stop();
  bool stopped() const { return stopped_.load(); }

  struct Token {
   private:
    Token() = default;
    friend class PoolTimer;
  };
  PoolTimer(Token, Tick tick, Duration period);

 private:
  friend class TimerScheduler;
  static void Fire(const std::shared_ptr<PoolTimer>& timer);

  std::mutex mutex_;
  std::shared_ptr<Tick> tick_;  // shared with ticks in flight; null once stopped
  const Duration period_;
  std::atomic<bool> stopped_{false};
};

}  // namespace engine
