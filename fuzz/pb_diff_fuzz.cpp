// Decodes the same well-formed message with pb and with libprotobuf and compares the values.
// The input is parsed by libprotobuf as one of the fuzz types (picked by its first byte); when
// that succeeds it is written back without unknown fields, so that both decoders read data
// libprotobuf itself wrote. pb.decode (default options) must read it, and its table must hold
// exactly what the message holds; anything else aborts.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>
#include <lua.hpp>

#include "engine/lua/modules/modules.h"
#include "pb_fuzz_schema.h"

namespace {

namespace gpb = google::protobuf;
using Field = gpb::FieldDescriptor;

[[noreturn]] void Fail(const std::string& what, const gpb::Message& message) {
  std::fprintf(stderr, "pb and libprotobuf differ: %s\nmessage: %s\n", what.c_str(),
               message.ShortDebugString().c_str());
  std::abort();
}

class Comparer {
 public:
  explicit Comparer(lua_State* L) : L_(L) {}

  // The table at `index` holds exactly the message.
  void Message(int index, const gpb::Message& m) {
    index = lua_absindex(L_, index);
    if (lua_type(L_, index) != LUA_TTABLE) Fail("not a table for " + m.GetTypeName(), m);
    const gpb::Descriptor* d = m.GetDescriptor();
    const gpb::Reflection* r = m.GetReflection();
    const bool proto3 = d->file()->syntax() == gpb::FileDescriptor::SYNTAX_PROTO3;
    size_t expected_keys = 0;
    for (int i = 0; i < d->field_count(); ++i) {
      const Field* f = d->field(i);
      lua_getfield(L_, index, f->name().c_str());
      const int v = lua_gettop(L_);
      const std::string where = m.GetTypeName() + "." + f->name();
      if (f->is_map()) {
        if (!lua_isnil(L_, v) || proto3) expected_keys += Map(v, m, f, where);
      } else if (f->is_repeated()) {
        const int n = r->FieldSize(m, f);
        if (!lua_isnil(L_, v) || proto3) {
          ++expected_keys;
          if (lua_type(L_, v) != LUA_TTABLE || static_cast<int>(lua_rawlen(L_, v)) != n) {
            Fail(where + ": array length", m);
          }
          for (int k = 0; k < n; ++k) {
            lua_rawgeti(L_, v, k + 1);
            Value(lua_gettop(L_), m, f, k, where);
            lua_pop(L_, 1);
          }
        } else if (n != 0) {
          Fail(where + ": missing array", m);
        }
      } else if (const gpb::OneofDescriptor* oneof = f->containing_oneof()) {
        if (r->HasField(m, f)) {
          expected_keys += 2;
          Value(v, m, f, -1, where);
          lua_getfield(L_, index, oneof->name().c_str());
          const char* chosen = lua_tostring(L_, -1);
          if (chosen == nullptr || f->name() != chosen) Fail(where + ": oneof name", m);
          lua_pop(L_, 1);
        } else if (!lua_isnil(L_, v)) {
          Fail(where + ": an unset oneof member", m);
        }
      } else if (f->cpp_type() == Field::CPPTYPE_MESSAGE || !proto3) {
        if (r->HasField(m, f)) {
          ++expected_keys;
          Value(v, m, f, -1, where);
        } else if (!lua_isnil(L_, v)) {
          Fail(where + ": an unset field", m);
        }
      } else {
        ++expected_keys;  // a proto3 scalar shows its zero
        Value(v, m, f, -1, where);
      }
      lua_pop(L_, 1);
    }
    size_t keys = 0;
    lua_pushnil(L_);
    while (lua_next(L_, index) != 0) {
      ++keys;
      lua_pop(L_, 1);
    }
    if (keys != expected_keys) Fail(m.GetTypeName() + ": keys the message does not have", m);
  }

