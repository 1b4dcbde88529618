#include "engine/render/shader.h"

#include <map>

#include "engine/core/runtime.h"
#include "engine/render/graphics.h"

namespace engine {

KRODU_DEFINE_TYPE(Shader, "Engine.Shader")
KRODU_DEFINE_TYPE(ShaderVariantCollection, "Engine.ShaderVariantCollection")

namespace {

std::map<std::string, Ref<Shader>, std::less<>>& Registry() {
  static std::map<std::string, Ref<Shader>, std::less<>> shaders;
  static bool hooked = [] {
    Runtime::AddResetHook([] { Registry().clear(); });
    return true;
  }();
  (void)hooked;
  return shaders;
}

const std::string* FindTag(const Shader::Tags& tags, std::string_view key) {
  for (const auto& [k, v] : tags)
    if (k == key) return &v;
  return nullptr;
}

}  // namespace

int Shader::FindPass(std::string_view name) const {
  for (std::size_t i = 0; i < passes.size(); ++i)
    if (passes[i].name == name) return static_cast<int>(i);
  return -1;
}

std::string Shader::FindPassTagValue(int pass, std::string_view tag) const {
  if (pass < 0 || pass >= passCount()) return {};
  const std::string* v = FindTag(passes[static_cast<std::size_t>(pass)].tags, tag);
  return v ? *v : std::string();
}

std::string Shader::GetTag(std::string_view tag, bool searchFallbacks) const {
  const Shader* s = this;
  // A fallback chain that comes back to a shader already seen ends there.
  for (int depth = 0; s && depth < 16; ++depth) {
    if (const std::string* v = FindTag(s->tags, tag)) return *v;
    if (!searchFallbacks || s->fallback.empty()) break;
    Ref<Shader> next = Find(s->fallback);
    if (next.get() == s) break;
    s = next.get();
  }
  return {};
}

int Shader::FindPropertyIndex(std::string_view name) const {
  for (std::size_t i = 0; i < properties.size(); ++i)
    if (properties[i].name == name) return static_cast<int>(i);
  return -1;
}

const std::string& Shader::GetPropertyName(int index) const {
  static const std::string kNone;
  if (index < 0 || index >= GetPropertyCount()) return kNone;
  return properties[static_cast<std::size_t>(index)].name;
}

int Shader::GetPropertyNameId(int index) const {
  if (index < 0 || index >= GetPropertyCount()) return -1;
  return engine::PropertyToID(properties[static_cast<std::size_t>(index)].name);
}

ShaderPropertyType Shader::GetPropertyType(int index) const {
  if (index < 0 || index >= GetPropertyCount()) return ShaderPropertyType::Float;
  return properties[static_cast<std::size_t>(index)].type;
}

Ref<Shader> Shader::Find(std::string_view name) {
  auto& r = Registry();
  auto it = r.find(name);
  if (it == r.end()) return nullptr;
  if (it->second->destroyed()) {
    r.erase(it);
    return nullptr;
  }
  return it->second;
}

void Shader::Register(const Ref<Shader>& shader) {
  if (shader) Registry()[shader->name()] = shader;
}

void Shader::Unregister(std::string_view name) {
  auto& r = Registry();
  if (auto it = r.find(name); it != r.end()) r.erase(it);
}

void Shader::SetGlobalFloat(int id, float value) {
  Graphics::globals().SetFloat(id, value);
}
void Shader::SetGlobalInt(int id, int32_t value) {
  Graphics::globals().SetInt(id, value);
}
void Shader::SetGlobalVector(int id, const Vector4& value) {
  Graphics::globals().SetVector(id, value);
}
void Shader::SetGlobalColor(int id, const Color& value) {
  Graphics::globals().SetVector(id, {value.r, value.g, value.b, value.a});
}
void Shader::SetGlobalMatrix(int id, const Matrix4x4& value) {
  Graphics::globals().SetMatrix(id, value);
}
void Shader::SetGlobalTexture(int id, Ref<Texture> value) {
  Graphics::globals().SetTexture(id, std::move(value));
}
void Shader::SetGlobalFloatArray(int id, std::span<const float> values) {
  Graphics::globals().SetFloatArray(id, values);
}
void Shader::SetGlobalVectorArray(int id, std::span<const Vector4> values) {
  Graphics::globals().SetVectorArray(id, values);
}
void Shader::SetGlobalMatrixArray(int id, std::span<const Matrix4x4> values) {
  Graphics::globals().SetMatrixArray(id, values);
}
void Shader::SetGlobalBuffer(int id, Ref<ComputeBuffer> value) {
  Graphics::globals().SetBuffer(id, std::move(value));
}
float Shader::GetGlobalFloat(int id) {
  return Graphics::globals().sheet().GetFloat(id);
}
int32_t Shader::GetGlobalInt(int id) {
  return Graphics::globals().sheet().GetInt(id);
}
Vector4 Shader::GetGlobalVector(int id) {
  return Graphics::globals().sheet().GetVector(id);
}
Color Shader::GetGlobalColor(int id) {
  return Graphics::globals().sheet().GetColor(id);
}
Matrix4x4 Shader::GetGlobalMatrix(int id) {
  return Graphics::globals().sheet().GetMatrix(id);
}
Ref<Texture> Shader::GetGlobalTexture(int id) {
  return Graphics::globals().sheet().GetTexture(id);
}
std::vector<Vector4> Shader::GetGlobalVectorArray(int id) {
  std::vector<Vector4> out;
  if (const PropertyValue* v = Graphics::globals().sheet().Find(id, PropertyKind::VectorArray))
    for (std::size_t i = 0; i < v->arrayLength(); ++i) out.push_back(v->arrayVector(i));
  return out;
}
std::vector<float> Shader::GetGlobalFloatArray(int id) {
  std::vector<float> out;
  if (const PropertyValue* v = Graphics::globals().sheet().Find(id, PropertyKind::FloatArray))
    for (std::size_t i = 0; i < v->arrayLength(); ++i) out.push_back(v->arrayFloat(i));
  return out;
}
const PropertyValue* Shader::FindGlobal(int id) {
  return Graphics::globals().sheet().Find(id);
}
void Shader::EnableKeyword(std::string_view keyword) {
  Graphics::globals().SetKeyword(keyword, true);
}
void Shader::DisableKeyword(std::string_view keyword) {
  Graphics::globals().SetKeyword(keyword, false);
}
bool Shader::IsKeywordEnabled(std::string_view keyword) {
  return Graphics::globals().IsKeywordEnabled(keyword);
}

}  // namespace engine
