// Reliability figures of HttpUtil on loopback, one run each (counters, not timings):
//
// ResumedDownload: a 64 MiB download whose first five answers are interrupted at random
// points (closed early or stalled past the 300 ms time-out), each failure resumed from
// the file's size, until it succeeds. `identical` is 1 when the file's SHA-256 is the
// source's; `attempts` counts the calls.
//
// ThousandRequests: 1,000 AsyncRequestInfo calls (time-out 300 ms), 10% of them dropped
// by the server without an answer or stalled; `wrong` counts the calls whose callbacks
// were not exactly the one the rules give (succ, fail, timeout). Threads and open file
// handles are counted before and after.
//
// MirrorRepeat: RepeatRequestInfoUntilSucc over four mirrors of which three hang
// (interval 100 ms, time-out 300 ms, wait 3000 ms), ten runs; `worst_ms` is the slowest
// success, `failures` the runs without one.
//
// RepeatsUnderLoad/N: N RepeatRequestInfoUntilSucc at once against a mirror that hangs
// (interval 100 ms, time-out 6000 ms, wait 2000 ms), so that their attempts fill the
// shared pool from 22 repeats on. `on_time` counts the repeats whose "allTimeout"
// reached its callback before any attempt had reached its own time-out, `latest_ms` is
// the last "allTimeout" (0 when some never came within 40 s), `ratio` that over the
// same figure of a single repeat measured first.
//
// WebRequestMemory: a 64 MiB Engine.WebRequest whose download handler writes each piece
// to a file through its 64 KiB receive buffer, the main thread draining its queue once
// per 16 ms frame, against the same download by DownloadFile, which writes on its worker
// as the bytes come, after one unmeasured download. `peak_mib` and `baseline_peak_mib`
// are the resident memory each raised at its peak (VmHWM after a trim and a reset),
// `ratio` the one over the other; `complete` is 1 when both files hold the whole
// content.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "engine/core/log.h"
#include "engine/core/post_queue.h"
#include "engine/host/web_request.h"
#include "engine/host/worker.h"
#include "platform/http_util.h"
#include "support/http_server.h"

namespace {

using krodu::HttpUtil;
using testing_support::HttpReply;
using testing_support::HttpRequestRecord;
using testing_support::HttpServer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string Sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), size);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

int Count(const char* dir) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

void ResumedDownload(benchmark::State& state) {
  engine::Log::SetEnabled(false);
  std::mt19937_64 random(20240601);
  auto content = std::make_shared<std::string>(64u << 20, '\0');
  for (auto& c : *content) c = static_cast<char>(random());
  std::shared_ptr<const std::string> source = content;
  std::mutex mutex;
  int served = 0;
  HttpServer server([&](const HttpRequestRecord& request) {
    HttpReply reply = testing_support::ServeRange(source, request);
    std::lock_guard lock(mutex);
    if (served < 5 && reply.status == 206) {
      std::size_t left = source->size() - reply.offset;
      std::size_t at = std::uniform_int_distribution<std::size_t>(1, left - 1)(random);
      if (served % 2 == 0) {
        reply.cutAfter = at;
      } else {
        reply.stallAfter = at;
        reply.stallFor = 2000ms;
      }
    }
    ++served;
    return reply;
  });
  const std::string path = (std::filesystem::temp_directory_path() / "krodu-resume.bin").string();
  for (auto _ : state) {
    std::filesystem::remove(path);
    int attempts = 0;
    std::string last;
    int64_t pos = 0;
    while (last != "succ" && attempts < 20) {
      ++attempts;
      HttpUtil::DownloadFile(
          server.Url("/big"), path, pos,
          [&](const std::string& word, const std::string&, uint64_t, uint64_t, double) {
            if (word != "trans") last = word;
          },
          300);
      pos = static_cast<int64_t>(std::filesystem::file_size(path));
    }
    state.counters["attempts"] = attempts;
    state.counters["identical"] = Sha256(ReadAll(path)) == Sha256(*source) ? 1 : 0;
  }
  std::filesystem::remove(path);
}

