#pragma once

#include <functional>
#include <thread>

namespace engine::host {

// Watches a running process by id through a pidfd. `onExit` runs once, on the watch's
// worker thread, when the process ends.
class ProcessWatch {
 public:
  // Raises engine::Exception when no process has that id.
  ProcessWatch(int pid, std::function<void()> onExit);
  // Stops watching; the notice does not come after this.
  ~ProcessWatch();
  ProcessWatch(const ProcessWatch&) = delete;
  ProcessWatch& operator=(const ProcessWatch&) = delete;

  int pid() const { return pid_; }

 private:
  int pid_;
  int pidfd_ = -1;
  int stopfd_ = -1;
  std::thread worker_;
};

}  // namespace engine::host
