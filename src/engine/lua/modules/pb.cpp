// The "pb" script module: protocol buffers for scripts over libprotobuf. Descriptor sets are
// loaded at run time into a DescriptorPool; messages are DynamicMessages filled from and read
// into Lua tables through reflection.

#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <lua.hpp>

#include "engine/lua/modules/guarded.h"
#include "engine/lua/modules/modules.h"
#include "engine/lua/modules/pb_codec.h"
#include "engine/lua/modules/pb_schema.h"

namespace engine::lua {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::EnumValueDescriptor;
using google::protobuf::FieldDescriptor;
using pb::Codec;
using pb::Options;
using pb::Schema;
using pb::Tables;

// Slots of the state userdata's user values.
enum UserValue {
  kDecodeHooks = 1,
  kEncodeHooks,
  kUserDefaults,
  kDefaultsCache,  // renewed whenever what generated defaults look like may change
  kMetaCache,
  kFieldCache,
  kUserValueCount = kFieldCache,
};

constexpr const char* kStateMeta = "engine.pb.State";

struct State {
  std::shared_ptr<Schema> schema = std::make_shared<Schema>();
  std::unordered_set<std::string> hidden;  // types dropped by pb.clear(type)
  Options options;
};

State* GetState(lua_State* L) {
  return static_cast<State*>(lua_touserdata(L, lua_upvalueindex(1)));
}

std::string_view CheckName(lua_State* L, int arg) {
  size_t length = 0;
  const char* s = luaL_checklstring(L, arg, &length);
  return {s, length};
}

const Descriptor* FindMessage(const State& state, std::string_view name) {
  const Descriptor* type = state.schema->FindMessage(name);
  if (type != nullptr && !state.hidden.empty() && state.hidden.count(type->full_name()) != 0) {
    return nullptr;
  }
  return type;
}

const EnumDescriptor* FindEnum(const State& state, std::string_view name) {
  const EnumDescriptor* type = state.schema->FindEnum(name);
  if (type != nullptr && !state.hidden.empty() && state.hidden.count(type->full_name()) != 0) {
    return nullptr;
  }
  return type;
}

const Descriptor* CheckMessage(lua_State* L, const State& state, int arg) {
  const std::string_view name = CheckName(L, arg);
  const Descriptor* type = FindMessage(state, name);
  if (type == nullptr) {
    std::string text(name);
    luaL_error(L, "unknown message type '%s'", text.c_str());
  }
  return type;
}

// The full name (no dot) of a loaded message or enum type, for keying hooks and defaults.
std::string CheckTypeName(lua_State* L, const State& state, int arg) {
  const std::string_view name = CheckName(L, arg);
  if (const Descriptor* type = FindMessage(state, name)) return type->full_name();
  if (const EnumDescriptor* type = FindEnum(state, name)) return type->full_name();
  std::string text(name);
  luaL_error(L, "unknown type '%s'", text.c_str());
  return {};
}

void PushString(lua_State* L, const std::string& s) {
  lua_pushlstring(L, s.data(), s.size());
}

void PushDotted(lua_State* L, const std::string& full_name) {
  lua_pushliteral(L, ".");
  PushString(L, full_name);
  lua_concat(L, 2);
}

void PushUserValue(lua_State* L, UserValue slot) {
  lua_getiuservalue(L, lua_upvalueindex(1), slot);
}

void RenewUserValue(lua_State* L, UserValue slot) {
  lua_newtable(L);
  lua_setiuservalue(L, lua_upvalueindex(1), slot);
}

// Generated defaults depend on the schema and on the enum and int64 options; the field cache
// holds descriptor pointers of one schema generation.
void RenewCaches(lua_State* L) {
  RenewUserValue(L, kDefaultsCache);
  RenewUserValue(L, kMetaCache);
  RenewUserValue(L, kFieldCache);
}

// Pushes the tables a codec call reads and returns their stack indices.
Tables PushTables(lua_State* L) {
  luaL_checkstack(L, 10, "pb");
  Tables tables;
  auto push = [L](UserValue slot) {
    PushUserValue(L, slot);
    return lua_gettop(L);
  };
  tables.decode_hooks = push(kDecodeHooks);
  tables.encode_hooks = push(kEncodeHooks);
  tables.user_defaults = push(kUserDefaults);
  tables.defaults_cache = push(kDefaultsCache);
  tables.meta_cache = push(kMetaCache);
  tables.field_cache = push(kFieldCache);
  auto meta = [L, &tables](const char* key) {
    if (lua_getfield(L, tables.user_defaults, key) == LUA_TTABLE) return lua_gettop(L);
    lua_pop(L, 1);
    return 0;
  };
  tables.map_meta = meta("*map");
  tables.array_meta = meta("*array");
  return tables;
}

// ---------------------------------------------------------------------------------------------
// Schema

int Load(lua_State* L) {
  return Guarded(L, "pb", "load", [&] {
    State* state = GetState(L);
    const std::string_view data = CheckName(L, 1);
    std::vector<std::string> loaded;
    pb::LoadResult result = pb::LoadDescriptorSet(state->schema, data, &loaded);
    if (result.schema != nullptr && result.schema != state->schema) {
      state->schema = std::move(result.schema);
      RenewCaches(L);
    }
    if (!result.ok) {
      lua_pushboolean(L, 0);
      lua_pushinteger(L, static_cast<lua_Integer>(result.error.offset));
      PushString(L, result.error.message);
      return 3;
    }
    const Schema& schema = *state->schema;
    // Loading a file again brings back the types that pb.clear(type) dropped from it.
    if (!state->hidden.empty()) {
      const std::unordered_set<std::string> files(loaded.begin(), loaded.end());
      std::erase_if(state->hidden, [&](const std::string& name) {
        const google::protobuf::FileDescriptor* file = nullptr;
        if (const Descriptor* type = schema.FindMessage(name)) file = type->file();
        if (const EnumDescriptor* type = schema.FindEnum(name)) file = type->file();
        return file == nullptr || files.count(file->name()) != 0;
      });
    }
    RenewCaches(L);
    lua_pushboolean(L, 1);
    lua_pushinteger(L, static_cast<lua_Integer>(data.size()));
    return 2;
  });
}

int Clear(lua_State* L) {
  return Guarded(L, "pb", "clear", [&] {
    State* state = GetState(L);
    if (lua_isnoneornil(L, 1)) {
      state->schema = std::make_shared<Schema>();
      state->hidden.clear();
      RenewUserValue(L, kDecodeHooks);
      RenewUserValue(L, kEncodeHooks);
      RenewUserValue(L, kUserDefaults);
      RenewCaches(L);
      return 0;
    }
    const std::string_view name = CheckName(L, 1);
    std::string full_name;
    if (const Descriptor* type = FindMessage(*state, name)) full_name = type->full_name();
    if (const EnumDescriptor* type = FindEnum(*state, name)) full_name = type->full_name();
    if (full_name.empty()) return 0;
    for (UserValue slot : {kDecodeHooks, kEncodeHooks, kUserDefaults}) {
      PushUserValue(L, slot);
      lua_pushnil(L);
      lua_setfield(L, -2, full_name.c_str());
      lua_pop(L, 1);
    }
    state->hidden.insert(std::move(full_name));
    RenewCaches(L);
    return 0;
  });
}

// name, basename, kind
int PushTypeInfo(lua_State* L, const Descriptor* message, const EnumDescriptor* enumeration) {
  if (message != nullptr) {
    PushDotted(L, message->full_name());
    PushString(L, message->name());
    lua_pushstring(L, message->options().map_entry() ? "map" : "message");
  } else {
    PushDotted(L, enumeration->full_name());
    PushString(L, enumeration->name());
    lua_pushliteral(L, "enum");
  }
  return 3;
}

int Type(lua_State* L) {
  return Guarded(L, "pb", "type", [&] {
    const State* state = GetState(L);
    const std::string_view name = CheckName(L, 1);
    if (const Descriptor* type = FindMessage(*state, name)) return PushTypeInfo(L, type, nullptr);
    if (const EnumDescriptor* type = FindEnum(*state, name)) return PushTypeInfo(L, nullptr, type);
    lua_pushnil(L);
    return 1;
  });
}

// Upvalues: a table of {name, basename, kind} triples flattened, and the next position.
int TypesStep(lua_State* L) {
  const lua_Integer next = lua_tointeger(L, lua_upvalueindex(2));
  if (lua_rawgeti(L, lua_upvalueindex(1), next) == LUA_TNIL) return 1;
  lua_rawgeti(L, lua_upvalueindex(1), next + 1);
  lua_rawgeti(L, lua_upvalueindex(1), next + 2);
  lua_pushinteger(L, next + 3);
  lua_replace(L, lua_upvalueindex(2));
  return 3;
}

int Types(lua_State* L) {
  return Guarded(L, "pb", "types", [&] {
    const State* state = GetState(L);
    lua_newtable(L);
    const int list = lua_gettop(L);
    lua_Integer n = 0;
    pb::ForEachType(*state->schema, [&](const Descriptor* message, const EnumDescriptor* e) {
      const std::string& name = message != nullptr ? message->full_name() : e->full_name();
      if (!state->hidden.empty() && state->hidden.count(name) != 0) return;
      luaL_checkstack(L, 4, "pb.types");
      PushTypeInfo(L, message, e);
      lua_rawseti(L, list, n + 3);
      lua_rawseti(L, list, n + 2);
      lua_rawseti(L, list, n + 1);
      n += 3;
    });
    lua_pushinteger(L, 1);
    lua_pushcclosure(L, TypesStep, 2);
    return 1;
  });
}

// name, number, type, default, label[, oneof name, oneof index]
int PushFieldInfo(lua_State* L, const State& state, const FieldDescriptor* field) {
  PushString(L, field->name());
  lua_pushinteger(L, field->number());
  if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
    PushDotted(L, field->message_type()->full_name());
  } else if (field->cpp_type() == FieldDescriptor::CPPTYPE_ENUM) {
    PushDotted(L, field->enum_type()->full_name());
  } else {
    lua_pushstring(L, field->type_name());
  }
  if (field->has_default_value()) {
    Codec codec(L, *state.schema, state.options, Tables{});
    codec.PushDefaultValue(field);
  } else {
    lua_pushnil(L);
  }
  // Required fields count as optional: presence is not enforced.
  lua_pushstring(L, !field->is_repeated() ? "optional"
                    : field->is_packed()  ? "packed"
                                          : "repeated");
  if (const google::protobuf::OneofDescriptor* oneof = field->real_containing_oneof()) {
    PushString(L, oneof->name());
    lua_pushinteger(L, oneof->index());
    return 7;
  }
  return 5;
}

