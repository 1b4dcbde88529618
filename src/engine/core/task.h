#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace engine {

// An asynchronous task: completed or failed once, from any thread; read on the
// main thread (polled, or waited for).
class Task {
 public:
  virtual ~Task() = default;
  bool IsCompleted() const;
  bool IsFaulted() const;
  // The failure's message; empty unless faulted.
  std::string Error() const;
  void Wait() const;
  void Fail(std::string message);

 protected:
  mutable std::mutex mutex_;
  mutable std::condition_variable done_;
  bool completed_ = false;
  std::optional<std::string> error_;
};

template <class T>
class TaskOf : public Task {
 public:
  void Complete(T value) {
    {
      std::lock_guard lock(mutex_);
      if (completed_) return;
      value_ = std::move(value);
      completed_ = true;
    }
    done_.notify_all();
  }
  // The result; raises while the task runs or when it failed.
  T Result() const;

 private:
  std::optional<T> value_;
};

}  // namespace engine

#include "engine/core/error.h"

template <class T>
T engine::TaskOf<T>::Result() const {
  std::lock_guard lock(mutex_);
  if (!completed_) throw Exception("the task has not completed");
  if (error_) throw Exception("the task failed: " + *error_);
  return *value_;
}
