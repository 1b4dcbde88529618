#include "engine/lua/modules/pb_codec.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <google/protobuf/arena.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/stubs/common.h>
#include <google/protobuf/unknown_field_set.h>

namespace engine::lua::pb {

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::EnumValueDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::Message;
using google::protobuf::OneofDescriptor;
using google::protobuf::Reflection;

namespace {

// Deeper tables are refused on encode; libprotobuf refuses deeper data on decode.
constexpr int kMaxDepth = 100;

constexpr __int128 kInt32Min = std::numeric_limits<int32_t>::min();
constexpr __int128 kInt32Max = std::numeric_limits<int32_t>::max();
constexpr __int128 kUInt32Max = std::numeric_limits<uint32_t>::max();
constexpr __int128 kInt64Min = std::numeric_limits<int64_t>::min();
constexpr __int128 kInt64Max = std::numeric_limits<int64_t>::max();
constexpr __int128 kUInt64Max = std::numeric_limits<uint64_t>::max();

bool IsProto3(const FileDescriptor* file) {
  return file->syntax() == FileDescriptor::SYNTAX_PROTO3;
}

bool TableEmpty(lua_State* L, int index) {
  lua_pushnil(L);
  if (lua_next(L, index) == 0) return true;
  lua_pop(L, 2);
  return false;
}

std::string WideToString(__int128 v) {
  if (v < 0) return "-" + fmt::format("{}", static_cast<unsigned __int128>(-v));
  return fmt::format("{}", static_cast<unsigned __int128>(v));
}

}  // namespace

Codec::Codec(lua_State* L, const Schema& schema, const Options& options, const Tables& tables)
    : L_(L), schema_(schema), options_(options), tables_(tables) {
  have_decode_hooks_ =
      options.decode_hooks && tables.decode_hooks != 0 && !TableEmpty(L, tables.decode_hooks);
  have_encode_hooks_ =
      options.encode_hooks && tables.encode_hooks != 0 && !TableEmpty(L, tables.encode_hooks);
}

// ---------------------------------------------------------------------------------------------
// Errors

std::string Codec::Path() const {
  std::string path;
  for (const PathEntry& entry : path_) {
    if (!path.empty()) path += '.';
    path += entry.field->is_extension() ? entry.field->full_name() : entry.field->name();
    if (entry.index != 0) path += fmt::format("[{}]", entry.index);
  }
  return path;
}

void Codec::Fail(const std::string& what) const {
  if (path_.empty()) throw CodecError(what);
  throw CodecError(fmt::format("field '{}': {}", Path(), what));
}

void Codec::BadValue(int index, const char* expected) const {
  Fail(fmt::format("{} expected, got {}", expected, luaL_typename(L_, index)));
}

// ---------------------------------------------------------------------------------------------
// Encoding

void Codec::Encode(const Descriptor* type, int index) {
  index = lua_absindex(L_, index);
  google::protobuf::Arena arena;
  Message* message = schema_.Prototype(type)->New(&arena);
  const int value = have_encode_hooks_ ? ApplyEncodeHook(type->full_name(), index) : index;
  if (!lua_istable(L_, value)) BadValue(value, "table");
  FillMessage(value, message, 0);

  const size_t size = message->ByteSizeLong();
  if (size > static_cast<size_t>(INT_MAX)) Fail("encoded message is larger than 2 GiB");
  luaL_Buffer buffer;
  char* out = luaL_buffinitsize(L_, &buffer, size);
  {
    google::protobuf::io::ArrayOutputStream stream(out, static_cast<int>(size));
    google::protobuf::io::CodedOutputStream coded(&stream);
    // Sorted map entries: the same table always gives the same bytes.
    coded.SetSerializationDeterministic(true);
    message->SerializeWithCachedSizes(&coded);
    if (coded.HadError()) Fail("serialization failed");
  }
  luaL_pushresultsize(&buffer, size);
}

// Calls the encode hook of `type_name`, if any, on the value at `index`. Returns the index of
// the value to encode: `index` itself, or the hook's result pushed on top.
int Codec::ApplyEncodeHook(const std::string& type_name, int index) {
  lua_pushlstring(L_, type_name.data(), type_name.size());
  if (lua_rawget(L_, tables_.encode_hooks) != LUA_TFUNCTION) {
    lua_pop(L_, 1);
    return index;
  }
  lua_pushvalue(L_, index);
  lua_call(L_, 1, 1);
  if (lua_isnil(L_, -1)) {
    lua_pop(L_, 1);
    return index;
  }
  return lua_gettop(L_);
}

void Codec::FillMessage(int index, Message* message, int depth) {
  if (depth >= kMaxDepth) {
    Fail(fmt::format("messages nested deeper than {} levels (is the table cyclic?)", kMaxDepth));
  }
  luaL_checkstack(L_, 8, "pb.encode");
  const Descriptor* type = message->GetDescriptor();
  const int cache = PushFieldCache(type);
  lua_pushnil(L_);
  while (lua_next(L_, index) != 0) {
    // Keys that name no field are ignored, as are non-string keys.
    if (lua_type(L_, -2) == LUA_TSTRING) {
      if (const FieldDescriptor* field = FindField(type, cache, lua_gettop(L_) - 1)) {
        path_.push_back({field, 0});
        SetField(message, field, lua_gettop(L_), depth);
        path_.pop_back();
      }
    }
    lua_pop(L_, 1);
  }
  lua_pop(L_, 1);
}

// Pushes the per-schema table of `type`'s fields: name -> light userdata (FieldDescriptor) for
// encoding, and index + 1 -> name for decoding, so neither hashes a name per field.
int Codec::PushFieldCache(const Descriptor* type) {
  if (lua_rawgetp(L_, tables_.field_cache, type) != LUA_TTABLE) {
    lua_pop(L_, 1);
    lua_createtable(L_, type->field_count(), type->field_count());
    for (int i = 0; i < type->field_count(); ++i) {
      PushFieldName(type->field(i));
      lua_pushvalue(L_, -1);
      lua_rawseti(L_, -3, i + 1);
      lua_pushlightuserdata(L_, const_cast<FieldDescriptor*>(type->field(i)));
      lua_rawset(L_, -3);
    }
    lua_pushvalue(L_, -1);
    lua_rawsetp(L_, tables_.field_cache, type);
  }
  return lua_gettop(L_);
}

const FieldDescriptor* Codec::FindField(const Descriptor* type, int cache, int key) {
  lua_pushvalue(L_, key);
  if (lua_rawget(L_, cache) == LUA_TLIGHTUSERDATA) {
    const auto* field = static_cast<const FieldDescriptor*>(lua_touserdata(L_, -1));
    lua_pop(L_, 1);
    return field;
  }
  lua_pop(L_, 1);
  if (type->extension_range_count() == 0) return nullptr;
  // Extensions go by their full name.
  size_t length = 0;
  const char* name = lua_tolstring(L_, key, &length);
  key_.assign(name, length);
  const FieldDescriptor* field = schema_.pool().FindExtensionByName(key_);
  return field != nullptr && field->containing_type() == type ? field : nullptr;
}

void Codec::SetField(Message* message, const FieldDescriptor* field, int index, int depth) {
  if (field->is_map()) {
    SetMap(message, field, index, depth);
    return;
  }
  if (field->is_repeated()) {
    if (!lua_istable(L_, index)) BadValue(index, "table");
    const auto count = static_cast<lua_Integer>(lua_rawlen(L_, index));
    for (lua_Integer i = 1; i <= count; ++i) {
      path_.back().index = i;
      if (lua_rawgeti(L_, index, i) == LUA_TNIL) Fail("array has a hole");
      StoreValue(message, field, lua_gettop(L_), true, depth);
      lua_pop(L_, 1);
    }
    path_.back().index = 0;
    return;
  }
  const Reflection* reflection = message->GetReflection();
  if (const OneofDescriptor* oneof = field->real_containing_oneof()) {
    const FieldDescriptor* other = reflection->GetOneofFieldDescriptor(*message, oneof);
    if (other != nullptr && other != field) {
      Fail(fmt::format("'{}' of the same oneof '{}' is set too", other->name(), oneof->name()));
    }
  }
  StoreValue(message, field, index, false, depth);
  // A field without presence that holds its default is left out by libprotobuf.
  if (options_.encode_default_values && !field->has_presence() &&
      !field->containing_type()->options().map_entry() && !reflection->HasField(*message, field)) {
    StoreExplicitDefault(message, field);
  }
}

void Codec::SetMap(Message* message, const FieldDescriptor* field, int index, int depth) {
  if (!lua_istable(L_, index)) BadValue(index, "table");
  const FieldDescriptor* key_field = field->message_type()->map_key();
  const FieldDescriptor* value_field = field->message_type()->map_value();
  const Reflection* reflection = message->GetReflection();
  lua_pushnil(L_);
  while (lua_next(L_, index) != 0) {
    const int value = lua_gettop(L_);
    // Convert a copy of the key: converting in place would confuse lua_next.
    lua_pushvalue(L_, -2);
    Message* entry = reflection->AddMessage(message, field, schema_.factory());
    StoreValue(entry, key_field, value + 1, false, depth);
    StoreValue(entry, value_field, value, false, depth);
    lua_settop(L_, value - 1);
  }
}

void Codec::StoreValue(Message* message, const FieldDescriptor* field, int index, bool add,
                       int depth) {
  const Reflection* r = message->GetReflection();
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32: {
      const auto v = static_cast<int32_t>(
          ToRangedInteger(index, false, kInt32Min, kInt32Max, field->type_name()));
      add ? r->AddInt32(message, field, v) : r->SetInt32(message, field, v);
      break;
    }
    case FieldDescriptor::CPPTYPE_UINT32: {
      const auto v =
          static_cast<uint32_t>(ToRangedInteger(index, false, 0, kUInt32Max, field->type_name()));
      add ? r->AddUInt32(message, field, v) : r->SetUInt32(message, field, v);
      break;
    }
    case FieldDescriptor::CPPTYPE_INT64: {
      const auto v = static_cast<int64_t>(
          ToRangedInteger(index, true, kInt64Min, kInt64Max, field->type_name()));
      add ? r->AddInt64(message, field, v) : r->SetInt64(message, field, v);
      break;
    }
    case FieldDescriptor::CPPTYPE_UINT64: {
      // Negative integers stand for the upper half, as decode gives them back.
      const auto v = static_cast<uint64_t>(
          ToRangedInteger(index, false, kInt64Min, kUInt64Max, field->type_name()));
      add ? r->AddUInt64(message, field, v) : r->SetUInt64(message, field, v);
      break;
    }
    case FieldDescriptor::CPPTYPE_DOUBLE: {
      const double v = ToNumber(index);
      add ? r->AddDouble(message, field, v) : r->SetDouble(message, field, v);
      break;
    }
    case FieldDescriptor::CPPTYPE_FLOAT: {
      const auto v = static_cast<float>(ToNumber(index));
      add ? r->AddFloat(message, field, v) : r->SetFloat(message, field, v);
      break;
    }
    case FieldDescriptor::CPPTYPE_BOOL: {
      if (!lua_isboolean(L_, index)) BadValue(index, "boolean");
      const bool v = lua_toboolean(L_, index) != 0;
      add ? r->AddBool(message, field, v) : r->SetBool(message, field, v);
      break;
    }
    case FieldDescriptor::CPPTYPE_ENUM: {
      const int v = ToEnum(index, field->enum_type());
      add ? r->AddEnumValue(message, field, v) : r->SetEnumValue(message, field, v);
      break;
    }
    case FieldDescriptor::CPPTYPE_STRING: {
      const std::string_view v = ToBytes(index, field);
      add ? r->AddString(message, field, std::string(v))
          : r->SetString(message, field, std::string(v));
      break;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE: {
      const int top = lua_gettop(L_);
      const int value =
          have_encode_hooks_ ? ApplyEncodeHook(field->message_type()->full_name(), index) : index;
      if (!lua_istable(L_, value)) BadValue(value, "table");
      Message* sub = add ? r->AddMessage(message, field, schema_.factory())
                         : r->MutableMessage(message, field, schema_.factory());
      FillMessage(value, sub, depth + 1);
      lua_settop(L_, top);
      break;
    }
  }
}

// Writes the default value of a presence-less field as an unknown field: libprotobuf emits
// unknown fields after the known ones, and a reader takes the last value of a singular field.
void Codec::StoreExplicitDefault(Message* message, const FieldDescriptor* field) {
  const Reflection* r = message->GetReflection();
  google::protobuf::UnknownFieldSet* unknown = r->MutableUnknownFields(message);
  const int number = field->number();
  switch (field->type()) {
    case FieldDescriptor::TYPE_FLOAT: {
      const float v = r->GetFloat(*message, field);
      uint32_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      unknown->AddFixed32(number, bits);
      break;
    }
    case FieldDescriptor::TYPE_DOUBLE: {
      const double v = r->GetDouble(*message, field);
      uint64_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      unknown->AddFixed64(number, bits);
      break;
    }
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_SFIXED32:
      unknown->AddFixed32(number, 0);
      break;
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_SFIXED64:
      unknown->AddFixed64(number, 0);
      break;
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
      unknown->AddLengthDelimited(number);
      break;
    default:  // varint types; their default without presence is 0
      unknown->AddVarint(number, 0);
      break;
  }
}

// Reads an integer from a Lua integer, an integral float, a numeric string, or a '#'-prefixed
// decimal or 0x-hex string (as int64_as_string/int64_as_hexstring produce). With `hex_is_bits`
// a hex string above INT64_MAX is taken as a 64-bit two's-complement pattern.
__int128 Codec::ToWideInteger(int index, bool hex_is_bits) const {
  switch (lua_type(L_, index)) {
    case LUA_TNUMBER: {
      if (lua_isinteger(L_, index)) return lua_tointeger(L_, index);
      const double d = lua_tonumber(L_, index);
      if (!std::isfinite(d) || d != std::floor(d)) Fail(fmt::format("{} is not an integer", d));
      if (std::fabs(d) > 18446744073709551616.0) Fail(fmt::format("{} is out of range", d));
      return static_cast<__int128>(d);
    }
    case LUA_TSTRING: {
      size_t length = 0;
      const char* s = lua_tolstring(L_, index, &length);
      std::string_view text(s, length);
      if (text.empty() || text.front() != '#') {
        if (std::strlen(s) == length && lua_stringtonumber(L_, s) != 0) {
          const __int128 v = ToWideInteger(-1, hex_is_bits);
          lua_pop(L_, 1);
          return v;
        }
        Fail(fmt::format("integer expected, got string '{}'", text));
      }
      std::string_view digits = text.substr(1);
      const bool negative = !digits.empty() && digits.front() == '-';
      if (negative) digits.remove_prefix(1);
      int base = 10;
      if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
      }
      uint64_t magnitude = 0;
      const auto [end, ec] =
          std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
      if (ec == std::errc::result_out_of_range) Fail(fmt::format("'{}' is out of range", text));
      if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
        Fail(fmt::format("malformed integer string '{}'", text));
      }
      __int128 v = magnitude;
      if (negative) return -v;
      if (base == 16 && hex_is_bits && v > kInt64Max) v -= kUInt64Max + 1;
      return v;
    }
    default:
      BadValue(index, "integer");
  }
}

