#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/object.h"
#include "engine/math/math.h"
#include "engine/render/properties.h"

namespace engine {

enum class ShaderPropertyType { Color, Vector, Float, Range, Texture, Int };

// A shader as a bundle (or a test) describes it: its passes with their tags, the
// properties it declares, its fallback, and whether this device runs it. Shaders are
// found by name once registered; a shader from a bundle registers when it loads.
class Shader final : public Object {
  KRODU_OBJECT(Shader, Object)

 public:
  using Tags = std::vector<std::pair<std::string, std::string>>;
  struct Pass {
    std::string name;
    Tags tags;
  };
  struct Property {
    std::string name;
    ShaderPropertyType type = ShaderPropertyType::Float;
    Vector4 defaultValue;        // numbers and colours
    std::string defaultTexture;  // "white", "black", "gray", "bump" or ""
  };

  Shader() = default;
  explicit Shader(std::string name) : Object(std::move(name)) {}

  std::vector<Pass> passes;
  Tags tags;
  std::vector<Property> properties;
  int renderQueue = 2000;
  bool isSupported = true;
  std::string fallback;  // the name of the shader to use for what this one lacks

  int passCount() const { return static_cast<int>(passes.size()); }
  // The index of the pass of that name; -1 when there is none.
  int FindPass(std::string_view name) const;
  std::string FindPassTagValue(int pass, std::string_view tag) const;
  // A shader tag; with `searchFallbacks` the fallback chain is searched when this
  // shader lacks it. "" when none has it.
  std::string GetTag(std::string_view tag, bool searchFallbacks) const;
  int FindPropertyIndex(std::string_view name) const;
  int GetPropertyCount() const { return static_cast<int>(properties.size()); }
  const std::string& GetPropertyName(int index) const;
  int GetPropertyNameId(int index) const;
  ShaderPropertyType GetPropertyType(int index) const;

  // --- the registry ---
  static Ref<Shader> Find(std::string_view name);
  // Registers under the shader's name; a later shader of the same name replaces it.
  static void Register(const Ref<Shader>& shader);
  static void Unregister(std::string_view name);
  static int PropertyToID(std::string_view name) { return engine::PropertyToID(name); }

  // --- global properties and keywords (the device's; see Graphics) ---
  static void SetGlobalFloat(int id, float value);
  static void SetGlobalInt(int id, int32_t value);
  static void SetGlobalInteger(int id, int32_t value) { SetGlobalInt(id, value); }
  static void SetGlobalVector(int id, const Vector4& value);
  static void SetGlobalColor(int id, const Color& value);
  static void SetGlobalMatrix(int id, const Matrix4x4& value);
  static void SetGlobalTexture(int id, Ref<Texture> value);
  static void SetGlobalFloatArray(int id, std::span<const float> values);
  static void SetGlobalVectorArray(int id, std::span<const Vector4> values);
  static void SetGlobalMatrixArray(int id, std::span<const Matrix4x4> values);
  static void SetGlobalBuffer(int id, Ref<ComputeBuffer> value);
  static float GetGlobalFloat(int id);
  static int32_t GetGlobalInt(int id);
  static Vector4 GetGlobalVector(int id);
  static Color GetGlobalColor(int id);
  static Matrix4x4 GetGlobalMatrix(int id);
  static Ref<Texture> GetGlobalTexture(int id);
  // The stored vector array; empty when none was set.
  static std::vector<Vector4> GetGlobalVectorArray(int id);
  static std::vector<float> GetGlobalFloatArray(int id);
  static const PropertyValue* FindGlobal(int id);
  static void EnableKeyword(std::string_view keyword);
  static void DisableKeyword(std::string_view keyword);
  static bool IsKeywordEnabled(std::string_view keyword);
};

// Shader variants to compile ahead of their first use.
class ShaderVariantCollection final : public Object {
  KRODU_OBJECT(ShaderVariantCollection, Object)

 public:
  ShaderVariantCollection() = default;
};

}  // namespace engine
