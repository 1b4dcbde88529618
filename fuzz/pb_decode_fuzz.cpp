// Feeds arbitrary bytes to pb.decode of fixed message types, under options picked by the first
// input byte. A successful decode must re-encode, and the re-encoded bytes must survive another
// round trip unchanged; anything else aborts.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/text_format.h>
#include <lua.hpp>

#include "engine/lua/modules/modules.h"

namespace {

// Scalars of every type, packed and unpacked repeated fields, maps with scalar, enum and
// message values, a recursive nested message, a oneof and a proto3 optional field.
constexpr const char* kProto3 = R"pb(
  name: "fuzz3.proto"
  package: "fuzz"
  syntax: "proto3"
  enum_type {
    name: "Kind"
    value { name: "KIND_ZERO" number: 0 }
    value { name: "KIND_ONE" number: 1 }
    value { name: "KIND_BIG" number: 1000000 }
  }
  message_type {
    name: "Node"
    field { name: "id" number: 1 label: LABEL_OPTIONAL type: TYPE_INT32 }
    field { name: "name" number: 2 label: LABEL_OPTIONAL type: TYPE_STRING }
    field {
      name: "next"
      number: 3
      label: LABEL_OPTIONAL
      type: TYPE_MESSAGE
      type_name: ".fuzz.Node"
    }
  }
  message_type {
    name: "Record"
    field { name: "i32" number: 1 label: LABEL_OPTIONAL type: TYPE_INT32 }
    field { name: "i64" number: 2 label: LABEL_OPTIONAL type: TYPE_INT64 }
    field { name: "u32" number: 3 label: LABEL_OPTIONAL type: TYPE_UINT32 }
    field { name: "u64" number: 4 label: LABEL_OPTIONAL type: TYPE_UINT64 }
    field { name: "s32" number: 5 label: LABEL_OPTIONAL type: TYPE_SINT32 }
    field { name: "s64" number: 6 label: LABEL_OPTIONAL type: TYPE_SINT64 }
    field { name: "f32" number: 7 label: LABEL_OPTIONAL type: TYPE_FIXED32 }
    field { name: "f64" number: 8 label: LABEL_OPTIONAL type: TYPE_FIXED64 }
    field { name: "sf32" number: 9 label: LABEL_OPTIONAL type: TYPE_SFIXED32 }
    field { name: "sf64" number: 10 label: LABEL_OPTIONAL type: TYPE_SFIXED64 }
    field { name: "fl" number: 11 label: LABEL_OPTIONAL type: TYPE_FLOAT }
    field { name: "db" number: 12 label: LABEL_OPTIONAL type: TYPE_DOUBLE }
    field { name: "b" number: 13 label: LABEL_OPTIONAL type: TYPE_BOOL }
    field { name: "str" number: 14 label: LABEL_OPTIONAL type: TYPE_STRING }
    field { name: "raw" number: 15 label: LABEL_OPTIONAL type: TYPE_BYTES }
    field { name: "kind" number: 16 label: LABEL_OPTIONAL type: TYPE_ENUM type_name: ".fuzz.Kind" }
    field { name: "packed" number: 17 label: LABEL_REPEATED type: TYPE_SINT64 }
    field {
      name: "unpacked"
      number: 18
      label: LABEL_REPEATED
      type: TYPE_UINT32
      options { packed: false }
    }
    field { name: "floats" number: 19 label: LABEL_REPEATED type: TYPE_FLOAT }
    field { name: "words" number: 20 label: LABEL_REPEATED type: TYPE_STRING }
    field { name: "kinds" number: 21 label: LABEL_REPEATED type: TYPE_ENUM type_name: ".fuzz.Kind" }
    field {
      name: "nodes"
      number: 22
      label: LABEL_REPEATED
      type: TYPE_MESSAGE
      type_name: ".fuzz.Node"
    }
    field {
      name: "node"
      number: 23
      label: LABEL_OPTIONAL
      type: TYPE_MESSAGE
      type_name: ".fuzz.Node"
    }
    field {
      name: "counts"
      number: 24
      label: LABEL_REPEATED
      type: TYPE_MESSAGE
      type_name: ".fuzz.Record.CountsEntry"
    }
    field {
      name: "by_id"
      number: 25
      label: LABEL_REPEATED
      type: TYPE_MESSAGE
      type_name: ".fuzz.Record.ByIdEntry"
    }
    field {
      name: "flags"
      number: 26
      label: LABEL_REPEATED
      type: TYPE_MESSAGE
      type_name: ".fuzz.Record.FlagsEntry"
    }
    field { name: "num" number: 27 label: LABEL_OPTIONAL type: TYPE_UINT64 oneof_index: 0 }
    field { name: "text" number: 28 label: LABEL_OPTIONAL type: TYPE_STRING oneof_index: 0 }
    field {
      name: "child"
      number: 29
      label: LABEL_OPTIONAL
      type: TYPE_MESSAGE
      type_name: ".fuzz.Node"
      oneof_index: 0
    }
    field {
      name: "maybe"
      number: 30
      label: LABEL_OPTIONAL
      type: TYPE_SFIXED64
      oneof_index: 1
      proto3_optional: true
    }
    nested_type {
      name: "CountsEntry"
      field { name: "key" number: 1 label: LABEL_OPTIONAL type: TYPE_STRING }
      field { name: "value" number: 2 label: LABEL_OPTIONAL type: TYPE_INT64 }
      options { map_entry: true }
    }
    nested_type {
      name: "ByIdEntry"
      field { name: "key" number: 1 label: LABEL_OPTIONAL type: TYPE_SINT32 }
      field {
        name: "value"
        number: 2
        label: LABEL_OPTIONAL
        type: TYPE_MESSAGE
        type_name: ".fuzz.Node"
      }
      options { map_entry: true }
    }
    nested_type {
      name: "FlagsEntry"
      field { name: "key" number: 1 label: LABEL_OPTIONAL type: TYPE_BOOL }
      field {
        name: "value"
        number: 2
        label: LABEL_OPTIONAL
        type: TYPE_ENUM
        type_name: ".fuzz.Kind"
      }
      options { map_entry: true }
    }
    oneof_decl { name: "choice" }
    oneof_decl { name: "_maybe" }
  }
)pb";

