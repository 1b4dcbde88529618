// HttpUtil against scripted HTTP/1.1 peers on loopback.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "engine/core/log.h"
#include "engine/core/runtime.h"
#include "engine/host/thread_pool.h"
#include "engine/host/web_request.h"
#include "platform/http_util.h"
#include "support/http_server.h"
#include "support/net_fixture.h"
#include "support/temp_dir.h"

namespace {

using namespace http_testing;
using krodu::HttpUtil;
using testing_support::HttpReply;
using testing_support::HttpRequestRecord;
using testing_support::HttpServer;

// Answers "/s/NNN" with status NNN and the body "body NNN"; "/redirect" sends to /s/200.
HttpReply ByStatus(const HttpRequestRecord& request) {
  if (request.target == "/redirect") {
    HttpReply reply = HttpReply::Text(302, "");
    reply.headers.emplace_back("Location", "/s/200");
    return reply;
  }
  if (request.target == "/redirect-ftp") {
    HttpReply reply = HttpReply::Text(302, "");
    reply.headers.emplace_back("Location", "ftp://127.0.0.1/file");
    return reply;
  }
  int status = std::stoi(request.target.substr(3));
  return HttpReply::Text(status, status == 204 ? "" : "body " + std::to_string(status));
}

using Http = NetTest;

extern "C" char** environ;

// `openssl s_server` on a loopback port with a fresh self-signed certificate: a TLS
// peer that no authority vouches for.
class SelfSignedTlsPeer {
 public:
  explicit SelfSignedTlsPeer(const testing_support::TempDir& dir) {
    const std::string key = dir / "key.pem", cert = dir / "cert.pem";
    const std::string make =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1"
        " -nodes -subj /CN=127.0.0.1 -days 1 -keyout " +
        key + " -out " + cert + " 2>/dev/null";
    if (std::system(make.c_str()) != 0) throw std::runtime_error("openssl req failed");
    port_ = testing_support::ClosedPort();
    const std::string accept = "127.0.0.1:" + std::to_string(port_);
    std::vector<std::string> args = {"openssl", "s_server", "-quiet", "-www", "-accept",
                                     accept,    "-cert",    cert,     "-key", key};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "openssl", nullptr, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("openssl s_server did not start");
    // Ready once it accepts connections.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port_));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(10ms)) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
      ::close(fd);
      if (up) return;
    }
    throw std::runtime_error("openssl s_server did not listen");
  }
  ~SelfSignedTlsPeer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  pid_t pid_ = 0;
  int port_ = 0;
};

TEST_F(Http, TlsPeersAreVerified) {
  testing_support::TempDir dir;
  SelfSignedTlsPeer peer(dir);
  auto sink = Sink::Make();
  HttpUtil::RequestInfo(peer.Url(), sink->Request(), std::nullopt, "GET", 5000);
  ASSERT_EQ(sink->words(), std::vector<std::string>{"fail"});
  EXPECT_NE(sink->all()[0].text.find("certificate"), std::string::npos) << sink->all()[0].text;
}

TEST(HttpErrorCodes, Table) {
  for (int code :
       {204, 300, 301, 400, 401, 403, 404, 405, 408, 409, 412, 413, 415, 417, 500, 502, 504, 505})
    EXPECT_TRUE(HttpUtil::IsErrorCode(code)) << code;
  for (int code : {100, 200, 201, 206, 302, 304, 402, 416, 501, 503})
    EXPECT_FALSE(HttpUtil::IsErrorCode(code)) << code;
}

TEST_F(Http, RequestInfoAnswersByStatus) {
  HttpServer server(ByStatus);
  struct Case {
    std::string path;
    std::vector<std::string> words;
    std::string text;
  } cases[] = {
      {"/s/200", {"succ"}, "body 200"},
      {"/s/404", {"fail"}, "body 404"},
      {"/s/500", {"fail"}, "body 500"},
      {"/s/204", {"fail"}, ""},
      {"/s/201", {}, ""},
      {"/s/302", {}, ""},
      {"/s/503", {}, ""},
      {"/s/416", {}, ""},
      {"/redirect", {"succ"}, "body 200"},
  };
  for (const auto& c : cases) {
    auto sink = Sink::Make();
    HttpUtil::RequestInfo(server.Url(c.path), sink->Request());
    EXPECT_EQ(sink->words(), c.words) << c.path;
    if (!c.words.empty()) {
      EXPECT_EQ(sink->all()[0].text, c.text) << c.path;
      EXPECT_EQ(sink->all()[0].thread, std::this_thread::get_id()) << c.path;
    }
  }
}

