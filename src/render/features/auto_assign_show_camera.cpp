#include "render/features/auto_assign_show_camera.h"

#include "engine/core/scene_object.h"
#include "engine/render/camera.h"
#include "render/features/aabb_shadow_fish.h"

namespace krodu {

KRODU_DEFINE_TYPE(AutoAssignShowCamera, "AutoAssignShowCamera",
                  {.executeInEditMode = true, .required = {&engine::Camera::StaticType}})

void AutoAssignShowCamera::AssignCameraToTargets() {
  if (!engine::IsAlive(rootTransform) || !rootTransform->sceneObject()) return;
  auto camera = sceneObject()->GetComponent<engine::Camera>();
  for (const auto& component :
       rootTransform->sceneObject()->GetComponentsInChildren(AABBShadowFish::StaticType(), true)) {
    auto* shadow = static_cast<AABBShadowFish*>(component.get());
    if (!engine::IsAlive(shadow->showCamera) && shadow->autoGetCamera) shadow->showCamera = camera;
  }
}

}  // namespace krodu
