#include "platform/http_util.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "engine/core/error.h"
#include "engine/core/log.h"
#include "engine/core/post_queue.h"
#include "engine/host/http_transfer.h"
#include "engine/host/pool_timer.h"
#include "engine/host/worker.h"

namespace krodu {

namespace {

namespace fs = std::filesystem;
using engine::HttpRequest;
using engine::HttpTransfer;
using Clock = std::chrono::steady_clock;

constexpr int kErrorCodes[] = {204, 300, 301, 400, 401, 403, 404, 405, 408,
                               409, 412, 413, 415, 417, 500, 502, 504, 505};
constexpr std::size_t kReadSize = 16384;
constexpr uint64_t kFlushAfter = 32000;
constexpr auto kSpeedWindow = std::chrono::milliseconds(500);
constexpr int kMaxInFlight = 3;

// A time-out in ms: -1 is no limit, 0 a limit that has passed already, other negatives
// are refused.
HttpRequest MakeRequest(const std::string& url, const std::string& method, int timeout,
                        const std::string& contentType) {
  HttpRequest request;
  request.url = url;
  request.method = method;
  if (timeout > 0)
    request.connectTimeout = request.idleTimeout = std::chrono::milliseconds(timeout);
  if (!contentType.empty()) request.headers.emplace_back("Content-Type", contentType);
  request.chunkSize = kReadSize;
  return request;
}

std::string Problem(const HttpRequest& request, const std::string& contentType, int timeout) {
  if (timeout < -1) return fmt::format("the time-out {} ms is not valid", timeout);
  if (!contentType.empty() && !HttpTransfer::IsMediaType(contentType))
    return fmt::format("the content type \"{}\" is not a valid media type", contentType);
  return HttpTransfer::Check(request);
}

// The engine error log's form of an unexpected failure: the message, a newline, the trace.
void LogFailure(const std::string& message) {
  engine::Log::Error(engine::FormatException(engine::Exception(message)));
}

void Print(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The state of one DownloadFile call, from the answer's head to its last byte.
class Download {
 public:
  Download(const std::string& localFile, int64_t range, bool existed,
           const HttpUtil::HttpEventCallback& callback)
      : path_(localFile), range_(range), existed_(existed), callback_(callback) {}

  bool OnHead(const HttpTransfer::Head& head) {
    status_ = head.status;
    if (status_ != 200 && status_ != 206) {
      if (HttpUtil::IsErrorCode(static_cast<int>(status_)))
        pending_ = {"fail", fmt::format("网络错误 状态码:{}", status_)};
      return false;
    }
    total_ = head.contentLength ? static_cast<int64_t>(*head.contentLength) : -1;
    try {
      if (range_ < 1 && existed_) {
        fs::remove(path_);
      } else if (range_ >= 1 && status_ == 200) {
        fs::resize_file(path_, 0);  // the whole content comes again
      } else if (range_ >= 1 && total_ >= 1 && !PrepareResume(head)) {
        return false;
      }
    } catch (const std::exception& e) {
      pending_ = {"error", e.what()};
      return false;
    }
    if (total_ < 1) return false;  // nothing to write, nothing to report
    writing_ = true;
    try {
      fs::path dir = fs::path(path_).parent_path();
      if (!dir.empty()) fs::create_directories(dir);
      file_.reset(std::fopen(path_.c_str(), "ab"));
      if (!file_) {
        int error = errno;
        throw std::system_error(error, std::generic_category(), "open " + path_);
      }
      // A buffer of our own (stdio would ignore the size without one), so that the bytes
      // reach the file at the flushes.
      std::setvbuf(file_.get(), fileBuffer_.data(), _IOFBF, fileBuffer_.size());
    } catch (const std::exception& e) {
      writeFailure_ = e.what();
      return false;
    }
    windowStart_ = Clock::now();
    return true;
  }

  // One pass of the write loop: the bytes of one read.
  bool writeToFile(const uint8_t* data, std::size_t size) {
    if (finished_ || !file_) return false;
    size = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(size), total_ - now_));
    if (std::fwrite(data, 1, size, file_.get()) != size) {
      writeFailure_ = fmt::format("writing {} failed", path_);
      return false;
    }
    sinceFlush_ += size;
    if (sinceFlush_ > kFlushAfter) {
      std::fflush(file_.get());
      sinceFlush_ = 0;
    }
    windowBytes_ += size;
    if (Clock::now() - windowStart_ > kSpeedWindow) {
      speed_ = static_cast<double>(windowBytes_) * 2.0;
      windowBytes_ = 0;
      windowStart_ = Clock::now();
    }
    now_ += static_cast<int64_t>(size);
    try {
      if (callback_) callback_("trans", "", Now(), Total(), speed_);
    } catch (const std::exception& e) {
      Print(std::string("http callback exception ") + e.what());
      file_.reset();
      finished_ = true;
      Emit("error", e.what(), Now(), Total(), speed_);
      return false;
    }
    if (now_ >= total_) {
      file_.reset();
      finished_ = true;
      Emit("succ", "", Now(), Total(), speed_);
      return false;  // the answer is closed: all of it is here
    }
    return true;
  }

