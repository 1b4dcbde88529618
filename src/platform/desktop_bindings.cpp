#include "platform/desktop_bindings.h"

#include <tuple>

#include "engine/lua/bind.h"
#include "platform/command_line_util.h"
#include "platform/qh360.h"
#include "platform/steam_manager.h"
#include "platform/windows_platform.h"

namespace krodu {

namespace {

using engine::lua::Class;
using engine::lua::LuaFunction;

// An enumeration callback from the scripts: Lua's truth of its first result continues.
std::function<bool(int64_t, int64_t)> EnumCallback(const LuaFunction& f) {
  return [f](int64_t hwnd, int64_t lParam) {
    if (!f.alive()) return false;
    auto results = f.Invoke(hwnd, lParam);
    return !results.empty() && results.front().AsBool();
  };
}

}  // namespace

void BindDesktop() {
  Class<CommandLineUtil>("CommandLineUtil")
      .StaticProperty("commandLineArgs", [] { return CommandLineUtil::commandLineArgs; })
      .StaticProperty("IsInHost", [] { return CommandLineUtil::IsInHost; })
      .Static("AnalysisCommandLineArgs", &CommandLineUtil::AnalysisCommandLineArgs)
      .Static("GetCommandLineArg", &CommandLineUtil::GetCommandLineArg);

  using WP = WindowsPlatform;
  Class<WP>("WindowsPlatform")
      .Constant("GWL_WNDPROC", WP::GWL_WNDPROC)
      .Static("SendMessageToCocos", &WP::SendMessageToCocos)
      .Static("sdkExit", [] { WP::sdkExit(); })
      .Static("SetWindowLongPtr32", &WP::SetWindowLongPtr32)
      .Static("SetWindowLongPtr64", &WP::SetWindowLongPtr64)
      .Static("CallWindowProc", &WP::CallWindowProc)
      .Static("EnumWindows",
              [](LuaFunction callback, int64_t lParam) {
                return WP::EnumWindows(EnumCallback(callback), lParam);
              })
      .Static("GetParent", &WP::GetParent)
      .Static("GetWindowThreadProcessId",
              [](int64_t hWnd, std::optional<uint32_t> processId) {
                uint32_t pid = processId.value_or(0);
                uint32_t thread = WP::GetWindowThreadProcessId(hWnd, pid);
                return std::make_tuple(thread, pid);
              })
      .Static("SetLastError", &WP::SetLastError)
      .Static("SetWindowText", &WP::SetWindowText)
      .Static("SendMessage", &WP::SendMessage)
      .Static("MessageBox", &WP::MessageBox);

  Class<SteamManager, engine::Behaviour>("SteamManager")
      .StaticProperty("AppID", &SteamManager::AppID)
      .StaticProperty("Initialized", &SteamManager::Initialized)
      .Static("GetAuthTicketForWebApi", &SteamManager::GetAuthTicketForWebApi)
      .Static("GetSteamID", &SteamManager::GetSteamID)
      .Static("GetCurrentGameLanguage", &SteamManager::GetCurrentGameLanguage)
      .Static("GetCurrentGameLanguageISO6391", &SteamManager::GetCurrentGameLanguageISO6391)
      .Static("GetAuthSessionTicket", [] {
        std::string hexBuffer;
        Bytes ticket = SteamManager::GetAuthSessionTicket(hexBuffer);
        return std::make_tuple(ticket, hexBuffer);
      });
  Class<SteamCallbackManager, engine::Behaviour>("SteamCallbackManager")
      .Method("SetLuaCallback", &SteamCallbackManager::SetLuaCallback);

  Class<QH360::QH360SDKHelper>("QH360.QH360SDKHelper")
      .Static("Launch360Game", &QH360::QH360SDKHelper::Launch360Game)
      .Static("Pay", &QH360::QH360SDKHelper::Pay)
      .Static("UserAuthentic", &QH360::QH360SDKHelper::UserAuthentic);
  using W = QH360::Win32API;
  Class<W>("QH360.Win32API")
      .Static("GetProcessWnd", &W::GetProcessWnd)
      .Static("GetModuleHandle", &W::GetModuleHandle)
      .Static("LoadLibrary", &W::LoadLibrary)
      .Static("GetProcAddress", &W::GetProcAddress)
      .Static("FreeLibrary", &W::FreeLibrary)
      .Static("SetLastError", &W::SetLastError)
      .Static("EnumWindows",
              [](LuaFunction callback, int64_t lParam) {
                return W::EnumWindows(EnumCallback(callback), lParam);
              })
      .Static("GetParent", &W::GetParent)
      .Static("GetWindowThreadProcessId",
              [](int64_t hWnd, std::optional<uint32_t> processId) {
                uint32_t pid = processId.value_or(0);
                uint32_t thread = W::GetWindowThreadProcessId(hWnd, pid);
                return std::make_tuple(thread, pid);
              })
      .Static("SetFocus", &W::SetFocus)
      .Static("EnableWindow", &W::EnableWindow);
}

}  // namespace krodu