TEST_F(Http, TransportFailures) {
  using Ms = HttpReply::Ms;
  HttpServer server([](const HttpRequestRecord& request) {
    HttpReply reply = HttpReply::Text(200, RandomBytes(64 * 1024, 1));
    if (request.target == "/slow-head") reply.headDelay = Ms(3000);
    if (request.target == "/stall") {
      reply.stallAfter = 10000;
      reply.stallFor = Ms(3000);
    }
    if (request.target == "/cut") reply.cutAfter = 5000;
    if (request.target == "/steady") {
      // Longer in all than the time-out, never idle for as long.
      reply.pieceSize = 4096;
      reply.pieceGap = Ms(40);
    }
    return reply;
  });
  testing_support::FullBacklogListener backlog;
  const std::string closed = fmt::format("http://127.0.0.1:{}/", testing_support::ClosedPort());
  struct Case {
    std::string url;
    std::string word;
    bool emptyText;
  } cases[] = {
      {server.Url("/slow-head"), "timeout", true},
      {server.Url("/stall"), "timeout", true},
      {backlog.Url(), "timeout", true},
      {closed, "fail", false},
      {server.Url("/cut"), "fail", false},
      {server.Url("/steady"), "succ", false},
  };
  for (const auto& c : cases) {
    auto sink = Sink::Make();
    HttpUtil::RequestInfo(c.url, sink->Request(), std::nullopt, "GET", 300);
    ASSERT_EQ(sink->words(), std::vector<std::string>{c.word}) << c.url;
    EXPECT_EQ(sink->all()[0].text.empty(), c.emptyText) << c.url << ": " << sink->all()[0].text;
  }
}

TEST_F(Http, RefusedInputTakesTheFailurePath) {
  HttpServer server(ByStatus);
  const std::string ok = server.Url("/s/200");
  struct Case {
    std::string url, method, contentType;
  } cases[] = {
      {"ftp://127.0.0.1/file", "GET", "text/plain"},
      {"file:///etc/passwd", "GET", "text/plain"},
      {"127.0.0.1/no-scheme", "GET", "text/plain"},
      {ok + "\r\nX-Injected: 1", "GET", "text/plain"},
      {ok, "G ET", "text/plain"},
      {ok, "GET\r\nX-Injected: 1", "text/plain"},
      {ok, "", "text/plain"},
      {ok, "GET", "text/plain\r\nX-Injected: 1"},
      {ok, "GET", "text/plain\nX-Injected: 1"},
      {ok, "GET", "no type"},
  };
  for (const auto& c : cases) {
    log_.Clear();
    auto sink = Sink::Make();
    HttpUtil::RequestInfo(c.url, sink->Request(), std::nullopt, c.method, 2000, c.contentType);
    ASSERT_EQ(sink->words(), std::vector<std::string>{"fail"}) << c.url << c.method;
    const std::string message = sink->all()[0].text;
    EXPECT_FALSE(message.empty());
    // The engine error log gets the message, a newline and the stack trace.
    auto errors = log_.messages(engine::LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u) << message;
    EXPECT_TRUE(errors[0].starts_with(message + "\n")) << errors[0];
    EXPECT_GT(errors[0].size(), message.size() + 1);
  }
  EXPECT_TRUE(server.requests().empty());

  // A redirect to another scheme is refused by the client: a network failure, not logged.
  log_.Clear();
  auto sink = Sink::Make();
  HttpUtil::RequestInfo(server.Url("/redirect-ftp"), sink->Request());
  ASSERT_EQ(sink->words(), std::vector<std::string>{"fail"});
  EXPECT_EQ(log_.Count(engine::LogLevel::Error), 0);
}

