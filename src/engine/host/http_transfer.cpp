#include "engine/host/http_transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

#include <fmt/format.h>

namespace engine {

namespace {

using Clock = std::chrono::steady_clock;

// How long the transfer loop waits on its sockets at most before it looks at the idle
// limit and the cancel flag again.
constexpr std::chrono::milliseconds kSlice{25};

bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

bool IsControl(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// CURL and CURLM are both void in the C API: each handle kind has its own deleter.
struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct CurlDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// What the callbacks of one transfer share.
struct State {
  const HttpRequest* request;
  const HttpTransfer::OnHead* onHead;
  const HttpTransfer::OnData* onData;
  const std::atomic<bool>* cancel;
  CURL* easy = nullptr;
  HttpTransfer::Head head;
  bool headGiven = false;
  bool stopped = false;  // a callback or the cancel flag asked to end
  bool idleExpired = false;
  std::exception_ptr error;  // raised by a callback, for the caller
  Clock::time_point lastActivity = Clock::now();
  curl_off_t lastDown = 0, lastUp = 0;

  void Touch() { lastActivity = Clock::now(); }
  bool IdleExpired() const {
    return request->idleTimeout.count() > 0 && Clock::now() - lastActivity > request->idleTimeout;
  }
  bool Cancelled() const { return cancel && cancel->load(); }

  // The head of the final answer, once.
  bool GiveHead() {
    if (headGiven) return !stopped;
    headGiven = true;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &head.status);
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) head.contentLength = static_cast<uint64_t>(length);
    if (*onHead && !(*onHead)(head)) stopped = true;
    return !stopped;
  }
};

size_t OnWrite(char* data, size_t, size_t size, void* user) {
  auto& s = *static_cast<State*>(user);
  s.Touch();
  // No C++ error may unwind through libcurl: it ends the transfer and is raised again
  // once libcurl has returned.
  try {
    if (!s.GiveHead()) return 0;
    if (!*s.onData) return size;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    const size_t chunk = std::max<size_t>(s.request->chunkSize, 1);
    for (size_t at = 0; at < size; at += chunk) {
      if (!(*s.onData)(bytes + at, std::min(chunk, size - at))) {
        s.stopped = true;
        return 0;
      }
    }
  } catch (...) {
    s.error = std::current_exception();
    s.stopped = true;
    return 0;
  }
  return size;
}

size_t OnHeader(char* data, size_t, size_t size, void* user) {
  auto& s = *static_cast<State*>(user);
  s.Touch();
  std::string_view line(data, size);
  if (line.starts_with("HTTP/")) {
    s.head.headers.clear();  // a new answer (a redirect's or the final one) begins
    return size;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos)
    s.head.headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                                std::string(Trim(line.substr(colon + 1))));
  return size;
}

int OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto& s = *static_cast<State*>(user);
  if (dlnow != s.lastDown || ulnow != s.lastUp) {
    s.lastDown = dlnow;
    s.lastUp = ulnow;
    s.Touch();
  }
  if (s.IdleExpired()) {
    s.idleExpired = true;
    return 1;
  }
  if (s.Cancelled()) {
    s.stopped = true;
    return 1;
  }
  return 0;
}

std::string IdleMessage(const HttpRequest& request) {
  return fmt::format("Operation timed out: nothing was received or sent for {} ms",
                     request.idleTimeout.count());
}

}  // namespace

void HttpTransfer::Init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> HttpTransfer::Head::Header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (EqualsNoCase(key, name)) return value;
  return std::nullopt;
}

bool HttpTransfer::IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return IsTokenChar(static_cast<unsigned char>(c));
  });
}

bool HttpTransfer::IsMediaType(std::string_view text) {
  auto token = [&](std::string_view& s) {
    size_t n = 0;
    while (n < s.size() && IsTokenChar(static_cast<unsigned char>(s[n]))) ++n;
    s.remove_prefix(n);
    return n > 0;
  };
  auto skipSpace = [](std::string_view& s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  };
  std::string_view s = text;
  if (!token(s) || s.empty() || s.front() != '/') return false;
  s.remove_prefix(1);
  if (!token(s)) return false;
  for (;;) {
    skipSpace(s);
    if (s.empty()) return true;
    if (s.front() != ';') return false;
    s.remove_prefix(1);
    skipSpace(s);
    if (s.empty()) return true;  // a trailing ";" is common and harmless
    if (!token(s) || s.empty() || s.front() != '=') return false;
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '"') {
      s.remove_prefix(1);
      for (;;) {
        if (s.empty()) return false;
        char c = s.front();
        s.remove_prefix(1);
        if (c == '"') break;
        if (c == '\\') {
          if (s.empty()) return false;
          c = s.front();
          s.remove_prefix(1);
        }
        if (IsControl(static_cast<unsigned char>(c)) && c != '\t') return false;
      }
    } else if (!token(s)) {
      return false;
    }
  }
}

