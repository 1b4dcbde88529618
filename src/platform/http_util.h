#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/lua/value.h"

namespace engine {
class PostQueue;
class PoolTimer;
}  // namespace engine

namespace krodu {

// Plain HTTP for the scripts: a request with a text answer, the same on a worker
// thread, a request repeated over mirror addresses until one succeeds, and a resumable
// file download with progress. Results are status words with a text. Answers and bodies
// travel as bytes, unchanged.
class HttpUtil {
 public:
  using HttpRequestCallback =
      std::function<void(const std::string& eventName, const std::string& tipOrContent)>;
  using LocalCallback = HttpRequestCallback;
  using HttpEventCallback =
      std::function<void(const std::string& eventName, const std::string& tipOrContent,
                         uint64_t byteNow, uint64_t byteTotal, double speed)>;

  static constexpr const char* kDefaultMethod = "GET";
  static constexpr int kRequestTimeout = 8000;
  static constexpr const char* kFormContentType = "application/x-www-form-urlencoded";
  static constexpr int kMaxWaitTime = 12000;
  static constexpr int kDownloadTimeout = 12000;
  static constexpr const char* kZipContentType = "application/x-zip";

  static bool IsErrorCode(int statusCode);

  // On the calling thread; the callback runs there before this returns.
  static void RequestInfo(const std::string& url, const HttpRequestCallback& callback,
                          const std::optional<std::string>& data = std::nullopt,
                          const std::string& method = kDefaultMethod, int timeout = kRequestTimeout,
                          const std::string& contentType = kFormContentType);
  // On a worker thread; every result is posted to the main thread's queue of the time of
  // the call and handed to the callback there.
  static void AsyncRequestInfo(const std::string& url, HttpRequestCallback callback,
                               const std::optional<std::string>& data = std::nullopt,
                               const std::string& method = kDefaultMethod,
                               int timeout = kRequestTimeout,
                               const std::string& contentType = kFormContentType);
  static void AsyncRequestInfoLua(const std::string& url, engine::lua::LuaFunction callback,
                                  const std::optional<std::string>& data = std::nullopt,
                                  const std::string& method = kDefaultMethod,
                                  int timeout = kRequestTimeout,
                                  const std::string& contentType = kFormContentType);
  // Tries the addresses in turn on pool timer ticks, up to three at once, until one
  // answers 200 or maxWaitTime passes; the wait time-out comes on time however many
  // attempts hang. delayMillSec has no effect.
  static std::string RepeatRequestInfoUntilSucc(const std::optional<std::vector<std::string>>& urls,
                                                int intervalMillSec, int delayMillSec,
                                                HttpRequestCallback callback,
                                                int timeout = kRequestTimeout,
                                                int maxWaitTime = kMaxWaitTime);

  static void DownloadFile(const std::string& url, const std::string& localFile,
                           int64_t downloadPos, const HttpEventCallback& callback,
                           int timeout = kDownloadTimeout,
                           const std::string& contentType = kZipContentType);
  static void AsyncDownloadFile(const std::string& url, const std::string& localFile,
                                int64_t downloadPos, HttpEventCallback callback,
                                int timeout = kDownloadTimeout,
                                const std::string& contentType = kZipContentType);

  // The state of one repeated request, shared by its two timers and its attempts.
  struct RepeatState {
    std::shared_ptr<engine::PostQueue> queue;
    bool allStop = false;  // main thread only
    HttpRequestCallback callback;
    std::mutex lock;  // guards the counters, the door and the timers
    int curruencyCount = 0;
    std::vector<std::string> urls;
    int urlIndex = 0;
    std::shared_ptr<engine::PoolTimer> maxWaitTimer;
    std::shared_ptr<engine::PoolTimer> repeatTimer;
    int succCount = 0;
    bool closed = false;  // after a success or the wait time-out no attempt starts
    LocalCallback localCallback;
    int timeout = kRequestTimeout;
  };
};

}  // namespace krodu
