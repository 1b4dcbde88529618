#include "engine/host/process_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "engine/core/error.h"
#include "engine/core/runtime.h"

namespace engine::host {

ProcessWatch::ProcessWatch(int pid, std::function<void()> onExit) : pid_(pid) {
  if (pid <= 0) throw Exception(fmt::format("no process has the id {}", pid));
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd_ < 0)
    throw Exception(fmt::format("cannot watch the process {}: {}", pid, std::strerror(errno)));
  stopfd_ = ::eventfd(0, EFD_CLOEXEC);
  if (stopfd_ < 0) {
    ::close(pidfd_);
    throw Exception(fmt::format("eventfd: {}", std::strerror(errno)));
  }
  worker_ = std::thread([pidfd = pidfd_, stopfd = stopfd_, onExit = std::move(onExit)] {
    pollfd fds[2] = {{pidfd, POLLIN, 0}, {stopfd, POLLIN, 0}};
    for (;;) {
      int ready = ::poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (fds[1].revents & POLLIN)) return;
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) break;
    }
    if (onExit) Runtime::Guard([&] { onExit(); });
  });
}

ProcessWatch::~ProcessWatch() {
  uint64_t one = 1;
  (void)!::write(stopfd_, &one, sizeof one);
  if (worker_.joinable()) worker_.join();
  ::close(stopfd_);
  ::close(pidfd_);
}

}  // namespace engine::host