int PushEnumValueInfo(lua_State* L, const EnumValueDescriptor* value) {
  PushString(L, value->name());
  lua_pushinteger(L, value->number());
  return 2;
}

int Field(lua_State* L) {
  return Guarded(L, "pb", "field", [&] {
    const State* state = GetState(L);
    const std::string_view name = CheckName(L, 1);
    const bool by_number = lua_type(L, 2) == LUA_TNUMBER;
    if (const Descriptor* type = FindMessage(*state, name)) {
      const FieldDescriptor* field =
          by_number ? type->FindFieldByNumber(static_cast<int>(luaL_checkinteger(L, 2)))
                    : type->FindFieldByName(std::string(CheckName(L, 2)));
      if (field != nullptr) return PushFieldInfo(L, *state, field);
    } else if (const EnumDescriptor* type = FindEnum(*state, name)) {
      const EnumValueDescriptor* value =
          by_number ? type->FindValueByNumber(static_cast<int>(luaL_checkinteger(L, 2)))
                    : type->FindValueByName(std::string(CheckName(L, 2)));
      if (value != nullptr) return PushEnumValueInfo(L, value);
    } else {
      std::string text(name);
      return luaL_error(L, "unknown type '%s'", text.c_str());
    }
    lua_pushnil(L);
    return 1;
  });
}

