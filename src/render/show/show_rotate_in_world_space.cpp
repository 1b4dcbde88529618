#include "render/show/show_rotate_in_world_space.h"

#include "engine/core/application.h"
#include "engine/core/time.h"
#include "engine/core/transform.h"

namespace krodu {

KRODU_DEFINE_TYPE(ShowRotateInWorldSpace, "ShowRotateInWorldSpace",
                  {.executionOrder = -190, .executeInEditMode = true})

void ShowRotateInWorldSpace::OnEnable() {
  m_CurrentAngle = initAngle;
}

void ShowRotateInWorldSpace::Update() {
  if (executeInUpdate) Step();
}

void ShowRotateInWorldSpace::LateUpdate() {
  if (!executeInUpdate) Step();
}

void ShowRotateInWorldSpace::Step() {
  if (useQuaternionDirectly) {
    transform()->set_rotation(m_Quaternion);
    return;
  }
  if (engine::Application::isPlaying())
    m_CurrentAngle += speedPerSecond * engine::Time::deltaTime();
  transform()->set_rotation(engine::Quaternion::Euler(m_CurrentAngle));
}

}  // namespace krodu
