#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/object.h"
#include "engine/math/math.h"

namespace engine {

class Texture;
class ComputeBuffer;

// Shader property names are interned once as small integers; every property store and
// command refers to properties by that id.
int PropertyToID(std::string_view name);
// The name of an id ("" for an id never handed out).
const std::string& PropertyName(int id);

enum class PropertyKind : uint8_t {
  Float,
  Int,
  Vector,  // colours are vectors too
  Matrix,
  Texture,
  FloatArray,
  VectorArray,
  MatrixArray,
  Buffer,
};
const char* PropertyKindName(PropertyKind kind);

// One stored property. Numbers are kept as their raw 32-bit patterns, so whatever a
// caller stores (a NaN with a payload, a denormal carrying an integer) reads back the same.
struct PropertyValue {
  int id = -1;
  PropertyKind kind = PropertyKind::Float;
  std::array<uint32_t, 16> bits{};
  std::vector<uint32_t> array;  // arrays: 1, 4 or 16 words per element
  Ref<Texture> texture;
  Ref<ComputeBuffer> buffer;

  float asFloat() const;
  int32_t asInt() const;
  Vector4 asVector() const;
  Matrix4x4 asMatrix() const;
  std::size_t arrayLength() const;
  float arrayFloat(std::size_t i) const;
  Vector4 arrayVector(std::size_t i) const;
  Matrix4x4 arrayMatrix(std::size_t i) const;
};

// A set of properties by id: the storage of materials, property blocks and the device's
// global properties. Kept sorted by id; writes to a property that exists reuse its
// storage, so a steady stream of the same writes does not allocate.
class PropertySheet {
 public:
  void SetFloat(int id, float value);
  void SetInt(int id, int32_t value);
  void SetVector(int id, const Vector4& value);
  void SetColor(int id, const Color& value) { SetVector(id, {value.r, value.g, value.b, value.a}); }
  void SetMatrix(int id, const Matrix4x4& value);
  void SetTexture(int id, Ref<Texture> value);
  void SetFloatArray(int id, std::span<const float> values);
  void SetVectorArray(int id, std::span<const Vector4> values);
  void SetMatrixArray(int id, std::span<const Matrix4x4> values);
  void SetBuffer(int id, Ref<ComputeBuffer> value);
  void Set(const PropertyValue& value);

  // Reads give the kind's zero when the property is missing or of another kind.
  const PropertyValue* Find(int id) const;
  const PropertyValue* Find(int id, PropertyKind kind) const;
  bool Has(int id) const { return Find(id) != nullptr; }
  bool Has(int id, PropertyKind kind) const { return Find(id, kind) != nullptr; }
  float GetFloat(int id) const;
  int32_t GetInt(int id) const;
  Vector4 GetVector(int id) const;
  Color GetColor(int id) const;
  Matrix4x4 GetMatrix(int id) const;
  Ref<Texture> GetTexture(int id) const;
  Ref<ComputeBuffer> GetBuffer(int id) const;

  bool Remove(int id);
  void Clear() { size_ = 0; }
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  std::span<const PropertyValue> values() const { return {entries_.data(), size_}; }
  // Copies `other` into this sheet, reusing this sheet's storage.
  void CopyFrom(const PropertySheet& other);

  PropertySheet() = default;
  PropertySheet(const PropertySheet& other) { CopyFrom(other); }
  PropertySheet& operator=(const PropertySheet& other) {
    if (this != &other) CopyFrom(other);
    return *this;
  }
  PropertySheet(PropertySheet&&) = default;
  PropertySheet& operator=(PropertySheet&&) = default;

 private:
  PropertyValue& Slot(int id, PropertyKind kind);
  // Entries past size_ are spare storage kept for reuse.
  std::vector<PropertyValue> entries_;
  std::size_t size_ = 0;
};

// The setters a material and a property block share: each value by property id or by
// name, into the owner's sheet (its member `sheet_`).
template <class Owner>
class PropertySetters {
 public:
  void SetFloat(int id, float v) { Sheet().SetFloat(id, v); }
  void SetFloat(std::string_view name, float v) { SetFloat(PropertyToID(name), v); }
  void SetInt(int id, int32_t v) { Sheet().SetInt(id, v); }
  void SetInt(std::string_view name, int32_t v) { SetInt(PropertyToID(name), v); }
  void SetInteger(int id, int32_t v) { SetInt(id, v); }
  void SetInteger(std::string_view name, int32_t v) { SetInt(name, v); }
  void SetVector(int id, const Vector4& v) { Sheet().SetVector(id, v); }
  void SetVector(std::string_view name, const Vector4& v) { SetVector(PropertyToID(name), v); }
  void SetColor(int id, const Color& v) { Sheet().SetColor(id, v); }
  void SetColor(std::string_view name, const Color& v) { SetColor(PropertyToID(name), v); }
  void SetMatrix(int id, const Matrix4x4& v) { Sheet().SetMatrix(id, v); }
  void SetTexture(int id, Ref<Texture> v) { Sheet().SetTexture(id, std::move(v)); }
  void SetTexture(std::string_view name, Ref<Texture> v) {
    SetTexture(PropertyToID(name), std::move(v));
  }
  void SetFloatArray(int id, std::span<const float> v) { Sheet().SetFloatArray(id, v); }
  void SetVectorArray(int id, std::span<const Vector4> v) { Sheet().SetVectorArray(id, v); }
  void SetMatrixArray(int id, std::span<const Matrix4x4> v) { Sheet().SetMatrixArray(id, v); }
  void SetBuffer(int id, Ref<ComputeBuffer> v) { Sheet().SetBuffer(id, std::move(v)); }

 private:
  PropertySheet& Sheet() { return static_cast<Owner*>(this)->sheet_; }
};

// Per-renderer (or per-draw) overrides that leave the material shared.
class MaterialPropertyBlock : public PropertySetters<MaterialPropertyBlock> {
 public:
  bool HasProperty(int id) const { return sheet_.Has(id); }
  bool HasFloat(int id) const { return sheet_.Has(id, PropertyKind::Float); }
  bool HasInt(int id) const { return sheet_.Has(id, PropertyKind::Int); }
  bool HasVector(int id) const { return sheet_.Has(id, PropertyKind::Vector); }
  bool HasColor(int id) const { return HasVector(id); }
  bool HasMatrix(int id) const { return sheet_.Has(id, PropertyKind::Matrix); }
  bool HasTexture(int id) const { return sheet_.Has(id, PropertyKind::Texture); }
  float GetFloat(int id) const { return sheet_.GetFloat(id); }
  int32_t GetInt(int id) const { return sheet_.GetInt(id); }
  Vector4 GetVector(int id) const { return sheet_.GetVector(id); }
  Color GetColor(int id) const { return sheet_.GetColor(id); }
  Matrix4x4 GetMatrix(int id) const { return sheet_.GetMatrix(id); }
  Ref<Texture> GetTexture(int id) const { return sheet_.GetTexture(id); }
  bool Remove(int id) { return sheet_.Remove(id); }
  void Clear() { sheet_.Clear(); }
  bool isEmpty() const { return sheet_.empty(); }

  const PropertySheet& sheet() const { return sheet_; }
  PropertySheet& sheet() { return sheet_; }

 private:
  friend class PropertySetters<MaterialPropertyBlock>;
  PropertySheet sheet_;
};

}  // namespace engine
