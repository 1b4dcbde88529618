#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/scene_object.h"
#include "engine/math/math.h"
#include "engine/render/mesh.h"

namespace krodu {

// Which colour channels a vertex-paint stroke changes.
enum class PaintType { All = 0, R = 1, G = 2, B = 3, A = 4, Smooth = 5 };

// The vertex-paint tool's data on a painted object.
class SVTXObject final : public engine::Behaviour {
  KRODU_OBJECT(SVTXObject, engine::Behaviour)

 public:
  SVTXObject() = default;

  float CubeLength = 0.1f;
  engine::Ref<engine::Mesh> curMesh;
  std::vector<engine::Color> oldColor;  // the colours before the last stroke
};

// The arithmetic of the vertex-paint tool.
class SVTXPainterUtils {
 public:
  // The mesh to paint: the mesh holder's or the skinned renderer's shared mesh, when
  // the object has exactly one of the two; none otherwise.
  static engine::Ref<engine::Mesh> GetMesh(const engine::Ref<engine::SceneObject>& aGO);
  // 1 at the brush centre down to 0 at its radius and beyond.
  static float LinearFalloff(float distance, float brushRadius);
  static engine::Color VTXColorLerp(const engine::Color& colorA, const engine::Color& colorB,
                                    float value);
  // Moves one channel of colorA towards intensity; All and Smooth are not one channel
  // and give (0, 1, 1, 1).
  static engine::Color VTXOneChannelLerp(const engine::Color& colorA, float intensity, float value,
                                         PaintType channel);
  // Path separators and the characters file systems refuse become "_".
  static std::string SanitizeForFileName(std::string_view name);
};

}  // namespace krodu
