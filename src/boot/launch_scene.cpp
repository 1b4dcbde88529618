#include "boot/launch_scene.h"

#include "boot/launch.h"
#include "engine/core/scene.h"
#include "engine/core/scene_object.h"
#include "platform/game_util.h"

namespace krodu {

void RegisterLaunchScene() {
  static const bool hooks = [] {
    RegisterPlatformLoadHooks();
    return true;
  }();
  (void)hooks;
  engine::SceneManager::Register("Launch", [](engine::Scene&) {
    engine::SceneObject::Create("Launch")->AddComponent<Launch>();
  });
}

}  // namespace krodu