void ThousandRequests(benchmark::State& state) {
  engine::Log::SetEnabled(false);
  auto queue = engine::PostQueue::Main();
  for (auto _ : state) {
    const int threadsBefore = Count("/proc/self/task");
    const int fdsBefore = Count("/proc/self/fd");
    {
      HttpServer server([](const HttpRequestRecord& request) {
        HttpReply reply = HttpReply::Text(200, "ok " + request.target);
        if (request.target.starts_with("/drop")) reply.drop = true;
        if (request.target.starts_with("/stall")) reply.hang = true;
        return reply;
      });
      struct Call {
        std::string expect;
        std::vector<std::string> got;
      };
      std::vector<Call> calls(1000);
      // Exactly 50 dropped and 50 stalled, spread at random.
      std::vector<int> kinds(1000, 2);
      std::fill(kinds.begin(), kinds.begin() + 50, 0);
      std::fill(kinds.begin() + 50, kinds.begin() + 100, 1);
      std::shuffle(kinds.begin(), kinds.end(), std::mt19937(7));
      int wrong = 0, dropped = 0, stalled = 0;
      for (int wave = 0; wave < 10; ++wave) {
        for (int i = wave * 100; i < wave * 100 + 100; ++i) {
          int kind = kinds[i];
          std::string path = fmt::format("/ok/{}", i);
          calls[i].expect = "succ ok " + path;
          if (kind == 0) {
            path = fmt::format("/drop/{}", i);
            calls[i].expect = "fail";
            ++dropped;
          } else if (kind == 1) {
            path = fmt::format("/stall/{}", i);
            calls[i].expect = "timeout ";
            ++stalled;
          }
          HttpUtil::AsyncRequestInfo(
              server.Url(path),
              [&calls, i](const std::string& word, const std::string& text) {
                calls[i].got.push_back(word == "fail" ? word : word + " " + text);
              },
              std::nullopt, "GET", 300);
        }
        engine::Workers::WaitIdle(60s);
        queue->Drain();
      }
      for (const auto& c : calls)
        if (c.got != std::vector<std::string>{c.expect}) ++wrong;
      state.counters["wrong"] = wrong;
      state.counters["dropped"] = dropped;
      state.counters["stalled"] = stalled;
      server.WaitQuiet(10s);
    }
    state.counters["threads_before"] = threadsBefore;
    state.counters["threads_after"] = Count("/proc/self/task");
    state.counters["fds_before"] = fdsBefore;
    state.counters["fds_after"] = Count("/proc/self/fd");
  }
}

void MirrorRepeat(benchmark::State& state) {
  engine::Log::SetEnabled(false);
  auto queue = engine::PostQueue::Main();
  auto hang = [](const HttpRequestRecord&) {
    HttpReply reply;
    reply.hang = true;
    return reply;
  };
  HttpServer a(hang), b(hang), c(hang);
  HttpServer good([](const HttpRequestRecord&) { return HttpReply::Text(200, "mirror"); });
  for (auto _ : state) {
    double worst = 0;
    int failures = 0;
    for (int run = 0; run < 10; ++run) {
      auto words = std::make_shared<std::vector<std::string>>();
      auto start = Clock::now();
      HttpUtil::RepeatRequestInfoUntilSucc(
          std::vector<std::string>{a.Url("/"), b.Url("/"), c.Url("/"), good.Url("/")}, 100, 0,
          [words](const std::string& word, const std::string&) { words->push_back(word); }, 300,
          3000);
      double took = 0;
      for (;;) {
        queue->Drain();
        auto& w = *words;
        if (std::find(w.begin(), w.end(), "succ") != w.end()) {
          took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
          break;
        }
        if (std::find(w.begin(), w.end(), "allTimeout") != w.end()) {
          ++failures;
          break;
        }
        std::this_thread::sleep_for(1ms);
      }
      worst = std::max(worst, took);
      a.WaitQuiet(5s);
      b.WaitQuiet(5s);
      c.WaitQuiet(5s);
    }
    state.counters["worst_ms"] = worst;
    state.counters["failures"] = failures;
  }
}

