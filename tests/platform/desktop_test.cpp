// The desktop host: the command line, the launcher's pipe and process, the window
// procedure, the store facade and the PC launcher's library.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <rapidjson/document.h>

#include "bridge/native_util.h"
#include "engine/core/application.h"
#include "engine/core/scene_object.h"
#include "engine/core/screen.h"
#include "engine/core/transform.h"
#include "engine/host/message_pipe.h"
#include "engine/host/native_library.h"
#include "engine/host/player_window.h"
#include "engine/host/window_table.h"
#include "platform/command_line_util.h"
#include "platform/ipc_pipe.h"
#include "platform/qh360.h"
#include "platform/steam_manager.h"
#include "platform/windows_platform.h"
#include "resources/text_codec.h"
#include "script/lua_env_util.h"
#include "support/player_fixture.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using engine::LogLevel;
using engine::host::PlayerWindow;
using engine::host::Windows;
using krodu::CommandLineUtil;
using krodu::WindowsPlatform;
using Options = CommandLineUtil::OptionMap;

std::string Base64(const std::string& text) {
  return krodu::text_codec::Base64Encode(reinterpret_cast<const uint8_t*>(text.data()),
                                         text.size());
}

void Launch(std::vector<std::string> args) {
  engine::Application::set_commandLineArgs(std::move(args));
  CommandLineUtil::InitCommandLineArgsInfo();
}

// A hosted command line: the program path holds a space, the window handle is the third
// argument.
std::vector<std::string> Hosted(int64_t window, std::optional<std::string> parent) {
  std::vector<std::string> args{"/opt/Krodu Games/krodu", "-hostWindow", std::to_string(window),
                                "-launchParam", Base64(R"({"launchFrom":"HostPC"})")};
  if (parent) {
    args.push_back("-parentPID");
    args.push_back(*parent);
  }
  return args;
}

// The launcher's end of the pipe: a listening SOCK_SEQPACKET socket of this user.
class LauncherPeer {
 public:
  explicit LauncherPeer(const std::string& pipeName) : path_(engine::host::PipePath(pipeName)) {
    ::unlink(path_.c_str());
    listen_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listen_, 1), 0);
  }
  ~LauncherPeer() {
    Disconnect();
    ::close(listen_);
    ::unlink(path_.c_str());
  }
  bool Accept(std::chrono::milliseconds wait) {
    pollfd p{listen_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return false;
    conn_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    return conn_ >= 0 && engine::host::PeerIsSameUser(conn_);
  }
  void Send(const std::string& message) {
    ASSERT_EQ(::send(conn_, message.data(), message.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(message.size()));
  }
  // The next message, skipping the greeting should it have come.
  std::optional<std::string> Receive(std::chrono::milliseconds wait) {
    for (;;) {
      pollfd p{conn_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return std::nullopt;
      char buffer[65536];
      ssize_t n = ::recv(conn_, buffer, sizeof buffer, 0);
      if (n <= 0) return std::nullopt;
      std::string message(buffer, static_cast<size_t>(n));
      if (message != "PipeConnect") return message;
    }
  }
  // The "eventData" of every message waiting, in order.
  std::vector<std::string> ReceiveAllData() {
    std::vector<std::string> out;
    while (auto message = Receive(200ms)) {
      rapidjson::Document doc;
      doc.Parse(message->c_str(), message->size());
      out.push_back(doc.IsObject() && doc.HasMember("eventData") ? doc["eventData"].GetString()
                                                                 : "not an event: " + *message);
    }
    return out;
  }
  void Disconnect() {
    if (conn_ >= 0) ::close(conn_);
    conn_ = -1;
  }

 private:
  std::string path_;
  int listen_ = -1;
  int conn_ = -1;
};

pid_t Spawn(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ), 0);
  return pid;
}

// Records the pause events it receives.
class PauseProbe : public engine::Behaviour {
  KRODU_OBJECT(PauseProbe, engine::Behaviour)
 public:
  std::vector<bool> pauses;

 protected:
  void OnApplicationPause(bool pause) override { pauses.push_back(pause); }
};
KRODU_DEFINE_TYPE(PauseProbe, "Tests.PauseProbe")

