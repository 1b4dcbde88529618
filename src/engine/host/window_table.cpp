#include "engine/host/window_table.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "engine/core/log.h"
#include "engine/core/post_queue.h"

namespace engine::host {

namespace {

struct Window {
  std::string className;
  std::string text;
  WindowHandle parent = 0;
  WindowRect client;
  int64_t proc = 0;
  int32_t processId = 0;
  uint32_t threadId = 0;
  bool enabled = true;
  uint64_t order = 0;
};

struct Table {
  std::mutex mutex;
  std::map<WindowHandle, Window> windows;
  std::map<int64_t, WindowProc> procs;
  WindowHandle nextWindow = 0x10010;
  int64_t nextProc = 0x7f0010;
  uint64_t order = 0;
  WindowHandle focus = 0;
};

Table& table() {
  static Table t;
  return t;
}

thread_local uint32_t t_lastError = 0;

Window* Lookup(Table& t, WindowHandle window) {
  auto it = t.windows.find(window);
  if (it == t.windows.end()) {
    t_lastError = Windows::ERROR_INVALID_WINDOW_HANDLE;
    return nullptr;
  }
  return &it->second;
}

}  // namespace

WindowHandle Windows::CreateWindow(const Desc& desc) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  WindowHandle handle = desc.handle;
  if (handle == 0) {
    while (t.windows.count(t.nextWindow)) t.nextWindow += 2;
    handle = t.nextWindow;
    t.nextWindow += 2;
  } else if (t.windows.count(handle)) {
    t_lastError = ERROR_INVALID_PARAMETER;
    return 0;
  }
  Window w;
  w.className = desc.className;
  w.text = desc.text;
  w.parent = desc.parent;
  w.client = desc.client;
  w.proc = desc.proc;
  w.processId = desc.processId ? desc.processId : ::getpid();
  w.threadId = static_cast<uint32_t>(::gettid());
  w.order = ++t.order;
  t.windows[handle] = std::move(w);
  return handle;
}

bool Windows::DestroyWindow(WindowHandle window) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  if (!t.windows.erase(window)) {
    t_lastError = ERROR_INVALID_WINDOW_HANDLE;
    return false;
  }
  if (t.focus == window) t.focus = 0;
  return true;
}

bool Windows::IsWindow(WindowHandle window) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  return t.windows.count(window) != 0;
}

int64_t Windows::RegisterProc(WindowProc proc) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  int64_t id = t.nextProc++;
  t.procs[id] = std::move(proc);
  return id;
}

void Windows::UnregisterProc(int64_t proc) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  t.procs.erase(proc);
}

bool Windows::EnumWindows(const std::function<bool(WindowHandle, int64_t)>& callback,
                          int64_t lParam) {
  std::vector<std::pair<uint64_t, WindowHandle>> tops;
  {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    for (auto& [h, w] : t.windows)
      if (w.parent == 0) tops.emplace_back(w.order, h);
  }
  std::sort(tops.begin(), tops.end());
  for (auto& [order, h] : tops)
    if (!callback(h, lParam)) return false;
  return true;
}

WindowHandle Windows::GetParent(WindowHandle window) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  Window* w = Lookup(t, window);
  return w ? w->parent : 0;
}

uint32_t Windows::GetWindowThreadProcessId(WindowHandle window, uint32_t* processId) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  Window* w = Lookup(t, window);
  if (!w) return 0;
  if (processId) *processId = static_cast<uint32_t>(w->processId);
  return w->threadId;
}

int64_t Windows::SetWindowLongPtr(WindowHandle window, int index, int64_t value) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  Window* w = Lookup(t, window);
  if (!w) return 0;
  if (index != GWL_WNDPROC) {
    t_lastError = ERROR_INVALID_INDEX;
    return 0;
  }
  int64_t old = w->proc;
  w->proc = value;
  return old;
}

int64_t Windows::GetWindowLongPtr(WindowHandle window, int index) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  Window* w = Lookup(t, window);
  if (!w) return 0;
  if (index != GWL_WNDPROC) {
    t_lastError = ERROR_INVALID_INDEX;
    return 0;
  }
  return w->proc;
}

int64_t Windows::CallWindowProc(int64_t proc, WindowHandle window, uint32_t message,
                                uint64_t wParam, int64_t lParam) {
  WindowProc f;
  {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.procs.find(proc);
    if (it == t.procs.end()) return 0;
    f = it->second;
  }
  return f ? f(window, message, wParam, lParam) : 0;
}

int64_t Windows::SendMessage(WindowHandle window, uint32_t message, uint64_t wParam,
                             int64_t lParam) {
  int64_t proc;
  {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    Window* w = Lookup(t, window);
    if (!w) return 0;
    proc = w->proc;
  }
  return CallWindowProc(proc, window, message, wParam, lParam);
}

bool Windows::PostMessage(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam) {
  if (!IsWindow(window)) {
    t_lastError = ERROR_INVALID_WINDOW_HANDLE;
    return false;
  }
  auto queue = PostQueue::Main();
  if (!queue) return false;
  queue->Post([=] { SendMessage(window, message, wParam, lParam); });
  return true;
}

WindowHandle Windows::FindWindow(const std::optional<std::string>& className,
                                 const std::optional<std::string>& windowName) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  WindowHandle found = 0;
  uint64_t best = 0;
  for (auto& [h, w] : t.windows) {
    if (w.parent != 0) continue;
    if (className && w.className != *className) continue;
    if (windowName && w.text != *windowName) continue;
    if (!found || w.order < best) {
      found = h;
      best = w.order;
    }
  }
  return found;
}

bool Windows::GetClientRect(WindowHandle window, WindowRect& rect) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  Window* w = Lookup(t, window);
  if (!w) return false;
  rect = w->client;
  return true;
}

bool Windows::SetClientRect(WindowHandle window, const WindowRect& rect) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  Window* w = Lookup(t, window);
  if (!w) return false;
  w->client = rect;
  return true;
}

bool Windows::SetWindowText(WindowHandle window, const std::string& text) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  Window* w = Lookup(t, window);
  if (!w) return false;
  w->text = text;
  return true;
}

std::optional<std::string> Windows::GetWindowText(WindowHandle window) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  Window* w = Lookup(t, window);
  if (!w) return std::nullopt;
  return w->text;
}

WindowHandle Windows::SetFocus(WindowHandle window) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  if (window != 0 && !Lookup(t, window)) return 0;
  WindowHandle previous = t.focus;
  t.focus = window;
  return previous;
}

WindowHandle Windows::GetFocus() {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  return t.focus;
}

bool Windows::EnableWindow(WindowHandle window, bool enable) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  Window* w = Lookup(t, window);
  if (!w) return false;
  bool wasDisabled = !w->enabled;
  w->enabled = enable;
  if (!enable && t.focus == window) t.focus = 0;
  return wasDisabled;
}

bool Windows::IsWindowEnabled(WindowHandle window) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  Window* w = Lookup(t, window);
  return w && w->enabled;
}

int Windows::MessageBox(WindowHandle owner, const std::string& text, const std::string& caption,
                        uint32_t type) {
  Log::Info(fmt::format("MessageBox {}: {} (owner {}, type {})", caption, text, owner, type));
  return 1;
}

uint32_t Windows::GetLastError() {
  return t_lastError;
}

void Windows::SetLastError(uint32_t code) {
  t_lastError = code;
}

void Windows::Clear() {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  t.windows.clear();
  t.procs.clear();
  t.focus = 0;
}

}  // namespace engine::host
