#include "boot/launch_bindings.h"
#include "boot/launch.h"
#include "engine/lua/bind.h"

namespace krodu {

using engine::lua::Class;

void BindBoot() {
  Class<Launch, engine::Behaviour>("Launch")
      .StaticProperty(
          "LaunchParam", [] { return Launch::LaunchParam; },
          [](std::optional<std::string> v) { Launch::LaunchParam = std::move(v); })
      .StaticProperty(
          "LaunchCommandLine", [] { return Launch::LaunchCommandLine; },
          [](std::optional<std::string> v) { Launch::LaunchCommandLine = std::move(v); })
      .Static("InitLaunchParam", &Launch::InitLaunchParam)
      .Static("InitCryptUtil", &Launch::InitCryptUtil)
      .Static("RunGame", &Launch::RunGame);
  Class<AutomationBootstrap>("AutomationBootstrap")
      .Static("TryInitAutomation", &AutomationBootstrap::TryInitAutomation)
      .Static("IsEnableAutomation", &AutomationBootstrap::IsEnableAutomation)
      .Static("GetCurrentChannelName", &AutomationBootstrap::GetCurrentChannelName);
}

}  // namespace krodu
