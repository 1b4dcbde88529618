#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace krodu {

// App and host information, opening URLs, quitting, and the soft restart.
class GameUtil {
 public:
  // The host's texts; none when the host call fails.
  static std::optional<std::string> GetChannelName();
  static std::optional<std::string> GetBinVersion();
  static std::optional<std::string> GetVersionName();
  static std::optional<std::string> GetGameName();
  static std::optional<std::string> GetAppName();
  static int64_t GetVersionCode();  // -1 when the host call fails
  static bool IsInstalledApp(const std::string& str);
  static bool OpenUrl(const std::string& url);
  static bool Restart();
  static bool RunExecutable(const std::string& path) { return (void)path, false; }
  // The first network interface's hardware address as upper-case hex digits; "" when none.
  static std::string GetMacAddress();
  // Host callback messages; "args" reaches the function as the parsed JSON value.
  static void JavaCallLuaFunction(const std::string& jsonStr);
  static void JavaCallLuaGlobalFunction(const std::string& jsonStr);
  // Tears the scripts' world down 0.2 s of game time later and boots again.
  static void vmRestart();
  static void Exit();

 private:
  static std::function<void()>& RestartCallback();
  static void RunSoftRestart();
};

// The screen size seen before the first scene loaded.
class DeviceUtil {
 public:
  static int ScreenWidth;
  static int ScreenHeight;
  static void init();
};

// Desktop identifiers.
class WindowsUtil {
 public:
  static std::optional<std::string> uuid;
  static void FixedWindowName() {}
  static std::string GetUUID();
  static std::string GetSmBIOSUUID() { return ""; }
  static std::string GetMacAddress() { return ""; }
};

// Build constants.
struct Seed {
  static const char* const GRAVLIN_CHANNEL;
  static const char* const GRAVLIN_BIN_VERSION;
  static const int64_t GRAVLIN_VERSION_CODE;
  static const char* const GRAVLIN_VERSION_NAME;
  static const char* const GRAVLIN_GAME_NAME;
  static const char* const GRAVLIN_APP_NAME;
};

// Registers the load-time hooks of these services (the screen size, the window name).
void RegisterPlatformLoadHooks();

}  // namespace krodu