 private:
  // A map field's table against its entries (the last of a key wins); 1 for its key.
  size_t Map(int v, const gpb::Message& m, const Field* f, const std::string& where) {
    const gpb::Reflection* r = m.GetReflection();
    if (lua_type(L_, v) != LUA_TTABLE) Fail(where + ": not a map", m);
    const Field* key = f->message_type()->map_key();
    const Field* value = f->message_type()->map_value();
    std::map<std::string, int> last;  // key as pushed by Lua, printed -> entry
    for (int k = 0; k < r->FieldSize(m, f); ++k) {
      const gpb::Message& entry = r->GetRepeatedMessage(m, f, k);
      PushKey(entry, key);
      size_t length = 0;
      const char* text = luaL_tolstring(L_, -1, &length);
      last[std::string(text, length)] = k;
      lua_pop(L_, 2);
    }
    size_t count = 0;
    lua_pushnil(L_);
    while (lua_next(L_, v) != 0) {
      ++count;
      lua_pop(L_, 1);
    }
    if (count != last.size()) Fail(where + ": map size", m);
    for (const auto& [text, k] : last) {
      const gpb::Message& entry = r->GetRepeatedMessage(m, f, k);
      PushKey(entry, key);
      lua_rawget(L_, v);
      Value(lua_gettop(L_), entry, value, -1, where + "[" + text + "]");
      lua_pop(L_, 1);
    }
    return 1;
  }

  void PushKey(const gpb::Message& entry, const Field* key) {
    const gpb::Reflection* r = entry.GetReflection();
    switch (key->cpp_type()) {
      case Field::CPPTYPE_INT32:
        lua_pushinteger(L_, r->GetInt32(entry, key));
        break;
      case Field::CPPTYPE_INT64:
        lua_pushinteger(L_, r->GetInt64(entry, key));
        break;
      case Field::CPPTYPE_UINT32:
        lua_pushinteger(L_, r->GetUInt32(entry, key));
        break;
      case Field::CPPTYPE_UINT64:
        lua_pushinteger(L_, static_cast<lua_Integer>(r->GetUInt64(entry, key)));
        break;
      case Field::CPPTYPE_BOOL:
        lua_pushboolean(L_, r->GetBool(entry, key));
        break;
      default: {
        const std::string s = r->GetString(entry, key);
        lua_pushlstring(L_, s.data(), s.size());
        break;
      }
    }
  }

  // One value: element k of a repeated field, or the singular field when k < 0.
  void Value(int v, const gpb::Message& m, const Field* f, int k, const std::string& where) {
    const gpb::Reflection* r = m.GetReflection();
    const bool rep = k >= 0;
    const auto integer = [&](lua_Integer want) {
      if (!lua_isinteger(L_, v) || lua_tointeger(L_, v) != want) Fail(where + ": integer", m);
    };
    switch (f->cpp_type()) {
      case Field::CPPTYPE_INT32:
        integer(rep ? r->GetRepeatedInt32(m, f, k) : r->GetInt32(m, f));
        return;
      case Field::CPPTYPE_INT64:
        integer(rep ? r->GetRepeatedInt64(m, f, k) : r->GetInt64(m, f));
        return;
      case Field::CPPTYPE_UINT32:
        integer(rep ? r->GetRepeatedUInt32(m, f, k) : r->GetUInt32(m, f));
        return;
      case Field::CPPTYPE_UINT64:
        integer(static_cast<lua_Integer>(rep ? r->GetRepeatedUInt64(m, f, k) : r->GetUInt64(m, f)));
        return;
      case Field::CPPTYPE_DOUBLE:
      case Field::CPPTYPE_FLOAT: {
        const double want = f->cpp_type() == Field::CPPTYPE_DOUBLE
                                ? (rep ? r->GetRepeatedDouble(m, f, k) : r->GetDouble(m, f))
                                : (rep ? r->GetRepeatedFloat(m, f, k) : r->GetFloat(m, f));
        const double got = lua_tonumber(L_, v);
        if (lua_type(L_, v) != LUA_TNUMBER ||
            !(got == want || (std::isnan(got) && std::isnan(want)))) {
          Fail(where + ": number", m);
        }
        return;
      }
      case Field::CPPTYPE_BOOL:
        if (lua_type(L_, v) != LUA_TBOOLEAN ||
            (lua_toboolean(L_, v) != 0) != (rep ? r->GetRepeatedBool(m, f, k) : r->GetBool(m, f))) {
          Fail(where + ": boolean", m);
        }
        return;
      case Field::CPPTYPE_STRING: {
        const std::string want = rep ? r->GetRepeatedString(m, f, k) : r->GetString(m, f);
        size_t length = 0;
        const char* got = lua_type(L_, v) == LUA_TSTRING ? lua_tolstring(L_, v, &length) : nullptr;
        if (got == nullptr || std::string(got, length) != want) Fail(where + ": string", m);
        return;
      }
      case Field::CPPTYPE_ENUM: {
        const int number = rep ? r->GetRepeatedEnumValue(m, f, k) : r->GetEnumValue(m, f);
        if (const gpb::EnumValueDescriptor* named = f->enum_type()->FindValueByNumber(number)) {
          const char* got = lua_type(L_, v) == LUA_TSTRING ? lua_tostring(L_, v) : nullptr;
          if (got == nullptr || named->name() != got) Fail(where + ": enum name", m);
        } else {
          integer(number);
        }
        return;
      }
      case Field::CPPTYPE_MESSAGE:
        Message(v, rep ? r->GetRepeatedMessage(m, f, k) : r->GetMessage(m, f));
        return;
    }
  }