TEST_F(Http, BodiesTravelAsBytes) {
  using namespace std::string_literals;
  const std::string answer = "答案：成功 ✓ \xff\x00 end"s;
  HttpServer server([&](const HttpRequestRecord&) { return HttpReply::Text(200, answer); });
  const std::string chinese = "名字=张三&城市=北京\x00\xfe"s;
  const std::string large = RandomBytes(3 << 20, 7);
  struct Case {
    std::string method;
    std::string data;
    std::string expectBody;
  } cases[] = {
      {"POST", chinese, chinese},
      {"POST", large, large},  // large enough that a client would otherwise ask to continue
      {"GET", chinese, ""},    // only POST carries the data
      {"PUT", chinese, ""},
  };
  for (const auto& c : cases) {
    auto sink = Sink::Make();
    HttpUtil::RequestInfo(server.Url("/echo"), sink->Request(), c.data, c.method, 8000,
                          "text/plain; charset=utf-8");
    ASSERT_EQ(sink->words(), std::vector<std::string>{"succ"}) << c.method;
    EXPECT_EQ(sink->all()[0].text, answer);
    HttpRequestRecord seen = server.requests().back();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_TRUE(seen.body == c.expectBody) << c.method;
    if (!c.expectBody.empty()) {
      EXPECT_EQ(seen.Header("Content-Length"), std::to_string(c.expectBody.size()));
    }
    EXPECT_EQ(seen.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_FALSE(seen.Header("Expect").has_value());
  }
}

TEST_F(Http, AsyncResultsArriveOnTheMainThreadAtItsPump) {
  HttpServer server(ByStatus);
  auto sink = Sink::Make();
  HttpUtil::AsyncRequestInfo(server.Url("/s/200"), sink->Request());
  HttpUtil::AsyncRequestInfo(server.Url("/s/404"), sink->Request());
  HttpUtil::AsyncRequestInfo(server.Url("/s/201"), sink->Request());
  ASSERT_TRUE(engine::Workers::WaitIdle(10s));
  EXPECT_EQ(sink->size(), 0u);  // posted, not yet pumped
  Step();
  auto all = sink->all();
  ASSERT_EQ(all.size(), 2u);
  std::set<std::string> words{all[0].word, all[1].word};
  EXPECT_EQ(words, (std::set<std::string>{"succ", "fail"}));
  for (const auto& g : all) EXPECT_EQ(g.thread, std::this_thread::get_id());
}

TEST_F(Http, ScriptsGetBytesAndNothingReachesADisposedEnvironment) {
  const std::string answer = "你好，世界";
  HttpServer server([&](const HttpRequestRecord& request) {
    HttpReply reply = HttpReply::Text(200, answer);
    if (request.target == "/slow") reply.headDelay = HttpReply::Ms(300);
    return reply;
  });
  testing_support::TempDir temp;
  Lua().Global().Set("URL", server.Url("/now"));
  Lua().Global().Set("SLOW", server.Url("/slow"));
  Lua().Global().Set("FILE", temp / "slow.bin");
  Run(R"(
    HttpUtil.RequestInfo(URL, function(word, text) Probe.Note("sync " .. word .. " " .. text) end,
                         "数据", "POST")
    HttpUtil.AsyncRequestInfoLua(SLOW, function(word) Probe.Note("old lua " .. word) end)
    HttpUtil.AsyncRequestInfo(SLOW, function(word) Probe.Note("old fn " .. word) end)
    HttpUtil.AsyncDownloadFile(SLOW, FILE, 0, function(word) Probe.Note("old dl " .. word) end)
  )");
  EXPECT_EQ(Notes(), std::vector<std::string>{"sync succ " + answer});
  EXPECT_EQ(server.requests()[0].body, "数据");
  // A soft restart: the environment goes while the answers are on their way.
  env_->Dispose();
  env_.reset();
  Notes().clear();
  Lua().Global().Set("SLOW", server.Url("/slow"));
  Run(R"(
    HttpUtil.AsyncRequestInfoLua(SLOW, function(word, text) Probe.Note("new " .. word .. " " .. text) end)
  )");
  ASSERT_TRUE(engine::Workers::WaitIdle(10s));
  StepFor(50ms);
  EXPECT_EQ(Notes(), std::vector<std::string>{"new succ " + answer});
}

// --- the repeated request ---

class HttpRepeat : public NetTest {
 protected:
  // Runs until the repeat has ended: a word "succ" or "allTimeout", then `after` more.
  std::shared_ptr<Sink> RunRepeat(const std::vector<std::string>& urls, int interval, int timeout,
                                  int maxWait, std::chrono::milliseconds after) {
    auto sink = Sink::Make();
    EXPECT_EQ(HttpUtil::RepeatRequestInfoUntilSucc(urls, interval, 99999, sink->Request(), timeout,
                                                   maxWait),
              "");
    EXPECT_TRUE(StepUntil([&] { return sink->Has("succ") || sink->Has("allTimeout"); }))
        << "the repeat never ended";
    StepFor(after);
    return sink;
  }
};

std::vector<std::string> WordsOf(const std::vector<Got>& got) {
  std::vector<std::string> out;
  for (const auto& g : got) out.push_back(g.word);
  return out;
}

TEST_F(HttpRepeat, NoAddressesFailsAtOnceWithoutTimers) {
  for (const auto& urls : {std::optional<std::vector<std::string>>(),
                           std::optional<std::vector<std::string>>(std::vector<std::string>{})}) {
    auto sink = Sink::Make();
    HttpUtil::RepeatRequestInfoUntilSucc(urls, 10, 0, sink->Request(), 100, 100);
    StepFor(300ms);
    ASSERT_EQ(sink->words(), std::vector<std::string>{"fail"});
    EXPECT_EQ(sink->all()[0].text, "urls invalid");
  }
}

TEST_F(HttpRepeat, ThreeHangingMirrorsThenTheFourthAnswers) {
  HttpServer hanging([](const HttpRequestRecord&) {
    HttpReply reply;
    reply.hang = true;
    return reply;
  });
  HttpServer good([](const HttpRequestRecord&) { return HttpReply::Text(200, "镜像"); });
  auto got = RunRepeat({hanging.Url("/a"), hanging.Url("/b"), hanging.Url("/c"), good.Url("/")}, 40,
                       300, 1500, 1700ms)
                 ->all();
  auto words = WordsOf(got);
  ASSERT_EQ(std::count(words.begin(), words.end(), "succ"), 1);
  EXPECT_EQ(std::count(words.begin(), words.end(), "allTimeout"), 0);  // not after a success
  for (const auto& g : got) {
    EXPECT_TRUE(g.word == "succ" || g.word == "oneTimeout") << g.word;
    if (g.word == "succ") {
      EXPECT_EQ(g.text, "镜像");
    }
    EXPECT_EQ(g.thread, std::this_thread::get_id());
  }
  EXPECT_EQ(hanging.peakActive(), 3);  // three at most in flight; further ticks skipped
  EXPECT_EQ(good.requests().size(), 1u);
}

TEST_F(HttpRepeat, AllTimeoutClosesTheDoor) {
  HttpServer hanging([](const HttpRequestRecord&) {
    HttpReply reply;
    reply.hang = true;
    return reply;
  });
  auto sink = RunRepeat({hanging.Url("/")}, 40, 400, 600, 0ms);
  // The attempts still in flight end meanwhile; their words are not delivered.
  ASSERT_TRUE(hanging.WaitQuiet(5s));
  StepFor(100ms);
  auto words = sink->words();
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(words.back(), "allTimeout");
  EXPECT_EQ(std::count(words.begin(), words.end(), "allTimeout"), 1);
  EXPECT_LE(hanging.peakActive(), 3);
}

int CountEntries(const char* dir) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST_F(HttpRepeat, TheWaitTimeOutComesOnTimeWhenAttemptsFillThePool) {
  HttpServer hanging([](const HttpRequestRecord&) {
    HttpReply reply;
    reply.hang = true;
    return reply;
  });
  HttpServer good([](const HttpRequestRecord&) { return HttpReply::Text(200, "ok"); });
  // Counted once the timers' thread and the HTTP client are up and the pool is empty.
  RunRepeat({good.Url("/")}, 10, 1000, 1000, 0ms);
  auto& pool = engine::ThreadPool::Shared();
  ASSERT_TRUE(StepUntil([&] { return pool.threadCount() == 0; }, 20s));
  StepFor(50ms);  // the last pool thread leaves the task list a moment after the pool
  const int threadsBefore = CountEntries("/proc/self/task");
  const int fdsBefore = CountEntries("/proc/self/fd");

  // Each repeat keeps three attempts hanging: far more than the pool has threads.
  const std::size_t repeats = engine::ThreadPool::kSharedMaxThreads + 8;
  std::vector<std::shared_ptr<Sink>> sinks;
  for (std::size_t i = 0; i < repeats; ++i) {
    sinks.push_back(Sink::Make());
    HttpUtil::RepeatRequestInfoUntilSucc(std::vector<std::string>{hanging.Url("/")}, 100, 0,
                                         sinks.back()->Request(), 6000, 2000);
  }
  auto allEnded = [&] {
    return std::all_of(sinks.begin(), sinks.end(), [](auto& s) { return s->Has("allTimeout"); });
  };
  ASSERT_TRUE(StepUntil(allEnded, 30s));
  // No attempt has reached its own time-out yet: none has left the server, and no
  // "oneTimeout" came before any "allTimeout".
  EXPECT_EQ(hanging.ended(), 0);
  EXPECT_EQ(hanging.peakActive(), static_cast<int>(engine::ThreadPool::kSharedMaxThreads));
  for (auto& sink : sinks) EXPECT_EQ(sink->words(), std::vector<std::string>{"allTimeout"});

  // The attempts time out, their reports stay behind the closed door, and what they
  // used is given back.
  ASSERT_TRUE(hanging.WaitQuiet(30s));
  StepFor(100ms);
  for (auto& sink : sinks) EXPECT_EQ(sink->words(), std::vector<std::string>{"allTimeout"});
  int threads = 0, fds = 0;
  EXPECT_TRUE(StepUntil(
      [&] {
        threads = CountEntries("/proc/self/task");
        fds = CountEntries("/proc/self/fd");
        return pool.threadCount() == 0 && threads == threadsBefore && fds == fdsBefore;
      },
      20s))
      << threads << " threads (" << threadsBefore << " before), " << fds << " open files ("
      << fdsBefore << " before)";
}

TEST_F(HttpRepeat, AttemptsWithoutAReportDoNotStall) {
  HttpServer server(ByStatus);
  auto got = RunRepeat({server.Url("/s/201"), server.Url("/s/302"), server.Url("/s/503"),
                        server.Url("/s/404"), server.Url("/s/200")},
                       20, 1000, 4000, 100ms)
                 ->all();
  auto words = WordsOf(got);
  EXPECT_EQ(std::count(words.begin(), words.end(), "succ"), 1);
  for (const auto& g : got) {
    EXPECT_TRUE(g.word == "succ" || g.word == "fail") << g.word;
    EXPECT_EQ(g.text, g.word == "succ" ? "body 200" : "body 404");
  }
}

TEST_F(HttpRepeat, AnIntervalOfZeroOrLessMakesOneAttempt) {
  for (int interval : {0, -5}) {
    HttpServer server(ByStatus);
    auto sink = RunRepeat({server.Url("/s/503")}, interval, 1000, 400, 50ms);
    EXPECT_EQ(sink->words(), std::vector<std::string>{"allTimeout"}) << interval;
    EXPECT_EQ(server.requests().size(), 1u) << interval;
  }
}

TEST_F(HttpRepeat, TheFirstAttemptComesAfterOneInterval) {
  HttpServer server(ByStatus);
  auto start = std::chrono::steady_clock::now();
  auto sink = RunRepeat({server.Url("/s/200")}, 400, 1000, 5000, 0ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
  EXPECT_EQ(sink->words(), std::vector<std::string>{"succ"});
}

// --- downloads ---

class HttpDownload : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    content_ = std::make_shared<const std::string>(RandomBytes(300000, 11));
  }
  std::string file() const { return temp_ / "sub/dir/file.zip"; }
  void Prepare(const std::optional<std::string>& bytes) {
    std::filesystem::remove_all(temp_.path() / "sub");
    if (!bytes) return;
    std::filesystem::create_directories(temp_.path() / "sub/dir");
    WriteFile(file(), *bytes);
  }

  std::shared_ptr<const std::string> content_;
  testing_support::TempDir temp_;
};

