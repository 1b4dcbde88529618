// krodu: the headless player. Boots the first scene "Launch" and runs the frame loop.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/options.h"
#include "boot/launch_scene.h"
#include "engine/core/application.h"
#include "engine/core/atomic_file.h"
#include "engine/core/error.h"
#include "engine/core/log.h"
#include "engine/core/runtime.h"
#include "engine/core/scene.h"
#include "engine/core/time.h"
#include "engine/host/package_folder_host.h"
#include "engine/host/player_window.h"
#include "engine/player/player.h"
#include "engine/render/frame_dump.h"
#include "engine/render/graphics.h"
#include "platform/command_line_util.h"
#include "platform/windows_platform.h"
#include "script/lua_env_util.h"

namespace {

namespace fs = std::filesystem;

std::string DefaultDataPath() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
    return (fs::path(xdg) / "krodu").string();
  if (const char* home = std::getenv("HOME"); home && *home)
    return (fs::path(home) / ".local/share/krodu").string();
  return (fs::current_path() / "krodu-data").string();
}

std::string DefaultPackagePath() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? (fs::current_path() / "package").string() : (exe.parent_path() / "package").string();
}

// The desktop's window events come as signals: a stop closes the window, SIGUSR1
// minimises it, SIGUSR2 restores it. A second stop ends the process as usual.
volatile std::sig_atomic_t g_windowEvent = 0;

void OnWindowSignal(int signal) {
  g_windowEvent = signal;
}

void InstallWindowSignals() {
  struct sigaction once {};
  once.sa_handler = OnWindowSignal;
  once.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &once, nullptr);
  sigaction(SIGTERM, &once, nullptr);
  // Minimise and restore come at any time: the calls they interrupt go on.
  struct sigaction again {};
  again.sa_handler = OnWindowSignal;
  again.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &again, nullptr);
  sigaction(SIGUSR2, &again, nullptr);
}

void PostWindowEvent(engine::host::PlayerWindow& window) {
  int signal = g_windowEvent;
  g_windowEvent = 0;
  if (signal == SIGINT || signal == SIGTERM)
    window.Close();
  else if (signal == SIGUSR1)
    window.Minimise();
  else if (signal == SIGUSR2)
    window.Restore();
}

// Writes the device's frame log as JSON; false, with the reason on stderr, when the file
// can't be written.
bool WriteFrameDump(const std::string& path) {
  std::ostringstream text;
  engine::WriteFrameJson(engine::Graphics::log(), text);
  try {
    engine::ReplaceFileContents(path, text.str());
    return true;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "krodu: cannot write the frame dump: %s\n", error.what());
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  app::Options options;
  try {
    options = app::ParseOptions(std::vector<std::string>(argv, argv + argc));
  } catch (const app::UsageError& error) {
    std::fprintf(stderr, "krodu: %s\n%s", error.what(), app::kUsage);
    return 2;
  }
  if (options.help) {
    std::fputs(app::kUsage, stdout);
    return 0;
  }

  engine::Log::SetEnabled(!options.logOff);
  engine::Log::SetConsoleLevel(options.logLevel);
  try {
    std::string data = options.dataPath.empty() ? DefaultDataPath() : options.dataPath;
    std::string package = options.packagePath.empty() ? DefaultPackagePath() : options.packagePath;
    fs::create_directories(data);
    engine::Application::set_persistentDataPath(fs::absolute(data).string());
    engine::Application::set_streamingAssetsPath(fs::absolute(package).string());
    // With no JVM host to ask, the package folder answers for the app package.
    if (!options.packagePath.empty() && !engine::host::AndroidHost::Current().present())
      engine::host::AndroidHost::Install(
          std::make_shared<engine::host::PackageFolderHost>(package));
    engine::Application::set_commandLineArgs(options.gameArgs);

    engine::Player player;
    const bool dumpFrame = !options.dumpFramePath.empty();
    krodu::RegisterLaunchScene();
    player.Start("Launch");
    // The player's window, under the launcher's handle when hosted; then the desktop start.
    std::optional<engine::host::PlayerWindow> window;
    engine::Runtime::Guard([&] {
      engine::host::WindowHandle handle = 0;
      if (krodu::CommandLineUtil::IsInHost) {
        try {
          handle = krodu::CommandLineUtil::HostWindowHandle();
        } catch (const std::exception&) {
          handle = 0;  // the desktop start reports it
        }
      }
      window.emplace(handle);
    });
    engine::Runtime::Guard([] { krodu::WindowsPlatform::Start(); });
    if (window) {
      InstallWindowSignals();
      player.AddFrameHandler(engine::FramePhase::Animation, [&] { PostWindowEvent(*window); });
    }
    engine::Log::Info(fmt::format("player: scene \"{}\" loaded, data folder {}",
                                  engine::SceneManager::GetActiveScene().name(),
                                  engine::Application::persistentDataPath()));
    if (options.frames >= 0)
      player.StepFrames(options.frames, 1.0f / options.fps);
    else
      player.RunRealtime(options.fps);
    bool dumped = !dumpFrame || WriteFrameDump(options.dumpFramePath);
    player.Quit();
    krodu::WindowsPlatform::Stop();
    // The scripts' environment ends before the engine does.
    krodu::LuaEnvUtil::ClearAtExit();
    engine::Log::Info(fmt::format("player: stopped after {} frames", engine::Time::frameCount()));
    if (!dumped) return 1;
    return engine::Application::exitCode();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "krodu: error: %s\n", error.what());
    engine::Log::Error(engine::FormatException(error));
    return 1;
  }
}
