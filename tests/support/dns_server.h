#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// A DNS responder on a loopback UDP port, answering A and AAAA questions by rule.
// Names without a rule get NXDOMAIN.
class DnsServer {
 public:
  enum class Kind { Answer, NxDomain, Empty, Silent };
  struct Rule {
    Kind kind = Kind::Answer;
    std::vector<std::string> addresses;  // IPv4 and IPv6 texts
    std::chrono::milliseconds delay{0};  // before the answer goes out
  };

  DnsServer();
  ~DnsServer();
  DnsServer(const DnsServer&) = delete;
  DnsServer& operator=(const DnsServer&) = delete;

  void Set(const std::string& name, Rule rule);
  // "127.0.0.1:port", as a resolver's server list takes it.
  std::string address() const;
  int queries(const std::string& name) const;

 private:
  void Run();

  int fd_ = -1;
  int wake_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, Rule> rules_;
  std::map<std::string, int> queries_;
  std::thread thread_;
};

}  // namespace testing_support