TEST_F(HttpDownload, WritesResumesAndRewrites) {
  const std::string& all = *content_;
  Shared<bool> ignoreRange;
  HttpServer server([&](const HttpRequestRecord& request) {
    if (ignoreRange.get()) {
      HttpReply reply;
      reply.content = content_;
      return reply;
    }
    return testing_support::ServeRange(content_, request);
  });
  const std::string garbage = RandomBytes(200000, 99);
  struct Case {
    const char* name;
    std::optional<std::string> local;
    int64_t pos;
    bool ignoreRange;
    std::string range;  // the Range header expected
    uint64_t total;     // byteTotal reported
  } cases[] = {
      {"fresh", std::nullopt, 0, false, "bytes=0-", all.size()},
      {"position without a file", std::nullopt, 1000, false, "bytes=0-", all.size()},
      {"old file, position 0", garbage, 0, false, "bytes=0-", all.size()},
      {"resume", all.substr(0, 100000), 100000, false, "bytes=100000-", all.size() - 100000},
      {"resume, longer file", all.substr(0, 100000) + garbage, 100000, false, "bytes=100000-",
       all.size() - 100000},
      {"resume answered 200", garbage.substr(0, 100000), 100000, true, "bytes=100000-", all.size()},
  };
  for (const auto& c : cases) {
    Prepare(c.local);
    ignoreRange.set(c.ignoreRange);
    auto sink = Sink::Make();
    HttpUtil::DownloadFile(server.Url("/pkg.zip"), file(), c.pos, sink->Events());
    auto got = sink->all();
    ASSERT_EQ(sink->endings(), std::vector<std::string>{"succ"}) << c.name;
    EXPECT_EQ(got.back().now, c.total) << c.name;
    EXPECT_EQ(got.back().total, c.total) << c.name;
    uint64_t last = 0;
    for (const auto& g : got) {
      if (g.word != "trans") continue;
      EXPECT_GT(g.now, last) << c.name;
      EXPECT_LE(g.now - last, 16384u) << c.name;
      last = g.now;
    }
    EXPECT_TRUE(ReadFile(file()) == all) << c.name;
    auto seen = server.requests().back();
    EXPECT_EQ(seen.Header("Range"), c.range) << c.name;
    EXPECT_EQ(seen.Header("Content-Type"), "application/x-zip");
    EXPECT_NE(seen.Header("Cache-Control").value_or("").find("no-cache"), std::string::npos);
    EXPECT_NE(seen.Header("Cache-Control").value_or("").find("no-store"), std::string::npos);
    EXPECT_EQ(seen.Header("Pragma"), "no-cache");
  }
}