std::string HttpTransfer::Check(const HttpRequest& request) {
  if (std::any_of(request.url.begin(), request.url.end(),
                  [](char c) { return IsControl(static_cast<unsigned char>(c)); }))
    return "the address holds control characters";
  Init();
  std::unique_ptr<CURLU, CurlDeleter> url(curl_url());
  // The address itself stays out of these texts: it may hold credentials or tokens.
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), 0))
    return fmt::format("the address is not valid: {}", curl_url_strerror(rc));
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme)
    return "the address has no scheme";
  std::string schemeText(scheme);
  curl_free(scheme);
  if (schemeText != "http" && schemeText != "https")
    return fmt::format("the address is not http or https (its scheme is {})", schemeText);
  if (!IsToken(request.method))
    return fmt::format("the method \"{}\" is not an HTTP token", request.method);
  for (const auto& [name, value] : request.headers) {
    if (!IsToken(name)) return fmt::format("the header name \"{}\" is not an HTTP token", name);
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return fmt::format("the value of the header {} holds CR, LF or NUL", name);
  }
  return "";
}

HttpTransfer::Result HttpTransfer::Run(const HttpRequest& request, const OnHead& onHead,
                                       const OnData& onData, const std::atomic<bool>* cancel) {
  Result result;
  if (std::string problem = Check(request); !problem.empty()) {
    result.message = problem;
    return result;
  }
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) {
    result.message = "the HTTP client could not be made";
    return result;
  }
  State s{&request, &onHead, &onData, cancel, easy.get()};
  char errors[CURL_ERROR_SIZE] = {};
  CURL* e = easy.get();

  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 50L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errors);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE,
                   static_cast<long>(std::clamp<size_t>(request.chunkSize, 1024, 512 * 1024)));
  if (request.connectTimeout.count() > 0)
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connectTimeout.count()));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &s);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &s);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &s);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);

  if (request.method == "GET" && !request.body) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    if (request.body || request.method == "POST") {
      const std::string& body = request.body ? *request.body : std::string();
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body ? request.body->data() : "");
    }
    if (request.method != "POST")
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  // No "Expect: 100-continue" round trip before a body.
  curl_slist* list = curl_slist_append(nullptr, "Expect:");
  for (const auto& [name, value] : request.headers) {
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  std::unique_ptr<curl_slist, CurlDeleter> headers(list);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

  curl_multi_add_handle(multi.get(), e);
  CURLcode code = CURLE_OK;
  bool finished = false;
  for (;;) {
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(multi.get(), &running)) {
      result.message = curl_multi_strerror(mc);
      break;
    }
    if (!running) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
          code = msg->data.result;
          finished = true;
        }
      break;
    }
    // The progress callback judges the idle limit too; this catches the case where
    // libcurl has no reason to call it.
    if (s.IdleExpired()) {
      s.idleExpired = true;
      break;
    }
    if (s.Cancelled()) {
      s.stopped = true;
      break;
    }
    auto wait = kSlice;
    long curlWait = -1;
    curl_multi_timeout(multi.get(), &curlWait);
    if (curlWait >= 0) wait = std::min(wait, std::chrono::milliseconds(curlWait));
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &result.status);
  curl_multi_remove_handle(multi.get(), e);
  if (s.error) std::rethrow_exception(s.error);
  if (finished && code == CURLE_OK && !s.stopped) s.GiveHead();

  if (s.idleExpired) {
    result.outcome = Outcome::TimedOut;
    result.message = IdleMessage(request);
  } else if (s.stopped) {
    result.outcome = Outcome::Stopped;
    result.message = "the transfer was stopped";
  } else if (!finished) {
    result.outcome = Outcome::Failed;
    if (result.message.empty()) result.message = "the transfer ended unexpectedly";
  } else if (code == CURLE_OK) {
    result.outcome = Outcome::Done;
  } else {
    result.message = errors[0] ? std::string(Trim(errors)) : curl_easy_strerror(code);
    result.outcome = code == CURLE_OPERATION_TIMEDOUT ? Outcome::TimedOut : Outcome::Failed;
    result.partial = code == CURLE_PARTIAL_FILE;
  }
  return result;
}

}  // namespace engine
