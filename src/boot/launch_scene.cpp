#include "boot/launch_scene.h"

#include "boot/launch.h"
#include "engine/core/load_hooks.h"
#include "engine/core/scene.h"
#include "engine/core/scene_object.h"
#include "platform/game_util.h"
#include "render/show/show_effect.h"
#include "render/show/show_screen_params.h"

namespace krodu {

void RegisterLaunchScene() {
  static const bool hooks = [] {
    RegisterPlatformLoadHooks();
    engine::LoadHooks::Add(engine::LoadStage::BeforeSceneLoad, "ShowEffect.Install",
                           ShowEffect::Install);
    engine::LoadHooks::Add(engine::LoadStage::BeforeSceneLoad, "ShowScreenParams.Hook",
                           ShowScreenParams::Hook);
    return true;
  }();
  (void)hooks;
  engine::SceneManager::Register("Launch", [](engine::Scene&) {
    engine::SceneObject::Create("Launch")->AddComponent<Launch>();
  });
}

}  // namespace krodu
