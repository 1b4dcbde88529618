#pragma once

#include <optional>
#include <string>

#include "engine/core/component.h"

namespace krodu {

// The start-up component of the scene "Launch": on wake it reads the launch
// parameter, runs the automation hook and boots the game.
class Launch : public engine::Behaviour {
  KRODU_OBJECT(Launch, engine::Behaviour)

 public:
  static std::optional<std::string> LaunchParam;
  static std::optional<std::string> LaunchCommandLine;

  static void InitLaunchParam();
  static void InitCryptUtil();
  static void RunGame();

  // The Lua text run at the end of the boot, under the chunk name "chunk".
  static const char* const kBootChunk;
  // What the boot opens: the catalogue, the root bundle, and the default text font.
  static constexpr const char* kPackagesInfoPath =
      "assets/dev/platform/packages/packagesInfo/platform.json";
  static constexpr const char* kRootBundlePath = "assets/dev/AssetBundles.bundle";
  static constexpr const char* kDefaultFontPath =
      "Assets/dev/platform/framework/res/font/W120 SDF.asset";

 protected:
  void Awake() override;
};

// The test-automation hook.
class AutomationBootstrap {
 public:
  static bool hasTriedInit;

  static void TryInitAutomation();
  static bool IsEnableAutomation();
  static std::optional<std::string> GetCurrentChannelName();
  static std::optional<std::string> GetChannelFromLaunchParam();
};

}  // namespace krodu
