// AsyncDNS against a loopback DNS responder.
#include <gtest/gtest.h>

#include <set>

#include "engine/core/log.h"
#include "platform/async_dns.h"
#include "support/dns_server.h"
#include "support/net_fixture.h"

namespace {

using namespace http_testing;
using krodu::AsyncDNS;
using testing_support::DnsServer;
using Kind = DnsServer::Kind;

class Dns : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    AsyncDNS::DNSCache.clear();
    AsyncDNS::SetResolverOptions({dns_.address(), 300, 2});
    Run(R"(
      answers = {}
      function record(status, detail, list)
        local entry = status .. "|" .. detail
        if list ~= nil then
          local parts = {}
          for i, info in ipairs(list) do parts[i] = info.IPAddress .. "/" .. info.AddressFamily end
          entry = entry .. "|" .. table.concat(parts, ",")
        end
        answers[#answers + 1] = entry
      end
    )");
  }
  void TearDown() override {
    AsyncDNS::SetResolverOptions({});
    NetTest::TearDown();
  }
  void Lookup(const std::string& host, int validSeconds, double timeout) {
    Lua().Global().Set("HOST", host);
    Lua().Global().Set("VALID", validSeconds);
    Lua().Global().Set("TIMEOUT", timeout);
    Run("AsyncDNS.AsyncGetAdressInfo(HOST, VALID, TIMEOUT, record)");
  }
  std::vector<std::string> Answers() {
    std::vector<std::string> out;
    int n = Eval<int>("#answers");
    for (int i = 1; i <= n; ++i) out.push_back(Eval<std::string>(fmt::format("answers[{}]", i)));
    return out;
  }
  bool WaitAnswers(std::size_t n) {
    return StepUntil([&] { return static_cast<std::size_t>(Eval<int>("#answers")) >= n; });
  }
  // Lets every lookup finish and its outcome reach the main thread.
  void Settle() {
    ASSERT_TRUE(engine::Workers::WaitIdle(10s));
    Step();
  }
  std::vector<std::string> Cached(const std::string& host) {
    std::vector<std::string> out;
    auto it = AsyncDNS::DNSCache.find(host);
    if (it == AsyncDNS::DNSCache.end()) return out;
    for (const auto& info : it->second.IPAddress)
      out.push_back(info.IPAddress + "/" + info.AddressFamily);
    return out;
  }

  DnsServer dns_;
};

TEST_F(Dns, LooksUpBothFamiliesAndCachesThem) {
  dns_.Set("game.test", {Kind::Answer, {"10.1.2.3", "fd00::7"}});
  Lookup("game.test", 60, 2.0);
  ASSERT_TRUE(WaitAnswers(1));
  Settle();
  auto answers = Answers();
  ASSERT_EQ(answers.size(), 1u);
  auto cached = Cached("game.test");
  EXPECT_EQ(std::set<std::string>(cached.begin(), cached.end()),
            (std::set<std::string>{"10.1.2.3/InterNetwork", "fd00::7/InterNetworkV6"}));
  // The answer lists what the cache holds, in the lookup's order.
  EXPECT_EQ(answers[0], "succ|dns|" + cached[0] + "," + cached[1]);
}

TEST_F(Dns, ACacheHitAnswersAtOnceAndTheLookupStillRefreshes) {
  dns_.Set("slow.test", {Kind::Answer, {"10.0.0.1"}});
  Lookup("slow.test", 60, 2.0);
  ASSERT_TRUE(WaitAnswers(1));
  Settle();
  dns_.Set("slow.test", {Kind::Answer, {"10.0.0.2"}, 400ms});
  Lookup("slow.test", 60, 0.1);  // the time-out passes before the slow lookup ends
  EXPECT_EQ(Answers().back(), "succ|cache|10.0.0.1/InterNetwork");  // within the call
  Settle();
  EXPECT_EQ(Answers().size(), 2u);  // no "timeout" after the cache's answer
  EXPECT_EQ(Cached("slow.test"), std::vector<std::string>{"10.0.0.2/InterNetwork"});
  Lookup("slow.test", 60, 2.0);
  EXPECT_EQ(Answers().back(), "succ|cache|10.0.0.2/InterNetwork");
  Settle();
}

TEST_F(Dns, ValidSecondsZeroWaitsForTheLookup) {
  dns_.Set("zero.test", {Kind::Answer, {"10.0.0.5"}});
  Lookup("zero.test", 60, 2.0);
  ASSERT_TRUE(WaitAnswers(1));
  Settle();
  Lookup("zero.test", 0, 2.0);
  EXPECT_EQ(Answers().size(), 1u);
  ASSERT_TRUE(WaitAnswers(2));
  EXPECT_EQ(Answers().back(), "succ|dns|10.0.0.5/InterNetwork");
}

