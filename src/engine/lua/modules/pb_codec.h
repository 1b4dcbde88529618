#pragma once

// Conversion between Lua values and dynamic protobuf messages for the "pb" script module.

#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <lua.hpp>

#include "engine/lua/modules/pb_schema.h"

namespace engine::lua::pb {

enum class Int64Mode { kNumber, kString, kHexString };
enum class DefaultsMode { kAuto, kNone, kCopy, kMetatable };

// The switches of pb.option().
struct Options {
  bool enum_as_value = false;
  Int64Mode int64 = Int64Mode::kNumber;
  DefaultsMode defaults = DefaultsMode::kAuto;
  bool decode_hooks = false;
  bool encode_hooks = false;
  bool encode_default_values = false;
  bool decode_default_array = false;
  bool decode_default_message = false;
  bool encode_order = false;  // known fields come out in number order either way
};

// Lua tables a codec reads, as absolute stack indices; 0 means absent.
struct Tables {
  int decode_hooks = 0;    // full name (no dot) -> function
  int encode_hooks = 0;    // full name (no dot) -> function
  int user_defaults = 0;   // full name (no dot) -> table given to pb.defaults
  int defaults_cache = 0;  // light userdata (Descriptor) -> effective defaults table
  int meta_cache = 0;      // light userdata (Descriptor) -> {__index = defaults}
  int field_cache = 0;     // light userdata (Descriptor) -> table of FieldCache()
  int map_meta = 0;        // metatable for decoded maps ("*map")
  int array_meta = 0;      // metatable for decoded arrays ("*array")
};

// A bad value or bad data; the Lua entry point turns it into a Lua error.
class CodecError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One encode or decode call. Lua errors raised by hooks pass through untouched; bad values
// throw CodecError naming the field path.
class Codec {
 public:
  Codec(lua_State* L, const Schema& schema, const Options& options, const Tables& tables);

  // Encodes the value at `index` as a `type` message and pushes the bytes.
  void Encode(const google::protobuf::Descriptor* type, int index);

  // Decodes `data` as a `type` message and pushes the table (filling the one at `target` when
  // nonzero). On malformed data pushes nothing and returns false with `error` set.
  bool Decode(const google::protobuf::Descriptor* type, std::string_view data, int target,
              std::string* error);

  // Pushes the default-value table of `type`: the one given to pb.defaults, else a generated
  // one holding every singular scalar/enum field outside oneofs.
  void PushDefaults(const google::protobuf::Descriptor* type);

  // Pushes the default of a singular scalar or enum field as decode shows it.
  void PushDefaultValue(const google::protobuf::FieldDescriptor* field);

 private:
  struct PathEntry {
    const google::protobuf::FieldDescriptor* field;
    lua_Integer index;  // array element (1-based), or 0
  };

  [[noreturn]] void Fail(const std::string& what) const;
  [[noreturn]] void BadValue(int index, const char* expected) const;
  std::string Path() const;

  // Encoding.
  void FillMessage(int index, google::protobuf::Message* message, int depth);
  void SetField(google::protobuf::Message* message, const google::protobuf::FieldDescriptor* field,
                int index, int depth);
  void SetMap(google::protobuf::Message* message, const google::protobuf::FieldDescriptor* field,
              int index, int depth);
  void StoreValue(google::protobuf::Message* message,
                  const google::protobuf::FieldDescriptor* field, int index, bool add, int depth);
  void StoreExplicitDefault(google::protobuf::Message* message,
                            const google::protobuf::FieldDescriptor* field);
  int ApplyEncodeHook(const std::string& type_name, int index);
  __int128 ToWideInteger(int index, bool hex_is_bits) const;
  __int128 ToRangedInteger(int index, bool hex_is_bits, __int128 min, __int128 max,
                           const char* type_name) const;
  double ToNumber(int index) const;
  int ToEnum(int index, const google::protobuf::EnumDescriptor* type);
  std::string_view ToBytes(int index, const google::protobuf::FieldDescriptor* field) const;

  // Decoding.
  void PushMessage(const google::protobuf::Message& message, int target, int depth);
  void PushField(const google::protobuf::Message& message,
                 const google::protobuf::FieldDescriptor* field, int depth);
  void PushSingular(const google::protobuf::Message& message,
                    const google::protobuf::FieldDescriptor* field, int depth);
  void PushRepeated(const google::protobuf::Message& message,
                    const google::protobuf::FieldDescriptor* field, int i, int depth);
  void PushInt64(int64_t value);
  void PushUInt64(uint64_t value);
  void PushEnum(const google::protobuf::EnumDescriptor* type, int value, bool hooked);
  void PushFieldName(const google::protobuf::FieldDescriptor* field);
  int PushFieldCache(const google::protobuf::Descriptor* type);
  const google::protobuf::FieldDescriptor* FindField(const google::protobuf::Descriptor* type,
                                                     int cache, int key);
  bool HasUserDefaults(const google::protobuf::Descriptor* type);
  void PushAllFields(const google::protobuf::Message& message, int table, int cache, int depth);
  void ApplyDecodeHook(const std::string& type_name);
  void ApplyDefaults(const google::protobuf::Descriptor* type, int table, bool given);
  void FillAbsent(const google::protobuf::Message& message, int table, int depth);
  void SetContainerMeta(int meta);

  lua_State* L_;
  const Schema& schema_;
  const Options& options_;
  Tables tables_;
  bool have_decode_hooks_ = false;
  bool have_encode_hooks_ = false;
  std::vector<PathEntry> path_;
  std::string key_;      // reused for field lookups by name
  std::string scratch_;  // for GetStringReference
  // ListFields output per nesting level; a deque keeps outer levels in place while inner grow.
  std::deque<std::vector<const google::protobuf::FieldDescriptor*>> fields_;
  std::vector<const google::protobuf::Descriptor*> defaulting_;  // default messages under way
  std::vector<std::pair<const google::protobuf::Descriptor*, bool>> user_defaults_seen_;
};

// Explains why libprotobuf rejected `data` as a `type` message: the first fault a plain walk over
// the wire format finds, with its byte offset.
std::string DiagnoseWireData(const google::protobuf::Descriptor* type, std::string_view data);

}  // namespace engine::lua::pb