// Upvalues: the state, the type name, the next index. The type is looked up again at every
// step, so a pb.clear() during the loop ends it instead of leaving a dangling descriptor.
int FieldsStep(lua_State* L) {
  return Guarded(L, "pb", "fields", [&] {
    const State* state = GetState(L);
    size_t length = 0;
    const char* name = lua_tolstring(L, lua_upvalueindex(2), &length);
    const auto i = static_cast<int>(lua_tointeger(L, lua_upvalueindex(3)));
    lua_pushinteger(L, i + 1);
    lua_replace(L, lua_upvalueindex(3));
    if (const Descriptor* type = FindMessage(*state, {name, length})) {
      if (i < type->field_count()) return PushFieldInfo(L, *state, type->field(i));
    } else if (const EnumDescriptor* type = FindEnum(*state, {name, length})) {
      if (i < type->value_count()) return PushEnumValueInfo(L, type->value(i));
    }
    return 0;
  });
}

int Fields(lua_State* L) {
  return Guarded(L, "pb", "fields", [&] {
    const std::string name = CheckTypeName(L, *GetState(L), 1);
    lua_pushvalue(L, lua_upvalueindex(1));
    PushString(L, name);
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, FieldsStep, 3);
    return 1;
  });
}

int Enum(lua_State* L) {
  return Guarded(L, "pb", "enum", [&] {
    const State* state = GetState(L);
    const std::string_view name = CheckName(L, 1);
    const EnumDescriptor* type = FindEnum(*state, name);
    if (type == nullptr) {
      std::string text(name);
      return luaL_error(L, "unknown enum type '%s'", text.c_str());
    }
    if (lua_type(L, 2) == LUA_TNUMBER) {
      const lua_Integer number = luaL_checkinteger(L, 2);
      const EnumValueDescriptor* value = number >= INT32_MIN && number <= INT32_MAX
                                             ? type->FindValueByNumber(static_cast<int>(number))
                                             : nullptr;
      value != nullptr ? PushString(L, value->name()) : lua_pushnil(L);
    } else {
      const EnumValueDescriptor* value = type->FindValueByName(std::string(CheckName(L, 2)));
      value != nullptr ? lua_pushinteger(L, value->number()) : lua_pushnil(L);
    }
    return 1;
  });
}

