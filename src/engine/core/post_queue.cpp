#include "engine/core/post_queue.h"

#include "engine/core/runtime.h"

namespace engine {

void PostQueue::Post(Work work) {
  std::lock_guard lock(mutex_);
  work_.push_back(std::move(work));
}

std::size_t PostQueue::Drain() {
  {
    // Most frames have nothing posted; an empty batch would still allocate.
    std::lock_guard lock(mutex_);
    if (work_.empty()) return 0;
  }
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