// Runs `count` repeats at once; the milliseconds until the last "allTimeout", 0 when
// some never came within 40 s, and in `onTime` the repeats whose word came before any
// attempt left the server.
double RepeatsAtOnce(int count, int& onTime) {
  auto queue = engine::PostQueue::Main();
  // Shared with the callbacks, which may outlive this call when words come late.
  auto hanging = std::make_shared<HttpServer>([](const HttpRequestRecord&) {
    HttpReply reply;
    reply.hang = true;
    return reply;
  });
  struct Ending {
    bool came = false;
    bool beforeAnyAttemptEnded = false;
  };
  auto endings = std::make_shared<std::vector<Ending>>(static_cast<std::size_t>(count));
  auto start = Clock::now();
  for (int i = 0; i < count; ++i)
    HttpUtil::RepeatRequestInfoUntilSucc(
        std::vector<std::string>{hanging->Url("/")}, 100, 0,
        [endings, i, hanging](const std::string& word, const std::string&) {
          if (word != "allTimeout") return;
          (*endings)[static_cast<std::size_t>(i)] = {true, hanging->ended() == 0};
        },
        6000, 2000);
  double latest = 0;
  for (;;) {
    queue->Drain();
    auto came = std::count_if(endings->begin(), endings->end(), [](auto& e) { return e.came; });
    if (came == count) {
      latest = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
    if (Clock::now() - start > 40s) break;
    std::this_thread::sleep_for(1ms);
  }
  onTime = static_cast<int>(std::count_if(endings->begin(), endings->end(),
                                          [](auto& e) { return e.beforeAnyAttemptEnded; }));
  hanging->WaitQuiet(60s);  // the attempts end by their own time-out
  queue->Drain();
  return latest;
}

void RepeatsUnderLoad(benchmark::State& state) {
  engine::Log::SetEnabled(false);
  for (auto _ : state) {
    int single = 0, onTime = 0;
    double baseline = RepeatsAtOnce(1, single);
    double latest = RepeatsAtOnce(static_cast<int>(state.range(0)), onTime);
    state.counters["on_time"] = onTime;
    state.counters["latest_ms"] = latest;
    state.counters["ratio"] = baseline > 0 ? latest / baseline : 0;
  }
}

// Resident memory in KiB: "VmRSS" now or "VmHWM", the peak since the last reset.
long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field)) return std::stol(line.substr(std::strlen(field) + 1));
  return -1;
}

// The rise of the resident memory's peak over what was resident when it began.
class PeakRise {
 public:
  PeakRise() {
    // Memory freed before gives nothing room to hide in; the peak starts again from now.
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    start_ = StatusKb("VmRSS");
  }
  double MiB() const { return static_cast<double>(StatusKb("VmHWM") - start_) / 1024.0; }

 private:
  long start_ = 0;
};

// Writes what it receives to a file, one piece at a time.
class FileHandler : public engine::DownloadHandler {
 public:
  FileHandler(const std::string& path, std::size_t bufferSize)
      : DownloadHandler(bufferSize), file_(std::fopen(path.c_str(), "wb")) {}
  ~FileHandler() override { std::fclose(file_); }

 protected:
  bool ReceiveData(const uint8_t* data, int length) override {
    return std::fwrite(data, 1, static_cast<std::size_t>(length), file_) ==
           static_cast<std::size_t>(length);
  }

 private:
  std::FILE* file_;
};

void WebRequestMemory(benchmark::State& state) {
  engine::Log::SetEnabled(false);
  auto queue = engine::PostQueue::Main();
  std::mt19937_64 random(99);
  auto content = std::make_shared<std::string>(64u << 20, '\0');
  for (auto& c : *content) c = static_cast<char>(random());
  std::shared_ptr<const std::string> source = content;
  HttpServer server([&](const HttpRequestRecord& request) {
    return testing_support::ServeRange(source, request);
  });
  const auto dir = std::filesystem::temp_directory_path();
  const std::string basePath = (dir / "krodu-memory-base.bin").string();
  const std::string webPath = (dir / "krodu-memory-web.bin").string();
  // Once first, so that both measured downloads find the worker's thread stack and the
  // client's state made.
  HttpUtil::DownloadFile(server.Url("/"), basePath, 0, nullptr, 10000);
  for (auto _ : state) {
    std::filesystem::remove(basePath);
    double baseline = 0;
    {
      PeakRise peak;
      HttpUtil::DownloadFile(server.Url("/"), basePath, 0, nullptr, 10000);
      baseline = peak.MiB();
    }
    double web = 0;
    {
      PeakRise peak;
      auto request = engine::WebRequest::Create(server.Url("/"));
      request->downloadHandler = std::make_shared<FileHandler>(webPath, 64 * 1024);
      request->timeout = 10;
      request->SendWebRequest();
      while (!request->isDone()) {
        queue->Drain();
        std::this_thread::sleep_for(16ms);
      }
      request->downloadHandler.reset();  // closes the file
      web = peak.MiB();
    }
    state.counters["peak_mib"] = web;
    state.counters["baseline_peak_mib"] = baseline;
    state.counters["ratio"] = baseline > 0 ? web / baseline : 0;
    state.counters["complete"] = ReadAll(basePath) == *source && ReadAll(webPath) == *source;
  }
  std::filesystem::remove(basePath);
  std::filesystem::remove(webPath);
}

BENCHMARK(ResumedDownload)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ThousandRequests)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(MirrorRepeat)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(RepeatsUnderLoad)
    ->Arg(5)
    ->Arg(21)
    ->Arg(22)
    ->Arg(30)
    ->Arg(72)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(WebRequestMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
