// krodu: the headless player. Boots the first scene "Launch" and runs the frame loop.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/options.h"
#include "boot/launch_scene.h"
#include "script/lua_env_util.h"
#include "engine/core/application.h"
#include "engine/core/error.h"
#include "engine/core/log.h"
#include "engine/core/scene.h"
#include "engine/core/time.h"
#include "engine/player/player.h"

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
    engine::Application::set_commandLineArgs(options.gameArgs);

    engine::Player player;
    krodu::RegisterLaunchScene();
    player.Start("Launch");
    engine::Log::Info(fmt::format("player: scene \"{}\" loaded, data folder {}",
                                  engine::SceneManager::GetActiveScene().name(),
                                  engine::Application::persistentDataPath()));
    if (options.frames >= 0)
      player.StepFrames(options.frames, 1.0f / options.fps);
    else
      player.RunRealtime(options.fps);
    player.Quit();
    // The scripts' environment ends before the engine does.
    krodu::LuaEnvUtil::Clear();
    engine::Log::Info(fmt::format("player: stopped after {} frames", engine::Time::frameCount()));
    return engine::Application::exitCode();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "krodu: error: %s\n", error.what());
    engine::Log::Error(engine::FormatException(error));
    return 1;
  }
}
