#pragma once

#include <string>

#include "engine/core/object.h"
#include "engine/render/material.h"
#include "engine/render/texture.h"

namespace engine {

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

}  // namespace engine