// pb.defaults(type) gets the default table; pb.defaults(type, table|nil) sets or clears it and
// returns the one in effect before. "*map" and "*array" name the metatables of decoded maps and
// arrays.
int Defaults(lua_State* L) {
  return Guarded(L, "pb", "defaults", [&] {
    const State* state = GetState(L);
    const std::string_view name = CheckName(L, 1);
    const bool set = lua_gettop(L) >= 2;
    if (set && !lua_isnil(L, 2)) luaL_checktype(L, 2, LUA_TTABLE);
    if (name == "*map" || name == "*array") {
      PushUserValue(L, kUserDefaults);
      lua_getfield(L, -1, std::string(name).c_str());
      if (set) {
        lua_pushvalue(L, 2);
        lua_setfield(L, -3, std::string(name).c_str());
      }
      return 1;
    }
    const Descriptor* type = CheckMessage(L, *state, 1);
    const Tables tables = PushTables(L);
    Codec codec(L, *state->schema, state->options, tables);
    codec.PushDefaults(type);
    if (set) {
      lua_pushvalue(L, 2);
      lua_setfield(L, tables.user_defaults, type->full_name().c_str());
      RenewCaches(L);
    }
    return 1;
  });
}

int SetHook(lua_State* L, const char* name, UserValue slot) {
  return Guarded(L, "pb", name, [&] {
    const std::string type = CheckTypeName(L, *GetState(L), 1);
    const bool set = lua_gettop(L) >= 2;
    if (set && !lua_isnil(L, 2)) luaL_checktype(L, 2, LUA_TFUNCTION);
    PushUserValue(L, slot);
    lua_getfield(L, -1, type.c_str());
    if (set) {
      lua_pushvalue(L, 2);
      lua_setfield(L, -3, type.c_str());
    }
    return 1;
  });
}

int Hook(lua_State* L) {
  return SetHook(L, "hook", kDecodeHooks);
}
int EncodeHook(lua_State* L) {
  return SetHook(L, "encode_hook", kEncodeHooks);
}

