#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/core/object.h"
#include "engine/math/math.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/render_texture.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"

namespace engine {

// The assets: objects loaded from bundles or made by the program, held by handle.
// Textures, shaders, materials and meshes live with the render device (engine/render).

// A rectangle of a texture, drawn as an image.
class Sprite final : public Object {
  KRODU_OBJECT(Sprite, Object)

 public:
  Sprite() = default;
  Sprite(Ref<Texture> texture, const Rect& rect, Vector2 pivot = {0.5f, 0.5f},
         float pixelsPerUnit = 100)
      : texture_(std::move(texture)), rect_(rect), pivot_(pivot), pixelsPerUnit_(pixelsPerUnit) {}

  const Ref<Texture>& texture() const { return texture_; }
  const Rect& rect() const { return rect_; }
  const Vector2& pivot() const { return pivot_; }  // 0..1 of the rect
  float pixelsPerUnit() const { return pixelsPerUnit_; }

 private:
  Ref<Texture> texture_;
  Rect rect_{};
  Vector2 pivot_{0.5f, 0.5f};
  float pixelsPerUnit_ = 100;
};

class Font final : public Object {
  KRODU_OBJECT(Font, Object)

 public:
  Font() = default;
};

// The glyph atlas and metrics of a signed-distance-field font.
class SdfFontAsset final : public Object {
  KRODU_OBJECT(SdfFontAsset, Object)

 public:
  SdfFontAsset() = default;

  std::string familyName;
  float pointSize = 0;
  float lineHeight = 0;
  Ref<Texture> atlas;
  Ref<Material> material;
  std::u32string characters;  // the characters the atlas holds

  bool HasCharacter(char32_t c) const { return characters.find(c) != std::u32string::npos; }
};

// The pictures and geometry of a flat stand-in for a far-away object.
class BillboardAsset final : public Object {
  KRODU_OBJECT(BillboardAsset, Object)

 public:
  BillboardAsset() = default;
};

// The texts of one language, by key.
class LocalizationAsset final : public Object {
  KRODU_OBJECT(LocalizationAsset, Object)

 public:
  LocalizationAsset() = default;
};

// A text or byte file held as an asset: `text` and `bytes` are the same data.
class TextAsset final : public Object {
  KRODU_OBJECT(TextAsset, Object)

 public:
  TextAsset() = default;
  explicit TextAsset(std::string text) : data_(std::move(text)) {}
  explicit TextAsset(const std::vector<uint8_t>& bytes) : data_(bytes.begin(), bytes.end()) {}

  const std::string& text() const { return data_; }
  std::vector<uint8_t> bytes() const { return {data_.begin(), data_.end()}; }
  std::size_t size() const { return data_.size(); }

 private:
  std::string data_;
};

// Shader variants to compile ahead of their first use.
class ShaderVariantCollection final : public Object {
  KRODU_OBJECT(ShaderVariantCollection, Object)

 public:
  ShaderVariantCollection() = default;
};

}  // namespace engine
