#include "support/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

bool IsV6(const std::string& host) {
  return host.find(':') != std::string::npos;
}

// A socket bound to port 0 of `host`; gives the port.
int BindLoopback(const std::string& host, int type, int& port) {
  int family = IsV6(host) ? AF_INET6 : AF_INET;
  int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage storage{};
  socklen_t size = 0;
  if (family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
    size = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    ::inet_pton(AF_INET, host.c_str(), &a->sin_addr);
    size = sizeof *a;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), size) != 0) {
    ::close(fd);
    throw std::runtime_error(fmt::format("bind to {} failed: {}", host, std::strerror(errno)));
  }
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &size);
  port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                  : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  return fd;
}

std::string UrlOf(const std::string& host, int port, const std::string& path) {
  return IsV6(host) ? fmt::format("http://[{}]:{}{}", host, port, path)
                    : fmt::format("http://{}:{}{}", host, port, path);
}

}  // namespace

std::optional<std::string> HttpRequestRecord::Header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (EqualsNoCase(key, name)) return value;
  return std::nullopt;
}

HttpReply HttpReply::Text(int status, std::string body) {
  HttpReply reply;
  reply.status = status;
  reply.content = std::make_shared<const std::string>(std::move(body));
  return reply;
}

std::string_view HttpReply::body() const {
  std::string_view all(*content);
  if (offset >= all.size()) return {};
  return all.substr(offset, length);
}

HttpReply ServeRange(const std::shared_ptr<const std::string>& content,
                     const HttpRequestRecord& request) {
  HttpReply reply;
  reply.content = content;
  auto range = request.Header("Range");
  unsigned long long from = 0;
  if (!range || std::sscanf(range->c_str(), "bytes=%llu-", &from) != 1) return reply;
  if (from >= content->size()) {
    reply.status = 416;
    reply.content = std::make_shared<const std::string>();
    reply.headers.emplace_back("Content-Range", fmt::format("bytes */{}", content->size()));
    return reply;
  }
  reply.status = 206;
  reply.offset = from;
  reply.headers.emplace_back(
      "Content-Range", fmt::format("bytes {}-{}/{}", from, content->size() - 1, content->size()));
  return reply;
}

HttpServer::HttpServer(HttpHandler handler, const std::string& host)
    : handler_(std::move(handler)), host_(host) {
  listen_ = BindLoopback(host, SOCK_STREAM, port_);
  ::listen(listen_, 128);
  wake_ = ::eventfd(0, EFD_CLOEXEC);
  acceptor_ = std::thread([this] { Accept(); });
}

HttpServer::~HttpServer() {
  Stop();
}

std::string HttpServer::Url(const std::string& path) const {
  return UrlOf(host_, port_, path);
}

std::vector<HttpRequestRecord> HttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

bool HttpServer::WaitQuiet(std::chrono::milliseconds limit) const {
  auto end = Clock::now() + limit;
  while (active_ > 0) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void HttpServer::Stop() {
  if (stopping_.exchange(true)) return;
  uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
  acceptor_.join();
  std::list<std::pair<std::thread, int>> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& [thread, fd] : connections) thread.join();
  ::close(listen_);
  ::close(wake_);
}

void HttpServer::Accept() {
  for (;;) {
    pollfd fds[2] = {{listen_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int now = ++active_;
    int peak = peak_.load();
    while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
    }
    std::lock_guard lock(mutex_);
    // Connections that have ended are joined as new ones come.
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (it->second < 0) {
        it->first.join();
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
    auto& entry = connections_.emplace_back(std::thread(), fd);
    entry.first = std::thread([this, fd, &entry] {
      Serve(fd);
      ::close(fd);
      std::lock_guard lock(mutex_);
      entry.second = -1;
      --active_;
      ++ended_;
    });
  }
}

bool HttpServer::Pause(int fd, std::chrono::milliseconds d) {
  auto end = Clock::now() + d;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return !stopping_;
    pollfd fds[2] = {{fd, POLLIN | POLLRDHUP, 0}, {wake_, POLLIN, 0}};
    int n = ::poll(fds, 2, static_cast<int>(left.count()) + 1);
    if (n < 0 && errno != EINTR) return false;
    if (fds[1].revents) return false;
    if (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) return false;
    if (fds[0].revents & POLLIN) {
      char scratch[512];
      if (::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) <= 0) return false;
    }
  }
}

