#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace engine::host {

using WindowHandle = int64_t;

// A window's client rectangle.
struct WindowRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// A message procedure: (window, message, wParam, lParam) -> result.
using WindowProc = std::function<int64_t(WindowHandle, uint32_t, uint64_t, int64_t)>;

// The desktop's windows as the host keeps them: handles, owning process and thread,
// parent, client rectangle, text, enabled flag, keyboard focus and each window's message
// procedure. Procedures are numbered entries of a table of our own: a procedure handed
// in by number is looked up there, so an unknown number calls nothing. Failures set the
// calling thread's last error, as the desktop's functions do.
class Windows {
 public:
  static constexpr int GWL_WNDPROC = -4;
  static constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
  static constexpr uint32_t ERROR_INVALID_WINDOW_HANDLE = 1400;
  static constexpr uint32_t ERROR_INVALID_INDEX = 1413;
  static constexpr uint32_t WM_SIZE = 5;
  static constexpr uint32_t WM_CLOSE = 16;
  static constexpr uint32_t WM_QUERYOPEN = 19;  // restore from minimised
  static constexpr uint64_t SIZE_RESTORED = 0;
  static constexpr uint64_t SIZE_MINIMIZED = 1;

  struct Desc {
    std::string className;
    std::string text;
    WindowHandle parent = 0;
    WindowRect client;
    int64_t proc = 0;         // a registered procedure
    WindowHandle handle = 0;  // 0: a new handle; else this one, when free
    int32_t processId = 0;    // 0: this process
  };
  // The window's handle, 0 when the asked-for handle is taken.
  static WindowHandle CreateWindow(const Desc& desc);
  static bool DestroyWindow(WindowHandle window);
  static bool IsWindow(WindowHandle window);

  static int64_t RegisterProc(WindowProc proc);
  static void UnregisterProc(int64_t proc);

  // Calls `callback` for each top-level window in creation order until it answers false;
  // false then (the callback may have set the last error), true when all were seen.
  static bool EnumWindows(const std::function<bool(WindowHandle, int64_t)>& callback,
                          int64_t lParam);
  static WindowHandle GetParent(WindowHandle window);
  // The creating thread's id (0 for an unknown window); the owning process in `processId`.
  static uint32_t GetWindowThreadProcessId(WindowHandle window, uint32_t* processId);
  // GWL_WNDPROC only: the previous procedure, 0 on failure.
  static int64_t SetWindowLongPtr(WindowHandle window, int index, int64_t value);
  static int64_t GetWindowLongPtr(WindowHandle window, int index);
  static int64_t CallWindowProc(int64_t proc, WindowHandle window, uint32_t message,
                                uint64_t wParam, int64_t lParam);
  // Calls the window's procedure now; 0 for an unknown window.
  static int64_t SendMessage(WindowHandle window, uint32_t message, uint64_t wParam,
                             int64_t lParam);
  // Sends the message later on the main thread (any thread may post).
  static bool PostMessage(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam);
  // The first top-level window of that class and text; an absent one matches any.
  static WindowHandle FindWindow(const std::optional<std::string>& className,
                                 const std::optional<std::string>& windowName);
  static bool GetClientRect(WindowHandle window, WindowRect& rect);
  static bool SetClientRect(WindowHandle window, const WindowRect& rect);
  static bool SetWindowText(WindowHandle window, const std::string& text);
  static std::optional<std::string> GetWindowText(WindowHandle window);
  // The previous focus window.
  static WindowHandle SetFocus(WindowHandle window);
  static WindowHandle GetFocus();
  // True when the window was disabled before.
  static bool EnableWindow(WindowHandle window, bool enable);
  static bool IsWindowEnabled(WindowHandle window);
  // No dialog here: the box is logged and answered with OK (1).
  static int MessageBox(WindowHandle owner, const std::string& text, const std::string& caption,
                        uint32_t type);

  static uint32_t GetLastError();
  static void SetLastError(uint32_t code);

  // Forgets every window and procedure (tests).
  static void Clear();
};

}  // namespace engine::host