  void OnEnd(const HttpTransfer::Result& result) {
    file_.reset();
    if (finished_) return;
    if (writing_) {
      // A failure while writing: the bytes written stay, the next call resumes.
      std::string message = writeFailure_;
      if (message.empty()) message = result.message;
      if (message.empty() && result.outcome == HttpTransfer::Outcome::Done)
        message = fmt::format("the answer ended after {} of {} bytes", now_, total_);
      Print("http writeToFile " + message);
      if (writeFailure_.empty() && result.outcome == HttpTransfer::Outcome::TimedOut)
        Emit("timeout", message, 0, 0, 0);
      else
        Emit("unknowError", message, 0, 0, 0);
      return;
    }
    if (pending_.first) {
      if (std::string_view(pending_.first) == "error") Print(pending_.second);
      Emit(pending_.first, pending_.second, 0, 0, 0);
      return;
    }
    if (result.outcome == HttpTransfer::Outcome::TimedOut) {
      Fail(result.message, true);
    } else if (result.outcome == HttpTransfer::Outcome::Failed) {
      Fail(result.message, false);
    }
  }

  // A failure before the answer: printed, then by its kind.
  void Fail(const std::string& message, bool timedOut) {
    Print(message);
    if (timedOut)
      Emit("timeout", message, 0, 0, 0);
    else if (message.find("返回错误") != std::string::npos)
      Emit("fail", message, 0, 0, 0);
    else
      Emit("error", message, 0, 0, 0);
  }

 private:
  // A 206 answer continues the file at `range_`: a longer file is cut there first; a
  // shorter one cannot be continued, and an answer for another offset is refused.
  bool PrepareResume(const HttpTransfer::Head& head) {
    if (status_ != 206) return true;
    if (auto contentRange = head.Header("Content-Range")) {
      long long start = -1;
      if (std::sscanf(contentRange->c_str(), "bytes %lld-", &start) == 1 && start != range_) {
        pending_ = {"error", fmt::format("the server sent {} from byte {}, not from byte {}", path_,
                                         start, range_)};
        return false;
      }
    }
    auto size = static_cast<int64_t>(fs::file_size(path_));
    if (size < range_) {
      pending_ = {"error", fmt::format("{} holds {} bytes, fewer than the {} to resume from", path_,
                                       size, range_)};
      return false;
    }
    if (size > range_) fs::resize_file(path_, static_cast<uintmax_t>(range_));
    return true;
  }

  uint64_t Now() const { return static_cast<uint64_t>(now_); }
  uint64_t Total() const { return static_cast<uint64_t>(total_); }
  void Emit(const char* word, const std::string& text, uint64_t now, uint64_t total, double speed) {
    if (callback_) callback_(word, text, now, total, speed);
  }

