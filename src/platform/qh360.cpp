/*
 * Forwards module and window calls to the engine's host tables and, on top of them, calls
 * functions exported by the launcher's library. Each launcher call fetches the module through
 * Load360Dll, looks its export up by name and runs it only if a function came back. No handle or
 * function pointer is kept between calls, so a launcher call needs no setup beforehand.
 */
#include "platform/qh360.h"

#include "engine/host/native_library.h"
#include "engine/host/window_table.h"
#include "platform/windows_platform.h"

namespace krodu::QH360 {

using engine::host::NativeLibraries;
using engine::host::Windows;

int64_t Win32API::GetProcessWnd() {
  return WindowsPlatform::FindOwnTopLevelWindow();
}
int64_t Win32API::GetModuleHandle(const std::string& lpModuleName) {
  return NativeLibraries::Find(lpModuleName);
}
int64_t Win32API::LoadLibrary(const std::string& lpFileName) {
  return NativeLibraries::Load(lpFileName);
}
int64_t Win32API::GetProcAddress(int64_t hModule, const std::string& procName) {
  return reinterpret_cast<int64_t>(NativeLibraries::Symbol(hModule, procName));
}
bool Win32API::FreeLibrary(int64_t hModule) {
  return NativeLibraries::Free(hModule);
}
void Win32API::SetLastError(uint32_t dwErrCode) {
  Windows::SetLastError(dwErrCode);
}
bool Win32API::EnumWindows(const std::function<bool(int64_t, int64_t)>& callback, int64_t lParam) {
  return Windows::EnumWindows(callback, lParam);
}
int64_t Win32API::GetParent(int64_t hWnd) {
  return Windows::GetParent(hWnd);
}
uint32_t Win32API::GetWindowThreadProcessId(int64_t hWnd, uint32_t& processId) {
  return Windows::GetWindowThreadProcessId(hWnd, &processId);
}
int64_t Win32API::SetFocus(int64_t hWnd) {
  return Windows::SetFocus(hWnd);
}
bool Win32API::EnableWindow(int64_t hWnd, bool bEnable) {
  return Windows::EnableWindow(hWnd, bEnable);
}

namespace {

using Open360Game = int (*)();
using OpenPayUrl = int (*)(const char*);
using UserAuthenticFn = int (*)(intptr_t);

// A module of 0 gives a null function without a lookup, so callers need a single test for both
// cases. F has to match the export's real signature, because the cast checks nothing.
template <class F>
F Export(int64_t module, const char* name) {
  return module ? reinterpret_cast<F>(NativeLibraries::Symbol(module, name)) : nullptr;
}

}  // namespace

int64_t QH360SDKHelper::Load360Dll() {
  // A module that is already loaded is reused; only a result of 0 leads to a load.
  if (int64_t module = Win32API::GetModuleHandle(kLauncherLibrary)) return module;
  return Win32API::LoadLibrary(kLauncherLibrary);
}

void QH360SDKHelper::Launch360Game() {
  if (auto f = Export<Open360Game>(Load360Dll(), "QH_Open360Game")) f();
}

void QH360SDKHelper::Pay(const std::string& strUrl) {
  // The URL goes as UTF-8.
  if (auto f = Export<OpenPayUrl>(Load360Dll(), "QH_OpenPayUrl")) f(strUrl.c_str());
}

int QH360SDKHelper::UserAuthentic() {
  auto f = Export<UserAuthenticFn>(Load360Dll(), "QH_UserAuthentic");
  // 0 is also the answer when the library or the export cannot be had.
  if (!f) return 0;
  int64_t window = Win32API::GetProcessWnd();
  int result = f(static_cast<intptr_t>(window));
  if (result == 1 || result == 2) {
    // Enabling comes before the focus, since a disabled window does not take keyboard input on the
    // desktop.
    Win32API::EnableWindow(window, true);
    Win32API::SetFocus(window);
  }
  return result;
}

}  // namespace krodu::QH360
