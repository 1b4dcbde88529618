#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/component.h"
#include "engine/math/lanes.h"
#include "engine/math/math.h"
#include "engine/render/pipeline_events.h"
#include "engine/render/render_texture.h"

namespace engine {

class Shader;

// A camera's world-to-screen mapping taken at one moment: projecting many points through
// it gives what the camera's own calls give, without rebuilding its matrices each time.
struct ScreenProjection {
  Matrix4x4 worldToCamera;
  Matrix4x4 projection;
  Rect pixelRect;

  Vector3 WorldToViewportPoint(const Vector3& position) const;
  Vector3 WorldToScreenPoint(const Vector3& position) const;
  // Four points at once, by coordinate (the four x, the four y, the four z): in each lane
  // the same arithmetic as WorldToScreenPoint, and so the same results.
  void WorldToScreenPoints(const Lanes4 (&world)[3], Lanes4 (&screen)[3]) const;
};

// What a camera is for; the pipeline and the render features treat some kinds apart.
enum class CameraType { Game = 1, SceneView = 2, Preview = 4, Reflection = 16 };

// What a camera clears its target to before drawing.
enum class CameraClearFlags { Skybox = 1, SolidColor = 2, Depth = 3, Nothing = 4 };

// The textures a camera asks the pipeline to make for it, besides its image.
enum class DepthTextureMode : uint32_t { None = 0, Depth = 1, DepthNormals = 2, MotionVectors = 4 };
constexpr DepthTextureMode operator|(DepthTextureMode a, DepthTextureMode b) {
  return static_cast<DepthTextureMode>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr bool HasFlag(DepthTextureMode mode, DepthTextureMode flag) {
  return (static_cast<uint32_t>(mode) & static_cast<uint32_t>(flag)) == static_cast<uint32_t>(flag);
}

// A component that post-processes its camera's image: after the camera's passes, the
// pipeline calls every enabled one on the camera's object, in component order, each
// with the image so far and where to write it (the last writes the camera's target:
// its target texture, or none for the screen). Outside play mode only kinds that run
// in edit mode are called.
class ImageEffect {
 public:
  virtual ~ImageEffect() = default;
  virtual void OnRenderImage(const Ref<RenderTexture>& source,
                             const Ref<RenderTexture>& destination) = 0;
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
  CameraType cameraType = CameraType::Game;
  CameraClearFlags clearFlags = CameraClearFlags::Skybox;
  Color backgroundColor{0.19215687f, 0.3019608f, 0.4745098f, 0};
  DepthTextureMode depthTextureMode = DepthTextureMode::None;
  bool useOcclusionCulling = true;
  bool allowMSAA = true;
  bool allowHDR = true;
  // Whether transparent objects draw with the (jittered) projection too; when off they
  // draw with the non-jittered one.
  bool useJitteredProjectionMatrixForTransparentRendering = true;

  ~Camera() override;

  // The first enabled camera tagged "MainCamera" on an active object; none without one.
  static Ref<Camera> main();
  // The enabled cameras on active objects, by depth (equal depths in scene order).
  static std::vector<Ref<Camera>> allCameras();
  // The same into `out`, which keeps its room.
  static void GetAllCameras(std::vector<Ref<Camera>>& out);
  static int allCamerasCount();

  Rect pixelRect() const;
  int pixelWidth() const;
  int pixelHeight() const;
  // The target's aspect, unless set.
  float aspect() const;
  void set_aspect(float aspect);
  void ResetAspect();

  // The view matrix: from the transform, unless set.
  Matrix4x4 worldToCameraMatrix() const;
  void set_worldToCameraMatrix(const Matrix4x4& matrix);
  void ResetWorldToCameraMatrix();
  Matrix4x4 cameraToWorldMatrix() const { return worldToCameraMatrix().inverse(); }
  // The projection: from the camera's settings, unless set.
  Matrix4x4 projectionMatrix() const;
  void set_projectionMatrix(const Matrix4x4& matrix);
  // The projection without temporal jitter: the current projection unless set.
  Matrix4x4 nonJitteredProjectionMatrix() const;
  void set_nonJitteredProjectionMatrix(const Matrix4x4& matrix);
  // Back to the projection made from the camera's settings (the non-jittered one too).
  void ResetProjectionMatrix();
  // The current projection with its near plane replaced by `clipPlane` (view space,
  // (nx, ny, nz, d) with the kept side where the plane's value is positive).
  Matrix4x4 CalculateObliqueMatrix(const Vector4& clipPlane) const;

  ScreenProjection screenProjection() const;
  Vector3 WorldToScreenPoint(const Vector3& position) const;
  Vector3 WorldToViewportPoint(const Vector3& position) const;

  // Renders this camera now through the render pipeline, with its events, features and
  // passes; from inside another camera's handlers too (nested in that camera's work).
  // A camera already being rendered is not rendered again.
  void Render();

  // Draws made while this camera renders carry the shader (and the tag).
  void SetReplacementShader(const Ref<Shader>& shader, std::string_view replacementTag);
  void ResetReplacementShader();
  const Ref<Shader>& replacementShader() const { return replacement_; }
  const std::string& replacementTag() const { return replacementTag_; }

  // The engine's camera pre-render callback: handlers get each camera before it
  // renders, after the pipeline's begin-camera handlers.
  static RenderEvent<const Ref<Camera>&> onPreRender;

 protected:
  void OnPlacementChanged() override;
  void OnObjectDestroyed() override;

 private:
  // What the last projection was made from: a camera projects many points a frame and
  // seldom moves in between.
  struct ProjectionKey {
    Vector3 position;
    Quaternion rotation;
    Rect pixelRect;
    float fieldOfView, orthographicSize, nearClipPlane, farClipPlane;
    bool orthographic;
    uint32_t overrides;  // bumped by every set or reset of a matrix or the aspect
    bool operator==(const ProjectionKey&) const = default;
  };
  mutable std::optional<ProjectionKey> projectionKey_;
  mutable ScreenProjection projection_;
  std::optional<Matrix4x4> projectionOverride_;
  std::optional<Matrix4x4> nonJittered_;
  std::optional<Matrix4x4> worldToCameraOverride_;
  std::optional<float> aspectOverride_;
  uint32_t overrides_ = 0;
  Ref<Shader> replacement_;
  std::string replacementTag_;
};

}  // namespace engine
