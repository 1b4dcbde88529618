#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace engine::host {
class ProcessWatch;
}

namespace krodu {

class IPCPipe;

// The game on a desktop, on its own or inside the launcher: the window's message
// procedure, the launcher's size, its process and its pipe.
class WindowsPlatform {
 public:
  struct RECT {
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  };
  static constexpr int GWL_WNDPROC = -4;

  static int64_t OldWndProc;
  static int64_t NewWndProc;  // our procedure's entry in the window table, for the process
  static std::shared_ptr<IPCPipe> pipe;
  static bool hasQuit;
  static int64_t ptrWnd;

  // The desktop start: once, on the main thread, after the first scene has loaded.
  static void Start();
  // Undoes Start: the old procedure back in place, the watch and the pipe ended.
  static void Stop();
  // {"eventName": eventName, "eventData": msg} to the launcher, when both are given.
  static void SendMessageToCocos(const std::optional<std::string>& eventName,
                                 const std::optional<std::string>& msg);
  // Ends the process at once, without shutdown.
  [[noreturn]] static void sdkExit();

  static int64_t CustomWndProc(int64_t hWnd, uint32_t msg, uint64_t wParam, int64_t lParam);
  // The game's window: the command line's when hosted, else our first top-level window.
  static int64_t GetProcessWnd();
  // The first top-level window of this process, by enumeration; 0 when none.
  static int64_t FindOwnTopLevelWindow();

  // The desktop's window functions, as direct calls.
  static int64_t SetWindowLongPtr32(int64_t hWnd, int nIndex, int32_t wndProc);
  static int64_t SetWindowLongPtr64(int64_t hWnd, int nIndex, int64_t wndProc);
  static int64_t CallWindowProc(int64_t wndProc, int64_t hWnd, uint32_t Msg, uint64_t wParam,
                                int64_t lParam);
  static bool EnumWindows(const std::function<bool(int64_t, int64_t)>& callback, int64_t lParam);
  static int64_t GetParent(int64_t hWnd);
  static uint32_t GetWindowThreadProcessId(int64_t hWnd, uint32_t& processId);
  static void SetLastError(uint32_t dwErrCode);
  static bool SetWindowText(int64_t hwnd, const std::string& text);
  static int64_t SendMessage(int64_t hwnd, uint32_t wMsg, uint64_t wParam, int64_t lParam);
  static int MessageBox(int64_t handle, const std::string& message, const std::string& title,
                        uint32_t type);

  // A copy of a plain structure in memory of its own, for calls that take an address;
  // freed by IntPtrFree, which raises "Go Home" for a null address.
  template <class T>
  static void* IntPtrAlloc(const T& structure) {
    static_assert(std::is_trivially_copyable_v<T>);
    void* p = std::malloc(sizeof(T));
    if (!p) throw std::bad_alloc();
    std::memcpy(p, &structure, sizeof(T));
    return p;
  }
  static void IntPtrFree(void* address);

 private:
  static int64_t FindWindow(const std::optional<std::string>& className,
                            const std::optional<std::string>& windowName);
  static bool GetClientRect(int64_t hWnd, RECT& rect);
  static bool FreeLibrary(int64_t hModule);
  static void SendPause(bool pause);

  static std::unique_ptr<engine::host::ProcessWatch> parentWatch;
};

}  // namespace krodu
