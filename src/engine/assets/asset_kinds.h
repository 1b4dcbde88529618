#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/assets/value.h"
#include "engine/core/object.h"
#include "engine/math/math.h"

namespace engine {
class AssetBundle;
}

namespace engine::assets {

// What the decoder of a kind may ask while it makes its object from a record.
class LoadContext {
 public:
  LoadContext(AssetBundle& bundle, std::string path) : bundle_(bundle), path_(std::move(path)) {}
  AssetBundle& bundle() const { return bundle_; }
  const std::string& path() const { return path_; }
  // An asset reference to its object (none, logged, when it cannot be resolved); none
  // for a null value; DataError for any other value.
  Ref<Object> Resolve(const Value& value, std::string_view what);
  template <class T>
  Ref<T> Resolve(const Value& value, std::string_view what) {
    Ref<Object> object = Resolve(value, what);
    auto typed = std::dynamic_pointer_cast<T>(object);
    if (object && !typed) WrongKind(what, object);
    return typed;
  }

 private:
  [[noreturn]] static void WrongKind(std::string_view what, const Ref<Object>& object);
  AssetBundle& bundle_;
  std::string path_;
};

// Makes the object of one record; raises DataError for data it cannot take.
using Decoder = std::function<Ref<Object>(const Value& record, LoadContext& context)>;

// Kinds are open: an area with assets of its own registers them.
void RegisterKind(std::string kind, Decoder decoder);
// The record's object, named by its "name" member (else `defaultName`).
Ref<Object> DecodeObject(const Value& record, LoadContext& context, const std::string& defaultName);

// Reading the math types from lists of numbers.
Vector2 ReadVector2(const Value& v, std::string_view what);
Vector3 ReadVector3(const Value& v, std::string_view what);
Vector4 ReadVector4(const Value& v, std::string_view what);
Quaternion ReadQuaternion(const Value& v, std::string_view what);
Color ReadColor(const Value& v, std::string_view what);  // 3 or 4 numbers
std::vector<float> ReadFloats(const Value& v, std::string_view what);

}  // namespace engine::assets
