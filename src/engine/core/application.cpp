#include "engine/core/application.h"

#include <atomic>

#include "engine/core/runtime.h"

namespace engine {

namespace {
struct AppState {
  RuntimePlatform platform = RuntimePlatform::LinuxPlayer;
  std::string persistentDataPath;
  std::string streamingAssetsPath;
  std::vector<std::string> args;
  std::atomic<bool> quit{false};
  std::atomic<int> exitCode{0};
};
AppState& state() {
  static AppState s;
  return s;
}
}  // namespace

bool Application::isPlaying() {
  return Runtime::Get().playing;
}
void Application::set_isPlaying(bool playing) {
  Runtime::Get().playing = playing;
}
bool Application::isEditor() {
  return false;
}
RuntimePlatform Application::platform() {
  return state().platform;
}
void Application::set_platform(RuntimePlatform platform) {
  state().platform = platform;
}
const std::string& Application::persistentDataPath() {
  return state().persistentDataPath;
}
void Application::set_persistentDataPath(std::string path) {
  state().persistentDataPath = std::move(path);
}
const std::string& Application::streamingAssetsPath() {
  return state().streamingAssetsPath;
}
void Application::set_streamingAssetsPath(std::string path) {
  state().streamingAssetsPath = std::move(path);
}
const std::vector<std::string>& Application::commandLineArgs() {
  return state().args;
}
void Application::set_commandLineArgs(std::vector<std::string> args) {
  state().args = std::move(args);
}
void Application::Quit(int exitCode) {
  state().exitCode = exitCode;
  state().quit = true;
}
bool Application::quitRequested() {
  return state().quit;
}
int Application::exitCode() {
  return state().exitCode;
}
void Application::ResetQuit() {
  state().quit = false;
  state().exitCode = 0;
}

std::string Application::deviceType() {
  switch (platform()) {
    case RuntimePlatform::Android:
    case RuntimePlatform::IPhonePlayer:
    case RuntimePlatform::OpenHarmony:
      return "Handheld";
    default:
      return "Desktop";
  }
}

}  // namespace engine