__int128 Codec::ToRangedInteger(int index, bool hex_is_bits, __int128 min, __int128 max,
                                const char* type_name) const {
  const __int128 v = ToWideInteger(index, hex_is_bits);
  if (v < min || v > max) {
    Fail(fmt::format("{} is out of range for {}", WideToString(v), type_name));
  }
  return v;
}

double Codec::ToNumber(int index) const {
  int is_number = 0;
  const int type = lua_type(L_, index);
  if (type == LUA_TNUMBER || type == LUA_TSTRING) {
    const lua_Number v = lua_tonumberx(L_, index, &is_number);
    if (is_number) return v;
  }
  BadValue(index, "number");
}

int Codec::ToEnum(int index, const EnumDescriptor* type) {
  const int top = lua_gettop(L_);
  const int value = have_encode_hooks_ ? ApplyEncodeHook(type->full_name(), index) : index;
  int number = 0;
  if (lua_type(L_, value) == LUA_TSTRING) {
    size_t length = 0;
    const char* s = lua_tolstring(L_, value, &length);
    key_.assign(s, length);
    const EnumValueDescriptor* found = type->FindValueByName(key_);
    if (found == nullptr) {
      Fail(fmt::format("'{}' is not a value of enum '.{}'", key_, type->full_name()));
    }
    number = found->number();
  } else if (lua_type(L_, value) == LUA_TNUMBER) {
    number = static_cast<int>(ToRangedInteger(value, false, kInt32Min, kInt32Max, "enum"));
  } else {
    BadValue(value, "enum name or number");
  }
  lua_settop(L_, top);
  return number;
}

