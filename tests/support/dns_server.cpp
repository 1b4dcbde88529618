#include "support/dns_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <fmt/format.h>

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypeAAAA = 28;

uint16_t Read16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
void Put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v & 0xff);
}

struct Pending {
  Clock::time_point due;
  std::string bytes;
  sockaddr_in peer;
};

}  // namespace

DnsServer::DnsServer() {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    throw std::runtime_error("the DNS responder could not bind");
  socklen_t size = sizeof a;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
  port_ = ntohs(a.sin_port);
  wake_ = ::eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { Run(); });
}

DnsServer::~DnsServer() {
  uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
  thread_.join();
  ::close(fd_);
  ::close(wake_);
}

void DnsServer::Set(const std::string& name, Rule rule) {
  std::lock_guard lock(mutex_);
  rules_[name] = std::move(rule);
}

std::string DnsServer::address() const {
  return fmt::format("127.0.0.1:{}", port_);
}

int DnsServer::queries(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = queries_.find(name);
  return it == queries_.end() ? 0 : it->second;
}

void DnsServer::Run() {
  std::vector<Pending> pending;
  for (;;) {
    int wait = -1;
    auto now = Clock::now();
    for (auto it = pending.begin(); it != pending.end();) {
      if (it->due <= now) {
        ::sendto(fd_, it->bytes.data(), it->bytes.size(), 0,
                 reinterpret_cast<const sockaddr*>(&it->peer), sizeof it->peer);
        it = pending.erase(it);
      } else {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(it->due - now).count();
        wait = wait < 0 ? static_cast<int>(ms) + 1 : std::min(wait, static_cast<int>(ms) + 1);
        ++it;
      }
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 2, wait) < 0) continue;
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;

    uint8_t q[1500];
    sockaddr_in peer{};
    socklen_t peerSize = sizeof peer;
    ssize_t n = ::recvfrom(fd_, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&peer), &peerSize);
    if (n < 12) continue;
    // The question: its name, type and class.
    std::size_t at = 12;
    std::string name;
    while (at < static_cast<std::size_t>(n) && q[at] != 0) {
      std::size_t len = q[at];
      if (at + 1 + len > static_cast<std::size_t>(n)) break;
      if (!name.empty()) name += '.';
      for (std::size_t i = 0; i < len; ++i) name += static_cast<char>(std::tolower(q[at + 1 + i]));
      at += 1 + len;
    }
    if (at + 5 > static_cast<std::size_t>(n)) continue;
    uint16_t type = Read16(q + at + 1);
    std::size_t questionEnd = at + 5;

    Rule rule;
    {
      std::lock_guard lock(mutex_);
      ++queries_[name];
      auto it = rules_.find(name);
      if (it != rules_.end())
        rule = it->second;
      else
        rule.kind = Kind::NxDomain;
    }
    if (rule.kind == Kind::Silent) continue;

    std::string answers;
    int count = 0;
    if (rule.kind == Kind::Answer) {
      for (const auto& text : rule.addresses) {
        uint8_t raw[16];
        bool v6 = text.find(':') != std::string::npos;
        if ((v6 ? type != kTypeAAAA : type != kTypeA) ||
            ::inet_pton(v6 ? AF_INET6 : AF_INET, text.c_str(), raw) != 1)
          continue;
        Put16(answers, 0xC00C);  // the question's name
        Put16(answers, type);
        Put16(answers, 1);
        Put16(answers, 0);
        Put16(answers, 60);
        Put16(answers, v6 ? 16 : 4);
        answers.append(reinterpret_cast<const char*>(raw), v6 ? 16 : 4);
        ++count;
      }
    }
    std::string out;
    Put16(out, Read16(q));
    uint16_t flags = 0x8400 | (Read16(q + 2) & 0x0100) | 0x0080;
    if (rule.kind == Kind::NxDomain) flags |= 3;
    Put16(out, flags);
    Put16(out, 1);
    Put16(out, static_cast<uint16_t>(count));
    Put16(out, 0);
    Put16(out, 0);
    out.append(reinterpret_cast<const char*>(q + 12), questionEnd - 12);
    out += answers;
    pending.push_back({Clock::now() + rule.delay, std::move(out), peer});
  }
}

}  // namespace testing_support