class Desktop : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    krodu::IPCPipe::connectTimeout = 5s;
    krodu::LuaEnvUtil::Init();
    Lua("events = {}");
    krodu::NativeUtil::NativeLuaEventCallback =
        Lua("return function(name, data) events[#events + 1] = name .. '|' .. data end")
            .at(0)
            .AsFunction();
  }
  void TearDown() override {
    WindowsPlatform::Stop();
    krodu::NativeUtil::NativeLuaEventCallback = {};
    krodu::LuaEnvUtil::Clear();
    Launch({});
    engine::Application::ResetQuit();
    PlayerTest::TearDown();
  }
  std::vector<engine::lua::LuaValue> Lua(const std::string& code) {
    return krodu::LuaEnvUtil::LuaEnv->DoString(code);
  }
  std::string Events() { return Lua("return table.concat(events, ';')").at(0).AsString(); }
  // A hosted start whose pipe the launcher has accepted.
  void StartConnected(LauncherPeer& peer, const PlayerWindow& window) {
    Launch(Hosted(window.handle(), std::to_string(::getpid())));
    WindowsPlatform::Start();
    ASSERT_TRUE(peer.Accept(5s));
    ASSERT_TRUE(StepUntil([] { return WindowsPlatform::pipe->IsConnected(); }));
    log_.Clear();
  }
  // Steps frames until `done` or a few seconds pass.
  template <class F>
  bool StepUntil(F done) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Step();
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
};

TEST(CommandLine, OptionMap) {
  struct Case {
    std::optional<std::vector<std::string>> args;
    Options expected;
    bool logsError;
  };
  for (const Case& c : std::vector<Case>{
           {{{"game.exe", "a", "-x", "1", "2", "-y"}},
            {{"game.exe", {}}, {"a", {}}, {"-x", {"1", "2"}}, {"-y", {}}},
            false},
           {{{"-", "-x", "-", ""}}, {{"-", {}}, {"-x", {"-", ""}}}, false},
           {{{"", "a", "a", "-x"}}, {{"a", {}}, {"-x", {}}}, false},
           {{{"-x", "1", "-y", "-x", "2", "-z"}}, {{"-x", {"1"}}, {"-y", {}}}, true},
           {std::nullopt, {}, false},
       }) {
    testing_support::LogCapture log;
    EXPECT_EQ(CommandLineUtil::AnalysisCommandLineArgs(c.args), c.expected);
    EXPECT_EQ(log.Contains(LogLevel::Error, "the option -x is given twice"), c.logsError);
  }
}

TEST(CommandLine, LaunchParameter) {
  struct Case {
    std::string launchParam;
    bool hosted;
    const char* line;
    std::optional<std::string> text;  // the option's first value after the hook
    LogLevel failureLevel;            // where a decoding or parsing failure goes
    bool fails;
  };
  const std::string json = R"({"launchFrom":"HostPC","uid":7})";
  for (const Case& c : std::vector<Case>{
           {Base64(json), true, "LaunchFrom=HostPC, IsInHost=True", json, LogLevel::Info, false},
           {R"({"launchFrom":"Host"})", true, "LaunchFrom=Host, IsInHost=True",
            R"({"launchFrom":"Host"})", LogLevel::Info, true},
           {Base64(R"({"launchFrom":"PCHost"})"), false, "LaunchFrom=PCHost, IsInHost=False",
            R"({"launchFrom":"PCHost"})", LogLevel::Info, false},
           {Base64("not json"), false, "LaunchFrom=null, IsInHost=False", "not json",
            LogLevel::Error, true},
       }) {
    testing_support::LogCapture log;
    Launch({"krodu", "-launchParam", c.launchParam});
    EXPECT_EQ(CommandLineUtil::IsInHost, c.hosted) << c.launchParam;
    EXPECT_TRUE(log.Contains(LogLevel::Info, c.line)) << c.launchParam;
    EXPECT_EQ(CommandLineUtil::GetCommandLineArg("-launchParam", 0), c.text);
    EXPECT_EQ(log.Count(c.failureLevel), c.fails ? (c.failureLevel == LogLevel::Info ? 2 : 1)
                                                 : (c.failureLevel == LogLevel::Info ? 1 : 0))
        << c.launchParam;
  }
  EXPECT_EQ(CommandLineUtil::launchParamObject, nullptr);

  testing_support::LogCapture log;
  Launch({"krodu", "-launchParam", Base64(json), "-v"});
  EXPECT_EQ(CommandLineUtil::GetLaunchParamForKey("uid"), "7");
  EXPECT_EQ(CommandLineUtil::GetLaunchParamForKey("none"), std::nullopt);
  EXPECT_EQ(CommandLineUtil::GetCommandLineArg(std::nullopt, 0), std::nullopt);
  EXPECT_EQ(CommandLineUtil::GetCommandLineArg("-launchParam", 1), std::nullopt);
  EXPECT_EQ(CommandLineUtil::GetCommandLineArg("-v", 0), std::nullopt);

  Launch({"krodu"});
  EXPECT_TRUE(log.Contains(LogLevel::Info, "LaunchFrom=null, IsInHost=False"));
  EXPECT_FALSE(CommandLineUtil::IsInHost);
}