std::string_view Codec::ToBytes(int index, const FieldDescriptor* field) const {
  const int type = lua_type(L_, index);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) BadValue(index, "string");
  size_t length = 0;
  const char* s = lua_tolstring(L_, index, &length);
  if (length > static_cast<size_t>(INT_MAX)) Fail("string is larger than 2 GiB");
  // proto3 parsers reject such strings, libprotobuf's included.
  if (field->type() == FieldDescriptor::TYPE_STRING && IsProto3(field->file()) &&
      !google::protobuf::internal::IsStructurallyValidUTF8(s, static_cast<int>(length))) {
    Fail("invalid UTF-8 in a string field (binary data belongs in bytes)");
  }
  return {s, length};
}

// ---------------------------------------------------------------------------------------------
// Decoding

bool Codec::Decode(const Descriptor* type, std::string_view data, int target, std::string* error) {
  if (data.size() > static_cast<size_t>(INT_MAX)) {
    *error = "data is larger than 2 GiB";
    return false;
  }
  google::protobuf::Arena arena;
  Message* message = schema_.Prototype(type)->New(&arena);
  // Missing proto2 required fields are not an error here. Merging into the fresh
  // message skips the Clear() that parsing would do first.
  google::protobuf::io::CodedInputStream input(reinterpret_cast<const uint8_t*>(data.data()),
                                               static_cast<int>(data.size()));
  if (!message->MergePartialFromCodedStream(&input) || !input.ConsumedEntireMessage()) {
    *error = DiagnoseWireData(type, data);
    return false;
  }
  PushMessage(*message, target, 0);
  return true;
}

