#include "engine/core/post_queue.h"

#include "engine/core/runtime.h"

namespace engine {

void PostQueue::Post(Work work) {
  std::lock_guard lock(mutex_);
  work_.push_back(std::move(work));
}

std::size_t PostQueue::Drain() {
  std::deque<Work> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(work_);
  }
  for (auto& work : batch) Runtime::Guard([&] { work(); });
  return batch.size();
}

std::size_t PostQueue::size() const {
  std::lock_guard lock(mutex_);
  return work_.size();
}

std::shared_ptr<PostQueue> PostQueue::Main() {
  return Runtime::Get().postQueue();
}

}  // namespace engine
