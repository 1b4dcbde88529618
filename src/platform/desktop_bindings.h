#pragma once

namespace krodu {

// CommandLineUtil, WindowsPlatform, SteamManager, SteamCallbackManager,
// QH360.QH360SDKHelper and QH360.Win32API.
void BindDesktop();

}  // namespace krodu
