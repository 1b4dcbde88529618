#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "engine/core/error.h"

namespace engine {

// A list of handlers of one rendering event, called in subscription order. Add gives a
// token that Remove takes; removing an unknown token does nothing, and removing a
// handler and adding it again puts it at the end. Handlers may add and remove handlers
// (themselves included) while the event runs: that dispatch keeps the list it started
// with, minus the handlers removed meanwhile. An error escaping a handler is logged and
// the next handler runs.
template <class... Args>
class RenderEvent {
 public:
  using Handler = std::function<void(Args...)>;

  int Add(Handler handler) {
    int token = nextToken_++;
    entries_.push_back(std::make_shared<Entry>(Entry{token, std::move(handler), true}));
    return token;
  }
  bool Remove(int token) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [token](const auto& e) { return e->token == token; });
    if (it == entries_.end()) return false;
    (*it)->live = false;
    entries_.erase(it);
    return true;
  }
  bool Contains(int token) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [token](const auto& e) { return e->token == token; });
  }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void Clear() {
    for (auto& e : entries_) e->live = false;
    entries_.clear();
  }

  void Invoke(Args... args) const {
    if (entries_.empty()) return;
    // A copy: handlers change the list, and a camera rendered from inside a handler
    // runs the same event again (it takes the next copy). The copies keep their room
    // across frames.
    if (running_.size() <= depth_) running_.emplace_back();
    auto& running = running_[depth_++];
    running.assign(entries_.begin(), entries_.end());
    struct Leave {
      std::size_t& depth;
      std::vector<std::shared_ptr<Entry>>& running;
      ~Leave() {
        running.clear();
        --depth;
      }
    } leave{depth_, running};
    for (const auto& e : running) {
      if (!e->live) continue;
      try {
        e->handler(args...);
      } catch (...) {
        LogCurrentException();
      }
    }
  }

 private:
  struct Entry {
    int token;
    Handler handler;
    bool live;
  };
  std::vector<std::shared_ptr<Entry>> entries_;
  mutable std::deque<std::vector<std::shared_ptr<Entry>>> running_;
  mutable std::size_t depth_ = 0;
  int nextToken_ = 1;
};

}  // namespace engine
