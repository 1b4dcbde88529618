#pragma once

#include <string>
#include <vector>

#include "engine/core/object.h"
#include "engine/math/math.h"

namespace engine {

// The assets: objects loaded from bundles or made by the program, held by handle.

class Texture : public Object {
  KRODU_OBJECT(Texture, Object)

 public:
  Texture() = default;
  Texture(int width, int height) : width_(width), height_(height) {}

  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int width_ = 0;
  int height_ = 0;
};

// A texture that a camera draws into.
class RenderTexture final : public Texture {
  KRODU_OBJECT(RenderTexture, Texture)

 public:
  RenderTexture() = default;
  RenderTexture(int width, int height, int depth) : Texture(width, height), depth_(depth) {}

  int depth() const { return depth_; }

 private:
  int depth_ = 0;
};

// A rectangle of a texture, drawn as an image.
class Sprite final : public Object {
  KRODU_OBJECT(Sprite, Object)

 public:
  Sprite() = default;
  Sprite(Ref<Texture> texture, const Rect& rect) : texture_(std::move(texture)), rect_(rect) {}

  const Ref<Texture>& texture() const { return texture_; }
  const Rect& rect() const { return rect_; }

 private:
  Ref<Texture> texture_;
  Rect rect_{};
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
};

class Material final : public Object {
  KRODU_OBJECT(Material, Object)

 public:
  Material() = default;
  explicit Material(std::string shaderName) : shaderName_(std::move(shaderName)) {}

  const std::string& shaderName() const { return shaderName_; }

 private:
  std::string shaderName_;
};

// A package of assets loaded as one.
class AssetBundle final : public Object {
  KRODU_OBJECT(AssetBundle, Object)

 public:
  AssetBundle() = default;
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

// A text or byte file held as an asset.
class TextAsset final : public Object {
  KRODU_OBJECT(TextAsset, Object)

 public:
  TextAsset() = default;
  explicit TextAsset(std::string text) : text_(std::move(text)) {}

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Shader variants to compile ahead of their first use.
class ShaderVariantCollection final : public Object {
  KRODU_OBJECT(ShaderVariantCollection, Object)

 public:
  ShaderVariantCollection() = default;
};

}  // namespace engine
