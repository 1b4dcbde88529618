#include "engine/kinds/assets.h"

namespace engine {

KRODU_DEFINE_TYPE(Texture, "Engine.Texture")
KRODU_DEFINE_TYPE(RenderTexture, "Engine.RenderTexture")
KRODU_DEFINE_TYPE(Sprite, "Engine.Sprite")
KRODU_DEFINE_TYPE(Font, "Engine.Font")
KRODU_DEFINE_TYPE(SdfFontAsset, "Engine.SdfFontAsset")
KRODU_DEFINE_TYPE(Material, "Engine.Material")
KRODU_DEFINE_TYPE(Shader, "Engine.Shader")
KRODU_DEFINE_TYPE(Mesh, "Engine.Mesh")
KRODU_DEFINE_TYPE(BillboardAsset, "Engine.BillboardAsset")
KRODU_DEFINE_TYPE(LocalizationAsset, "Engine.LocalizationAsset")
KRODU_DEFINE_TYPE(TextAsset, "Engine.TextAsset")
KRODU_DEFINE_TYPE(ShaderVariantCollection, "Engine.ShaderVariantCollection")

bool Material::HasInt(std::string_view name) const {
  for (const auto& [n, v] : ints)
    if (n == name) return true;
  return false;
}

int Material::GetInt(std::string_view name) const {
  for (const auto& [n, v] : ints)
    if (n == name) return v;
  return 0;
}

void Material::SetInt(std::string_view name, int value) {
  for (auto& [n, v] : ints)
    if (n == name) {
      v = value;
      return;
    }
  ints.emplace_back(std::string(name), value);
}

Ref<Material> Material::Clone() const {
  auto copy = std::make_shared<Material>(shaderName_);
  copy->set_name(name() + " (Instance)");
  copy->shader = shader;
  copy->ints = ints;
  copy->floats = floats;
  copy->vectors = vectors;
  copy->colors = colors;
  copy->textures = textures;
  return copy;
}

Bounds Mesh::bounds() const {
  Bounds b;
  if (vertices.empty()) return b;
  b.SetMinMax(vertices.front(), vertices.front());
  for (const auto& v : vertices) b.Encapsulate(v);
  return b;
}

}  // namespace engine