TEST_F(HttpDownload, AShorterFileThanThePositionIsNeverContinued) {
  HttpServer server([&](const HttpRequestRecord& request) {
    return testing_support::ServeRange(content_, request);
  });
  Prepare(content_->substr(0, 50000));
  auto sink = Sink::Make();
  HttpUtil::DownloadFile(server.Url("/pkg.zip"), file(), 100000, sink->Events());
  ASSERT_EQ(sink->words(), std::vector<std::string>{"error"});
  EXPECT_TRUE(ReadFile(file()) == content_->substr(0, 50000));
}

TEST_F(HttpDownload, AnswersThatReportNothingOrFail) {
  using Framing = HttpReply::Framing;
  Shared<std::string> setting;
  HttpServer server([&](const HttpRequestRecord&) {
    const std::string mode = setting.get();
    HttpReply reply;
    reply.content = content_;
    if (mode == "chunked") reply.framing = Framing::Chunked;
    if (mode == "until close") reply.framing = Framing::UntilClose;
    if (mode == "empty") reply.content = std::make_shared<const std::string>();
    if (mode.size() == 3) {
      reply.status = std::stoi(mode);
      reply.content = std::make_shared<const std::string>("no");
    }
    return reply;
  });
  struct Case {
    std::string mode;
    std::vector<std::string> words;
    std::string text;
  } cases[] = {
      {"chunked", {}, ""},
      {"until close", {}, ""},
      {"empty", {}, ""},
      {"416", {}, ""},
      {"503", {}, ""},
      {"201", {}, ""},
      {"404", {"fail"}, "网络错误 状态码:404"},
      {"500", {"fail"}, "网络错误 状态码:500"},
  };
  for (const auto& c : cases) {
    setting.set(c.mode);
    Prepare(std::nullopt);
    auto sink = Sink::Make();
    HttpUtil::DownloadFile(server.Url("/pkg.zip"), file(), 0, sink->Events());
    ASSERT_EQ(sink->words(), c.words) << c.mode;
    if (!c.words.empty()) {
      auto g = sink->all()[0];
      EXPECT_EQ(g.text, c.text);
      EXPECT_EQ(g.now + g.total, 0u);
      EXPECT_EQ(g.speed, 0.0);
    }
  }
}

