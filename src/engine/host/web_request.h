#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/bytes.h"

namespace engine {

class PostQueue;

// Receives the body of a web request as it arrives, on the main thread. The engine
// copies each piece into the handler's own receive buffer (of the size given at
// construction, the engine's chunk size when 0) before handing it over.
class DownloadHandler {
 public:
  explicit DownloadHandler(std::size_t bufferSize = 0);
  virtual ~DownloadHandler() = default;
  DownloadHandler(const DownloadHandler&) = delete;
  DownloadHandler& operator=(const DownloadHandler&) = delete;

  // What the handler kept of the body.
  Bytes data() { return GetData(); }

 protected:
  friend class WebRequest;
  // The answer's Content-Length, when it has one; before any data.
  virtual void ReceiveContentLength(uint64_t) {}
  // `length` bytes at the start of `data` (the receive buffer); false aborts the request.
  virtual bool ReceiveData(const uint8_t* data, int length) = 0;
  virtual Bytes GetData() { return {}; }
  // The whole body has arrived (not after a failure or an abort).
  virtual void CompleteContent() {}

  std::vector<uint8_t> receiveBuffer_;
};

// An HTTP request of the engine, run on a worker thread; its download handler and its
// completion are served on the main thread. The time-out limits the connect and every
// wait for data, never the whole transfer. The bytes received wait for the main thread
// as one batch; while kMaxPendingBytes of them wait, the transfer pauses, so a download
// holds little more than that whatever its size or the main thread's pace.
class WebRequest : public std::enable_shared_from_this<WebRequest> {
 public:
  using Completed = std::function<void(const std::shared_ptr<WebRequest>&)>;
  static constexpr std::size_t kMaxPendingBytes = 4u << 20;

  static std::shared_ptr<WebRequest> Create(std::string url, std::string method = "GET");
  struct Token {
   private:
    Token() = default;
    friend class WebRequest;
  };
  WebRequest(Token, std::string url, std::string method);

  const std::string& url() const { return url_; }
  const std::string& method() const { return method_; }
  std::shared_ptr<DownloadHandler> downloadHandler;
  int timeout = 0;  // seconds; 0: none

  void SetRequestHeader(const std::string& name, const std::string& value);
  // Starts the request (once); `completed` runs on the main thread when it has ended.
  void SendWebRequest(Completed completed = nullptr);
  // Ends the request; its handler hears nothing more.
  void Abort();

  bool isDone() const { return done_; }
  long responseCode() const { return responseCode_; }
  // "" after a complete answer; the reason otherwise.
  const std::string& error() const { return error_; }
  uint64_t downloadedBytes() const { return downloadedBytes_; }
  // Bytes received and not yet handed to the download handler (any thread).
  std::size_t pendingBytes() const;

 private:
  // On the worker: keeps a piece for the main thread, after waiting while too many
  // wait. False when the request has been aborted or nothing will take the piece.
  bool Keep(const uint8_t* data, std::size_t size, const std::weak_ptr<PostQueue>& queue);
  // On the main thread: hands every piece waiting to the handler.
  void DeliverPending();
  void Deliver(const std::vector<uint8_t>& piece);
  void Finish(long status, std::string error, bool complete);

  std::string url_, method_;
  std::vector<std::pair<std::string, std::string>> headers_;
  bool sent_ = false;
  bool done_ = false;
  long responseCode_ = 0;
  std::string error_;
  uint64_t downloadedBytes_ = 0;
  std::atomic<bool> aborted_{false};
  Completed completed_;

  mutable std::mutex pendingMutex_;
  std::condition_variable room_;
  std::deque<std::vector<uint8_t>> pending_;
  std::size_t held_ = 0;  // the bytes of pending_ and of the batch being delivered
  bool deliveryPosted_ = false;
};

// Engine.DownloadHandler and Engine.WebRequest for Lua.
void BindWebRequest();

}  // namespace engine