void Codec::PushMessage(const Message& message, int target, int depth) {
  luaL_checkstack(L_, 12, "pb.decode");
  const Descriptor* type = message.GetDescriptor();
  const Reflection* reflection = message.GetReflection();
  if (target != 0) {
    lua_pushvalue(L_, target);
  } else {
    lua_createtable(L_, 0, type->field_count());
  }
  const int table = lua_gettop(L_);
  const int cache = PushFieldCache(type);

  const bool copies_defaults = options_.defaults == DefaultsMode::kCopy ||
                               (options_.defaults == DefaultsMode::kAuto && IsProto3(type->file()));
  if (copies_defaults && !have_decode_hooks_ && type->extension_range_count() == 0 &&
      !HasUserDefaults(type)) {
    PushAllFields(message, table, cache, depth);
  } else {
    ApplyDefaults(type, table, target != 0);
    if (fields_.size() <= static_cast<size_t>(depth)) fields_.resize(depth + 1);
    std::vector<const FieldDescriptor*>& fields = fields_[depth];
    fields.clear();
    reflection->ListFields(message, &fields);
    for (const FieldDescriptor* field : fields) {
      if (field->is_extension()) {
        PushFieldName(field);
      } else {
        lua_rawgeti(L_, cache, field->index() + 1);
      }
      PushField(message, field, depth);
      lua_rawset(L_, table);
    }
  }
  lua_pop(L_, 1);  // the field cache

  if (options_.decode_default_array || options_.decode_default_message) {
    FillAbsent(message, table, depth);
  }
  if (have_decode_hooks_) ApplyDecodeHook(type->full_name());
}

