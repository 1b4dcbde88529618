#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/date_time.h"
#include "engine/lua/value.h"

namespace krodu {

// Host name lookups for the scripts that never block the frame: an answer from the
// cache when a recent one exists, else the lookup raced against a time-out. Each call
// answers once; every successful lookup refreshes the cache. The lookup runs on a
// worker; the cache and the callback are touched only on the main thread.
class AsyncDNS {
 public:
  struct AdressInfo {
    std::string IPAddress;
    std::string AddressFamily;  // "InterNetwork" or "InterNetworkV6"
  };
  struct DNSCacheInfo {
    std::vector<AdressInfo> IPAddress;  // in the order the lookup gave them
    engine::DateTime CacheTime;
  };
  // Host text as given -> its last successful lookup. Main thread only.
  static std::map<std::string, DNSCacheInfo> DNSCache;

  // callback(status word, detail, records or nil); it may be missing.
  static void AsyncGetAdressInfo(const std::optional<std::string>& hostNameOrAddress,
                                 int validSeconds, double timeout,
                                 engine::lua::LuaFunction callback);

  // Whom and how the lookups ask: name servers as "host:port" separated by commas (""
  // for the system's), the wait for one try and the number of tries.
  struct ResolverOptions {
    std::string servers;
    int tryTimeoutMs = 2000;
    int tries = 2;
  };
  static void SetResolverOptions(ResolverOptions options);
  static ResolverOptions resolverOptions();

 private:
  static std::vector<AdressInfo> FindAdressInfoInTime(const std::string& hostNameOrAddress,
                                                      int validSeconds, engine::DateTime now);
};

}  // namespace krodu
