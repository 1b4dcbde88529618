#pragma once

// The codec of the "pb" script module: a plan per message type, compiled once from the schema
// store, and the walks that encode Lua tables against it and decode the wire straight into Lua
// tables.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <lua.hpp>

#include "engine/lua/modules/pb_lua.h"
#include "engine/lua/modules/pb_schema.h"
#include "engine/lua/modules/pb_wire.h"

namespace engine::lua::pb {

struct Plan;
struct EnumPlan;

// The value an absent field shows, as the descriptor gives it (or the type's zero in proto3).
struct DefaultValue {
  bool present = false;
  uint64_t bits = 0;  // integers, bool (0/1) and enum numbers
  double number = 0;
  std::string text;
  int enum_slot = 0;  // the enum value's name slot, 0 when the number has no name
};

enum class FieldMode : uint8_t { kSingular, kRepeated, kPacked, kMap };

struct FieldPlan {
  int32_t number = 0;
  uint8_t type = kTypeNone;  // FieldType, with a named type of no type id resolved
  uint8_t wire = kWireNone;
  FieldMode mode = FieldMode::kSingular;
  bool skip_zero = false;  // proto3, singular, outside oneofs: zero values are not written
  bool dead = false;       // its message or enum type was cleared: the field is ignored
  bool scalar = false;     // neither a message nor a group
  bool plain = false;      // a singular scalar outside oneofs
  uint32_t tag_value = 0;  // the tag as written
  uint8_t tag_size = 0;
  uint8_t tag[5] = {};     // as written: of one value, or of a packed run or map entry
  int name = 0;            // slot of its name in the plan's name table
  int oneof = 0;           // slot of its oneof's name, 0 outside oneofs
  std::string field_name;  // for messages, and the key tables without a metatable are read by
  std::string oneof_name;
  const Type* ref = nullptr;
  Plan* nested = nullptr;  // message, group or map entry plan, compiled on first use
  EnumPlan* enums = nullptr;
  DefaultValue def;
};

struct Plan {
  bool proto3 = false;
  int ref = 0;  // its name table in the plan set's table: [0] type name, then fields, oneofs
  std::vector<FieldPlan> fields;   // ascending numbers
  std::vector<int32_t> by_number;  // number -> field index + 1, for numbers up to its size
  std::vector<int> defaults;       // singular fields outside oneofs with a default value
  // Bits by field index: fields with a default, repeated and map fields, singular message
  // fields outside oneofs.
  std::vector<uint64_t> default_mask;
  std::vector<uint64_t> array_mask;
  std::vector<uint64_t> message_mask;
  int slots = 0;  // names in its name table

  // The index of the field with the number, -1 for none or one that is ignored.
  int Find(uint32_t number) const {
    return number < by_number.size() ? by_number[number] - 1 : FindSparse(number);
  }
  int FindSparse(uint32_t number) const;
  // A map entry's key (1) or value (2).
  FieldPlan& Entry(int32_t number);
};

struct EnumPlan {
  int ref = 0;  // its table: [0] type name, [i] value names, name -> number
  std::vector<std::pair<int32_t, int>> by_number;  // number -> name slot; the last name wins
  int NameSlot(int64_t number) const;
};

// The plans of one schema generation. Their Lua strings are in a table the state holds; a
// call keeps that table on its stack and the plan set alive while it runs, so a hook that
// loads or clears cannot pull a plan from under it.
class PlanSet {
 public:
  explicit PlanSet(uint64_t generation) : generation_(generation) {}
  uint64_t generation() const { return generation_; }

  // `names` is the stack index of the plan set's table.
  Plan* Message(lua_State* L, int names, const Type* type);
  EnumPlan* Enum(lua_State* L, int names, const Type* type);

 private:
  uint64_t generation_;
  std::unordered_map<const Type*, std::unique_ptr<Plan>> messages_;
  std::unordered_map<const Type*, std::unique_ptr<EnumPlan>> enums_;
  int next_ref_ = 1;
};

// The stack slots of the tables one call reads; 0 where the call needs none.
struct Tables {
  int names = 0;
  int decode_hooks = 0;
  int encode_hooks = 0;
  int defaults = 0;
  int map_meta = 0;
  int array_meta = 0;
  bool* default_tables = nullptr;  // whether any type has a default table (the state's flag)
};

// One encode or decode call. Bad values and data throw Error; a failing hook throws LuaError.
class Codec {
 public:
  Codec(lua_State* L, Context* context, PlanSet* plans, const Tables& tables);

  // Appends the table at `index` as a `plan` message; `hook`: run the type's encode hook first.
  void Encode(Plan* plan, int index, WireBuffer* out, bool hook);
  // pb.pack: the `count` values from `first` on are the fields in number order.
  void EncodeArgs(Plan* plan, int first, int count, WireBuffer* out);

  // Decodes `data` as a `plan` message and pushes the table: `target` (a stack index) when
  // nonzero. `top`: run the hook and give defaults, as everywhere but pb.unpack's message.
  void Decode(Plan* plan, std::string_view data, int target, bool top);
  // pb.unpack: pushes the fields of the decoded table at `table`, in number order, with what
  // an absent one shows. Returns how many.
  int PushFields(Plan* plan, int table);

  // The default table pb.defaults hands out: each field's default, and __index to itself.
  void PushDefaultTable(Plan* plan);
  // A field's default as decode shows it.
  void PushDefault(FieldPlan& field);
  // Pushes the default table of a type kept in the defaults table, making it on first use.
  void PushTypeDefaults(Plan* plan);

 private:
  class Writer;
  class Reader;
  friend class Writer;
  friend class Reader;

  Plan* Nested(FieldPlan& field);
  EnumPlan* Enums(FieldPlan& field);
  DefaultsMode ModeFor(const Plan& plan) const;
  // Runs the hook of the type named at slot 0 of the table at `names` on the value on top,
  // which it replaces unless the hook gives nil.
  void RunHook(int hooks, int names);

  lua_State* L_;
  Context* context_;
  const Options& options_;
  PlanSet* plans_;
  Tables tables_;
};

// pb.field's default: the field's value when absent, nil when it has none.
void PushFieldDefault(lua_State* L, const Options& options, const Field& field);

}  // namespace engine::lua::pb
