#include "engine/host/worker_thread.h"

#include <atomic>
#include <chrono>

#include "engine/host/worker.h"

namespace engine {

std::shared_ptr<WorkerThread> WorkerThread::Start(std::string name, std::function<void()> job) {
  static std::atomic<int> nextId{1};
  std::shared_ptr<WorkerThread> thread(new WorkerThread(std::move(name), nextId++));
  // One of the engine's workers (errors logged, joined at exit); the handle only watches it.
  Workers::Start([state = thread->state_, job = std::move(job)]() mutable {
    struct Ended {
      std::shared_ptr<State> state;
      ~Ended() {
        std::lock_guard lock(state->mutex);
        state->done = true;
        state->ended.notify_all();
      }
    } ended{state};
    auto run = std::move(job);
    run();  // what the job holds goes with `run`, before the thread counts as ended
  });
  return thread;
}

bool WorkerThread::IsAlive() const {
  std::lock_guard lock(state_->mutex);
  return !state_->done;
}

bool WorkerThread::Join(std::optional<int> timeoutMs) const {
  std::unique_lock lock(state_->mutex);
  if (!timeoutMs || *timeoutMs < 0) {
    state_->ended.wait(lock, [this] { return state_->done; });
    return true;
  }
  return state_->ended.wait_for(lock, std::chrono::milliseconds(*timeoutMs),
                                [this] { return state_->done; });
}

}  // namespace engine