TEST(CommandLine, HostWindowIsTheThirdArgument) {
  engine::Application::set_commandLineArgs({"/opt/Krodu Games/krodu", "-hostWindow", "4242"});
  EXPECT_EQ(CommandLineUtil::CommandLine(), "/opt/Krodu Games/krodu -hostWindow 4242");
  EXPECT_EQ(CommandLineUtil::HostWindowHandle(), 4242);
  for (auto args : std::vector<std::vector<std::string>>{{"krodu", "-hostWindow"},
                                                         {"krodu", "-hostWindow", "12ab"},
                                                         {"krodu", "-hostWindow", ""}}) {
    engine::Application::set_commandLineArgs(args);
    EXPECT_THROW(CommandLineUtil::HostWindowHandle(), engine::Exception);
  }
  engine::Application::set_commandLineArgs({});
}

TEST(PipeDirectory, OnlyAPrivateDirectoryOfThisUser) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  testing_support::TempDir dir;
  for (auto [mode, accepted] :
       std::vector<std::pair<mode_t, bool>>{{0700, true}, {0750, false}, {0777, false}}) {
    ::chmod(dir.path().c_str(), mode);
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    if (accepted)
      EXPECT_EQ(engine::host::PipePath("kroduPipe1"), dir / "kroduPipe1");
    else
      EXPECT_THROW(engine::host::RuntimeDirectory(), engine::Exception) << std::oct << mode;
  }
  ::unsetenv("XDG_RUNTIME_DIR");
  struct stat st {};
  ASSERT_EQ(::lstat(engine::host::RuntimeDirectory().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
  if (previous) ::setenv("XDG_RUNTIME_DIR", previous->c_str(), 1);
}

TEST_F(Desktop, LauncherPipeCarriesMessagesBothWays) {
  LauncherPeer peer("kroduPipe" + std::to_string(::getpid()));
  PlayerWindow window(0x2468);
  Windows::SetClientRect(window.handle(), {0, 0, 1024, 600});
  Launch(Hosted(window.handle(), std::to_string(::getpid())));
  WindowsPlatform::Start();
  EXPECT_TRUE(log_.Contains(LogLevel::Info, "SetWindowLong succ!"));
  EXPECT_EQ(engine::Screen::width(), 1024);
  EXPECT_EQ(engine::Screen::height(), 600);

  ASSERT_TRUE(peer.Accept(5s));
  ASSERT_TRUE(StepUntil([] { return WindowsPlatform::pipe->IsConnected(); }));

  peer.Send(R"({"eventName":"WM_SIZE","eventData":"1280X720"})");
  peer.Send(R"({"eventData":"x"})");
  std::string big = R"({"eventName":"big","eventData":")" + std::string(9000 - 34, 'a') + "\"}";
  ASSERT_EQ(big.size(), 9000u);
  peer.Send(big);
  peer.Send(R"({"eventName":"after","eventData":"你好"})");
  ASSERT_TRUE(StepUntil([&] { return Events().find("after") != std::string::npos; }));
  EXPECT_EQ(Events(), "WM_SIZE|1280X720;after|你好");
  EXPECT_EQ(engine::Screen::width(), 1280);
  EXPECT_EQ(engine::Screen::height(), 720);
  EXPECT_TRUE(log_.Contains(LogLevel::Info,
                            "IPCEventProcess.OnReceiveMessageIPC:WM_SIZE eventData=1280X720"));
  // The reader warns of the long message on its own thread, so the order is open.
  auto warnings = log_.messages(LogLevel::Warning);
  std::sort(warnings.begin(), warnings.end());
  EXPECT_EQ(
      warnings,
      (std::vector<std::string>{
          "IPCPipe: a message of 9000 bytes is longer than the 8092-byte buffer and is dropped",
          R"(error message in IPCPipe:{"eventData":"x"})"}));

  const std::string data = "say \"hi\"\n\\ 渔场";
  WindowsPlatform::SendMessageToCocos("GameReady", data);
  WindowsPlatform::SendMessageToCocos(std::nullopt, "dropped");
  WindowsPlatform::SendMessageToCocos("dropped", std::nullopt);
  std::optional<std::string> sent = peer.Receive(2s);
  ASSERT_TRUE(sent);
  rapidjson::Document doc;
  doc.Parse(sent->c_str(), sent->size());
  ASSERT_TRUE(doc.IsObject()) << *sent;
  EXPECT_EQ(doc.MemberCount(), 2u);
  EXPECT_STREQ(doc["eventName"].GetString(), "GameReady");
  EXPECT_EQ(std::string(doc["eventData"].GetString(), doc["eventData"].GetStringLength()), data);
  EXPECT_EQ(peer.Receive(100ms), std::nullopt);

  // A second start while connected keeps the pipe.
  auto first = WindowsPlatform::pipe;
  WindowsPlatform::Start();
  EXPECT_EQ(WindowsPlatform::pipe, first);

  peer.Disconnect();
  ASSERT_TRUE(StepUntil([] { return !WindowsPlatform::pipe->IsConnected(); }));
  EXPECT_TRUE(StepUntil([&] { return log_.Contains(LogLevel::Info, "is closed"); }));
  log_.Clear();
  WindowsPlatform::SendMessageToCocos("late", "x");
  EXPECT_EQ(log_.Count(LogLevel::Warning), 0);
}

