#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace engine {

// A pool of threads for short and blocking work alike (pool timer ticks run requests
// that wait on the network). It grows while every thread is busy, up to a limit, and a
// thread left idle for a while ends.
class ThreadPool {
 public:
  using Work = std::function<void()>;

  ThreadPool(std::size_t maxThreads, std::chrono::milliseconds idleLife);
  // Runs what was queued, then joins every thread; work submitted meanwhile is dropped.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // An error escaping the work is logged.
  void Submit(Work work);
  std::size_t threadCount() const;

  // The engine's pool, for the whole process (never destroyed), of at most this many
  // threads.
  static ThreadPool& Shared();
  static constexpr std::size_t kSharedMaxThreads = 64;

 private:
  struct Thread {
    std::thread thread;
    bool done = false;
  };
  void Run(std::list<Thread>::iterator self);
  void Reap();  // lock held

  const std::size_t maxThreads_;
  const std::chrono::milliseconds idleLife_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable ended_;
  std::deque<Work> work_;
  std::list<Thread> threads_;
  std::size_t live_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace engine
