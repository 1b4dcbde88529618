#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace testing_support {

// A request as the loopback server read it.
struct HttpRequestRecord {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::string> Header(std::string_view name) const;
};

// How the server answers one request: what it sends and how (framing, pauses, cuts).
struct HttpReply {
  enum class Framing { Length, Chunked, UntilClose };
  using Ms = std::chrono::milliseconds;

  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::shared_ptr<const std::string> content = std::make_shared<const std::string>();
  std::size_t offset = 0;                  // the body is content[offset, offset + length)
  std::size_t length = std::string::npos;  // npos: to the end
  Framing framing = Framing::Length;
  std::optional<uint64_t> claimedLength;  // a Content-Length other than the body's size
  std::optional<std::size_t> cutAfter;    // close the connection after this many body bytes
  Ms headDelay{0};                        // before the status line
  std::optional<std::size_t> stallAfter;  // pause once after this many body bytes ...
  Ms stallFor{0};                         // ... for this long
  std::size_t pieceSize = 64 * 1024;      // the body goes out in pieces of this size ...
  Ms pieceGap{0};                         // ... with this pause after each
  std::vector<std::size_t> pieceSizes;    // or in pieces of these sizes, in turn
  bool hang = false;  // answer nothing until the client goes or the server stops
  bool drop = false;  // close the connection without answering

  static HttpReply Text(int status, std::string body);
  std::string_view body() const;
};

using HttpHandler = std::function<HttpReply(const HttpRequestRecord&)>;

// Serves `content` for its Range header: "bytes=N-" gives 206 with Content-Range (416
// from the end on), no Range header the whole as 200.
HttpReply ServeRange(const std::shared_ptr<const std::string>& content,
                     const HttpRequestRecord& request);

// A scripted HTTP/1.1 server on a loopback port, one thread per connection, one request
// per connection ("Connection: close"). It logs each request and counts the connections
// being served.
class HttpServer {
 public:
  explicit HttpServer(HttpHandler handler, const std::string& host = "127.0.0.1");
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const { return port_; }
  std::string Url(const std::string& path = "/") const;
  std::vector<HttpRequestRecord> requests() const;
  int active() const { return active_.load(); }
  int peakActive() const { return peak_.load(); }
  // Connections that have ended, by the client or the server.
  int ended() const { return ended_.load(); }
  // Waits until no connection is being served; true when none is.
  bool WaitQuiet(std::chrono::milliseconds limit) const;
  void Stop();

 private:
  void Accept();
  void Serve(int fd);
  // Waits up to `d`; false when the client has gone or the server stops.
  bool Pause(int fd, std::chrono::milliseconds d);
  bool Send(int fd, std::string_view data);

  HttpHandler handler_;
  std::string host_;
  int listen_ = -1;
  int wake_ = -1;  // eventfd: readable once the server stops
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> active_{0};
  std::atomic<int> peak_{0};
  std::atomic<int> ended_{0};
  mutable std::mutex mutex_;
  std::vector<HttpRequestRecord> log_;
  std::list<std::pair<std::thread, int>> connections_;
  std::thread acceptor_;
};

// A port whose listener never accepts and whose queue is full: a connect to it waits
// for the connect time-out.
class FullBacklogListener {
 public:
  FullBacklogListener();
  ~FullBacklogListener();
  int port() const { return port_; }
  std::string Url(const std::string& path = "/") const;

 private:
  int listen_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

// A loopback port where nothing listens (connections are refused).
int ClosedPort();

}  // namespace testing_support
