#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace engine {

// A worker (engine::Workers) with a handle for whoever started it: its id, its name,
// whether it still runs, and a wait for its end. The handle may go first. The job never touches Lua
// or the scene: it posts to the main-thread queue its caller captured.
class WorkerThread {
 public:
  // Starts `job` on a new thread; an error escaping it is logged.
  static std::shared_ptr<WorkerThread> Start(std::string name, std::function<void()> job);

  bool IsAlive() const;
  // Unique among the threads started this way, from 1.
  int ManagedThreadId() const { return id_; }
  const std::string& Name() const { return name_; }
  // Waits for the end; false when `timeoutMs` (when given and not negative) passes first.
  bool Join(std::optional<int> timeoutMs = std::nullopt) const;

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
  };
  WorkerThread(std::string name, int id) : name_(std::move(name)), id_(id) {}

  std::string name_;
  int id_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace engine
