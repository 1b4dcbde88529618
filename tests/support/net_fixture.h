#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/log.h"
#include "engine/host/worker.h"
#include "engine/lua/bind.h"
#include "engine/lua/env.h"
#include "engine/lua/error.h"
#include "platform/http_bindings.h"
#include "platform/http_util.h"
#include "support/lua_run.h"
#include "support/player_fixture.h"

namespace http_testing {

using namespace std::chrono_literals;

// What a callback received, and on which thread.
struct Got {
  std::string word, text;
  uint64_t now = 0, total = 0;
  double speed = 0;
  std::thread::id thread;
};

// Collects callbacks from any thread; callbacks hold it by shared_ptr, so a late one
// never outlives it.
class Sink : public std::enable_shared_from_this<Sink> {
 public:
  static std::shared_ptr<Sink> Make() { return std::make_shared<Sink>(); }

  krodu::HttpUtil::HttpRequestCallback Request() {
    return [self = shared_from_this()](const std::string& w, const std::string& t) {
      self->Add({w, t});
    };
  }
  krodu::HttpUtil::HttpEventCallback Events() {
    return [self = shared_from_this()](const std::string& w, const std::string& t, uint64_t now,
                                       uint64_t total, double speed) {
      self->Add({w, t, now, total, speed});
    };
  }
  void Add(Got got) {
    got.thread = std::this_thread::get_id();
    std::lock_guard lock(mutex_);
    got_.push_back(std::move(got));
  }
  std::vector<Got> all() const {
    std::lock_guard lock(mutex_);
    return got_;
  }
  std::vector<std::string> words() const {
    std::vector<std::string> out;
    for (const auto& g : all()) out.push_back(g.word);
    return out;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return got_.size();
  }
  // The words other than "trans".
  std::vector<std::string> endings() const {
    std::vector<std::string> out;
    for (const auto& g : all())
      if (g.word != "trans") out.push_back(g.word);
    return out;
  }
  bool Has(const std::string& word) const {
    for (const auto& g : all())
      if (g.word == word) return true;
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Got> got_;
};

// A value the test sets and a server thread reads.
template <class T>
class Shared {
 public:
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

inline std::string RandomBytes(std::size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(random());
  return out;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Notes made by scripts through Probe.Note(text), on the main thread.
inline std::vector<std::string>& Notes() {
  static std::vector<std::string> notes;
  return notes;
}

inline void BindForTests() {
  static bool done = [] {
    krodu::BindHttp();
    engine::lua::Class<void>("Probe").Static(
        "Note", [](const std::string& text) { Notes().push_back(text); });
    return true;
  }();
  (void)done;
}

// A stepping player with the HTTP classes bound, a Lua environment on demand, and a
// check at the end that every worker has ended.
class NetTest : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    BindForTests();
    Notes().clear();
    // Failures are logged with their stack traces by design: keep them off the console.
    engine::Log::SetConsoleEnabled(false);
  }
  void TearDown() override {
    EXPECT_TRUE(engine::Workers::WaitIdle(30s)) << "a worker thread is still running";
    env_.reset();
    PlayerTest::TearDown();
    engine::Log::SetConsoleEnabled(true);
  }

  // Steps frames until `done` holds or `cap` passes; true when it holds.
  template <class P>
  bool StepUntil(P done, std::chrono::milliseconds cap = 15s) {
    auto end = std::chrono::steady_clock::now() + cap;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Step();
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  // Steps frames for `d`, for checks that nothing more arrives.
  void StepFor(std::chrono::milliseconds d) {
    auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) {
      Step();
      std::this_thread::sleep_for(2ms);
    }
  }

  engine::lua::LuaEnv& Lua() {
    if (!env_) env_ = engine::lua::LuaEnv::Create();
    return *env_;
  }
  void Run(const std::string& code) { testing_support::RunLuaChunk(Lua(), code); }
  template <class T>
  T Eval(const std::string& expression) {
    auto results = Lua().DoString("return " + expression, "eval");
    return engine::lua::ValueAs<T>(Lua().state(),
                                   results.empty() ? engine::lua::LuaValue() : results.front());
  }

  std::shared_ptr<engine::lua::LuaEnv> env_;
};

}  // namespace http_testing