TEST_F(HttpDownload, InterruptedDownloadsKeepTheirBytesAndResume) {
  Shared<std::string> setting;
  HttpServer server([&](const HttpRequestRecord& request) {
    const std::string mode = setting.get();
    HttpReply reply = testing_support::ServeRange(content_, request);
    if (mode == "cut") reply.cutAfter = 120000;
    if (mode == "stall") {
      reply.stallAfter = 100000;
      reply.stallFor = HttpReply::Ms(3000);
    }
    return reply;
  });
  for (const auto& [which, word] : {std::pair{"cut", "unknowError"}, {"stall", "timeout"}}) {
    Prepare(std::nullopt);
    setting.set(which);
    auto sink = Sink::Make();
    HttpUtil::DownloadFile(server.Url("/pkg.zip"), file(), 0, sink->Events(), 300);
    auto got = sink->all();
    ASSERT_EQ(sink->endings(), std::vector<std::string>{word}) << which;
    EXPECT_FALSE(got.back().text.empty());
    EXPECT_EQ(got.back().now + got.back().total, 0u);
    const std::string kept = ReadFile(file());
    EXPECT_EQ(kept.size(), got[got.size() - 2].now) << which;  // everything received is kept
    EXPECT_TRUE(kept == content_->substr(0, kept.size())) << which;

    setting.set("");
    sink = Sink::Make();
    HttpUtil::DownloadFile(server.Url("/pkg.zip"), file(), static_cast<int64_t>(kept.size()),
                           sink->Events(), 300);
    ASSERT_EQ(sink->endings(), std::vector<std::string>{"succ"}) << which;
    EXPECT_TRUE(ReadFile(file()) == *content_) << which;
  }
}