// ---------------------------------------------------------------------------------------------
// Options

enum class Group {
  kEnum,
  kInt64,
  kDefaults,
  kHooks,
  kEncHooks,
  kEncDefaults,
  kArray,
  kOrder,
  kMessage
};

struct Choice {
  std::string_view name;
  Group group;
  int value;
};

constexpr Choice kChoices[] = {
    {"enum_as_name", Group::kEnum, 0},
    {"enum_as_value", Group::kEnum, 1},
    {"int64_as_number", Group::kInt64, static_cast<int>(pb::Int64Mode::kNumber)},
    {"int64_as_string", Group::kInt64, static_cast<int>(pb::Int64Mode::kString)},
    {"int64_as_hexstring", Group::kInt64, static_cast<int>(pb::Int64Mode::kHexString)},
    {"auto_default_values", Group::kDefaults, static_cast<int>(pb::DefaultsMode::kAuto)},
    {"no_default_values", Group::kDefaults, static_cast<int>(pb::DefaultsMode::kNone)},
    {"use_default_values", Group::kDefaults, static_cast<int>(pb::DefaultsMode::kCopy)},
    {"use_default_metatable", Group::kDefaults, static_cast<int>(pb::DefaultsMode::kMetatable)},
    {"disable_hooks", Group::kHooks, 0},
    {"enable_hooks", Group::kHooks, 1},
    {"disable_enchooks", Group::kEncHooks, 0},
    {"enable_enchooks", Group::kEncHooks, 1},
    {"no_encode_default_values", Group::kEncDefaults, 0},
    {"encode_default_values", Group::kEncDefaults, 1},
    {"no_decode_default_array", Group::kArray, 0},
    {"decode_default_array", Group::kArray, 1},
    {"no_encode_order", Group::kOrder, 0},
    {"encode_order", Group::kOrder, 1},
    {"no_decode_default_message", Group::kMessage, 0},
    {"decode_default_message", Group::kMessage, 1},
};

int GetChoice(const Options& o, Group group) {
  switch (group) {
    case Group::kEnum:
      return o.enum_as_value ? 1 : 0;
    case Group::kInt64:
      return static_cast<int>(o.int64);
    case Group::kDefaults:
      return static_cast<int>(o.defaults);
    case Group::kHooks:
      return o.decode_hooks ? 1 : 0;
    case Group::kEncHooks:
      return o.encode_hooks ? 1 : 0;
    case Group::kEncDefaults:
      return o.encode_default_values ? 1 : 0;
    case Group::kArray:
      return o.decode_default_array ? 1 : 0;
    case Group::kOrder:
      return o.encode_order ? 1 : 0;
    case Group::kMessage:
      return o.decode_default_message ? 1 : 0;
  }
  return 0;
}

void SetChoice(Options& o, Group group, int value) {
  switch (group) {
    case Group::kEnum:
      o.enum_as_value = value != 0;
      break;
    case Group::kInt64:
      o.int64 = static_cast<pb::Int64Mode>(value);
      break;
    case Group::kDefaults:
      o.defaults = static_cast<pb::DefaultsMode>(value);
      break;
    case Group::kHooks:
      o.decode_hooks = value != 0;
      break;
    case Group::kEncHooks:
      o.encode_hooks = value != 0;
      break;
    case Group::kEncDefaults:
      o.encode_default_values = value != 0;
      break;
    case Group::kArray:
      o.decode_default_array = value != 0;
      break;
    case Group::kOrder:
      o.encode_order = value != 0;
      break;
    case Group::kMessage:
      o.decode_default_message = value != 0;
      break;
  }
}

// Sets an option and returns the name of the one it replaced in its group, so that a caller
// can put it back.
int Option(lua_State* L) {
  return Guarded(L, "pb", "option", [&] {
    State* state = GetState(L);
    const std::string_view name = CheckName(L, 1);
    for (const Choice& choice : kChoices) {
      if (choice.name != name) continue;
      const int previous = GetChoice(state->options, choice.group);
      for (const Choice& other : kChoices) {
        if (other.group == choice.group && other.value == previous) {
          lua_pushlstring(L, other.name.data(), other.name.size());
        }
      }
      SetChoice(state->options, choice.group, choice.value);
      if (choice.group == Group::kEnum || choice.group == Group::kInt64) RenewCaches(L);
      return 1;
    }
    std::string text(name);
    return luaL_error(L, "unknown option '%s'", text.c_str());
  });
}

