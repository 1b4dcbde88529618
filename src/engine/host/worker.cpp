#include "engine/host/worker.h"

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "engine/core/error.h"

namespace engine {

namespace {

std::atomic<bool> processEnding{false};

struct WorkerList {
  struct Entry {
    std::thread thread;
    bool done = false;
  };
  std::mutex mutex;
  std::condition_variable idle;
  std::list<Entry> entries;
  int running = 0;

  // Joins the threads that have finished their job; called with the lock held.
  void Reap() {
    for (auto it = entries.begin(); it != entries.end();) {
      if (it->done) {
        it->thread.join();
        it = entries.erase(it);
      } else {
        ++it;
      }
    }
  }

  // At exit every worker is joined: each ends within its own time-outs.
  ~WorkerList() {
    processEnding = true;
    std::unique_lock lock(mutex);
    idle.wait(lock, [&] { return running == 0; });
    Reap();
  }
};

WorkerList& List() {
  static WorkerList list;
  return list;
}

}  // namespace

void Workers::Start(std::function<void()> job) {
  WorkerList& list = List();
  std::lock_guard lock(list.mutex);
  list.Reap();
  auto entry = list.entries.emplace(list.entries.end());
  ++list.running;
  entry->thread = std::thread([&list, entry, job = std::move(job)]() mutable {
    try {
      job();
    } catch (...) {
      LogCurrentException();
    }
    job = nullptr;  // what the job held goes before the worker counts as ended
    std::lock_guard lock(list.mutex);
    entry->done = true;
    --list.running;
    list.idle.notify_all();
  });
}

bool Workers::WaitIdle(std::chrono::milliseconds limit) {
  WorkerList& list = List();
  std::unique_lock lock(list.mutex);
  bool idle = list.idle.wait_for(lock, limit, [&] { return list.running == 0; });
  list.Reap();
  return idle;
}

bool Workers::stopping() {
  return processEnding;
}

int Workers::running() {
  WorkerList& list = List();
  std::lock_guard lock(list.mutex);
  return list.running;
}

}  // namespace engine
