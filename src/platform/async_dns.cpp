#include "platform/async_dns.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "engine/core/error.h"
#include "engine/core/log.h"
#include "engine/core/post_queue.h"
#include "engine/host/worker.h"
#include "engine/lua/callable.h"

namespace krodu {

std::map<std::string, AsyncDNS::DNSCacheInfo> AsyncDNS::DNSCache;

namespace {

using Clock = std::chrono::steady_clock;
using Records = std::vector<AsyncDNS::AdressInfo>;

std::mutex optionsMutex;
AsyncDNS::ResolverOptions options;

void LogFailure(const std::string& message) {
  engine::Log::Error(engine::FormatException(engine::Exception(message)));
}

// What the worker tells the main thread, in order: maybe the delay's end, then the
// lookup's outcome.
struct DelayPassed {};
struct Found {
  Records records;
};
struct NothingFound {};
struct LookupFailed {
  std::string message;
};
using Event = std::variant<DelayPassed, Found, NothingFound, LookupFailed>;

struct Outcome {
  bool done = false;
  int status = ARES_SUCCESS;
  Records records;
};

std::string AddressText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN + 16] = {};
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    return text;
  }
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
  inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
  std::string out = text;
  if (v6->sin6_scope_id) out += fmt::format("%{}", v6->sin6_scope_id);
  return out;
}

void OnAddresses(void* arg, int status, int, ares_addrinfo* result) {
  auto& outcome = *static_cast<Outcome*>(arg);
  outcome.done = true;
  outcome.status = status;
  if (!result) return;
  for (ares_addrinfo_node* node = result->nodes; node; node = node->ai_next) {
    if (node->ai_family == AF_INET)
      outcome.records.push_back({AddressText(node->ai_addr), "InterNetwork"});
    else if (node->ai_family == AF_INET6)
      outcome.records.push_back({AddressText(node->ai_addr), "InterNetworkV6"});
  }
  ares_freeaddrinfo(result);
}

std::optional<AsyncDNS::AdressInfo> AddressLiteral(const std::string& host) {
  in6_addr v6;
  in_addr v4;
  char text[INET6_ADDRSTRLEN] = {};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    inet_ntop(AF_INET, &v4, text, sizeof text);
    return AsyncDNS::AdressInfo{text, "InterNetwork"};
  }
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    inet_ntop(AF_INET6, &v6, text, sizeof text);
    return AsyncDNS::AdressInfo{text, "InterNetworkV6"};
  }
  return std::nullopt;
}

struct ChannelCloser {
  void operator()(ares_channel channel) const { ares_destroy(channel); }
};

// The lookup on this thread, with the delay of `delayMs` (-1: none) raced against it.
void Resolve(const std::string& host, long long delayMs, const AsyncDNS::ResolverOptions& opts,
             const std::function<void(Event)>& tell) {
  static std::once_flag init;
  std::call_once(init, [] { ares_library_init(ARES_LIB_INIT_ALL); });
  ares_options settings{};
  settings.timeout = opts.tryTimeoutMs;
  settings.tries = opts.tries;
  ares_channel raw = nullptr;
  if (int rc = ares_init_options(&raw, &settings, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES)) {
    tell(LookupFailed{fmt::format("the resolver could not start: {}", ares_strerror(rc))});
    return;
  }
  std::unique_ptr<ares_channeldata, ChannelCloser> channel(raw);
  if (!opts.servers.empty()) {
    if (int rc = ares_set_servers_ports_csv(raw, opts.servers.c_str())) {
      tell(LookupFailed{fmt::format("the name servers \"{}\" are not valid: {}", opts.servers,
                                    ares_strerror(rc))});
      return;
    }
  }
  Outcome outcome;
  ares_addrinfo_hints hints{};
  hints.ai_family = AF_UNSPEC;
  const auto start = Clock::now();
  // An address text is its own answer, complete before any delay can pass; a name the
  // hosts file knows is answered within ares_getaddrinfo.
  if (auto literal = AddressLiteral(host)) {
    outcome.done = true;
    outcome.records.push_back(*literal);
  } else {
    ares_getaddrinfo(raw, host.c_str(), nullptr, &hints, OnAddresses, &outcome);
  }
  bool delayOver = delayMs < 0;
  auto checkDelay = [&] {
    if (!delayOver && !outcome.done && Clock::now() - start >= std::chrono::milliseconds(delayMs)) {
      delayOver = true;
      tell(DelayPassed{});
    }
  };
  checkDelay();
  while (!outcome.done) {
    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    int bits = ares_getsock(raw, sockets, ARES_GETSOCK_MAXNUM);
    pollfd fds[ARES_GETSOCK_MAXNUM];
    nfds_t count = 0;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
      if (events) fds[count++] = {sockets[i], events, 0};
    }
    timeval limit{1, 0}, wait{};
    timeval* next = ares_timeout(raw, &limit, &wait);
    long long waitMs = next->tv_sec * 1000LL + next->tv_usec / 1000;
    if (!delayOver) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      start + std::chrono::milliseconds(delayMs) - Clock::now())
                      .count();
      waitMs = std::min<long long>(waitMs, std::max<long long>(left, 0));
    }
    int ready = poll(fds, count, static_cast<int>(std::max<long long>(waitMs, 1)));
    if (ready > 0) {
      for (nfds_t i = 0; i < count; ++i) {
        if (!fds[i].revents) continue;
        bool in = fds[i].revents & (POLLIN | POLLERR | POLLHUP);
        bool out = fds[i].revents & POLLOUT;
        ares_process_fd(raw, in ? fds[i].fd : ARES_SOCKET_BAD, out ? fds[i].fd : ARES_SOCKET_BAD);
      }
    } else {
      ares_process_fd(raw, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // the resolver's own time-outs
    }
    checkDelay();
  }
  if (outcome.status == ARES_SUCCESS && !outcome.records.empty())
    tell(Found{std::move(outcome.records)});
  else if (outcome.status == ARES_SUCCESS || outcome.status == ARES_ENODATA)
    tell(NothingFound{});
  else
    tell(LookupFailed{
        fmt::format("the lookup of \"{}\" failed: {}", host, ares_strerror(outcome.status))});
}

