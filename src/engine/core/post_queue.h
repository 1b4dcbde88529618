#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace engine {

// Work posted from any thread and run on the main thread, in order, once per frame.
class PostQueue {
 public:
  using Work = std::function<void()>;

  void Post(Work work);
  // Runs what was posted before the drain began (work posted meanwhile waits for the
  // next drain); an error escaping a piece of work is logged. Main thread only.
  std::size_t Drain();
  std::size_t size() const;

  // The main thread's queue of the running player; asynchronous operations capture it
  // when they start.
  static std::shared_ptr<PostQueue> Main();

 private:
  mutable std::mutex mutex_;
  std::deque<Work> work_;
};

}  // namespace engine
