#include "engine/core/task.h"

namespace engine {

bool Task::IsCompleted() const {
  std::lock_guard lock(mutex_);
  return completed_;
}

bool Task::IsFaulted() const {
  std::lock_guard lock(mutex_);
  return completed_ && error_.has_value();
}

std::string Task::Error() const {
  std::lock_guard lock(mutex_);
  return error_.value_or("");
}

void Task::Wait() const {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return completed_; });
}

void Task::Fail(std::string message) {
  {
    std::lock_guard lock(mutex_);
    if (completed_) return;
    error_ = std::move(message);
    completed_ = true;
  }
  done_.notify_all();
}

}  // namespace engine
