#pragma once

// The schema store of the "pb" script module: the message and enum types of the descriptor sets
// a script loads. Types are looked up by name when used, so a set may name types that another
// set loads later; until then such a type is an empty message. Types live as long as their
// store: clearing one only marks it, and loading it again brings the same object back.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace engine::lua::pb {

// Field types, numbered as descriptor.proto numbers them; 0 is a field of no known type.
enum FieldType : uint8_t {
  kTypeNone = 0,
  kDouble = 1,
  kFloat = 2,
  kInt64 = 3,
  kUInt64 = 4,
  kInt32 = 5,
  kFixed64 = 6,
  kFixed32 = 7,
  kBool = 8,
  kString = 9,
  kGroup = 10,
  kMessage = 11,
  kBytes = 12,
  kUInt32 = 13,
  kEnum = 14,
  kSFixed32 = 15,
  kSFixed64 = 16,
  kSInt32 = 17,
  kSInt64 = 18,
};

// "double", "int32", ..., or "<unknown>".
const char* FieldTypeName(unsigned type);
// The wire type one value of the type is written with; kWireNone for no known type.
unsigned WireTypeOf(unsigned type);
// Numeric types, whose repeated fields may be packed.
bool IsPackable(unsigned type);

struct Type;

struct Field {
  std::string name;
  int32_t number = 0;
  uint8_t type_id = kTypeNone;
  Type* type = nullptr;  // the message or enum its type name names
  bool repeated = false;
  bool packed = false;
  bool proto3 = false;     // declared in a proto3 file: zero values are not written
  bool extension = false;  // added to its type by an extend block
  bool has_default = false;
  std::string default_value;  // as the descriptor spells it
  int oneof = -1;             // index into Type::oneofs
};

struct EnumValue {
  std::string name;
  int32_t number = 0;
};

struct Type {
  std::string name;      // full name with the leading dot
  std::string basename;  // without the package and enclosing types
  bool defined = false;  // some loaded set defines it
  bool dead = false;     // cleared since
  bool is_enum = false;
  bool is_map = false;
  bool proto3 = false;
  size_t order = 0;           // position among the types in first-definition order
  std::vector<Field> fields;  // ascending numbers
  std::vector<std::string> oneofs;
  std::vector<EnumValue> values;  // in declaration order

  bool visible() const { return defined && !dead; }
  const Field* FindField(std::string_view field_name) const;
  const Field* FindField(int32_t number) const;
};

struct LoadResult {
  bool ok = false;
  size_t offset = 0;  // 1-based: past the data when loaded, else where reading stopped
};

class Schema {
 public:
  Schema();
  Schema(const Schema&) = delete;
  Schema& operator=(const Schema&) = delete;

  // A loaded type by full name, with or without the leading dot; null when none.
  Type* Find(std::string_view name) const;
  // Any type the store knows of, cleared or only referenced ones too.
  Type* FindAny(std::string_view name) const;

  // Adds the types of a serialized FileDescriptorSet. A type loaded again takes its new
  // fields; fields that extensions added to it stay. A failed load changes nothing.
  LoadResult Load(std::string_view data);

  void Clear(Type* type);
  bool ClearField(Type* type, std::string_view field_name);

  // Every change to the types draws a new stamp; no two stores share one.
  uint64_t generation() const { return generation_; }

  // Types in first-definition order; cleared ones stay in place, invisible.
  const std::vector<Type*>& order() const { return order_; }

 private:
  struct Loader;
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  Type* Intern(std::string_view name);
  void Touch();

  // Keyed by the full name without the leading dot.
  std::unordered_map<std::string, std::unique_ptr<Type>, NameHash, std::equal_to<>> types_;
  std::vector<Type*> order_;
  uint64_t generation_ = 0;
};

}  // namespace engine::lua::pb
