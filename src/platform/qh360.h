#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace krodu::QH360 {

// The operating system's module and window functions, as direct calls.
class Win32API {
 public:
  // The game's top-level window: the first without a parent that belongs to this process.
  static int64_t GetProcessWnd();

  static int64_t GetModuleHandle(const std::string& lpModuleName);
  static int64_t LoadLibrary(const std::string& lpFileName);
  static int64_t GetProcAddress(int64_t hModule, const std::string& procName);
  static bool FreeLibrary(int64_t hModule);
  static void SetLastError(uint32_t dwErrCode);
  static bool EnumWindows(const std::function<bool(int64_t, int64_t)>& callback, int64_t lParam);
  static int64_t GetParent(int64_t hWnd);
  static uint32_t GetWindowThreadProcessId(int64_t hWnd, uint32_t& processId);
  static int64_t SetFocus(int64_t hWnd);
  static bool EnableWindow(int64_t hWnd, bool bEnable);
};

// Hands the game over to the PC launcher through its library "360GameLauncher.dll".
class QH360SDKHelper {
 public:
  static constexpr const char* kLauncherLibrary = "360GameLauncher.dll";

  static void Launch360Game();
  static void Pay(const std::string& strUrl);
  // The launcher's answer; 1 and 2 give the game window the input and the focus.
  static int UserAuthentic();

 private:
  static int64_t Load360Dll();
};

}  // namespace krodu::QH360