// The same table as copying the generated defaults and then setting the present fields, in one
// pass: a singular field outside oneofs reads as its default when unset.
void Codec::PushAllFields(const Message& message, int table, int cache, int depth) {
  const Descriptor* type = message.GetDescriptor();
  const Reflection* reflection = message.GetReflection();
  for (int i = 0; i < type->field_count(); ++i) {
    const FieldDescriptor* field = type->field(i);
    if (field->is_repeated()) {
      if (reflection->FieldSize(message, field) == 0) continue;
    } else if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE ||
               field->containing_oneof() != nullptr) {
      if (!reflection->HasField(message, field)) continue;
    }
    lua_rawgeti(L_, cache, i + 1);
    PushField(message, field, depth);
    lua_rawset(L_, table);
  }
}

bool Codec::HasUserDefaults(const Descriptor* type) {
  for (const auto& [seen, has] : user_defaults_seen_) {
    if (seen == type) return has;
  }
  const std::string& name = type->full_name();
  lua_pushlstring(L_, name.data(), name.size());
  const bool has = lua_rawget(L_, tables_.user_defaults) != LUA_TNIL;
  lua_pop(L_, 1);
  user_defaults_seen_.emplace_back(type, has);
  return has;
}

void Codec::PushFieldName(const FieldDescriptor* field) {
  const std::string& name = field->is_extension() ? field->full_name() : field->name();
  lua_pushlstring(L_, name.data(), name.size());
}

void Codec::ApplyDefaults(const Descriptor* type, int table, bool given) {
  switch (options_.defaults) {
    case DefaultsMode::kNone:
      return;
    case DefaultsMode::kAuto:
      if (!IsProto3(type->file())) return;
      break;
    case DefaultsMode::kCopy:
      break;
    case DefaultsMode::kMetatable: {
      // A table the caller passed in keeps a metatable it already has.
      if (given && lua_getmetatable(L_, table)) {
        lua_pop(L_, 1);
        return;
      }
      if (lua_rawgetp(L_, tables_.meta_cache, type) != LUA_TTABLE) {
        lua_pop(L_, 1);
        lua_createtable(L_, 0, 1);
        PushDefaults(type);
        lua_setfield(L_, -2, "__index");
        lua_pushvalue(L_, -1);
        lua_rawsetp(L_, tables_.meta_cache, type);
      }
      lua_setmetatable(L_, table);
      return;
    }
  }
  PushDefaults(type);
  lua_pushnil(L_);
  while (lua_next(L_, -2) != 0) {
    lua_pushvalue(L_, -2);
    lua_insert(L_, -2);
    lua_rawset(L_, table);
  }
  lua_pop(L_, 1);
}

void Codec::PushDefaults(const Descriptor* type) {
  if (lua_rawgetp(L_, tables_.defaults_cache, type) == LUA_TTABLE) return;
  lua_pop(L_, 1);
  luaL_checkstack(L_, 4, "pb.defaults");
  const std::string& name = type->full_name();
  lua_pushlstring(L_, name.data(), name.size());
  if (lua_rawget(L_, tables_.user_defaults) != LUA_TTABLE) {
    lua_pop(L_, 1);
    lua_createtable(L_, 0, type->field_count());
    for (int i = 0; i < type->field_count(); ++i) {
      const FieldDescriptor* field = type->field(i);
      // Fields with presence in a oneof (proto3 optional included) stay absent until set.
      if (field->is_repeated() || field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE ||
          field->containing_oneof() != nullptr) {
        continue;
      }
      PushFieldName(field);
      PushDefaultValue(field);
      lua_rawset(L_, -3);
    }
  }
  lua_pushvalue(L_, -1);
  lua_rawsetp(L_, tables_.defaults_cache, type);
}

