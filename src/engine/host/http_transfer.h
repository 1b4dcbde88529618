#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine {

// One HTTP/1.1 exchange over libcurl on the calling thread. Only http and https are
// spoken (redirects included), TLS peers are verified, and the time-outs are a connect
// limit plus an idle limit (nothing received or sent for that long): never a limit on
// the whole transfer, so a large download that keeps moving is never cut.
struct HttpRequest {
  std::string url;
  std::string method = "GET";
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;              // sent as it is; Content-Length is its byte count
  std::chrono::milliseconds connectTimeout{0};  // 0: none
  std::chrono::milliseconds idleTimeout{0};     // 0: none
  std::size_t chunkSize = 16384;                // the most bytes handed to OnData at once
};

class HttpTransfer {
 public:
  // The final answer's head (after redirects), known at its first body bytes or at the
  // end of a body-less answer.
  struct Head {
    long status = 0;
    std::optional<uint64_t> contentLength;
    std::vector<std::pair<std::string, std::string>> headers;
    // The first header of that name (case-insensitive), if any.
    std::optional<std::string> Header(std::string_view name) const;
  };
  enum class Outcome {
    Done,      // the whole answer arrived
    TimedOut,  // the connect or the idle limit passed
    Failed,    // a network failure, or a body that ended before its length
    Stopped,   // a callback or the cancel flag ended it
  };
  struct Result {
    Outcome outcome = Outcome::Failed;
    long status = 0;  // 0 when no answer came
    std::string message;
    bool partial = false;  // the body ended before its length
  };
  // Returning false ends the transfer (Outcome::Stopped); an error they raise ends it too
  // and is raised again by Run once libcurl has let go.
  using OnHead = std::function<bool(const Head&)>;
  using OnData = std::function<bool(const uint8_t* data, std::size_t size)>;

  static Result Run(const HttpRequest& request, const OnHead& onHead, const OnData& onData,
                    const std::atomic<bool>* cancel = nullptr);
  // Sets libcurl up (once; Run does it too). Done before long-lived threads such as the
  // pool's make transfers, it makes the TLS library's exit clean-up run after those
  // threads have ended, so their per-thread state is freed.
  static void Init();

  // Why a request cannot be made as given ("" when it can): a URL that is not http or
  // https or holds control characters, a method that is not an HTTP token, a header
  // name that is not a token or a header value with CR, LF or NUL.
  static std::string Check(const HttpRequest& request);
  static bool IsToken(std::string_view text);
  // A media type: type "/" subtype, then "; name=value" parameters.
  static bool IsMediaType(std::string_view text);
};

}  // namespace engine