TEST_F(Dns, ATimeoutFirstLeavesTheResultForTheNextCall) {
  dns_.Set("late.test", {Kind::Answer, {"10.0.0.9"}, 500ms});
  Lookup("late.test", 60, 0.15);
  ASSERT_TRUE(WaitAnswers(1));
  EXPECT_EQ(Answers(), std::vector<std::string>{"timeout|timeout"});
  Settle();
  EXPECT_EQ(Answers().size(), 1u);
  EXPECT_EQ(Cached("late.test"), std::vector<std::string>{"10.0.0.9/InterNetwork"});
  Lookup("late.test", 60, 2.0);
  EXPECT_EQ(Answers().back(), "succ|cache|10.0.0.9/InterNetwork");
  Settle();
}

TEST_F(Dns, ATimeoutOfZeroWinsUnlessTheLookupIsComplete) {
  dns_.Set("quick.test", {Kind::Answer, {"10.0.0.3"}});
  struct Case {
    std::string host, answer;
  } cases[] = {
      {"quick.test", "timeout|timeout"},
      {"127.0.0.1", "succ|dns|127.0.0.1/InterNetwork"},  // address texts complete at once
      {"::1", "succ|dns|::1/InterNetworkV6"},
  };
  for (const auto& c : cases) {
    Run("answers = {}");
    Lookup(c.host, 60, 0);
    ASSERT_TRUE(WaitAnswers(1));
    Settle();
    EXPECT_EQ(Answers(), std::vector<std::string>{c.answer}) << c.host;
  }
  EXPECT_EQ(Cached("quick.test"), std::vector<std::string>{"10.0.0.3/InterNetwork"});
}

TEST_F(Dns, FailuresAnswerOnce) {
  dns_.Set("empty.test", {Kind::Empty});
  dns_.Set("silent.test", {Kind::Silent});
  struct Case {
    std::string host;
    double timeout;
    std::string answer;
    bool logged;
  } cases[] = {
      {"missing.test", 2.0, "fail|exception", true},  // NXDOMAIN
      {"empty.test", 2.0, "fail|emptyResult", false},
      {"silent.test", 0.2, "timeout|timeout", true},  // the resolver gives up later
  };
  for (const auto& c : cases) {
    Run("answers = {}");
    log_.Clear();
    Lookup(c.host, 60, c.timeout);
    ASSERT_TRUE(WaitAnswers(1)) << c.host;
    Settle();
    EXPECT_EQ(Answers(), std::vector<std::string>{c.answer}) << c.host;
    auto errors = log_.messages(engine::LogLevel::Error);
    EXPECT_EQ(errors.size(), c.logged ? 1u : 0u) << c.host;
    if (!errors.empty()) {
      EXPECT_NE(errors[0].find(c.host), std::string::npos) << errors[0];
      EXPECT_NE(errors[0].find('\n'), std::string::npos) << errors[0];
    }
    EXPECT_TRUE(Cached(c.host).empty());
  }
  EXPECT_GE(dns_.queries("silent.test"), 2);
}

TEST_F(Dns, BadArgumentsFailInTheCall) {
  dns_.Set("fine.test", {Kind::Answer, {"10.0.0.4"}});
  for (const char* call : {"AsyncDNS.AsyncGetAdressInfo('fine.test', 60, -5, record)",
                           "AsyncDNS.AsyncGetAdressInfo('fine.test', 60, 0/0, record)",
                           "AsyncDNS.AsyncGetAdressInfo(nil, 60, 1, record)",
                           "AsyncDNS.AsyncGetAdressInfo('fine.test\\0.evil', 60, 1, record)"}) {
    Run("answers = {}");
    log_.Clear();
    Run(call);
    EXPECT_EQ(Answers(), std::vector<std::string>{"fail|exception"}) << call;
    EXPECT_EQ(log_.Count(engine::LogLevel::Error), 1) << call;
  }
  Settle();
  EXPECT_TRUE(Cached("fine.test").empty());
  EXPECT_TRUE(Cached(std::string("fine.test\0.evil", 15)).empty());
  EXPECT_EQ(dns_.queries("fine.test"), 0);
}

TEST_F(Dns, WithoutACallbackTheCacheIsStillRefreshed) {
  dns_.Set("quiet.test", {Kind::Answer, {"10.0.0.6"}});
  Run("AsyncDNS.AsyncGetAdressInfo('quiet.test', 60, 2)");
  Settle();
  EXPECT_EQ(Cached("quiet.test"), std::vector<std::string>{"10.0.0.6/InterNetwork"});
}

TEST_F(Dns, ADisposedEnvironmentHearsNothing) {
  dns_.Set("after.test", {Kind::Answer, {"10.0.0.8"}, 150ms});
  Run("AsyncDNS.AsyncGetAdressInfo('after.test', 60, 2, function(s) Probe.Note(s) end)");
  env_->Dispose();
  env_.reset();
  Settle();
  StepFor(20ms);
  EXPECT_TRUE(Notes().empty());
  EXPECT_EQ(Cached("after.test"), std::vector<std::string>{"10.0.0.8/InterNetwork"});
}

}  // namespace