  const std::string path_;
  const int64_t range_;
  const bool existed_;
  const HttpUtil::HttpEventCallback& callback_;
  long status_ = 0;
  int64_t total_ = -1;
  int64_t now_ = 0;
  uint64_t sinceFlush_ = 0;
  uint64_t windowBytes_ = 0;
  Clock::time_point windowStart_;
  double speed_ = 0;
  std::vector<char> fileBuffer_ = std::vector<char>(64 * 1024);  // outlives file_
  std::unique_ptr<std::FILE, FileCloser> file_;
  bool writing_ = false;
  bool finished_ = false;
  std::string writeFailure_;
  std::pair<const char*, std::string> pending_{nullptr, {}};  // a word to give at the end
};

using RepeatState = HttpUtil::RepeatState;

void Report(const std::shared_ptr<RepeatState>& state, const std::string& word,
            const std::string& text) {
  state->queue->Post([state, word, text] {
    if (state->allStop) return;
    if (word == "allTimeout") state->allStop = true;  // the door closes before the word
    if (state->callback) state->callback(word, text);
  });
}

void StopTimers(RepeatState& state) {
  if (state.repeatTimer) state.repeatTimer->Stop();
  if (state.maxWaitTimer) state.maxWaitTimer->Stop();
}

void OnAttemptResult(const std::shared_ptr<RepeatState>& state, const std::string& word,
                     const std::string& text) {
  // Reports go out under the lock, so that they reach the queue in the order decided here.
  std::lock_guard lock(state->lock);
  if (word == "succ") {
    StopTimers(*state);
    state->closed = true;
    if (++state->succCount == 1) Report(state, "succ", text);
  } else if (word == "fail") {
    Report(state, "fail", text);
  } else if (word == "timeout") {
    Report(state, "oneTimeout", text);
  }
}

void RepeatTick(std::shared_ptr<RepeatState> state) {
  std::string url;
  {
    std::lock_guard lock(state->lock);
    if (state->closed || state->curruencyCount >= kMaxInFlight) return;
    ++state->curruencyCount;
    url = state->urls[static_cast<std::size_t>(state->urlIndex)];
  }
  // The slot is given back and the next address taken whatever the attempt gave, also
  // when its status reports nothing.
  struct Release {
    RepeatState& state;
    ~Release() {
      std::lock_guard lock(state.lock);
      --state.curruencyCount;
      state.urlIndex = (state.urlIndex + 1) % static_cast<int>(state.urls.size());
    }
  } release{*state};
  HttpUtil::RequestInfo(url, state->localCallback, std::nullopt, "GET", state->timeout,
                        HttpUtil::kFormContentType);
}

void WaitTick(std::shared_ptr<RepeatState> state) {
  std::lock_guard lock(state->lock);
  StopTimers(*state);
  if (state->closed) return;  // a success came first
  state->closed = true;
  Report(state, "allTimeout", "");
}

}  // namespace

bool HttpUtil::IsErrorCode(int statusCode) {
  return std::find(std::begin(kErrorCodes), std::end(kErrorCodes), statusCode) !=
         std::end(kErrorCodes);
}

void HttpUtil::RequestInfo(const std::string& url, const HttpRequestCallback& callback,
                           const std::optional<std::string>& data, const std::string& method,
                           int timeout, const std::string& contentType) {
  auto report = [&](const char* word, const std::string& text) {
    if (callback) callback(word, text);
  };
  HttpRequest request = MakeRequest(url, method, timeout, contentType);
  if (method == "POST" && data) request.body = *data;
  if (std::string problem = Problem(request, contentType, timeout); !problem.empty()) {
    LogFailure(problem);
    report("fail", problem);
    return;
  }
  if (timeout == 0) {
    report("timeout", "");
    return;
  }
  std::string body;
  auto result = HttpTransfer::Run(request, nullptr, [&](const uint8_t* p, std::size_t n) {
    body.append(reinterpret_cast<const char*>(p), n);
    return true;
  });
  switch (result.outcome) {
    case HttpTransfer::Outcome::Done:
      if (IsErrorCode(static_cast<int>(result.status)))
        report("fail", body);
      else if (result.status == 200)
        report("succ", body);
      return;
    case HttpTransfer::Outcome::TimedOut:
      report("timeout", "");
      return;
    default:
      report("fail", result.message);
  }
}

void HttpUtil::AsyncRequestInfo(const std::string& url, HttpRequestCallback callback,
                                const std::optional<std::string>& data, const std::string& method,
                                int timeout, const std::string& contentType) {
  auto queue = engine::PostQueue::Main();
  HttpTransfer::Init();  // before the worker list exists: see Init
  engine::Workers::Start([=, callback = std::move(callback)] {
    RequestInfo(
        url,
        [&](const std::string& word, const std::string& text) {
          queue->Post([callback, word, text] {
            if (callback) callback(word, text);
          });
        },
        data, method, timeout, contentType);
  });
}