// proto2: explicit defaults, a closed enum, a group, a required field, and an imported type.
constexpr const char* kProto2 = R"pb(
  name: "fuzz2.proto"
  dependency: "fuzz3.proto"
  package: "fuzz"
  syntax: "proto2"
  enum_type {
    name: "Mode"
    value { name: "OFF" number: 0 }
    value { name: "ON" number: 1 }
  }
  message_type {
    name: "Legacy"
    field { name: "volume" number: 1 label: LABEL_OPTIONAL type: TYPE_INT32 default_value: "7" }
    field {
      name: "mode"
      number: 2
      label: LABEL_OPTIONAL
      type: TYPE_ENUM
      type_name: ".fuzz.Mode"
      default_value: "ON"
    }
    field { name: "title" number: 3 label: LABEL_OPTIONAL type: TYPE_STRING default_value: "x" }
    field { name: "must" number: 4 label: LABEL_REQUIRED type: TYPE_UINT64 }
    field {
      name: "slot"
      number: 5
      label: LABEL_REPEATED
      type: TYPE_GROUP
      type_name: ".fuzz.Legacy.Slot"
    }
    field { name: "modes" number: 6 label: LABEL_REPEATED type: TYPE_ENUM type_name: ".fuzz.Mode" }
    field {
      name: "record"
      number: 7
      label: LABEL_OPTIONAL
      type: TYPE_MESSAGE
      type_name: ".fuzz.Record"
    }
    nested_type {
      name: "Slot"
      field { name: "weight" number: 6 label: LABEL_OPTIONAL type: TYPE_DOUBLE }
    }
  }
)pb";

constexpr const char* kTypes[] = {"fuzz.Record", "fuzz.Legacy", "fuzz.Node"};

// Runs per input with (pb, five option names, type name, data).
constexpr const char* kCheck = R"(
  local pb, enum, int64, defaults, array, message, name, data = ...
  pb.option(enum); pb.option(int64); pb.option(defaults); pb.option(array); pb.option(message)
  local t, err = pb.decode(name, data)
  if t == nil then
    assert(type(err) == "string")
    return
  end
  local once = pb.encode(name, t)
  local again = assert(pb.decode(name, once))
  -- Default messages grow a level per round trip through recursive types.
  if message == "no_decode_default_message" then
    assert(pb.encode(name, again) == once, "round trip changed the bytes")
  end
)";

lua_State* L = nullptr;
int check_ref = LUA_NOREF;
int pb_ref = LUA_NOREF;

void Die(const char* what) {
  std::fprintf(stderr, "%s: %s\n", what, lua_tostring(L, -1));
  std::abort();
}

std::string DescriptorSet() {
  google::protobuf::FileDescriptorSet set;
  for (const char* text : {kProto3, kProto2}) {
    if (!google::protobuf::TextFormat::ParseFromString(text, set.add_file())) std::abort();
  }
  return set.SerializeAsString();
}

void Setup() {
  google::protobuf::SetLogHandler(nullptr);  // invalid UTF-8 is logged; that is expected here
  L = luaL_newstate();
  luaL_openlibs(L);
  luaL_requiref(L, "pb", engine::lua::OpenPb, 0);
  lua_getfield(L, -1, "load");
  const std::string set = DescriptorSet();
  lua_pushlstring(L, set.data(), set.size());
  if (lua_pcall(L, 1, 3, 0) != LUA_OK || !lua_toboolean(L, -3)) Die("pb.load");
  lua_pop(L, 3);
  pb_ref = luaL_ref(L, LUA_REGISTRYINDEX);
  if (luaL_loadstring(L, kCheck) != LUA_OK) Die("check chunk");
  check_ref = luaL_ref(L, LUA_REGISTRYINDEX);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (L == nullptr) Setup();
  if (size < 1) return 0;
  static constexpr const char* kEnum[] = {"enum_as_name", "enum_as_value"};
  static constexpr const char* kInt64[] = {"int64_as_number", "int64_as_string",
                                           "int64_as_hexstring", "int64_as_number"};
  static constexpr const char* kDefaults[] = {"auto_default_values", "no_default_values",
                                              "use_default_values", "use_default_metatable"};
  static constexpr const char* kArray[] = {"no_decode_default_array", "decode_default_array"};
  static constexpr const char* kMessage[] = {"no_decode_default_message", "decode_default_message"};
  const uint8_t pick = data[0];
  lua_rawgeti(L, LUA_REGISTRYINDEX, check_ref);
  lua_rawgeti(L, LUA_REGISTRYINDEX, pb_ref);
  lua_pushstring(L, kEnum[pick & 1]);
  lua_pushstring(L, kInt64[(pick >> 1) & 3]);
  lua_pushstring(L, kDefaults[(pick >> 3) & 3]);
  lua_pushstring(L, kArray[(pick >> 5) & 1]);
  lua_pushstring(L, kMessage[(pick >> 6) & 1]);
  lua_pushstring(L, kTypes[(pick >> 7) + (size > 1 && data[1] == 0xFF ? 1 : 0)]);
  lua_pushlstring(L, reinterpret_cast<const char*>(data + 1), size - 1);
  if (lua_pcall(L, 8, 0, 0) != LUA_OK) Die("check failed");
  return 0;
}
