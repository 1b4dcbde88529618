#include "boot/launch_scene.h"

#include "boot/launch.h"
#include "engine/core/scene.h"
#include "engine/core/scene_object.h"

namespace krodu {

void RegisterLaunchScene() {
  engine::SceneManager::Register("Launch", [](engine::Scene&) {
    engine::SceneObject::Create("Launch")->AddComponent<Launch>();
  });
}

}  // namespace krodu
