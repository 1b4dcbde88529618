#pragma once

#include <string>

#include "engine/core/component.h"
#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/math/math.h"
#include "engine/render/camera.h"
#include "engine/render/material.h"
#include "engine/render/render_texture.h"

namespace krodu {

// The resolution the scenes are laid out for.
struct DesignResolution {
  static constexpr float kWidth = 1280;
  static constexpr float kHeight = 720;
  static constexpr float kAspect = 1.7777778f;
  // width / height of a screen; a screen without size (a minimised window) is taken as
  // the design resolution, so that fitting to it leaves things as they are.
  static float AspectOf(int width, int height);
};

// Fits its camera (and an optional background) to portrait screens narrower than the
// design resolution, and moves positions between depths of a perspective camera.
class CameraAutoFix final : public engine::Behaviour {
  KRODU_OBJECT(CameraAutoFix, engine::Behaviour)

 public:
  // The half-height and half-width of the camera's view at a distance.
  struct CamereArea {
    float height = 0;
    float width = 0;
    std::string ToString() const;
  };

  engine::Ref<engine::Transform> background;
  float designOrthographicSize = 9.6f;
  float designHeight = DesignResolution::kHeight;
  float designWidth = DesignResolution::kWidth;
  float designAspect = DesignResolution::kAspect;

  // The fit; public so that it can be run again after the screen changes.
  void Start() override;
  CamereArea GetCameraAreaWithDistance(float distance);
  // x and y rescaled so that the point keeps its place on screen at depth aimZ; z is
  // kept. A point at the camera's own depth has no place on screen and comes back as
  // it is.
  engine::Vector3 ConvertWordPositionToCameraPosition(const engine::Vector3& wordPosition,
                                                      float aimZ);

 private:
  engine::Camera& camera();
  engine::Ref<engine::Camera> _camera;
};

// Scales its object up once, on start, so that it keeps covering screens of any size.
class IgnoreParentScale final : public engine::Behaviour {
  KRODU_OBJECT(IgnoreParentScale, engine::Behaviour)

 protected:
  void Start() override;
};

// Shows what its camera sees on a raw image in the UI, through a temporary render
// texture of the design resolution.
class UIShow3D final : public engine::Behaviour {
  KRODU_OBJECT(UIShow3D, engine::Behaviour)

 public:
  static constexpr const char* kTextureName = "ColorRT";
  static constexpr const char* kTextureProperty = "_MainTex";
  static constexpr const char* kPlaneShader = "UI/Default";

  engine::Ref<engine::SceneObject> plane;
  bool adapter = true;
  engine::Ref<engine::RenderTexture> shadowRT;

  // The material the plane's raw image draws the picture with, made on start. UI
  // graphics carry no material of their own yet, so this component keeps it.
  const engine::Ref<engine::Material>& planeMaterial() const { return planeMaterial_; }

 protected:
  void Start() override;
  void OnDestroy() override;

 private:
  engine::Ref<engine::Material> planeMaterial_;
};

}  // namespace krodu
