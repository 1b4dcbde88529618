#include "engine/host/player_window.h"

#include <fmt/format.h>

#include "engine/core/application.h"
#include "engine/core/error.h"
#include "engine/core/screen.h"

namespace engine::host {

PlayerWindow::PlayerWindow(WindowHandle handle, std::string title) {
  proc_ = Windows::RegisterProc(&PlayerWindow::DefaultProc);
  Windows::Desc desc;
  desc.className = kClassName;
  desc.text = std::move(title);
  desc.client = {0, 0, Screen::width(), Screen::height()};
  desc.proc = proc_;
  desc.handle = handle;
  handle_ = Windows::CreateWindow(desc);
  if (!handle_) {
    Windows::UnregisterProc(proc_);
    throw Exception(fmt::format("the window handle {} is taken", handle));
  }
}

PlayerWindow::~PlayerWindow() {
  Windows::DestroyWindow(handle_);
  Windows::UnregisterProc(proc_);
}

void PlayerWindow::Minimise() {
  Windows::PostMessage(handle_, Windows::WM_SIZE, Windows::SIZE_MINIMIZED, 0);
}
void PlayerWindow::Restore() {
  Windows::PostMessage(handle_, Windows::WM_QUERYOPEN, 0, 0);
}
void PlayerWindow::Resize(int width, int height) {
  int64_t lParam = (static_cast<int64_t>(height & 0xffff) << 16) | (width & 0xffff);
  Windows::PostMessage(handle_, Windows::WM_SIZE, Windows::SIZE_RESTORED, lParam);
}
void PlayerWindow::Close() {
  Windows::PostMessage(handle_, Windows::WM_CLOSE, 0, 0);
}

int64_t PlayerWindow::DefaultProc(WindowHandle window, uint32_t message, uint64_t wParam,
                                  int64_t lParam) {
  if (message == Windows::WM_CLOSE) {
    Application::Quit();
  } else if (message == Windows::WM_SIZE && wParam != Windows::SIZE_MINIMIZED) {
    Windows::SetClientRect(window, {0, 0, static_cast<int32_t>(lParam & 0xffff),
                                    static_cast<int32_t>((lParam >> 16) & 0xffff)});
  }
  return 0;
}

}  // namespace engine::host
