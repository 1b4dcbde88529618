#include "engine/core/async_operation.h"

#include "engine/core/post_queue.h"
#include "engine/core/runtime.h"

namespace engine {

void AsyncOperation::completed(Handler handler) {
  if (!handler) return;
  if (notified_) {
    handler(*this);
    return;
  }
  handlers_.push_back(std::move(handler));
}

void AsyncOperation::Schedule() {
  // The operation stays alive until its pump has run.
  auto self = shared_from_this();
  PostQueue::Main()->Post([self] { self->Pump(); });
}

void AsyncOperation::Finish() {
  if (done_) return;
  done_ = true;
  Run();
}

void AsyncOperation::Pump() {
  Finish();
  if (notified_) return;
  notified_ = true;
  auto handlers = std::move(handlers_);
  handlers_.clear();
  // Each handler's error is logged; the later ones still run.
  for (auto& handler : handlers) Runtime::Guard([&] { handler(*this); });
}

}  // namespace engine
