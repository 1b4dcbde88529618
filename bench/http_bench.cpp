// Loopback downloads through HttpUtil, against plain libcurl.
//
// Download: each iteration fetches the same file from a loopback server twice, once
// with HttpUtil::DownloadFile and once with a bare curl_easy_perform that fwrites into
// a file through a stdio buffer of the same size (the least any download does). Counters: MB/s of
// each, `ratio` DownloadFile time / libcurl time. The iteration time reported is DownloadFile's.
//
// ProgressPost: AsyncDownloadFile posts one event per 16 KiB read to the main thread.
// Each iteration lets a download finish unpumped, then times one drain of its events
// into a callback (a C++ function, or a Lua function through the binding), then the
// drain of as many empty posted closures. Counters: ns per event of each, `ratio`
// event / empty post.
#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/post_queue.h"
#include "engine/host/worker.h"
#include "engine/lua/callable.h"
#include "engine/lua/env.h"
#include "platform/http_util.h"
#include "support/http_server.h"

namespace {

using krodu::HttpUtil;
using testing_support::HttpReply;
using testing_support::HttpServer;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::shared_ptr<const std::string> Content(std::size_t size) {
  std::mt19937_64 random(42);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    uint64_t v = random();
    std::memcpy(bytes.data() + i, &v, 8);
  }
  return std::make_shared<const std::string>(std::move(bytes));
}

std::string TempFile(const char* name) {
  return (std::filesystem::temp_directory_path() / name).string();
}

size_t WriteToFile(char* data, size_t, size_t size, void* file) {
  return std::fwrite(data, 1, size, static_cast<std::FILE*>(file));
}

void PlainCurl(const std::string& url, const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  std::vector<char> buffer(64 * 1024);  // as DownloadFile's, so only the layers above differ
  std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
  curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  std::fclose(file);
}

void Download(benchmark::State& state) {
  engine::Log::SetEnabled(false);
  const auto content = Content(static_cast<std::size_t>(state.range(0)));
  HttpServer server([&](const testing_support::HttpRequestRecord&) {
    HttpReply reply;
    reply.content = content;
    reply.pieceSize = 1 << 20;
    return reply;
  });
  const std::string ours = TempFile("krodu-http-bench-ours.bin");
  const std::string plain = TempFile("krodu-http-bench-plain.bin");
  double oursTotal = 0, plainTotal = 0;
  for (auto _ : state) {
    std::filesystem::remove(ours);
    bool ok = false;
    auto t0 = Clock::now();
    HttpUtil::DownloadFile(server.Url("/file"), ours, 0,
                           [&](const std::string& word, const std::string&, uint64_t, uint64_t,
                               double) { ok = ok || word == "succ"; });
    double t = Since(t0);
    if (!ok) state.SkipWithError("the download failed");
    auto t1 = Clock::now();
    PlainCurl(server.Url("/file"), plain);
    plainTotal += Since(t1);
    oursTotal += t;
    state.SetIterationTime(t);
  }
  const double mb =
      static_cast<double>(content->size()) / 1e6 * static_cast<double>(state.iterations());
  state.counters["MBps"] = mb / oursTotal;
  state.counters["curl_MBps"] = mb / plainTotal;
  state.counters["ratio"] = oursTotal / plainTotal;
  std::filesystem::remove(ours);
  std::filesystem::remove(plain);
}

void ProgressPost(benchmark::State& state, bool lua) {
  engine::Log::SetEnabled(false);
  const auto content = Content(16 << 20);
  HttpServer server([&](const testing_support::HttpRequestRecord&) {
    HttpReply reply;
    reply.content = content;
    return reply;
  });
  auto queue = engine::PostQueue::Main();
  std::shared_ptr<engine::lua::LuaEnv> env;
  HttpUtil::HttpEventCallback callback;
  uint64_t seen = 0;
  if (lua) {
    env = engine::lua::LuaEnv::Create();
    auto f = env->DoString("n = 0 return function(word, text, now, total, speed) n = n + 1 end")
                 .front()
                 .AsFunction();
    callback = [f](const std::string& w, const std::string& t, uint64_t now, uint64_t total,
                   double speed) { f.Invoke(w, t, now, total, speed); };
  } else {
    callback = [&](const std::string&, const std::string&, uint64_t now, uint64_t, double) {
      seen += now;
    };
  }
  const std::string path = TempFile("krodu-http-bench-post.bin");
  double eventTotal = 0, emptyTotal = 0;
  std::size_t events = 0;
  for (auto _ : state) {
    std::filesystem::remove(path);
    HttpUtil::AsyncDownloadFile(server.Url("/file"), path, 0, callback);
    engine::Workers::WaitIdle(std::chrono::seconds(60));
    std::size_t n = queue->size();
    auto t0 = Clock::now();
    queue->Drain();
    double t = Since(t0);
    for (std::size_t i = 0; i < n; ++i) queue->Post([] {});
    auto t1 = Clock::now();
    queue->Drain();
    emptyTotal += Since(t1);
    eventTotal += t;
    events += n;
    state.SetIterationTime(t);
  }
  benchmark::DoNotOptimize(seen);
  state.counters["events"] = static_cast<double>(events) / static_cast<double>(state.iterations());
  state.counters["ns_per_event"] = eventTotal / static_cast<double>(events) * 1e9;
  state.counters["ns_per_empty_post"] = emptyTotal / static_cast<double>(events) * 1e9;
  state.counters["ratio"] = eventTotal / emptyTotal;
  std::filesystem::remove(path);
}

void ProgressPostCpp(benchmark::State& state) {
  ProgressPost(state, false);
}
void ProgressPostLua(benchmark::State& state) {
  ProgressPost(state, true);
}

BENCHMARK(Download)->Arg(16 << 20)->Arg(64 << 20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ProgressPostCpp)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ProgressPostLua)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
