#pragma once

#include "engine/math/math.h"
#include "engine/render/sprite.h"
#include "engine/render/texture.h"
#include "engine/ui/graphic.h"

namespace engine {

class Image final : public Graphic {
  KRODU_OBJECT(Image, Graphic)

 public:
  Ref<Sprite> sprite;
  // Hits need a sprite alpha above this where the pointer is (0: the whole rectangle).
  float alphaHitTestMinimumThreshold = 0;

  // Sizes the rectangle to the sprite's pixels at the canvas's pixels per unit.
  void SetNativeSize();
  bool Raycast(const Vector2& screenPoint, Camera* eventCamera) const override;
};

// Draws a texture as it is, without a sprite.
class RawImage final : public Graphic {
  KRODU_OBJECT(RawImage, Graphic)

 public:
  Ref<Texture> texture;
  Rect uvRect{0, 0, 1, 1};

 protected:
  void OnPopulateMesh(VertexHelper& vh) override;
};

}  // namespace engine
