#include "toolkit/scene_fit_bindings.h"

#include "engine/lua/bind.h"
#include "engine/physics/physics_marshal.h"
#include "engine/player/kind_bindings.h"
#include "toolkit/scene_components.h"
#include "toolkit/screen_fit.h"

namespace krodu {

void BindSceneFit() {
  using engine::lua::Class;
  engine::lua::BindEngineKinds();  // the physics records and the bases come first
  using Area = CameraAutoFix::CamereArea;
  Class<Area>("CameraAutoFix.CamereArea")
      .Field("height", &Area::height)
      .Field("width", &Area::width)
      .Method("ToString", &Area::ToString);
  Class<CameraAutoFix, engine::Behaviour>("CameraAutoFix")
      .Field("background", &CameraAutoFix::background)
      .Field("designOrthographicSize", &CameraAutoFix::designOrthographicSize)
      .Field("designHeight", &CameraAutoFix::designHeight)
      .Field("designWidth", &CameraAutoFix::designWidth)
      .Field("designAspect", &CameraAutoFix::designAspect)
      .Method("Start", &CameraAutoFix::Start)
      .Method("GetCameraAreaWithDistance",
              [](CameraAutoFix& f, float distance) {
                return std::make_shared<Area>(f.GetCameraAreaWithDistance(distance));
              })
      .Method("ConvertWordPositionToCameraPosition",
              &CameraAutoFix::ConvertWordPositionToCameraPosition);
  Class<IgnoreParentScale, engine::Behaviour>("IgnoreParentScale");
  Class<UIShow3D, engine::Behaviour>("UIShow3D")
      .Field("plane", &UIShow3D::plane)
      .Field("adapter", &UIShow3D::adapter)
      .Field("shadowRT", &UIShow3D::shadowRT);
  Class<FpsUI, engine::Behaviour>("FpsUI")
      .Field("fpsText", &FpsUI::fpsText)
      .Field("time", &FpsUI::time)
      .Field("frameCount", &FpsUI::frameCount)
      .Field("fpsObj", &FpsUI::fpsObj)
      .Method("InitUI", &FpsUI::InitUI);
  Class<SceneObjectEvent, engine::Behaviour>("SceneObjectEvent")
      .Method("AddExitHandler", &SceneObjectEvent::AddExitHandler)
      .Method("RemoveExitHandler", &SceneObjectEvent::RemoveExitHandler);
  // The hit is an out parameter: it follows the flag as a second result.
  Class<PhysicUtil>("PhysicUtil")
      .Constructor<>()
      .Static("Raycast", &PhysicUtil::Raycast)
      .Static("BoxCast", &PhysicUtil::BoxCast);
}

}  // namespace krodu
