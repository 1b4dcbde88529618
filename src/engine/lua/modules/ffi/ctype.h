#pragma once

// C type model of the "ffi" script module: interned type nodes, struct/union/enum bodies,
// declared symbols and the per-Lua-state table that owns them all.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace engine::lua::ffi {

// Raised by the type system and the declaration parser; turned into a Lua error at the
// boundary of every Lua-facing function.
class FfiError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Kind : uint8_t { kVoid, kBool, kInt, kFloat, kEnum, kPointer, kArray, kRecord, kFunc };

// Element counts of arrays without one: `T[]` and the variable-length `T[?]`, whose count
// comes with each value.
inline constexpr int64_t kUnknownCount = -1;
inline constexpr int64_t kVarCount = -2;

inline constexpr uint8_t kQualConst = 1;
inline constexpr uint8_t kQualVolatile = 2;

struct CType;

struct Field {
  std::string name;  // empty for an anonymous struct/union member
  const CType* type;
  size_t offset;
};

// Body of a struct or union, shared by every qualified variant of its type.
struct Record {
  bool is_union = false;
  bool complete = false;
  bool misaligned = false;  // some field sits off its natural alignment (packing)
  uint32_t id = 0;
  std::string tag;    // empty when anonymous
  std::string alias;  // first typedef naming an anonymous record, for messages
  size_t size = 0;
  size_t align = 1;
  std::vector<Field> fields;
  std::vector<std::pair<std::string, int64_t>> constants;  // scoped static const / enum values
  int metatable_ref = -2;                                  // LUA_NOREF until ffi.metatype()
  uint32_t depth = 1;                                      // nesting depth of its fields
};

struct EnumInfo {
  bool complete = false;
  uint32_t id = 0;
  std::string tag;
  std::string alias;
  const CType* underlying = nullptr;
  std::vector<std::pair<std::string, int64_t>> values;
};

struct FuncInfo {
  const CType* ret = nullptr;
  std::vector<const CType*> params;
  bool variadic = false;
};

// One interned C type. Derived types (pointers, arrays, functions, qualified variants) are
// unique per component, so two types are the same exactly when their unqualified nodes are.
struct CType {
  Kind kind = Kind::kVoid;
  uint8_t quals = 0;
  bool is_signed = false;
  size_t size = 0;  // scalars only; use SizeOf()
  size_t align = 1;
  int64_t count = 0;              // arrays: element count, or kUnknownCount, kVarCount
  const CType* base = nullptr;    // pointee, element or nothing
  const CType* unqual = nullptr;  // the same type without qualifiers
  Record* record = nullptr;
  EnumInfo* enm = nullptr;
  const FuncInfo* func = nullptr;
  std::string name;    // spelling of basic types
  uint32_t depth = 1;  // nesting of derived types, bounding every recursion over them
};

// Deeper types are rejected, so that walking a type can never exhaust the C stack.
inline constexpr uint32_t kMaxTypeDepth = 200;
uint32_t TypeDepth(const CType* t);

bool IsComplete(const CType* t);
size_t SizeOf(const CType* t);  // 0 for void, functions and incomplete types
size_t AlignOf(const CType* t);

// Variable-length types: arrays `T[?]` and structs whose last field is `T[]` or `T[?]`. Each
// value carries its element count; VarSizeOf() is the size of a value of `n` elements (for a
// struct never less than its size without them), saturated when it does not fit.
bool IsVarLength(const CType* t);
const Field* FlexibleMember(const Record* r);  // null when the struct has none
size_t VarSizeOf(const CType* t, size_t n);

// The integer type that stores a bool/integer/enum value (enums: their underlying type).
const CType* IntegerOf(const CType* t);

inline bool IsIntLike(const CType* t) {
  return t->kind == Kind::kBool || t->kind == Kind::kInt || t->kind == Kind::kEnum;
}
inline bool IsNumeric(const CType* t) {
  return IsIntLike(t) || t->kind == Kind::kFloat;
}
inline bool IsAggregate(const CType* t) {
  return t->kind == Kind::kArray || t->kind == Kind::kRecord;
}

std::string TypeName(const CType* t);

bool FindField(const Record* r, std::string_view name, const CType** type, size_t* offset);
bool FindScopedConstant(const Record* r, std::string_view name, int64_t* value);

// Type compatibility as used for pointer conversions: qualifiers at the top are ignored and
// integers of the same size match regardless of signedness.
bool Compatible(const CType* a, const CType* b);
// Whether a pointer of type `from` converts implicitly to `to` (both pointer types).
bool PointerConvertible(const CType* to, const CType* from);

enum class SymKind : uint8_t { kFunc, kVar, kConst };

struct Symbol {
  SymKind kind = SymKind::kVar;
  const CType* type = nullptr;
  int64_t value = 0;     // constants
  std::string asm_name;  // __asm__("...") redirection
};

class TypeTable {
 public:
  TypeTable();
  TypeTable(const TypeTable&) = delete;
  TypeTable& operator=(const TypeTable&) = delete;

  const CType* Basic(const std::string& name) const;
  const CType* Qualified(const CType* t, uint8_t quals);
  const CType* PointerTo(const CType* t);
  const CType* ArrayOf(const CType* elem, int64_t count);
  const CType* FuncOf(const CType* ret, const std::vector<const CType*>& params, bool variadic);
  const CType* RecordType(Record* r);
  const CType* EnumType(EnumInfo* e);
  Record* NewRecord(bool is_union, const std::string& tag);
  EnumInfo* NewEnum(const std::string& tag);

  // struct, union and enum tags share one namespace, as in C.
  struct Tag {
    Kind kind = Kind::kRecord;
    Record* record = nullptr;
    EnumInfo* enm = nullptr;
  };
  const Tag* FindTag(const std::string& tag) const;
  void AddTag(const std::string& tag, Tag t) { tags_[tag] = t; }

  const CType* FindTypedef(const std::string& name) const;
  void DefineTypedef(const std::string& name, const CType* t);

  const Symbol* FindSymbol(const std::string& name) const;
  void DeclareSymbol(const std::string& name, Symbol sym);
  void DefineConstant(const std::string& name, const CType* t, int64_t value);

  // Both defined in cdecl_parser.cpp.
  void Cdef(std::string_view src);
  const CType* Parse(std::string_view decl);  // a type name; cached unless it defines a type

 private:
  CType* Own(CType t);
  const CType* MakeBasic(const char* name, Kind kind, size_t size, size_t align, bool is_signed);

  std::vector<std::unique_ptr<CType>> types_;
  std::vector<std::unique_ptr<Record>> records_;
  std::vector<std::unique_ptr<EnumInfo>> enums_;
  std::vector<std::unique_ptr<FuncInfo>> funcs_;
  uint32_t next_id_ = 1;

  std::unordered_map<std::string, const CType*> basic_;
  std::map<std::pair<const CType*, uint8_t>, const CType*> qualified_;
  std::unordered_map<const CType*, const CType*> pointers_;
  std::map<std::pair<const CType*, int64_t>, const CType*> arrays_;
  std::map<std::tuple<const CType*, std::vector<const CType*>, bool>, const CType*> funcs_by_sig_;
  std::unordered_map<const Record*, const CType*> record_types_;
  std::unordered_map<const EnumInfo*, const CType*> enum_types_;

  std::unordered_map<std::string, Tag> tags_;
  std::unordered_map<std::string, const CType*> typedefs_;
  std::unordered_map<std::string, Symbol> symbols_;
  std::unordered_map<std::string, const CType*> parse_cache_;
};

}  // namespace engine::lua::ffi
