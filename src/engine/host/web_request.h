#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace engine {

class PostQueue;

// Receives the body of a web request as it arrives, on the main thread. The engine
// copies each piece into the handler's own receive buffer (of the size given at
// construction, the engine's chunk size when 0) before handing it over.
class DownloadHandler {
 public:
  using Bytes = std::vector<uint8_t>;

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
// wait for data, never the whole transfer.
class WebRequest : public std::enable_shared_from_this<WebRequest> {
 public:
  using Completed = std::function<void(const std::shared_ptr<WebRequest>&)>;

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

 private:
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
};

// Engine.DownloadHandler and Engine.WebRequest for Lua.
void BindWebRequest();

}  // namespace engine
