// The "pb" script module and its "pb.unsafe" companion: protocol buffers for scripts, on a
// schema store and codec of our own. Descriptor sets are parsed with libprotobuf's descriptor
// messages; everything after that (types, plans, encoding and decoding) is ours.

#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <lua.hpp>

#include "engine/lua/modules/modules.h"
#include "engine/lua/modules/pb_codec.h"
#include "engine/lua/modules/pb_lua.h"
#include "engine/lua/modules/pb_schema.h"

namespace engine::lua {
namespace {

using pb::Codec;
using pb::Context;
using pb::PlanSet;
using pb::Schema;
using pb::State;
using pb::Type;

// Runs a routine's body, which throws pb::Error for bad values and data and pb::LuaError for a
// hook's error, and raises what it threw as a Lua error once the body's objects are gone.
template <typename Body>
int Run(lua_State* L, Body&& body) {
  int arg = -1;
  try {
    return body();
  } catch (const pb::Error& e) {
    lua_pushstring(L, e.what());
    arg = e.arg;
  } catch (const pb::LuaError&) {
    // The hook's error value is on top.
  } catch (const std::exception& e) {
    lua_pushstring(L, e.what());
    arg = 0;
  }
  if (arg > 0) return luaL_argerror(L, arg, lua_tostring(L, -1));
  return lua_error(L);
}

Context* GetContext(lua_State* L) {
  return static_cast<Context*>(lua_touserdata(L, lua_upvalueindex(1)));
}

// Generated default tables describe the types they were made from; they go when the types
// change. Tables pb.defaults was given stay.
void DropGeneratedDefaults(lua_State* L, int state) {
  lua_getiuservalue(L, state, pb::kDefaults);
  lua_getiuservalue(L, state, pb::kCustomDefaults);
  lua_pushnil(L);
  while (lua_next(L, -3) != 0) {
    lua_pop(L, 1);
    if (lua_type(L, -1) != LUA_TSTRING || lua_tostring(L, -1)[0] != '.') continue;
    lua_pushvalue(L, -1);
    if (lua_rawget(L, -3) == LUA_TNIL) {
      lua_pushvalue(L, -2);
      lua_pushnil(L);
      lua_rawset(L, -6);
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 2);
}

// What an encode or decode call holds while it runs: the state and its schema and plans,
// kept alive and on the stack whatever a hook does to the current state.
struct Call {
  explicit Call(lua_State* L) : L(L), context(GetContext(L)) {
    state = pb::PushCurrentState(L, lua_upvalueindex(1));
    state_index = lua_gettop(L);
    schema = state->schema;
    if (state->plans == nullptr || state->plans->generation() != schema->generation()) {
      state->plans = std::make_shared<PlanSet>(schema->generation());
      lua_newtable(L);
      lua_setiuservalue(L, state_index, pb::kPlanNames);
      DropGeneratedDefaults(L, state_index);
    }
    plans = state->plans;
    tables.names = Push(pb::kPlanNames);
  }

  int Push(pb::StateValue slot) {
    lua_getiuservalue(L, state_index, slot);
    return lua_gettop(L);
  }

  pb::Plan* Message(std::string_view name) {
    const Type* type = schema->Find(name);
    if (type == nullptr || type->is_enum) {
      throw pb::Error("type '" + std::string(name) + "' does not exists");
    }
    return plans->Message(L, tables.names, type);
  }

  void ForEncode() {
    if (context->options.encode_hooks) tables.encode_hooks = Push(pb::kEncodeHooks);
  }

  void ForDecode() {
    if (context->options.decode_hooks) tables.decode_hooks = Push(pb::kDecodeHooks);
    tables.defaults = Push(pb::kDefaults);
    tables.default_tables = &state->default_tables;
    lua_getfield(L, tables.defaults, "*map");
    tables.map_meta = lua_gettop(L);
    lua_getfield(L, tables.defaults, "*arr");
    tables.array_meta = lua_gettop(L);
  }

  Codec codec() { return Codec(L, context, plans.get(), tables); }

  lua_State* L;
  Context* context;
  State* state = nullptr;
  int state_index = 0;
  std::shared_ptr<Schema> schema;
  std::shared_ptr<PlanSet> plans;
  pb::Tables tables;
};

State* CurrentState(lua_State* L) {
  return pb::PushCurrentState(L, lua_upvalueindex(1));
}

// The bytes of a data argument, kept alive on the stack for the call: a slice's string is
// pushed, a buffer's bytes are copied (a hook may write to the buffer meanwhile).
std::string_view PinData(lua_State* L, int index) {
  if (lua_isnoneornil(L, index)) return {};
  if (pb::Buffer* buffer = pb::TestBuffer(L, index)) {
    lua_pushlstring(L, reinterpret_cast<const char*>(buffer->bytes.data()), buffer->bytes.size());
    size_t length = 0;
    const char* s = lua_tolstring(L, -1, &length);
    return {s, length};
  }
  const std::string_view data = pb::CheckData(L, index);
  if (pb::TestSlice(L, index) != nullptr) lua_getiuservalue(L, index, 1);
  return data;
}

// ---------------------------------------------------------------------------------------------
// Schema

int PushLoadResult(lua_State* L, std::string_view data) {
  State* state = CurrentState(L);
  const pb::LoadResult result = state->schema->Load(data);
  lua_pushboolean(L, result.ok);
  lua_pushinteger(L, static_cast<lua_Integer>(result.offset));
  return 2;
}

int Load(lua_State* L) {
  const std::string_view data = PinData(L, 1);
  return PushLoadResult(L, data);
}

int LoadFile(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  if (!pb::ReadFile(L, path)) return lua_error(L);
  size_t length = 0;
  const char* data = lua_tolstring(L, -1, &length);
  return PushLoadResult(L, {data, length});
}

void ResetTables(lua_State* L, int state) {
  for (pb::StateValue slot :
       {pb::kDecodeHooks, pb::kEncodeHooks, pb::kDefaults, pb::kCustomDefaults}) {
    lua_newtable(L);
    lua_setiuservalue(L, state, slot);
  }
}

// pb.clear() drops every type; pb.clear(type) one type with its hooks and defaults;
// pb.clear(type, field) one field.
int Clear(lua_State* L) {
  if (lua_isnoneornil(L, 1)) {
    State* state = CurrentState(L);
    state->own = std::make_shared<Schema>();
    state->schema = state->own;
    state->default_tables = false;
    ResetTables(L, lua_gettop(L));
    return 0;
  }
  size_t length = 0;
  const char* name = luaL_checklstring(L, 1, &length);
  size_t field_length = 0;
  const char* field = luaL_optlstring(L, 2, nullptr, &field_length);
  State* state = CurrentState(L);
  const int index = lua_gettop(L);
  Type* type = state->schema->Find({name, length});
  if (type == nullptr) return 0;
  if (field != nullptr) {
    state->schema->ClearField(type, {field, field_length});
    return 0;
  }
  state->schema->Clear(type);
  for (pb::StateValue slot :
       {pb::kDecodeHooks, pb::kEncodeHooks, pb::kDefaults, pb::kCustomDefaults}) {
    lua_getiuservalue(L, index, slot);
    lua_pushlstring(L, type->name.data(), type->name.size());
    lua_pushnil(L);
    lua_rawset(L, -3);
    lua_pop(L, 1);
  }
  return 0;
}

const char* KindOf(const Type& type) {
  return type.is_enum ? "enum" : type.is_map ? "map" : "message";
}

int PushTypeInfo(lua_State* L, const Type& type) {
  lua_pushlstring(L, type.name.data(), type.name.size());
  lua_pushlstring(L, type.basename.data(), type.basename.size());
  lua_pushstring(L, KindOf(type));
  return 3;
}

int TypeInfo(lua_State* L) {
  size_t length = 0;
  const char* name = luaL_checklstring(L, 1, &length);
  const Type* type = CurrentState(L)->schema->Find({name, length});
  if (type == nullptr) return 0;
  return PushTypeInfo(L, *type);
}

// The iterator of pb.types(): from the type named by its second argument to the next one.
int TypesNext(lua_State* L) {
  size_t length = 0;
  const char* name = luaL_optlstring(L, 2, nullptr, &length);
  const Schema& schema = *CurrentState(L)->schema;
  size_t next = 0;
  if (name != nullptr) {
    const Type* last = schema.FindAny({name, length});
    if (last == nullptr || !last->defined) return 0;
    next = last->order + 1;
  }
  for (; next < schema.order().size(); ++next) {
    const Type* type = schema.order()[next];
    if (type->visible()) return PushTypeInfo(L, *type);
  }
  return 0;
}

int Types(lua_State* L) {
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushcclosure(L, TypesNext, 1);
  return 1;
}

const char* FieldTypeText(const pb::Field& field) {
  const bool named = field.type_id == pb::kMessage || field.type_id == pb::kEnum ||
                     field.type_id == pb::kGroup || field.type_id == pb::kTypeNone;
  return named && field.type != nullptr ? field.type->name.c_str()
                                        : pb::FieldTypeName(field.type_id);
}

// name, number, type, default, label[, oneof name, oneof index]
int PushFieldInfo(lua_State* L, const Type& type, const pb::Field& field) {
  lua_pushlstring(L, field.name.data(), field.name.size());
  lua_pushinteger(L, field.number);
  lua_pushstring(L, FieldTypeText(field));
  pb::PushFieldDefault(L, GetContext(L)->options, field);
  lua_pushstring(L, !field.repeated ? "optional" : field.packed ? "packed" : "repeated");
  if (field.oneof < 0) return 5;
  const std::string& oneof = type.oneofs[static_cast<size_t>(field.oneof)];
  lua_pushlstring(L, oneof.data(), oneof.size());
  lua_pushinteger(L, field.oneof);
  return 7;
}

const pb::EnumValue* FindValue(const Type& type, lua_State* L, int arg) {
  const pb::EnumValue* found = nullptr;
  if (lua_type(L, arg) == LUA_TNUMBER) {
    const lua_Integer number = lua_tointeger(L, arg);
    for (const pb::EnumValue& value : type.values) {
      if (value.number == number) found = &value;  // the last of aliases
    }
    return found;
  }
  size_t length = 0;
  const char* name = luaL_checklstring(L, arg, &length);
  for (const pb::EnumValue& value : type.values) {
    if (value.name == std::string_view(name, length)) return &value;
  }
  return nullptr;
}

int FieldInfo(lua_State* L) {
  size_t length = 0;
  const char* name = luaL_checklstring(L, 1, &length);
  lua_settop(L, 2);
  const Type* type = CurrentState(L)->schema->Find({name, length});
  if (type == nullptr) return 0;
  if (type->is_enum) {
    const pb::EnumValue* value = FindValue(*type, L, 2);
    if (value == nullptr) return 0;
    lua_pushlstring(L, value->name.data(), value->name.size());
    lua_pushinteger(L, value->number);
    return 2;
  }
  const pb::Field* field = nullptr;
  if (lua_type(L, 2) == LUA_TNUMBER) {
    const lua_Integer number = lua_tointeger(L, 2);
    if (number >= INT32_MIN && number <= INT32_MAX) {
      field = type->FindField(static_cast<int32_t>(number));
    }
  } else {
    size_t field_length = 0;
    const char* field_name = luaL_checklstring(L, 2, &field_length);
    field = type->FindField({field_name, field_length});
  }
  return field != nullptr ? PushFieldInfo(L, *type, *field) : 0;
}

// Upvalues: the context, the type name, the next index. The type is looked up at every step,
// so that clearing it ends the loop.
int FieldsNext(lua_State* L) {
  size_t length = 0;
  const char* name = lua_tolstring(L, lua_upvalueindex(2), &length);
  const auto i = static_cast<size_t>(lua_tointeger(L, lua_upvalueindex(3)));
  lua_pushinteger(L, static_cast<lua_Integer>(i) + 1);
  lua_replace(L, lua_upvalueindex(3));
  const Type* type = CurrentState(L)->schema->Find({name, length});
  if (type == nullptr) return 0;
  if (type->is_enum) {
    if (i >= type->values.size()) return 0;
    const pb::EnumValue& value = type->values[i];
    lua_pushlstring(L, value.name.data(), value.name.size());
    lua_pushinteger(L, value.number);
    return 2;
  }
  return i < type->fields.size() ? PushFieldInfo(L, *type, type->fields[i]) : 0;
}

int Fields(lua_State* L) {
  luaL_checkstring(L, 1);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushvalue(L, 1);
  lua_pushinteger(L, 0);
  lua_pushcclosure(L, FieldsNext, 3);
  return 1;
}

int Enum(lua_State* L) {
  size_t length = 0;
  const char* name = luaL_checklstring(L, 1, &length);
  lua_settop(L, 2);
  const Type* type = CurrentState(L)->schema->Find({name, length});
  if (type == nullptr || !type->is_enum) return 0;
  const pb::EnumValue* value = FindValue(*type, L, 2);
  if (value == nullptr) return 0;
  if (lua_type(L, 2) == LUA_TNUMBER) {
    lua_pushlstring(L, value->name.data(), value->name.size());
  } else {
    lua_pushinteger(L, value->number);
  }
  return 1;
}

// Type names and their pack/unpack formats, in both directions.
int TypeFmt(lua_State* L) {
  static constexpr std::pair<const char*, char> kFormats[] = {
      {"double", 'F'},   {"float", 'f'},   {"int64", 'I'},  {"uint64", 'U'}, {"int32", 'i'},
      {"fixed64", 'X'},  {"fixed32", 'x'}, {"bool", 'b'},   {"string", 't'}, {"group", 'g'},
      {"message", 'S'},  {"bytes", 's'},   {"uint32", 'u'}, {"enum", 'v'},   {"sfixed32", 'y'},
      {"sfixed64", 'Y'}, {"sint32", 'j'},  {"sint64", 'J'}, {"varint", 'v'}, {"64bit", 'q'},
      {"gstart", '!'},   {"gend", '!'},    {"32bit", 'd'},
  };
  size_t length = 0;
  const char* name = luaL_checklstring(L, 1, &length);
  const std::string_view text(name, length);
  if (length == 1) {
    for (const auto& [type, format] : kFormats) {
      if (format == name[0]) {
        lua_pushstring(L, type);
        return 1;
      }
    }
  }
  for (const auto& [type, format] : kFormats) {
    if (text == type) {
      const char out[2] = {format, 0};
      lua_pushstring(L, out);
      return 1;
    }
  }
  if (const Type* type = CurrentState(L)->schema->Find(text)) {
    lua_pushstring(L, type->is_enum ? "enum" : "message");
    return 1;
  }
  lua_pushliteral(L, "!");
  return 1;
}

// "*map" and "*arr" ("*array" too) name the metatables of decoded maps and arrays.
const char* ContainerKey(std::string_view name) {
  if (name == "*map") return "*map";
  if (name == "*arr" || name == "*array") return "*arr";
  return nullptr;
}

// pb.defaults(type) gets a type's default table, made on first use; pb.defaults(type, t|nil)
// sets or drops it and gives back the one before.
int Defaults(lua_State* L) {
  size_t length = 0;
  const char* name = luaL_checklstring(L, 1, &length);
  const bool set = lua_gettop(L) >= 2;
  if (set && !lua_isnil(L, 2)) luaL_checktype(L, 2, LUA_TTABLE);
  State* state = CurrentState(L);
  const int index = lua_gettop(L);
  lua_getiuservalue(L, index, pb::kDefaults);
  const int defaults = lua_gettop(L);
  if (const char* key = ContainerKey({name, length})) {
    if (lua_getfield(L, defaults, key) == LUA_TNIL && !set) {
      lua_newtable(L);
      lua_pushvalue(L, -1);
      lua_setfield(L, defaults, key);
      return 1;
    }
    if (set) {
      lua_pushvalue(L, 2);
      lua_setfield(L, defaults, key);
    }
    return 1;
  }
  const Type* type = state->schema->Find({name, length});
  if (type == nullptr || type->is_enum) return luaL_error(L, "type not found");
  if (set) {
    state->default_tables = true;
    lua_pushlstring(L, type->name.data(), type->name.size());
    const int key = lua_gettop(L);
    lua_pushvalue(L, key);
    lua_rawget(L, defaults);
    lua_pushvalue(L, key);
    lua_pushvalue(L, 2);
    lua_rawset(L, defaults);
    lua_getiuservalue(L, index, pb::kCustomDefaults);
    lua_pushvalue(L, key);
    if (lua_isnil(L, 2)) {
      lua_pushnil(L);
    } else {
      lua_pushboolean(L, 1);
    }
    lua_rawset(L, -3);
    lua_pop(L, 1);
    return 1;
  }
  return Run(L, [&] {
    Call call(L);
    call.tables.defaults = call.Push(pb::kDefaults);
    call.tables.default_tables = &call.state->default_tables;
    call.codec().PushTypeDefaults(call.plans->Message(L, call.tables.names, type));
    return 1;
  });
}

int SetHook(lua_State* L, pb::StateValue slot) {
  size_t length = 0;
  const char* name = luaL_checklstring(L, 1, &length);
  const bool set = lua_gettop(L) >= 2;
  if (set && !lua_isnil(L, 2)) luaL_checktype(L, 2, LUA_TFUNCTION);
  State* state = CurrentState(L);
  const Type* type = state->schema->Find({name, length});
  if (type == nullptr) return luaL_error(L, "type not found");
  lua_getiuservalue(L, lua_gettop(L), slot);
  lua_pushlstring(L, type->name.data(), type->name.size());
  lua_pushvalue(L, -1);
  lua_rawget(L, -3);
  if (set) {
    lua_pushvalue(L, -2);
    lua_pushvalue(L, 2);
    lua_rawset(L, -5);
  }
  return 1;
}

int Hook(lua_State* L) {
  return SetHook(L, pb::kDecodeHooks);
}

int EncodeHook(lua_State* L) {
  return SetHook(L, pb::kEncodeHooks);
}

// ---------------------------------------------------------------------------------------------
// Options

struct Choice {
  const char* name;
  int group;
  void (*apply)(pb::Options&);
  bool (*is_set)(const pb::Options&);
};

#define PB_CHOICE(name, group, member, value)                                               \
  {                                                                                         \
#name, group,                                                                           \
        [](pb::Options &                                                                    \
           o) { o.member = value; }, [](const pb::Options& o) { return o.member == value; } \
  }

constexpr Choice kChoices[] = {
    PB_CHOICE(enum_as_name, 0, enum_as_value, false),
    PB_CHOICE(enum_as_value, 0, enum_as_value, true),
    PB_CHOICE(int64_as_number, 1, int64, pb::Int64Mode::kNumber),
    PB_CHOICE(int64_as_string, 1, int64, pb::Int64Mode::kString),
    PB_CHOICE(int64_as_hexstring, 1, int64, pb::Int64Mode::kHexString),
    PB_CHOICE(auto_default_values, 2, defaults, pb::DefaultsMode::kAuto),
    PB_CHOICE(no_default_values, 2, defaults, pb::DefaultsMode::kNone),
    PB_CHOICE(use_default_values, 2, defaults, pb::DefaultsMode::kCopy),
    PB_CHOICE(use_default_metatable, 2, defaults, pb::DefaultsMode::kMetatable),
    PB_CHOICE(enable_hooks, 3, decode_hooks, true),
    PB_CHOICE(disable_hooks, 3, decode_hooks, false),
    PB_CHOICE(enable_enchooks, 4, encode_hooks, true),
    PB_CHOICE(disable_enchooks, 4, encode_hooks, false),
    PB_CHOICE(encode_default_values, 5, encode_default_values, true),
    PB_CHOICE(no_encode_default_values, 5, encode_default_values, false),
    PB_CHOICE(decode_default_array, 6, decode_default_array, true),
    PB_CHOICE(no_decode_default_array, 6, decode_default_array, false),
    PB_CHOICE(encode_order, 7, encode_order, true),
    PB_CHOICE(no_encode_order, 7, encode_order, false),
    PB_CHOICE(decode_default_message, 8, decode_default_message, true),
    PB_CHOICE(no_decode_default_message, 8, decode_default_message, false),
};

#undef PB_CHOICE

// Sets an option; gives back the name of the one of its group that was set before.
int Option(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  pb::Options& options = GetContext(L)->options;
  for (const Choice& choice : kChoices) {
    if (std::strcmp(choice.name, name) != 0) continue;
    for (const Choice& other : kChoices) {
      if (other.group == choice.group && other.is_set(options)) {
        lua_pushstring(L, other.name);
        break;
      }
    }
    choice.apply(options);
    return 1;
  }
  return luaL_argerror(L, 1, lua_pushfstring(L, "invalid option '%s'", name));
}

// ---------------------------------------------------------------------------------------------
// Encode and decode

pb::Buffer* OptBuffer(lua_State* L, int index) {
  if (lua_isnoneornil(L, index)) return nullptr;
  pb::Buffer* buffer = pb::TestBuffer(L, index);
  if (buffer == nullptr) luaL_typeerror(L, index, pb::kBufferMeta);
  return buffer;
}

// Leaves the encoded bytes as the result: appended to `target` (then the result), or a string.
int Finish(lua_State* L, pb::WireBuffer& bytes, pb::Buffer* target, int target_index) {
  if (target != nullptr) {
    target->bytes.Append(bytes.view());
    lua_pushvalue(L, target_index);
  } else {
    lua_pushlstring(L, reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  return 1;
}

int Encode(lua_State* L) {
  size_t length = 0;
  const char* name = luaL_checklstring(L, 1, &length);
  luaL_checktype(L, 2, LUA_TTABLE);
  pb::Buffer* target = OptBuffer(L, 3);
  return Run(L, [&] {
    Call call(L);
    pb::Plan* plan = call.Message({name, length});
    call.ForEncode();
    pb::LentBuffer out(call.context);
    call.codec().Encode(plan, 2, &*out, true);
    return Finish(L, *out, target, 3);
  });
}

int Pack(lua_State* L) {
  size_t length = 0;
  const char* name = luaL_checklstring(L, 1, &length);
  pb::Buffer* target = pb::TestBuffer(L, 2);
  const int first = target != nullptr ? 3 : 2;
  const int count = lua_gettop(L) - first + 1;
  return Run(L, [&] {
    Call call(L);
    pb::Plan* plan = call.Message({name, length});
    call.ForEncode();
    pb::LentBuffer out(call.context);
    call.codec().EncodeArgs(plan, first, count, &*out);
    return Finish(L, *out, target, 2);
  });
}

// Decodes `data` as the message type named `name` into a new table, or into the one at
// `target` when nonzero.
int DecodeAs(lua_State* L, std::string_view name, std::string_view data, int target) {
  return Run(L, [&] {
    Call call(L);
    pb::Plan* plan = call.Message(name);
    call.ForDecode();
    call.codec().Decode(plan, data, target, true);
    return 1;
  });
}

int Decode(lua_State* L) {
  size_t length = 0;
  const char* name = luaL_checklstring(L, 1, &length);
  const int top = lua_gettop(L);
  int target = 0;
  if (top >= 3 && !lua_isnil(L, 3)) {
    luaL_checktype(L, 3, LUA_TTABLE);
    target = 3;
  }
  const std::string_view data = PinData(L, 2);
  return DecodeAs(L, {name, length}, data, target);
}

int Unpack(lua_State* L) {
  size_t length = 0;
  const char* name = luaL_checklstring(L, 1, &length);
  const std::string_view data = PinData(L, 2);
  return Run(L, [&] {
    Call call(L);
    pb::Plan* plan = call.Message({name, length});
    call.ForDecode();
    Codec codec = call.codec();
    codec.Decode(plan, data, 0, false);
    return codec.PushFields(plan, lua_gettop(L));
  });
}

// ---------------------------------------------------------------------------------------------
// States

// pb.state() gives the current state; pb.state(s|nil) makes s current (nil: none, so the next
// routine makes a new one) and gives back the one before.
int StateRoutine(lua_State* L) {
  if (lua_gettop(L) == 0) {
    CurrentState(L);
    return 1;
  }
  if (!lua_isnil(L, 1) && pb::TestState(L, 1) == nullptr) luaL_typeerror(L, 1, pb::kStateMeta);
  lua_getiuservalue(L, lua_upvalueindex(1), 1);
  lua_pushvalue(L, 1);
  lua_setiuservalue(L, lua_upvalueindex(1), 1);
  return 1;
}

int ToHex(lua_State* L) {
  const std::string_view data = pb::CheckData(L, 1);
  pb::PushHex(L, pb::SubRange(L, 2, data));
  return 1;
}

int Result(lua_State* L) {
  const std::string_view data = pb::SubRange(L, 2, pb::CheckData(L, 1));
  lua_pushlstring(L, data.data(), data.size());
  return 1;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accepts hex digit pairs with any whitespace between them, as tohex writes them.
int FromHex(lua_State* L) {
  size_t length = 0;
  const char* s = luaL_checklstring(L, 1, &length);
  luaL_Buffer buffer;
  luaL_buffinit(L, &buffer);
  int high = -1;
  for (size_t i = 0; i < length; ++i) {
    const char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (high >= 0) return luaL_error(L, "pb.fromhex: lone hex digit at offset %d", int(i) - 1);
      continue;
    }
    const int digit = HexValue(c);
    if (digit < 0) {
      return luaL_error(L, "pb.fromhex: invalid character at offset %d", static_cast<int>(i));
    }
    if (high < 0) {
      high = digit;
    } else {
      luaL_addchar(&buffer, static_cast<char>((high << 4) | digit));
      high = -1;
    }
  }
  if (high >= 0) return luaL_error(L, "pb.fromhex: odd number of hex digits");
  luaL_pushresult(&buffer);
  return 1;
}

// ---------------------------------------------------------------------------------------------
// pb.unsafe: raw memory as data, and the process-wide schema.

std::string_view CheckMemory(lua_State* L, int index) {
  const void* p = lua_touserdata(L, index);
  if (p == nullptr) {
    luaL_argerror(
        L, index,
        lua_pushfstring(L, "userdata expected, got %s", lua_typename(L, lua_type(L, index))));
  }
  const lua_Integer length = luaL_checkinteger(L, index + 1);
  luaL_argcheck(L, length >= 0, index + 1, "negative length");
  return {static_cast<const char*>(p), static_cast<size_t>(length)};
}

int UnsafeLoad(lua_State* L) {
  return PushLoadResult(L, CheckMemory(L, 1));
}

int UnsafeDecode(lua_State* L) {
  size_t length = 0;
  const char* name = luaL_checklstring(L, 1, &length);
  return DecodeAs(L, {name, length}, CheckMemory(L, 2), 0);
}

int UnsafeSlice(lua_State* L) {
  const std::string_view data = CheckMemory(L, 1);
  pb::NewSlice(L, data.data(), data.size(), 0);
  return 1;
}

// The address and length of a string's bytes; a null address for anything else.
int UnsafeToUserdata(lua_State* L) {
  size_t length = 0;
  const char* s = lua_type(L, 1) == LUA_TSTRING ? lua_tolstring(L, 1, &length) : nullptr;
  lua_pushlightuserdata(L, const_cast<char*>(s));
  lua_pushinteger(L, static_cast<lua_Integer>(length));
  return 2;
}

// use("global"): the current state works on the schema the process shares (its own becomes
// that when none is); use("local"): on its own again.
int UnsafeUse(lua_State* L) {
  static const char* const kModes[] = {"global", "local", nullptr};
  const int mode = luaL_checkoption(L, 1, nullptr, kModes);
  State* state = CurrentState(L);
  if (mode == 0) {
    std::shared_ptr<Schema> shared = pb::DefaultSchema();
    if (shared == nullptr) {
      shared = state->schema;
      pb::SetDefaultSchema(shared);
    }
    state->schema = std::move(shared);
  } else {
    state->schema = state->own;
  }
  lua_pushboolean(L, 1);
  return 1;
}

}  // namespace

int OpenPb(lua_State* L) {
  static const luaL_Reg kFunctions[] = {
      {"load", Load},       {"loadfile", LoadFile},
      {"clear", Clear},     {"encode", Encode},
      {"decode", Decode},   {"pack", Pack},
      {"unpack", Unpack},   {"types", Types},
      {"type", TypeInfo},   {"fields", Fields},
      {"field", FieldInfo}, {"typefmt", TypeFmt},
      {"enum", Enum},       {"defaults", Defaults},
      {"hook", Hook},       {"encode_hook", EncodeHook},
      {"option", Option},   {"state", StateRoutine},
      {"tohex", ToHex},     {"fromhex", FromHex},
      {"result", Result},   {nullptr, nullptr},
  };
  luaL_checkversion(L);
  lua_createtable(L, 0, static_cast<int>(std::size(kFunctions)));
  pb::PushContext(L);
  luaL_setfuncs(L, kFunctions, 1);
  lua_pushliteral(L, "pb");
  lua_setfield(L, -2, "_NAME");
  return 1;
}

int OpenPbUnsafe(lua_State* L) {
  static const luaL_Reg kFunctions[] = {
      {"load", UnsafeLoad}, {"decode", UnsafeDecode},         {"slice", UnsafeSlice},
      {"use", UnsafeUse},   {"touserdata", UnsafeToUserdata}, {nullptr, nullptr},
  };
  lua_createtable(L, 0, static_cast<int>(std::size(kFunctions)));
  pb::PushContext(L);
  luaL_setfuncs(L, kFunctions, 1);
  return 1;
}

}  // namespace engine::lua
