#include "engine/render/properties.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <mutex>

namespace engine {

namespace {

struct PropertyNames {
  std::mutex mutex;
  std::map<std::string, int, std::less<>> ids;
  std::vector<const std::string*> names;
};

PropertyNames& Names() {
  static PropertyNames names;
  return names;
}

uint32_t Bits(float f) {
  return std::bit_cast<uint32_t>(f);
}
float Float(uint32_t b) {
  return std::bit_cast<float>(b);
}

}  // namespace

int PropertyToID(std::string_view name) {
  auto& n = Names();
  std::lock_guard lock(n.mutex);
  if (auto it = n.ids.find(name); it != n.ids.end()) return it->second;
  int id = static_cast<int>(n.names.size());
  auto [it, inserted] = n.ids.emplace(std::string(name), id);
  n.names.push_back(&it->first);
  return id;
}

const std::string& PropertyName(int id) {
  static const std::string kNone;
  auto& n = Names();
  std::lock_guard lock(n.mutex);
  if (id < 0 || static_cast<std::size_t>(id) >= n.names.size()) return kNone;
  return *n.names[static_cast<std::size_t>(id)];
}

const char* PropertyKindName(PropertyKind kind) {
  switch (kind) {
    case PropertyKind::Float:
      return "float";
    case PropertyKind::Int:
      return "int";
    case PropertyKind::Vector:
      return "vector";
    case PropertyKind::Matrix:
      return "matrix";
    case PropertyKind::Texture:
      return "texture";
    case PropertyKind::FloatArray:
      return "float[]";
    case PropertyKind::VectorArray:
      return "vector[]";
    case PropertyKind::MatrixArray:
      return "matrix[]";
    case PropertyKind::Buffer:
      return "buffer";
  }
  return "?";
}

float PropertyValue::asFloat() const {
  return Float(bits[0]);
}
int32_t PropertyValue::asInt() const {
  return static_cast<int32_t>(bits[0]);
}
Vector4 PropertyValue::asVector() const {
  return {Float(bits[0]), Float(bits[1]), Float(bits[2]), Float(bits[3])};
}
Matrix4x4 PropertyValue::asMatrix() const {
  Matrix4x4 m;
  for (int i = 0; i < 16; ++i) m[i] = Float(bits[static_cast<std::size_t>(i)]);
  return m;
}
std::size_t PropertyValue::arrayLength() const {
  switch (kind) {
    case PropertyKind::FloatArray:
      return array.size();
    case PropertyKind::VectorArray:
      return array.size() / 4;
    case PropertyKind::MatrixArray:
      return array.size() / 16;
    default:
      return 0;
  }
}
float PropertyValue::arrayFloat(std::size_t i) const {
  return i < array.size() ? Float(array[i]) : 0.0f;
}
Vector4 PropertyValue::arrayVector(std::size_t i) const {
  if ((i + 1) * 4 > array.size()) return {};
  const uint32_t* p = &array[i * 4];
  return {Float(p[0]), Float(p[1]), Float(p[2]), Float(p[3])};
}
Matrix4x4 PropertyValue::arrayMatrix(std::size_t i) const {
  Matrix4x4 m = Matrix4x4::zero();
  if ((i + 1) * 16 > array.size()) return m;
  for (std::size_t k = 0; k < 16; ++k) m[static_cast<int>(k)] = Float(array[i * 16 + k]);
  return m;
}

PropertyValue& PropertySheet::Slot(int id, PropertyKind kind) {
  auto end = entries_.begin() + static_cast<std::ptrdiff_t>(size_);
  auto it = std::lower_bound(entries_.begin(), end, id,
                             [](const PropertyValue& v, int key) { return v.id < key; });
  if (it == end || it->id != id) {
    // Take a spare slot from the end and rotate it into place.
    auto pos = it - entries_.begin();
    if (size_ == entries_.size()) entries_.emplace_back();
    std::rotate(entries_.begin() + pos, entries_.begin() + static_cast<std::ptrdiff_t>(size_),
                entries_.begin() + static_cast<std::ptrdiff_t>(size_) + 1);
    ++size_;
    it = entries_.begin() + pos;
    it->id = id;
    it->bits.fill(0);
    it->array.clear();
  }
  if (it->kind != kind) {
    it->bits.fill(0);
    it->array.clear();
  }
  it->kind = kind;
  if (kind != PropertyKind::Texture) it->texture.reset();
  if (kind != PropertyKind::Buffer) it->buffer.reset();
  return *it;
}

void PropertySheet::SetFloat(int id, float value) {
  Slot(id, PropertyKind::Float).bits[0] = Bits(value);
}
void PropertySheet::SetInt(int id, int32_t value) {
  Slot(id, PropertyKind::Int).bits[0] = static_cast<uint32_t>(value);
}
void PropertySheet::SetVector(int id, const Vector4& value) {
  auto& s = Slot(id, PropertyKind::Vector);
  for (int i = 0; i < 4; ++i) s.bits[static_cast<std::size_t>(i)] = Bits(value[i]);
}
void PropertySheet::SetMatrix(int id, const Matrix4x4& value) {
  auto& s = Slot(id, PropertyKind::Matrix);
  for (int i = 0; i < 16; ++i) s.bits[static_cast<std::size_t>(i)] = Bits(value[i]);
}
void PropertySheet::SetTexture(int id, Ref<Texture> value) {
  Slot(id, PropertyKind::Texture).texture = std::move(value);
}
void PropertySheet::SetFloatArray(int id, std::span<const float> values) {
  auto& s = Slot(id, PropertyKind::FloatArray);
  s.array.resize(values.size());
  std::memcpy(s.array.data(), values.data(), values.size_bytes());
}
void PropertySheet::SetVectorArray(int id, std::span<const Vector4> values) {
  auto& s = Slot(id, PropertyKind::VectorArray);
  s.array.resize(values.size() * 4);
  for (std::size_t i = 0; i < values.size(); ++i)
    for (int k = 0; k < 4; ++k) s.array[i * 4 + static_cast<std::size_t>(k)] = Bits(values[i][k]);
}
void PropertySheet::SetMatrixArray(int id, std::span<const Matrix4x4> values) {
  auto& s = Slot(id, PropertyKind::MatrixArray);
  s.array.resize(values.size() * 16);
  for (std::size_t i = 0; i < values.size(); ++i)
    for (int k = 0; k < 16; ++k) s.array[i * 16 + static_cast<std::size_t>(k)] = Bits(values[i][k]);
}
void PropertySheet::SetBuffer(int id, Ref<ComputeBuffer> value) {
  Slot(id, PropertyKind::Buffer).buffer = std::move(value);
}
void PropertySheet::Set(const PropertyValue& value) {
  auto& s = Slot(value.id, value.kind);
  s.bits = value.bits;
  s.array.assign(value.array.begin(), value.array.end());
  s.texture = value.texture;
  s.buffer = value.buffer;
}

const PropertyValue* PropertySheet::Find(int id) const {
  auto end = entries_.begin() + static_cast<std::ptrdiff_t>(size_);
  auto it = std::lower_bound(entries_.begin(), end, id,
                             [](const PropertyValue& v, int key) { return v.id < key; });
  return it != end && it->id == id ? &*it : nullptr;
}
const PropertyValue* PropertySheet::Find(int id, PropertyKind kind) const {
  const PropertyValue* v = Find(id);
  return v && v->kind == kind ? v : nullptr;
}
float PropertySheet::GetFloat(int id) const {
  const PropertyValue* v = Find(id, PropertyKind::Float);
  return v ? v->asFloat() : 0.0f;
}
int32_t PropertySheet::GetInt(int id) const {
  const PropertyValue* v = Find(id, PropertyKind::Int);
  return v ? v->asInt() : 0;
}
Vector4 PropertySheet::GetVector(int id) const {
  const PropertyValue* v = Find(id, PropertyKind::Vector);
  return v ? v->asVector() : Vector4{};
}
Color PropertySheet::GetColor(int id) const {
  Vector4 v = GetVector(id);
  return {v.x, v.y, v.z, v.w};
}
Matrix4x4 PropertySheet::GetMatrix(int id) const {
  const PropertyValue* v = Find(id, PropertyKind::Matrix);
  return v ? v->asMatrix() : Matrix4x4{};
}
Ref<Texture> PropertySheet::GetTexture(int id) const {
  const PropertyValue* v = Find(id, PropertyKind::Texture);
  return v ? v->texture : nullptr;
}
Ref<ComputeBuffer> PropertySheet::GetBuffer(int id) const {
  const PropertyValue* v = Find(id, PropertyKind::Buffer);
  return v ? v->buffer : nullptr;
}

bool PropertySheet::Remove(int id) {
  auto end = entries_.begin() + static_cast<std::ptrdiff_t>(size_);
  auto it = std::lower_bound(entries_.begin(), end, id,
                             [](const PropertyValue& v, int key) { return v.id < key; });
  if (it == end || it->id != id) return false;
  it->texture.reset();
  it->buffer.reset();
  std::rotate(it, it + 1, end);
  --size_;
  return true;
}

void PropertySheet::CopyFrom(const PropertySheet& other) {
  if (entries_.size() < other.size_) entries_.resize(other.size_);
  for (std::size_t i = 0; i < other.size_; ++i) {
    auto& d = entries_[i];
    const auto& s = other.entries_[i];
    d.id = s.id;
    d.kind = s.kind;
    d.bits = s.bits;
    d.array.assign(s.array.begin(), s.array.end());
    d.texture = s.texture;
    d.buffer = s.buffer;
  }
  for (std::size_t i = other.size_; i < size_; ++i) {
    entries_[i].texture.reset();
    entries_[i].buffer.reset();
  }
  size_ = other.size_;
}

}  // namespace engine
