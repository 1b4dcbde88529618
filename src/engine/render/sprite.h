/*
 * Ties a shared texture to a rectangle, a pivot and a scale, which are given at construction and
 * then only read through the accessors.
 */
#pragma once

#include "engine/core/object.h"
#include "engine/math/math.h"
#include "engine/render/texture.h"

namespace engine {

// A rectangle of a texture, drawn as an image.
class Sprite final : public Object {
  KRODU_OBJECT(Sprite, Object)

 public:
  Sprite() = default;
  // Values are stored as given, with no clamping. The default pivot is the centre: (32, 16) within
  // a 64x32 rect.
  Sprite(Ref<Texture> texture, const Rect& rect, Vector2 pivot = {0.5f, 0.5f},
         float pixelsPerUnit = 100)
      : texture_(std::move(texture)), rect_(rect), pivot_(pivot), pixelsPerUnit_(pixelsPerUnit) {}

  const Ref<Texture>& texture() const { return texture_; }
  const Rect& rect() const { return rect_; }
  const Vector2& pivot() const { return pivot_; }  // 0..1 of the rect
  float pixelsPerUnit() const { return pixelsPerUnit_; }

 private:
  // Shared ownership: the texture lives at least as long as the sprite.
  Ref<Texture> texture_;
  Rect rect_{};
  Vector2 pivot_{0.5f, 0.5f};
  float pixelsPerUnit_ = 100;
};

}  // namespace engine
