#pragma once

#include <chrono>
#include <functional>

namespace engine {

// Threads that run one job each and end with it (an HTTP request, a name lookup). They
// never touch Lua or the scene: results go to the post queue captured by the caller.
class Workers {
 public:
  // Starts a thread for `job`; an error escaping it is logged.
  static void Start(std::function<void()> job);
  // Waits until no worker runs or `limit` has passed; true when none runs.
  static bool WaitIdle(std::chrono::milliseconds limit);
  static int running();
  // True once the process has begun to end: a job waiting on something the main thread
  // would do ends instead.
  static bool stopping();
};

}  // namespace engine