TEST_F(HttpDownload, FailuresBeforeTheAnswer) {
  testing_support::FullBacklogListener backlog;
  HttpServer server([&](const HttpRequestRecord& request) {
    return testing_support::ServeRange(content_, request);
  });
  struct Case {
    std::string url, contentType, word;
  } cases[] = {
      {fmt::format("http://127.0.0.1:{}/", testing_support::ClosedPort()), "application/x-zip",
       "error"},
      {backlog.Url(), "application/x-zip", "timeout"},
      {"ftp://127.0.0.1/pkg.zip", "application/x-zip", "error"},
      {server.Url("/pkg.zip"), "application/x-zip\r\nX-Injected: 1", "error"},
  };
  for (const auto& c : cases) {
    Prepare(std::nullopt);
    auto sink = Sink::Make();
    HttpUtil::DownloadFile(c.url, file(), 0, sink->Events(), 300, c.contentType);
    ASSERT_EQ(sink->words(), std::vector<std::string>{c.word}) << c.url;
    EXPECT_FALSE(sink->all()[0].text.empty());
    EXPECT_FALSE(std::filesystem::exists(file()));
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpDownload, SpeedIsTheLastWindowDoubled) {
  HttpServer server([&](const HttpRequestRecord&) {
    HttpReply reply;
    // Pieces that grow, so that every window holds a different byte count.
    std::vector<std::size_t> sizes;
    for (std::size_t i = 1; i <= 18; ++i) sizes.push_back(i * 1000);
    std::size_t total = 0;
    for (auto s : sizes) total += s;
    reply.content = std::make_shared<const std::string>(RandomBytes(total, 5));
    reply.pieceSizes = sizes;
    reply.pieceGap = HttpReply::Ms(70);
    return reply;
  });
  Prepare(std::nullopt);
  auto sink = Sink::Make();
  HttpUtil::DownloadFile(server.Url("/"), file(), 0, sink->Events());
  auto got = sink->all();
  ASSERT_EQ(sink->endings(), std::vector<std::string>{"succ"});
  EXPECT_EQ(got.front().speed, 0.0);
  uint64_t windowStart = 0;
  double speed = 0;
  int windows = 0;
  for (const auto& g : got) {
    if (g.speed == speed) continue;
    EXPECT_EQ(g.speed, 2.0 * static_cast<double>(g.now - windowStart));
    windowStart = g.now;
    speed = g.speed;
    ++windows;
  }
  EXPECT_GE(windows, 1);
}

TEST_F(HttpDownload, ACallbackErrorEndsTheDownload) {
  HttpServer server([&](const HttpRequestRecord& request) {
    return testing_support::ServeRange(content_, request);
  });
  Prepare(std::nullopt);
  Lua().Global().Set("URL", server.Url("/pkg.zip"));
  Lua().Global().Set("FILE", file());
  Run(R"(
    events = {}
    HttpUtil.DownloadFile(URL, FILE, 0, function(word, text, now, total, speed)
      events[#events + 1] = {word = word, text = text, now = now, total = total}
      if word == "trans" then error("不要了") end
    end)
  )");
  ASSERT_EQ(Eval<int>("#events"), 2);
  EXPECT_EQ(Eval<std::string>("events[1].word"), "trans");
  EXPECT_EQ(Eval<std::string>("events[2].word"), "error");
  EXPECT_NE(Eval<std::string>("events[2].text").find("不要了"), std::string::npos);
  EXPECT_EQ(Eval<int64_t>("events[2].now"), Eval<int64_t>("events[1].now"));
  EXPECT_EQ(Eval<int64_t>("events[2].total"), static_cast<int64_t>(content_->size()));

  // An error raised at the last word reaches the caller, the file complete and closed.
  Prepare(std::nullopt);
  Run(R"(
    local ok, err = pcall(HttpUtil.DownloadFile, URL, FILE, 0, function(word)
      if word == "succ" then error("后来") end
    end)
    assert(not ok and tostring(err):find("后来"), tostring(err))
  )");
  EXPECT_TRUE(ReadFile(file()) == *content_);
}

TEST_F(HttpDownload, AsyncEventsArriveInOrderOnTheMainThread) {
  HttpServer server([&](const HttpRequestRecord& request) {
    return testing_support::ServeRange(content_, request);
  });
  Prepare(std::nullopt);
  auto sink = Sink::Make();
  HttpUtil::AsyncDownloadFile(server.Url("/pkg.zip"), file(), 0, sink->Events());
  ASSERT_TRUE(StepUntil([&] { return sink->Has("succ"); }));
  auto got = sink->all();
  uint64_t last = 0;
  for (const auto& g : got) {
    EXPECT_EQ(g.thread, std::this_thread::get_id());
    if (g.word != "trans") continue;
    EXPECT_GT(g.now, last);
    last = g.now;
  }
  EXPECT_EQ(got.back().word, "succ");
  EXPECT_EQ(last, content_->size());
  EXPECT_TRUE(ReadFile(file()) == *content_);
}

// --- the streaming handler on the engine's web request ---

class HttpHandler : public NetTest {};

TEST_F(HttpHandler, StreamsTheBodyToTheScript) {
  const std::string content = RandomBytes(5000, 3);
  HttpServer server([&](const HttpRequestRecord&) { return HttpReply::Text(200, content); });
  Lua().Global().Set("URL", server.Url("/"));
  Lua().Global().Set("CONTENT", content);
  Run(R"(
    events, sizes, received = {}, {}, {}
    handler = HttpDownloadHandler(function(event, data, n, total)
      events[#events + 1] = event
      if event == "recv_length" then assert(data == "" and n == 5000 and total == 5000) end
      if event == "tran" then
        assert(#data == n and total == 5000)
        sizes[#sizes + 1] = n
        received[#received + 1] = data
      end
      if event == "complete" then completed = data; assert(n == #data and total == #data) end
      return true
    end, true, 512)
    assert(handler.Tag == "" and handler.TotoalReceive == 0)
    handler.Tag = "包"
    request = Engine.WebRequest(URL)
    request.downloadHandler = handler
    request.timeout = 5
    request:SendWebRequest(function(r) done = r end)
  )");
  ASSERT_TRUE(StepUntil([&] { return Eval<bool>("done ~= nil"); }));
  EXPECT_EQ(Eval<std::string>("events[1]"), "recv_length");
  EXPECT_EQ(Eval<std::string>("events[#events]"), "complete");
  Run(R"(
    for _, n in ipairs(sizes) do assert(n <= 512, n) end
    assert(table.concat(received) == CONTENT)
    assert(completed == CONTENT and handler.data == CONTENT)
    assert(handler.TotoalReceive == 5000 and handler.Tag == "包")
    assert(done.isDone and done.responseCode == 200 and done.error == "")
  )");
}

TEST_F(HttpHandler, AFalseAnswerAbortsTheTransfer) {
  HttpServer server([&](const HttpRequestRecord&) {
    HttpReply reply = HttpReply::Text(200, RandomBytes(8 << 20, 4));
    reply.pieceSize = 4096;
    reply.pieceGap = HttpReply::Ms(2);
    return reply;
  });
  Lua().Global().Set("URL", server.Url("/"));
  Run(R"(
    trans = 0
    handler = HttpDownloadHandler(function(event)
      if event == "tran" then trans = trans + 1 end
      if event == "complete" then completed = true end
      return trans < 3
    end, false, 1024)
    request = Engine.WebRequest(URL)
    request.downloadHandler = handler
    request:SendWebRequest(function(r) done = r end)
  )");
  ASSERT_TRUE(StepUntil([&] { return Eval<bool>("done ~= nil"); }));
  EXPECT_TRUE(server.WaitQuiet(5s));  // the server saw the client go
  Run(R"(
    assert(trans == 3, trans)
    assert(not completed and done.error ~= "")
    assert(handler.data == "" and handler.TotoalReceive > 0 and handler.TotoalReceive <= 3 * 1024)
  )");
}

TEST_F(HttpHandler, AClaimedLengthReservesNoMoreThanItsCap) {
  HttpServer server([&](const HttpRequestRecord&) {
    HttpReply reply = HttpReply::Text(200, RandomBytes(1000, 8));
    reply.claimedLength = uint64_t{1} << 40;  // then the connection ends after 1000 bytes
    return reply;
  });
  Lua().Global().Set("URL", server.Url("/"));
  Run(R"(
    got = 0
    handler = HttpDownloadHandler(function(event, data, n, total)
      if event == "recv_length" then claimed = total end
      if event == "tran" then got = got + n end
      if event == "complete" then completed = true end
      return true
    end)
    request = Engine.WebRequest(URL)
    request.downloadHandler = handler
    request:SendWebRequest(function(r) done = r end)
  )");
  ASSERT_TRUE(StepUntil([&] { return Eval<bool>("done ~= nil"); }));
  Run(R"(
    assert(claimed == 1 << 40 and got == 1000 and #handler.data == 1000)
    assert(not completed and done.error ~= "")
  )");
}

TEST_F(HttpHandler, WithoutAHandlerTheDataIsStillKept) {
  const std::string content = RandomBytes(3000, 9);
  HttpServer server([&](const HttpRequestRecord&) { return HttpReply::Text(200, content); });
  Lua().Global().Set("URL", server.Url("/"));
  Lua().Global().Set("CONTENT", content);
  Run(R"(
    handler = HttpDownloadHandler(nil, true, 100)
    request = Engine.WebRequest(URL)
    request.downloadHandler = handler
    request:SendWebRequest(function(r) done = r end)
  )");
  ASSERT_TRUE(StepUntil([&] { return Eval<bool>("done ~= nil"); }));
  Run("assert(handler.data == CONTENT and handler.TotoalReceive == 3000 and done.error == '')");
}

// Keeps what it receives.
class KeepingHandler : public engine::DownloadHandler {
 public:
  static constexpr std::size_t kBuffer = 64 * 1024;
  KeepingHandler() : DownloadHandler(kBuffer) {}
  std::string kept;

 protected:
  bool ReceiveData(const uint8_t* data, int length) override {
    kept.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    return true;
  }
};

TEST_F(HttpHandler, ATransferPausesWhileTheMainThreadTakesNothing) {
  const auto content = std::make_shared<const std::string>(RandomBytes(24 << 20, 12));
  HttpServer server([&](const HttpRequestRecord& request) {
    return testing_support::ServeRange(content, request);
  });
  const std::size_t bound = engine::WebRequest::kMaxPendingBytes + KeepingHandler::kBuffer;
  enum class Then { Take, Abort, ResetTheRuntime };
  for (Then then : {Then::Take, Then::Abort, Then::ResetTheRuntime}) {
    const int ended = server.ended();
    auto handler = std::make_shared<KeepingHandler>();
    auto request = engine::WebRequest::Create(server.Url("/"));
    request->downloadHandler = handler;
    request->timeout = 1;
    std::optional<std::string> error;
    request->SendWebRequest([&](const auto& r) { error = r->error(); });
    // Nothing is stepped: the bytes wait, up to their bound, and the transfer pauses.
    auto end = std::chrono::steady_clock::now() + 10s;
    while (request->pendingBytes() < engine::WebRequest::kMaxPendingBytes &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(300ms);
    EXPECT_GE(request->pendingBytes(), engine::WebRequest::kMaxPendingBytes);
    EXPECT_LE(request->pendingBytes(), bound);
    EXPECT_EQ(server.ended(), ended);  // paused, not cut
    switch (then) {
      case Then::Take:
        // A pause longer than the time-out: the peer has not been idle meanwhile.
        std::this_thread::sleep_for(1200ms);
        ASSERT_TRUE(StepUntil([&] { return error.has_value(); }));
        EXPECT_EQ(*error, "");
        EXPECT_TRUE(handler->kept == *content);
        EXPECT_EQ(request->pendingBytes(), 0u);
        break;
      case Then::Abort:
        request->Abort();
        ASSERT_TRUE(StepUntil([&] { return error.has_value(); }));
        EXPECT_EQ(*error, "Request aborted");
        break;
      case Then::ResetTheRuntime:  // no one will take the bytes: the worker ends
        engine::Runtime::Reset();
        EXPECT_TRUE(engine::Workers::WaitIdle(10s));
        break;
    }
    EXPECT_TRUE(server.WaitQuiet(10s));
  }
}

TEST_F(HttpHandler, AProcessEndsWhileATransferIsPaused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto content = std::make_shared<const std::string>(16 << 20, 'k');
        HttpServer server([&](const HttpRequestRecord& request) {
          return testing_support::ServeRange(content, request);
        });
        auto request = engine::WebRequest::Create(server.Url("/"));
        request->downloadHandler = std::make_shared<KeepingHandler>();
        request->SendWebRequest();
        while (request->pendingBytes() < engine::WebRequest::kMaxPendingBytes)
          std::this_thread::sleep_for(1ms);
        std::exit(3);  // the paused worker ends with the process
      },
      testing::ExitedWithCode(3), "");
}

TEST_F(HttpHandler, ADisposedEnvironmentHearsNothing) {
  HttpServer server([&](const HttpRequestRecord&) {
    HttpReply reply = HttpReply::Text(200, "late");
    reply.headDelay = HttpReply::Ms(200);
    return reply;
  });
  Lua().Global().Set("URL", server.Url("/"));
  Run(R"(
    handler = HttpDownloadHandler(function(event) Probe.Note(event) return true end)
    request = Engine.WebRequest(URL)
    request.downloadHandler = handler
    request:SendWebRequest(function() Probe.Note("done") end)
  )");
  env_->Dispose();
  env_.reset();
  ASSERT_TRUE(engine::Workers::WaitIdle(10s));
  StepFor(50ms);
  EXPECT_TRUE(Notes().empty());
}

}  // namespace