TEST_F(Desktop, AMessageTooLargeForThePipeIsRefusedAndTheLinkKept) {
  LauncherPeer peer("kroduPipe" + std::to_string(::getpid()));
  PlayerWindow window(0x2469);
  StartConnected(peer, window);
  const std::string big(1 << 20, 'x');
  WindowsPlatform::SendMessageToCocos("big", big);
  EXPECT_TRUE(WindowsPlatform::pipe->IsConnected());
  WindowsPlatform::SendMessageToCocos("after", "small");
  EXPECT_EQ(peer.ReceiveAllData(), std::vector<std::string>{"small"});
  auto warnings = log_.messages(LogLevel::Warning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("is more than the pipe"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find(std::to_string(big.size() + 34)), std::string::npos) << warnings[0];
}

volatile std::sig_atomic_t g_interruptions = 0;

TEST_F(Desktop, ALauncherThatStopsReadingCostsOneWaitAndOneWarning) {
  LauncherPeer peer("kroduPipe" + std::to_string(::getpid()));
  PlayerWindow window(0x246a);
  StartConnected(peer, window);
  // Messages of one size, so that the pipe holds as many of them each time it fills.
  auto data = [](int i) { return fmt::format("{:08}", i); };
  auto warningCount = [&] { return log_.Count(LogLevel::Warning); };

  // The launcher reads nothing: sends go through until the pipe is full, the next one
  // waits and is dropped, and so is every later one, without another warning.
  int fit = 0;
  while (warningCount() == 0 && fit < 100000)
    WindowsPlatform::SendMessageToCocos("fill", data(fit++));
  ASSERT_EQ(warningCount(), 1);
  --fit;  // the last one timed out
  for (int i = 0; i < 20; ++i) WindowsPlatform::SendMessageToCocos("fill", "dropped");
  EXPECT_EQ(warningCount(), 1);
  EXPECT_NE(log_.messages(LogLevel::Warning)[0].find("has not been read for 1000 ms"),
            std::string::npos);
  EXPECT_TRUE(WindowsPlatform::pipe->IsConnected());
  std::vector<std::string> expected;
  for (int i = 0; i < fit; ++i) expected.push_back(data(i));
  EXPECT_EQ(peer.ReceiveAllData(), expected);

  // Once the launcher has read, sends wait again: a send held up by a full pipe and
  // interrupted by signals goes on and gets through when the launcher reads.
  struct sigaction handler {
  }, old{};
  handler.sa_handler = [](int) { g_interruptions = g_interruptions + 1; };
  ASSERT_EQ(::sigaction(SIGUSR1, &handler, &old), 0);  // no SA_RESTART
  g_interruptions = 0;
  for (int i = 0; i < fit; ++i) WindowsPlatform::SendMessageToCocos("fill", data(i));
  EXPECT_EQ(warningCount(), 1);
  std::vector<std::string> later;
  pthread_t sender = ::pthread_self();
  std::thread launcher([&] {
    for (int i = 0; i < 20; ++i) {
      ::pthread_kill(sender, SIGUSR1);
      std::this_thread::sleep_for(5ms);
    }
    later = peer.ReceiveAllData();
  });
  WindowsPlatform::SendMessageToCocos("fill", "waiting!");  // as long as the others
  launcher.join();
  ::sigaction(SIGUSR1, &old, nullptr);
  EXPECT_GT(g_interruptions, 0);
  expected.push_back("waiting!");
  for (auto& got : peer.ReceiveAllData()) later.push_back(got);
  EXPECT_EQ(later, expected);
  EXPECT_EQ(warningCount(), 1);
  EXPECT_TRUE(WindowsPlatform::pipe->IsConnected());

  // A launcher gone ends the link, noticed by the send or by the reader before it; the
  // send warns of it at most once.
  peer.Disconnect();
  WindowsPlatform::SendMessageToCocos("gone", "x");
  WindowsPlatform::SendMessageToCocos("gone", "y");
  EXPECT_FALSE(WindowsPlatform::pipe->IsConnected());
  auto warnings = log_.messages(LogLevel::Warning);
  EXPECT_LE(warnings.size(), 2u);
  for (std::size_t i = 1; i < warnings.size(); ++i)
    EXPECT_NE(warnings[i].find("is disconnected"), std::string::npos) << warnings[i];
}

TEST_F(Desktop, ParentExitQuitsOnTheMainThread) {
  krodu::IPCPipe::connectTimeout = 50ms;
  pid_t parent = Spawn({"/bin/sleep", "30"});
  ASSERT_GT(parent, 0);
  PlayerWindow window(0x1357);
  Launch(Hosted(window.handle(), std::to_string(parent)));
  WindowsPlatform::Start();
  EXPECT_EQ(WindowsPlatform::pipe->mPipeName, "kroduPipe" + std::to_string(parent));

  ::kill(parent, SIGKILL);
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!log_.Contains(LogLevel::Info, "监听到父进程已退出") &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(log_.Contains(LogLevel::Info, "监听到父进程已退出"));
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(engine::Application::quitRequested());  // waits for the main thread
  Step();
  EXPECT_TRUE(engine::Application::quitRequested());
  ::waitpid(parent, nullptr, 0);
}

TEST_F(Desktop, PipeNameTakesOnlyANumericParent) {
  krodu::IPCPipe::connectTimeout = 50ms;
  pid_t gone = Spawn({"/bin/true"});
  ::waitpid(gone, nullptr, 0);
  struct Case {
    std::optional<std::string> parent;
    std::optional<std::string> pipeName;  // none: no pipe
    const char* warning;
    bool raises;
  };
  const std::string self = std::to_string(::getpid());
  for (const Case& c : std::vector<Case>{
           {std::nullopt, "kroduPipe", nullptr, false},
           {self, "kroduPipe" + self, nullptr, false},
           {"launcher", std::nullopt, "-parentPID \"launcher\" is no process id", false},
           {std::to_string(gone), std::nullopt, nullptr, true},
       }) {
    PlayerWindow window;
    Launch(Hosted(window.handle(), c.parent));
    if (c.raises)
      EXPECT_THROW(WindowsPlatform::Start(), engine::Exception);
    else
      WindowsPlatform::Start();
    if (c.pipeName) {
      ASSERT_NE(WindowsPlatform::pipe, nullptr);
      EXPECT_EQ(WindowsPlatform::pipe->mPipeName, *c.pipeName);
    } else {
      EXPECT_EQ(WindowsPlatform::pipe, nullptr) << c.parent.value_or("");
    }
    if (c.warning) {
      EXPECT_TRUE(log_.Contains(LogLevel::Warning, c.warning));
    }
    WindowsPlatform::Stop();
  }
}

TEST_F(Desktop, WindowProcedurePausesResumesAndQuits) {
  Windows::Desc other;
  other.processId = 1;  // another process's window comes first
  engine::host::WindowHandle foreign = Windows::CreateWindow(other);
  PlayerWindow window;
  Launch({"krodu"});
  WindowsPlatform::Start();
  EXPECT_EQ(WindowsPlatform::ptrWnd, window.handle());
  EXPECT_TRUE(log_.Contains(LogLevel::Info, "SetWindowLong succ!"));

  auto root = engine::SceneObject::Create("Root");
  auto rootProbe = root->AddComponent<PauseProbe>();
  auto child = engine::SceneObject::Create("Child");
  child->transform()->SetParent(root->transform());
  auto childProbe = child->AddComponent<PauseProbe>();
  Step();

  window.Minimise();
  Step();
  window.Resize(800, 600);
  Step();
  window.Restore();
  Step();
  EXPECT_EQ(rootProbe->pauses, (std::vector<bool>{true, false}));
  EXPECT_TRUE(childProbe->pauses.empty());
  engine::host::WindowRect rect;
  ASSERT_TRUE(Windows::GetClientRect(window.handle(), rect));
  EXPECT_EQ(rect.right, 800);  // the size went on to the old procedure
  EXPECT_EQ(rect.bottom, 600);

  EXPECT_FALSE(engine::Application::quitRequested());
  window.Close();
  Step();
  EXPECT_TRUE(engine::Application::quitRequested());
  EXPECT_TRUE(WindowsPlatform::hasQuit);
  // After the close nothing reaches the old procedure.
  EXPECT_EQ(Windows::SendMessage(window.handle(), Windows::WM_SIZE, 0, (480 << 16) | 640), 0);
  ASSERT_TRUE(Windows::GetClientRect(window.handle(), rect));
  EXPECT_EQ(rect.right, 800);
  Windows::DestroyWindow(foreign);
}

TEST_F(Desktop, StartWithoutAWindowLogsTheFailedHook) {
  Launch(Hosted(0x7777, std::nullopt));  // the launcher's handle names no window
  krodu::IPCPipe::connectTimeout = 50ms;
  WindowsPlatform::Start();
  EXPECT_TRUE(log_.Contains(LogLevel::Info, "SetWindowLong fail!"));
  EXPECT_EQ(Windows::GetLastError(), Windows::ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(Desktop, ScriptsReachTheWindowFunctions) {
  PlayerWindow window;
  Launch({"krodu"});
  WindowsPlatform::Start();
  const std::string h = std::to_string(window.handle());
  auto results = Lua(R"(
    local found
    local whole = WindowsPlatform.EnumWindows(function(hwnd, lParam)
      local thread, pid = WindowsPlatform.GetWindowThreadProcessId(hwnd, 0)
      if WindowsPlatform.GetParent(hwnd) == 0 and pid == )" +
                     std::to_string(::getpid()) + R"( then
        found = hwnd
        WindowsPlatform.SetLastError(0)
        return false
      end
      return true
    end, 0)
    assert(not whole and found == )" +
                     h + R"()
    assert(QH360.Win32API.GetProcessWnd() == found)
    assert(WindowsPlatform.SetWindowText(found, "渔场"))
    assert(WindowsPlatform.MessageBox(found, "内容", "标题", 0) == 1)
    -- a procedure is an entry of the window table: an unknown one is never called
    assert(WindowsPlatform.CallWindowProc(4242, found, 16, 0, 0) == 0)
    local ours = WindowsPlatform.SetWindowLongPtr64(found, WindowsPlatform.GWL_WNDPROC, 4242)
    local quitAnswer = WindowsPlatform.SendMessage(found, 16, 0, 0)
    assert(WindowsPlatform.SetWindowLongPtr64(found, -4, ours) == 4242)
    return ours, quitAnswer
  )");
  EXPECT_EQ(results.at(0).AsInteger(), WindowsPlatform::NewWndProc);
  EXPECT_EQ(results.at(1).AsInteger(), 0);
  EXPECT_FALSE(engine::Application::quitRequested());
  EXPECT_EQ(Windows::GetWindowText(window.handle()), "渔场");
  EXPECT_TRUE(log_.Contains(LogLevel::Info, "MessageBox 标题: 内容"));
}

TEST_F(Desktop, SteamManagerIsInert) {
  auto results = Lua(R"(
    local ticket, hex = SteamManager.GetAuthSessionTicket()
    return SteamManager.Initialized, SteamManager.GetSteamID(), SteamManager.GetCurrentGameLanguage(),
           SteamManager.GetAuthTicketForWebApi("web"), ticket, hex, SteamManager.AppID
  )");
  EXPECT_FALSE(results.at(0).AsBool());
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(results.at(i).AsString(), "") << i;
  EXPECT_EQ(results.at(6).AsInteger(), KRODU_STEAM_APP_ID);
  auto holder = engine::SceneObject::Find("SteamManager");
  ASSERT_TRUE(engine::IsAlive(holder));
  EXPECT_TRUE(engine::IsAlive(holder->GetComponent<krodu::SteamManager>()));
  krodu::SteamManager::InitOnPlayMode();
  EXPECT_EQ(krodu::SteamManager::s_instance, nullptr);
  auto callbacks = engine::SceneObject::Create("c")->AddComponent<krodu::SteamCallbackManager>();
  EXPECT_TRUE(callbacks->SetLuaCallback("OnAuth", {}));
}

class Launcher : public Desktop {
 protected:
  using Libraries = engine::host::NativeLibraries;
  static constexpr const char* kName = "360GameLauncher.dll";
  void SetUp() override {
    Desktop::SetUp();
    Unload();
  }
  void TearDown() override {
    Unload();
    Libraries::SetSearchDirectories({});
    Desktop::TearDown();
  }
  static void Unload() {
    while (int64_t module = Libraries::Find(kName)) Libraries::Free(module);
  }
  static std::string Calls() {
    auto f = reinterpret_cast<const char* (*)()>(
        Libraries::Symbol(Libraries::Find(kName), "launcher_test_calls"));
    return f ? f() : "(none)";
  }
  static void AnswerAuthentication(int result) {
    auto f = reinterpret_cast<void (*)(int)>(
        Libraries::Symbol(Libraries::Find(kName), "launcher_test_set_auth_result"));
    ASSERT_NE(f, nullptr);
    f(result);
  }
};

TEST_F(Launcher, CallsTheLauncherLibrary) {
  using krodu::QH360::QH360SDKHelper;
  PlayerWindow window;
  Windows::EnableWindow(window.handle(), false);
  Libraries::SetSearchDirectories({LAUNCHER_FULL_DIR});
  auto results = Lua(R"(
    QH360.QH360SDKHelper.Launch360Game()
    QH360.QH360SDKHelper.Pay("https://pay.example/?order=1&name=渔")
    return QH360.QH360SDKHelper.UserAuthentic()
  )");
  EXPECT_EQ(results.at(0).AsInteger(), 1);
  EXPECT_EQ(Calls(), "open;pay https://pay.example/?order=1&name=渔;auth " +
                         std::to_string(window.handle()) + ";");
  EXPECT_TRUE(Windows::IsWindowEnabled(window.handle()));
  EXPECT_EQ(Windows::GetFocus(), window.handle());

  // Other answers leave the window as it is.
  Windows::EnableWindow(window.handle(), false);
  Windows::SetFocus(0);
  AnswerAuthentication(3);
  EXPECT_EQ(QH360SDKHelper::UserAuthentic(), 3);
  EXPECT_FALSE(Windows::IsWindowEnabled(window.handle()));
  EXPECT_EQ(Windows::GetFocus(), 0);
}

TEST_F(Launcher, MissingLibraryOrExportDoesNothing) {
  using krodu::QH360::QH360SDKHelper;
  PlayerWindow window;
  // Not in the program's directory and none configured; the search path is never asked.
  EXPECT_EQ(QH360SDKHelper::UserAuthentic(), 0);
  QH360SDKHelper::Launch360Game();
  EXPECT_EQ(Libraries::Find(kName), 0);

  Libraries::SetSearchDirectories({LAUNCHER_PARTIAL_DIR});
  EXPECT_EQ(QH360SDKHelper::UserAuthentic(), 0);
  QH360SDKHelper::Launch360Game();
  EXPECT_EQ(Calls(), "open;");

  // Only plain file names, looked up in those directories.
  for (const std::string& name : {std::string(LAUNCHER_FULL_DIR) + "/" + kName,
                                  std::string("../launcher_full/") + kName, std::string("")})
    EXPECT_EQ(Libraries::Load(name), 0) << name;
}

}  // namespace