// ---------------------------------------------------------------------------------------------
// Encode and decode

int Encode(lua_State* L) {
  return Guarded(L, "pb", "encode", [&] {
    const State* state = GetState(L);
    // Held for the whole call: a hook may load or clear.
    const std::shared_ptr<const Schema> schema = state->schema;
    const Descriptor* type = CheckMessage(L, *state, 1);
    luaL_checkany(L, 2);
    const Options options = state->options;
    const Tables tables = PushTables(L);
    Codec codec(L, *schema, options, tables);
    codec.Encode(type, 2);
    return 1;
  });
}

int Decode(lua_State* L) {
  return Guarded(L, "pb", "decode", [&] {
    const State* state = GetState(L);
    const std::shared_ptr<const Schema> schema = state->schema;
    const Descriptor* type = CheckMessage(L, *state, 1);
    size_t length = 0;
    const char* data = luaL_optlstring(L, 2, "", &length);
    int target = 0;
    if (!lua_isnoneornil(L, 3)) {
      luaL_checktype(L, 3, LUA_TTABLE);
      target = 3;
    }
    const Options options = state->options;
    const Tables tables = PushTables(L);
    Codec codec(L, *schema, options, tables);
    std::string error;
    if (!codec.Decode(type, {data, length}, target, &error)) {
      lua_pushnil(L);
      PushString(L, error);
      return 2;
    }
    return 1;
  });
}

// ---------------------------------------------------------------------------------------------
// Hex

int ToHex(lua_State* L) {
  size_t length = 0;
  const char* s = luaL_checklstring(L, 1, &length);
  static constexpr char kDigits[] = "0123456789ABCDEF";
  luaL_Buffer buffer;
  luaL_buffinit(L, &buffer);
  for (size_t i = 0; i < length; ++i) {
    if (i != 0) luaL_addchar(&buffer, ' ');
    const auto byte = static_cast<unsigned char>(s[i]);
    luaL_addchar(&buffer, kDigits[byte >> 4]);
    luaL_addchar(&buffer, kDigits[byte & 0xF]);
  }
  luaL_pushresult(&buffer);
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

int StateGc(lua_State* L) {
  static_cast<State*>(luaL_checkudata(L, 1, kStateMeta))->~State();
  return 0;
}

}  // namespace

int OpenPb(lua_State* L) {
  static const luaL_Reg kFunctions[] = {
      {"load", Load},       {"clear", Clear},
      {"type", Type},       {"types", Types},
      {"field", Field},     {"fields", Fields},
      {"enum", Enum},       {"defaults", Defaults},
      {"hook", Hook},       {"encode_hook", EncodeHook},
      {"option", Option},   {"encode", Encode},
      {"decode", Decode},   {"tohex", ToHex},
      {"fromhex", FromHex}, {nullptr, nullptr},
  };
  luaL_checkversion(L);
  lua_createtable(L, 0, 16);
  void* memory = lua_newuserdatauv(L, sizeof(State), kUserValueCount);
  Guarded(L, "pb", "open", [&] {
    new (memory) State();
    return 0;
  });
  // The metatable goes on only once the State exists, so __gc never sees raw memory.
  if (luaL_newmetatable(L, kStateMeta)) {
    lua_pushcfunction(L, StateGc);
    lua_setfield(L, -2, "__gc");
  }
  lua_setmetatable(L, -2);
  for (int slot = 1; slot <= kUserValueCount; ++slot) {
    lua_newtable(L);
    lua_setiuservalue(L, -2, slot);
  }
  luaL_setfuncs(L, kFunctions, 1);
  lua_pushliteral(L, "pb");
  lua_setfield(L, -2, "_NAME");
  return 1;
}

}  // namespace engine::lua