bool HttpServer::Send(int fd, std::string_view data) {
  while (!data.empty()) {
    pollfd fds[2] = {{fd, POLLOUT, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return false;
    if (fds[1].revents) return false;
    if (fds[0].revents & (POLLERR | POLLHUP)) return false;
    if (!(fds[0].revents & POLLOUT)) continue;
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void HttpServer::Serve(int fd) {
  // The request: its head, then a body of its Content-Length.
  std::string in;
  std::size_t headEnd = std::string::npos;
  char buffer[16384];
  while (headEnd == std::string::npos) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents) return;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    in.append(buffer, static_cast<std::size_t>(n));
    headEnd = in.find("\r\n\r\n");
  }
  HttpRequestRecord request;
  std::string_view head(in.data(), headEnd);
  std::size_t lineEnd = head.find("\r\n");
  std::string_view line = head.substr(0, lineEnd);
  std::size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  request.method = std::string(line.substr(0, sp1));
  request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  while (lineEnd != std::string_view::npos) {
    std::size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    std::string_view h = head.substr(
        start, lineEnd == std::string_view::npos ? head.size() - start : lineEnd - start);
    std::size_t colon = h.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = h.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers.emplace_back(std::string(h.substr(0, colon)), std::string(value));
  }
  std::size_t bodyLength = 0;
  if (auto length = request.Header("Content-Length")) bodyLength = std::stoull(*length);
  request.body = in.substr(headEnd + 4);
  while (request.body.size() < bodyLength) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents) return;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.body.append(buffer, static_cast<std::size_t>(n));
  }
  {
    std::lock_guard lock(mutex_);
    log_.push_back(request);
  }
  HttpReply reply = handler_(request);
  if (reply.hang) {
    Pause(fd, std::chrono::hours(1));
    return;
  }
  if (reply.drop) return;
  if (reply.headDelay.count() > 0 && !Pause(fd, reply.headDelay)) return;

  std::string_view body = reply.body();
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, Reason(reply.status));
  for (const auto& [name, value] : reply.headers) out += fmt::format("{}: {}\r\n", name, value);
  if (reply.framing == HttpReply::Framing::Length)
    out += fmt::format("Content-Length: {}\r\n", reply.claimedLength.value_or(body.size()));
  else if (reply.framing == HttpReply::Framing::Chunked)
    out += "Transfer-Encoding: chunked\r\n";
  out += "Connection: close\r\n\r\n";
  if (!Send(fd, out)) return;

  bool chunked = reply.framing == HttpReply::Framing::Chunked;
  bool cut = reply.cutAfter && *reply.cutAfter < body.size();
  std::size_t limit = cut ? *reply.cutAfter : body.size();
  bool stalled = false;
  std::size_t sent = 0, piece = 0;
  while (sent < limit) {
    std::size_t size = reply.pieceSizes.empty() ? reply.pieceSize
                                                : reply.pieceSizes[piece % reply.pieceSizes.size()];
    ++piece;
    size = std::min(std::max<std::size_t>(size, 1), limit - sent);
    if (reply.stallAfter && !stalled && sent + size > *reply.stallAfter) {
      size = *reply.stallAfter - sent;
      if (size == 0) {
        stalled = true;
        if (!Pause(fd, reply.stallFor)) return;
        continue;
      }
    }
    std::string_view part = body.substr(sent, size);
    if (chunked && !Send(fd, fmt::format("{:x}\r\n", part.size()))) return;
    if (!Send(fd, part)) return;
    if (chunked && !Send(fd, "\r\n")) return;
    sent += size;
    if (reply.pieceGap.count() > 0 && sent < limit && !Pause(fd, reply.pieceGap)) return;
  }
  if (chunked && !cut && !Send(fd, "0\r\n\r\n")) return;
  // Closing for writing first lets the client read everything before it sees the end.
  ::shutdown(fd, SHUT_WR);
  Pause(fd, std::chrono::seconds(2));
}

FullBacklogListener::FullBacklogListener() {
  listen_ = BindLoopback("127.0.0.1", SOCK_STREAM, port_);
  ::listen(listen_, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port_));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Connections that complete fill the queue; the first that does not shows it is full.
  for (int i = 0; i < 16; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    fillers_.push_back(fd);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) continue;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 200) == 0) return;
  }
  throw std::runtime_error("the listen queue did not fill");
}

FullBacklogListener::~FullBacklogListener() {
  for (int fd : fillers_) ::close(fd);
  ::close(listen_);
}

std::string FullBacklogListener::Url(const std::string& path) const {
  return UrlOf("127.0.0.1", port_, path);
}

int ClosedPort() {
  int port = 0;
  int fd = BindLoopback("127.0.0.1", SOCK_STREAM, port);
  ::close(fd);
  return port;
}

}  // namespace testing_support
