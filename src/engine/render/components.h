#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/core/component.h"
#include "engine/kinds/assets.h"
#include "engine/math/math.h"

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

class Light final : public Behaviour {
  KRODU_OBJECT(Light, Behaviour)

 public:
  Color color = Color::white();
  float intensity = 1;
};

// The sky box a camera draws behind everything else.
class Skybox final : public Behaviour {
  KRODU_OBJECT(Skybox, Behaviour)

 public:
  Ref<Material> material;
};

// Draws its object; the kinds differ in what they draw.
class Renderer : public Component {
  KRODU_OBJECT(Renderer, Component)

 public:
  bool enabled = true;
  int sortingOrder = 0;
  int sortingLayerID = 0;
  Ref<Material> sharedMaterial;

  std::string sortingLayerName() const;
  void set_sortingLayerName(std::string_view name);
  // This renderer's own copy of its shared material, made on first use (and then shared
  // by it); none without a shared material.
  Ref<Material> material();

 protected:
  Renderer() = default;

 private:
  Ref<Material> ownMaterial_;
};

// Draws the mesh of the object's mesh holder.
class MeshRenderer final : public Renderer {
  KRODU_OBJECT(MeshRenderer, Renderer)
};

// Draws a mesh bent by a skeleton.
class SkinnedMeshRenderer final : public Renderer {
  KRODU_OBJECT(SkinnedMeshRenderer, Renderer)
};

class SpriteRenderer final : public Renderer {
  KRODU_OBJECT(SpriteRenderer, Renderer)

 public:
  Ref<Sprite> sprite;
  Color color = Color::white();
};

// Draws the particles of the object's particle system.
class ParticleSystemRenderer final : public Renderer {
  KRODU_OBJECT(ParticleSystemRenderer, Renderer)
};

// Holds the mesh that a mesh renderer draws.
class MeshFilter final : public Component {
  KRODU_OBJECT(MeshFilter, Component)
};

// A text drawn in the scene as a mesh.
class TextMesh final : public Component {
  KRODU_OBJECT(TextMesh, Component)

 public:
  std::string text;
  Ref<Font> font;
  float characterSize = 1;
};

class ParticleSystem final : public Component {
  KRODU_OBJECT(ParticleSystem, Component)

 public:
  bool isPlaying() const { return playing_; }
  void Play() { playing_ = true; }
  void Stop() { playing_ = false; }

 private:
  bool playing_ = false;
};

}  // namespace engine
