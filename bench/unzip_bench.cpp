// Unpacking archives made by Info-ZIP zip, against Info-ZIP unzip -q of the same archive
// in the same run, and the main thread's cost of the asynchronous form's events.
//
// Small: 10,000 entries of 200 B to 2 KiB in 100 folders. Large: one entry of 256 MiB
// (text-like, deflating to about a third). Each iteration unpacks into an empty folder
// with UnzipFile, then with `unzip -q -o`; the folders are removed outside the timing.
// `MBps` is our speed over the uncompressed bytes, `peer_MBps` unzip's, and `ratio` our
// speed / unzip's (above 1: faster).
//
// Events: AsyncUnzipFile of the small archive (10,001 events) with a callback that does
// nothing; once the worker has ended, the main thread drains its queue. `ns_per_event`
// is that drain over the events; `ratio` against calling the callback directly as the
// synchronous form does (`direct_ns_per_event`).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <fmt/format.h>

#include "engine/core/log.h"
#include "engine/core/post_queue.h"
#include "engine/host/worker_thread.h"
#include "resources/unzip.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Fixture {
  fs::path root;
  fs::path small, large;
  int64_t smallBytes = 0, largeBytes = 0;

  Fixture() {
    engine::Log::SetEnabled(false);
    root = fs::temp_directory_path() / ("unzip-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "small");
    std::mt19937 random(42);
    const std::string words[] = {"fish ", "net ",  "coin ", "reef ",
                                 "boss ", "wave ", "gold ", "42 "};
    for (int i = 0; i < 10000; ++i) {
      fs::path dir = root / "small" / fmt::format("d{}", i % 100);
      fs::create_directories(dir);
      std::string text;
      std::size_t size = 200 + random() % 1848;
      while (text.size() < size) text += words[random() % 8];
      text.resize(size);
      std::ofstream(dir / fmt::format("f{}.txt", i), std::ios::binary) << text;
      smallBytes += static_cast<int64_t>(size);
    }
    fs::create_directories(root / "large");
    {
      std::ofstream big(root / "large" / "big.bin", std::ios::binary);
      std::string block(1 << 20, '\0');
      for (int mb = 0; mb < 256; ++mb) {
        for (std::size_t i = 0; i < block.size();) {
          const std::string& w = words[random() % 8];
          for (char c : w)
            if (i < block.size()) block[i++] = c;
          if (i < block.size() && random() % 16 == 0) block[i++] = static_cast<char>(random());
        }
        big.write(block.data(), static_cast<std::streamsize>(block.size()));
      }
      largeBytes = int64_t{256} << 20;
    }
    small = root / "small.zip";
    large = root / "large.zip";
    Shell("cd '" + (root / "small").string() + "' && zip -q -r '" + small.string() + "' .");
    Shell("cd '" + (root / "large").string() + "' && zip -q '" + large.string() + "' big.bin");
    fs::remove_all(root / "small");
    fs::remove_all(root / "large");
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  static void Shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  }
};

Fixture& Get() {
  static Fixture fixture;
  return fixture;
}

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Info-ZIP unzip, started without a shell.
void PeerUnzip(const fs::path& archive, const fs::path& out) {
  std::string a = archive.string(), o = out.string();
  const char* argv[] = {"unzip", "-q", "-o", a.c_str(), "-d", o.c_str(), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "unzip", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
    throw std::runtime_error("cannot start unzip");
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("unzip failed");
}

void Against(benchmark::State& state, const fs::path& archive, int64_t bytes) {
  const fs::path ours = Get().root / "ours", peer = Get().root / "peer";
  double oursTotal = 0, peerTotal = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    bool ok =
        krodu::Unzip::UnzipFile(archive.string(), ours.string(), std::nullopt, nullptr, nullptr);
    auto t1 = Clock::now();
    PeerUnzip(archive, peer);
    auto t2 = Clock::now();
    if (!ok) state.SkipWithError("UnzipFile failed");
    oursTotal += Seconds(t0, t1);
    peerTotal += Seconds(t1, t2);
    state.SetIterationTime(Seconds(t0, t1));
    fs::remove_all(ours);
    fs::remove_all(peer);
  }
  double mb = static_cast<double>(bytes) / 1e6 * static_cast<double>(state.iterations());
  state.counters["MBps"] = mb / oursTotal;
  state.counters["peer_MBps"] = mb / peerTotal;
  state.counters["ratio"] = peerTotal / oursTotal;
}

void SmallEntries(benchmark::State& state) {
  Against(state, Get().small, Get().smallBytes);
}
void OneLargeEntry(benchmark::State& state) {
  Against(state, Get().large, Get().largeBytes);
}

void AsyncEvents(benchmark::State& state) {
  const fs::path out = Get().root / "async";
  auto queue = engine::PostQueue::Main();
  int64_t delivered = 0;
  krodu::Unzip::UnzipCallback cb = [&delivered](const std::string&, const std::string&,
                                                const std::string&, int64_t, int64_t, int64_t,
                                                int64_t) { benchmark::DoNotOptimize(++delivered); };
  double drainTotal = 0, directTotal = 0;
  int64_t events = 0;
  for (auto _ : state) {
    delivered = 0;
    auto thread =
        krodu::Unzip::AsyncUnzipFile(Get().small.string(), out.string(), std::nullopt, cb);
    thread->Join();
    auto t0 = Clock::now();
    queue->Drain();
    auto t1 = Clock::now();
    int64_t n = delivered;
    const std::string name = "unzip_file_succ", tips = "d0/f0.txt", type = "file";
    for (int64_t i = 0; i < n; ++i) cb(name, tips, type, i + 1, n, i, n);
    auto t2 = Clock::now();
    drainTotal += Seconds(t0, t1);
    directTotal += Seconds(t1, t2);
    events += n;
    state.SetIterationTime(Seconds(t0, t1));
    fs::remove_all(out);
  }
  state.counters["events"] = static_cast<double>(events) / static_cast<double>(state.iterations());
  state.counters["ns_per_event"] = drainTotal / static_cast<double>(events) * 1e9;
  state.counters["direct_ns_per_event"] = directTotal / static_cast<double>(events) * 1e9;
  state.counters["ratio"] = drainTotal / directTotal;
}

BENCHMARK(SmallEntries)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(OneLargeEntry)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(AsyncEvents)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