void HttpUtil::AsyncRequestInfoLua(const std::string& url, engine::lua::LuaFunction callback,
                                   const std::optional<std::string>& data,
                                   const std::string& method, int timeout,
                                   const std::string& contentType) {
  AsyncRequestInfo(
      url,
      [callback](const std::string& word, const std::string& text) {
        if (callback.alive()) callback.Invoke(word, text);
      },
      data, method, timeout, contentType);
}

std::string HttpUtil::RepeatRequestInfoUntilSucc(
    const std::optional<std::vector<std::string>>& urls, int intervalMillSec, int /*delayMillSec*/,
    HttpRequestCallback callback, int timeout, int maxWaitTime) {
  auto state = std::make_shared<RepeatState>();
  state->queue = engine::PostQueue::Main();
  state->callback = std::move(callback);
  state->timeout = timeout;
  if (!urls || urls->empty()) {
    Report(state, "fail", "urls invalid");
    return "";
  }
  state->urls = *urls;
  HttpTransfer::Init();  // before the pool's threads exist: see Init
  // The attempt that calls it holds the state; a weak reference keeps the state free of
  // a cycle through its own callback.
  state->localCallback = [weak = std::weak_ptr<RepeatState>(state)](const std::string& word,
                                                                    const std::string& text) {
    if (auto held = weak.lock()) OnAttemptResult(held, word, text);
  };
  using Ms = engine::PoolTimer::Duration;
  // Ticks take the lock, so none runs before both timers are set.
  std::lock_guard lock(state->lock);
  Ms interval(std::max(intervalMillSec, 0));
  state->repeatTimer = engine::PoolTimer::Start([state] { RepeatTick(state); }, interval, interval);
  // The wait tick ends the repeat: it runs on the timers' own thread, so that attempts
  // hanging in every pool thread cannot hold it back.
  state->maxWaitTimer =
      engine::PoolTimer::Start([state] { WaitTick(state); }, Ms(std::max(maxWaitTime, 0)), Ms(0),
                               engine::PoolTimer::RunOn::Dispatcher);
  return "";
}

void HttpUtil::DownloadFile(const std::string& url, const std::string& localFile,
                            int64_t downloadPos, const HttpEventCallback& callback, int timeout,
                            const std::string& contentType) {
  std::error_code ec;
  const bool exists = !localFile.empty() && fs::is_regular_file(localFile, ec);
  const int64_t range = exists ? std::max<int64_t>(downloadPos, 0) : 0;
  Download download(localFile, range, exists, callback);
  HttpRequest request = MakeRequest(url, "GET", timeout, contentType);
  request.headers.emplace_back("Range", fmt::format("bytes={}-", range));
  request.headers.emplace_back("Cache-Control", "no-cache, no-store");
  request.headers.emplace_back("Pragma", "no-cache");
  std::string problem = Problem(request, contentType, timeout);
  if (problem.empty() && localFile.empty()) problem = "no local file was given";
  if (!problem.empty()) {
    download.Fail(problem, false);
    return;
  }
  if (timeout == 0) {
    download.Fail("Operation timed out: the time-out is 0 ms", true);
    return;
  }
  auto result = HttpTransfer::Run(
      request, [&](const HttpTransfer::Head& head) { return download.OnHead(head); },
      [&](const uint8_t* p, std::size_t n) { return download.writeToFile(p, n); });
  download.OnEnd(result);
}

void HttpUtil::AsyncDownloadFile(const std::string& url, const std::string& localFile,
                                 int64_t downloadPos, HttpEventCallback callback, int timeout,
                                 const std::string& contentType) {
  auto queue = engine::PostQueue::Main();
  HttpTransfer::Init();  // before the worker list exists: see Init
  engine::Workers::Start([=, callback = std::move(callback)] {
    DownloadFile(
        url, localFile, downloadPos,
        [&](const std::string& word, const std::string& text, uint64_t now, uint64_t total,
            double speed) {
          queue->Post([callback, word, text, now, total, speed] {
            if (callback) callback(word, text, now, total, speed);
          });
        },
        timeout, contentType);
  });
}

}  // namespace krodu
