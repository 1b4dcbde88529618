#include "engine/host/message_pipe.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "engine/core/error.h"

namespace engine::host {

namespace {

void CheckPrivateDirectory(const std::string& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0)
    throw Exception(fmt::format("runtime directory {}: {}", dir, std::strerror(errno)));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    throw Exception(
        fmt::format("runtime directory {} is not a private directory of this user", dir));
}

}  // namespace

std::string RuntimeDirectory() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
    CheckPrivateDirectory(xdg);
    return xdg;
  }
  std::string dir = fmt::format("/tmp/krodu-{}", ::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw Exception(fmt::format("runtime directory {}: {}", dir, std::strerror(errno)));
  CheckPrivateDirectory(dir);
  return dir;
}

std::string PipePath(std::string_view pipeName) {
  return fmt::format("{}/{}", RuntimeDirectory(), pipeName);
}

bool PeerIsSameUser(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

MessagePipeClient::MessagePipeClient(std::string name) : name_(std::move(name)) {}

MessagePipeClient::~MessagePipeClient() {
  int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

bool MessagePipeClient::Connect(std::chrono::milliseconds timeout) {
  std::string path = PipePath(name_);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path)
    throw Exception(fmt::format("pipe path {} is too long", path));
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!closed_) {
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) throw Exception(fmt::format("pipe socket: {}", std::strerror(errno)));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      if (!PeerIsSameUser(fd)) {
        ::close(fd);
        throw Exception(fmt::format("pipe {}: the other end belongs to another user", name_));
      }
      fd_ = fd;
      connected_ = !closed_;
      if (closed_) ::shutdown(fd, SHUT_RDWR);
      return connected_;
    }
    int error = errno;
    ::close(fd);
    if (error != ENOENT && error != ECONNREFUSED && error != EAGAIN && error != EINTR)
      throw Exception(fmt::format("pipe {}: {}", name_, std::strerror(error)));
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

MessagePipeClient::SendResult MessagePipeClient::Send(const void* data, std::size_t size) {
  int fd = fd_;
  if (!connected_ || fd < 0) return SendResult::NotConnected;
  auto deadline = std::chrono::steady_clock::now() + kSendWait;
  for (;;) {
    if (::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) {
      stalled_ = false;  // one whole message, or nothing
      return SendResult::Sent;
    }
    int error = errno;
    if (error == EINTR) continue;
    if (error == EMSGSIZE) return SendResult::TooLarge;
    if (error == EPIPE || error == ECONNRESET || error == ENOTCONN) {
      connected_ = false;
      return SendResult::Disconnected;
    }
    if (error != EAGAIN && error != EWOULDBLOCK) return SendResult::Failed;
    // The peer's queue is full: wait for room, but not after a send has timed out
    // until the peer has read again.
    if (stalled_) return SendResult::Stalled;
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      stalled_ = true;
      return SendResult::TimedOut;
    }
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(left.count()));  // a hang-up shows in the next send
  }
}

MessagePipeClient::ReadResult MessagePipeClient::Read(std::vector<uint8_t>& out, std::size_t limit,
                                                      std::chrono::milliseconds wait,
                                                      std::size_t* length) {
  int fd = fd_;
  if (!connected_ || fd < 0) return ReadResult::Closed;
  pollfd p{fd, POLLIN, 0};
  int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
  if (ready < 0 && errno == EINTR) return ReadResult::Nothing;
  if (ready == 0) return ReadResult::Nothing;
  out.resize(limit);
  // MSG_TRUNC: the message's whole length, whatever fits the buffer.
  ssize_t n = ::recv(fd, out.data(), limit, MSG_TRUNC | MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return ReadResult::Nothing;
  // An empty message reads as 0 too; only a hang-up ends the pipe.
  if (n == 0 && !(p.revents & (POLLHUP | POLLERR))) return ReadResult::Nothing;
  if (n <= 0) {
    connected_ = false;
    out.clear();
    return ReadResult::Closed;
  }
  if (length) *length = static_cast<std::size_t>(n);
  if (static_cast<std::size_t>(n) > limit) {
    out.clear();
    return ReadResult::TooLong;
  }
  out.resize(static_cast<std::size_t>(n));
  return ReadResult::Message;
}

void MessagePipeClient::Close() {
  closed_ = true;
  connected_ = false;
  int fd = fd_;
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace engine::host