using Shared = std::vector<std::shared_ptr<AsyncDNS::AdressInfo>>;

Shared ToShared(const Records& records) {
  Shared out;
  out.reserve(records.size());
  for (const auto& r : records) out.push_back(std::make_shared<AsyncDNS::AdressInfo>(r));
  return out;
}

// One call's answer state: it answers once. Main thread only.
struct Call {
  std::string host;
  int validSeconds = 0;
  engine::lua::LuaFunction callback;
  bool answered = false;

  void Answer(const char* word, const char* detail, const std::optional<Shared>& records) {
    if (answered) return;
    answered = true;
    if (callback.alive()) callback.Invoke(std::string(word), std::string(detail), records);
  }
};

}  // namespace

void AsyncDNS::SetResolverOptions(ResolverOptions value) {
  std::lock_guard lock(optionsMutex);
  options = std::move(value);
}

AsyncDNS::ResolverOptions AsyncDNS::resolverOptions() {
  std::lock_guard lock(optionsMutex);
  return options;
}

std::vector<AsyncDNS::AdressInfo> AsyncDNS::FindAdressInfoInTime(
    const std::string& hostNameOrAddress, int validSeconds, engine::DateTime now) {
  auto it = DNSCache.find(hostNameOrAddress);
  if (it == DNSCache.end()) return {};
  double age =
      std::chrono::duration<double>(now.timePoint() - it->second.CacheTime.timePoint()).count();
  if (age > validSeconds) return {};
  return it->second.IPAddress;
}

void AsyncDNS::AsyncGetAdressInfo(const std::optional<std::string>& hostNameOrAddress,
                                  int validSeconds, double timeout,
                                  engine::lua::LuaFunction callback) {
  auto call = std::make_shared<Call>();
  call->validSeconds = validSeconds;
  call->callback = std::move(callback);
  auto fail = [&](const std::string& message) {
    LogFailure(message);
    call->Answer("fail", "exception", std::nullopt);
  };
  if (!hostNameOrAddress) return fail("the host name or address is missing");
  // The resolver reads a C string: "a\0b" would be looked up, and cached, as "a".
  if (hostNameOrAddress->find('\0') != std::string::npos)
    return fail("the host name or address holds a zero byte");
  call->host = *hostNameOrAddress;
  Records cached = FindAdressInfoInTime(call->host, validSeconds, engine::DateTime::Now());
  if (!cached.empty()) call->Answer("succ", "cache", ToShared(cached));

  const double delay = std::trunc(timeout * 1000.0);
  if (!std::isfinite(delay) || delay < -1 || delay > std::numeric_limits<int>::max())
    return fail(fmt::format("the time-out {} s is not valid", timeout));

  auto queue = engine::PostQueue::Main();
  auto tell = [queue, call](Event event) {
    queue->Post([call, event = std::move(event)] {
      if (std::holds_alternative<DelayPassed>(event)) {
        call->Answer("timeout", "timeout", std::nullopt);
      } else if (const auto* found = std::get_if<Found>(&event)) {
        auto now = engine::DateTime::Now();
        DNSCache[call->host] = DNSCacheInfo{found->records, now};
        if (call->callback.alive())
          call->Answer("succ", "dns",
                       ToShared(FindAdressInfoInTime(call->host, call->validSeconds, now)));
      } else if (std::holds_alternative<NothingFound>(event)) {
        call->Answer("fail", "emptyResult", std::nullopt);
      } else {
        LogFailure(std::get<LookupFailed>(event).message);
        call->Answer("fail", "exception", std::nullopt);
      }
    });
  };
  engine::Workers::Start([host = call->host, delayMs = static_cast<long long>(delay),
                          opts = resolverOptions(),
                          tell = std::move(tell)] { Resolve(host, delayMs, opts, tell); });
}

}  // namespace krodu
