#pragma once

#include <string>

#include "engine/host/window_table.h"

namespace engine::host {

// The player's window in the window table, with the desktop's default procedure: a
// close quits the application, a size that is no minimise sets the client rectangle.
// The window's events reach it as posted messages, handled on the main thread.
class PlayerWindow {
 public:
  static constexpr const char* kClassName = "KroduPlayer";

  // `handle` 0 takes a new one; a hosted player registers under the handle it is given.
  // The client rectangle starts at the screen's size.
  explicit PlayerWindow(WindowHandle handle = 0, std::string title = "krodu");
  ~PlayerWindow();
  PlayerWindow(const PlayerWindow&) = delete;
  PlayerWindow& operator=(const PlayerWindow&) = delete;

  WindowHandle handle() const { return handle_; }
  void Minimise();                     // WM_SIZE, SIZE_MINIMIZED
  void Restore();                      // WM_QUERYOPEN
  void Resize(int width, int height);  // WM_SIZE, SIZE_RESTORED, the size in lParam
  void Close();                        // WM_CLOSE

  static int64_t DefaultProc(WindowHandle window, uint32_t message, uint64_t wParam,
                             int64_t lParam);

 private:
  WindowHandle handle_ = 0;
  int64_t proc_ = 0;
};

}  // namespace engine::host