  lua_State* L_;
};

// Whether any message in m keeps fields it did not read (DiscardUnknownFields leaves those of
// map entries).
bool KeepsUnknown(const gpb::Message& m) {
  const gpb::Reflection* r = m.GetReflection();
  if (!r->GetUnknownFields(m).empty()) return true;
  std::vector<const Field*> fields;
  r->ListFields(m, &fields);
  for (const Field* f : fields) {
    if (f->cpp_type() != Field::CPPTYPE_MESSAGE) continue;
    if (!f->is_repeated()) {
      if (KeepsUnknown(r->GetMessage(m, f))) return true;
      continue;
    }
    for (int k = 0; k < r->FieldSize(m, f); ++k) {
      if (KeepsUnknown(r->GetRepeatedMessage(m, f, k))) return true;
    }
  }
  return false;
}

struct Harness {
  gpb::DescriptorPool pool;
  gpb::DynamicMessageFactory factory{&pool};
  lua_State* L = luaL_newstate();
  int decode = LUA_NOREF;

  Harness() {
    const gpb::FileDescriptorSet set = pb_fuzz::DescriptorSet();
    for (const auto& file : set.file()) {
      if (pool.BuildFile(file) == nullptr) std::abort();
    }
    luaL_openlibs(L);
    luaL_requiref(L, "pb", engine::lua::OpenPb, 0);
    lua_getfield(L, -1, "load");
    const std::string bytes = set.SerializeAsString();
    lua_pushlstring(L, bytes.data(), bytes.size());
    if (lua_pcall(L, 1, 1, 0) != LUA_OK || !lua_toboolean(L, -1)) std::abort();
    lua_pop(L, 1);
    lua_getfield(L, -1, "decode");
    decode = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pop(L, 1);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* harness = [] {
    gpb::SetLogHandler(nullptr);  // parse failures are logged; they are expected here
    return new Harness();
  }();
  if (size < 1) return 0;
  const char* name = pb_fuzz::kTypes[data[0] % std::size(pb_fuzz::kTypes)];
  const gpb::Descriptor* type = harness->pool.FindMessageTypeByName(name);
  std::unique_ptr<gpb::Message> message(harness->factory.GetPrototype(type)->New());
  if (!message->ParsePartialFromArray(data + 1, static_cast<int>(size - 1))) return 0;
  message->DiscardUnknownFields();
  if (KeepsUnknown(*message)) return 0;
  const std::string wire = message->SerializePartialAsString();

  lua_State* L = harness->L;
  lua_rawgeti(L, LUA_REGISTRYINDEX, harness->decode);
  lua_pushstring(L, name);
  lua_pushlstring(L, wire.data(), wire.size());
  if (lua_pcall(L, 2, 1, 0) != LUA_OK)
    Fail(std::string("pb.decode raised: ") + lua_tostring(L, -1), *message);
  Comparer(L).Message(-1, *message);
  lua_pop(L, 1);
  return 0;
}
