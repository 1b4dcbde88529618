#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace engine {

// An engine operation that finishes on the main thread at a later frame's post-queue
// pump. Reading its result early does the work at once; the completion handlers still
// run once, at the pump (or at once when subscribed after they ran).
class AsyncOperation : public std::enable_shared_from_this<AsyncOperation> {
 public:
  using Handler = std::function<void(AsyncOperation&)>;

  virtual ~AsyncOperation() = default;
  bool isDone() const { return done_; }
  float progress() const { return done_ ? 1.0f : 0.0f; }
  int priority = 0;
  void completed(Handler handler);

 protected:
  AsyncOperation() = default;
  // Queues the pump step; call once the operation is made (shared_from_this must work).
  void Schedule();
  // Does the work, once.
  void Finish();
  virtual void Run() = 0;

 private:
  void Pump();
  bool done_ = false;
  bool notified_ = false;
  std::vector<Handler> handlers_;
};

}  // namespace engine
