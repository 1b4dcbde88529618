#include "engine/host/thread_pool.h"

#include "engine/core/error.h"

namespace engine {

ThreadPool::ThreadPool(std::size_t maxThreads, std::chrono::milliseconds idleLife)
    : maxThreads_(maxThreads ? maxThreads : 1), idleLife_(idleLife) {}

ThreadPool::~ThreadPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  ended_.wait(lock, [&] { return live_ == 0; });
  Reap();
}

void ThreadPool::Submit(Work work) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;  // the pool is going: new work has nowhere to run
  Reap();
  work_.push_back(std::move(work));
  // A queued piece that no idle thread will take gets a thread of its own.
  if (idle_ < work_.size() && live_ < maxThreads_) {
    ++live_;
    auto self = threads_.emplace(threads_.end());
    self->thread = std::thread([this, self] { Run(self); });
  } else {
    wake_.notify_one();
  }
}

std::size_t ThreadPool::threadCount() const {
  std::lock_guard lock(mutex_);
  return live_;
}

void ThreadPool::Run(std::list<Thread>::iterator self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (work_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woken = wake_.wait_for(lock, idleLife_, [&] { return !work_.empty() || stopping_; });
      --idle_;
      if (!woken) break;
      continue;
    }
    Work work = std::move(work_.front());
    work_.pop_front();
    lock.unlock();
    try {
      work();
    } catch (...) {
      LogCurrentException();
    }
    work = nullptr;
    lock.lock();
  }
  self->done = true;
  --live_;
  ended_.notify_all();
}

void ThreadPool::Reap() {
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (it->done) {
      it->thread.join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
}

ThreadPool& ThreadPool::Shared() {
  // Never destroyed: work finishing at exit may still submit; its threads end with the
  // process.
  static ThreadPool* pool = new ThreadPool(kSharedMaxThreads, std::chrono::seconds(5));
  return *pool;
}

}  // namespace engine
