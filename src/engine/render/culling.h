#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/object.h"
#include "engine/math/math.h"
#include "engine/render/command_buffer.h"
#include "engine/render/renderer_list.h"

namespace engine {

class Camera;
class Material;
class Renderer;

// A plane as its normal and distance: points p with Dot(normal, p) + distance >= 0
// lie on the side the normal points to.
struct Plane {
  Vector3 normal;
  float distance = 0;

  Plane() = default;
  Plane(const Vector3& n, float d) : normal(n), distance(d) {}
  Plane(const Vector3& n, const Vector3& point) : normal(n), distance(-Vector3::Dot(n, point)) {}
  float GetDistanceToPoint(const Vector3& p) const { return Vector3::Dot(normal, p) + distance; }
};

class GeometryUtility {
 public:
  // The six planes of a world-to-clip matrix (left, right, bottom, top, near, far),
  // normals pointing inwards and of unit length.
  static std::array<Plane, 6> CalculateFrustumPlanes(const Matrix4x4& worldToProjection);
  static std::array<Plane, 6> CalculateFrustumPlanes(const Camera& camera);
  // Whether the box is inside or crosses every plane (on its inner side).
  static bool TestPlanesAABB(const std::array<Plane, 6>& planes, const Bounds& bounds);
};

// What one camera's culling found: renderers and queued draws it may draw, in the
// order culling met them.
struct CullingResults {
  Ref<Camera> camera;
  std::vector<VisibleRenderer> visibleRenderers;
  // Those of them whose materials draw, for the draw calls: valid while the renderer
  // list is still in the frame of records the culling read (`listFrame`); otherwise the
  // draw calls look at every visible renderer.
  std::vector<VisibleRenderer> drawingRenderers;
  uint64_t listFrame = 0;
  // Indices into Graphics::queuedDraws(), which stay valid until the frame ends.
  std::vector<std::size_t> visibleDraws;
};

// Per-object data a draw asks for (lightmaps, probes, motion vectors, ...); carried to
// the record, a recording device computes none of it.
enum class PerObjectData : uint32_t {
  None = 0,
  LightProbe = 1,
  ReflectionProbes = 2,
  Lightmaps = 4,
  LightData = 8,
  MotionVectors = 16,
  LightIndices = 32,
};
constexpr PerObjectData operator|(PerObjectData a, PerObjectData b) {
  return static_cast<PerObjectData>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}

// How a DrawRenderers call draws: which shader passes (by "LightMode" tag), in which
// order, and optionally with one material in place of the renderers' own.
struct DrawingSettings {
  std::vector<std::string> passTags;
  SortingCriteria sorting = SortingCriteria::None;
  Ref<Material> overrideMaterial;
  int overrideMaterialPassIndex = 0;
  PerObjectData perObjectData = PerObjectData::None;

  DrawingSettings() = default;
  DrawingSettings(std::string tag, SortingCriteria criteria)
      : passTags{std::move(tag)}, sorting(criteria) {}
  // Sets (or adds) the tag at `index`.
  void SetShaderPassName(std::size_t index, std::string tag);
};

}  // namespace engine
