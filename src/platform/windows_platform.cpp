/*
 * Ties the game to its desktop window and, when hosted, to the launcher's process. Start puts
 * CustomWndProc in place of the window's procedure and keeps the former one; in a host it also
 * takes over the window's size, watches the parent process and opens the pipe. Window messages
 * then pass through CustomWndProc, which turns minimizing, restoring and closing into pause,
 * resume and quit. All state is static, and Stop must run while ptrWnd and OldWndProc still hold
 * what Start stored.
 */
#include "platform/windows_platform.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>

#include <fmt/format.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "engine/core/application.h"
#include "engine/core/error.h"
#include "engine/core/log.h"
#include "engine/core/post_queue.h"
#include "engine/core/runtime.h"
#include "engine/core/screen.h"
#include "engine/host/native_library.h"
#include "engine/host/process_watch.h"
#include "engine/host/window_table.h"
#include "platform/command_line_util.h"
#include "platform/ipc_pipe.h"

namespace krodu {

using engine::host::Windows;

int64_t WindowsPlatform::OldWndProc = 0;
int64_t WindowsPlatform::NewWndProc = 0;
std::shared_ptr<IPCPipe> WindowsPlatform::pipe;
// Set by a close message; until Stop clears it, CustomWndProc passes nothing on to the old
// procedure.
bool WindowsPlatform::hasQuit = false;
int64_t WindowsPlatform::ptrWnd = 0;
std::unique_ptr<engine::host::ProcessWatch> WindowsPlatform::parentWatch;

namespace {

constexpr uint32_t kWmSize = 5;
constexpr uint32_t kWmClose = 16;
constexpr uint32_t kWmQueryOpen = 19;
constexpr uint64_t kSizeMinimized = 1;

// A process id as the command line gives it: a whole 32-bit decimal number.
std::optional<int32_t> ProcessId(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  int32_t value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The whole text must be used up: "41x0" stops at the x and is refused, as is a number that does
  // not fit 32 bits.
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

}  // namespace

void WindowsPlatform::Start() {
  ptrWnd = GetProcessWnd();

  // Registered once and kept through Stop, so a later Start reuses the same entry.
  if (!NewWndProc) NewWndProc = Windows::RegisterProc(&WindowsPlatform::CustomWndProc);
  // The pointer size picks the call: a 64-bit build passes the procedure whole, a 32-bit build
  // narrows it to 32 bits.
  OldWndProc = sizeof(void*) == 8
                   ? SetWindowLongPtr64(ptrWnd, GWL_WNDPROC, NewWndProc)
                   : SetWindowLongPtr32(ptrWnd, GWL_WNDPROC, static_cast<int32_t>(NewWndProc));
  engine::Log::Info(OldWndProc ? "SetWindowLong succ!" : "SetWindowLong fail!");

  // The rest concerns the launcher only; a game on its own ends here with just its window
  // procedure replaced.
  if (!CommandLineUtil::IsInHost) return;
  RECT rect;
  if (GetClientRect(ptrWnd, rect))
    engine::Screen::SetResolution(rect.Right - rect.Left, rect.Bottom - rect.Top);

  // The raw text is kept beside the parsed number: the watch needs the number, the pipe's name
  // uses the text.
  std::optional<std::string> parentText = CommandLineUtil::GetCommandLineArg("-parentPID", 0);
  std::optional<int32_t> parent = ProcessId(parentText);
  if (parent) {
    auto queue = engine::PostQueue::Main();
    // The old watch has to end before the new one is built; assigning directly would construct the
    // second while the first still runs.
    parentWatch.reset();
    parentWatch = std::make_unique<engine::host::ProcessWatch>(*parent, [queue] {
      engine::Log::Info("监听到父进程已退出");
      // Quit is posted to the main queue instead of being called from the watch's callback. The
      // callback holds its own copy of the queue pointer, so it does not depend on Start's locals.
      if (queue) queue->Post([] { engine::Application::Quit(); });
    });
  }

  if (pipe && pipe->IsConnected()) return;
  // Only a text that is present but no number stops here. "4120" leads to the pipe
  // "kroduPipe4120", no argument at all to plain "kroduPipe", and "41x0" to the warning.
  if (parentText && !parent) {
    engine::Log::Warning(
        fmt::format("-parentPID \"{}\" is no process id: no pipe to the launcher", *parentText));
    return;
  }
  if (pipe) pipe->Close();
  pipe = std::make_shared<IPCPipe>("kroduPipe" + parentText.value_or(""));
  pipe->Open();
  pipe->Connect();
  // The receiver is added before "PipeConnect" goes out, so an answer to that message finds it in
  // place.
  pipe->AddReceiveMessageCallback(&IPCEventProcess::OnReceiveMessageIPC);
  pipe->SendMessage(std::optional<std::string>("PipeConnect"));
}

void WindowsPlatform::Stop() {
  // The old procedure goes back only if ours is still the installed one. If other code has
  // replaced it since, writing OldWndProc would cut that code's procedure out.
  if (ptrWnd && NewWndProc && Windows::GetWindowLongPtr(ptrWnd, GWL_WNDPROC) == NewWndProc)
    Windows::SetWindowLongPtr(ptrWnd, GWL_WNDPROC, OldWndProc);
  parentWatch.reset();
  if (pipe) pipe->Close();
  pipe.reset();
  OldWndProc = 0;
  ptrWnd = 0;
  hasQuit = false;
}

void WindowsPlatform::SendMessageToCocos(const std::optional<std::string>& eventName,
                                         const std::optional<std::string>& msg) {
  // Without a name, a message or a pipe the call is dropped silently.
  if (!eventName || !msg || !pipe) return;
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("eventName");
  writer.String(eventName->c_str(), static_cast<rapidjson::SizeType>(eventName->size()));
  writer.Key("eventData");
  // The message goes in as a JSON string even if it is JSON itself: {"id":7} arrives as
  // "{\"id\":7}" and has to be parsed a second time. The explicit size keeps text after an
  // embedded zero byte.
  writer.String(msg->c_str(), static_cast<rapidjson::SizeType>(msg->size()));
  writer.EndObject();
  pipe->SendMessage(std::string(buffer.GetString(), buffer.GetSize()));
}

void WindowsPlatform::sdkExit() {
  // _Exit runs no destructors and no atexit handlers, so Stop is not reached this way either.
  std::_Exit(0);
}

void WindowsPlatform::IntPtrFree(void* address) {
  // Takes only memory from malloc, as IntPtrAlloc provides it.
  if (!address) throw engine::Exception("Go Home");
  std::free(address);
}

void WindowsPlatform::SendPause(bool pause) {
  engine::Runtime::Get().SendPauseToRoots(pause);
}

int64_t WindowsPlatform::CustomWndProc(int64_t hWnd, uint32_t msg, uint64_t wParam,
                                       int64_t lParam) {
  // Windows sends this message when a minimized window is about to be restored. It still goes on
  // to the old procedure, whose answer decides whether the window opens.
  if (msg == kWmQueryOpen) {
    SendPause(false);
  } else if (msg == kWmClose) {
    hasQuit = true;
    engine::Application::Quit();
    // The close message is not passed on, because default handling would destroy the window while
    // the application is still quitting.
    return 0;
  } else if (msg == kWmSize && wParam == kSizeMinimized) {
    SendPause(true);
  }
  // Pause and resume above are still handled after a close; only the forwarding ends.
  if (hasQuit) return 0;
  return CallWindowProc(OldWndProc, hWnd, msg, wParam, lParam);
}

int64_t WindowsPlatform::GetProcessWnd() {
  if (CommandLineUtil::IsInHost) return CommandLineUtil::HostWindowHandle();
  return FindOwnTopLevelWindow();
}

// Walks the top-level windows until one has no parent and carries this process's id. The callback
// stops the walk by returning false, which makes EnumWindows return false just as a failure does,
// so the last error has to tell the two apart.
int64_t WindowsPlatform::FindOwnTopLevelWindow() {
  int64_t found = 0;
  const uint32_t self = static_cast<uint32_t>(::getpid());
  bool ranToEnd = Windows::EnumWindows(
      [&](int64_t hwnd, int64_t) {
        uint32_t pid = 0;
        Windows::GetWindowThreadProcessId(hwnd, &pid);
        if (Windows::GetParent(hwnd) == 0 && pid == self) {
          found = hwnd;
          // Clears what earlier calls may have left, so that a deliberate stop reads as error 0
          // below.
          Windows::SetLastError(0);
          return false;
        }
        return true;
      },
      0);
  // A walk that ran to its end matched nothing, and false with a nonzero error is a failed
  // enumeration; both give 0.
  if (ranToEnd || Windows::GetLastError() != 0) return 0;
  return found;
}

int64_t WindowsPlatform::SetWindowLongPtr32(int64_t hWnd, int nIndex, int32_t wndProc) {
  return static_cast<int32_t>(Windows::SetWindowLongPtr(hWnd, nIndex, wndProc));
}
int64_t WindowsPlatform::SetWindowLongPtr64(int64_t hWnd, int nIndex, int64_t wndProc) {
  return Windows::SetWindowLongPtr(hWnd, nIndex, wndProc);
}
int64_t WindowsPlatform::CallWindowProc(int64_t wndProc, int64_t hWnd, uint32_t Msg,
                                        uint64_t wParam, int64_t lParam) {
  return Windows::CallWindowProc(wndProc, hWnd, Msg, wParam, lParam);
}
bool WindowsPlatform::EnumWindows(const std::function<bool(int64_t, int64_t)>& callback,
                                  int64_t lParam) {
  return Windows::EnumWindows(callback, lParam);
}
int64_t WindowsPlatform::GetParent(int64_t hWnd) {
  return Windows::GetParent(hWnd);
}
uint32_t WindowsPlatform::GetWindowThreadProcessId(int64_t hWnd, uint32_t& processId) {
  return Windows::GetWindowThreadProcessId(hWnd, &processId);
}
void WindowsPlatform::SetLastError(uint32_t dwErrCode) {
  Windows::SetLastError(dwErrCode);
}
bool WindowsPlatform::SetWindowText(int64_t hwnd, const std::string& text) {
  return Windows::SetWindowText(hwnd, text);
}
int64_t WindowsPlatform::SendMessage(int64_t hwnd, uint32_t wMsg, uint64_t wParam, int64_t lParam) {
  return Windows::SendMessage(hwnd, wMsg, wParam, lParam);
}
int WindowsPlatform::MessageBox(int64_t handle, const std::string& message,
                                const std::string& title, uint32_t type) {
  return Windows::MessageBox(handle, message, title, type);
}
int64_t WindowsPlatform::FindWindow(const std::optional<std::string>& className,
                                    const std::optional<std::string>& windowName) {
  return Windows::FindWindow(className, windowName);
}
bool WindowsPlatform::GetClientRect(int64_t hWnd, RECT& rect) {
  engine::host::WindowRect r;
  // On failure rect keeps the caller's values.
  if (!Windows::GetClientRect(hWnd, r)) return false;
  rect = {r.left, r.top, r.right, r.bottom};
  return true;
}
bool WindowsPlatform::FreeLibrary(int64_t hModule) {
  return engine::host::NativeLibraries::Free(hModule);
}

}  // namespace krodu
