#include "engine/render/material.h"

#include <algorithm>

#include "engine/render/texture.h"

namespace engine {

KRODU_DEFINE_TYPE(Material, "Engine.Material")

Material::Material(Ref<Shader> shader) : shader_(std::move(shader)) {
  if (shader_) shaderName_ = shader_->name();
}

Material::Material(std::string shaderName) : shaderName_(std::move(shaderName)) {
  shader_ = Shader::Find(shaderName_);
}

void Material::set_shader(Ref<Shader> shader) {
  shader_ = std::move(shader);
  shaderName_ = shader_ ? shader_->name() : std::string();
}

const std::string& Material::shaderName() const {
  return shader_ ? shader_->name() : shaderName_;
}

int Material::renderQueue() const {
  if (renderQueue_ >= 0) return renderQueue_;
  return shader_ ? shader_->renderQueue : 2000;
}

std::string Material::GetTag(std::string_view tag, bool searchFallbacks,
                             std::string_view defaultValue) const {
  std::string v = shader_ ? shader_->GetTag(tag, searchFallbacks) : std::string();
  return v.empty() ? std::string(defaultValue) : v;
}

bool Material::HasProperty(int id) const {
  if (sheet_.Has(id)) return true;
  return shader_ && shader_->FindPropertyIndex(PropertyName(id)) >= 0;
}

float Material::GetFloat(int id) const {
  if (const PropertyValue* v = sheet_.Find(id, PropertyKind::Float)) return v->asFloat();
  if (shader_) {
    int i = shader_->FindPropertyIndex(PropertyName(id));
    if (i >= 0) {
      auto t = shader_->GetPropertyType(i);
      if (t == ShaderPropertyType::Float || t == ShaderPropertyType::Range)
        return shader_->properties[static_cast<std::size_t>(i)].defaultValue.x;
    }
  }
  return 0.0f;
}

Vector4 Material::TextureST(std::string_view name) const {
  const int id = PropertyToID(std::string(name) + "_ST");
  if (const PropertyValue* v = sheet_.Find(id, PropertyKind::Vector)) return v->asVector();
  return {1, 1, 0, 0};
}

Vector2 Material::GetTextureScale(std::string_view name) const {
  const Vector4 st = TextureST(name);
  return {st.x, st.y};
}

Vector2 Material::GetTextureOffset(std::string_view name) const {
  const Vector4 st = TextureST(name);
  return {st.z, st.w};
}

void Material::SetTextureScale(std::string_view name, const Vector2& scale) {
  const Vector4 st = TextureST(name);
  SetVector(std::string(name) + "_ST", {scale.x, scale.y, st.z, st.w});
}

void Material::SetTextureOffset(std::string_view name, const Vector2& offset) {
  const Vector4 st = TextureST(name);
  SetVector(std::string(name) + "_ST", {st.x, st.y, offset.x, offset.y});
}

Vector4 Material::GetVector(int id) const {
  if (const PropertyValue* v = sheet_.Find(id, PropertyKind::Vector)) return v->asVector();
  if (shader_) {
    int i = shader_->FindPropertyIndex(PropertyName(id));
    if (i >= 0) {
      auto t = shader_->GetPropertyType(i);
      if (t == ShaderPropertyType::Vector || t == ShaderPropertyType::Color)
        return shader_->properties[static_cast<std::size_t>(i)].defaultValue;
    }
  }
  return {};
}

Color Material::GetColor(int id) const {
  Vector4 v = GetVector(id);
  return {v.x, v.y, v.z, v.w};
}

void Material::EnableKeyword(std::string_view keyword) {
  auto it = std::lower_bound(keywords_.begin(), keywords_.end(), keyword);
  if (it == keywords_.end() || *it != keyword) keywords_.insert(it, std::string(keyword));
}

void Material::DisableKeyword(std::string_view keyword) {
  auto it = std::lower_bound(keywords_.begin(), keywords_.end(), keyword);
  if (it != keywords_.end() && *it == keyword) keywords_.erase(it);
}

bool Material::IsKeywordEnabled(std::string_view keyword) const {
  return std::binary_search(keywords_.begin(), keywords_.end(), keyword);
}

void Material::CopyPropertiesFromMaterial(const Material& other) {
  sheet_ = other.sheet_;
  keywords_ = other.keywords_;
}

Ref<Material> Material::Copy() const {
  auto copy = std::make_shared<Material>();
  copy->shader_ = shader_;
  copy->shaderName_ = shaderName_;
  copy->sheet_ = sheet_;
  copy->keywords_ = keywords_;
  copy->renderQueue_ = renderQueue_;
  copy->set_name(name());
  return copy;
}

Ref<Material> Material::Clone() const {
  auto copy = Copy();
  copy->set_name(name() + " (Instance)");
  return copy;
}

}  // namespace engine
