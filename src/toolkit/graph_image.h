#pragma once

#include "engine/core/component.h"
#include "engine/render/texture.h"
#include "engine/ui/events.h"
#include "engine/ui/images.h"

namespace krodu {

// A hit filter for a UI image: the image counts as hit only where its sprite's pixel is
// more opaque than the threshold, so irregular shapes are clickable only where they show.
class GraphImage final : public engine::Behaviour, public engine::ICanvasRaycastFilter {
  KRODU_OBJECT(GraphImage, engine::Behaviour)

 public:
  // The alpha (0..1) a pixel must exceed to count as hit.
  float alpahThreshold = 0.5f;
  engine::Ref<engine::Image> m_image;
  // A readable copy of the sprite's pixels, made on start and owned here.
  engine::Ref<engine::Texture2D> m_texture;

  // A point outside the copy is no hit (with a warning); before start it raises.
  bool IsRaycastLocationValid(const engine::Vector2& screenPoint,
                              engine::Camera* eventCamera) override;

 protected:
  void Start() override;
  void OnDestroy() override;
};

}  // namespace krodu