void Codec::PushDefaultValue(const FieldDescriptor* field) {
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      lua_pushinteger(L_, field->default_value_int32());
      break;
    case FieldDescriptor::CPPTYPE_UINT32:
      lua_pushinteger(L_, field->default_value_uint32());
      break;
    case FieldDescriptor::CPPTYPE_INT64:
      PushInt64(field->default_value_int64());
      break;
    case FieldDescriptor::CPPTYPE_UINT64:
      PushUInt64(field->default_value_uint64());
      break;
    case FieldDescriptor::CPPTYPE_DOUBLE:
      lua_pushnumber(L_, field->default_value_double());
      break;
    case FieldDescriptor::CPPTYPE_FLOAT:
      lua_pushnumber(L_, field->default_value_float());
      break;
    case FieldDescriptor::CPPTYPE_BOOL:
      lua_pushboolean(L_, field->default_value_bool());
      break;
    case FieldDescriptor::CPPTYPE_ENUM: {
      const EnumValueDescriptor* value = field->default_value_enum();
      if (value == nullptr) {
        lua_pushnil(L_);
      } else {
        PushEnum(field->enum_type(), value->number(), false);
      }
      break;
    }
    case FieldDescriptor::CPPTYPE_STRING: {
      const std::string& s = field->default_value_string();
      lua_pushlstring(L_, s.data(), s.size());
      break;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      lua_pushnil(L_);
      break;
  }
}

void Codec::PushField(const Message& message, const FieldDescriptor* field, int depth) {
  const Reflection* reflection = message.GetReflection();
  const int count = field->is_repeated() ? reflection->FieldSize(message, field) : 0;
  if (field->is_map()) {
    const FieldDescriptor* key_field = field->message_type()->map_key();
    const FieldDescriptor* value_field = field->message_type()->map_value();
    lua_createtable(L_, 0, count);
    for (int i = 0; i < count; ++i) {
      const Message& entry = reflection->GetRepeatedMessage(message, field, i);
      PushSingular(entry, key_field, depth);
      PushSingular(entry, value_field, depth);
      lua_rawset(L_, -3);
    }
    SetContainerMeta(tables_.map_meta);
  } else if (field->is_repeated()) {
    lua_createtable(L_, count, 0);
    for (int i = 0; i < count; ++i) {
      PushRepeated(message, field, i, depth);
      lua_rawseti(L_, -2, i + 1);
    }
    SetContainerMeta(tables_.array_meta);
  } else {
    PushSingular(message, field, depth);
  }
}

void Codec::PushSingular(const Message& message, const FieldDescriptor* field, int depth) {
  const Reflection* r = message.GetReflection();
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      lua_pushinteger(L_, r->GetInt32(message, field));
      break;
    case FieldDescriptor::CPPTYPE_UINT32:
      lua_pushinteger(L_, r->GetUInt32(message, field));
      break;
    case FieldDescriptor::CPPTYPE_INT64:
      PushInt64(r->GetInt64(message, field));
      break;
    case FieldDescriptor::CPPTYPE_UINT64:
      PushUInt64(r->GetUInt64(message, field));
      break;
    case FieldDescriptor::CPPTYPE_DOUBLE:
      lua_pushnumber(L_, r->GetDouble(message, field));
      break;
    case FieldDescriptor::CPPTYPE_FLOAT:
      lua_pushnumber(L_, r->GetFloat(message, field));
      break;
    case FieldDescriptor::CPPTYPE_BOOL:
      lua_pushboolean(L_, r->GetBool(message, field));
      break;
    case FieldDescriptor::CPPTYPE_ENUM:
      PushEnum(field->enum_type(), r->GetEnumValue(message, field), true);
      break;
    case FieldDescriptor::CPPTYPE_STRING: {
      const std::string& s = r->GetStringReference(message, field, &scratch_);
      lua_pushlstring(L_, s.data(), s.size());
      break;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      PushMessage(r->GetMessage(message, field, schema_.factory()), 0, depth + 1);
      break;
  }
}

void Codec::PushRepeated(const Message& message, const FieldDescriptor* field, int i, int depth) {
  const Reflection* r = message.GetReflection();
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      lua_pushinteger(L_, r->GetRepeatedInt32(message, field, i));
      break;
    case FieldDescriptor::CPPTYPE_UINT32:
      lua_pushinteger(L_, r->GetRepeatedUInt32(message, field, i));
      break;
    case FieldDescriptor::CPPTYPE_INT64:
      PushInt64(r->GetRepeatedInt64(message, field, i));
      break;
    case FieldDescriptor::CPPTYPE_UINT64:
      PushUInt64(r->GetRepeatedUInt64(message, field, i));
      break;
    case FieldDescriptor::CPPTYPE_DOUBLE:
      lua_pushnumber(L_, r->GetRepeatedDouble(message, field, i));
      break;
    case FieldDescriptor::CPPTYPE_FLOAT:
      lua_pushnumber(L_, r->GetRepeatedFloat(message, field, i));
      break;
    case FieldDescriptor::CPPTYPE_BOOL:
      lua_pushboolean(L_, r->GetRepeatedBool(message, field, i));
      break;
    case FieldDescriptor::CPPTYPE_ENUM:
      PushEnum(field->enum_type(), r->GetRepeatedEnumValue(message, field, i), true);
      break;
    case FieldDescriptor::CPPTYPE_STRING: {
      const std::string& s = r->GetRepeatedStringReference(message, field, i, &scratch_);
      lua_pushlstring(L_, s.data(), s.size());
      break;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      PushMessage(r->GetRepeatedMessage(message, field, i), 0, depth + 1);
      break;
  }
}

