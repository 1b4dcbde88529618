#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/object.h"
#include "engine/math/math.h"
#include "engine/render/properties.h"
#include "engine/render/shader.h"

namespace engine {

// A shader with property values. Writes act at once: a draw recorded earlier but
// executed later sees the values the material has when it executes. Floats and
// integers are kept apart (an integer property is not a float one).
class Material final : public Object, public PropertySetters<Material> {
  KRODU_OBJECT(Material, Object)

 public:
  Material() = default;
  explicit Material(Ref<Shader> shader);
  // A material for the registered shader of that name; a material of an unknown shader
  // keeps the name (and draws nothing on a device).
  explicit Material(std::string shaderName);

  const Ref<Shader>& shader() const { return shader_; }
  void set_shader(Ref<Shader> shader);
  const std::string& shaderName() const;

  // -1 takes the shader's queue.
  int renderQueue() const;
  void set_renderQueue(int queue) { renderQueue_ = queue; }
  int rawRenderQueue() const { return renderQueue_; }

  int passCount() const { return shader_ ? shader_->passCount() : 0; }
  int FindPass(std::string_view name) const { return shader_ ? shader_->FindPass(name) : -1; }
  std::string GetTag(std::string_view tag, bool searchFallbacks,
                     std::string_view defaultValue = "") const;

  // A property the shader declares or that has been set.
  bool HasProperty(int id) const;
  bool HasProperty(std::string_view name) const { return HasProperty(PropertyToID(name)); }

  // Reads: the set value, else the shader's declared default, else zero.
  float GetFloat(int id) const;
  float GetFloat(std::string_view name) const { return GetFloat(PropertyToID(name)); }
  int32_t GetInt(int id) const { return sheet_.GetInt(id); }
  int32_t GetInt(std::string_view name) const { return GetInt(PropertyToID(name)); }
  int32_t GetInteger(int id) const { return GetInt(id); }
  Vector4 GetVector(int id) const;
  Vector4 GetVector(std::string_view name) const { return GetVector(PropertyToID(name)); }
  Color GetColor(int id) const;
  Color GetColor(std::string_view name) const { return GetColor(PropertyToID(name)); }
  Matrix4x4 GetMatrix(int id) const { return sheet_.GetMatrix(id); }
  Ref<Texture> GetTexture(int id) const { return sheet_.GetTexture(id); }
  Ref<Texture> GetTexture(std::string_view name) const { return GetTexture(PropertyToID(name)); }
  // Integer properties set on the material (not the shader's declarations).
  bool HasInt(std::string_view name) const {
    return sheet_.Has(PropertyToID(name), PropertyKind::Int);
  }
  bool HasFloat(int id) const { return sheet_.Has(id, PropertyKind::Float); }
  bool HasTexture(int id) const { return sheet_.Has(id, PropertyKind::Texture); }

  // A texture's tiling and offset live in the vector "<name>_ST" (scale in x, y; offset
  // in z, w); a texture without one is untiled: scale (1, 1), offset (0, 0).
  Vector2 GetTextureScale(std::string_view name) const;
  Vector2 GetTextureOffset(std::string_view name) const;
  void SetTextureScale(std::string_view name, const Vector2& scale);
  void SetTextureOffset(std::string_view name, const Vector2& offset);
  // The same for the main texture, "_MainTex".
  Vector2 mainTextureScale() const { return GetTextureScale("_MainTex"); }
  void set_mainTextureScale(const Vector2& scale) { SetTextureScale("_MainTex", scale); }
  Vector2 mainTextureOffset() const { return GetTextureOffset("_MainTex"); }
  void set_mainTextureOffset(const Vector2& offset) { SetTextureOffset("_MainTex", offset); }

  void EnableKeyword(std::string_view keyword);
  void DisableKeyword(std::string_view keyword);
  void SetKeyword(std::string_view keyword, bool on) {
    on ? EnableKeyword(keyword) : DisableKeyword(keyword);
  }
  bool IsKeywordEnabled(std::string_view keyword) const;
  const std::vector<std::string>& shaderKeywords() const { return keywords_; }

  void CopyPropertiesFromMaterial(const Material& other);
  // A copy with the shader, every property, the keywords and the queue, named as the
  // engine names material instances ("<name> (Instance)").
  Ref<Material> Clone() const;
  // The same, keeping the source's name.
  Ref<Material> Copy() const;

  const PropertySheet& properties() const { return sheet_; }
  // Asks for what draws and per-frame writes read (see engine::Prefetch): the shader, the
  // queue and where the properties are, then, once those are in, the properties.
  void PrefetchFields() const { PrefetchFieldsUpTo(&renderQueue_ + 1); }
  void PrefetchProperties() const {
    Prefetch(sheet_.values().data(), sheet_.values().size_bytes());
  }

 private:
  friend class PropertySetters<Material>;
  Vector4 TextureST(std::string_view name) const;

  // What draws and per-frame writes read first.
  Ref<Shader> shader_;
  PropertySheet sheet_;
  int renderQueue_ = -1;
  std::string shaderName_;
  std::vector<std::string> keywords_;  // sorted
};

}  // namespace engine
