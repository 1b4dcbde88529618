#pragma once

#include <optional>

#include "engine/core/component.h"
#include "engine/math/math.h"
#include "engine/render/render_texture.h"

namespace engine {

// A camera's world-to-screen mapping taken at one moment: projecting many points through
// it gives what the camera's own calls give, without rebuilding its matrices each time.
struct ScreenProjection {
  Matrix4x4 worldToCamera;
  Matrix4x4 projection;
  Rect pixelRect;

  Vector3 WorldToViewportPoint(const Vector3& position) const;
  Vector3 WorldToScreenPoint(const Vector3& position) const;
};

// A view of the scene. World space is left-handed (+z forward); view space looks down
// -z; screen points are pixels from the bottom left, with the depth in world units
// in front of the camera.
class Camera final : public Behaviour {
  KRODU_OBJECT(Camera, Behaviour)

 public:
  float depth = 0;
  float fieldOfView = 60;  // vertical, degrees
  bool orthographic = false;
  float orthographicSize = 5;
  float nearClipPlane = 0.3f;
  float farClipPlane = 1000;
  Rect rect{0, 0, 1, 1};  // the viewport, as shares of the target
  Ref<RenderTexture> targetTexture;
  uint32_t cullingMask = 0xffffffffu;  // the layers it sees

  // The first enabled camera tagged "MainCamera" on an active object; none without one.
  static Ref<Camera> main();
  Rect pixelRect() const;
  int pixelWidth() const;
  int pixelHeight() const;
  float aspect() const;
  Matrix4x4 worldToCameraMatrix() const;
  Matrix4x4 projectionMatrix() const;
  ScreenProjection screenProjection() const;
  Vector3 WorldToScreenPoint(const Vector3& position) const;
  Vector3 WorldToViewportPoint(const Vector3& position) const;

 private:
  // What the last projection was made from: a camera projects many points a frame and
  // seldom moves in between.
  struct ProjectionKey {
    Vector3 position;
    Quaternion rotation;
    Rect pixelRect;
    float fieldOfView, orthographicSize, nearClipPlane, farClipPlane;
    bool orthographic;
    bool operator==(const ProjectionKey&) const = default;
  };
  mutable std::optional<ProjectionKey> projectionKey_;
  mutable ScreenProjection projection_;
};

}  // namespace engine