// Values that fit in 32 unsigned bits stay integers in every mode; the string modes spell the
// others with a '#' prefix, which keeps Lua from turning them back into numbers.
void Codec::PushInt64(int64_t value) {
  if (options_.int64 == Int64Mode::kNumber || (value >= 0 && value <= 0xFFFFFFFFll)) {
    lua_pushinteger(L_, value);
    return;
  }
  std::string text;
  if (options_.int64 == Int64Mode::kString) {
    text = fmt::format("#{}", value);
  } else if (value < 0) {
    text = fmt::format("#-0x{:x}", 0 - static_cast<uint64_t>(value));
  } else {
    text = fmt::format("#0x{:x}", value);
  }
  lua_pushlstring(L_, text.data(), text.size());
}

void Codec::PushUInt64(uint64_t value) {
  if (options_.int64 == Int64Mode::kNumber || value <= 0xFFFFFFFFull) {
    lua_pushinteger(L_, static_cast<lua_Integer>(value));  // upper half wraps to negative
    return;
  }
  const std::string text = options_.int64 == Int64Mode::kString ? fmt::format("#{}", value)
                                                                : fmt::format("#0x{:x}", value);
  lua_pushlstring(L_, text.data(), text.size());
}

void Codec::PushEnum(const EnumDescriptor* type, int value, bool hooked) {
  const EnumValueDescriptor* found =
      options_.enum_as_value ? nullptr : type->FindValueByNumber(value);
  if (found != nullptr) {
    lua_pushlstring(L_, found->name().data(), found->name().size());
  } else {
    lua_pushinteger(L_, value);  // unknown numbers of open enums stay numbers
  }
  if (hooked && have_decode_hooks_) ApplyDecodeHook(type->full_name());
}

// Replaces the value on top by what the decode hook of `type_name` returns, unless nil.
void Codec::ApplyDecodeHook(const std::string& type_name) {
  lua_pushlstring(L_, type_name.data(), type_name.size());
  if (lua_rawget(L_, tables_.decode_hooks) != LUA_TFUNCTION) {
    lua_pop(L_, 1);
    return;
  }
  lua_pushvalue(L_, -2);
  lua_call(L_, 1, 1);
  if (lua_isnil(L_, -1)) {
    lua_pop(L_, 1);
  } else {
    lua_replace(L_, -2);
  }
}

void Codec::FillAbsent(const Message& message, int table, int depth) {
  const Descriptor* type = message.GetDescriptor();
  const Reflection* reflection = message.GetReflection();
  for (int i = 0; i < type->field_count(); ++i) {
    const FieldDescriptor* field = type->field(i);
    if (field->is_repeated()) {
      if (!options_.decode_default_array || reflection->FieldSize(message, field) > 0) continue;
      PushFieldName(field);
      if (lua_rawget(L_, table) != LUA_TNIL) {
        lua_pop(L_, 1);
        continue;
      }
      lua_pop(L_, 1);
      PushFieldName(field);
      lua_newtable(L_);
      SetContainerMeta(field->is_map() ? tables_.map_meta : tables_.array_meta);
      lua_rawset(L_, table);
    } else if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      if (!options_.decode_default_message || field->real_containing_oneof() != nullptr ||
          reflection->HasField(message, field)) {
        continue;
      }
      // A recursive type gets one level of default message, not an endless chain.
      const Descriptor* sub = field->message_type();
      if (std::find(defaulting_.begin(), defaulting_.end(), sub) != defaulting_.end()) continue;
      PushFieldName(field);
      if (lua_rawget(L_, table) != LUA_TNIL) {
        lua_pop(L_, 1);
        continue;
      }
      lua_pop(L_, 1);
      defaulting_.push_back(sub);
      PushFieldName(field);
      PushMessage(reflection->GetMessage(message, field, schema_.factory()), 0, depth + 1);
      lua_rawset(L_, table);
      defaulting_.pop_back();
    }
  }
}

void Codec::SetContainerMeta(int meta) {
  if (meta == 0) return;
  lua_pushvalue(L_, meta);
  lua_setmetatable(L_, -2);
}

// ---------------------------------------------------------------------------------------------
// Diagnosis of rejected wire data

namespace {

class WireScanner {
 public:
  explicit WireScanner(std::string_view data)
      : data_(reinterpret_cast<const uint8_t*>(data.data())) {}

