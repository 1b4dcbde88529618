/*
 * Holds the calculations behind vertex painting: finding the mesh, weakening the brush with
 * distance, blending colours and making a name fit for a file. The functions keep no state and
 * return new values, except that GetMesh returns the shared mesh itself, so painting on it affects
 * its other users.
 */
#include "toolkit/svtx_painter.h"

#include <algorithm>

#include "engine/render/components.h"

namespace krodu {

KRODU_DEFINE_TYPE(SVTXObject, "SVTXObject", {.executeInEditMode = true})

engine::Ref<engine::Mesh> SVTXPainterUtils::GetMesh(const engine::Ref<engine::SceneObject>& aGO) {
  if (!engine::IsAlive(aGO)) return nullptr;
  auto filter = aGO->GetComponent<engine::MeshFilter>();
  auto skinned = aGO->GetComponent<engine::SkinnedMeshRenderer>();
  if (filter && !skinned) return filter->sharedMesh;
  if (skinned && !filter) return skinned->sharedMesh;
  return nullptr;
}

float SVTXPainterUtils::LinearFalloff(float distance, float brushRadius) {
  return std::clamp(1 - distance / brushRadius, 0.0f, 1.0f);
}

engine::Color SVTXPainterUtils::VTXColorLerp(const engine::Color& colorA,
                                             const engine::Color& colorB, float value) {
  // Outside 0 to 1 the nearer end is returned exactly, so a blend never overshoots.
  if (value > 1) return colorB;
  if (value < 0) return colorA;
  return colorA + (colorB - colorA) * value;
}

engine::Color SVTXPainterUtils::VTXOneChannelLerp(const engine::Color& colorA, float intensity,
                                                  float value, PaintType channel) {
  if (channel < PaintType::R || channel > PaintType::A) return {0, 1, 1, 1};
  // R is 1 in the enum but index 0 in the colour, hence the subtraction; A becomes 3.
  const int index = static_cast<int>(channel) - static_cast<int>(PaintType::R);  // r, g, b, a
  engine::Color out = colorA;
  const float c = out[index];
  // A negative value leaves the channel as it was. From 0.2 towards 1 at value 0.5 it becomes 0.6.
  if (value > 1)
    out[index] = intensity;
  else if (value >= 0)
    out[index] = c + (intensity - c) * value;
  return out;
}

std::string SVTXPainterUtils::SanitizeForFileName(std::string_view name) {
  std::string out(name);
  // The set of "[\/:\*\?<>\|\"]".
  constexpr std::string_view kRefused = "/:*?<>|\"";
  for (char& c : out)
    if (kRefused.find(c) != std::string_view::npos) c = '_';
  return out;
}

}  // namespace krodu
