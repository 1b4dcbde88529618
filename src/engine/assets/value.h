#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/core/bytes.h"

namespace engine::assets {

// A reference from one asset's data to another object: an asset of this bundle or of
// another open bundle (bundle empty for "this bundle"), or a node of the template it
// is written in (`node` is a transform path from the template's root, "" the root).
struct AssetRef {
  std::string bundle;
  std::string asset;
  int32_t sub = 0;  // 0: the asset's main object; n: its n-th sub-object
  bool operator==(const AssetRef&) const = default;
};
struct NodeRef {
  std::string node;
  std::string component;  // full type name; empty for the scene object itself
  bool operator==(const NodeRef&) const = default;
};

// The data of a bundle: a tree of typed values, the same for the table of contents and
// for every asset. Maps keep their members in the order they were written.
class Value {
 public:
  using Array = std::vector<Value>;
  using Members = std::vector<std::pair<std::string, Value>>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  Value(int v) : data_(static_cast<int64_t>(v)) {}
  Value(int64_t v) : data_(v) {}
  Value(double v) : data_(v) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(Bytes b) : data_(std::move(b)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Members m) : data_(std::move(m)) {}
  Value(AssetRef r) : data_(std::move(r)) {}
  Value(NodeRef r) : data_(std::move(r)) {}
  static Value Map() { return Value(Members{}); }

  bool isNull() const { return data_.index() == 0; }
  bool isBool() const { return holds<bool>(); }
  bool isInt() const { return holds<int64_t>(); }
  bool isNumber() const { return holds<int64_t>() || holds<double>(); }
  bool isString() const { return holds<std::string>(); }
  bool isBytes() const { return holds<Bytes>(); }
  bool isArray() const { return holds<Array>(); }
  bool isMap() const { return holds<Members>(); }
  bool isAssetRef() const { return holds<AssetRef>(); }
  bool isNodeRef() const { return holds<NodeRef>(); }

  // Typed reads; a value of another type raises DataError naming `what`.
  bool asBool(std::string_view what = "value") const;
  int64_t asInt(std::string_view what = "value") const;
  double asNumber(std::string_view what = "value") const;
  const std::string& asString(std::string_view what = "value") const;
  const Bytes& asBytes(std::string_view what = "value") const;
  const Array& asArray(std::string_view what = "value") const;
  const Members& asMap(std::string_view what = "value") const;
  const AssetRef& asAssetRef(std::string_view what = "value") const;
  const NodeRef& asNodeRef(std::string_view what = "value") const;
  // Text or bytes, as bytes of text.
  std::string asText(std::string_view what = "value") const;

  // Members of a map (null when absent or when this is no map).
  const Value* Find(std::string_view key) const;
  const Value& operator[](std::string_view key) const;  // a null value when absent
  // A required member.
  const Value& Get(std::string_view key) const;
  Value& Set(std::string key, Value value);  // appends or replaces; returns the member
  void Push(Value value);                    // appends to an array

  const char* typeName() const;
  bool operator==(const Value&) const = default;

 private:
  template <class T>
  bool holds() const {
    return std::holds_alternative<T>(data_);
  }
  std::variant<std::monostate, bool, int64_t, double, std::string, Bytes, Array, Members, AssetRef,
               NodeRef>
      data_;
};

// Bad bundle data: a wrong type, a missing member, a length past the end.
class DataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The binary form: one tag byte per value, little-endian numbers, lengths as 32-bit
// counts that are checked against the bytes left before anything is allocated.
void Encode(const Value& value, std::vector<uint8_t>& out);
std::vector<uint8_t> Encode(const Value& value);
// Raises DataError for malformed data or data that does not end where the value does.
Value Decode(std::span<const uint8_t> data);

}  // namespace engine::assets