  bool Scan(const Descriptor* type, size_t* pos, size_t end, int depth, uint32_t group) {
    if (depth > kMaxDepth) return Fault(*pos, "messages nested too deeply");
    while (*pos < end) {
      const size_t at = *pos;
      uint64_t tag = 0;
      if (!Varint(pos, end, &tag)) return false;
      if (tag > 0xFFFFFFFFu) return Fault(at, "tag out of range");
      const auto number = static_cast<uint32_t>(tag >> 3);
      const auto wire_type = static_cast<int>(tag & 7);
      if (number == 0) return Fault(at, "field number 0");
      const FieldDescriptor* field =
          type != nullptr ? type->FindFieldByNumber(static_cast<int>(number)) : nullptr;
      switch (wire_type) {
        case 0: {
          uint64_t ignored = 0;
          if (!Varint(pos, end, &ignored)) return false;
          break;
        }
        case 1:
        case 5: {
          const size_t width = wire_type == 1 ? 8 : 4;
          if (end - *pos < width) {
            return Fault(at, fmt::format("truncated {}-byte value of field {}", width, number));
          }
          *pos += width;
          break;
        }
        case 2: {
          uint64_t length = 0;
          if (!Varint(pos, end, &length)) return false;
          if (length > end - *pos) {
            return Fault(at, fmt::format("field {} claims {} bytes but only {} remain", number,
                                         length, end - *pos));
          }
          const size_t body = *pos;
          *pos += length;
          if (field != nullptr && !Body(field, body, *pos, depth)) return false;
          break;
        }
        case 3: {
          const Descriptor* sub = field != nullptr && field->type() == FieldDescriptor::TYPE_GROUP
                                      ? field->message_type()
                                      : nullptr;
          if (!Scan(sub, pos, end, depth + 1, number)) return false;
          break;
        }
        case 4:
          if (group == number) return true;
          return Fault(at, fmt::format("unexpected end of group {}", number));
        default:
          return Fault(at, fmt::format("invalid wire type {} in field {}", wire_type, number));
      }
    }
    if (group != 0) return Fault(*pos, fmt::format("group {} is not terminated", group));
    return true;
  }

  std::string error;

 private:
  // Checks the contents of a length-delimited value of a known field.
  bool Body(const FieldDescriptor* field, size_t begin, size_t end, int depth) {
    if (field->type() == FieldDescriptor::TYPE_MESSAGE) {
      size_t pos = begin;
      return Scan(field->message_type(), &pos, end, depth + 1, 0);
    }
    if (field->type() == FieldDescriptor::TYPE_STRING && IsProto3(field->file()) &&
        !google::protobuf::internal::IsStructurallyValidUTF8(
            reinterpret_cast<const char*>(data_ + begin), static_cast<int>(end - begin))) {
      return Fault(begin, fmt::format("invalid UTF-8 in string field '{}'", field->name()));
    }
    if (!field->is_packable()) return true;
    switch (field->type()) {
      case FieldDescriptor::TYPE_FIXED32:
      case FieldDescriptor::TYPE_SFIXED32:
      case FieldDescriptor::TYPE_FLOAT:
        if ((end - begin) % 4 != 0) return Fault(begin, "packed fixed32 data not a multiple of 4");
        return true;
      case FieldDescriptor::TYPE_FIXED64:
      case FieldDescriptor::TYPE_SFIXED64:
      case FieldDescriptor::TYPE_DOUBLE:
        if ((end - begin) % 8 != 0) return Fault(begin, "packed fixed64 data not a multiple of 8");
        return true;
      default: {
        size_t pos = begin;
        uint64_t ignored = 0;
        while (pos < end) {
          if (!Varint(&pos, end, &ignored)) return false;
        }
        return true;
      }
    }
  }

  bool Varint(size_t* pos, size_t end, uint64_t* out) {
    const size_t start = *pos;
    uint64_t value = 0;
    for (int shift = 0; shift < 70; shift += 7) {
      if (*pos >= end) return Fault(start, "truncated varint");
      const uint8_t byte = data_[(*pos)++];
      value |= static_cast<uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) {
        *out = value;
        return true;
      }
    }
    return Fault(start, "varint longer than 10 bytes");
  }

  bool Fault(size_t at, std::string what) {
    error = fmt::format("{} at offset {}", what, at);
    return false;
  }

  const uint8_t* data_;
};

}  // namespace

std::string DiagnoseWireData(const Descriptor* type, std::string_view data) {
  WireScanner scanner(data);
  size_t pos = 0;
  if (scanner.Scan(type, &pos, data.size(), 0, 0)) {
    return fmt::format("invalid data for '.{}'", type->full_name());
  }
  return fmt::format("invalid data for '.{}': {}", type->full_name(), scanner.error);
}

}  // namespace engine::lua::pb
